// The lookups: nearest texels, bilinear wrapping, the level choice of the
// mip-mapped, anisotropic, prepass and elliptical lookups, black, levels
// without size, and value ranges under UV rectangles.
#include "core/MersenneTwister.h"
#include "texture/TexelKernels.h"
#include "texture/TexelValueRange.h"
#include "texture/TextureLookups.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

namespace {

using kx::Color;
using kx::Vec2;
using texturetest::expectColorNear;
using texturetest::halvedSizes;
using texturetest::makeConstantChain;
using texturetest::makeLevel;
using V2f = Vec2<float>;

Color texelId(int x, int y) { return Color(float(x), float(y), 0, 1); }

template <typename Lookup>
Color sample(kx::TexelBuffer* chain, V2f uv, V2f du = V2f(0, 0), V2f dv = V2f(0, 0)) {
    const Lookup lookup(chain);
    Color out;
    lookup.lookup(out, uv, du, dv);
    return out;
}

TEST(SimpleTexture, NearestTexelAtOrBelowAndRepeating) {
    auto* level = makeLevel(4, 4, texelId);
    const kx::SimpleTexture texture(level);
    const struct {
        V2f uv;
        int x, y;
    } cases[] = {{{0.6f, 0.6f}, 1, 1}, {{1.1f, 0}, 3, 0}, {{-0.1f, 0}, 0, 0}, {{1.2f, 0}, 0, 0},
                 {{std::numeric_limits<float>::quiet_NaN(), 1e30f}, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.uv.x << "," << c.uv.y);
        Color out;
        texture.lookup(out, c.uv, V2f(0, 0), V2f(0, 0));
        if (std::isfinite(c.uv.x)) expectColorNear(out, texelId(c.x, c.y), 0);
    }
    EXPECT_EQ(texture.getSize(), Vec2<int>(4, 4));
    EXPECT_TRUE(texture.isHighPrecision());
}

TEST(BilinearSample, HalfTexelLeftOfTheEdgeBlendsBothEnds) {
    auto* level = makeLevel(4, 1, [](int x, int) { return Color(float(x), 0, 0, 1); });
    level->retain();
    const Color c = kx::bilinearSample(level, V2f(-0.5f, 0), Vec2<int>(4, 1));
    EXPECT_FLOAT_EQ(c.r, 1.5f); // texels 3 and 0, equally
    level->release();
}

// On a chain whose level i holds the value i, a trilinear lookup returns the
// (fractional) level it sampled.
TEST(MipMapTexture, FootprintLengthPicksAndBlendsLevels) {
    auto* chain = makeConstantChain(halvedSizes(64, 64)); // 7 levels
    const struct {
        V2f du, dv;
        float level;
    } cases[] = {
        {{0, 0}, {0, 0}, 0},
        {{0.5f / 64, 0}, {0, 0}, 0},          // len 0.5
        {{4.0f / 64, 0}, {0, 0}, 2},          // len 4: level 2 alone
        {{6.0f / 64, 0}, {0, 0}, std::log2(6.0f)},
        {{0, 0}, {0, 6.0f / 64}, std::log2(6.0f)},
        {{5.0f, 0}, {0, 0}, 6},               // clamped to 2, len 128: the coarsest
        {{-3.0f, 0}, {0, 0}, 6},
    };
    const kx::MipMapTexture texture(chain);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.du.x << "," << c.dv.y);
        Color out;
        texture.lookup(out, V2f(0.3f, 0.7f), c.du, c.dv);
        EXPECT_NEAR(out.r, c.level, 1e-4f);
    }
}

TEST(MipMapTexture, ZeroDerivativesSampleLevelZeroBilinearlyAtTheCentreShift) {
    auto* level = makeLevel(8, 8, [](int x, int y) { return Color(float(x), float(y), 0, 1); });
    level->setNextLevel(makeLevel(4, 4, texelId));
    const Color c = sample<kx::MipMapTexture>(level, V2f(0.25f, 0.5f));
    // (8 * 0.25 - 0.5, 8 * 0.5 - 0.5) = (1.5, 3.5)
    EXPECT_FLOAT_EQ(c.r, 1.5f);
    EXPECT_FLOAT_EQ(c.g, 3.5f);
}

TEST(PrepassMipMapTexture, UsesOneLevelAndLoadsTheNextCoarser) {
    auto* chain = makeConstantChain(halvedSizes(64, 64));
    chain->retain();
    const struct {
        float derivative; // in level-0 texels along u
        float level;
    } cases[] = {{0, 0}, {0.9f, 0}, {2, 1}, {7.9f, 2}, {200, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.derivative);
        const Color out = sample<kx::PrepassMipMapTexture>(chain, V2f(0.5f, 0.5f), V2f(c.derivative / 64, 0));
        EXPECT_FLOAT_EQ(out.r, c.level);
    }
    // Level 2 was sampled, so level 3 has been loaded ahead: every level up
    // to 3 holds texels, level 4 and 5 (never sampled nor loaded) do not.
    kx::TexelBuffer* level = chain;
    for (int i = 0; i < 4; ++i) level = level->getNextLevel();
    const uint64_t fromLevel4 = level->getMemoryUsage();
    EXPECT_EQ(fromLevel4, 16u * 1); // only the 1 x 1 level 6 (16 bytes)
    chain->release();
}

TEST(AnisoTexture, ProbeCountAndLevelFollowTheFootprint) {
    auto* chain = makeConstantChain(halvedSizes(64, 64));
    const struct {
        V2f a, b; // in level-0 texels
        float level;
    } cases[] = {
        {{0, 0}, {0, 0}, 0},
        {{8, 0}, {0, 1}, std::log2(8.0f / 6)}, // 6 probes, width 8/6
        {{16, 0}, {16, 0}, std::log2(16.0f / 6)}, // parallel: 6 probes of width 16/6
        {{4, 0}, {0, 4}, 2},                   // round: 1 probe of width 4
    };
    const kx::AnisoTexture texture(chain);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.b.y);
        Color out;
        texture.lookup(out, V2f(0.4f, 0.6f), V2f(c.a.x / 64, c.a.y / 64), V2f(c.b.x / 64, c.b.y / 64));
        EXPECT_NEAR(out.r, c.level, 1e-4f);
    }
}

TEST(AnisoTexture, ZeroDerivativesGiveOneProbeWithoutCentreShift) {
    auto* level = makeLevel(8, 8, [](int x, int y) { return Color(float(x), float(y), 0, 1); });
    const Color c = sample<kx::AnisoTexture>(level, V2f(0.25f, 0.5f));
    EXPECT_FLOAT_EQ(c.r, 2.0f);
    EXPECT_FLOAT_EQ(c.g, 4.0f);
}

TEST(EWATexture, MinorAxisPicksTheLevel) {
    auto* chain = makeConstantChain(halvedSizes(64, 64));
    const struct {
        float d; // u and v derivative in UV
        float level;
    } cases[] = {
        {0, 0},
        {0.5f, 4},    // minor 32 texels: trunc(log2(32 * 2/3 - 0.5)) = 4
        {4.0f / 64, 1}, // minor ~4.1: trunc(log2(2.2)) = 1
    };
    const kx::EWATexture texture(chain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.d);
        Color out;
        texture.lookup(out, V2f(0.3f, 0.8f), V2f(c.d, 0), V2f(0, c.d));
        EXPECT_NEAR(out.r, c.level, 1e-5f);
    }
}

TEST(EWATexture, ZeroDerivativesWeighTexelsByTheirDistance) {
    // One bright texel at (2, 2) of a 6 x 6 level; the lookup centred on it
    // weighs it exp(0) = 1 and its four neighbours exp(-2), the diagonal ones
    // exp(-4).
    auto* level = makeLevel(6, 6, [](int x, int y) { return Color(x == 2 && y == 2 ? 1.0f : 0.0f, 0, 0, 1); });
    const Color c = sample<kx::EWATexture>(level, V2f(2.5f / 6, 2.5f / 6));
    const float w0 = 1, w1 = std::exp(-2.0f), w2 = std::exp(-4.0f);
    EXPECT_NEAR(c.r, w0 / (w0 + 4 * w1 + 4 * w2), 2e-3f);
    EXPECT_NEAR(c.a, 1.0f, 1e-5f);
    const float* table = kx::ewaWeightTable();
    EXPECT_FLOAT_EQ(table[0], 1.0f);
    EXPECT_NEAR(table[4095], std::exp(-2.0f), 1e-6f);
}

// The weight index comes from a product with 1/F instead of the division;
// it must still be the division's, also where the quotient lies a rounding
// away from the point at which its float turns into the next integer.
TEST(EWATexture, WeightIndexIsThatOfTheDivision) {
    kx::MersenneTwister random(3);
    int nearBoundaries = 0;
    for (int i = 0; i < 200000; ++i) {
        double F = 0.01 + double(random.nextFloat()) * 50.0;
        const float scaled = random.nextFloat() * 3.0f * 4095.0f + 1.0f;
        if (i % 2) {
            // F puts the quotient within a unit in the last place of
            // k - half a float step, where float(q / F) turns into k.
            const float k = float(int(random.nextFloat() * 12284.0f) + 1);
            const double edge = (double(k) + double(std::nextafter(k, 0.0f))) * 0.5;
            F = double(scaled) / edge;
            if (i % 4 == 1) F = std::nextafter(F, 0.0);
            ++nearBoundaries;
        }
        const int expected = std::clamp(kx::truncateToTexel(float(double(scaled) / F)), 0, kx::kEwaTableSize - 1);
        ASSERT_EQ(kx::ellipseWeightIndex(scaled, F, 1.0 / F, kx::kEwaTableSize), expected)
            << "Q x 4095 " << scaled << ", F " << F;
    }
    EXPECT_GT(nearBoundaries, 0);
}

// The footprint's indexer takes a float product where it can; it must give
// the division's index everywhere, also where 1/F is no normal float and
// where the product lies a rounding away from an integer.
TEST(EWATexture, FootprintIndexerGivesTheDivisionsIndex) {
    const auto division = [](float scaled, double F) {
        return std::clamp(kx::truncateToTexel(float(double(scaled) / F)), 0, kx::kEwaTableSize - 1);
    };
    const struct {
        float scaled;
        double F;
    } cases[] = {
        {0.0f, 1.0},     {-0.0f, 1.0},   {-3.0f, 2.0},        {4095.0f, 1.0},   {4095.0f, 0.1},
        {1e-30f, 1e-3},  {1.0f, 1e-40},  {1.0f, 1e40},        {12284.0f, 1.0},  {20479.5f, 1.0},
        {20480.0f, 1.0}, {1e9f, 1.0},    {INFINITY, 1.0},     {NAN, 1.0},       {3.0f, 3.0},
    };
    for (const auto& c : cases) {
        const kx::EllipseWeightIndexer index(c.F, kx::kEwaTableSize);
        EXPECT_EQ(index(c.scaled), division(c.scaled, c.F)) << "Q x 4095 " << c.scaled << ", F " << c.F;
    }
    // Quotients within a few float steps of every side of an integer.
    kx::MersenneTwister random(11);
    for (int i = 0; i < 100000; ++i) {
        const float k = float(int(random.nextFloat() * 12284.0f) + 1);
        double F = 0.01 + double(random.nextFloat()) * 50.0;
        float scaled = std::nextafter(float(double(k) * F), 0.0f);
        for (int step = 0; step < int(random.nextFloat() * 6.0f); ++step) scaled = std::nextafter(scaled, INFINITY);
        if (i % 3 == 0) F = std::nextafter(F, 0.0);
        const kx::EllipseWeightIndexer index(F, kx::kEwaTableSize);
        ASSERT_EQ(index(scaled), division(scaled, F)) << "Q x 4095 " << scaled << ", F " << F;
    }
}

// The per-texel test compares a float with a float bound; it must answer as
// the comparison with the double limit.
TEST(EWATexture, FloatBoundComparesAsTheDoubleLimit) {
    const double limits[] = {1.0, 0.1, 1e-45, 3.4028235677973366e38, 1e300, -2.5, 0.0};
    for (const double limit : limits) {
        const float bound = kx::floatAtLeast(limit);
        const float below = float(limit);
        for (const float q : {below, std::nextafter(below, -INFINITY), std::nextafter(below, INFINITY), FLT_MAX,
                              -FLT_MAX, 0.0f, INFINITY})
            EXPECT_EQ(q < bound, double(q) < limit) << "q " << q << ", limit " << limit;
    }
}

// The footprint indexer's index of a form Q (its product with 4095/F made
// slightly smaller and larger) must be the division's index of Q x 4095,
// also where Q x 4095 / F lies a rounding away from an integer, where Q is
// negative, zero or not finite and where 4095/F is no normal float.
TEST(EWATexture, FormIndexGivesTheDivisionsIndex) {
    const auto division = [](float Q, double F) {
        return std::clamp(kx::truncateToTexel(float(double(Q * 4095.0f) / F)), 0, kx::kEwaTableSize - 1);
    };
    const struct {
        float Q;
        double F;
    } cases[] = {
        {0.0f, 1.0},      {-0.0f, 1.0},   {-1e-7f, 1.0},    {-3.0f, 2.0},    {1.0f, 4095.0},  {1.0f, 1.0},
        {3.0f, 1.0},      {4.0f, 0.8},    {1e-30f, 1e-3},   {1.0f, 1e-40},   {1.0f, 1e-36},   {1.0f, 1e40},
        {1e30f, 1e36},    {5.0f, 1.0},    {5.000001f, 1.0}, {1e9f, 1.0},     {INFINITY, 1.0}, {-INFINITY, 1.0},
        {NAN, 1.0},       {1.0f, 0.0},    {1.0f, -1.0},     {1.0f, NAN},     {2.5f, 1.0 / 3.0},
    };
    for (const auto& c : cases) {
        const kx::EllipseWeightIndexer index(c.F, kx::kEwaTableSize);
        EXPECT_EQ(index.ofForm(c.Q), division(c.Q, c.F)) << "Q " << c.Q << ", F " << c.F;
        EXPECT_EQ(index(c.Q * 4095.0f), division(c.Q, c.F)) << "Q " << c.Q << ", F " << c.F;
    }
    // Forms whose Q x 4095 / F lies within a few float steps of every side
    // of an integer, and random ones.
    kx::MersenneTwister random(17);
    for (int i = 0; i < 300000; ++i) {
        double F = 0.001 + double(random.nextFloat()) * (i % 5 == 0 ? 1e6 : 60.0);
        float Q;
        if (i % 2) {
            const double k = double(int(random.nextFloat() * 12284.0f) + 1);
            Q = std::nextafter(float(k * F / 4095.0), 0.0f);
            for (int step = 0; step < int(random.nextFloat() * 8.0f); ++step) Q = std::nextafter(Q, INFINITY);
            if (i % 3 == 0) F = std::nextafter(F, 0.0);
        } else {
            Q = float(F) * random.nextFloat() * 3.2f;
        }
        const kx::EllipseWeightIndexer index(F, kx::kEwaTableSize);
        ASSERT_EQ(index.ofForm(Q), division(Q, F)) << "Q " << Q << ", F " << F;
        ASSERT_EQ(index(Q * 4095.0f), division(Q, F)) << "Q " << Q << ", F " << F;
    }
}

// The level choice from the float's exponent must be that of the float
// log2: max(0, trunc(log(x) x 1/log 2)), in float, for every argument.
TEST(EWATexture, LevelOfTheArgumentIsThatOfTheFloatLog2) {
    const float inverseLn2 = 1.0f / std::log(2.0f);
    const auto reference = [&](float x) {
        int L = x > 0.0f ? kx::truncateToTexel(std::log(x) * inverseLn2) : 0;
        return L < 0 ? 0 : L;
    };
    const float special[] = {0.0f,     -0.0f,     -1.0f,    NAN,      INFINITY, -INFINITY, FLT_MIN,
                             1e-45f,   FLT_MAX,   1.0f,     2.0f,     0.5f,     1.9999999f, 4.0f,
                             3.999999f, 0x1p63f,  0x1p64f,  0x1p65f,  0x1p100f};
    for (const float x : special) EXPECT_EQ(kx::ewaLevel(x), reference(x)) << x;
    // Every float near each power of two, and a sparse walk over all others
    // from 2^-2 to 2^70.
    for (int e = -2; e <= 70; ++e) {
        const uint32_t power = std::bit_cast<uint32_t>(std::ldexp(1.0f, e));
        for (uint32_t bits = power - 12000; bits <= power + 12000; ++bits) {
            const float x = std::bit_cast<float>(bits);
            ASSERT_EQ(kx::ewaLevel(x), reference(x)) << x;
        }
    }
    for (uint32_t bits = std::bit_cast<uint32_t>(0.25f); bits < std::bit_cast<uint32_t>(0x1p70f); bits += 97) {
        const float x = std::bit_cast<float>(bits);
        ASSERT_EQ(kx::ewaLevel(x), reference(x)) << x;
    }
}

// Every kind of level in memory gives the elliptical sums of their
// definition bit for bit: boxes inside the level, across both seams and
// larger than it, levels of one texel, of odd sizes and without size, and
// texels of bytes (all 256 values of every channel), halves and floats.
TEST(EllipseSums, LevelsInMemoryGiveTheSumsOfTheDefinitionBitForBit) {
    const auto bytes = [](int x, int y) {
        return Color(float((x * 37 + y * 11) % 256) / 255.0f, float((x * 5 + y * 101) % 256) / 255.0f,
                     float((x + y * 3) % 256) / 255.0f, float((x * 91 + y * 7 + 128) % 256) / 255.0f);
    };
    const auto values = [](int x, int y) {
        return Color(std::sin(float(x) * 0.7f) * 3.0f, float(y) * 0.01f - 0.2f, float(x * y % 17), 0.5f);
    };
    const struct {
        int w, h, bits;
        bool grey, alpha;
    } levels[] = {{64, 64, 8, false, true}, {100, 70, 8, false, true}, {1, 1, 8, false, true},
                  {3, 2, 8, false, true},   {37, 5, 8, true, false},   {64, 48, 32, false, true},
                  {17, 33, 16, false, true}, {5, 300, 16, true, true}, {0, 0, 8, false, true},
                  {0, 0, 32, false, true}};
    uint32_t seed = 1;
    for (const auto& l : levels) {
        SCOPED_TRACE(testing::Message() << l.w << " x " << l.h << ", " << l.bits << " bits");
        auto* level = makeLevel(l.w, l.h, l.bits == 8 ? texturetest::Pattern(bytes) : texturetest::Pattern(values),
                                l.bits, l.grey, l.alpha);
        level->retain();
        texturetest::expectEllipseSumsOfTheReference(level, seed++, 1500);
        level->release();
    }
}

TEST(Lookups, EveryKindOfOneTexelTextureGivesThatTexel) {
    const Color texel(0.25f, 0.5f, 0.75f, 1);
    for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE(kind);
        auto* level = makeLevel(1, 1, [&](int, int) { return texel; });
        level->retain();
        std::unique_ptr<kx::KXTexture> lookups[] = {
            std::make_unique<kx::SimpleTexture>(level), std::make_unique<kx::EWATexture>(level),
            std::make_unique<kx::MipMapTexture>(level), std::make_unique<kx::AnisoTexture>(level),
            std::make_unique<kx::PrepassMipMapTexture>(level)};
        Color out;
        lookups[kind]->lookup(out, V2f(0.7f, -3.2f), V2f(0.3f, 0.1f), V2f(-0.2f, 0.4f));
        expectColorNear(out, texel, 1e-6f);
        level->release();
    }
}

TEST(Lookups, LevelsWithoutSizeGiveBlackInsteadOfDividingByZero) {
    auto* level = makeLevel(0, 0, texelId);
    level->retain();
    std::unique_ptr<kx::KXTexture> lookups[] = {
        std::make_unique<kx::SimpleTexture>(level), std::make_unique<kx::EWATexture>(level),
        std::make_unique<kx::MipMapTexture>(level), std::make_unique<kx::AnisoTexture>(level),
        std::make_unique<kx::PrepassMipMapTexture>(level)};
    for (const auto& lookup : lookups) {
        Color out(1, 1, 1, 0);
        lookup->lookup(out, V2f(0.5f, 0.5f), V2f(0.1f, 0), V2f(0, 0.1f));
        expectColorNear(out, Color(0, 0, 0, 1), 0);
        float lo = 0, hi = 0;
        EXPECT_TRUE(lookup->lookupMinMax(V2f(0, 0), V2f(1, 1), lo, hi, false));
        EXPECT_GT(lo, hi);
    }
    level->release();
}

TEST(BlackTexture, OpaqueBlackWithoutSize) {
    const kx::BlackTexture black;
    Color out;
    expectColorNear(black.lookup(out, V2f(0.5f, 0.5f), V2f(1, 0), V2f(0, 1)), Color(0, 0, 0, 1), 0);
    float lo = 1, hi = 1;
    EXPECT_TRUE(black.lookupMinMax(V2f(0, 0), V2f(1, 1), lo, hi, true));
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(black.getSize(), Vec2<int>(0, 0));
    EXPECT_TRUE(black.isHighPrecision());
}

// A 100 x 100 grey level whose texel (x, y) has the value x + 1000 y.
TEST(TexelValueRange, RectanglesSplitAtTheSeams) {
    auto* level = makeLevel(100, 100, [](int x, int y) {
        const float v = float(x + 1000 * y);
        return Color(v, v, v, v);
    }, 32, true, false);
    level->retain();
    const struct {
        V2f lower, upper;
        float min, max;
    } cases[] = {
        {{0.25f, 0.25f}, {0.5f, 0.5f}, 25 + 25000, 50 + 50000},
        {{0.9f, 0.2f}, {1.1f, 0.3f}, 0 + 20000, 99 + 30000},   // wraps in x
        {{0.2f, 0.9f}, {0.3f, 1.1f}, 20 + 0, 30 + 99000},      // wraps in y
        {{0.995f, 0.2f}, {0.998f, 0.3f}, 0 + 20000, 99 + 30000}, // seam: whole rows
        {{-0.5f, -0.2f}, {-0.1f, -0.3f}, 0, 0},                // negative: texel 0
        {{0.9f, 0.9f}, {1.05f, 1.05f}, 0, 99 + 99000},          // wraps both ways
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lower.x << "," << c.lower.y);
        float lo, hi;
        EXPECT_TRUE(kx::getTexelValueRange(level, c.lower, c.upper, Vec2<int>(100, 100), lo, hi, true));
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
    }
    float lo, hi;
    kx::getTexelValueRange(level, V2f(0.5f, 0.2f), V2f(0.4f, 0.3f), Vec2<int>(100, 100), lo, hi, false);
    EXPECT_EQ(lo, FLT_MAX);
    EXPECT_EQ(hi, -FLT_MAX);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(kx::getTexelValueRange(level, V2f(nan, -1e30f), V2f(1e30f, nan), Vec2<int>(100, 100), lo, hi, true));
    level->release();
}

} // namespace

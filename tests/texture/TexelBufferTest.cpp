// In-memory levels: texel types, repeat wrapping, conversions, memory use,
// purging and reloading, and the mip-map reader's filter.
#include "texture/MipMapReader.h"
#include "texture/SimpleTexelBuffer.h"
#include "texture/TexelTypes.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

namespace {

using kx::Color;
using kx::Vec2;
using texturetest::CapturedLog;
using texturetest::expectColorNear;
using texturetest::makeLevel;
using texturetest::PatternReader;

// Releases a level made without references.
struct LevelHolder {
    // The level starts without references, so this retain gives it its first one and the
    // destructor's release balances it. Do not copy a holder: two destructors would then release
    // for one retain.
    explicit LevelHolder(kx::TexelBuffer* level) : level(level) { level->retain(); }
    ~LevelHolder() { level->release(); }
    kx::TexelBuffer* operator->() const { return level; }
    kx::TexelBuffer* level;
};

// Eighths are exact in binary floating point, so a texel's position can be compared with a
// tolerance of 0.
Color coordinates(int x, int y) { return Color(float(x) / 8, float(y) / 8, 0, 1); }

TEST(SimpleTexelBuffer, CoordinatesOutsideTheLevelRepeat) {
    LevelHolder level(makeLevel(4, 4, coordinates));
    // Negative coordinates need more than C++'s % operator, which gives -5 % 4 = -1. The wanted
    // texel is 3, as -5 + 8 = 3; likewise -9 + 12 = 3, while -4 falls exactly on 0.
    const struct {
        Vec2<int> asked, read;
    } cases[] = {{{-1, 0}, {3, 0}}, {{4, 5}, {0, 1}}, {{-5, 0}, {3, 0}}, {{2, 3}, {2, 3}}, {{-4, -9}, {0, 3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked.x << "," << c.asked.y);
        Color out;
        level->readTexel(out, c.asked);
        expectColorNear(out, coordinates(c.read.x, c.read.y), 0);
    }
}

TEST(SimpleTexelBuffer, TexelTypeFollowsBitsLayoutAndFloatingPoint) {
    // The format is bits per channel, then channel count: grey 1, grey with alpha 2, colour 3,
    // colour with alpha 4. The floating-point flag goes to the reader and does not show in the
    // format: 32-bit rows report 32 with it set or clear.
    const struct {
        int bits;
        bool grey, alpha, floatingPoint;
        Vec2<int> format;
    } cases[] = {
        {8, false, false, false, {8, 3}},  {8, true, false, false, {8, 1}},
        {8, true, true, false, {8, 2}},    {8, false, true, false, {8, 4}},
        {16, false, true, true, {16, 4}},  {16, false, false, false, {16, 3}},
        {32, true, false, true, {32, 1}},  {32, false, true, false, {32, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, grey " << c.grey << ", alpha " << c.alpha);
        // The reader is handed over to the level; the test keeps no pointer to it and does not
        // delete it.
        LevelHolder level(kx::createSimpleTexelBuffer(
            c.bits, c.grey, c.alpha, new PatternReader(2, 2, coordinates, c.floatingPoint)));
        EXPECT_EQ(level->getFormat(), c.format);
    }
}

TEST(SimpleTexelBuffer, UnsupportedBitsGiveEightBitRgbaWithAnError) {
    // Capturing starts before the level is made, so a message logged during its creation is
    // caught.
    CapturedLog log;
    LevelHolder level(kx::createSimpleTexelBuffer(12, false, true, new PatternReader(2, 2, coordinates)));
    EXPECT_EQ(level->getFormat(), Vec2<int>(8, 4));
    EXPECT_NE(log.text().find("Could not create appropriate texelbuffer for 12, 4. Defaulting to 8, 4"),
              std::string::npos);
}

TEST(SimpleTexelBuffer, LayoutsReadBackWithTheirAlphaRule) {
    // Four different channel values show which one was kept. Grey layouts keep red, 0.2, not the
    // luminance, and repeat it as alpha when they store none. Colour without alpha reads back the
    // luminance as alpha: 0.0598 + 0.3522 + 0.114 = 0.526.
    const Color source(0.2f, 0.6f, 1.0f, 0.4f);
    const float luminance = 0.299f * 0.2f + 0.587f * 0.6f + 0.114f * 1.0f;
    const struct {
        bool grey, alpha;
        Color expected;
    } cases[] = {
        {true, false, Color(0.2f, 0.2f, 0.2f, 0.2f)},
        {true, true, Color(0.2f, 0.2f, 0.2f, 0.4f)},
        {false, false, Color(0.2f, 0.6f, 1.0f, luminance)},
        {false, true, source},
    };
    for (int bits : {8, 16, 32})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << bits << " bits, grey " << c.grey << ", alpha " << c.alpha);
            LevelHolder level(makeLevel(1, 1, [&](int, int) { return source; }, bits, c.grey, c.alpha));
            Color out;
            level->readTexel(out, Vec2<int>(0, 0));
            // An 8-bit channel is truncated when stored and can come back up to one step of 1/255
            // too low, hence the wider tolerance.
            expectColorNear(out, c.expected, bits == 8 ? 1.0f / 255 : 1e-3f);
        }
}

TEST(ColorSerializerT, IntegerChannelsSaturateInsteadOfWrapping) {
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so these inputs
    // need handling of their own. In range the value truncates: 0.5 * 255 = 127.5 becomes 127. For
    // 32 bits, 4294967295 has no exact float and rounds to 4294967296, whose half is the
    // 2147483648 expected here.
    const struct {
        float value;
        unsigned char byte;
        unsigned short word;
        unsigned int dword;
    } cases[] = {
        {1.0f, 255, 65535, 4294967295u},
        {2.0f, 255, 65535, 4294967295u},
        {-0.5f, 0, 0, 0},
        {0.5f, 127, 32767, 2147483648u},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        kx::ColorT<unsigned char, 1> b;
        kx::ColorT<unsigned short, 1> w;
        kx::ColorT<unsigned int, 1> d;
        // The value sits in red and the other channels are 0, so a one-channel type must take red
        // to pass.
        kx::ColorSerializerT<unsigned char, 1>::write(Color(c.value, 0, 0, 0), b);
        kx::ColorSerializerT<unsigned short, 1>::write(Color(c.value, 0, 0, 0), w);
        kx::ColorSerializerT<unsigned int, 1>::write(Color(c.value, 0, 0, 0), d);
        EXPECT_EQ(b.channel[0], c.byte);
        EXPECT_EQ(w.channel[0], c.word);
        EXPECT_EQ(d.channel[0], c.dword);
    }
    // Three 2-byte halves must pack without padding.
    EXPECT_EQ(sizeof(kx::ColorT<kx::half, 3>), 6u);
}

TEST(SimpleTexelBuffer, MemoryIsCountedOnceLoadedAndPurgedLevelsReload) {
    // 256 * 256 texels of 4 bytes make the 262144 bytes expected below.
    auto* top = makeLevel(256, 256, coordinates, 8, false, true);
    auto* next = makeLevel(16, 16, coordinates, 8, false, true); // 1024 bytes
    // The holder retains the top level alone; the smaller one is reached through the chain, and so
    // are its memory and age in the calls on level.
    top->setNextLevel(next);
    LevelHolder level(top);
    // Making a level reads no texels; the first readTexel loads it, and the smaller level stays
    // unloaded until it is read itself.
    EXPECT_EQ(level->getMemoryUsage(), 0u);
    Color out;
    level->readTexel(out, Vec2<int>(5, 6));
    EXPECT_EQ(level->getMemoryUsage(), 262144u);
    next->readTexel(out, Vec2<int>(0, 0));
    EXPECT_EQ(level->getMemoryUsage(), 262144u + 1024u);

    level->addAge(5);
    EXPECT_EQ(level->getMaxAge(), 5u);
    // The comparison is strict: age 5 is not older than 5, so nothing is freed.
    level->purgeOlderThan(5); // not older
    EXPECT_EQ(level->getMemoryUsage(), 262144u + 1024u);
    // Both levels have age 5 now, which is older than 4, yet one survives: age alone does not
    // decide what is freed.
    level->purgeOlderThan(4);
    // The small level stays; the big one is freed and loads again.
    EXPECT_EQ(level->getMemoryUsage(), 1024u);
    // The level must still be able to reach its source after a purge, because this read fills it
    // again.
    level->readTexel(out, Vec2<int>(5, 6));
    expectColorNear(out, coordinates(5, 6), 1.0f / 255);
    EXPECT_EQ(level->getMemoryUsage(), 262144u + 1024u);
    // The 5 comes from the small level, which was not reloaded and keeps the age that addAge gave
    // it through the chain.
    EXPECT_EQ(top->getMaxAge(), 5u) << "the reload resets only the reloaded level's age";
}

TEST(SimpleTexelBuffer, MinMaxOverRectangles) {
    // The ramp is in alpha and the other channels are 0, so the ranges below come from alpha.
    LevelHolder level(makeLevel(4, 4, [](int x, int y) { return Color(0, 0, 0, float(x + 4 * y) / 16); }));
    float lo, hi;
    EXPECT_TRUE(level->getValueRange(Vec2<int>(1, 1), Vec2<int>(1, 1), lo, hi, true));
    EXPECT_FLOAT_EQ(lo, 5.0f / 16);
    EXPECT_FLOAT_EQ(hi, 5.0f / 16);
    // Both corners are inclusive: the smallest value is at (1, 0), 1 + 4 * 0 = 1, and the largest
    // at (3, 2), 3 + 4 * 2 = 11.
    EXPECT_TRUE(level->getValueRange(Vec2<int>(1, 0), Vec2<int>(3, 2), lo, hi, true));
    EXPECT_FLOAT_EQ(lo, 1.0f / 16);
    EXPECT_FLOAT_EQ(hi, 11.0f / 16);
    // Lower x 2 lies beyond upper x 1, so the rectangle holds no texels. The call still returns
    // true, and the caller recognises the empty range by lo being greater than hi.
    EXPECT_TRUE(level->getValueRange(Vec2<int>(2, 0), Vec2<int>(1, 3), lo, hi, true));
    EXPECT_EQ(lo, FLT_MAX);
    EXPECT_EQ(hi, -FLT_MAX);
}

TEST(SimpleTexelBuffer, LevelWithoutSizeReadsZeroWithoutLoading) {
    // Counts the reader's reads; declared before the level so that it outlives the reader that
    // points to it.
    std::atomic<int> reads{0};
    LevelHolder level(kx::createSimpleTexelBuffer(32, false, true,
                                                  new PatternReader(0, 3, coordinates, true, "empty", &reads)));
    // Starts at ones, so the zeros checked below prove that readTexel wrote the colour. Repeating
    // a coordinate over a width of 0 would divide by zero, so this size needs its own path.
    Color out(1, 1, 1, 1);
    level->readTexel(out, Vec2<int>(-1, 7));
    expectColorNear(out, Color(0, 0, 0, 0), 0);
    EXPECT_EQ(reads.load(), 0);
}

// One row of a level filtered by the mip-map reader.
std::vector<float> filteredRow(const std::vector<float>& row) {
    const int w = int(row.size());
    // The lambda refers to row, and the level loads on its first read, so row has to stay alive
    // until the filter has run.
    LevelHolder finer(makeLevel(w, 1, [&](int x, int) { return Color(row[size_t(x)], 0, 0, 1); }));
    kx::MipMapReader reader(finer.level);
    // The reduced width is half the row rounded up: 4 gives 2, 5 gives 3 and 1 stays 1.
    std::vector<kx::ColorT<float, 4>> out(size_t(reader.getWidth()));
    const kx::ColorSerializerT<float, 4> serializer;
    // Both corners name texel (0, 0), yet the whole reduced row is read from out afterwards, so
    // the buffer must have room for getWidth() texels, not one.
    EXPECT_TRUE(reader.getPixels(Vec2<int>(0, 0), Vec2<int>(0, 0), out.data(), serializer));
    std::vector<float> values;
    for (const auto& t : out) values.push_back(t.channel[0]);
    return values;
}

TEST(MipMapReader, EvenRowsAverageAndOddRowsUsePositionWeights) {
    // Powers of ten keep the weights visible in the result: the middle of five is (10 + 3 * 100 +
    // 1000) / 5 = 262. In a row of three the two results are the end texels, and the middle one
    // has no weight.
    const float a = 1, b = 10, c = 100, d = 1000, e = 10000;
    const struct {
        std::vector<float> row, expected;
    } cases[] = {
        {{a, b, c, d}, {(a + b) / 2, (c + d) / 2}},
        {{a, b}, {(a + b) / 2}},
        {{a, b, c}, {a, c}},
        {{a, b, c, d, e}, {a, (b + 3 * c + d) / 5, e}},
        {{a}, {a}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.row.size());
        const std::vector<float> got = filteredRow(test.row);
        // Stops the test on a size mismatch, before the loop could index past the expected values.
        ASSERT_EQ(got.size(), test.expected.size());
        // The tolerance is relative, as the values run from 1 to 10000.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], test.expected[i], test.expected[i] * 1e-6f);
    }
}

TEST(MipMapReader, FiveByThreeFiltersBothDirections) {
    // Red carries x and green carries y, so an error in one direction shows up in its own channel.
    LevelHolder finer(makeLevel(5, 3, [](int x, int y) { return Color(float(x), float(y), 0, 1); }));
    kx::MipMapReader reader(finer.level);
    ASSERT_EQ(reader.getWidth(), 3);
    ASSERT_EQ(reader.getHeight(), 2);
    EXPECT_TRUE(reader.isFloatingPoint());
    EXPECT_EQ(reader.getFileName(), "MipMapReader");
    std::vector<kx::ColorT<float, 4>> out(6);
    // The upper corner (2, 1) is inclusive and covers all 3 * 2 = 6 texels of out.
    ASSERT_TRUE(reader.getPixels(Vec2<int>(0, 0), Vec2<int>(2, 1), out.data(), kx::ColorSerializerT<float, 4>()));
    // Columns: 0, (1 + 3*2 + 3)/5 = 2, 4. Rows: destination 0 takes row 0,
    // destination 1 takes row 2.
    const float xs[3] = {0, 2, 4}, ys[2] = {0, 2};
    // Texels are stored row by row: row 1, column 2 is out[3 * 1 + 2], the last of the six.
    for (int i = 0; i < 2; ++i)
        for (int t = 0; t < 3; ++t) {
            EXPECT_NEAR(out[size_t(3 * i + t)].channel[0], xs[t], 1e-5f);
            EXPECT_NEAR(out[size_t(3 * i + t)].channel[1], ys[i], 1e-5f);
        }
}

} // namespace

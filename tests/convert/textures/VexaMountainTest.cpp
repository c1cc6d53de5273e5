/*
 * Checks the mountain texture's colour and alpha nodes, mostly against octave sums worked out
 * again in the tests. Each test takes one set of default inputs, overrides a few by name and hands
 * the set to shade(), which evaluates both nodes on the same block. The colour tells whether a
 * point is snow or rock, and the alpha carries the noise sum. The coordinate and the footprint are
 * inputs as well, so the shading context can stay empty.
 */
#include "convert/textures/VexaMountain.h"

#include "convert/textures/TextureNoise.h"
#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace solidtest;
using kx::Color;
using V2 = kx::Vec2<float>;
using MountainColor = kx::VexaMountain::MountainNodeColor;
using MountainAlpha = kx::VexaMountain::MountainNodeAlpha;

// Snow and rock differ in all three colour channels, so a single channel is enough to tell which
// one was chosen.
const Color kSnow(1, 1, 1, 1);
const Color kRock(0.5f, 0.35f, 0.2f, 1);
const V2 kUVs[] = {V2(0.13f, 0.27f), V2(0.71f, 0.05f), V2(0.42f, 0.93f)};

// The host's defaults over a footprint of 0 (the finest level count).
Inputs mountainInputs(const V2& uv) {
    Inputs in;
    in.set("uvCoord", uv).set("uvFilterSize", V2(0, 0));
    in.set("snowColor", kSnow).set("rockColor", kRock).set("amplitude", 1.0f).set("snowRoughness", 0.4f);
    in.set("rockRoughness", 0.707f).set("boundary", 1.0f).set("snowAltitude", 0.5f).set("snowDropoff", 2.0f);
    in.set("snowSlope", 0.8f).set("depthMax", 20.0f);
    return in;
}

struct Shaded {
    Color color;
    float alpha;
};

// Takes the inputs by value and moves them into the block, so a set serves one evaluation and
// callers build a new one for the next. Both nodes are initialised on the same block and therefore
// see the same point.
Shaded shade(Inputs in) {
    InputBlock block(std::move(in));
    MountainColor color;
    MountainAlpha alpha;
    EXPECT_TRUE(color.init(block));
    EXPECT_TRUE(alpha.init(block));
    kx::ShaderContext context(nullptr, nullptr, nullptr);
    return {color.calcColor(context), alpha.calcFloat(context)};
}

// The exact comparison works because the chosen colour comes through unmixed: blue is 1 for snow
// and 0.2 for rock. It holds only while the inputs that alter the colour, such as invert, keep
// their defaults.
bool isSnow(const Shaded& s) { return s.color.b == kSnow.b; }

TEST(MountainTexture, WithoutOctavesTheAllowanceDecidesSnow) {
    struct Case {
        float depthMax, snowSlope, altitude, dropoff;
        bool snow;
    };
    // Without octaves the steepness is 0 and snowSlope plus the altitude's allowance decides. A
    // limit of exactly 0 still gives snow, -0.1 gives rock, and an altitude of 0.5 allows enough
    // to bring the snow back.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 2.0f, true},
        {0.0f, -0.1f, 0.0f, 2.0f, false},
        {0.0f, -0.1f, 0.5f, 2.0f, true},
        // A negative allowance counts as none.
        {0.0f, -0.1f, -0.5f, 2.0f, false},
        // A negative depthMax has no octave at all.
        {-3.0f, 0.0f, 0.0f, 2.0f, true},
        {-3.0f, -0.1f, 0.0f, 2.0f, false},
    };
    for (const Case& c : cases) {
        for (const V2& uv : kUVs) {
            Inputs in = mountainInputs(uv);
            in.set("depthMax", c.depthMax).set("snowSlope", c.snowSlope).set("snowAltitude", c.altitude);
            in.set("snowDropoff", c.dropoff);
            const Shaded s = shade(std::move(in));
            EXPECT_EQ(isSnow(s), c.snow) << c.depthMax << " " << c.snowSlope << " " << c.altitude;
            // The noise sum is empty, so the alpha is (0 + 1) * 0.5 for snow and rock alike.
            EXPECT_FLOAT_EQ(s.alpha, 0.5f);
        }
    }
}

TEST(MountainTexture, FractionalDepthWeightsTheLastOctave) {
    // depthMax 2.5: two whole octaves and a third at half weight, in the
    // slope sum (boundary 0.5) and in the alpha (roughness by the result).
    for (const V2& uv : kUVs) {
        float su = 0, sv = 0, sum = 0;
        // The boundary of 0.5 halves each octave, and the third also gets the fraction of the
        // depth: 0.25 * 0.5 = 0.125.
        const float weights[] = {1.0f, 0.5f, 0.125f};
        for (int i = 0; i < 3; ++i) {
            const float s = float(1 << i);
            float g[2];
            // The octaves sample at 1, 2 and 4 times the coordinate, each shifted by 0.1 in u and
            // 0.03 in v per octave. The alpha sum further down has to use the same positions.
            kx::noise2Slopes(s * uv.x + 0.1f * float(i), s * uv.y + 0.03f * float(i), g);
            su += g[0] * weights[i];
            sv += g[1] * weights[i];
        }
        // Half the squared length of the summed slope is what snowSlope is compared with. An
        // altitude of 0 adds no allowance, so the two margins fall just on either side of the
        // limit.
        const float steepness = (su * su + sv * sv) * 0.5f;
        for (const float margin : {-1e-3f, 1e-3f}) {
            Inputs in = mountainInputs(uv);
            in.set("depthMax", 2.5f).set("boundary", 0.5f).set("snowAltitude", 0.0f);
            in.set("snowSlope", steepness + margin);
            const Shaded s = shade(std::move(in));
            const bool snow = margin > 0;
            EXPECT_EQ(isSnow(s), snow);
            // The alpha is summed only after the surface is known, since snow and rock have their
            // own roughness. For snow the weights are 1, 0.4 and 0.5 * 0.16 = 0.08.
            const float g = snow ? 0.4f : 0.707f;
            const float roughWeights[] = {1.0f, g, 0.5f * g * g};
            sum = 0;
            for (int i = 0; i < 3; ++i) {
                const float s2 = float(1 << i);
                sum += kx::noise2(uv.x * s2 + 0.1f * float(i), uv.y * s2 + 0.03f * float(i)) * roughWeights[i];
            }
            EXPECT_NEAR(s.alpha, (sum + 1.0f) * 0.5f, 1e-6f);
        }
    }
}

TEST(MountainTexture, OnlyTheUExtentOfTheFootprintCounts) {
    for (const V2& uv : kUVs) {
        Inputs fine = mountainInputs(uv);
        Inputs vOnly = mountainInputs(uv);
        vOnly.set("uvFilterSize", V2(0, 1));
        Inputs uOnly = mountainInputs(uv);
        uOnly.set("uvFilterSize", V2(1, 0));
        Inputs coarse = mountainInputs(uv);
        // A depth just above 1 stands for one whole octave and a barely weighted second one, which
        // is what a footprint of 1 in u has to leave.
        coarse.set("depthMax", 1.0000721f);
        const float finest = shade(std::move(fine)).alpha;
        // Compared exactly: an extent in v must not enter the calculation at all.
        EXPECT_EQ(shade(std::move(vOnly)).alpha, finest);
        // w capped at 0.5: L = 1.4427933 ln 2.
        EXPECT_FLOAT_EQ(shade(std::move(uOnly)).alpha, shade(std::move(coarse)).alpha);
    }
}

TEST(MountainTexture, AlphasBalanceAndBounds) {
    const V2 uv = kUVs[0];
    struct Case {
        bool invert;
        float gain, offset, colourAlpha;
    };
    // The colour's alpha is expected to be the offset alone, 0.3, and gain plus offset when
    // inverted, 2 * 1 + 0.3 = 2.3.
    for (const Case& c : {Case{false, 2.0f, 0.3f, 0.3f}, Case{true, 2.0f, 0.3f, 2.3f}}) {
        Inputs in = mountainInputs(uv);
        in.set("invert", c.invert).set("alphaGain", c.gain).set("alphaOffset", c.offset);
        EXPECT_FLOAT_EQ(shade(std::move(in)).color.a, c.colourAlpha);
    }
    // Depth 0: snow, whose luminance becomes the balanced alpha.
    Inputs luminous = mountainInputs(uv);
    luminous.set("depthMax", 0.0f).set("alphaIsLuminance", true).set("alphaGain", 0.5f);
    luminous.set("snowColor", Color(0.2f, 0.4f, 0.6f, 1));
    EXPECT_FLOAT_EQ(shade(std::move(luminous)).alpha, 0.5f * Color(0.2f, 0.4f, 0.6f, 1).luminance());

    Inputs bounded = mountainInputs(uv);
    // The expected bounds match neither kRock nor kSnow, so they have to come from the bounds the
    // input node reports and not from the colours it evaluates to.
    bounded.put("rockColor", std::make_unique<TwoSlotColor>(kRock, kRock));
    Linked<MountainColor> node(std::move(bounded));
    EXPECT_TRUE(sameColor(node.node.minColor(), Color(-1, -2, -3, -4)));
    EXPECT_TRUE(sameColor(node.node.maxColor(), Color(1, 2, 3, 4)));

    // This coordinate marks a point without UV. The default colour comes back with its luminance
    // as alpha, and invert has no effect on it: green stays 0.25 and does not become 0.75.
    Inputs marker = mountainInputs(V2(3.4028235e38f, 3.4028235e38f));
    marker.set("invert", true);
    const Color d(0.5f, 0.25f, 0.125f, 0);
    const Shaded none = shade(std::move(marker));
    EXPECT_TRUE(sameColor(none.color, Color(d.r, d.g, d.b, d.luminance())));
    EXPECT_FLOAT_EQ(none.alpha, d.luminance());
}

} // namespace

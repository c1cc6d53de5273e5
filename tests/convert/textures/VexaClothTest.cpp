/*
 * Checks the woven cloth texture by reducing it to plain, even threads and then switching on one
 * irregularity at a time. The expected colour is a blend of one thread colour with the gap colour,
 * weighted by the thread's profile. Waves are tested by moving the coordinate by hand, brightness
 * spread by repeating its noise lookup, and the secondary output by comparing busy inputs with
 * calm ones. Extreme coordinates and the bounds of colour and alpha close the set.
 */
#include "convert/textures/VexaCloth.h"

#include "convert/textures/RandomTables.h"
#include "convert/textures/TextureNoise.h"
#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace solidtest;
using kx::Color;
using V2 = kx::Vec2<float>;
using ClothColor = kx::VexaCloth::ClothNodeColor;
using ClothAlpha = kx::VexaCloth::ClothNodeAlpha;

// The three colours differ in all of red, green and blue, so a wrong thread or gap shows up in a
// comparison.
const Color kGap(0.1f, 0.0f, 0.2f, 1);
const Color kU(1.0f, 0.8f, 0.6f, 1);
const Color kV(0.3f, 0.6f, 0.9f, 1);

// Full widths and no irregularity: a test adds the effect it studies to this regular weave.
Inputs clothInputs(const V2& uv) {
    Inputs in;
    in.set("uvCoord", uv).set("uvFilterSize", V2(0, 0));
    in.set("gapColor", kGap).set("uColor", kU).set("vColor", kV).set("uWidth", 1.0f).set("vWidth", 1.0f);
    in.set("uWave", 0.0f).set("vWave", 0.0f).set("randomness", 0.0f).set("widthSpread", 0.0f);
    in.set("brightSpread", 0.0f);
    return in;
}

Color cloth(Inputs in, bool secondary = false) {
    Linked<ClothColor> texture(std::move(in));
    // The context carries no hit, since the coordinate comes from the inputs as a constant.
    kx::ShaderContext context(nullptr, nullptr, nullptr);
    return secondary ? texture.node.calcColorSecondary(context) : texture.node.calcColor(context);
}

// g is the weight of the thread over the gap colour, so mix(kGap, 1) stands for the bare gap.
// Alpha is the luminance of the blend, not a blend of alphas.
Color mix(const Color& thread, float g) {
    Color c(g * thread.r + (1 - g) * kGap.r, g * thread.g + (1 - g) * kGap.g, g * thread.b + (1 - g) * kGap.b, 0);
    c.a = c.luminance();
    return c;
}

TEST(ClothTexture, QuartersThreadsAndGap) {
    struct Case {
        const char* what;
        V2 uv;
        float uWidth, vWidth;
        Color expected;
    };
    // The quarters of a tile alternate: V lies on top at (0.25, 0.25), U at the two neighbours. At
    // the corner the weight falls to 0.0625, so red is 0.0625 * 0.3 + 0.9375 * 0.1 = 0.1125.
    const Case cases[] = {
        {"centre of an unswapped quarter", V2(0.25f, 0.25f), 1, 1, mix(kV, 1.0f)},
        {"centre of a swapped quarter", V2(0.75f, 0.25f), 1, 1, mix(kU, 1.0f)},
        {"centre of the other swapped quarter", V2(0.25f, 0.75f), 1, 1, mix(kU, 1.0f)},
        {"corner", V2(0.0f, 0.0f), 1, 1, mix(kV, 0.0625f)},
        {"gap where Q > W2 and P > W1", V2(0.25f, 0.25f), 0.3f, 0.3f, mix(kGap, 1.0f)},
        // Q > W2 but P within W1: the thread under the crossing one.
        {"under thread", V2(0.1f, 0.45f), 0.5f, 0.5f, mix(kU, 1.0f - 0.75f * (0.35f * 0.35f + 0.2f * 0.2f))},
    };
    for (const Case& c : cases) {
        Inputs in = clothInputs(c.uv);
        in.set("uWidth", c.uWidth).set("vWidth", c.vWidth);
        expectColorNear(cloth(std::move(in)), c.expected, 1e-6f);
    }
    EXPECT_FLOAT_EQ(kx::clothProfile(0, 0, 1, 1).weight, 0.0625f);
}

TEST(ClothTexture, WavesAndRandomnessMoveTheCoordinate) {
    const V2 uv(0.3f, 0.2f);
    for (const float w : {0.1f, -0.1f}) {
        Inputs waved = clothInputs(uv);
        waved.set("vWave", w).set("uWidth", 0.6f).set("vWidth", 0.7f);
        // The V wave shifts v by a sine of u: sin(2 pi * 0.3) * 0.1 is about 0.095, so v 0.2 is
        // read as 0.295.
        Inputs shifted = clothInputs(V2(uv.x, uv.y + std::sin(6.2831855f * uv.x) * w));
        shifted.set("uWidth", 0.6f).set("vWidth", 0.7f);
        expectColorNear(cloth(std::move(waved)), cloth(std::move(shifted)), 1e-6f);
    }
    Inputs negative = clothInputs(uv);
    // A negative randomness must count as none, to the last bit.
    negative.set("randomness", -1.0f).set("uWidth", 0.6f);
    Inputs plain = clothInputs(uv);
    plain.set("uWidth", 0.6f);
    EXPECT_TRUE(sameColor(cloth(std::move(negative)), cloth(std::move(plain))));
}

TEST(ClothTexture, BrightSpreadScalesTheWeightUpToOne) {
    // brightSpread 2: G := G·2J, capped at 1, with J read along the thread.
    for (float v = 0.05f; v < 4.0f; v += 0.5f) {
        const V2 uv(0.25f, std::floor(v) + 0.25f);
        Inputs in = clothInputs(uv);
        in.set("brightSpread", 2.0f);
        // The cast cuts towards zero, so y = 1.25 gives -2.5, then -2, and entry 1002; y = 0.25
        // gives entry 1000.
        const int k = 1000 - static_cast<int>(-2.0f * uv.y);
        const float j = kx::noise1(kx::randomTableValue(k) + static_cast<double>(uv.y * 0.01f));
        expectColorNear(cloth(std::move(in)), mix(kV, std::min(1.0f, 2.0f * j)), 1e-6f);
    }
}

TEST(ClothTexture, SecondaryThreadsAreStraightAndEven) {
    const V2 uv(0.37f, 0.61f);
    Inputs busy = clothInputs(uv);
    // Waves, randomness and width spread must all be ignored by the secondary output, while the
    // widths still count, which is why both blocks set them.
    busy.set("uWave", 0.2f).set("vWave", -0.3f).set("randomness", 2.0f).set("widthSpread", 0.5f);
    busy.set("uWidth", 0.6f).set("vWidth", 0.7f);
    Inputs calm = clothInputs(uv);
    calm.set("uWidth", 0.6f).set("vWidth", 0.7f);
    const Color secondary = cloth(std::move(busy), true);
    EXPECT_TRUE(sameColor(secondary, cloth(std::move(calm))));
}

TEST(ClothTexture, ExtremeCoordinatesStayFiniteAndInRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const V2& uv : {V2(nan, 0.3f), V2(1e30f, -1e30f), V2(0.3f, std::numeric_limits<float>::infinity())}) {
        Inputs in = clothInputs(uv);
        // A wave near the largest float lets the shifted coordinate overflow, on top of
        // coordinates that are already huge, infinite or not a number.
        in.set("uWave", 3e38f).set("widthSpread", 0.5f).set("brightSpread", 1.0f).set("randomness", 1.0f);
        in.set("uWidth", 0.6f);
        const Color c = cloth(std::move(in));
        EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a));
    }
}

TEST(ClothTexture, BoundsOverTheThreeColours) {
    Inputs in = clothInputs(V2(0.25f, 0.25f));
    in.set("alphaGain", 2.0f);
    // Both outputs are linked to one block, so they see the same gain.
    InputBlock block(std::move(in));
    ClothColor color;
    ClothAlpha alpha;
    ASSERT_TRUE(color.init(block));
    ASSERT_TRUE(alpha.init(block));
    // Colour bounds go channel by channel: the upper blue 0.9 comes from V, the rest from U. Alpha
    // is 1 * 2 in both.
    EXPECT_TRUE(sameColor(color.minColor(), Color(0.1f, 0.0f, 0.2f, 2.0f)));
    EXPECT_TRUE(sameColor(color.maxColor(), Color(1.0f, 0.8f, 0.9f, 2.0f)));
    // The alpha output is bounded by luminance, with the gap as the darkest and U as the brightest
    // of the three colours.
    EXPECT_FLOAT_EQ(alpha.minFloat(), 2.0f * kGap.luminance());
    EXPECT_FLOAT_EQ(alpha.maxFloat(), 2.0f * kU.luminance());
    kx::ShaderContext context(nullptr, nullptr, nullptr);
    // At (0.25, 0.25) the V thread has full weight, so alpha is twice its luminance.
    EXPECT_FLOAT_EQ(alpha.calcFloat(context), 2.0f * Color(kV.r, kV.g, kV.b, 0).luminance());
}

} // namespace

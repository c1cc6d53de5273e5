/*
 * Checks the shared behaviour of 2D texture nodes: UV marker, colour balance, bounds, filter
 * width, type conversions and linking. Tests build an input set with inputs2d, override what they
 * need, and move it into Linked, whose node they then query directly or with the context of a
 * Sample. FixedTexture2d supplies a known raw colour, so each expected value follows from the
 * inputs alone.
 */
#include "convert/textures/VexaTexture2dNode.h"

#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace solidtest;
using kx::Color;
using V2 = kx::Vec2<float>;

// A 2D texture whose raw colour is fixed, following the evaluation pattern.
class FixedTexture2d : public kx::VexaColorTexture2dNode {
public:
    // The marker is tested before any balancing, so the default colour leaves without gain, offset
    // or inversion.
    [[nodiscard]] Color calcColor(kx::ShaderContext& context) const override {
        const V2 uv = uvCoord->evalVec2(context);
        if (kx::isNoUV(uv)) return defaultColorNoUV(context, false);
        // The balance works in place, so it gets a copy and the fixed raw colour stays intact.
        Color c = raw;
        applyColorBalance(context, c);
        return c;
    }
    [[nodiscard]] Color minColor() const override {
        Color c(1, 1, 1, 1);
        colorBalanceMin(c, true, false);
        return c;
    }
    [[nodiscard]] Color maxColor() const override {
        Color c(1, 1, 1, 1);
        colorBalanceMax(c, true, false);
        return c;
    }
    using VexaTexture2dNode::filterWidth;
    Color raw{0.2f, 0.4f, 0.6f, 1.0f};
};

class NanFloat : public kx::VexaFloatTexture2dNode {
public:
    [[nodiscard]] float calcFloat(kx::ShaderContext&) const override { return value; }
    float value = std::numeric_limits<float>::quiet_NaN();
};

// Neutral starting inputs with a zero filter size; tests chain further set calls on the result.
Inputs inputs2d(const V2& uv) {
    Inputs in;
    in.set("uvCoord", uv).set("uvFilterSize", V2(0, 0));
    return in;
}

// Both components must hold the marker. One marked component still counts as a real coordinate and
// takes the normal path.
TEST(Texture2dBase, MarkerOnBothComponentsGivesDefaultColourUnbalanced) {
    const float m = 3.4028235e38f;
    struct Case {
        V2 uv;
        bool marker;
    };
    for (const Case& c : {Case{V2(m, m), true}, Case{V2(m, 0.5f), false}, Case{V2(0.5f, m), false}}) {
        Inputs in = inputs2d(c.uv);
        // Gain and inversion are set so that a balanced default colour would differ from the plain
        // one.
        in.set("colorGain", Color(2, 2, 2, 2)).set("invert", true);
        Linked<FixedTexture2d> texture(std::move(in));
        Sample s(V3(0, 0, 0));
        const Color got = texture.node.calcColor(s.context);
        Color dflt(0.5f, 0.25f, 0.125f, 0);
        // The returned default carries its luminance as alpha.
        dflt.a = dflt.luminance();
        if (c.marker)
            EXPECT_TRUE(sameColor(got, dflt));
        else
            EXPECT_FALSE(sameColor(got, dflt));
    }
}

TEST(Texture2dBase, ColourBalanceInvertGainOffsetUnclamped) {
    {
        Inputs in = inputs2d(V2(0.5f, 0.5f));
        in.set("invert", true);
        Linked<FixedTexture2d> texture(std::move(in));
        Sample s(V3(0, 0, 0));
        // Inversion includes alpha: 0.2 becomes 0.8, and the opaque 1 becomes 0.
        expectColorNear(texture.node.calcColor(s.context), Color(0.8f, 0.6f, 0.4f, 0.0f));
    }
    // With gain 2 and offset -1, 0.75 gives 2 * 0.75 - 1 = 0.5 and 0.25 gives -0.5, so negative
    // results are kept.
    for (const auto& [raw, expected] : {std::pair{0.75f, 0.5f}, std::pair{0.25f, -0.5f}}) {
        Inputs in = inputs2d(V2(0.5f, 0.5f));
        // The alphas of gain and offset take no part.
        in.set("colorGain", Color(2, 2, 2, 7)).set("colorOffset", Color(-1, -1, -1, 9));
        Linked<FixedTexture2d> texture(std::move(in));
        texture.node.raw = Color(raw, raw, raw, 1);
        Sample s(V3(0, 0, 0));
        expectColorNear(texture.node.calcColor(s.context), Color(expected, expected, expected, 1));
    }
}

// With the first flag true the bounds span raw values from 0 to 1, whatever colour was passed in.
// Red has gain -0.5 and offset 1, so its minimum comes from raw 1 (0.5) and its maximum from raw 0
// (1). Inversion maps the unit range onto itself and changes neither bound.
TEST(Texture2dBase, UnitRangeBoundsUseSignedGains) {
    Inputs in = inputs2d(V2(0, 0));
    in.set("colorGain", Color(-0.5f, 1, 2, 1)).set("colorOffset", Color(1, 0, 0, 0)).set("invert", true);
    Linked<FixedTexture2d> texture(std::move(in));
    expectColorNear(texture.node.minColor(), Color(0.5f, 0, 0, 0));
    expectColorNear(texture.node.maxColor(), Color(1, 1, 2, 1));
    const V3 lower = texture.node.minVec3();
    EXPECT_FLOAT_EQ(lower.x, 0.5f);
}

// With the first flag false the passed colour is itself balanced: red 0.25 inverts to 0.75, and
// gain -1 makes it -0.75. The negative gain does not switch to another bound here.
TEST(Texture2dBase, BoundWithoutUnitRangeInvertsChannelByChannel) {
    Inputs in = inputs2d(V2(0, 0));
    in.set("invert", true).set("colorGain", Color(-1, 1, 1, 1));
    Linked<FixedTexture2d> texture(std::move(in));
    Color bound(0.25f, 0.5f, 1.0f, 0.0f);
    texture.node.colorBalanceMin(bound, false, false);
    expectColorNear(bound, Color(-0.75f, 0.5f, 0.0f, 1.0f));
}

TEST(Texture2dBase, FilterWidth) {
    struct Case {
        float filter, offset, expected;
    };
    // A negative filter counts as 0, leaving the offset 0.005. In the second case 2 * 0.02 - 0.1 =
    // -0.06, and the width is its absolute value.
    for (const Case& c : {Case{-1, 0.005f, 0.005f}, Case{2, -0.1f, 0.06f}}) {
        Inputs in = inputs2d(V2(0, 0));
        in.set("uvFilterSize", V2(0.01f, 0.02f)).set("filter", c.filter).set("filterOffset", c.offset);
        Linked<FixedTexture2d> texture(std::move(in));
        Sample s(V3(0, 0, 0));
        EXPECT_NEAR(texture.node.filterWidth(s.context), c.expected, 1e-7f);
    }
}

TEST(Texture2dBase, FloatVariantReadsAsIntAndBool) {
    Linked<NanFloat> node(inputs2d(V2(0, 0)));
    Sample s(V3(0, 0, 0));
    // NaN must read as false, although a plain C++ conversion of NaN to bool gives true.
    EXPECT_FALSE(node.node.calcBool(s.context));
    node.node.value = 2.9f;
    EXPECT_EQ(node.node.calcInt(s.context), 2);
    node.node.value = -2.9f;
    // Conversion truncates towards zero; rounding down would give -3.
    EXPECT_EQ(node.node.calcInt(s.context), -2);
}

TEST(Texture2dBase, InitStopsAtTheFirstMissingInput) {
    Inputs in = inputs2d(V2(0, 0));
    in.remove("colorGain");
    // The node is initialised by hand here, so that the result of init can be checked.
    InputBlock block(std::move(in));
    FixedTexture2d node;
    EXPECT_FALSE(node.init(block));
}

} // namespace

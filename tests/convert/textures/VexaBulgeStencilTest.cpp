/*
 * Evaluates the bulge and stencil texture nodes over hand-filled input blocks and compares them
 * with values worked out by hand. Two builders supply neutral inputs, and a test overrides what it
 * studies before the inputs are moved into an evaluation or a linked node. The bulge tests take
 * the shape function first and then reuse its result to check how colour, alpha and bounds are
 * derived from it. The stencil tests go from the final mix of image and default colour down to the
 * raw key value behind it, and end with the bounds.
 */
#include "convert/textures/VexaBulgeStencil.h"

#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace solidtest;
using kx::Color;
using V2 = kx::Vec2<float>;
using Bulge = kx::VexaBulge::BulgeNodeColor;
using BulgeAlpha = kx::VexaBulge::BulgeNodeAlpha;
using Stencil = kx::VexaStencil::ColorOutputNode;
using StencilAlpha = kx::VexaStencil::AlphaOutputNode;

// Zero widths leave the bulge its full extent, so a test that names no width sees the plain shape.
Inputs bulgeInputs(const V2& uv, float uWidth = 0.0f, float vWidth = 0.0f) {
    Inputs in;
    in.set("uvCoord", uv).set("uvFilterSize", V2(0, 0)).set("uWidth", uWidth).set("vWidth", vWidth);
    return in;
}

// The host's defaults but for the mask (0) and a grey image.
Inputs stencilInputs(const V2& uv) {
    Inputs in;
    in.set("uvCoord", uv).set("uvFilterSize", V2(0, 0));
    in.set("image", Color(0.6f, 0.4f, 0.2f, 0.9f)).set("edgeBlend", 0.0f).set("mask", 0.0f);
    in.set("keyMasking", false).set("positiveKey", false).set("colorKey", Color(1, 1, 1, 1));
    in.set("hueRange", 0.5f).set("saturationRange", 0.5f).set("valueRange", 0.5f).set("threshold", 0.5f);
    return in;
}

// The samples at u 1.5 and -0.5 must answer like 0.5, which ties the shape to the fraction of the
// coordinate, below zero too. A width of 1.5 must give a flat 0 and not a negative shape.
TEST(BulgeTexture, ShapeAcrossTheTile) {
    struct Case {
        float u, v, uWidth, vWidth, shape;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.0f, 0.0f, 1.0f},      {0.25f, 0.5f, 0.0f, 0.0f, 0.749531f},
        {0.2f, 0.5f, 0.5f, 0.0f, 0.0f},      {1.5f, 0.5f, 0.0f, 0.0f, 1.0f},
        {-0.5f, 0.5f, 0.0f, 0.0f, 1.0f},     {1.0f, 0.5f, 0.0f, 0.0f, 0.0f}, // the edge of the square
        {0.5f, 0.5f, 1.0f, 0.0f, 0.0f},      {0.5f, 0.5f, 0.0f, 1.0f, 0.0f}, // a square without width
        {0.5f, 0.5f, 1.5f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(kx::bulgeShape(c.u, c.v, c.uWidth, c.vWidth), c.shape, 1e-5f)
            << c.u << "," << c.v << " widths " << c.uWidth << "," << c.vWidth;
}

TEST(BulgeTexture, OutputsAlphaAndBounds) {
    // The expected shape comes from the function under the nodes, so this test checks what the
    // nodes make of it; the shape's own values are pinned in the test above.
    const float s = kx::bulgeShape(0.25f, 0.5f, 0.0f, 0.0f);
    expectColorNear(colorOver<Bulge>(bulgeInputs(V2(0.25f, 0.5f))), Color(s, s, s, 0));
    Inputs lum = bulgeInputs(V2(0.25f, 0.5f));
    lum.set("alphaIsLuminance", true);
    expectColorNear(colorOver<Bulge>(std::move(lum)), Color(s, s, s, s), 1e-5f);
    Inputs gained = bulgeInputs(V2(0.25f, 0.5f));
    gained.set("alphaGain", 2.0f).set("alphaOffset", 0.1f);
    // Gain goes before offset and the result is not clamped: 2 * 0.7495 + 0.1 is about 1.6.
    EXPECT_NEAR(floatOver<BulgeAlpha>(std::move(gained)), 2.0f * s + 0.1f, 1e-5f);
    Inputs b = bulgeInputs(V2(0.5f, 0.5f));
    // A negative gain turns a channel's range round. Green runs from 0 * -1 = 0 to 1 * -1 = -1, so
    // the minimum must take -1 and the maximum 0.
    b.set("colorGain", Color(2, -1, 1, 1));
    Linked<Bulge> bulge(std::move(b));
    expectColorNear(bulge.node.minColor(), Color(0, -1, 0, 0));
    expectColorNear(bulge.node.maxColor(), Color(2, 0, 1, 1));
}

TEST(StencilTexture, MaskKeyAndEdge) {
    // The builder does not set this colour, so the constant has to equal the default colour the
    // node sees when nobody gives one.
    const Color dflt(0.5f, 0.25f, 0.125f, 0.75f);
    // Nothing keyed: the balanced image, alpha the mask.
    Inputs plain = stencilInputs(V2(0.5f, 0.5f));
    // The gain doubles the colour without a clamp (0.6 becomes 1.2). The image's own alpha of 0.9
    // must not show up in the result.
    plain.set("colorGain", Color(2, 2, 2, 1));
    expectColorNear(colorOver<Stencil>(std::move(plain)), Color(1.2f, 0.8f, 0.4f, 0.0f));
    // Mask 1: the default colour unbalanced; the alpha output answers 1.
    auto masked = [] {
        Inputs in = stencilInputs(V2(0.5f, 0.5f));
        // Invert is switched on to prove that the default colour skips the balance: inverted, it
        // would come out as (0.5, 0.75, 0.875).
        in.set("mask", 1.0f).set("invert", true);
        return in;
    };
    expectColorNear(colorOver<Stencil>(masked()), dflt);
    EXPECT_FLOAT_EQ(floatOver<StencilAlpha>(masked()), 1.0f);
    // Half a mask: half way, alpha (1 − k)·m + k.
    auto half = [] {
        Inputs in = stencilInputs(V2(0.5f, 0.5f));
        // With k = m = 0.5, red is (0.6 + 0.5) / 2 = 0.55 and alpha is 0.5 * 0.5 + 0.5 = 0.75.
        in.set("mask", 0.5f);
        return in;
    };
    expectColorNear(colorOver<Stencil>(half()), Color(0.55f, 0.325f, 0.1625f, 0.75f));
    EXPECT_FLOAT_EQ(floatOver<StencilAlpha>(half()), 0.75f);
    // The image's own colour as key, positiveKey off: K = 1.
    Inputs keyed = stencilInputs(V2(0.5f, 0.5f));
    keyed.set("keyMasking", true).set("colorKey", Color(0.6f, 0.4f, 0.2f, 1));
    expectColorNear(colorOver<Stencil>(std::move(keyed)), dflt);
    // positiveKey turns the match into 1 − K = 0: the image again.
    Inputs positive = stencilInputs(V2(0.5f, 0.5f));
    positive.set("keyMasking", true).set("positiveKey", true).set("colorKey", Color(0.6f, 0.4f, 0.2f, 1));
    expectColorNear(colorOver<Stencil>(std::move(positive)), Color(0.6f, 0.4f, 0.2f, 0.0f));
    // Edge blend 0.1: nothing at the centre, 1 at u = 0.
    Inputs centre = stencilInputs(V2(0.5f, 0.5f));
    centre.set("edgeBlend", 0.1f);
    expectColorNear(colorOver<Stencil>(std::move(centre)), Color(0.6f, 0.4f, 0.2f, 0.0f));
    // v stays at 0.5, so the full blend comes from the u edge alone.
    Inputs edge = stencilInputs(V2(0.0f, 0.5f));
    edge.set("edgeBlend", 0.1f);
    expectColorNear(colorOver<Stencil>(std::move(edge)), dflt);
}

TEST(StencilTexture, HueDifferenceWrapsAndRangesHaveAFloor) {
    // Red (hue 0) against violet-blue at hue 270: a difference of 90°, 0.5.
    auto keyOf = [](const Color& key, float hueRange, float saturationRange, float threshold) {
        Inputs in = stencilInputs(V2(0.5f, 0.5f));
        in.set("image", Color(1, 0, 0, 1)).set("keyMasking", true).set("colorKey", key);
        in.set("hueRange", hueRange).set("saturationRange", saturationRange).set("valueRange", 1.0f);
        // The mask has to match the 0.25 passed to stencilKey below, which takes it as an
        // argument.
        in.set("threshold", threshold).set("mask", 0.25f);
        Linked<Stencil> texture(std::move(in));
        Sample s(V3(0, 0, 0));
        // The key is asked for directly because the expected values lie far below 0, which a mixed
        // colour would not show clearly.
        return texture.node.stencilKey(s.context, Color(1, 0, 0, 1), 0.25f, V2(0.5f, 0.5f));
    };
    // Hue is in degrees here. The short way round from 270 to 0 is 90, and 90 / 180 gives the 0.5
    // used below; without the wrap the difference would be 1.5.
    const Color hue270 = ::colorFromHsv(Color(270.0f, 1.0f, 1.0f, 1.0f));
    // (1 − 0.5/0.8)·1·1 = 0.375, over threshold 0.5: 0.75 > 0 → 1; k = min(1.25, 1).
    EXPECT_FLOAT_EQ(keyOf(hue270, 0.8f, 1.0f, 0.5f), 1.0f);
    // (1 − 0.5/0.25) = −1, over threshold 0.5: −2; k = 0.25 − 2.
    EXPECT_NEAR(keyOf(hue270, 0.25f, 1.0f, 0.5f), -1.75f, 1e-5f);
    // A range of 0 counts as 0.004: a saturation difference of 0.5 gives
    // 1 − 125 = −124 (no threshold).
    EXPECT_NEAR(keyOf(::colorFromHsv(Color(0.0f, 0.5f, 1.0f, 1.0f)), 0.5f, 0.0f, 0.0f), 0.25f - 124.0f, 1e-3f);
}

TEST(StencilTexture, BoundsFollowTheImage) {
    Inputs in = stencilInputs(V2(0.5f, 0.5f));
    in.set("alphaGain", 0.5f);
    Linked<StencilAlpha> alpha(std::move(in));
    // The image is constant, so both bounds are its alpha times the gain: 0.9 * 0.5 = 0.45.
    EXPECT_FLOAT_EQ(alpha.node.minFloat(), 0.45f);
    EXPECT_FLOAT_EQ(alpha.node.maxFloat(), 0.45f);
}

} // namespace

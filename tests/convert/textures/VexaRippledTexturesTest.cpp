#include "convert/textures/VexaRippledTextures.h"

#include "convert/textures/TextureNoise.h"
#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace solidtest;
using kx::Color;
using Marble = kx::VexaMarble::MarbleNode;
using Cloud = kx::VexaCloud::CloudNode;

Color at(const kx::ShaderNode& node, const V3& p) {
    Sample s(p);
    return node.calcColor(s.context);
}

Color withLuminanceAlpha(Color c) {
    c.a = c.luminance();
    return c;
}

TEST(RippledOctaveSum, FullOctavesThenTheFractionOfOne) {
    const V3 q(0.3f, -0.2f, 0.7f), r(1, 2, 3);
    auto noiseAt = [&](float scale, const V3& o) {
        return kx::noise3f(q.x * r.x * 0.03125f * scale + o.x, q.y * r.y * 0.03125f * scale + o.y,
                           q.z * r.z * 0.03125f * scale + o.z);
    };
    const V3 half(0.5f, 0.5f, 0.5f);
    // Below one octave only the partial one counts.
    EXPECT_FLOAT_EQ(kx::rippledOctaveSum(q, r, 0.4f, 2.0f, 0.5f, kx::RippleOffsets::Half),
                    noiseAt(1, half) * 2.0f * 0.4f);
    // Two full octaves and half a third, doubling the frequency each time.
    const float expected = noiseAt(1, half) * 2.0f + noiseAt(2, half) * 1.0f + noiseAt(4, half) * 0.5f * 0.5f;
    EXPECT_NEAR(kx::rippledOctaveSum(q, r, 2.5f, 2.0f, 0.5f, kx::RippleOffsets::Half), expected, 1e-6f);
    // Growing offsets step before every octave.
    const float growing = noiseAt(1, V3(0.1f, 0.03f, 0.13f)) + noiseAt(2, V3(0.2f, 0.06f, 0.26f)) * 0.25f;
    EXPECT_NEAR(kx::rippledOctaveSum(q, r, 1.25f, 1.0f, 1.0f, kx::RippleOffsets::Growing), growing, 1e-6f);
    // The depth limits the octave count of a footprint.
    EXPECT_FLOAT_EQ(kx::footprintOctaves(0.25f, kx::Vec2<float>(0, 20)), 2.0f * 1.4427933f * std::log(2.0f));
    EXPECT_EQ(kx::footprintOctaves(1e-8f, kx::Vec2<float>(0, 3)), 3.0f);
    EXPECT_EQ(kx::footprintOctaves(1e10f, kx::Vec2<float>(0.5f, 3)), 0.5f);
}

// A marble whose ripples are off: the vein profile across y alone.
Inputs flatMarble() {
    Inputs in;
    in.set("amplitude", 0.0f).set("contrast", 0.25f).set("wrap", true);
    in.set("veinColor", Color(1, 0, 0, 1)).set("fillerColor", Color(0, 0, 1, 1));
    return in;
}

TEST(MarbleTexture, VeinsAndTheirFadeAcrossY) {
    struct Case {
        float veinWidth;
        float diffusion;
        float y;   // t = 2 y for y below 0.5
        float vein; // the vein's share of the colour
    };
    const Case cases[] = {
        {0.1f, 0.5f, 0.02f, 1.0f},  // inside the band: the vein colour
        {0.1f, 0.5f, 0.05f, 0.75f}, // t equal to the width: the fade at 1 - contrast
        {0.0f, 0.5f, 0.0f, 0.75f},  // no band at width 0
        {0.1f, 0.5f, 0.3f, 0.75f * std::exp(-(0.6f - 0.1f) / 0.5f)},
        {0.1f, 0.001f, 0.1f, 0.75f * std::exp(-(0.2f - 0.1f) / 0.01f)}, // diffusion at least 0.01
    };
    for (const Case& c : cases) {
        Inputs in = flatMarble();
        in.set("veinWidth", c.veinWidth).set("diffusion", c.diffusion);
        Linked<Marble> marble(std::move(in));
        expectColorNear(at(marble.node, V3(0.3f, c.y, -0.2f)), withLuminanceAlpha(Color(c.vein, 0, 1 - c.vein, 0)),
                        1e-5f);
    }
}

TEST(MarbleTexture, SecondaryIsTheMeanOfTheProfileWithItsOwnDiffusionFloor) {
    Inputs in = flatMarble();
    in.set("diffusion", 0.0001f).set("veinWidth", 0.2f);
    Linked<Marble> marble(std::move(in));
    const float c = 0.2f - (std::exp(-1.0f / 0.001f) - std::exp(-0.2f / 0.001f)) * 0.75f * 0.001f;
    Sample s(V3(5, 5, 5)); // no placement: far outside the cube is the same
    expectColorNear(marble.node.calcColorSecondary(s.context), Color(c, 0, 1 - c, 1));
}

TEST(MarbleTexture, BoundsAreTheBalancedColoursWithLuminanceAlpha) {
    Linked<Marble> marble(flatMarble());
    expectColorNear(marble.node.minColor(), Color(0, 0, 0, 0.114f));
    expectColorNear(marble.node.maxColor(), Color(1, 0, 1, 0.299f));
}

// A cloud without noise, seen along `view`, its normal +z.
Color flatCloud(const V3& view, float centerThresh, float edgeThresh, bool softEdges) {
    Inputs in;
    in.set("amplitude", 0.0f).set("contrast", 0.5f).set("wrap", true).set("softEdges", softEdges);
    in.set("color1", Color(0, 0, 0, 1)).set("color2", Color(1, 1, 1, 1)).set("rayDirection", view);
    in.set("centerThresh", centerThresh).set("edgeThresh", edgeThresh).set("transpRange", 0.5f);
    Linked<Cloud> cloud(std::move(in));
    return at(cloud.node, V3(0.2f, 0.1f, 0.4f));
}

TEST(CloudTexture, WithoutNoiseTheThresholdRunsFromCentreToEdge) {
    // Amplitude 0: the mix is 1 - contrast / 2 and the density 0.5.
    const Color headOn = flatCloud(V3(0, 0, -1), 0.2f, 0.9f, false);
    expectColorNear(headOn, Color(0.75f, 0.75f, 0.75f, std::exp((0.2f - 0.5f) / 0.5f)));
    const Color edge = flatCloud(V3(1, 0, 0), 0.2f, 0.6f, false);
    expectColorNear(edge, Color(0.75f, 0.75f, 0.75f, 1.0f)); // exp(0.2) limited to 1
    // Past the top of the range: opaque, and black with soft edges.
    expectColorNear(flatCloud(V3(0, 0, -1), 1.2f, 1.2f, false), Color(0.75f, 0.75f, 0.75f, 1));
    expectColorNear(flatCloud(V3(0, 0, -1), 1.2f, 1.2f, true), Color(0, 0, 0, 1));
    // Far below it: clear.
    expectColorNear(flatCloud(V3(0, 0, -1), -5.0f, -5.0f, false), Color(0.75f, 0.75f, 0.75f, 0));
}

TEST(CloudTexture, NoiseVariesTheDensityAndBoundsAreBalancedBlackAndWhite) {
    Inputs in;
    // No footprint can be estimated here, so the depth's lower limit rules.
    in.set("wrap", true).set("softEdges", false).set("alphaGain", 2.0f).set("depth", kx::Vec2<float>(2.5f, 8));
    Linked<Cloud> cloud(std::move(in));
    const Color a = at(cloud.node, V3(0.1f, 0.2f, 0.3f));
    const Color b = at(cloud.node, V3(3.1f, -7.2f, 2.3f));
    EXPECT_NE(a.r, b.r);
    for (const Color& c : {a, b}) {
        EXPECT_GE(c.r, 0.0f);
        EXPECT_LE(c.r, 1.0f);
    }
    expectColorNear(cloud.node.minColor(), Color(0, 0, 0, 0));
    expectColorNear(cloud.node.maxColor(), Color(1, 1, 1, 2));
}

} // namespace

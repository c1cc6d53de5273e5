/*
 * Checks the stucco, crater and snow textures and their bumped normals at points in space. A test
 * sets the few inputs it cares about, moves them into a block, and evaluates the node through a
 * fresh sample for each point. The noise has no simple closed form, so the stucco and crater tests
 * read its value back from the alpha and check the colour against that. The snow and normal tests
 * choose inputs whose result can be worked out by hand.
 */
#include "convert/textures/VexaNormalTextures.h"

#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace solidtest;
using kx::Color;
using Stucco = kx::VexaStucco::StuccoNode;
using StuccoNormal = kx::VexaStucco::StuccoWorldNormalNode;
using Crater = kx::VexaCrater::CraterNode;
using CraterNormal = kx::VexaCrater::CraterNormalWorldNode;
using Snow = kx::VexaSnow::SnowNode;
using SnowAlpha = kx::VexaSnow::AlphaSnowNode;

Color at(const kx::ShaderNode& node, const V3& p) {
    Sample s(p);
    return node.calcColor(s.context);
}

V3 normalAt(const kx::ShaderNode& node, const V3& p) {
    Sample s(p);
    return node.calcVec3(s.context);
}

// 64 points with x and y from -0.7 to 0.7 and z from -0.63 to 0.63. They all lie inside the
// placement cube, so none of them falls back to the default colour.
std::vector<V3> grid() {
    std::vector<V3> points;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) points.emplace_back(-0.7f + 0.2f * i, -0.7f + 0.2f * j, 0.09f * (i - j));
    return points;
}

TEST(StuccoTexture, TheNoiseMixesTheChannelsBySquaredValue) {
    Inputs still;
    // Without shaking the noise value is a steady 0.5, so channel 1 (red) gets 0.5² = 0.25 and
    // channel 2 (green) gets the remaining 0.75.
    still.set("shaker", 0.0f);
    Linked<Stucco> flat(std::move(still));
    expectColorNear(at(flat.node, V3(0.2f, 0.3f, 0.4f)), Color(0.25f, 0.75f, 0, 0.5f));

    // Strong noise: the alpha is d, and the mix follows e = min(d², 1),
    // pure channel 1 at |d| >= 1 and pure channel 2 near d = 0.
    Inputs strong;
    strong.set("shaker", 3.0f);
    Linked<Stucco> stucco(std::move(strong));
    int pure1 = 0, pure2 = 0;
    for (const V3& p : grid()) {
        const Color c = at(stucco.node, p);
        const float e = std::min(c.a * c.a, 1.0f);
        // Within 1e-4 of either end the mix must be exactly one channel, not merely close to it.
        // In between, the two shares follow e and 1 - e.
        if (1.0f - e < 1e-4f) {
            EXPECT_TRUE(c.r == 1 && c.g == 0) << c.a;
            ++pure1;
        } else if (e < 1e-4f) {
            EXPECT_TRUE(c.r == 0 && c.g == 1) << c.a;
            ++pure2;
        } else {
            EXPECT_NEAR(c.r, e, 1e-5f);
            EXPECT_NEAR(c.g, 1 - e, 1e-5f);
        }
        Sample s(p);
        EXPECT_TRUE(sameColor(stucco.node.calcColorSecondary(s.context), c));
    }
    // Guards the loop above: if no point reached the ends, the exact checks would never run and
    // the test would still pass.
    EXPECT_GT(pure1, 0);
    EXPECT_GT(pure2 + pure1, 8);
}

TEST(StuccoTexture, BoundsAreTheChannelsThroughGainAndOffset) {
    Inputs in;
    in.set("colorGain", Color(2, 2, 2, 1)).set("colorOffset", Color(0.1f, 0, 0, 0));
    Linked<Stucco> stucco(std::move(in));
    // Gain and offset apply to the colour but not to the alpha. Red runs from 0 * 2 + 0.1 to 1 * 2
    // + 0.1, while the alpha keeps its range of 0 to 1.
    expectColorNear(stucco.node.minColor(), Color(0.1f, 0, 0, 0));
    expectColorNear(stucco.node.maxColor(), Color(2.1f, 2, 0, 1));
}

TEST(CraterTexture, AZeroFrequencyFoldsChannelOneIntoRange) {
    Inputs in;
    in.set("frequency", 0.0f).set("channel1", Color(2.5f, -1.5f, 1.5f, 1)).set("alphaIsLuminance", true);
    Linked<Crater> crater(std::move(in));
    // Each component is reflected once at the bound it crosses and then clamped: 2.5 gives 2 - 2.5
    // = -0.5 and so 0, -1.5 gives 1.5 and so 1, and 1.5 gives 0.5. The alpha is the luminance of
    // the folded colour, not of the input.
    Color expected(0, 1, 0.5f, 0);
    expected.a = expected.luminance();
    expectColorNear(at(crater.node, V3(0.1f, 0.2f, 0.3f)), expected);
}

TEST(CraterTexture, BalanceZeroMixesByOneMinusCosineToTheEighth) {
    Inputs in;
    in.set("frequency", 2.0f).set("shaker", 3.0f);
    Linked<Crater> crater(std::move(in));
    for (const V3& p : grid()) {
        const Color c = at(crater.node, p);
        const float delta = c.a;
        // The three channels are weighted by (1 - u)², 2u(1 - u) and u², which add up to 1. A
        // noise value of 0 gives u = 0 and so pure channel 1.
        const float u = 1.0f - std::pow(std::cos(2.0f * delta), 8.0f);
        EXPECT_NEAR(c.r, (1 - u) * (1 - u), 2e-5f) << delta;
        EXPECT_NEAR(c.g, 2 * u * (1 - u), 2e-5f) << delta;
        EXPECT_NEAR(c.b, u * u, 2e-5f) << delta;
    }
}

TEST(SnowTexture, SnowLiesWhereThePlacedNormalRisesAboveTheThreshold) {
    struct Case {
        V3 normal;
        float threshold;
        float tau;
    };
    // The exponent is five times the height of the unit normal above the threshold. In the third
    // row that is 0.8 - 0.5 = 0.3, so tau = 1 - exp(-1.5), about 0.777. At or below the threshold
    // there is no snow.
    const Case cases[] = {
        {V3(0, 1, 0), 1.0f, 0.0f},                                 // never at threshold 1
        {V3(0, 4, 0), -2.0f, 1.0f - std::exp(-3.0f * 5.0f)},        // always below -1
        {V3(0.6f, 0.8f, 0), 0.5f, 1.0f - std::exp(-0.3f * 5.0f)},  // the normal is normalised
        {V3(0, -1, 0), 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        Inputs in;
        in.set("normalWorld", c.normal).set("threshold", c.threshold);
        Linked<Snow> snow(std::move(in));
        // The snow share tau mixes the surface colour (0.5, 0, 0) towards white and is also the
        // alpha. For tau = 0.777 red becomes about 0.888.
        expectColorNear(at(snow.node, V3(0.1f, 0.1f, 0.1f)), Color(0.5f + 0.5f * c.tau, c.tau, c.tau, c.tau), 1e-5f);
    }
}

TEST(SnowTexture, TheAlphaOutputAnswersTheDefaultsLuminanceWhereTheColourAnswersTheDefault) {
    Inputs in;
    in.set("normalWorld", V3(0, 1, 0)).set("blend", 0.5f).set("alphaGain", 0.5f);
    InputBlock block(std::move(in));
    Snow color;
    SnowAlpha alpha;
    ASSERT_TRUE(color.init(block));
    ASSERT_TRUE(alpha.init(block));
    const Color defaultColor(0.5f, 0.25f, 0.125f, 0.75f);
    // One point on the face of the cube and one beyond it: both count as fully default.
    for (const V3& p : {V3(1, 0, 0), V3(2, 0, 0)}) {
        Sample s(p);
        EXPECT_FLOAT_EQ(alpha.calcFloat(s.context), defaultColor.luminance()) << p.x;
    }
    Sample face(V3(1, 0, 0));
    // At the same face the colour output keeps the default's own alpha of 0.75, where the alpha
    // output gave the luminance.
    EXPECT_EQ(color.calcColor(face.context).a, 0.75f);
    // Inside the band: the balanced alpha, mixed towards the default.
    Sample band(V3(0.75f, 0, 0));
    const float tau = 1.0f - std::exp(-1.0f * 5.0f);
    // x = 0.75 lies halfway into a band of 0.5, so both sides get half: 0.75 * 0.5 from the
    // default plus tau times the gain of 0.5, again halved. That is about 0.623, and here the two
    // outputs agree exactly.
    EXPECT_NEAR(alpha.calcFloat(band.context), 0.75f * 0.5f + tau * 0.5f * 0.5f, 1e-5f);
    EXPECT_EQ(alpha.calcFloat(band.context), color.calcColor(band.context).a);
}

TEST(BumpedNormals, TiltOnlyInsideThePlacementAndTurnIntoEyeSpace) {
    // No depth, identity placement: the input normal, normalised.
    Inputs flat;
    flat.set("normalDepth", 0.0f).set("normalWorld", V3(0, 0, 3));
    Linked<StuccoNormal> stucco(std::move(flat));
    const V3 n = normalAt(stucco.node, V3(0.1f, 0.2f, 0.3f));
    EXPECT_NEAR(n.x, 0, 1e-6f);
    EXPECT_NEAR(n.z, 1, 1e-6f);

    // Outside the cube with wrap off the normal passes unchanged.
    Inputs outside;
    outside.set("normalWorld", V3(0, 0, 2));
    Linked<CraterNormal> crater(std::move(outside));
    const V3 unchanged = normalAt(crater.node, V3(1.5f, 0, 0));
    // The length of 2 survives, so outside the placement the input is returned before any
    // normalising.
    EXPECT_EQ(unchanged.z, 2.0f);
    // Inside, the gradient tilts it, still of unit length.
    const V3 tilted = normalAt(crater.node, V3(0.3f, -0.2f, 0.1f));
    EXPECT_NEAR(tilted.length(), 1.0f, 1e-5f);
    EXPECT_NE(tilted.z, 1.0f);

    // The eye-space form: through the inverse eye-to-world matrix, not
    // normalised; a singular matrix is used as it is.
    for (const auto& [scale, factor] : {std::pair{2.0f, 0.5f}, std::pair{0.0f, 0.0f}}) {
        Inputs eyeInputs;
        eyeInputs.set("matrixEyeToWorld", scaling(scale)).set("normalDepth", 0.0f).set("normalWorld", V3(0, 0, 3));
        InputBlock block(std::move(eyeInputs));
        StuccoNormal world;
        // The eye-space node is built on the world-space one, and both are initialised from the
        // same block before it is evaluated.
        kx::VexaEyeNormalNode eye(world);
        ASSERT_TRUE(world.init(block));
        ASSERT_TRUE(eye.init(block));
        const V3 e = normalAt(eye, V3(0.1f, 0.2f, 0.3f));
        // The world normal is first brought to unit length. A scale of 2 then gives 1 * 0.5
        // through the inverse, and a scale of 0 has no inverse, so the matrix itself turns the
        // normal into 0.
        EXPECT_NEAR(e.z, factor, 1e-6f) << scale;
    }
}

} // namespace

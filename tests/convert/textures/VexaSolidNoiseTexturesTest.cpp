/*
 * Shades solid noise textures at fixed points and compares the colours with values reached by a
 * second route: a noise helper set up by hand, the same texture with its octave depth pinned, or
 * neighbouring octave counts. Each test fills an `Inputs`, moves it into a `Linked` that holds the
 * node, and then evaluates that node through a `Sample`. Other tests cover the bounds, the
 * secondary colour and the default colour outside the cube. The last one shades a wider set of
 * textures from several threads at once and expects the serial result.
 */
#include "convert/textures/VexaSolidNoiseTextures.h"

#include "convert/textures/TextureNoise.h"
#include "convert/textures/VexaCellTextures.h"
#include "convert/textures/VexaNormalTextures.h"
#include "convert/textures/VexaWood.h"
#include "convert/textures/VexaRippledTextures.h"
#include "convert/textures/VexaVolumeTexture.h"
#include "SolidTextureFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace solidtest;
using kx::Color;
using VolumeNoise = kx::VexaVolumeNoise::VolumeNoiseNode;
using SolidFractal = kx::VexaSolidFractal::SolidFractalNode;
using Brownian = kx::VexaBrownian::BrownianNode;

// All coordinates lie inside the cube from -1 to 1. Outside it a texture returns its default
// colour, and a comparison of noise would prove nothing.
const V3 kPoints[] = {V3(0.1f, 0.2f, 0.3f), V3(-0.7f, 0.05f, 0.9f), V3(0.33f, -0.61f, -0.2f), V3(0.9f, 0.9f, -0.9f)};

// Each call makes its own `Sample`, so concurrent callers share nothing but the node.
Color at(const kx::ShaderNode& node, const V3& p) {
    Sample s(p);
    return node.calcColor(s.context);
}

TEST(VolumeNoiseTexture, EachNoiseTypeEvaluatesItsKindWithTheNodesSettings) {
    // The node's value against the kind evaluated directly with the same
    // settings; noiseType 7 falls back to the plain Perlin kind.
    struct Case {
        int noiseType;
        std::function<float(const V3&)> direct;
    };
    // Must mirror what the node reads. `depthMax` isn't set on the node below, nor are the billow
    // settings and `numWaves`, so the values here have to agree with the ones the node gets for
    // inputs left unset.
    auto common = [](kx::VexaVolumeTexture& n) {
        n.scale = V3(1, 0.5f, 2);
        n.amplitude = 0.9f;
        n.ratio = 0.6f;
        n.depthMax = 3;
        n.frequency = 4.0f;
        // The node is given the ratio 2.5, the helper its inverse 0.4. The division is done in
        // double and then narrowed, since another rounding could change the last bit.
        n.inverseFrequencyRatio = static_cast<float>(1.0 / 2.5);
    };
    // Each lambda sets up a fresh helper per call. The last argument, 0.25, matches the node's
    // `time` input. Types 0, 3 and 4 share the Perlin helper and differ only in a flag.
    const Case cases[] = {
        {0, [&](const V3& q) { kx::VexaPerlinHelper n; common(n); return n.evaluate3d(q.x, q.y, q.z, 0.25f); }},
        {1, [&](const V3& q) {
             kx::VexaBillowHelper n;
             common(n);
             n.density = 1.0f, n.spottyness = 0.1f, n.randomness = 1.0f, n.falloff = 2;
             return n.evaluate3d(q.x, q.y, q.z, 0.25f);
         }},
        {2, [&](const V3& q) { kx::VexaCosHelper n; common(n); n.numWaves = 5; return n.evaluate3d(q.x, q.y, q.z, 0.25f); }},
        {3, [&](const V3& q) { kx::VexaPerlinHelper n; common(n); n.displaced = true; return n.evaluate3d(q.x, q.y, q.z, 0.25f); }},
        {4, [&](const V3& q) { kx::VexaPerlinHelper n; common(n); n.timeNoise = true; return n.evaluate3d(q.x, q.y, q.z, 0.25f); }},
        {7, [&](const V3& q) { kx::VexaPerlinHelper n; common(n); return n.evaluate3d(q.x, q.y, q.z, 0.25f); }},
    };
    for (const Case& c : cases) {
        Inputs in;
        in.set("noiseType", c.noiseType).set("scale", V3(1, 0.5f, 2)).set("amplitude", 0.9f).set("ratio", 0.6f);
        in.set("frequency", 4.0f).set("frequencyRatio", 2.5f).set("time", 0.25f);
        Linked<VolumeNoise> texture(std::move(in));
        for (const V3& p : kPoints) {
            const float v = c.direct(p);
            // The noise value fills all four channels, alpha included.
            EXPECT_TRUE(sameColor(at(texture.node, p), Color(v, v, v, v))) << c.noiseType << " at " << p.x;
        }
    }
}

TEST(VolumeNoiseTexture, AZeroScaleActsAsATinyOne) {
    Inputs zero;
    // Only x is zero, so the other axes must keep their scale while x is raised to 0.00001.
    zero.set("scale", V3(0, 1, 2));
    Inputs tiny;
    tiny.set("scale", V3(0.00001f, 1, 2));
    Linked<VolumeNoise> a(std::move(zero));
    Linked<VolumeNoise> b(std::move(tiny));
    for (const V3& p : kPoints) EXPECT_TRUE(sameColor(at(a.node, p), at(b.node, p))) << p.x;
}

TEST(VolumeNoiseTexture, SecondaryTakesTheSecondaryDefaultOnlyOutsideAndBoundsFollowAmplitude) {
    Inputs in;
    // The two slots hold different colours, so the result shows whether the primary (0.1) or the
    // secondary (0.9) input was read.
    in.put("defaultColor", std::make_unique<TwoSlotColor>(Color(0.1f, 0.1f, 0.1f, 1), Color(0.9f, 0.9f, 0.9f, 1)))
        .set("blend", 0.5f)
        .set("amplitude", 0.5f)
        .set("threshold", 0.1f);
    Linked<VolumeNoise> texture(std::move(in));
    // Beyond the cube the secondary slot is used and alpha becomes its luminance, 0.9 for this
    // grey.
    Sample outside(V3(2, 0, 0));
    expectColorNear(texture.node.calcColorSecondary(outside.context), Color(0.9f, 0.9f, 0.9f, 0.9f));
    // A point exactly on the face still counts as inside. The blend has faded fully to the default
    // there, but to the primary slot, with its alpha of 1 untouched.
    Sample face(V3(1, 0, 0));
    EXPECT_TRUE(sameColor(texture.node.calcColorSecondary(face.context), Color(0.1f, 0.1f, 0.1f, 1)));
    // The range is 0.5 + threshold, plus or minus half the amplitude: 0.6 - 0.25 = 0.35 and 0.6 +
    // 0.25 = 0.85.
    expectColorNear(texture.node.minColor(), Color(0.35f, 0.35f, 0.35f, 0.35f));
    expectColorNear(texture.node.maxColor(), Color(0.85f, 0.85f, 0.85f, 0.85f));
}

// A solid fractal with the footprint width w (filterOffset alone).
Inputs fractalWithFootprint(float w, float frequencyRatio) {
    Inputs in;
    // Filter 0 removes the part of the width that depends on the sample. The wide depth range
    // keeps its limits from cutting off the octave count under test.
    in.set("filter", 0.0f).set("filterOffset", w).set("frequencyRatio", frequencyRatio).set("depth", kx::Vec2<float>(0, 100));
    return in;
}

TEST(SolidFractalTexture, TheFootprintSetsTheOctaveDepth) {
    // The same texture with its depth pinned to the expected octave depth
    // must give the same colours.
    struct Case {
        float w;
        float frequencyRatio;
        float depth;
    };
    // A ratio of exactly 2 uses the fixed factor: ln 0.3 * -1.4427933 is about 1.737 octaves. Any
    // other ratio uses -1 / ln(ratio), even 2.0001. A ratio of 0.5 is raised to 1.01 first, which
    // gives about 51.3 octaves, still below the limit of 100.
    const Case cases[] = {
        {0.3f, 2.0f, std::log(0.3f) * -1.4427933f},
        {0.3f, 2.0001f, (-1.0f / std::log(2.0001f)) * std::log(0.3f)},
        {0.6f, 0.5f, (-1.0f / std::log(1.01f)) * std::log(0.6f)},
    };
    for (const Case& c : cases) {
        Linked<SolidFractal> footprint(fractalWithFootprint(c.w, c.frequencyRatio));
        Inputs pinned = fractalWithFootprint(1.0f, c.frequencyRatio);
        // Equal lower and upper limits force this depth whatever the footprint says.
        pinned.set("depth", kx::Vec2<float>(c.depth, c.depth));
        Linked<SolidFractal> fixed(std::move(pinned));
        for (const V3& p : kPoints)
            EXPECT_TRUE(sameColor(at(footprint.node, p), at(fixed.node, p))) << c.frequencyRatio << " at " << p.x;
    }
    // The factor 1.4427933 is not 1/ln 2: pinned to the latter, some point differs.
    Linked<SolidFractal> footprint(fractalWithFootprint(0.3f, 2.0f));
    Inputs other = fractalWithFootprint(1.0f, 2.0f);
    // This gives about 1.73696 octaves against 1.73708 with the fixed factor, so only the share of
    // the partial octave changes.
    const float depth = std::log(0.3f) * static_cast<float>(-1.0 / std::log(2.0));
    other.set("depth", kx::Vec2<float>(depth, depth));
    Linked<SolidFractal> naive(std::move(other));
    bool differs = false;
    // The difference is tiny and may round away at some points, so one differing point is enough.
    for (const V3& p : kPoints) differs |= !sameColor(at(footprint.node, p), at(naive.node, p));
    EXPECT_TRUE(differs);
}

TEST(SolidFractalTexture, NoDepthGivesTheThresholdAndBiasBendsEveryOctave) {
    // With no octaves the colour is 0.5 + threshold, limited to 0 to 1: 0.2 gives 0.7, 0.8 would
    // give 1.3 and stops at 1, and -0.9 would give -0.4 and stops at 0.
    for (const auto& [threshold, expected] : {std::pair{0.2f, 0.7f}, std::pair{0.8f, 1.0f}, std::pair{-0.9f, 0.0f}}) {
        Inputs in;
        in.set("depth", kx::Vec2<float>(0, 0)).set("threshold", threshold);
        Linked<SolidFractal> texture(std::move(in));
        for (const V3& p : kPoints) EXPECT_EQ(at(texture.node, p).r, expected) << threshold;
    }
    // One full octave: bias 1 makes it ±1 (colour 0 or 1), bias -1 makes it 0.
    Inputs plusOne;
    plusOne.set("depth", kx::Vec2<float>(1, 1)).set("bias", 1.0f);
    Linked<SolidFractal> sign(std::move(plusOne));
    Inputs minusOne;
    minusOne.set("depth", kx::Vec2<float>(1, 1)).set("bias", -1.0f);
    Linked<SolidFractal> flat(std::move(minusOne));
    for (const V3& p : kPoints) {
        const float v = at(sign.node, p).r;
        EXPECT_TRUE(v == 0.0f || v == 1.0f) << v;
        // Noise of 0 lands in the middle of the colour range.
        EXPECT_EQ(at(flat.node, p).r, 0.5f);
    }
}

TEST(SolidFractalTexture, SecondaryIsOneOctaveWithSecondaryInputs) {
    // This footprint would call for about 6.6 octaves in the primary colour, so a match with the
    // reference shows that the secondary ignores it.
    Inputs in = fractalWithFootprint(0.01f, 2.0f);
    // The primary amplitude of 9 would give clearly different colours if it were read by mistake.
    in.put("amplitude", std::make_unique<TwoSlotFloat>(9.0f, 0.8f));
    in.put("defaultColor", std::make_unique<TwoSlotColor>(Color(0.1f, 0.1f, 0.1f, 1), Color(0.9f, 0.9f, 0.9f, 1)));
    in.set("blend", 0.5f);
    Linked<SolidFractal> texture(std::move(in));
    Inputs one;
    one.set("depth", kx::Vec2<float>(1, 1)).set("amplitude", 0.8f).set("blend", 0.5f);
    Linked<SolidFractal> reference(std::move(one));
    for (const V3& p : kPoints) {
        // Scaling keeps each coordinate within 0.27, clear of the blend band near the faces. That
        // matters because the reference has another default colour, which must not mix in.
        Sample s(p * 0.3f);
        Sample r(p * 0.3f);
        EXPECT_TRUE(sameColor(texture.node.calcColorSecondary(s.context), reference.node.calcColor(r.context))) << p.x;
    }
    Sample face(V3(1, 0, 0));
    // On the face this texture gives the secondary default, where the volume noise gives the
    // primary one. Alpha stays 1 as supplied.
    EXPECT_TRUE(sameColor(texture.node.calcColorSecondary(face.context), Color(0.9f, 0.9f, 0.9f, 1)));
}

float brownianAt(float octaves, const V3& p) {
    Inputs in;
    // Filter is 0 so that calls differ in nothing but the octave count.
    in.set("octaves", octaves).set("filter", 0.0f);
    Linked<Brownian> texture(std::move(in));
    return at(texture.node, p).r;
}

TEST(BrownianTexture, AFractionalOctaveCountAddsThatShareOfTheNextOctave) {
    for (const V3& p : kPoints) {
        // Half of the third octave puts 2.5 octaves midway between the results for 2 and 3.
        EXPECT_NEAR(brownianAt(2.5f, p), 0.5f * (brownianAt(2.0f, p) + brownianAt(3.0f, p)), 1e-6f) << p.x;
        // Below one octave the first is itself scaled. The offset of 0.5 is the colour of zero
        // noise and has to come off before the shares are compared.
        EXPECT_NEAR(brownianAt(0.3f, p) - 0.5f, 0.3f * (brownianAt(1.0f, p) - 0.5f), 1e-6f) << p.x;
    }
    // A point off the lattice: the first octave is not 0 there.
    EXPECT_NE(brownianAt(1.0f, kPoints[0]), 0.5f);
}

TEST(BrownianTexture, AlphaBoundsFollowTheIncrement) {
    Inputs in;
    in.set("increment", 0.4f).set("alphaGain", 2.0f);
    InputBlock block(std::move(in));
    Brownian color;
    kx::VexaBrownian::BrownianNodeAlpha alpha(color);
    // Only the alpha node is initialised, yet `color` is shaded below, so this call has to make
    // the colour node ready too.
    ASSERT_TRUE(alpha.init(block));
    // Both bounds include the gain of 2: they are a range of 0.2 to 0.8, centred on 0.5, doubled.
    EXPECT_FLOAT_EQ(alpha.minFloat(), 0.4f);
    EXPECT_FLOAT_EQ(alpha.maxFloat(), 1.6f);
    Sample s(kPoints[1]);
    EXPECT_EQ(alpha.calcFloat(s.context), color.calcColor(s.context).a);
}

TEST(SolidNoiseTextures, OutsideTheCubeEachGivesTheDefaultColourWithLuminanceAlpha) {
    Linked<VolumeNoise> volume;
    Linked<SolidFractal> fractal;
    Linked<Brownian> brownian;
    // No input is set above, so this is the default colour the nodes get from the fixture, with
    // alpha replaced by luminance.
    Color expected(0.5f, 0.25f, 0.125f, 0.0f);
    expected.a = expected.luminance();
    // The casts give all list elements one type, without which the braced list can't be deduced.
    for (const kx::ShaderNode* node : {static_cast<const kx::ShaderNode*>(&volume.node),
                                       static_cast<const kx::ShaderNode*>(&fractal.node),
                                       static_cast<const kx::ShaderNode*>(&brownian.node)})
        EXPECT_TRUE(sameColor(at(*node, V3(0, 1.5f, 0)), expected));
}

TEST(SolidNoiseTextures, EveryThreadSeesTheSameColours) {
    Inputs bumpy;
    bumpy.set("noiseType", 1).set("blend", 0.3f);
    Linked<VolumeNoise> volume(std::move(bumpy));
    Linked<SolidFractal> fractal;
    Linked<Brownian> brownian;
    Linked<kx::VexaLeather::LeatherNode> leather;
    Linked<kx::VexaGranite::GraniteNode> granite;
    Linked<kx::VexaRock::RockNode> rock;
    Linked<kx::VexaMarble::MarbleNode> marble;
    Inputs deep;
    deep.set("depth", kx::Vec2<float>(3.5f, 8));
    Linked<kx::VexaCloud::CloudNode> cloud(std::move(deep));
    Linked<kx::VexaStucco::StuccoNode> stucco;
    Linked<kx::VexaCrater::CraterNode> crater;
    Linked<kx::VexaSnow::SnowNode> snow;
    Inputs rings;
    rings.set("center", kx::Vec2<float>(0.3f, 0.4f)).set("depth", kx::Vec2<float>(2.5f, 8));
    Linked<kx::VexaWood::WoodNode> wood(std::move(rings));
    // These point into the `Linked` locals above, which outlive the threads because of the joins
    // below.
    const std::vector<const kx::ShaderNode*> nodes = {&volume.node, &fractal.node, &brownian.node, &leather.node,
                                                      &granite.node, &rock.node,    &marble.node,   &cloud.node,
                                                      &stucco.node,  &crater.node,  &snow.node,     &wood.node};
    std::vector<V3> points;
    // The points run from (-0.96, 0.5, 0) to about (0.93, -0.57, 0.69), so all stay inside the
    // cube and the noise is really evaluated.
    for (int i = 0; i < 64; ++i) points.emplace_back(0.03f * i - 0.96f, 0.5f - 0.017f * i, 0.011f * i);

    // Appends node by node, 64 points each, giving 768 colours. The fixed order makes index i the
    // same node and point in every run: a failure at 130 is node 2, point 2.
    auto shade = [&](std::vector<Color>& out) {
        for (const kx::ShaderNode* node : nodes)
            for (const V3& p : points) out.push_back(at(*node, p));
    };
    std::vector<Color> serial;
    shade(serial);
    // Sized before the threads start and not resized later, so the references they hold stay
    // valid. Each thread appends to its own vector and needs no lock.
    std::vector<std::vector<Color>> parallel(4);
    std::vector<std::thread> threads;
    for (auto& out : parallel) threads.emplace_back([&] { shade(out); });
    for (std::thread& t : threads) t.join();
    for (const auto& out : parallel) {
        // The sizes must agree before `serial` is indexed with positions from `out`.
        ASSERT_EQ(out.size(), serial.size());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(sameColor(out[i], serial[i])) << i;
    }
}

} // namespace

/*
 * Checks gathers, gather frames and light sums against numbers worked out by hand. A gather test
 * builds a floor and canopy, fills the shared parameters, then shades a hit on the floor and calls
 * gather from inside that shading. The test sampler hands out chosen directions and records the
 * samples, and the assertions read value, weight, distance and flags from those records and
 * compare ray counts by type. The scene has to be built before anything is shaded, while
 * parameters may change between two gathers. The last tests call the light sums and the shadow
 * switch on a context set up by hand.
 */
#include "raytrace/ShaderContext.h"

#include "core/Log.h"
#include "raytrace/base/Ray.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "shading/interfaces/PassBits.h"
#include "support/ShaderContextFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using sctest::expectColorNear;
using sctest::expectVecNear;
using sctest::HandContext;
using sctest::TestMaterial;
using sctest::TestSampler;
using sctest::V3;

constexpr kx::Color kGrey{0.5f, 0.5f, 0.5f, 1.0f};
constexpr uint32_t kHiddenFromCamera = kx::RenderStats::kDefault & ~kx::RenderStats::kPrimaryVisible;
constexpr uint32_t kNothing = kx::GatherSamplerInterface::kNothingHit;
// Gather rays start this far above the floor: a quarter of the square root
// of the camera ray's footprint (0.01 x 0.01).
constexpr float kPullBack = 0.0025f;
const V3 kUp(0, 0, 1);
// Has unit length (0.64 + 0.36 = 1) and a cosine of 0.6 to the floor's normal. It reaches height 1
// at x = 0.8 / 0.6 = 1.33, outside the canopy's half width of 1.
const V3 kSide(0.8f, 0, 0.6f); // passes beside the canopy
const V3 kDown(0, 0, -1);

void expectSample(const TestSampler::Sample& s, const V3& value, float weight, float distance, uint32_t flags) {
    expectVecNear(s.value, value, 1e-4f);
    EXPECT_NEAR(s.weight, weight, 1e-4f);
    EXPECT_NEAR(s.distance, distance, 1e-4f * std::max(1.0f, distance));
    EXPECT_EQ(s.flags, flags);
}

// A floor shaded through the gathers, under a square canopy of half width 1
// at height 1 that the camera does not see.
class ShaderContextGather : public sctest::ShadingScene {
protected:
    // The argument is the canopy's transparency colour; the default black makes it opaque. Both
    // instances are kept so that a test can name either as the gather's self instance, and the
    // quads have to be added before build().
    void buildCanopy(const kx::Color& see = colorBlack) {
        canopy = std::make_unique<TestMaterial>(kGrey, see);
        floorInstance = addQuad("floor", 0.0f, 10.0f, &floor.material);
        canopyInstance = addQuad("canopy", 1.0f, 1.0f, &canopy->material, kHiddenFromCamera);
        build();
    }
    // Runs the gather inside the shading call of a hit on the floor, where the context has a live
    // ray and intersection. The parameters are passed at that moment, so a test can change them
    // and gather again in the same scene.
    void gatherAtFloor(TestSampler& sampler) {
        atHit(floor.surface, [&](kx::ShaderContext& ctx) { ctx.gather(sampler, parameters); });
    }

    TestMaterial floor{kGrey};
    std::unique_ptr<TestMaterial> canopy;
    kx::Instance* floorInstance = nullptr;
    kx::Instance* canopyInstance = nullptr;
    kx::GatherParameters parameters;
};

// ---------------------------------------------------------------- occlusion

TEST_F(ShaderContextGather, OcclusionGatherRecordsVisibilityWeightAndDistance) {
    buildCanopy();
    parameters.sampleType = kx::GatherParameters::kOcclusion;
    parameters.space = 0;
    parameters.sampleCount = 2;
    TestSampler sampler({kUp, kSide});
    gatherAtFloor(sampler);

    ASSERT_EQ(sampler.samples.size(), 2u);
    // The value is visibility and the weight is its complement. The upward ray starts at 0.0025
    // and meets the canopy at 1, so the distance is 0.9975. The side ray misses: full visibility,
    // weight 0, the maximum distance and the nothing-hit flag.
    expectSample(sampler.samples[0], V3(0, 0, 0), 1.0f, 1.0f - kPullBack, 0);
    expectSample(sampler.samples[1], V3(1, 1, 1), 0.0f, parameters.maxDistance, kNothing);
    EXPECT_EQ(sampler.frames, 1);
    EXPECT_EQ(raysOf(kx::RayOcclusion), 2u);

    // An occluder beyond maxDistance is no occluder.
    parameters.maxDistance = 0.5f;
    TestSampler near({kUp});
    parameters.sampleCount = 1;
    gatherAtFloor(near);
    ASSERT_EQ(near.samples.size(), 1u);
    expectSample(near.samples[0], V3(1, 1, 1), 0.0f, 0.5f, kNothing);
}

TEST_F(ShaderContextGather, SampleCountIsTheLargerOfOwnAndSamplerMinimumUntilTheSamplerStops) {
    buildCanopy();
    parameters.sampleType = kx::GatherParameters::kOcclusion;
    parameters.sampleCount = 1;
    // The sampler's minimum of 3 beats the parameters' count of 1. A single direction is enough
    // for the three samples.
    TestSampler wantsMore({kUp}, 3);
    gatherAtFloor(wantsMore);
    EXPECT_EQ(wantsMore.samples.size(), 3u);

    parameters.sampleCount = 5;
    TestSampler stops({kUp});
    stops.finishAfter = 2;
    gatherAtFloor(stops);
    EXPECT_EQ(stops.samples.size(), 2u);
}

struct OcclusionCase {
    const char* name;
    int32_t selfMode;
    bool selfIsCanopy; // else the floor is the special instance
    bool throughTransparency;
    float canopySee;      // grey transparency of the canopy, 0 opaque
    unsigned giLayers;    // giTransparencyDepth
    float visibility;
    // Tells whether the sample's flags are 0 instead of nothing-hit. It is separate from
    // visibility because half-transparent glass is a hit that still lets 0.5 through.
    bool hit;
};

void PrintTo(const OcclusionCase& c, std::ostream* os) { *os << c.name; }

class OcclusionRules : public ShaderContextGather, public ::testing::WithParamInterface<OcclusionCase> {};

TEST_P(OcclusionRules, SelfModesAndTransparencyDecideWhatOccludes) {
    const OcclusionCase& c = GetParam();
    buildCanopy(kx::Color(c.canopySee, c.canopySee, c.canopySee, 1.0f));
    settings.giTransparencyDepth.set(c.giLayers);
    parameters.sampleType = kx::GatherParameters::kOcclusion;
    parameters.space = 0;
    parameters.sampleCount = 1;
    parameters.selfMode = c.selfMode;
    parameters.selfInstance = c.selfIsCanopy ? canopyInstance : floorInstance;
    parameters.throughTransparency = c.throughTransparency ? 1 : 0;
    TestSampler sampler({kUp});
    gatherAtFloor(sampler);

    ASSERT_EQ(sampler.samples.size(), 1u);
    const TestSampler::Sample& s = sampler.samples[0];
    expectVecNear(s.value, V3(c.visibility, c.visibility, c.visibility));
    EXPECT_NEAR(s.weight, 1.0f - c.visibility, 1e-6f);
    EXPECT_EQ(s.flags, c.hit ? 0u : kNothing);
}

// With an opaque canopy the self mode and instance decide: modes 0 and 1 let the ray pass the self
// instance, mode 2 does not. With glass, one layer multiplies visibility by 0.5, but a layer limit
// of 0 makes the same glass count as opaque, giving 0. When the glass is the self instance, modes
// 0 and 1 skip it entirely, so visibility is 1 and not 0.5.
INSTANTIATE_TEST_SUITE_P(
    ShaderContextGather, OcclusionRules,
    ::testing::Values(OcclusionCase{"SelfSkipped", 0, true, false, 0.0f, 2, 1.0f, false},
                      OcclusionCase{"SelfUnoccluded", 1, true, false, 0.0f, 2, 1.0f, false},
                      OcclusionCase{"SelfNormal", 2, true, false, 0.0f, 2, 0.0f, true},
                      OcclusionCase{"OtherInstanceOccludes", 0, false, false, 0.0f, 2, 0.0f, true},
                      OcclusionCase{"ThroughGlass", 2, false, true, 0.5f, 2, 0.5f, true},
                      OcclusionCase{"ThroughOpaque", 2, false, true, 0.0f, 2, 0.0f, true},
                      OcclusionCase{"GlassPastTheLayerLimit", 2, false, true, 0.5f, 0, 0.0f, true},
                      OcclusionCase{"GlassSelfSkipped", 0, true, true, 0.5f, 2, 1.0f, false},
                      OcclusionCase{"GlassSelfUnoccluded", 1, true, true, 0.5f, 2, 1.0f, false}),
    [](const ::testing::TestParamInfo<OcclusionCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- spaces

TEST_F(ShaderContextGather, SpacesGiveTheirFrames) {
    buildCanopy();
    TestSampler sampler({kUp});
    kx::Intersection seen;
    V3 override = vec3Normalized(V3(0, 1, 1));
    // Computes the frame for one space inside a shading call. The intersection is copied out
    // because the assertions run after the call has ended, and the override is a local that
    // outlives the context pointing at it.
    const auto frameOf = [&](int32_t space, bool withOverride = false) {
        parameters.space = space;
        atHit(floor.surface, [&](kx::ShaderContext& ctx) {
            seen = *ctx.intersection;
            if (withOverride) ctx.normalOverride = &override;
            EXPECT_TRUE(ctx.computeGatherSpace(parameters, sampler));
        });
    };

    frameOf(0);
    expectVecNear(sampler.u, V3(1, 0, 0));
    expectVecNear(sampler.v, V3(0, 1, 0));
    expectVecNear(sampler.w, V3(0, 0, 1));
    frameOf(2);
    expectVecNear(sampler.u, seen.tangent);
    expectVecNear(sampler.v, seen.bitangent);
    expectVecNear(sampler.w, seen.normal);
    // The override gives only w, so u and v have to be built around it, perpendicular to the new
    // w.
    frameOf(3, true);
    expectVecNear(sampler.w, override);
    EXPECT_NEAR(sampler.u.dot(sampler.w), 0.0f, 1e-6f);
    EXPECT_NEAR(sampler.v.dot(sampler.w), 0.0f, 1e-6f);
    EXPECT_NEAR(sampler.u.length(), 1.0f, 1e-6f);
    frameOf(4);
    expectVecNear(sampler.w, seen.geometricNormal);
    frameOf(5); // the camera ray straight down mirrors straight up
    expectVecNear(sampler.w, V3(0, 0, 1));
    parameters.axisU = V3(0, 0, 1);
    parameters.axisV = V3(1, 0, 0);
    parameters.axisW = V3(0, 1, 0);
    frameOf(6);
    expectVecNear(sampler.u, V3(0, 0, 1));
    expectVecNear(sampler.w, V3(0, 1, 0));
}

TEST_F(ShaderContextGather, UnknownSpaceLogsOnceWritesAZeroFrameAndGathersNothing) {
    buildCanopy();
    parameters.space = 7;
    parameters.sampleType = kx::GatherParameters::kOcclusion;
    TestSampler sampler({kUp});
    testing::internal::CaptureStdout();
    gatherAtFloor(sampler);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "ShaderContext.gather: unknown/unsupported space";
    const size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find(line, first + 1), std::string::npos);
    expectVecNear(sampler.w, V3(0, 0, 0));
    EXPECT_EQ(sampler.frames, 1);
    EXPECT_TRUE(sampler.samples.empty());
    EXPECT_EQ(raysOf(kx::RayOcclusion), 0u);
}

// ---------------------------------------------------------------- final gather

TEST_F(ShaderContextGather, FinalGatherAddsIndirectLightOfHitsAndTheEnvironmentOfMisses) {
    buildCanopy();
    floor.surface.testSample().primaryIntensity = 2.0f;
    parameters.sampleType = kx::GatherParameters::kIndirectIllumination;
    parameters.space = 0;
    parameters.sampleCount = 3;
    parameters.hemisphereOnly = 1;
    parameters.belowColor = V3(0.3f, 0.3f, 0.3f);
    parameters.clampResults = 1;
    TestSampler sampler({kUp, kSide, kDown});
    gatherAtFloor(sampler);

    ASSERT_EQ(sampler.samples.size(), 3u);
    // The canopy's radiance (0.2, 0.4, 0.6) times the floor's intensity 2,
    // clamped; the environment (0.1, 0.2, 0.3) the same; below the surface
    // the below colour, untraced.
    expectSample(sampler.samples[0], V3(0.4f, 0.8f, 1.0f), 1.0f, 1.0f - kPullBack, 0);
    expectSample(sampler.samples[1], V3(0.2f, 0.4f, 0.6f), 0.0f, parameters.rayLength, kNothing);
    // Although untraced, this sample carries weight 1 and no miss flag, so to the sampler it looks
    // like a hit at the full ray length. It is the one sample missing from the ray count of 2.
    expectSample(sampler.samples[2], V3(0.3f, 0.3f, 0.3f), 1.0f, parameters.rayLength, 0);
    EXPECT_EQ(raysOf(kx::RayFinalGather), 2u);
    EXPECT_EQ(lighting.lastBounce, 0);
}

TEST_F(ShaderContextGather, FinalGatherFadesWithDistanceAndSeesThroughTransparency) {
    buildCanopy(kGrey);
    parameters.sampleType = kx::GatherParameters::kIndirectIllumination;
    parameters.space = 0;
    parameters.sampleCount = 1;
    parameters.falloffStart = 0.0f;
    parameters.falloffEnd = 2.0f;
    parameters.falloffExponent = 1.0f;
    TestSampler sampler({kUp});
    gatherAtFloor(sampler);

    // Through the half-transparent canopy the environment comes in
    // unweighted; visibility is the canopy's 0.5.
    ASSERT_EQ(sampler.samples.size(), 1u);
    // The fade is 1 - 0.9975 / 2 = 0.50125, taken at the canopy's distance. It scales the sum of
    // the canopy's (0.2, 0.4, 0.6) and the environment's (0.1, 0.2, 0.3), so red becomes about
    // 0.150.
    const float d = 1.0f - kPullBack;
    const float fade = 1.0f - d / 2.0f;
    expectSample(sampler.samples[0], V3(0.3f, 0.6f, 0.9f) * fade, 0.5f, d, 0);
}

// ---------------------------------------------------------------- spherical harmonics

TEST_F(ShaderContextGather, SphericalHarmonicsGathersProjectReconstructAndOcclude) {
    buildCanopy();
    parameters.space = 0;
    parameters.sampleCount = 2;
    // Of two sphere samples one meets the canopy's (0.2, 0.4, 0.6): the DC
    // coefficients are half of it, and the stand-in's basis value 0.5
    // halves them again.
    const V3 reconstructed(0.05f, 0.1f, 0.15f);

    parameters.sampleType = kx::GatherParameters::kIndirectDynamic;
    TestSampler projectOnly({kUp, kSide});
    // The sphere directions serve to project the light: straight up meets the canopy, the
    // horizontal one misses and adds nothing. They are separate from the two gather directions
    // given to the constructor.
    projectOnly.sphere = {kUp, V3(1, 0, 0)};
    gatherAtFloor(projectOnly);
    // Projection alone asks for 128 sphere directions, projection with occlusion for 64 and
    // occlusion alone for none.
    EXPECT_EQ(projectOnly.requestedSphere, 128u);
    ASSERT_EQ(projectOnly.samples.size(), 2u);
    expectSample(projectOnly.samples[0], reconstructed, 0.0f, 0.0f, 0);
    expectSample(projectOnly.samples[1], reconstructed, 0.0f, 0.0f, 0);

    parameters.sampleType = kx::GatherParameters::kDirectDynamic;
    // With cosine weighting an open direction gives its cosine instead of 1: kSide has z = 0.6,
    // hence 0.6 in each channel.
    parameters.cosineWeighted = 1;
    TestSampler occludeOnly({kUp, kSide});
    gatherAtFloor(occludeOnly);
    EXPECT_EQ(occludeOnly.requestedSphere, 0u);
    ASSERT_EQ(occludeOnly.samples.size(), 2u);
    expectSample(occludeOnly.samples[0], V3(0, 0, 0), 0.0f, 0.0f, 0);
    expectSample(occludeOnly.samples[1], V3(0.6f, 0.6f, 0.6f), 0.0f, 0.0f, 0);

    parameters.sampleType = kx::GatherParameters::kDynamicIllumination;
    parameters.cosineWeighted = 0;
    parameters.clampResults = 1;
    TestSampler both({kUp, kSide});
    both.sphere = {kUp, V3(1, 0, 0)};
    gatherAtFloor(both);
    EXPECT_EQ(both.requestedSphere, 64u);
    ASSERT_EQ(both.samples.size(), 2u);
    // The blocked direction keeps just the reconstructed indirect light. The open one has 1 on top
    // of it, so 1.05, 1.1 and 1.15 are clamped to 1.
    expectSample(both.samples[0], reconstructed, 0.0f, 0.0f, 0);
    expectSample(both.samples[1], V3(1, 1, 1), 0.0f, 0.0f, 0);
}

// ---------------------------------------------------------------- lights

TEST_F(ShaderContextGather, LightSumsSelectLightsByPassBitAndCosine) {
    floorInstance = addQuad("floor", 0.0f, 10.0f, &floor.material);
    addLight(V3(0, 0, 4), colorWhite);                                       // overhead
    addLight(V3(0, 0, 4), kx::Color(0, 1, 0, 1))->passBits = kx::kPassAll;   // indirect
    addLight(V3(5, 0, 0), kx::Color(1, 0, 0, 1));                            // grazing: cosine 0
    addLight(V3(-3, 0, 4), kx::Color(0, 0, 1, 1));                           // cosine 0.8, behind Nf
    build();
    HandContext hand(renderContext.get(), floorInstance, V3(0, 0, 0));
    const V3 p(0, 0, 0);
    const V3 n(0, 0, 1);

    // Light does not fall off with distance here, so each light gives its colour times the cosine,
    // alpha included. Overhead (1, 1, 1, 1), indirect (0, 1, 0, 1) and blue (0, 0, 0.8, 0.8) add
    // up to (1, 2, 1.8, 2.8); the next two sums split that total by the pass bits.
    expectColorNear(hand.context.illuminateAt(p, n), kx::Color(1.0f, 2.0f, 1.8f, 2.8f));
    expectColorNear(hand.context.sumDirectLight(p, n), kx::Color(1.0f, 1.0f, 1.8f, 1.8f));
    expectColorNear(hand.context.sumPassLight(p, n), kx::Color(0.0f, 1.0f, 0.0f, 1.0f));
    // The third argument drops lights behind it: blue lies at a negative x and goes, while the
    // overhead light, exactly perpendicular to the vector, still counts.
    expectColorNear(hand.context.sumDirectLightFacing(p, n, V3(1, 0, 0)), kx::Color(1.0f, 1.0f, 1.0f, 1.0f));

    // The record is at the summed point only while the lights are asked.
    (void)hand.context.illuminateAt(V3(0, 0, 1), n);
    expectVecNear(lightLoop.seenPosition, V3(0, 0, 1));
    expectVecNear(hand.hit.position, V3(0, 0, 0));

    // Without a light loop there are no lights, and the run says so once.
    services.lights = nullptr;
    // Two sums run without the service but one message is expected, so the first and last match
    // must be at the same place. The check against npos is needed because two failed searches
    // would also be equal.
    testing::internal::CaptureStdout();
    expectColorNear(hand.context.illuminateAt(p, n), colorBlack);
    expectColorNear(hand.context.sumDirectLight(p, n), colorBlack);
    const std::string printed = testing::internal::GetCapturedStdout();
    const size_t first = printed.find("The run has no lights service");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(first, printed.rfind("The run has no lights service"));
}

TEST_F(ShaderContextGather, ShadowsAreEnabledByPassMaskReceivingAndDepth) {
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    build();
    HandContext hand(renderContext.get(), nullptr, V3(0, 0, 0));
    // Each step breaks a single condition. The depth goes back to 0 before the pass mask is
    // tested, and the mask goes back to full before the receive flag is cleared, so every false
    // result has one cause. Shadows need a depth below shadowDepth: 1 passes, 2 fails.
    hand.ray.depth = 1;
    EXPECT_TRUE(hand.context.shadowsEnabled());
    hand.ray.depth = 2; // the default shadowDepth
    EXPECT_FALSE(hand.context.shadowsEnabled());
    hand.ray.depth = 0;
    hand.context.passMask = kx::passMaskRemove(kx::kPassAll, kx::kPassShadow);
    EXPECT_FALSE(hand.context.shadowsEnabled());
    hand.context.passMask = kx::kPassAll;
    hand.hit.renderFlags &= ~kx::RenderStats::kReceiveShadows;
    EXPECT_FALSE(hand.context.shadowsEnabled());
}

} // namespace

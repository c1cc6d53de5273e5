// The ray-traced and depth-map shadow samplers over a quad scene in a
// complete grid: real shadow rays, counted by the render context, crossing
// probe surfaces that record them.
#include "lights/RTShadowSamplers.h"

#include "lights/DMShadowSamplers.h"
#include "LightsTestSupport.h"
#include "support/ShaderContextFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using lightstest::expectColor;
using lightstest::expectVec;
using lightstest::ShadowProbe;
using lightstest::ShadowProbeSurface;
using lightstest::TestLight;
using lightstest::V3;

constexpr float kLargest = 3.4028235e38f;

// A receiving quad at z = 0 under the shaded point P, a light of the scene
// reaching every object, and helpers for walls and probes. The render
// context keeps no shadow cache, so every shadow ray is traced and counted.
class SamplerFixture : public sctest::ShadingScene {
protected:
    SamplerFixture() : wall(kx::Color(0.5f, 0.5f, 0.5f, 1.0f)) {}

    void SetUp() override {
        sctest::ShadingScene::SetUp();
        receiver = addQuad("receiver", 0.0f, 1.0f, &wall.material, sctest::kNoSelfOcclusion, P.x, P.y);
        light = addTestLight("lamp", {"*"});
    }

    TestLight* addTestLight(const std::string& name, const std::vector<std::string>& objects) {
        auto owned = std::make_unique<TestLight>(name, scene.newLightId());
        TestLight* raw = owned.get();
        scene.addLight(std::move(owned), objects, kx::LightManager::kLinkIncluding);
        return raw;
    }
    // An opaque square of half width `half` around (cx, cy) at height z.
    kx::Instance* addWall(float z, float half, float cx, float cy) {
        return addQuad("wall" + std::to_string(walls++), z, half, &wall.material, kx::RenderStats::kDefault, cx, cy);
    }
    void addProbe(const ShadowProbe& probe, float z, float half, float cx, float cy) {
        (void)addQuad("probe" + std::to_string(walls++), z, half, &probe.material, kx::RenderStats::kDefault, cx, cy);
    }

    // The sampler's transmission at `at` on `instance` (the receiver unless
    // given), seen by a camera ray of depth `rayDepth`.
    [[nodiscard]] kx::Color shadowOf(const kx::ShadowSampler& sampler, float importance = 1.0f,
                                     const V3* at = nullptr, const kx::Instance* instance = nullptr) {
        sctest::HandContext hand(renderContext.get(), instance ? instance : receiver, at ? *at : P);
        hand.ray.depth = rayDepth;
        hand.context.secondary = secondary;
        kx::Color c;
        return sampler.getShadow(c, hand.context, importance);
    }
    [[nodiscard]] uint32_t shadowRays() const { return raysOf(kx::RayShadow); }

    // Where a shadow ray from P along the recorded direction meets the plane
    // z = `z`: its end when its light lies in that plane.
    [[nodiscard]] V3 endAt(const ShadowProbeSurface::Crossing& crossing, float z) const {
        return P + crossing.direction * ((z - P.z) / crossing.direction.z);
    }

    const V3 P{0.0f, -0.3f, 0.0f};
    sctest::TestMaterial wall;
    kx::Instance* receiver = nullptr;
    TestLight* light = nullptr;
    uint8_t rayDepth = 0;
    uint8_t secondary = 0;
    int walls = 0;
};

TEST_F(SamplerFixture, DepthGateReturnsWhiteWithoutTracing) {
    addWall(2.0f, 10.0f, 0.0f, 0.0f);
    build(false);
    const kx::RTPointShadowSampler limitOne(light, V3(0, 0, 10), 1.0f, 16, 0, 1);
    rayDepth = 1;
    expectColor(shadowOf(limitOne), colorWhite, "depth 1, limit 1");
    rayDepth = 0;
    const kx::RTAreaShadowSampler limitZero(light, kx::Mtx4<float>(), 16, 0, 0);
    expectColor(shadowOf(limitZero), colorWhite, "limit 0");
    EXPECT_EQ(shadowRays(), 0u);
    expectColor(shadowOf(limitOne), colorBlack, "camera ray");
    EXPECT_EQ(shadowRays(), 16u);
}

TEST_F(SamplerFixture, RayCountFollowsImportanceSamplesAndTheGlobalBounds) {
    struct Case {
        const char* what;
        uint32_t samples;
        float importance;
        uint32_t minRays;
        uint32_t maxRays;
        bool secondary;
        uint32_t traced; // strata across x down
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"full importance", 16, 1.0f, 0, 4294967295u, false, 16},
        {"importance above 1 counts as 1", 16, 4.0f, 0, 4294967295u, false, 16},
        {"quarter importance: 8 rays as 2 x 4", 16, 0.25f, 0, 4294967295u, false, 8},
        {"7 rays as 2 x 3", 16, 0.19140625f, 0, 4294967295u, false, 6},
        {"samples capped at 256", 300, 1.0f, 0, 4294967295u, false, 256},
        {"negative count capped at 256", 0xFFFFFFFFu, 1.0f, 0, 4294967295u, false, 256},
        {"no samples still one ray", 0, 1.0f, 0, 4294967295u, false, 1},
        {"minimum raises", 0, 1.0f, 4, 4294967295u, false, 4},
        {"maximum wins over minimum: 5 as 2 x 2", 16, 1.0f, 10, 5, false, 4},
        {"maximum 0 still one ray", 16, 1.0f, 0, 0, false, 1},
        {"secondary evaluation: one ray", 256, 1.0f, 10, 4294967295u, true, 1},
        {"negative importance weighs nothing", 16, -1.0f, 0, 4294967295u, false, 1},
        {"NaN importance weighs nothing", 16, nan, 0, 4294967295u, false, 1},
        {"huge minimum stops at 8192 (90 x 91)", 16, 1.0f, 1000000, 4294967295u, false, 8190},
    };
    // Nothing above the receiver: every shadow ray is one traced ray.
    build(false);
    for (const Case& c : cases) {
        settings.minShadowRays.set(c.minRays);
        settings.maxShadowRays.set(c.maxRays);
        secondary = c.secondary ? 1 : 0;
        const uint32_t before = shadowRays();
        const kx::RTPointShadowSampler sampler(light, V3(0, 0, 10), 0.5f, c.samples, 3, 1);
        EXPECT_LE(sampler.samples, 256u) << c.what;
        expectColor(shadowOf(sampler, c.importance), colorWhite, c.what);
        EXPECT_EQ(shadowRays() - before, c.traced) << c.what;
    }
}

TEST_F(SamplerFixture, ResultIsTheMeanTransmissionOfTheRays) {
    // Four set-ups side by side, each a light disc of radius 2 at height 10
    // above a shaded point: open, behind a wall, behind tinted glass, and
    // with the half of the disc at lower x hidden just below the light.
    const kx::Color tint(1.0f, 0.5f, 0.0f, 0.5f);
    ShadowProbe glass(tint);
    addWall(5.0f, 5.0f, 100.0f, 0.0f);
    addProbe(glass, 5.0f, 5.0f, 200.0f, 0.0f);
    addWall(9.9f, 5.0f, 295.0f, 0.0f);
    build(false);
    const auto at = [&](float x) {
        const V3 point(x, P.y, 0.0f);
        const kx::RTPointShadowSampler sampler(light, V3(x, 0, 10), 2.0f, 64, 0, 1);
        return shadowOf(sampler, 1.0f, &point);
    };
    expectColor(at(0.0f), colorWhite, "open");
    expectColor(at(100.0f), colorBlack, "behind a wall");
    expectColor(at(200.0f), tint, "tinted glass");
    EXPECT_EQ(glass.crossings().size(), 64u);
    // The strata put half the rays on either side.
    const kx::Color half = at(300.0f);
    EXPECT_NEAR(half.r, 0.5f, 0.13f);
    EXPECT_FLOAT_EQ(half.r, half.a);
}

TEST_F(SamplerFixture, ShadowRaysLeaveTheHitForTheLightSkippingTheReceiverAndFollowingLinks) {
    // Straight above P: a probe, then the light.
    ShadowProbe probe;
    addProbe(probe, 1.0f, 1.0f, P.x, P.y);
    // At x = 100 an instance with a pane above its own surface; at x = 200 a
    // wall that only `lamp` reaches.
    kx::Instance* shelf = addQuads("shelf", {0.0f, 2.0f}, 1.0f, &wall.material, sctest::kNoSelfOcclusion, 100, 0);
    addWall(2.0f, 1.0f, 200.0f, 0.0f);
    TestLight* receiverOnly = addTestLight("receiverOnly", {"receiver", "shelf"});
    build(false);

    const kx::RTPointShadowSampler above(light, P + V3(0, 0, 4), 0.0f, 4, 0, 1);
    expectColor(shadowOf(above), colorWhite, "probe only");
    ASSERT_EQ(probe.crossings().size(), 4u);
    const float bias = settings.bias.get();
    for (const auto& crossing : probe.crossings()) {
        // Lifted off the hit along its geometric normal.
        expectVec(crossing.origin, P + V3(0, 0, bias), 1e-6f, "origin");
        expectVec(crossing.direction, V3(0, 0, 1), 1e-6f, "direction");
        expectVec(crossing.position, V3(P.x, P.y, 1.0f), 1e-5f, "crossing");
        EXPECT_EQ(crossing.type, kx::RayShadow);
    }

    // The shaded instance's own pane does not shadow it; another's does.
    const V3 onShelf(100, 0, 0);
    const kx::RTPointShadowSampler overShelf(light, V3(100, 0, 4), 0.0f, 4, 0, 1);
    expectColor(shadowOf(overShelf, 1.0f, &onShelf, shelf), colorWhite, "own pane");
    expectColor(shadowOf(overShelf, 1.0f, &onShelf, receiver), colorBlack, "another's pane");

    // A wall the light does not reach casts no shadow of it.
    const V3 underWall(200, 0, 0);
    const kx::RTPointShadowSampler unlinked(receiverOnly, V3(200, 0, 4), 0.0f, 4, 0, 1);
    const kx::RTPointShadowSampler linked(light, V3(200, 0, 4), 0.0f, 4, 0, 1);
    expectColor(shadowOf(unlinked, 1.0f, &underWall), colorWhite, "unlinked wall");
    expectColor(shadowOf(linked, 1.0f, &underWall), colorBlack, "linked wall");
}

TEST_F(SamplerFixture, PointLightRaysAimAtADiscFacingThePoint) {
    // The light 4 above P; probes just short of and just past its height.
    const V3 position = P + V3(0, 0, 4);
    ShadowProbe shortOf;
    ShadowProbe past;
    addProbe(shortOf, 3.99f, 3.0f, P.x, P.y);
    addProbe(past, 4.01f, 3.0f, P.x, P.y);
    build(false);

    const kx::RTPointShadowSampler hard(light, position, 0.0f, 16, 0, 1);
    (void)shadowOf(hard);
    ASSERT_EQ(shortOf.crossings().size(), 16u);
    for (const auto& crossing : shortOf.crossings()) expectVec(endAt(crossing, 4.0f), position, 1e-5f, "hard");
    EXPECT_TRUE(past.crossings().empty());

    shortOf.surface.crossings.clear();
    const kx::RTPointShadowSampler soft(light, position, 1.5f, 16, 0, 1);
    (void)shadowOf(soft);
    // Every ray ends between the probes: the disc lies across the axis.
    ASSERT_EQ(shortOf.crossings().size(), 16u);
    EXPECT_TRUE(past.crossings().empty());
    float widest = 0;
    for (const auto& crossing : shortOf.crossings()) {
        const V3 offset = endAt(crossing, 4.0f) - position;
        EXPECT_LE(offset.length(), 1.5f + 1e-5f);
        widest = std::max(widest, offset.length());
    }
    EXPECT_GT(widest, 0.75f);
}

TEST_F(SamplerFixture, DirectionalRaysLeaveAgainstTheLightWithinTheShadowAngle) {
    // Light shining down at about 60 degrees; a probe just above P and a
    // wall far beyond any scene.
    const V3 direction = vec3Normalized(V3(1, -2, -4));
    ShadowProbe probe;
    addProbe(probe, 1.0f, 5.0f, P.x, P.y);
    addWall(1e5f, 3e5f, 0.0f, 0.0f);
    build(false);

    const kx::RTDirectionalShadowSampler sharp(light, direction, 0.0f, 9, 0, 1, kLargest);
    EXPECT_EQ(sharp.spread, 0.0f);
    // The rays reach the far wall.
    expectColor(shadowOf(sharp), colorBlack, "far wall");
    ASSERT_EQ(probe.crossings().size(), 9u);
    for (const auto& crossing : probe.crossings()) expectVec(crossing.direction, -direction, 1e-6f);

    probe.surface.crossings.clear();
    const kx::RTDirectionalShadowSampler wide(light, direction, 30.0f, 9, 0, 1, kLargest);
    EXPECT_FLOAT_EQ(wide.spread, 0.5f);
    (void)shadowOf(wide);
    ASSERT_EQ(probe.crossings().size(), 9u);
    float widest = 1.0f;
    for (const auto& crossing : probe.crossings()) {
        const float cosine = -crossing.direction.dot(direction);
        EXPECT_GE(cosine, std::cos(std::atan(0.5f)) - 1e-5f);
        widest = std::min(widest, cosine);
    }
    // Spread, not all along the axis.
    EXPECT_LT(widest, 0.999f);
}

TEST_F(SamplerFixture, AreaRaysCoverTheSquareOnePerStratumFromTheContextGenerator) {
    // x2 and moved by (10, 0, 5): the square spans x 8..12, y -2..2.
    ShadowProbe shortOf;
    ShadowProbe past;
    addProbe(shortOf, 4.99f, 3.0f, 10.0f, 0.0f);
    addProbe(past, 5.01f, 3.0f, 10.0f, 0.0f);
    build(false);
    kx::MersenneTwister generator(4711);
    renderContext->randomOverride = &generator;
    kx::MersenneTwister expected = generator;
    const kx::Mtx4<float> lightMatrix(2, 0, 0, 10, 0, 2, 0, 0, 0, 0, 2, 5, 0, 0, 0, 1);
    const kx::RTAreaShadowSampler sampler(light, lightMatrix, 4, 0, 1);
    (void)shadowOf(sampler, 1.0f);
    ASSERT_EQ(shortOf.crossings().size(), 4u);
    EXPECT_TRUE(past.crossings().empty());
    // Rows outer, columns inner; each ray draws u's jitter, then v's.
    const float cell[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int k = 0; k < 4; ++k) {
        const float u = (cell[k][0] + expected.nextFloatClamped()) / 2.0f;
        const float v = (cell[k][1] + expected.nextFloatClamped()) / 2.0f;
        expectVec(endAt(shortOf.crossings()[k], 5.0f), V3(10 + 2 * (2 * u - 1), 2 * (2 * v - 1), 5), 2e-5f);
    }
    EXPECT_EQ(generator.nextUInt(), expected.nextUInt());
    renderContext->randomOverride = nullptr;
}

TEST_F(SamplerFixture, NullSamplerNeverShadows) {
    addWall(2.0f, 10.0f, 0.0f, 0.0f);
    build(false);
    const kx::NullShadowSampler sampler(light);
    expectColor(shadowOf(sampler, 0.1f), colorWhite);
    EXPECT_EQ(shadowRays(), 0u);
}

// A depth map that reports a fixed occlusion and counts its preparations.
class FixedDepthMap : public kx::DepthMapShadows {
public:
    FixedDepthMap(float value, int* prepared) : value(value), prepared(prepared) {}
    float occlusion(kx::ShaderContext&) override { return value; }
    void prepare() override { ++*prepared; }
    bool saveIfRequested() override { return true; }

private:
    float value;
    int* prepared;
};

TEST_F(SamplerFixture, DepthMapSamplersPrepareTheirMapAtOnceAndGiveItsTransmission) {
    build(false);
    int prepared = 0;
    const kx::DMPointShadowSampler point(light, std::make_unique<FixedDepthMap>(0.25f, &prepared));
    EXPECT_EQ(prepared, 1);
    rayDepth = 7; // no depth gate here
    expectColor(shadowOf(point, 0.0f), kx::Color(0.75f, 0.75f, 0.75f, 0.75f));
    const kx::DMSpotShadowSampler spot(light, std::make_unique<FixedDepthMap>(1.0f, &prepared));
    const kx::DMDirectionalShadowSampler sun(light, std::make_unique<FixedDepthMap>(0.0f, &prepared));
    EXPECT_EQ(prepared, 3);
    expectColor(shadowOf(spot), colorBlack);
    expectColor(shadowOf(sun), colorWhite);
    EXPECT_EQ(shadowRays(), 0u);
}

} // namespace

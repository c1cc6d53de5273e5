#include "lights/RTShadowSamplers.h"

#include "LightsTestSupport.h"
#include "lights/DMShadowSamplers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using lightstest::expectColor;
using lightstest::expectVec;
using lightstest::RecordingServices;
using lightstest::SceneBuilder;
using lightstest::ShadingFixture;
using lightstest::TestLight;
using lightstest::V3;

// A hit at P = (0, 0, 0) on a receiving instance, a light, and the recording
// shadow tracer.
class SamplerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        receiver = b.addInstance("receiver");
        f.hit.instance = receiver;
        f.hit.position = P;
    }
    [[nodiscard]] kx::Color shadowOf(const kx::ShadowSampler& sampler, float importance = 1.0f) {
        kx::Color c;
        return sampler.getShadow(c, f.ctx, importance);
    }

    const V3 P{0, 0, 0};
    SceneBuilder b;
    kx::Instance* receiver = nullptr;
    ShadingFixture f;
    RecordingServices services;
    TestLight light{"lamp"};
};

TEST_F(SamplerFixture, DepthGateReturnsWhiteWithoutTracing) {
    services.answer = [](const V3&) { return colorBlack; };
    const kx::RTPointShadowSampler limitOne(&light, V3(0, 10, 0), 1.0f, 16, 0, 1);
    f.ray.depth = 1;
    expectColor(shadowOf(limitOne), colorWhite, "depth 1, limit 1");
    f.ray.depth = 0;
    const kx::RTAreaShadowSampler limitZero(&light, kx::Mtx4<float>(), 16, 0, 0);
    expectColor(shadowOf(limitZero), colorWhite, "limit 0");
    EXPECT_TRUE(services.rays.empty());
    expectColor(shadowOf(limitOne), colorBlack, "camera ray");
    EXPECT_EQ(services.rays.size(), 16u);
}

TEST_F(SamplerFixture, RayCountFollowsImportanceSamplesAndTheGlobalBounds) {
    struct Case {
        const char* what;
        uint32_t samples;
        float importance;
        uint32_t minRays;
        uint32_t maxRays;
        bool secondary;
        size_t traced; // strata across x down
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
    for (const Case& c : cases) {
        f.settings.minShadowRays.set(c.minRays);
        f.settings.maxShadowRays.set(c.maxRays);
        f.ctx.secondary = c.secondary ? 1 : 0;
        services.rays.clear();
        const kx::RTPointShadowSampler sampler(&light, V3(0, 10, 0), 0.5f, c.samples, 3, 1);
        EXPECT_LE(sampler.samples, 256u) << c.what;
        expectColor(shadowOf(sampler, c.importance), colorWhite, c.what);
        EXPECT_EQ(services.rays.size(), c.traced) << c.what;
    }
}

TEST_F(SamplerFixture, ResultIsTheMeanTransmissionOfTheRays) {
    const kx::RTPointShadowSampler sampler(&light, V3(0, 10, 0), 2.0f, 64, 0, 1);
    expectColor(shadowOf(sampler), colorWhite, "open");
    services.answer = [](const V3&) { return colorBlack; };
    expectColor(shadowOf(sampler), colorBlack, "behind a wall");
    services.answer = [](const V3&) { return kx::Color(1.0f, 0.5f, 0.0f, 0.5f); };
    expectColor(shadowOf(sampler), kx::Color(1.0f, 0.5f, 0.0f, 0.5f), "tinted glass");
    // A wall hiding the half of the light's disc at negative x: the strata
    // put half the rays on either side.
    services.answer = [](const V3& to) { return to.x < 0 ? colorBlack : colorWhite; };
    const kx::Color half = shadowOf(sampler);
    EXPECT_NEAR(half.r, 0.5f, 0.13f);
    EXPECT_FLOAT_EQ(half.r, half.a);
    for (const auto& ray : services.rays) {
        EXPECT_EQ(ray.from, P);
        EXPECT_EQ(ray.receiver, receiver);
        EXPECT_EQ(ray.light, &light);
    }
}

TEST_F(SamplerFixture, PointLightRaysAimAtADiscFacingThePoint) {
    const V3 position(3, 4, 0);
    const kx::RTPointShadowSampler hard(&light, position, 0.0f, 16, 0, 1);
    (void)shadowOf(hard);
    ASSERT_EQ(services.rays.size(), 16u);
    for (const auto& ray : services.rays) EXPECT_EQ(ray.to, position);

    services.rays.clear();
    const kx::RTPointShadowSampler soft(&light, position, 1.5f, 16, 0, 1);
    (void)shadowOf(soft);
    const V3 axis = vec3Normalized(position - P);
    float widest = 0;
    for (const auto& ray : services.rays) {
        const V3 offset = ray.to - position;
        EXPECT_NEAR(offset.dot(axis), 0.0f, 1e-5f);
        EXPECT_LE(offset.length(), 1.5f + 1e-5f);
        widest = std::max(widest, offset.length());
    }
    EXPECT_GT(widest, 0.75f);
}

TEST_F(SamplerFixture, DirectionalRaysLeaveAgainstTheLightWithinTheShadowAngle) {
    const V3 direction = vec3Normalized(V3(1, -2, 0.5f));
    const kx::RTDirectionalShadowSampler sharp(&light, direction, 0.0f, 9, 0, 1, 3.4028235e38f);
    EXPECT_EQ(sharp.spread, 0.0f);
    (void)shadowOf(sharp);
    ASSERT_EQ(services.rays.size(), 9u);
    for (const auto& ray : services.rays) {
        EXPECT_NEAR((ray.to - P).length(), 1e16f, 1e10f);
        expectVec(vec3Normalized(ray.to - P), -direction, 1e-6f);
    }

    services.rays.clear();
    const kx::RTDirectionalShadowSampler wide(&light, direction, 30.0f, 9, 0, 1, 3.4028235e38f);
    EXPECT_FLOAT_EQ(wide.spread, 0.5f);
    (void)shadowOf(wide);
    for (const auto& ray : services.rays) {
        const float cosine = vec3Normalized(P - ray.to).dot(direction);
        EXPECT_GE(cosine, std::cos(std::atan(0.5f)) - 1e-5f);
    }
}

TEST_F(SamplerFixture, AreaRaysCoverTheSquareOnePerStratumFromTheContextGenerator) {
    kx::MersenneTwister generator(4711);
    f.renderContext.randomOverride = &generator;
    kx::MersenneTwister expected = generator;
    // x2 and moved by (10, 0, 5): the square spans x 8..12, y -2..2.
    const kx::Mtx4<float> lightMatrix(2, 0, 0, 10, 0, 2, 0, 0, 0, 0, 2, 5, 0, 0, 0, 1);
    const kx::RTAreaShadowSampler sampler(&light, lightMatrix, 4, 0, 1);
    (void)shadowOf(sampler, 1.0f);
    ASSERT_EQ(services.rays.size(), 4u);
    // Rows outer, columns inner; each ray draws u's jitter, then v's.
    const float cell[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int k = 0; k < 4; ++k) {
        const float u = (cell[k][0] + expected.nextFloatClamped()) / 2.0f;
        const float v = (cell[k][1] + expected.nextFloatClamped()) / 2.0f;
        expectVec(services.rays[k].to, V3(10 + 2 * (2 * u - 1), 2 * (2 * v - 1), 5), 1e-5f);
    }
    EXPECT_EQ(generator.nextUInt(), expected.nextUInt());
}

TEST_F(SamplerFixture, NullSamplerNeverShadows) {
    services.answer = [](const V3&) { return colorBlack; };
    const kx::NullShadowSampler sampler(&light);
    expectColor(shadowOf(sampler, 0.1f), colorWhite);
    EXPECT_TRUE(services.rays.empty());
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
    int prepared = 0;
    const kx::DMPointShadowSampler point(&light, std::make_unique<FixedDepthMap>(0.25f, &prepared));
    EXPECT_EQ(prepared, 1);
    f.ray.depth = 7; // no depth gate here
    expectColor(shadowOf(point, 0.0f), kx::Color(0.75f, 0.75f, 0.75f, 0.75f));
    const kx::DMSpotShadowSampler spot(&light, std::make_unique<FixedDepthMap>(1.0f, &prepared));
    const kx::DMDirectionalShadowSampler sun(&light, std::make_unique<FixedDepthMap>(0.0f, &prepared));
    EXPECT_EQ(prepared, 3);
    expectColor(shadowOf(spot), colorBlack);
    expectColor(shadowOf(sun), colorWhite);
    EXPECT_TRUE(services.rays.empty());
}

} // namespace

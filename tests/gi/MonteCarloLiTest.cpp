// Monte Carlo path tracing on traced scenes with known answers, the
// roulette's material rules and the path statistics.
#include "gi/MonteCarloLi.h"

#include "core/Geometry.h"
#include "core/MersenneTwister.h"

#include "GISceneSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using giscene::kPi;
using giscene::V3;

// Answers every gather hit with one radiance: the end of the paths.
class ConstantEnd final : public kx::LightIntegrator {
public:
    explicit ConstantEnd(V3 radiance) : LightIntegrator("End"), radiance(radiance) {}
    bool init(const kx::Scene&, kx::GlobalIlluminationHandler&) override { return true; }
    void evaluate(kx::ShaderContext&, const SamplingOptions*, V3& out) override { out = V3(0, 0, 0); }
    void shadeDiffuse(kx::ShaderContext&, const SamplingOptions*, V3& out) override {
        ++calls;
        out = radiance;
    }
    V3 radiance;
    int calls = 0;
};

class MonteCarlo : public giscene::GIScene {
protected:
    MonteCarlo() {
        settings.primaryIntegrator.set(kx::LightIntegratorMonteCarlo);
        settings.secondaryIntegrator.set(kx::LightIntegratorNone);
        settings.mcRays.set(1024);
    }
    // The mean of the handler's irradiance over a few points of the box's
    // floor (z = -2), each from its own camera ray.
    V3 meanInBox() {
        V3 sum(0, 0, 0);
        const V3 points[] = {V3(0.3f, 0.1f, 0), V3(-0.7f, 0.4f, 0), V3(0.5f, -1.1f, 0), V3(-0.2f, -0.6f, 0)};
        for (const V3& p : points) {
            V3 e;
            handler->computeIndirect(at(p, V3(0.05f, 0.02f, -1.0f)), e);
            sum += e;
        }
        return sum * 0.25f;
    }
};

// A furnace: walls of emission E and albedo rho everywhere leave
// E / (1 - rho), so a wall point receives pi E / (1 - rho). With mcDepth 0
// every path stops at its first vertex: only the emission arrives. The
// roulette is unbiased, so only the sampling noise of 4096 paths is left
// (within 4 %).
TEST_F(MonteCarlo, ClosedFurnaceBoxConvergesToTheAnalyticRadiance) {
    struct Case {
        int mcDepth;
        float rho;
        float expected; // the radiance that arrives
        float tolerance;
    };
    const Case cases[] = {{0, 0.5f, 0.5f, 1e-3f}, {20, 0.5f, 1.0f, 0.04f}, {20, 0.25f, 0.5f / 0.75f, 0.04f}};
    addClosedBox(2.0f);
    shader.parts().emission = kx::Color(0.5f, 0.5f, 0.5f, 1.0f);
    for (const Case& c : cases) {
        settings.mcDepth.set(c.mcDepth);
        shader.parts().diffuse = kx::Color(c.rho, c.rho, c.rho, 1.0f);
        build();
        const V3 e = meanInBox();
        EXPECT_NEAR(e.x / kPi, c.expected, c.tolerance * c.expected) << "mcDepth " << c.mcDepth << " rho " << c.rho;
        EXPECT_NEAR(e.y, e.x, 1e-4f);
    }
}

// A diffuse floor under a uniform sky: gathers see only the sky (pi times
// its radiance), and the radiance leaving a path vertex on the floor is
// albedo times sky on average (each bounce either reaches the sky weighted
// by 1 / p, or ends with nothing).
TEST_F(MonteCarlo, OpenFloorGivesAlbedoTimesSky) {
    addFloor(20.0f);
    settings.mcDepth.set(20);
    shader.parts().diffuse = kx::Color(0.6f, 0.3f, 0.9f, 1.0f);
    sky.colour = kx::Color(2.0f, 2.0f, 2.0f, 1.0f);
    build();
    kx::ShaderContext& c = at(V3(0.1f, 0.2f, 1.0f), V3(0, 0, -1));
    V3 e;
    handler->computeIndirect(c, e);
    EXPECT_NEAR(e.x, 2.0f * kPi, 1e-3f);

    auto& mc = dynamic_cast<kx::MonteCarloLi&>(*handler->getPrimary());
    c.ray->diffuseDepth = 1;
    V3 sum(0, 0, 0);
    const int n = 8000;
    for (int i = 0; i < n; ++i) sum += mc.shadePathVertex(c, 1);
    const V3 mean = sum * (1.0f / n);
    EXPECT_NEAR(mean.x, 0.6f * 2.0f, 0.05f);
    EXPECT_NEAR(mean.y, 0.3f * 2.0f, 0.03f);
    EXPECT_NEAR(mean.z, 0.9f * 2.0f, 0.07f);
}

// What a path vertex returns when the roulette ends it at once (mcDepth 0):
// emission plus the end integrator's radiance through the diffuse colour,
// after the energy limit; parts too dark to bounce give the emission alone.
TEST_F(MonteCarlo, PathVertexMaterialRules) {
    struct Case {
        float diffuse;
        float specular;
        float emission;
        float expected;
        bool endAsked;
    };
    const Case cases[] = {
        {0.5f, 0.0f, 0.0f, 0.5f, true},                 // plain diffuse
        {0.6f, 0.6f, 0.0f, 0.6f * 0.95f / 1.2f, true},  // 1.2 in every channel: scaled to 0.95
        {0.0004f, 0.0f, 0.25f, 0.25f, false},           // parts below 0.001: emission only
    };
    addFloor(5.0f);
    settings.mcDepth.set(0);
    build();
    for (const Case& c : cases) {
        ConstantEnd end(V3(1, 1, 1));
        kx::MonteCarloLi mc(&end);
        ASSERT_TRUE(mc.init(scene, *handler));
        EXPECT_FLOAT_EQ(mc.getTerminationProbability(), 1.0f);
        shader.parts().diffuse = kx::Color(c.diffuse, c.diffuse, c.diffuse, 1);
        shader.parts().specular = kx::Color(c.specular, c.specular, c.specular, 1);
        shader.parts().emission = kx::Color(c.emission, c.emission, c.emission, 1);
        kx::ShaderContext& ctx = at(V3(0, 0, 1), V3(0, 0, -1));
        const V3 out = mc.shadePathVertex(ctx, 1);
        EXPECT_NEAR(out.x, c.expected, 1e-5f) << c.diffuse << " " << c.specular;
        EXPECT_EQ(end.calls > 0, c.endAsked);
    }
}

// A bounce whose hit does not cast GI brings nothing back, so a closed box
// of such walls gathers only their emission... which they do not give
// either: the gather is black.
TEST_F(MonteCarlo, WallsThatCastNoGIGiveNothing) {
    kx::RenderStats noGI;
    noGI.set(kx::RenderStats::kCastsGI, false);
    const float h = 2.0f;
    const V3 c[8] = {V3(-h, -h, -h), V3(h, -h, -h), V3(h, h, -h), V3(-h, h, -h),
                     V3(-h, -h, h),  V3(h, -h, h),  V3(h, h, h),  V3(-h, h, h)};
    addQuad({c[0], c[1], c[2], c[3]}, noGI);
    addQuad({c[4], c[7], c[6], c[5]}, noGI);
    addQuad({c[0], c[3], c[7], c[4]}, noGI);
    addQuad({c[1], c[5], c[6], c[2]}, noGI);
    addQuad({c[0], c[4], c[5], c[1]}, noGI);
    addQuad({c[3], c[2], c[6], c[7]}, noGI);
    shader.parts().emission = kx::Color(1, 1, 1, 1);
    settings.mcDepth.set(4);
    build();
    V3 e;
    handler->computeIndirect(at(V3(0.3f, 0.1f, 0), V3(0, 0, -1)), e);
    EXPECT_EQ(e.x, 0.0f);
}

TEST_F(MonteCarlo, StatisticsArePrintedOnceThereArePaths) {
    addFloor(5.0f);
    settings.mcRays.set(64);
    build();
    std::ostringstream before;
    handler->getPrimary()->printStatistics(before);
    EXPECT_EQ(before.str(), "");
    V3 e;
    handler->computeIndirect(at(V3(0, 0, 1), V3(0, 0, -1)), e);
    std::ostringstream after;
    handler->getPrimary()->printStatistics(after);
    const std::string text = after.str();
    EXPECT_NE(text.find("MonteCarlo Total Paths         : "), std::string::npos) << text;
    EXPECT_NE(text.find("MonteCarlo Average Path Length : 1\n"), std::string::npos) << text;
}

// Directions drawn about a normal lie above it with the cosine law's mean
// cosine of 2/3.
TEST(SampleCosineHemisphere, DrawsAboveTheNormalWithCosineDensity) {
    kx::MersenneTwister random(7);
    const V3 normals[] = {V3(0, 0, 1), vec3Normalized(V3(1, -2, 0.5f))};
    for (const V3& n : normals) {
        double sum = 0;
        const int count = 20000;
        for (int i = 0; i < count; ++i) {
            const V3 d = sampleCosineHemisphere(random, n);
            ASSERT_NEAR(d.length(), 1.0f, 1e-5f);
            ASSERT_GE(d.dot(n), -1e-6f);
            sum += d.dot(n);
        }
        EXPECT_NEAR(sum / count, 2.0 / 3.0, 0.01);
    }
}

} // namespace

// Final gather without a cache on traced scenes with known answers: an open
// floor under a uniform sky and a closed box whose walls emit.
#include "gi/BruteForceLi.h"

#include "gi/MonteCarloLi.h"

#include "GISceneSupport.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using giscene::kPi;
using giscene::V3;

class BruteForce : public giscene::GIScene {
protected:
    BruteForce() {
        settings.primaryIntegrator.set(kx::LightIntegratorFinalGather);
        settings.secondaryIntegrator.set(kx::LightIntegratorNone);
        settings.fgUseCache.set(kx::FinalGatherCacheOff);
        settings.fgRays.set(400u);
    }
    V3 evaluateAt(const V3& origin, const V3& direction) {
        kx::ShaderContext& c = at(origin, direction);
        V3 e;
        handler->computeIndirect(c, e);
        return e;
    }
};

// Every gather ray of a point on an open floor reaches the sky: the
// irradiance is pi times the sky radiance, whatever the sampling.
TEST_F(BruteForce, OpenFloorUnderUniformSkyGetsPiTimesTheSky) {
    addFloor(10.0f);
    sky.colour = kx::Color(0.5f, 1.0f, 2.0f, 1.0f);
    build();
    const V3 e = evaluateAt(V3(0.3f, -0.2f, 1.0f), V3(0, 0, -1));
    EXPECT_NEAR(e.x, kPi * 0.5f, 1e-3f);
    EXPECT_NEAR(e.y, kPi * 1.0f, 1e-3f);
    EXPECT_NEAR(e.z, kPi * 2.0f, 2e-3f);
}

// Inside a closed box whose walls leave radiance L the answer is pi L:
// from depth 1 the rays' hits are shaded by the secondary integrator
// (direct light: the walls' own shading), from depth 2 by their material
// through the gather itself; at depth 0 nothing is gathered at all.
TEST_F(BruteForce, ClosedEmittingBoxByGatherDepth) {
    struct Case {
        unsigned depth;
        float expected; // times pi L
    };
    const Case cases[] = {{0u, 0.0f}, {1u, 1.0f}, {2u, 1.0f}, {3u, 1.0f}};
    addClosedBox(2.0f);
    shader.parts().emission = kx::Color(0.6f, 0.3f, 0.15f, 1.0f);
    for (const Case& c : cases) {
        settings.fgDepth.set(c.depth);
        build();
        const V3 e = evaluateAt(V3(0.2f, 0.1f, 0.0f), V3(0.1f, 0.2f, -1.0f));
        EXPECT_NEAR(e.x, c.expected * kPi * 0.6f, 2e-3f) << "depth " << c.depth;
        EXPECT_NEAR(e.y, c.expected * kPi * 0.3f, 2e-3f) << "depth " << c.depth;
        EXPECT_NEAR(e.z, c.expected * kPi * 0.15f, 2e-3f) << "depth " << c.depth;
    }
}

// The base factory now makes both integrators that used to fall back.
TEST_F(BruteForce, BaseFactoryMakesBruteForceAndMonteCarlo) {
    struct Case {
        int primary;
        const char* name;
    };
    const Case cases[] = {{kx::LightIntegratorFinalGather, "BruteForce"},
                          {kx::LightIntegratorMonteCarlo, "MonteCarlo"}};
    addFloor(1.0f);
    for (const Case& c : cases) {
        settings.primaryIntegrator.set(c.primary);
        const std::string printed = testsupport::captureOutput([&] { build(); });
        EXPECT_EQ(printed.find("is not available"), std::string::npos) << printed;
        ASSERT_NE(handler->getPrimary(), nullptr);
        EXPECT_EQ(handler->getPrimary()->getName(), c.name);
    }
}

} // namespace

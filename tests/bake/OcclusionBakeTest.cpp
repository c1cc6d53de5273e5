#include "BakeScene.h"
#include "OcclusionBake.h"

#include "core/Matrix.h"
#include "core/MersenneTwister.h"
#include "frame/Frame.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"
#include "raytrace/GatherParameters.h"
#include "scene/Instance.h"
#include "scene/PerspectiveCamera.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include "support/CapturedOutput.h"
#include "support/ShaderContextFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;
using V2 = kx::Vec2<float>;

constexpr int kSize = 32;

// Grey and opaque; the bake pass replaces its shading.
class GreySurface final : public kx::SurfaceShaderInterface {
public:
    GreySurface() : SurfaceShaderInterface("grey", std::make_unique<kx::ShadingSampleInterface>()) { opaque = true; }
    void shade(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0.5f, 0.5f, 0.5f, 1); }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0, 0, 0, 0); }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(0, 0, 0, 0); }
};

// Quads by four corners (wound so that the face agrees with `normal`) and
// their UVs, each its own instance, and a camera.
struct Planes {
    Planes() {
        kx::Mtx4<float> cameraToWorld;
        cameraToWorld.setTranslation(0.0f, 5.0f, 5.0f);
        scene.addCamera(std::make_unique<kx::PerspectiveCamera>("cam", cameraToWorld, kx::CameraEnvironment(), 0.6f,
                                                                0.6f, V2(0, 0), kx::Camera::kDofNone, 0, 1.0f, 1.0f));
    }
    void addQuad(const std::string& name, const V3 (&corners)[4], const V3& normal, const V2 (&uvs)[4]) {
        auto list = std::make_unique<kx::VertexList>(4, 1);
        for (uint64_t i = 0; i < 4; ++i) {
            list->setVertex(i, corners[i], normal);
            list->setUVTangent(i, 0, uvs[i], V3(1, 0, 0), V3(0, 0, 1));
        }
        const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        kx::MaterialInterface* const materials[] = {&material, &material};
        std::unique_ptr<kx::Shape> shape = kx::Shape::createTriangles(name, std::move(list), indices, materials);
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::make_unique<kx::Instance>(name, kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()),
                          {}, 2);
    }
    // The floor y = 0 over x -1..0, z -0.5..0.5, UV (x + 1, z + 0.5), facing +y.
    void addFloor() {
        addQuad("floor", {V3(-1, 0, -0.5f), V3(-1, 0, 0.5f), V3(0, 0, 0.5f), V3(0, 0, -0.5f)}, V3(0, 1, 0),
                {V2(0, 0), V2(0, 1), V2(1, 1), V2(1, 0)});
    }

    std::vector<float> bake(const std::string& target, unsigned threads, std::vector<float>* z = nullptr) {
        nimbal::OcclusionBakeRequest request;
        request.target = target;
        request.resolution = kSize;
        request.raysPerSide = 8;
        request.maxDistance = 1.0f;
        request.threads = threads;
        request.cameraName = "cam";
        kx::Frame frame(kx::Vec2<int>(kSize, kSize));
        double seconds = 0;
        EXPECT_EQ(nimbal::bakeOcclusion(scene, request, services.services(), frame, seconds), kx::kFrontEndDone);
        std::vector<kx::Color> texels(kSize * kSize);
        EXPECT_TRUE(frame.readColorRegion("occlusion", kx::Region{0, 0, kSize, kSize, true}, texels.data(), -1));
        if (z) {
            z->assign(kSize * kSize, 0.0f);
            EXPECT_TRUE(frame.readFloatRegion("Z", kx::Region{0, 0, kSize, kSize, true}, z->data(), -1));
        }
        std::vector<float> visibility;
        for (const kx::Color& c : texels) visibility.push_back(c.r);
        return visibility;
    }

    const kx::RenderServices services;
    GreySurface grey;
    kx::MaterialInterface material{"grey", &grey, nullptr, nullptr};
    kx::Scene scene;
};

TEST(OcclusionBake, AnOpenPlaneIsUnoccludedEverywhere) {
    Planes planes;
    planes.addFloor();
    std::vector<float> z;
    const std::vector<float> v = planes.bake("floor", 2, &z);
    for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_GE(z[i], 0.0f) << i; // the floor covers the whole texture
        EXPECT_EQ(v[i], 1.0f) << i;
    }
}

// A floor point at distance d from an infinite wall, occluders counted up
// to D: cosine-weighted directions project uniformly onto the unit disk,
// and those whose component towards the wall is at least d / D are
// blocked, a circular segment of the disk.
double cornerVisibility(double d, double D) {
    const double a = d / D;
    if (a >= 1.0) return 1.0;
    return 1.0 - (std::acos(a) - a * std::sqrt(1.0 - a * a)) / std::numbers::pi;
}

TEST(OcclusionBake, TheCornerOfTwoPlanesMatchesTheAnalyticOcclusion) {
    Planes planes;
    planes.addFloor();
    // The wall x = 0 rising from the floor, facing it, far wider than the
    // occlusion distance.
    planes.addQuad("wall", {V3(0, 0, -20), V3(0, 0, 20), V3(0, 20, 20), V3(0, 20, -20)}, V3(-1, 0, 0),
                   {V2(0, 0), V2(1, 0), V2(1, 1), V2(0, 1)});
    const std::vector<float> v = planes.bake("floor", 2);
    // Column i lies at d = 1 - (i + 0.5) / 32 from the wall. The mean over
    // its 32 texels (2,048 rays) stays within 0.02 of the analytic value.
    // The last column is left out: half its samples lie on the wall's foot,
    // where the floor point is on the wall itself.
    for (int i = 0; i + 1 < kSize; ++i) {
        double mean = 0;
        for (int j = 0; j < kSize; ++j) mean += v[static_cast<size_t>(j * kSize + i)];
        mean /= kSize;
        const double d = 1.0 - (i + 0.5) / kSize;
        EXPECT_NEAR(mean, cornerVisibility(d, 1.0), 0.02) << "column " << i << " at d = " << d;
    }
    // The same bake on four threads gives the same texels.
    EXPECT_EQ(planes.bake("floor", 4), v);
}

// Each direction is the concentric map of its jittered stratum, lifted to
// the hemisphere about w: the same draws in double precision with the
// library's sine and cosine give it to float rounding, in every sector.
TEST(OcclusionBake, SamplerDirectionsFollowTheConcentricMapOfTheirStrata) {
    constexpr uint32_t side = 8;
    kx::MersenneTwister random(77);
    kx::MersenneTwister draws(77);
    nimbal::CosineOcclusionSampler sampler(side, random, 0);
    const V3 u(0, 0, 1);
    const V3 v(1, 0, 0);
    const V3 w(0, 1, 0);
    sampler.setFrame(u, v, w);
    for (uint32_t k = 0; k < side * side; ++k) {
        const V3 d = sampler.nextDirection();
        sampler.addSample(V3(1, 1, 1), 1, 0, 0);
        const double a = 2.0 * (k % side + double(draws.nextFloat())) / side - 1.0;
        const double b = 2.0 * (k / side + double(draws.nextFloat())) / side - 1.0;
        double r = 0;
        double phi = 0;
        if (a * a > b * b) {
            r = a;
            phi = std::numbers::pi / 4 * (b / a);
        } else if (b != 0) {
            r = b;
            phi = std::numbers::pi / 2 - std::numbers::pi / 4 * (a / b);
        }
        const double x = r * std::cos(phi);
        const double y = r * std::sin(phi);
        EXPECT_NEAR(d.dot(u), x, 4e-7) << "stratum " << k;
        EXPECT_NEAR(d.dot(v), y, 4e-7) << "stratum " << k;
        EXPECT_NEAR(d.dot(w), std::sqrt(std::max(0.0, 1 - x * x - y * y)), 2e-6) << "stratum " << k;
        EXPECT_NEAR(d.length(), 1.0f, 1e-6f) << "stratum " << k;
    }
    EXPECT_TRUE(sampler.isFinished());
    EXPECT_EQ(sampler.directionsAhead(), side * side);
}

// Directions worked out ahead are handed out only while the draws taken are
// those assumed; whatever others draw between directions, each direction is
// bit for bit the one worked out from its own stratum and draws, as a
// sampler that assumes draws that never come gives (past its first
// direction, it works each out when asked).
TEST(OcclusionBake, DirectionsWorkedOutAheadAreThoseOfTheDrawsTaken) {
    struct Case {
        const char* name;
        uint32_t side;
        uint32_t assumed;              // others' draws the sampler expects between directions
        std::vector<uint32_t> between; // others' draws after direction k, repeated
        bool askTwice;                 // the first stratum's direction asked for twice
        uint32_t ahead;                // directions handed out from a block
        uint32_t drawnBefore = 0;      // draws taken before the gather
    };
    const Case cases[] = {
        {"as assumed", 8, 1, {1}, false, 64},
        {"two blocks", 9, 1, {1}, false, 81},
        {"one stratum", 1, 1, {1}, false, 1},
        {"none between", 3, 0, {0}, false, 9},
        {"fewer than assumed", 8, 1, {0}, false, 1},
        {"more than assumed", 8, 1, {2}, false, 1},
        {"a shader draws once", 8, 1, {1, 1, 1, 4, 1}, false, 4},
        {"asked twice", 4, 1, {1}, true, 1},
        // The block's draws reach past the generator's next twist.
        {"across a twist", 8, 1, {1}, false, 64, 500},
    };
    const V3 u(0, 0, 1);
    const V3 v(1, 0, 0);
    const V3 w(0, 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kx::MersenneTwister random(91);
        for (uint32_t k = 0; k < c.drawnBefore; ++k) (void)random.nextUInt();
        kx::MersenneTwister reference = random;
        nimbal::CosineOcclusionSampler sampler(c.side, random, c.assumed);
        nimbal::CosineOcclusionSampler plain(c.side, reference, 1000);
        sampler.setFrame(u, v, w);
        plain.setFrame(u, v, w);
        for (uint32_t k = 0; !sampler.isFinished(); ++k) {
            const int repeats = c.askTwice && k == 0 ? 2 : 1;
            for (int i = 0; i < repeats; ++i) {
                const V3 d = sampler.nextDirection();
                const V3 e = plain.nextDirection();
                EXPECT_EQ(std::memcmp(&d, &e, sizeof d), 0) << "stratum " << k;
            }
            for (uint32_t other = c.between[k % c.between.size()]; other > 0; --other) {
                (void)random.nextUInt();
                (void)reference.nextUInt();
            }
            sampler.addSample(V3(1, 1, 1), 1, 0, 0);
            plain.addSample(V3(1, 1, 1), 1, 0, 0);
        }
        EXPECT_EQ(plain.directionsAhead(), 1u);
        EXPECT_EQ(sampler.directionsAhead(), c.ahead);
    }
}

// The shader context's occlusion gather draws from the generator as the
// bake's sampler assumes, so every direction comes from a block worked out
// ahead, under a canopy that blocks some of them as over open sky.
class OcclusionBakeGather : public sctest::ShadingScene {};

TEST_F(OcclusionBakeGather, DrawsAsItsSamplerAssumes) {
    sctest::TestMaterial floor{kx::Color(0.5f, 0.5f, 0.5f, 1.0f)};
    sctest::TestMaterial canopy{kx::Color(0.5f, 0.5f, 0.5f, 1.0f)};
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    addQuad("canopy", 0.5f, 0.5f, &canopy.material, kx::RenderStats::kDefault & ~kx::RenderStats::kPrimaryVisible);
    build();
    kx::GatherParameters parameters;
    parameters.sampleType = kx::GatherParameters::kOcclusion;
    parameters.space = 3;
    parameters.sampleCount = 64;
    parameters.maxDistance = 1.0f;
    for (const float x : {0.0f, 5.0f}) {
        uint32_t ahead = 0;
        float visibility = 0.0f;
        atHit(floor.surface, [&](kx::ShaderContext& context) {
            nimbal::CosineOcclusionSampler sampler(8, context.renderContext->getRandom(),
                                                   nimbal::CosineOcclusionSampler::kGatherOtherDraws);
            context.gather(sampler, parameters);
            ahead = sampler.directionsAhead();
            visibility = sampler.visibility();
        }, x);
        EXPECT_EQ(ahead, 64u) << "at x = " << x;
        if (x == 0.0f) EXPECT_LT(visibility, 0.9f);
        else EXPECT_EQ(visibility, 1.0f);
    }
}

TEST(OcclusionBake, TheBenchmarkSceneBakesItsSphere) {
    nimbal::BakeScene scene(32, 16);
    const kx::RenderServices services;
    RunStatistics statistics("Render");
    nimbal::OcclusionBakeRequest request;
    request.target = nimbal::BakeScene::targetName();
    request.resolution = kSize;
    request.raysPerSide = 4;
    request.threads = 2;
    request.cameraName = nimbal::BakeScene::cameraName();
    request.statistics = &statistics;
    kx::Frame frame(kx::Vec2<int>(kSize, kSize));
    double seconds = 0;
    ASSERT_EQ(nimbal::bakeOcclusion(scene.getScene(), request, services.services(), frame, seconds),
              kx::kFrontEndDone);
    std::vector<kx::Color> texels(kSize * kSize);
    std::vector<float> z(kSize * kSize);
    ASSERT_TRUE(frame.readColorRegion("occlusion", kx::Region{0, 0, kSize, kSize, true}, texels.data(), -1));
    ASSERT_TRUE(frame.readFloatRegion("Z", kx::Region{0, 0, kSize, kSize, true}, z.data(), -1));
    // The UVs cover the whole square.
    double top = 0, bottom = 0;
    for (int i = 0; i < kSize; ++i) {
        EXPECT_GE(z[static_cast<size_t>(i)], 0.0f);
        top += texels[static_cast<size_t>(2 * kSize + i)].r;
        bottom += texels[static_cast<size_t>((kSize - 3) * kSize + i)].r;
    }
    // The bumps shade each other everywhere (about 0.65 near the top); the
    // ground 0.1 below the lower pole blocks most of the rest (about 0.05).
    EXPECT_GT(top / kSize, 0.5);
    EXPECT_LT(bottom / kSize, 0.2);
    // One gather at each texel corner of the tile and no more: the texture
    // is one tile of 33 x 33 corners, 16 rays each, however much
    // neighbouring corners of the bumpy sphere differ.
    ASSERT_EQ(statistics.getChildren().size(), 1u);
    ASSERT_EQ(statistics.getChildren()[0]->getChildren().size(), 1u);
    const kx::RayCounter& rays = statistics.getChildren()[0]->getChildren()[0]->getRayCounter();
    EXPECT_EQ(rays.getRayCount(kx::RayOcclusion), 33u * 33u * 16u);
}

// The main job records every bake in its own statistics: the occlusion
// rays end there, under the bake's pass and texture, and no counter dies
// with counts that were never merged.
TEST(OcclusionBake, ItsRaysEndInTheRunStatistics) {
    Planes planes;
    planes.addFloor();
    RunStatistics statistics("Render");
    nimbal::OcclusionBakeRequest request;
    request.target = "floor";
    request.resolution = 8;
    request.raysPerSide = 2;
    request.cameraName = "cam";
    request.statistics = &statistics;
    kx::Frame frame(kx::Vec2<int>(8, 8));
    const std::string printed = testsupport::captureOutput([&] {
        double seconds = 0;
        EXPECT_EQ(nimbal::bakeOcclusion(planes.scene, request, planes.services.services(), frame, seconds),
                  kx::kFrontEndDone);
    });
    EXPECT_EQ(printed.find("was lost"), std::string::npos) << printed;
    ASSERT_EQ(statistics.getChildren().size(), 1u);
    const RunStatisticsEntry& pass = *statistics.getChildren()[0];
    EXPECT_EQ(pass.getName(), "occlusion");
    ASSERT_EQ(pass.getChildren().size(), 1u);
    EXPECT_EQ(pass.getChildren()[0]->getName(), "floorOcclusion");
    EXPECT_TRUE(pass.getChildren()[0]->getRayCounter().hasCounts());
}

} // namespace

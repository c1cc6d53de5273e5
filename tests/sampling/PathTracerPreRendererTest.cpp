// The path-tracer prepass renderer: settings read once, strata per tile,
// paths through an open plane under a uniform sky (every stored value is the
// sky's radiance, so the cache's irradiance is pi times it), the preview
// layer, the statistics lines, a disabled renderer and an abort that ends
// the render.
#include "sampling/PathTracerPreRenderer.h"

#include "config/AASettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "frame/Frame.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/ImageSample.h"
#include "sampling/PathTracerCacheInterface.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/RenderPass.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

// Gives the plane a flat albedo of 0.5 and no transparency. The preview check depends on the 0.5:
// the sky's red 0.8 becomes 0.4 in the pixels and its blue 0.2 becomes 0.1.
class GreySample final : public kx::ShadingSampleInterface {
public:
    kx::Color diffuseColor(kx::ShaderContext&) const override { return kx::Color(0.5f, 0.5f, 0.5f, 1.0f); }
    kx::Color transparency(kx::ShaderContext&) const override { return kx::Color(0, 0, 0, 0); }
};

class GreyShader final : public kx::SurfaceShaderInterface {
public:
    GreyShader() : kx::SurfaceShaderInterface("grey", std::make_unique<GreySample>()) {}
    void shade(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(); }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(); }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(); }
};

// Writes opaque black, so the non-black preview pixels expected further down can't have come from
// this pass.
class BeautyPass final : public kx::RenderPass {
public:
    BeautyPass() : RenderPass("beauty") {}
    void evaluate(kx::ShaderContext&, const kx::SurfaceShaderInterface*, kx::Color& out) const override {
        out = kx::Color(0, 0, 0, 1);
    }
};

// The colour ignores the context, so the bounce direction has no influence and the mean of the
// samples carries no noise; that is what permits tolerances of 1e-5. The three channels differ, so
// a swapped channel would fail the checks.
class Sky final : public kx::EnvironmentShaderInterface {
public:
    Sky() : EnvironmentShaderInterface("sky") {}
    [[nodiscard]] kx::Color environmentColor(kx::ShaderContext&) const override {
        return kx::Color(0.8f, 0.4f, 0.2f, 1.0f);
    }
};

// Keeps the mean of the stored values; no light manager of its own.
class RecordingCache final : public kx::PathTracerCacheInterface {
public:
    void addSample(kx::ShaderContext& context, const V3& value) override {
        // The rig renders with three threads, and the sum and the counters have to change
        // together. The tests read them without the lock, but only after the render has returned.
        std::lock_guard<std::mutex> guard(mutex);
        sum = sum + value;
        ++count;
        // The plane faces +z, so a correct normal has z = 1; the 0.99 leaves room for rounding. A
        // context without an intersection is not counted as bad.
        if (context.intersection && context.intersection->normal.z < 0.99f) ++badNormals;
    }
    void adjustMaterialColors(const kx::ShadingSampleInterface&, kx::Color&, kx::Color&) const override {}
    void adjustIntensitySaturation(const kx::ShadingSampleInterface&, int, V3&) const override {}
    [[nodiscard]] kx::LightManager* giLightManager() const override { return nullptr; }

    std::mutex mutex;
    V3 sum;
    int count = 0;
    int badNormals = 0;
};

class StopIO final : public kx::RenderIOInterface {
public:
    bool isAborted() override { return abort.load(); }
    void setLabel(const std::string&) override {}
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    std::atomic<bool> abort{false};
};

// An open plane z = 0 facing up that covers the frame, seen straight down;
// the camera rays carry the sky, which every bounce (there is no grid) sees.
struct Plane {
    // The material is given the address of the shader, and the instance that of the shape, so the
    // member order matters: shader before material and shape before instance, with destruction in
    // reverse. A Plane also has to stay where it was built, because these addresses point into it.
    Plane() : material("grey", &shader, nullptr, nullptr) {
        auto list = std::make_unique<kx::VertexList>(4, 1);
        // One world unit is one pixel. Starting at -1 instead of 0 keeps samples at the frame's
        // lower and left border off the plane's edge.
        const V3 corners[4] = {V3(-1, -1, 0), V3(1000, -1, 0), V3(1000, 1000, 0), V3(-1, 1000, 0)};
        for (uint64_t i = 0; i < 4; ++i) {
            list->setVertex(i, corners[i], V3(0, 0, 1));
            // All four vertices share the UV (0, 0), so no tangents could be derived from the UVs;
            // they are given explicitly and form a right-handed frame with the normal.
            list->setUVTangent(i, 0, V2(0, 0), V3(1, 0, 0), V3(0, 1, 0));
        }
        // Both triangles run counter-clockwise seen from +z, which agrees with the vertex normal
        // (0, 0, 1). They share the diagonal from corner 0 to corner 2, and the materials array
        // holds one entry per triangle.
        const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        kx::MaterialInterface* const materials[] = {&material, &material};
        shape = kx::Shape::createTriangles("plane", std::move(list), indices, materials);
        // The generator intersects the shape's own coordinates as if they were world coordinates,
        // so the instance must leave the plane where it is. A matrix that moved it would put the
        // converted intersection out of step with the ray.
        instance = std::make_unique<kx::Instance>("plane", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    }
    GreyShader shader;
    kx::MaterialInterface material;
    std::unique_ptr<kx::Shape> shape;
    std::unique_ptr<kx::Instance> instance;
};

class DownGenerator final : public kx::SampleGenerator {
public:
    DownGenerator(const Plane& plane, kx::EnvironmentShaderInterface* sky) : plane(plane), sky(sky) {}
    bool generate(const kx::ImageSample& sample, kx::Ray& ray, kx::Intersection& intersection, kx::RayHit& hit,
                  kx::RenderContext& context) override {
        // The sample's pixel position is used directly as world x and y. From height 10 along a
        // unit direction, the plane z = 0 lies at distance 10, the constant stored in the hit
        // below.
        ray.origin = V3(sample.x, sample.y, 10.0f);
        ray.direction = V3(0, 0, -1);
        ray.environment = sky;
        for (const kx::Triangle& t : plane.shape->triangles) {
            const V3 a = t.getPosition(0);
            const V3 e1 = t.getPosition(1) - a;
            const V3 e2 = t.getPosition(2) - a;
            // The ray runs along z, so the hit reduces to solving p - a = u e1 + v e2 in x and y
            // by Cramer's rule. For sample (4, 2) and the first triangle, p - a is (5, 3), e1
            // (1001, 0) and e2 (1001, 1001), giving u = 2/1001 and v = 3/1001, a hit. Sample (2,
            // 4) gives u = -2/1001 there and falls to the second triangle.
            const float det = e1.x * e2.y - e2.x * e1.y;
            const float px = sample.x - a.x;
            const float py = sample.y - a.y;
            const float u = (px * e2.y - e2.x * py) / det;
            const float v = (e1.x * py - px * e1.y) / det;
            // Edges count as inside, so a sample on the shared diagonal is taken by the first
            // triangle, and the break keeps the second from replacing it.
            if (u < 0 || v < 0 || u + v > 1) continue;
            hit.primitive = &t;
            hit.instance = plane.instance.get();
            hit.distance = 10.0f;
            hit.u = u;
            hit.v = v;
            break;
        }
        // The loop leaves the distance untouched on a miss, so this test relies on the hit
        // arriving with a negative one. The conversion uses the context's settings and object data
        // cache, which is why the rig fills in both.
        if (hit.distance >= 0)
            kx::IntersectionConverter(hit, ray, intersection, context.settings, context.objectDataCache).convert();
        return true;
    }
    const Plane& plane;
    kx::EnvironmentShaderInterface* sky;
};

struct Rig {
    Rig() : generator(plane, &sky) {
        // 40 x 30 pixels in tiles of 10 x 10 make 4 x 3 = 12 tiles, the number behind the path
        // counts expected below.
        frameSettings.resolution.set(kx::Vec2<int>(40, 30));
        frameSettings.tileSize.set(kx::Vec2<int>(10, 10));
        frameSettings.renderThreads.set(3u);
    }
    // The GI settings have to be set before this call, since the renderer takes its values from
    // them on construction. It is also handed the rig's registry and cache, so the rig should
    // outlive it, as it does in the tests by being declared first.
    std::unique_ptr<kx::PathTracerPreRenderer> make(bool enabled = true) {
        return std::make_unique<kx::PathTracerPreRenderer>(aaSettings, &registry, nullptr, gi, cache, enabled, false);
    }
    std::unique_ptr<kx::Frame> frame() {
        auto made = std::make_unique<kx::Frame>(frameSettings.resolution.get());
        // The layer's name is the one the preview is read back by. Its 64 x 64 memory tiles are
        // larger than the 10 x 10 render tiles, so different render threads write into the same
        // memory tile.
        EXPECT_TRUE(made->addLayer(new kx::TiledMemoryLayerT<kx::Color>("beauty", frameSettings.resolution.get(),
                                                                     kx::Vec2<int>(64, 64))));
        return made;
    }
    // Runs one render and returns what it printed. The object data cache and the context live only
    // for this call, so nothing may use them afterwards. The io pointer may be null, as in the
    // disabled case.
    std::string render(kx::PathTracerPreRenderer& renderer, kx::Frame& target, kx::RenderIOInterface* io) {
        kx::ObjectDataCache objectData(&registry, &beauty);
        kx::RenderContext context({.renderPass = &beauty,
                                   .settings = &renderSettings,
                                   .objectDataCache = &objectData,
                                   .frameSettings = &frameSettings});
        testing::internal::CaptureStdout();
        renderer.render(target, context, &generator, io);
        return testing::internal::GetCapturedStdout();
    }

    kx::GISettings gi;
    kx::FrameSettings frameSettings;
    kx::RenderSettings renderSettings;
    kx::AASettings aaSettings;
    kx::IntersectionExtraDataHandler registry;
    BeautyPass beauty;
    Sky sky;
    Plane plane;
    // Keeps a reference to the plane and a pointer to the sky, so both must be declared before it.
    DownGenerator generator;
    RecordingCache cache;
};

TEST(PathTracerPreRenderer, StrataOfATile) {
    struct Case {
        int32_t w, h;
        float accuracy;
        int32_t cols, rows;
    };
    // The accuracy scales the number of strata, not each side: 10 x 10 at 2.0 aims at 200, whose
    // root 14.14 is cut to 14 per side, or 196 strata. At 0.0 one stratum remains, and a 4 x 1
    // tile keeps its shape.
    for (const Case& c : {Case{32, 32, 1.0f, 32, 32}, Case{32, 32, 0.0f, 1, 1}, Case{4, 1, 1.0f, 4, 1},
                          Case{10, 10, 2.0f, 14, 14}}) {
        int32_t cols = 0;
        int32_t rows = 0;
        kx::PathTracerPreRenderer::strata(c.w, c.h, c.accuracy, cols, rows);
        EXPECT_EQ(cols, c.cols) << c.w << "x" << c.h << " at " << c.accuracy;
        EXPECT_EQ(rows, c.rows) << c.w << "x" << c.h << " at " << c.accuracy;
    }
}

TEST(PathTracerPreRenderer, SettingsAreReadOnce) {
    struct Case {
        int primary;
        unsigned fgDepth;
        int ptDepth;
        float energy;
        int rouletteStart;
        float termination;
        float energyLimit;
        bool cacheDirect;
    };
    // With final gathering, roulette starts at fgDepth and direct light is cached; with the path
    // tracer as primary, fgDepth 3 is ignored and the start is 0. The termination probability fits
    // 1 / (1 + ptDepth) with negative depths taken as 0: 5 gives 1/6, -4 gives 1. The energy limit
    // is held between 0.001 and 1, so 1.5 becomes 1 and 0 becomes 0.001.
    for (const Case& c : {Case{kx::LightIntegratorFinalGather, 3, 5, 0.95f, 3, 1.0f / 6.0f, 0.95f, true},
                          Case{kx::LightIntegratorPathTracer, 3, 0, 1.5f, 0, 1.0f, 1.0f, false},
                          Case{kx::LightIntegratorFinalGather, 1, -4, 0.0f, 1, 1.0f, 0.001f, true}}) {
        Rig rig;
        rig.gi.primaryIntegrator.set(c.primary);
        rig.gi.fgDepth.set(c.fgDepth);
        rig.gi.ptDepth.set(c.ptDepth);
        rig.gi.ptConservativeEnergyLimit.set(c.energy);
        auto renderer = rig.make();
        EXPECT_EQ(renderer->getRouletteStart(), c.rouletteStart);
        EXPECT_FLOAT_EQ(renderer->getTerminationProbability(), c.termination);
        EXPECT_FLOAT_EQ(renderer->getEnergyLimit(), c.energyLimit);
        EXPECT_EQ(renderer->getCacheDirectLight(), c.cacheDirect);
        EXPECT_FALSE(renderer->keepTargetLayer());
    }
}

TEST(PathTracerPreRenderer, OpenPlaneUnderUniformSkyStoresTheSkyRadiance) {
    Rig rig;
    auto renderer = rig.make();
    auto target = rig.frame();
    StopIO io;
    const std::string out = rig.render(*renderer, *target, &io);
    // 12 tiles of 10 x 10, 100 strata each; one diffuse bounce per path
    // before roulette may start (fgDepth 1), and it leaves the scene.
    EXPECT_EQ(renderer->getTracedPaths(), 1200u);
    // Only the bounce counts as a traced ray; counting the camera ray as well would give 2400.
    EXPECT_EQ(renderer->getTracedRays(), 1200u);
    EXPECT_EQ(renderer->getMaxPathLengthSeen(), 1u);
    // An assertion that stops the test, because the means below divide by a fixed 1200 and would
    // mislead with any other count.
    ASSERT_EQ(rig.cache.count, 1200);
    EXPECT_EQ(rig.cache.badNormals, 0);
    // The cache's irradiance, pi x the mean stored radiance, is that of a
    // plane under a uniform sky: pi L.
    EXPECT_NEAR(rig.cache.sum.x / 1200.0f, 0.8f, 1e-5f);
    EXPECT_NEAR(rig.cache.sum.y / 1200.0f, 0.4f, 1e-5f);
    EXPECT_NEAR(rig.cache.sum.z / 1200.0f, 0.2f, 1e-5f);

    EXPECT_NE(out.find("Path Tracer Rendering..."), std::string::npos) << out;
    EXPECT_NE(out.find("Total traced paths  : 1200"), std::string::npos) << out;
    EXPECT_NE(out.find("Total traced rays   : 1200"), std::string::npos) << out;
    EXPECT_NE(out.find("Average path length : 1.000000"), std::string::npos) << out;
    EXPECT_NE(out.find("Maximum path length : 1"), std::string::npos) << out;

    // Preview: every pixel holds the path's colour, sky x the grey albedo.
    std::vector<kx::Color> pixels(40 * 30);
    ASSERT_TRUE(target->readColorRegion("beauty", kx::Region{0, 0, 40, 30, true}, pixels.data(), -1));
    // The cache received 0.8 for red while the pixel shows 0.4: the stored value is the arriving
    // radiance, and the albedo enters only in the preview.
    for (const kx::Color& p : pixels) {
        EXPECT_NEAR(p.r, 0.4f, 1e-5f);
        EXPECT_NEAR(p.b, 0.1f, 1e-5f);
    }
}

TEST(PathTracerPreRenderer, DisabledRendersAndPrintsNothing) {
    Rig rig;
    auto renderer = rig.make(false);
    EXPECT_FALSE(renderer->isPrepassEnabled());
    auto target = rig.frame();
    // A null io is enough here, since a disabled renderer is expected to return without rendering.
    const std::string out = rig.render(*renderer, *target, nullptr);
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_EQ(rig.cache.count, 0);
    EXPECT_EQ(renderer->getTracedPaths(), 0u);
}

TEST(PathTracerPreRenderer, AbortEndsTheRenderWithNothingCounted) {
    Rig rig;
    auto renderer = rig.make();
    auto target = rig.frame();
    StopIO io;
    // Set before the render starts, so not even a first path may be counted.
    io.abort = true;
    const std::string out = rig.render(*renderer, *target, &io);
    EXPECT_EQ(rig.cache.count, 0);
    EXPECT_EQ(renderer->getTracedPaths(), 0u);
    // Unlike a disabled renderer, an aborted one still prints its statistics, here with zero
    // paths.
    EXPECT_NE(out.find("Total traced paths  : 0"), std::string::npos) << out;
}

} // namespace

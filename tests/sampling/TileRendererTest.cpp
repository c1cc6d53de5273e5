#include "sampling/TileRenderer.h"

#include "config/AASettings.h"
#include "config/FrameSettings.h"
#include "config/RenderSettings.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/ImageSample.h"
#include "scene/Camera.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/interfaces/RenderPass.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include "../frame/FrameTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

// The hit's UV in red and green and, in blue, the last of 1 to 3 draws
// (depending on where the hit is) from the thread's context generator, as
// lights and gathers draw.
class UVNoiseShader final : public kx::SurfaceShaderInterface {
public:
    UVNoiseShader() : SurfaceShaderInterface("uvNoise", std::make_unique<kx::ShadingSampleInterface>()) {}

    void shade(kx::ShaderContext& context, kx::Color& out) const override {
        kx::MersenneTwister& random = context.renderContext->getRandom();
        const int draws = 1 + static_cast<int>(context.intersection->position.x) % 3;
        float noise = 0.0f;
        for (int i = 0; i < draws; ++i) noise = random.nextFloat();
        out = kx::Color(context.intersection->uv.x, context.intersection->uv.y, noise, 1.0f);
    }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
};

// The hit position's x and y, divided by 1000, in red and green.
class PositionShader final : public kx::SurfaceShaderInterface {
public:
    PositionShader() : SurfaceShaderInterface("position", std::make_unique<kx::ShadingSampleInterface>()) {}

    void shade(kx::ShaderContext& context, kx::Color& out) const override {
        const V3& p = context.intersection->position;
        out = kx::Color(p.x / 1000.0f, p.y / 1000.0f, 0.0f, 1.0f);
    }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
};

// Leaves shading to the material.
class BeautyPass final : public kx::RenderPass {
public:
    BeautyPass() : RenderPass("beauty") {}
    void evaluate(kx::ShaderContext&, const kx::SurfaceShaderInterface*, kx::Color& out) const override {
        out = colorBlack;
    }
};

// A pass of `count` floats per sample that stores, for every hit it
// evaluates, (k + 1) x the hit's distance in float k of its slot.
class WidePass final : public kx::RenderPass {
public:
    WidePass(kx::IntersectionExtraDataHandler& registry, uint32_t count)
        : RenderPass("wide"), mapper("widePassOutput", count),
          slot(registry.define("widePassOutput", static_cast<int32_t>(count * 4))) {
        overridesShading = true;
        slotNames.insert("widePassOutput");
    }
    void evaluate(kx::ShaderContext& context, const kx::SurfaceShaderInterface*, kx::Color& out) const override {
        out = colorWhite;
        const kx::Intersection& hit = *context.intersection;
        if (!hit.objectData) return;
        unsigned char* bytes = hit.objectData->getSlot(slot);
        if (!bytes) return;
        for (uint32_t k = 0; k < mapper.componentCount(); ++k) {
            const float v = static_cast<float>(k + 1) * hit.distance;
            std::memcpy(bytes + 4 * k, &v, sizeof(float));
        }
    }
    [[nodiscard]] const kx::OutputMapper* getWideOutput() const override { return &mapper; }

    kx::WideOutputMapper mapper;
    int32_t slot;
};

// One colour wherever a ray leaves the scene.
class ConstantEnvironment final : public kx::EnvironmentShaderInterface {
public:
    explicit ConstantEnvironment(const kx::Color& colour) : EnvironmentShaderInterface("sky"), colour(colour) {}
    [[nodiscard]] kx::Color environmentColor(kx::ShaderContext&) const override { return colour; }

private:
    kx::Color colour;
};

// A camera whose only parts in rendering are its depth-of-field mode and its
// environment.
class LensCamera final : public kx::Camera {
public:
    LensCamera(int32_t mode, int32_t samples, const kx::CameraEnvironment& environment = kx::CameraEnvironment())
        : Camera("lens", kx::Mtx4<float>(), environment), mode(mode), samples(samples) {}
    void generateRay(const V2&, const V2&, kx::Ray&) const override {}
    [[nodiscard]] const V3& getEyePosition() const override { return eye; }
    [[nodiscard]] int32_t getDofMode() const override { return mode; }
    [[nodiscard]] int32_t getDofSamples() const override { return samples; }

private:
    int32_t mode;
    int32_t samples;
    V3 eye;
};

// Two triangles of one flat quad from (10, 5) to (70, 60) at z = 0, UV
// (x / 100, y / 70), and a triangle nearer the eye at z = 2 over part of it;
// or, for the whole-frame scenes, one quad covering (-1, -1) to (1000, 1000).
struct Geometry {
    Geometry(kx::SurfaceShaderInterface& shader, bool wholeFrame)
        : material("material", &shader, nullptr, nullptr) {
        if (wholeFrame) {
            shapes.push_back(quad(V2(-1, -1), V2(1000, 1000), 0.0f));
        } else {
            shapes.push_back(quad(V2(10, 5), V2(70, 60), 0.0f));
            shapes.push_back(triangle({V3(30, 20, 2), V3(90, 30, 2), V3(40, 68, 2)}));
        }
        for (const auto& s : shapes)
            instances.push_back(std::make_unique<kx::Instance>(s->getName(), kx::Mtx4<float>(), s.get(), nullptr,
                                                               kx::RenderStats()));
    }

    std::unique_ptr<kx::Shape> quad(const V2& lo, const V2& hi, float z) {
        auto list = std::make_unique<kx::VertexList>(4, 1);
        const V3 corners[4] = {V3(lo.x, lo.y, z), V3(hi.x, lo.y, z), V3(hi.x, hi.y, z), V3(lo.x, hi.y, z)};
        for (uint64_t i = 0; i < 4; ++i) {
            list->setVertex(i, corners[i], V3(0, 0, 1));
            list->setUVTangent(i, 0, V2(corners[i].x / 100.0f, corners[i].y / 70.0f), V3(1, 0, 0), V3(0, 1, 0));
        }
        const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        kx::MaterialInterface* const materials[] = {&material, &material};
        return kx::Shape::createTriangles("quad" + std::to_string(shapes.size()), std::move(list), indices,
                                          materials);
    }

    std::unique_ptr<kx::Shape> triangle(const std::vector<V3>& corners) {
        auto list = std::make_unique<kx::VertexList>(3, 1);
        for (uint64_t i = 0; i < 3; ++i) {
            list->setVertex(i, corners[i], V3(0, 0, 1));
            list->setUVTangent(i, 0, V2(corners[i].x / 100.0f, corners[i].y / 70.0f), V3(1, 0, 0), V3(0, 1, 0));
        }
        const uint32_t indices[] = {0, 1, 2};
        kx::MaterialInterface* const materials[] = {&material};
        return kx::Shape::createTriangles("tri", std::move(list), indices, materials);
    }

    kx::MaterialInterface material;
    std::vector<std::unique_ptr<kx::Shape>> shapes;
    std::vector<std::unique_ptr<kx::Instance>> instances;
};

// An orthographic camera looking down -z from z = 10 through the pixel
// position of each sample, intersecting the geometry directly and converting
// the nearest hit with the engine's converter.
class OrthoGenerator final : public kx::SampleGenerator {
public:
    explicit OrthoGenerator(const Geometry& geometry) : geometry(geometry) {}

    bool generate(const kx::ImageSample& sample, kx::Ray& ray, kx::Intersection& intersection, kx::RayHit& hit,
                  kx::RenderContext& context) override {
        ray.origin = V3(sample.x, sample.y, 10.0f);
        ray.direction = V3(0, 0, -1);
        ray.time = sample.time;
        for (const auto& instance : geometry.instances) {
            for (const kx::Triangle& t : instance->shape->triangles) {
                const V3 a = t.getPosition(0);
                const V3 e1 = t.getPosition(1) - a;
                const V3 e2 = t.getPosition(2) - a;
                const float det = e1.x * e2.y - e2.x * e1.y;
                const float px = sample.x - a.x;
                const float py = sample.y - a.y;
                const float u = (px * e2.y - e2.x * py) / det;
                const float v = (e1.x * py - px * e1.y) / det;
                if (u < 0 || v < 0 || u + v > 1) continue;
                const float distance = 10.0f - t.interpolatePosition(V2(u, v)).z;
                if (hit.distance >= 0 && hit.distance <= distance) continue;
                hit.primitive = &t;
                hit.instance = instance.get();
                hit.distance = distance;
                hit.u = u;
                hit.v = v;
            }
        }
        samples.fetch_add(1);
        if (onSample) onSample(sample);
        if (hit.distance < 0) return true;
        kx::IntersectionConverter(hit, ray, intersection, context.settings, context.objectDataCache).convert();
        intersection.rasterPosition = V2(sample.x, sample.y);
        return true;
    }

    const Geometry& geometry;
    std::atomic<int> samples{0};
    std::function<void(const kx::ImageSample&)> onSample; // called on render threads
};

// Progress and abort of a run; the abort can be raised from any thread.
class ScriptedIO final : public kx::RenderIOInterface {
public:
    bool isAborted() override { return abort.load(); }
    void setLabel(const std::string&) override {}
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float fraction) override {
        std::lock_guard<std::mutex> guard(mutex);
        progress.push_back(fraction);
    }
    [[nodiscard]] std::vector<float> reported() const {
        std::lock_guard<std::mutex> guard(mutex);
        return progress;
    }

    std::atomic<bool> abort{false};

private:
    mutable std::mutex mutex;
    std::vector<float> progress;
};

// Which of the two scenes a rig renders.
enum class Scene { Shapes, WholeFrame };

// Settings, pass, registry, scene, sample generator and a recording observer
// of one render; each render gets a main context of its own.
struct Rig {
    explicit Rig(Scene scene = Scene::WholeFrame, kx::Vec2<int> resolution = kx::Vec2<int>(100, 70))
        : geometry(scene == Scene::WholeFrame ? static_cast<kx::SurfaceShaderInterface&>(position) : noise,
                   scene == Scene::WholeFrame),
          generator(geometry) {
        frameSettings.resolution.set(resolution);
        frameSettings.depthChannel.set(true);
        frameSettings.motionChannel.set(true);
    }

    // A frame with the target colour layer and "Z" and "MV", storage tiles
    // of 64 x 64 as the frame render command makes them, with the rig's
    // observer on each of `observed`.
    std::unique_ptr<kx::Frame> makeFrame(std::initializer_list<const char*> observed = {}) {
        const kx::Vec2<int> size = frameSettings.resolution.get();
        auto frame = std::make_unique<kx::Frame>(size);
        EXPECT_TRUE(frame->addLayer(new kx::TiledMemoryLayerT<kx::Color>("beauty", size, kx::Vec2<int>(64, 64))));
        EXPECT_TRUE(frame->addLayer(new kx::TiledMemoryLayerT<float>("Z", size, kx::Vec2<int>(64, 64))));
        EXPECT_TRUE(frame->addLayer(new kx::TiledMemoryLayerT<kx::Color>("MV", size, kx::Vec2<int>(64, 64))));
        for (const char* layer : observed) EXPECT_TRUE(frame->addObserver(layer, &observer));
        return frame;
    }

    // Renders with `threads` threads through `renderer` (a fresh one when
    // null) and a main context over `pass` (the beauty pass when null).
    void render(kx::Frame& frame, unsigned threads, kx::RenderIOInterface* io = nullptr,
                const kx::RenderPass* pass = nullptr, kx::TileRenderer* renderer = nullptr,
                const kx::Camera* camera = nullptr) {
        if (!pass) pass = &beauty;
        frameSettings.renderThreads.set(threads);
        kx::ObjectDataCache objectData(&registry, pass);
        kx::RenderContext context({.renderPass = pass,
                                   .settings = &renderSettings,
                                   .camera = camera,
                                   .objectDataCache = &objectData,
                                   .frameSettings = &frameSettings});
        std::unique_ptr<kx::TileRenderer> own;
        if (!renderer) {
            own = std::make_unique<kx::TileRenderer>(aaSettings, &registry, nullptr);
            renderer = own.get();
        }
        renderer->render(frame, context, &generator, io);
    }

    kx::FrameSettings frameSettings;
    kx::RenderSettings renderSettings;
    kx::AASettings aaSettings;
    kx::IntersectionExtraDataHandler registry;
    BeautyPass beauty;
    PositionShader position;
    UVNoiseShader noise;
    Geometry geometry;
    OrthoGenerator generator;
    kxtest::CallLog log;
    kxtest::RecordingObserver observer{log};
};

std::vector<kx::Color> readColors(kx::Frame& frame, const std::string& name) {
    const kx::Vec2<int> r = frame.getResolution();
    std::vector<kx::Color> pixels(static_cast<size_t>(r.x) * r.y, kx::Color(-9, -9, -9, -9));
    EXPECT_TRUE(frame.readColorRegion(name, kx::Region{0, 0, r.x, r.y, true}, pixels.data(), -1));
    return pixels;
}

std::vector<float> readFloats(kx::Frame& frame, const std::string& name) {
    const kx::Vec2<int> r = frame.getResolution();
    std::vector<float> pixels(static_cast<size_t>(r.x) * r.y, -9.0f);
    EXPECT_TRUE(frame.readFloatRegion(name, kx::Region{0, 0, r.x, r.y, true}, pixels.data(), -1));
    return pixels;
}

// The regions pasted into `layer` as its observer heard them.
std::vector<kx::Region> pastedRegions(const kxtest::CallLog& log, const std::string& layer) {
    std::vector<kx::Region> regions;
    for (const kxtest::ObservedCall& call : log.all())
        if (call.slot.rfind("notify", 0) == 0 && call.layerName == layer) regions.push_back(call.region);
    return regions;
}

int countSlot(const kxtest::CallLog& log, const std::string& slot) {
    int n = 0;
    for (const kxtest::ObservedCall& call : log.all()) n += call.slot == slot ? 1 : 0;
    return n;
}

// The one image of the scene, whatever the thread count or tile order: each
// tile restarts its thread's generator from the tile's position, so even
// shading that draws random numbers gives the same pixels.
TEST(TileRenderer, OneAndFourThreadsRenderIdenticalLayers) {
    Rig rig(Scene::Shapes);
    auto single = rig.makeFrame();
    rig.render(*single, 1);
    const auto colour = readColors(*single, "beauty");
    const auto depth = readFloats(*single, "Z");
    const auto motion = readColors(*single, "MV");

    // The scene is really there: hits at both depths, background around.
    std::set<float> depths(depth.begin(), depth.end());
    EXPECT_TRUE(depths.count(-1.0f) && depths.count(10.0f) && depths.count(8.0f));
    EXPECT_FLOAT_EQ(colour[30 * 100 + 20].r, 0.2f);
    EXPECT_FLOAT_EQ(colour[30 * 100 + 20].g, 30.0f / 70.0f);
    EXPECT_EQ(colour[2 * 100 + 2].a, 0.0f) << "background";

    struct Run {
        unsigned threads;
        int scheme;
    };
    for (const Run run : {Run{4, 0}, Run{4, 3}, Run{3, 2}}) {
        rig.frameSettings.tileScheme.set(run.scheme);
        auto frame = rig.makeFrame();
        rig.render(*frame, run.threads);
        const auto c = readColors(*frame, "beauty");
        const auto z = readFloats(*frame, "Z");
        const auto mv = readColors(*frame, "MV");
        for (size_t i = 0; i < c.size(); ++i) {
            ASSERT_TRUE(kxtest::sameColor(c[i], colour[i]))
                << run.threads << " threads, scheme " << run.scheme << ", pixel " << i % 100 << "," << i / 100;
            ASSERT_EQ(z[i], depth[i]) << "pixel " << i;
            ASSERT_TRUE(kxtest::sameColor(mv[i], motion[i])) << "pixel " << i;
        }
    }
}

// Samples that leave the scene show the camera's environment for camera
// rays, times its intensity.
TEST(TileRenderer, MissesShowTheCameraEnvironment) {
    Rig rig(Scene::Shapes);
    ConstantEnvironment sky(kx::Color(0.1f, 0.2f, 0.3f, 0.4f));
    kx::CameraEnvironment environment;
    environment.shaders[kx::RayPrimary] = &sky;
    environment.intensities[kx::RayPrimary] = 0.5f;
    const LensCamera camera(kx::Camera::kDofNone, 0, environment);
    auto frame = rig.makeFrame();
    rig.render(*frame, 2, nullptr, nullptr, nullptr, &camera);
    const auto colour = readColors(*frame, "beauty");
    const kx::Color& background = colour[2 * 100 + 2];
    EXPECT_FLOAT_EQ(background.r, 0.05f);
    EXPECT_FLOAT_EQ(background.g, 0.1f);
    EXPECT_FLOAT_EQ(background.b, 0.15f);
    EXPECT_FLOAT_EQ(background.a, 0.2f);
    EXPECT_EQ(readFloats(*frame, "Z")[2 * 100 + 2], -1.0f);
}

// A 100 x 70 frame in 32 x 32 tiles: 4 x 3 tiles, the right column 4 pixels
// wide and the top row 6 high, every pixel pasted once into each layer, and
// the target flushed once at the end.
TEST(TileRenderer, PastesEveryPixelOnceAndFlushesTheTarget) {
    Rig rig;
    auto frame = rig.makeFrame({"beauty", "Z", "MV"});
    ScriptedIO io;

    rig.render(*frame, 4, &io);
    const kxtest::CallLog& log = rig.log;

    for (const char* layer : {"beauty", "Z", "MV"}) {
        const std::vector<kx::Region> regions = pastedRegions(log, layer);
        EXPECT_EQ(regions.size(), 12u) << layer;
        std::vector<int> covered(100 * 70, 0);
        std::multiset<std::pair<int, int>> sizes;
        for (const kx::Region& r : regions) {
            sizes.emplace(r.x1 - r.x0, r.y1 - r.y0);
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) ++covered[static_cast<size_t>(y * 100 + x)];
        }
        for (int c : covered) ASSERT_EQ(c, 1) << layer;
        EXPECT_EQ(sizes.count({32, 32}), 6u);
        EXPECT_EQ(sizes.count({4, 32}), 2u);
        EXPECT_EQ(sizes.count({32, 6}), 3u);
        EXPECT_EQ(sizes.count({4, 6}), 1u);
    }
    EXPECT_EQ(countSlot(log, "synchronizeColor"), 1) << "only the target layer is flushed";
    EXPECT_EQ(log.all().back().slot, "synchronizeColor");
    const std::vector<float> progress = io.reported();
    ASSERT_EQ(progress.size(), 12u);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);

    // Pixel centres lie at integer positions.
    const auto colour = readColors(*frame, "beauty");
    EXPECT_NEAR(colour[69 * 100 + 99].r, 0.099f, 1e-5f);
    EXPECT_NEAR(colour[69 * 100 + 99].g, 0.069f, 1e-5f);
}

// Pixel (100, 50) of the image, the region's lower corner, is pixel (0, 0)
// of the layers; only the region's 40 x 30 pixels are pasted.
TEST(TileRenderer, RegionRenderWritesFromTheRegionCorner) {
    Rig rig(Scene::WholeFrame, kx::Vec2<int>(200, 100));
    rig.frameSettings.regionRender.set(true);
    rig.frameSettings.regionLowerLeft.set(kx::Vec2<int>(100, 50));
    rig.frameSettings.regionTopRight.set(kx::Vec2<int>(140, 80));
    auto frame = rig.makeFrame({"beauty"});

    rig.render(*frame, 2);

    std::vector<int> covered(200 * 100, 0);
    for (const kx::Region& r : pastedRegions(rig.log, "beauty"))
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) ++covered[static_cast<size_t>(y * 200 + x)];
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) ASSERT_EQ(covered[static_cast<size_t>(y * 200 + x)], x < 40 && y < 30 ? 1 : 0);

    const auto colour = readColors(*frame, "beauty");
    EXPECT_NEAR(colour[0].r, 0.100f, 1e-5f);
    EXPECT_NEAR(colour[0].g, 0.050f, 1e-5f);
    EXPECT_NEAR(colour[29 * 200 + 39].r, 0.139f, 1e-5f);
    EXPECT_NEAR(colour[29 * 200 + 39].g, 0.079f, 1e-5f);
}

// Records, for every tile, its corner and the first draw the context's
// generator gives inside it.
class SeedRecorder final : public kx::TileRenderer {
public:
    using TileRenderer::TileRenderer;

    bool renderTile(kx::Frame& frame, const std::string& layerName, const kx::Region& tile, const kx::Region& region,
                    kx::RenderContext& context, kx::SampleGenerator* generator, kx::AntialiasInterface& sampler,
                    kx::TileBuffers& buffers) override {
        pending = &tile;
        return TileRenderer::renderTile(frame, layerName, tile, region, context, generator, sampler, buffers);
    }
    void shadeSample(kx::ShaderContext& context, float* out) override {
        if (pending) {
            firstDraws.emplace_back(std::make_pair(pending->x0, pending->y0), context.renderContext->getRandom().nextUInt());
            pending = nullptr;
        }
        TileRenderer::shadeSample(context, out);
    }

    const kx::Region* pending = nullptr; // one render thread only
    std::vector<std::pair<std::pair<int, int>, uint32_t>> firstDraws;
};

// Every tile restarts the generator from region width x tile y0 + tile x0:
// for a 640-pixel-wide region the tile at (64, 32) starts from 20544.
TEST(TileRenderer, EveryTileRestartsTheContextGeneratorFromItsCorner) {
    Rig rig(Scene::WholeFrame, kx::Vec2<int>(640, 64));
    rig.frameSettings.tileScheme.set(kx::TileSchemeLeftToRight);
    auto frame = rig.makeFrame();
    SeedRecorder renderer(rig.aaSettings, &rig.registry, nullptr);

    rig.render(*frame, 1, nullptr, nullptr, &renderer);

    ASSERT_EQ(renderer.firstDraws.size(), 40u);
    bool sawTile = false;
    for (const auto& [corner, draw] : renderer.firstDraws) {
        const uint32_t seed = static_cast<uint32_t>(640 * corner.second + corner.first);
        EXPECT_EQ(draw, kx::MersenneTwister(seed).nextUInt()) << corner.first << "," << corner.second;
        if (corner == std::make_pair(64, 32)) {
            sawTile = true;
            EXPECT_EQ(draw, kx::MersenneTwister(20544).nextUInt());
        }
    }
    EXPECT_TRUE(sawTile);
}

// Knows, on each render thread, the tile that thread is rendering.
class TileTracker final : public kx::TileRenderer {
public:
    using TileRenderer::TileRenderer;

    bool renderTile(kx::Frame& frame, const std::string& layerName, const kx::Region& tile, const kx::Region& region,
                    kx::RenderContext& context, kx::SampleGenerator* generator, kx::AntialiasInterface& sampler,
                    kx::TileBuffers& buffers) override {
        current = tile;
        return TileRenderer::renderTile(frame, layerName, tile, region, context, generator, sampler, buffers);
    }

    static thread_local kx::Region current;
};

thread_local kx::Region TileTracker::current;

// An abort raised in the middle of a tile: render still returns with every
// thread joined, the tile in progress stays unpasted, tiles finished before
// stay in the layer, and the last progress is the fraction finished.
TEST(TileRenderer, AbortStopsEveryThreadAndLeavesTheTileInProgressUnpasted) {
    int total = 0;
    {
        Rig rig;
        auto frame = rig.makeFrame();
        rig.render(*frame, 1);
        total = rig.generator.samples.load();
    }
    for (const unsigned threads : {1u, 4u}) {
        Rig rig;
        OrthoGenerator& generator = rig.generator;
        ScriptedIO io;
        std::mutex mutex;
        std::vector<kx::Region> abortedIn;
        generator.onSample = [&](const kx::ImageSample&) {
            if (generator.samples.load() >= total / 2 && !io.abort.exchange(true)) {
                std::lock_guard<std::mutex> guard(mutex);
                abortedIn.push_back(TileTracker::current);
            }
        };
        auto frame = rig.makeFrame({"beauty"});
        TileTracker renderer(rig.aaSettings, &rig.registry, nullptr);

        rig.render(*frame, threads, &io, nullptr, &renderer);

        ASSERT_EQ(abortedIn.size(), 1u);
        const kx::Region& inProgress = abortedIn[0];
        const std::vector<kx::Region> pasted = pastedRegions(rig.log, "beauty");
        // One thread has finished the tiles before half of all samples.
        if (threads == 1) {
            EXPECT_GT(pasted.size(), 0u);
        }
        EXPECT_LT(pasted.size(), 12u) << threads;
        for (const kx::Region& r : pasted) {
            EXPECT_FALSE(r.x0 == inProgress.x0 && r.y0 == inProgress.y0) << "the tile in progress was pasted";
        }
        const std::vector<float> progress = io.reported();
        const float last = progress.empty() ? 0.0f : progress.back();
        EXPECT_FLOAT_EQ(last, static_cast<float>(pasted.size()) / 12.0f) << threads;
        EXPECT_EQ(countSlot(rig.log, "synchronizeColor"), 1) << "the layer is flushed after an abort too";
    }
}

TEST(TileRenderer, AbortBeforeTheFirstTileRendersNothing) {
    Rig rig;
    ScriptedIO io;
    io.abort = true;
    auto frame = rig.makeFrame({"beauty"});
    rig.render(*frame, 4, &io);
    EXPECT_EQ(rig.generator.samples.load(), 0);
    EXPECT_TRUE(pastedRegions(rig.log, "beauty").empty());
    EXPECT_EQ(countSlot(rig.log, "synchronizeColor"), 1);
}

// Inverted regions, empty regions, tile sizes below 1 and no render threads
// render nothing; the layer is still flushed. An inverted region or a bad
// tile size says why.
TEST(TileRenderer, NothingToRenderStillFlushesTheLayer) {
    struct Case {
        const char* what;
        kx::Vec2<int> lower;
        kx::Vec2<int> upper;
        kx::Vec2<int> tileSize;
        unsigned threads;
        const char* warning; // null: silent
    };
    const Case cases[] = {
        {"inverted region", {60, 40}, {20, 50}, {32, 32}, 2, "Render region (60, 40) - (20, 50) is inverted"},
        {"inverted rows", {0, 40}, {50, 10}, {32, 32}, 2, "Render region (0, 40) - (50, 10) is inverted"},
        {"empty region", {30, 30}, {30, 60}, {32, 32}, 2, nullptr},
        {"zero tile width", {0, 0}, {50, 50}, {0, 32}, 2, "Invalid tileSize 0 x 32"},
        {"negative tile height", {0, 0}, {50, 50}, {32, -4}, 2, "Invalid tileSize 32 x -4"},
        {"no threads", {0, 0}, {50, 50}, {32, 32}, 0, nullptr},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.frameSettings.regionRender.set(true);
        rig.frameSettings.regionLowerLeft.set(c.lower);
        rig.frameSettings.regionTopRight.set(c.upper);
        rig.frameSettings.tileSize.set(c.tileSize);
        auto frame = rig.makeFrame({"beauty"});
        const std::string out = kxtest::captureStdout([&] { rig.render(*frame, c.threads); });
        EXPECT_EQ(rig.generator.samples.load(), 0) << c.what;
        EXPECT_TRUE(pastedRegions(rig.log, "beauty").empty()) << c.what;
        EXPECT_EQ(countSlot(rig.log, "synchronizeColor"), 1) << c.what;
        if (c.warning) {
            EXPECT_NE(out.find("WARNING"), std::string::npos) << c.what;
            EXPECT_NE(out.find(c.warning), std::string::npos) << c.what << ": " << out;
        } else {
            EXPECT_EQ(out, "") << c.what;
        }
    }
}

// A pass with a wide output of 9 floats fills a 9-channel layer: hits carry
// what the pass stored in their slot, background samples 0 in every channel.
TEST(TileRenderer, WideOutputFillsACustomFloatLayer) {
    Rig rig(Scene::Shapes);
    rig.frameSettings.depthChannel.set(false);
    rig.frameSettings.motionChannel.set(false);
    WidePass pass(rig.registry, 9);
    kx::Frame frame(kx::Vec2<int>(100, 70));
    ASSERT_TRUE(frame.addLayer(new kx::LinearMemoryLayerCF("wide", frame.getResolution(), 9)));
    kx::TileRenderer renderer(rig.aaSettings, &rig.registry, nullptr);

    rig.render(frame, 4, nullptr, &pass, &renderer);

    EXPECT_EQ(renderer.getChannelCount(), 9);
    std::vector<float> pixels(100 * 70 * 9, -9.0f);
    frame.getCustomFloatLayer("wide")->readRegion(kx::Region{0, 0, 100, 70, true}, pixels.data(), -1);
    const auto pixel = [&](int x, int y, int k) { return pixels[(static_cast<size_t>(y) * 100 + x) * 9 + k]; };
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(pixel(2, 2, k), 0.0f) << "background, channel " << k;
        EXPECT_FLOAT_EQ(pixel(15, 50, k), 10.0f * (k + 1)) << "the quad, channel " << k;
        EXPECT_FLOAT_EQ(pixel(40, 35, k), 8.0f * (k + 1)) << "the near triangle, channel " << k;
    }
}

// The distance-field mode samples four channels whatever the pass; a wide
// layer cannot take such tiles, and the renderer says so instead of reading
// past them.
TEST(TileRenderer, DistanceFieldModeKeepsFourChannels) {
    Rig rig(Scene::Shapes);
    rig.frameSettings.depthChannel.set(false);
    rig.frameSettings.motionChannel.set(false);
    rig.aaSettings.samplingMode.set(7);
    WidePass pass(rig.registry, 9);
    kx::Frame frame(kx::Vec2<int>(100, 70));
    ASSERT_TRUE(frame.addLayer(new kx::LinearMemoryLayerCF("wide", frame.getResolution(), 9)));
    ASSERT_TRUE(frame.addObserver("wide", &rig.observer));
    const std::string out = kxtest::captureStdout([&] { rig.render(frame, 1, nullptr, &pass); });
    EXPECT_NE(out.find("Tile of 4 channels not pasted into layer wide of 9 channels"), std::string::npos) << out;
    EXPECT_TRUE(pastedRegions(rig.log, "wide").empty());
}

// The distance-field sampler takes its search range and distance from the
// pass being rendered, and its tiles reach the layers.
TEST(TileRenderer, DistanceFieldModeBuildsTheSamplerFromThePass) {
    Rig rig;
    rig.frameSettings.motionChannel.set(false);
    rig.aaSettings.samplingMode.set(7);
    rig.beauty.distanceFieldSearchRange = 6;
    rig.beauty.distanceFieldMaxDistance = 2.5f;
    auto frame = rig.makeFrame({"beauty"});
    kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelGeneral, kx::DEBUG, true);
    const std::string out = kxtest::captureStdout([&] { rig.render(*frame, 1); });
    kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelGeneral, kx::DEBUG, false);
    EXPECT_NE(out.find("Distance Field Sampler initialize"), std::string::npos) << out;
    EXPECT_NE(out.find("Filter Size   : 6"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unknown sampling mode"), std::string::npos) << out;
    EXPECT_FALSE(pastedRegions(rig.log, "beauty").empty());
}

// 3D motion blur or a lens depth-of-field camera turn super-sampling into
// the temporal sampler and take the camera's lens samples; the renderer
// keeps both changes.
TEST(TileRenderer, TemporalSwitchChangesTheRenderersOwnSettings) {
    struct Case {
        int motionBlur;
        int dofMode; // -1: no camera
        int samplingMode;
        int expectedMode;
        unsigned expectedDofSamples;
    };
    const Case cases[] = {
        {kx::MotionBlur3D, -1, kx::SamplingSuperSampling, kx::SamplingTemporalEdge, 0},
        {kx::MotionBlur3D, 0, kx::SamplingSuperSampling, kx::SamplingTemporalEdge, 6},
        {kx::MotionBlur3D, -1, kx::SamplingAdaptive, kx::SamplingAdaptive, 0},
        {kx::MotionBlurOff, kx::Camera::kDofLens, kx::SamplingSuperSampling, kx::SamplingTemporalEdge, 6},
        {kx::MotionBlurOff, kx::Camera::kDofLens, kx::SamplingAdaptive, kx::SamplingAdaptive, 6},
        {kx::MotionBlur2D, kx::Camera::kDofPostFilter, kx::SamplingSuperSampling, kx::SamplingSuperSampling, 3},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.renderSettings.motionBlur.set(c.motionBlur);
        rig.aaSettings.samplingMode.set(c.samplingMode);
        rig.aaSettings.dofSamples.set(3);
        auto frame = rig.makeFrame();
        LensCamera camera(c.dofMode, 6);
        kx::TileRenderer renderer(rig.aaSettings, &rig.registry, nullptr);
        rig.render(*frame, 0, nullptr, nullptr, &renderer, c.dofMode >= 0 ? &camera : nullptr);
        EXPECT_EQ(renderer.getAASettings().samplingMode.get(), c.expectedMode);
        EXPECT_EQ(renderer.getAASettings().dofSamples.get(), c.expectedDofSamples);
        EXPECT_EQ(rig.aaSettings.samplingMode.get(), c.samplingMode) << "the caller's settings stay";
    }
}

} // namespace

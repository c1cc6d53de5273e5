// The gather pre-renderer over a traced scene: the gather events around and
// between its passes, where it asks the gather callbacks (first hits, and
// through transparent surfaces up to the depth limits), the preview it
// paints, and an abort.
#include "sampling/GatherPreRenderer.h"

#include "config/ADSSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "frame/Frame.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/base/Ray.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/ImageSample.h"
#include "scene/Instance.h"
#include "scene/motion/GatherEventHandler.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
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

using V3 = kx::Vec3<float>;

// Gives a fixed transparency that a test can change through Surface::sample(). The default is all
// zero, which lets nothing through.
class Sample final : public kx::ShadingSampleInterface {
public:
    Sample() : ShadingSampleInterface(&kx::ShaderContext::readShadingNormal) {}
    kx::Color transparency(kx::ShaderContext&) const override { return transparent; }
    kx::Color transparent{0, 0, 0, 0};
};

class Surface final : public kx::SurfaceShaderInterface {
public:
    explicit Surface(std::string name) : SurfaceShaderInterface(std::move(name), std::make_unique<Sample>()) {}
    void shade(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
    // Reads the same field as Sample::transparency, so the surface and its sample can't disagree.
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = sample().transparent; }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
    // The base class holds the sample by its interface. The cast holds because the constructor
    // above supplies a Sample and nothing here replaces it.
    [[nodiscard]] Sample& sample() const { return static_cast<Sample&>(*kx::SurfaceShaderInterface::sample); }
};

// Shares its name, "prepass", with the layer that GatherPrepass::render adds and pixel() reads
// back.
class Pass final : public kx::RenderPass {
public:
    Pass() : RenderPass("prepass") {}
    void evaluate(kx::ShaderContext&, const kx::SurfaceShaderInterface*, kx::Color& out) const override {
        out = colorBlack;
    }
};

// Looks straight down -z from z = 10 through (x, y) of the image.
class DownGenerator final : public kx::SampleGenerator {
public:
    bool generate(const kx::ImageSample& sample, kx::Ray& ray, kx::Intersection& intersection, kx::RayHit& hit,
                  kx::RenderContext& context) override {
        // Counted before the trace, so calls includes samples that hit nothing. The counter is
        // atomic because the fixture asks for three render threads, which share this one
        // generator.
        ++calls;
        ray.origin = V3(sample.x, sample.y, 10.0f);
        ray.direction = V3(0, 0, -1);
        kx::ShaderContext caster(nullptr, &ray, &context);
        // The intersection is filled in only after a hit. A miss leaves it as it came in, and the
        // method returns true in both cases.
        if (caster.intersect(ray, hit, 0.0f))
            (void)kx::IntersectionConverter(hit, ray, intersection, context.settings, nullptr).convert();
        return true;
    }
    std::atomic<int> calls{0};
};

// Keeps the event kinds in order of arrival. The fixture subscribes it to 2, 3 and 4, so other
// kinds don't show up in the log.
class EventLog final : public kx::GatherEventHandler::EventCallback {
public:
    void onEvent(int kind) override { kinds.push_back(kind); }
    std::vector<int> kinds;
};

struct AbortingIO final : public kx::RenderIOInterface {
    // The flag is atomic because Callback::gather may raise it on one thread while the renderer
    // polls it on another.
    bool isAborted() override { return abort.load(); }
    void setLabel(const std::string& text) override {
        // Guards the vector against labels set from several threads at once. The tests read labels
        // without the lock, which works because render() has returned by then.
        std::lock_guard<std::mutex> guard(mutex);
        labels.push_back(text);
    }
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}
    std::atomic<bool> abort{false};
    std::mutex mutex;
    std::vector<std::string> labels;
};

// Answers `answer` and counts its calls; checks that the gather record (the
// normal override) is set while it runs.
class Callback final : public kx::GatherEventHandler::GatherCallback {
public:
    void gather(kx::ShaderContext& context, V3* out) override {
        ++calls;
        // The exact comparison with 1 works because both squares carry the normal (0, 0, 1). A
        // miss is counted instead of asserted on the spot, and the test compares the total with 0
        // after the render.
        if (!context.normalOverride || context.normalOverride->z != 1.0f) ++missingRecords;
        // The caller may pass no output. When there is one, the answer is added to it, so what it
        // already holds is kept.
        if (out) *out += answer;
        // Raises the abort flag from inside the render, at the first gather call, which no code
        // outside render() could time so exactly.
        if (abortIO) abortIO->abort = true;
    }
    V3 answer{0, 0, 0};
    std::atomic<int> calls{0};
    std::atomic<int> missingRecords{0};
    // Borrowed, and null unless a test wants gathering to abort the render.
    AbortingIO* abortIO = nullptr;
};

// Spans -1 to size on both axes at height z. With size 20 it reaches beyond the 8 x 8 image on all
// sides, so each camera ray of the fixture meets it.
std::unique_ptr<kx::Shape> square(const std::string& name, float size, float z, kx::MaterialInterface* material) {
    auto list = std::make_unique<kx::VertexList>(4);
    const V3 c[4] = {V3(-1, -1, z), V3(size, -1, z), V3(size, size, z), V3(-1, size, z)};
    for (uint64_t i = 0; i < 4; ++i) list->setVertex(i, c[i], V3(0, 0, 1));
    // Two triangles that share the diagonal from corner 0 to corner 2, both counter-clockwise seen
    // from +z, in line with the normals. The materials array below has one entry per triangle.
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    kx::MaterialInterface* const materials[] = {material, material};
    return kx::Shape::createTriangles(name, std::move(list), indices, materials);
}

// An 8 x 8 image over an opaque floor at z = 0 and, when asked, a
// half-transparent sheet at z = 2 above it.
class GatherPrepass : public ::testing::Test {
protected:
    GatherPrepass()
        : floorMaterial("floor", &floor, nullptr, nullptr), sheetMaterial("sheet", &sheet, nullptr, nullptr) {
        floor.opaque = true;
        sheet.sample().transparent = kx::Color(0.5f, 0.5f, 0.5f, 0.5f);
        // Resolution and region must match the 8 x 8 frame and layer that render() creates, as the
        // expected sample counts rest on that size.
        frameSettings.resolution.set(kx::Vec2<int>(8, 8));
        frameSettings.regionTopRight.set(kx::Vec2<int>(8, 8));
        frameSettings.renderThreads.set(3u);
        gi.prepassMinSampleRate.set(-2);
        gi.prepassMaxSampleRate.set(0);
        for (int kind : {2, 3, 4}) EXPECT_TRUE(events.addEventCallback(&log, kind));
    }
    void place(std::unique_ptr<kx::Shape> shape) {
        // The raw pointer is taken before the move because the instance still needs the shape
        // after the scene has become its owner.
        kx::Shape* raw = shape.get();
        scene->addShape(std::move(shape));
        scene->addInstance(std::make_unique<kx::Instance>(raw->getName(), kx::Mtx4<float>(), raw, nullptr,
                                                         kx::RenderStats()),
                          {}, 2);
    }
    // Builds scene, grid and frame anew on each call, so a test can render several times with
    // changed settings. Callbacks, event log and labels belong to the fixture and carry over from
    // one call to the next.
    void render(bool preview, bool withSheet = false) {
        // The old grid was built on a pointer to the old scene, so it has to go before the next
        // line destroys that scene.
        grid.reset();
        scene = std::make_unique<kx::Scene>();
        place(square("floor", 20.0f, 0.0f, &floorMaterial));
        if (withSheet) place(square("sheet", 20.0f, 2.0f, &sheetMaterial));
        // Built after the shapes are placed, since the grid is constructed from the scene as it
        // stands at this point.
        grid = std::make_unique<kx::CompleteGrid>(scene.get(), &ads, nullptr, false, nullptr, nullptr);
        frame = std::make_unique<kx::Frame>(kx::Vec2<int>(8, 8));
        EXPECT_TRUE(frame->addLayer(
            new kx::TiledMemoryLayerT<kx::Color>("prepass", kx::Vec2<int>(8, 8), kx::Vec2<int>(64, 64))));
        kx::RenderContext context({.grid = grid.get(), .renderPass = &pass, .settings = &renderSettings,
                                   .frameSettings = &frameSettings});
        kx::GatherPreRenderer renderer(nullptr, nullptr, &events, preview, &gi, nullptr);
        EXPECT_FALSE(renderer.keepTargetLayer());
        renderer.render(*frame, context, &generator, &io);
    }
    // Reads a region one pixel wide and high, from (x, y) to (x + 1, y + 1), out of the frame that
    // the last render() left behind. A failed read is reported, but the method still returns.
    [[nodiscard]] kx::Color pixel(int x, int y) const {
        kx::Color c;
        EXPECT_TRUE(frame->readColorRegion("prepass", kx::Region{x, y, x + 1, y + 1, true}, &c, -1));
        return c;
    }

    // The materials take pointers to these surfaces, and members are built in order of declaration
    // and destroyed in reverse, so the surfaces come first and outlive the materials.
    Surface floor{"floorShader"};
    Surface sheet{"sheetShader"};
    kx::MaterialInterface floorMaterial;
    kx::MaterialInterface sheetMaterial;
    std::unique_ptr<kx::Scene> scene;
    kx::ADSSettings ads;
    kx::RenderSettings renderSettings;
    kx::FrameSettings frameSettings;
    kx::GISettings gi;
    Pass pass;
    kx::GatherEventHandler events;
    EventLog log;
    Callback callback;
    DownGenerator generator;
    AbortingIO io;
    // Declared after the scene so that it is destroyed before it, the same order that render()
    // keeps by hand.
    std::unique_ptr<kx::CompleteGrid> grid;
    std::unique_ptr<kx::Frame> frame;
};

// Rates -2 to 0: passes at steps 4, 2 and 1 (1 + 4 + 16 + 64 samples on
// the 8 x 8 image), event 3 after each, labelled from "GI calculation".
TEST_F(GatherPrepass, FiresEventsAroundAndBetweenThePasses) {
    events.addGatherCallback(&callback);
    render(false);
    EXPECT_EQ(log.kinds, (std::vector<int>{2, 3, 3, 3, 4}));
    // Steps 4, 2 and 1 put 2 x 2, 4 x 4 and 8 x 8 samples on the image. Each one meets the opaque
    // floor once, which makes 84 calls.
    EXPECT_EQ(callback.calls.load(), 4 + 16 + 64);
    EXPECT_EQ(callback.missingRecords.load(), 0);
    // A fatal check, because the lines below index into the labels.
    ASSERT_EQ(io.labels.size(), 3u);
    EXPECT_EQ(io.labels[0], "GI calculation (pass 1 of 3)");
    EXPECT_EQ(io.labels[2], "GI calculation (pass 3 of 3)");
}

TEST_F(GatherPrepass, WithoutCallbacksNothingIsRendered) {
    // Preview is on, yet with no gather callback registered there is nothing to paint: the opening
    // and closing events still come, but no pass and no camera ray.
    render(true);
    EXPECT_EQ(log.kinds, (std::vector<int>{2, 4}));
    EXPECT_EQ(generator.calls.load(), 0);
}

// Preview on: gathered irradiance (pi, pi, pi) on an opaque surface seen
// with weight 1 shows as 1; preview off leaves the layer black.
TEST_F(GatherPrepass, PreviewPaintsIrradianceOverPi) {
    for (const bool preview : {true, false}) {
        events.addGatherCallback(&callback);
        callback.answer = V3(3.14159265f, 3.14159265f, 3.14159265f);
        render(preview);
        // One pixel is enough, as the callback gives the same answer everywhere and the floor
        // fills the image.
        const kx::Color c = pixel(3, 5);
        EXPECT_NEAR(c.r, preview ? 1.0f : 0.0f, 1e-5f) << preview;
        EXPECT_NEAR(c.a, preview ? 1.0f : 0.0f, 1e-5f) << preview;
    }
}

// Through a half-transparent sheet the floor below is gathered too, unless
// the render is a bake (first hits only) or the depth limit allows only the
// camera ray.
TEST_F(GatherPrepass, FollowsTransparencyWithinTheLimits) {
    struct Case {
        int renderType;
        unsigned maxRayDepth;
        int hitsPerSample;
    };
    const Case cases[] = {{kx::RenderTypeRender, 6u, 2}, {kx::RenderTypeTextureBake, 6u, 1},
                          {kx::RenderTypeRender, 0u, 1}};
    // With the maximum also at 0 this leaves a single pass at step 1, that is 64 samples, so the
    // call count divides evenly into hits per sample.
    gi.prepassMinSampleRate.set(0);
    events.addGatherCallback(&callback);
    for (const Case& c : cases) {
        // The callback lives as long as the fixture, so its count has to start again for each
        // case.
        callback.calls = 0;
        frameSettings.renderType.set(static_cast<kx::RenderType>(c.renderType));
        renderSettings.maxRayDepth.set(c.maxRayDepth);
        render(false, true);
        // Sheet and floor give 128 calls in the first case. A bake, or a ray depth of 0, stops at
        // the sheet and gives 64.
        EXPECT_EQ(callback.calls.load(), 64 * c.hitsPerSample) << c.renderType << " " << c.maxRayDepth;
    }
}

TEST_F(GatherPrepass, AbortEndsThePrepassAndStillClosesIt) {
    events.addGatherCallback(&callback);
    callback.abortIO = &io;
    render(false);
    // How many calls still get through after the flag is raised depends on the threads, so the
    // count is only bounded: fewer than the 84 of a full run.
    EXPECT_LT(callback.calls.load(), 4 + 16 + 64);
    ASSERT_FALSE(log.kinds.empty());
    EXPECT_EQ(log.kinds.front(), 2);
    // Code that prepared something at event 2 can count on event 4 to clean up, even after an
    // abort.
    EXPECT_EQ(log.kinds.back(), 4);
}

} // namespace

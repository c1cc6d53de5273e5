/*
 * Checks the command that renders a pass into a frame, the command that runs an output shader on a
 * layer, and the generator that turns an image sample into a camera ray and its hit. The render
 * command drives StubRenderer, which draws nothing but logs its call in the list EventRecorder
 * also writes to, so one list shows the order of events. What the command did is then read from
 * the layers left in the frame, the captured log and the return value. The generator traces a real
 * grid holding one square, from a camera that keeps the inputs it was given.
 */
#include "frontend/RenderFrameCommand.h"

#include "config/ADSSettings.h"
#include "config/FrameSettings.h"
#include "core/Log.h"
#include "core/MemoryMappedFile.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/OutputShaderCommand.h"
#include "frontend/RenderSampleGenerator.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/RenderContext.h"
#include "sampling/ImageSample.h"
#include "sampling/TileRenderer.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/RenderPassTable.h"

#include "FrontEndTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using fetest::V2;
using fetest::V3;

// Smaller than one 64 x 64 tile and not square, so a layer that reported its tile size, or swapped
// width and height, would be noticed.
const kx::Vec2<int> kResolution(40, 30);

// Lets the test see when the command renders and decide whether the layer
// is kept.
class StubRenderer final : public kx::RendererInterface {
public:
    void render(kx::Frame& frame, kx::RenderContext&, kx::SampleGenerator*, kx::RenderIOInterface*) override {
        events.push_back("render");
        // Counted at this moment because the command may delete the pass layer again once the
        // render is over.
        layersDuringRender = frame.getLayers().size();
    }
    void renderThread(kx::Frame&, kx::RenderContext&, kx::SampleGenerator*) override {}
    [[nodiscard]] bool keepTargetLayer() const override { return keep; }

    // When false, the command drops the pass layer after the render, provided it made that layer
    // itself.
    bool keep = true;
    size_t layersDuringRender = 0;
    std::vector<std::string> events; // renders and the gather events around them
};

// Records the gather events it hears in the renderer's event list.
class EventRecorder final : public kx::GatherEventHandler::EventCallback {
public:
    // Refers to the renderer's own list instead of a copy, which is what puts events and renders
    // in one sequence. The recorder must not outlive that list.
    explicit EventRecorder(std::vector<std::string>& events) : events(events) {}
    void onEvent(int kind) override { events.push_back("event " + std::to_string(kind)); }
    std::vector<std::string>& events;
};

// A pass writing `count` floats per sample.
class WidePass final : public kx::RenderPass {
public:
    explicit WidePass(uint32_t count) : RenderPass("wide"), mapper("wideOutput", count) { overridesShading = true; }
    void evaluate(kx::ShaderContext&, const kx::SurfaceShaderInterface*, kx::Color& out) const override {
        out = colorBlack;
    }
    // A mapper returned here makes the command choose a LinearMemoryLayerCF with as many channels
    // as the mapper has, instead of a tiled colour layer.
    [[nodiscard]] const kx::OutputMapper* getWideOutput() const override { return &mapper; }
    kx::WideOutputMapper mapper;
};

// The command over a stub renderer, with depth and motion layers asked for.
class FrameRenderCommand : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so a test may change these settings without
    // affecting the next one.
    FrameRenderCommand() {
        frameSettings.depthChannel.set(true);
        frameSettings.motionChannel.set(true);
    }

    bool run(const kx::RenderPass& pass, const std::vector<kx::LayerObserver*>& observers = {}) {
        return runOn(frame, pass, observers);
    }
    // Context and command are new on each call. What lasts from one run to the next within a test
    // is the frame, the settings, the renderer, the events and the io, and the tests of layer
    // reuse depend on that.
    bool runOn(kx::Frame& target, const kx::RenderPass& pass, const std::vector<kx::LayerObserver*>& observers) {
        kx::RenderContext context({.renderPass = &pass, .frameSettings = &frameSettings, .noCaches = true});
        kx::RenderFrameCommand command(context, renderer, &gatherEvents, nullptr, "Rendering Frame",
                                       "Camera Render");
        return command.execute(target, observers, io);
    }

    kx::FrameSettings frameSettings;
    StubRenderer renderer;
    kx::GatherEventHandler gatherEvents;
    fetest::TestIO io;
    kx::Frame frame{kResolution};
    kx::NullRenderPass beauty;
};

TEST_F(FrameRenderCommand, MakesThePassLayerByItsOutputAndTheDepthAndMotionLayers) {
    ASSERT_TRUE(run(beauty));
    auto* colour = dynamic_cast<kx::TiledMemoryLayerT<kx::Color>*>(frame.getColorLayer("beauty"));
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->getTileSize().x, 64);
    EXPECT_EQ(colour->getTileSize().y, 64);
    EXPECT_EQ(colour->getResolution().x, kResolution.x);
    ASSERT_NE(frame.getFloatLayer("Z"), nullptr);
    ASSERT_NE(frame.getColorLayer("MV"), nullptr);
    // Pass, depth and motion layers make 3, and they are already there when the renderer starts.
    EXPECT_EQ(renderer.layersDuringRender, 3u);

    WidePass wide(6);
    ASSERT_TRUE(run(wide));
    auto* floats = dynamic_cast<kx::LinearMemoryLayerCF*>(frame.getCustomFloatLayer("wide"));
    ASSERT_NE(floats, nullptr);
    EXPECT_EQ(floats->getNumChannels(), 6);
    // Three layers from the first run plus "wide" make 4: the second run took over the depth and
    // motion layers it found.
    EXPECT_EQ(frame.getLayers().size(), 4u);
}

TEST_F(FrameRenderCommand, DepthAndMotionLayersOnlyWhenAsked) {
    frameSettings.depthChannel.set(false);
    frameSettings.motionChannel.set(false);
    ASSERT_TRUE(run(beauty));
    EXPECT_EQ(frame.getLayers().size(), 1u);
}

TEST_F(FrameRenderCommand, LayersAlreadyInTheFrameAreReused) {
    ASSERT_TRUE(run(beauty));
    const kx::Layer* pass = frame.getLayer("beauty");
    const kx::Layer* depth = frame.getLayer("Z");
    ASSERT_TRUE(run(beauty));
    // The same address and an unchanged count of 3 show that the layer was neither replaced nor
    // doubled.
    EXPECT_EQ(frame.getLayer("beauty"), pass);
    EXPECT_EQ(frame.getLayer("Z"), depth);
    EXPECT_EQ(frame.getLayers().size(), 3u);
}

TEST_F(FrameRenderCommand, DiscardingRendererDeletesOnlyTheLayerItMade) {
    renderer.keep = false;
    ASSERT_TRUE(run(beauty));
    EXPECT_EQ(frame.getLayer("beauty"), nullptr);
    EXPECT_NE(frame.getLayer("Z"), nullptr);
    EXPECT_NE(frame.getLayer("MV"), nullptr);

    // A pass layer from an earlier render is not the prepass's to delete.
    auto* earlier = new kx::TiledMemoryLayerT<kx::Color>("beauty", kResolution, kx::Vec2<int>(64, 64));
    // The layer is in the frame before the command starts, so the command finds it instead of
    // creating it. It has to survive although the renderer still asks for the target to be
    // discarded.
    ASSERT_TRUE(frame.addLayer(earlier));
    ASSERT_TRUE(run(beauty));
    EXPECT_EQ(frame.getLayer("beauty"), earlier);
}

TEST_F(FrameRenderCommand, LayerOfAnotherTypeFailsBeforeRendering) {
    struct Case {
        std::string layer;
        bool colour; // the layer put in the way is a colour layer (else float)
    };
    // Each case takes the name with the opposite kind of layer: the pass and "MV" need colour, "Z"
    // needs float. With "Z" in the way, the pass layer is fine and the failure comes from the
    // depth layer.
    for (const Case& c : {Case{"beauty", false}, Case{"Z", true}, Case{"MV", false}}) {
        SCOPED_TRACE(c.layer);
        // A new frame for each case keeps the wrong layer of one case from blocking the next.
        kx::Frame blocked(kResolution);
        if (c.colour) {
            ASSERT_TRUE(blocked.addLayer(new kx::TiledMemoryLayerT<kx::Color>(c.layer, kResolution, {64, 64})));
        } else {
            ASSERT_TRUE(blocked.addLayer(new kx::TiledMemoryLayerT<float>(c.layer, kResolution, {64, 64})));
        }
        renderer.events.clear();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(runOn(blocked, beauty, {}));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("RenderFrameCommand failed: target layer " + c.layer + " not defined"), std::string::npos);
        EXPECT_TRUE(renderer.events.empty());
    }
}

// 8192 x 4096 colours need a temporary file, and the folder has no room:
// the render fails before it starts instead of losing every pixel.
TEST_F(FrameRenderCommand, PassLayerWithoutMemoryFailsBeforeRendering) {
    kx::Frame large(kx::Vec2<int>(8192, 4096));
    kx::MemoryMappedFile::setTemporarySpaceLimit(0);
    testing::internal::CaptureStdout();
    // The result is kept and checked later, so that nothing can leave the test before the capture
    // has ended and the limit has been put back.
    const bool rendered = runOn(large, beauty, {});
    const std::string log = testing::internal::GetCapturedStdout();
    // The limit is set through a static function and so outlasts this test; left at 0, it could
    // fail later tests that need a temporary file.
    kx::MemoryMappedFile::setTemporarySpaceLimit(-1);
    EXPECT_FALSE(rendered);
    // Both lines are expected in this order: the layer reports its own failure first, then the
    // command names the layer it had to give up.
    EXPECT_NE(log.find("[ERROR]    Failed to initialize Tiled memory layer\n"
                       "[ERROR]    RenderFrameCommand failed: no memory for layer beauty\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(renderer.events.empty());
    // Neither the layer that failed nor a depth or motion layer may be left behind.
    EXPECT_TRUE(large.getLayers().empty());
}

TEST_F(FrameRenderCommand, RendersBetweenGatherEventsWithObserversOnThePassLayer) {
    EventRecorder recorder(renderer.events);
    ASSERT_TRUE(gatherEvents.addEventCallback(&recorder, kx::GatherEventHandler::kLayerStart));
    ASSERT_TRUE(gatherEvents.addEventCallback(&recorder, kx::GatherEventHandler::kLayerEnd));
    fetest::WaitingObserver observer(io);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(run(beauty, {&observer}));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[PROGRESS] Rendering Frame..."), std::string::npos);
    // The two registered kinds arrive as 5 and 6, one on either side of the render.
    EXPECT_EQ(renderer.events, (std::vector<std::string>{"event 5", "render", "event 6"}));
    // The frame also holds "Z" and "MV" by now, but the observer is attached to the pass layer
    // alone.
    EXPECT_EQ(observer.attached, std::vector<std::string>{"beauty"});
    EXPECT_EQ(io.getLabels(), std::vector<std::string>{"Rendering Frame"});
}

TEST_F(FrameRenderCommand, CancelledRenderFails) {
    // The stub renderer ignores this flag and has no return value, so the failure must come from
    // the command asking the io. The pass layer stays in the frame all the same.
    io.aborted = true;
    EXPECT_FALSE(run(beauty));
    EXPECT_NE(frame.getLayer("beauty"), nullptr);
}

TEST(OutputShaderCommand, RunsTheShaderOnItsLayerOrFails) {
    std::vector<fetest::RecordingOutputShader::Call> log;
    fetest::RecordingOutputShader passing("passing", log);
    // The last argument makes this shader report failure when it runs, which the command has to
    // pass on.
    fetest::RecordingOutputShader failing("failing", log, false);
    fetest::TestIO io;
    const kx::Region region{2, 3, 20, 10, true};
    kx::Frame frame(kResolution);

    // Built before the layer exists and run again after it was added. The second run succeeds, so
    // the layer is looked up by name in execute and not in the constructor.
    kx::OutputShaderCommand command(&passing, "beauty", region);
    EXPECT_EQ(command.getName(), "Output Shader");
    EXPECT_EQ(command.getMessageType(), kx::BENCH);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(command.execute(frame, {}, io));
    const std::string message = testing::internal::GetCapturedStdout();
    EXPECT_NE(message.find("OutputShaderCommand failed: target layer beauty not defined"), std::string::npos);
    // Unlike the render command, this one does not create a layer it cannot find.
    EXPECT_TRUE(frame.getLayers().empty());
    EXPECT_TRUE(log.empty());

    ASSERT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<kx::Color>("beauty", kResolution, {64, 64})));
    EXPECT_TRUE(command.execute(frame, {}, io));
    // A single entry shows that the earlier run, which had no layer, never reached the shader.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].layer, "beauty");
    EXPECT_EQ(log[0].region.x0, 2);
    EXPECT_EQ(log[0].region.y1, 10);
    EXPECT_FALSE(kx::OutputShaderCommand(&failing, "beauty", region).execute(frame, {}, io));
    // The layer exists here, so it is the null shader that makes the command return false.
    EXPECT_FALSE(kx::OutputShaderCommand(nullptr, "beauty", region).execute(frame, {}, io));
}

// Records what it was asked for and fires its ray from (0, 0, 5) through
// `target`, with differentials of one unit each.
class RecordingCamera final : public kx::Camera {
public:
    RecordingCamera() : Camera("recording", kx::Mtx4<float>(), kx::CameraEnvironment()) {}
    void generateRay(const V2& s, const V2& l, kx::Ray& ray) const override {
        screen = s;
        lens = l;
        ray.origin = V3(0, 0, 5);
        // With target (0, 0, 0) the direction is (0, 0, -1), towards the square; with (0, 0, 10)
        // it is (0, 0, 1), away from it. The target must differ from the origin, or a zero vector
        // would be normalised.
        ray.direction = vec3Normalized(target - ray.origin);
        // With ones going in, the values read after generate are the scale factors themselves.
        ray.dOdx = ray.dOdy = ray.dDdx = ray.dDdy = V3(1, 1, 1);
    }
    [[nodiscard]] const V3& getEyePosition() const override { return eye; }

    V3 target{0, 0, 0};
    V3 eye{0, 0, 5};
    // Mutable because generateRay is const and still has to record its arguments.
    mutable V2 screen;
    mutable V2 lens;
};

// One square of half width 1 at z = 0 in a grid.
struct GridScene {
    GridScene() {
        std::unique_ptr<kx::Shape> shape = fetest::makeSquare("floor", 1.0f, 0.0f, &material);
        // The instance needs the shape after its ownership has moved to the scene, so the raw
        // pointer is taken first.
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::make_unique<kx::Instance>("floor", kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()),
                          {}, 2);
        // Built last, once the scene holds the shape and the instance that the rays are to find.
        grid = std::make_unique<kx::CompleteGrid>(&scene, &adsSettings, nullptr, false, nullptr, nullptr);
    }
    kx::MaterialInterface material{"material", nullptr, nullptr, nullptr};
    kx::Scene scene;
    kx::ADSSettings adsSettings;
    // Members are destroyed in reverse order, so the grid goes before the settings and the scene
    // it was given pointers to, and the material goes last.
    std::unique_ptr<kx::CompleteGrid> grid;
};

// The generator of a frame of `resolution` over the square's grid, with the
// recording camera aimed at `target`, and a context to trace in.
struct GeneratorRig {
    GeneratorRig(kx::Vec2<int> resolution, const V3& target)
        : generator(camera, *world.grid, resolution),
          context({.grid = world.grid.get(), .camera = &camera, .noCaches = true}) {
        // Set after the generator was built, which works because the generator calls this very
        // camera for each sample.
        camera.target = target;
    }
    // A counter destroyed with counts still in it reports them as lost, so the rays traced by the
    // test are cleared first.
    ~GeneratorRig() { context.getRayCounter().reset(); }

    GridScene world;
    RecordingCamera camera;
    // Generator and context are initialised from world and camera, so they have to be declared
    // after them.
    kx::RenderSampleGenerator generator;
    kx::RenderContext context;
};

TEST(RenderSampleGenerator, MapsPixelsAndCarriesTheSampleIntoTheRay) {
    // Aimed away from the square, so nothing changes the ray after the camera.
    GeneratorRig rig(kx::Vec2<int>(640, 480), V3(0, 0, 10));
    const RecordingCamera& camera = rig.camera;

    kx::ImageSample sample;
    sample.lensU = 0.25f;
    sample.lensV = 0.75f;
    sample.time = 0.3f;
    sample.sampleId = 17;
    kx::Ray ray;
    kx::Intersection hit;
    kx::RayHit raw;
    // True although the ray hits nothing: a miss shows in raw and hit, not in the return value.
    EXPECT_TRUE(rig.generator.generate(sample, ray, hit, raw, rig.context));
    // The sample position was left at its default, and the result is the centre of pixel 0: (0 +
    // 0.5) / 640 = 0.00078125 across and 0.5 / 480, about 0.00104, up.
    EXPECT_FLOAT_EQ(camera.screen.x, 0.5f / 640.0f);
    EXPECT_FLOAT_EQ(camera.screen.y, 0.5f / 480.0f);
    EXPECT_FLOAT_EQ(camera.lens.x, 0.25f);
    EXPECT_FLOAT_EQ(camera.lens.y, 0.75f);
    EXPECT_FLOAT_EQ(ray.time, 0.3f);
    EXPECT_EQ(ray.sampleIndex, 17u);
    // Differentials per pixel: x ones by 1 / width, y ones by 1 / height.
    EXPECT_FLOAT_EQ(ray.dOdx.x, 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(ray.dDdx.y, 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(ray.dOdy.z, 1.0f / 480.0f);
    EXPECT_FLOAT_EQ(ray.dDdy.x, 1.0f / 480.0f);
    EXPECT_EQ(ray.flags & kx::Ray::kFlagDynamic, 0);

    // A miss leaves the record as it was.
    EXPECT_LT(raw.distance, 0.0f);
    EXPECT_FALSE(hit.isValid());
    EXPECT_EQ(rig.context.getRayCounter().getRayCount(kx::RayPrimary), 1u);
}

TEST(RenderSampleGenerator, HitIsConvertedAndFlagMarksAncestors) {
    GeneratorRig rig(kx::Vec2<int>(64, 64), V3(0, 0, 0));
    kx::ImageSample sample;
    sample.x = 12.0f;
    sample.y = 7.0f;
    sample.flags = 1;
    kx::Ray parent;
    kx::Ray ray;
    ray.parent = &parent;
    kx::Intersection hit;
    kx::RayHit raw;
    EXPECT_TRUE(rig.generator.generate(sample, ray, hit, raw, rig.context));
    EXPECT_TRUE(hit.isValid());
    // The camera aims at its target whatever the pixel, so the sample at (12, 7) still runs from z
    // = 5 to the square at z = 0.
    EXPECT_NEAR(hit.distance, 5.0f, 1e-4f);
    // The raster position is the sample's own, without the half pixel added for the camera.
    EXPECT_FLOAT_EQ(hit.rasterPosition.x, 12.0f);
    EXPECT_FLOAT_EQ(hit.rasterPosition.y, 7.0f);
    EXPECT_NE(ray.flags & kx::Ray::kFlagDynamic, 0);
    // The flag set in the sample reaches the parent ray as well as the ray itself.
    EXPECT_NE(parent.flags & kx::Ray::kFlagDynamic, 0);
}

} // namespace

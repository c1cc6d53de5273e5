/*
 * Drives the render front-end the way a host does and checks the image, the statistics tree, the
 * printed log and the host callbacks it leaves behind. The fixture owns what a request points to,
 * so a test changes the scene or settings first, then builds the front-end, then renders the first
 * output into the shared frame. Passes have to be requested from the table beforehand, because an
 * empty table is refused. The tests cover a normal run, the order of commands, failure,
 * cancellation, and the fallbacks for a wrong camera name or thread count. Where a run can end
 * badly, the status it returns is checked together with which commands were still recorded.
 */
#include "frontend/HLRenderRender.h"

#include "frame/Frame.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"
#include "imageio/LayerImageWriter.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"

#include "FrontEndTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using fetest::CameraScene;
using fetest::RecordingOutputShader;

// One camera render request: the scene and settings, the host's progress
// channel, render view, statistics, slot registry and gather events.
class CameraRender : public ::testing::Test {
protected:
    // The observer is given `io`, which is declared before it and so is already constructed at
    // this point.
    explicit CameraRender(bool withCamera = true) : world(withCamera), observer(io) {}

    // A front-end for the request, in a run of `services` (the engine's own
    // when null).
    std::unique_ptr<kx::HLRenderRender> makeFrontEnd(bool withObserver = true,
                                                     const kx::RunServices* services = nullptr) {
        // The request holds plain pointers to fixture members, so a front-end must not outlive the
        // fixture. The tests keep it in a local variable, which is destroyed first.
        return std::make_unique<kx::HLRenderRender>(kx::RenderRequest{
            .scene = &world.scene,
            .frameSettings = &world.frameSettings,
            .aaSettings = &world.aaSettings,
            .giSettings = &world.giSettings,
            .io = &io,
            .observer = withObserver ? &observer : nullptr,
            .statistics = &statistics,
            .services = services ? *services : engine.services()});
    }

    // Uses the fixture's pass table and frame, so a test must have called getPass for its output
    // before this.
    kx::FrontEndStatus renderFirstOutput(kx::HLRenderRender& frontEnd) {
        return fetest::renderFirstOutput(frontEnd, outputs, frame);
    }

    // The command names recorded under the first target of pass `pass`.
    std::vector<std::string> commandsOf(size_t pass) const {
        // The statistics nest as pass, then target, then command. A missing pass or target gives
        // an empty list, so a run that stopped early shows up as a failed comparison instead of an
        // access out of range.
        std::vector<std::string> names;
        const auto& passes = statistics.getChildren();
        if (pass >= passes.size() || passes[pass]->getChildren().empty()) return names;
        for (const auto& command : passes[pass]->getChildren()[0]->getChildren()) names.push_back(command->getName());
        return names;
    }

    // `failing` is the index of the shader that reports failure: with three names and failing = 1,
    // the second one fails. The default SIZE_MAX matches no index, so they all succeed.
    void addOutputShaders(const std::vector<std::string>& names, size_t failing = SIZE_MAX) {
        for (size_t i = 0; i < names.size(); ++i)
            world.camera->addOutputShader(std::make_unique<RecordingOutputShader>(names[i], shaderLog, i != failing));
    }

    // The region's upper bounds are exclusive, so one pixel spans x to x + 1: (16, 12) is read as
    // the region from (16, 12) to (17, 13).
    kx::Color colorAt(const std::string& layer, int x, int y) {
        kx::Color c;
        frame.readColorRegion(layer, kx::Region{x, y, x + 1, y + 1, true}, &c, -1);
        return c;
    }
    float depthAt(int x, int y) {
        // Starts at 0, a value the depth checks below reject, so a read that stored nothing would
        // be noticed.
        float z = 0.0f;
        frame.readFloatRegion("Z", kx::Region{x, y, x + 1, y + 1, true}, &z, -1);
        return z;
    }

    // Declared first, so it is destroyed after the other members.
    const kx::RenderServices engine{};
    CameraScene world;
    fetest::TestIO io;
    fetest::WaitingObserver observer;
    RunStatistics statistics{"Render"};
    // Starts empty; getPass adds a pass when it is asked for one by name.
    kx::RenderPassTable outputs;
    // The checks rely on this size: pixel (16, 12) is at the centre, and a full-frame region ends
    // at 32 and 24.
    kx::Frame frame{kx::Vec2<int>(32, 24)};
    // Shared by the shaders from addOutputShaders, so the order of its entries is the order of
    // calls across shaders.
    std::vector<RecordingOutputShader::Call> shaderLog;
};

// A run without a lights service still finishes with the normal status; the lack is reported as an
// error line, not as a failed render.
TEST_F(CameraRender, RunWithoutLightsSaysSoOnceAndStillWritesItsImage) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    // A copy, so clearing the lights leaves the fixture's own services as they were.
    kx::RunServices noLights = engine.services();
    noLights.lights = nullptr;
    auto frontEnd = makeFrontEnd(true, &noLights);
    testing::internal::CaptureStdout();
    const kx::FrontEndStatus status = renderFirstOutput(*frontEnd);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, kx::kFrontEndDone) << printed;
    const std::string missing = "[ERROR]    The run has no lights service";
    // Equal results from find and rfind mean one occurrence. They are also equal when the text is
    // absent, since both give npos, which is why the npos check is needed as well.
    const size_t first = printed.find(missing);
    EXPECT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(first, printed.rfind(missing));

    // Unlit, but rendered: the card is black and opaque, and the image is
    // written.
    const kx::Color card = colorAt("beauty", 16, 12);
    EXPECT_FLOAT_EQ(card.r, 0.0f);
    EXPECT_FLOAT_EQ(card.a, 1.0f);
    // The process id keeps test processes running at the same time from writing to the same file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("nimbal-unlit-" + std::to_string(::getpid()) + ".tga");
    const kx::ColorCorrectionSettings none;
    EXPECT_TRUE(writeLayerImage(frame, "beauty", file.string(), none, {.format = kx::ImageFormatTGA}));
    // A TGA header takes 18 bytes, so a larger file holds more than the header.
    EXPECT_GT(std::filesystem::file_size(file), 18u);
    std::filesystem::remove(file);
}

// The reference run with the fixture's settings unchanged: no prepass, one target, and one command
// in the list.
TEST_F(CameraRender, ProtocolRendersBeautyDepthAndMotionLayers) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    auto frontEnd = makeFrontEnd();
    EXPECT_EQ(frontEnd->prepassCount(), 0);
    EXPECT_EQ(frontEnd->targetCount(), 1);
    ASSERT_EQ(renderFirstOutput(*frontEnd), kx::kFrontEndDone);
    EXPECT_EQ(frontEnd->outputCount(), 1);
    // The single output was already taken while rendering, so the iteration has come to its end.
    EXPECT_EQ(frontEnd->nextOutput(), nullptr);

    ASSERT_NE(frame.getColorLayer("beauty"), nullptr);
    ASSERT_NE(frame.getFloatLayer("Z"), nullptr);
    ASSERT_NE(frame.getColorLayer("MV"), nullptr);
    EXPECT_EQ(frame.getLayers().size(), 3u);

    // The white card in the middle, the grey floor around it, nothing in
    // the corners: the floor is half as bright as the card under the same
    // light, and depths are the distances from the eye.
    const kx::Color card = colorAt("beauty", 16, 12);
    const kx::Color floor = colorAt("beauty", 23, 12);
    EXPECT_GT(card.r, 0.05f);
    EXPECT_FLOAT_EQ(card.a, 1.0f);
    EXPECT_NEAR(floor.r, 0.5f * card.r, 1e-4f);
    EXPECT_NEAR(depthAt(16, 12), 4.0f, 0.01f);
    EXPECT_GT(depthAt(23, 12), 5.0f);
    EXPECT_LT(depthAt(23, 12), 5.1f);
    // A pixel whose ray hits nothing holds the depth -1, which cannot be mistaken for a distance.
    EXPECT_FLOAT_EQ(depthAt(0, 0), -1.0f);
    const kx::Color motion = colorAt("MV", 16, 12);
    EXPECT_FLOAT_EQ(motion.r, 0.0f);
    EXPECT_FLOAT_EQ(motion.g, 0.0f);

    // Recorded under the output and its one target; the host view watched
    // the pass layer and was released once.
    ASSERT_EQ(statistics.getChildren().size(), 1u);
    EXPECT_EQ(statistics.getChildren()[0]->getName(), "beauty");
    EXPECT_EQ(statistics.getChildren()[0]->getChildren()[0]->getName(), "shape");
    EXPECT_EQ(commandsOf(0), std::vector<std::string>{"Camera Render"});
    EXPECT_EQ(observer.attached, std::vector<std::string>{"beauty"});
    EXPECT_GT(observer.regions.load(), 0);
    EXPECT_EQ(observer.waits, 1);
    EXPECT_EQ(io.doneCount.load(), 1);
    const std::vector<std::string> labels = io.getLabels();
    // Looks for the label anywhere in the list, so further labels before or after it do not
    // matter.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Rendering Frame"), labels.end());
}

// Switching premultiply off is what puts "Post Filter" into the list; the tests that leave the
// setting alone record no such command. It has to come before the output shaders, which then work
// on the finished layer.
TEST_F(CameraRender, CommandListIsRenderThenPremultiplyThenOutputShaders) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    world.frameSettings.premultiply.set(false);
    addOutputShaders({"first", "second", "third"});
    auto frontEnd = makeFrontEnd();
    ASSERT_EQ(renderFirstOutput(*frontEnd), kx::kFrontEndDone);

    // The three shaders are recorded under the same command name, so their order can be told only
    // from shaderLog below.
    EXPECT_EQ(commandsOf(0), (std::vector<std::string>{"Camera Render", "Post Filter", "Output Shader",
                                                       "Output Shader", "Output Shader"}));
    ASSERT_EQ(shaderLog.size(), 3u);
    const char* order[] = {"first", "second", "third"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(shaderLog[i].shader, order[i]);
        EXPECT_EQ(shaderLog[i].layer, "beauty");
        EXPECT_EQ(shaderLog[i].region.x1, 32);
        EXPECT_EQ(shaderLog[i].region.y1, 24);
        EXPECT_TRUE(shaderLog[i].region.valid);
    }
    // The premultiplied result took the pass layer's place.
    EXPECT_NE(frame.getColorLayer("beauty"), nullptr);
    // The filter's result is not left behind under its temporary name.
    EXPECT_EQ(frame.getLayer("beauty_premultiply"), nullptr);
}

// The second of three shaders fails. It was called and is recorded, so the log has two entries and
// the statistics three names, counting the camera render; the third shader leaves no trace. The
// host is still told once that the run is done.
TEST_F(CameraRender, FailingCommandGivesStatusTwoAndSkipsTheRest) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    addOutputShaders({"first", "second", "third"}, 1);
    auto frontEnd = makeFrontEnd();
    testing::internal::CaptureStdout();
    EXPECT_EQ(renderFirstOutput(*frontEnd), kx::kFrontEndError);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Error executing command Output Shader, aborting"), std::string::npos);
    ASSERT_EQ(shaderLog.size(), 2u);
    EXPECT_EQ(commandsOf(0), (std::vector<std::string>{"Camera Render", "Output Shader", "Output Shader"}));
    EXPECT_EQ(io.doneCount.load(), 1);
}

// The name is taken by a float layer, so the lookup of a colour layer called "beauty" finds
// nothing and the camera render fails before the output shader gets its turn.
TEST_F(CameraRender, PassLayerOfAnotherTypeFailsTheFrameRender) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    addOutputShaders({"first"});
    ASSERT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<float>("beauty", kx::Vec2<int>(32, 24),
                                                                 kx::Vec2<int>(64, 64))));
    // Also covers a request whose observer is null.
    auto frontEnd = makeFrontEnd(false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(renderFirstOutput(*frontEnd), kx::kFrontEndError);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("RenderFrameCommand failed: target layer beauty not defined"), std::string::npos);
    EXPECT_TRUE(shaderLog.empty());
    // The layer that was there first is neither removed nor replaced.
    EXPECT_NE(frame.getFloatLayer("beauty"), nullptr);
}

// Cancelling has its own status, distinct from an error. The interrupted camera render is still
// recorded, the shader after it does not run, and the host gets its one done call as in a finished
// run.
TEST_F(CameraRender, CancellationFromTheProgressInterfaceGivesStatusOne) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    addOutputShaders({"first"});
    io.abortOnProgress = true;
    auto frontEnd = makeFrontEnd();
    EXPECT_EQ(renderFirstOutput(*frontEnd), kx::kFrontEndStopped);
    EXPECT_TRUE(shaderLog.empty());
    EXPECT_EQ(commandsOf(0), std::vector<std::string>{"Camera Render"});
    EXPECT_EQ(io.doneCount.load(), 1);
}

// The passes are requested as shadow, then beauty, so the order seen below cannot come from the
// order of the requests. Nothing is rendered here: stepping through outputs and targets is enough
// to open their statistics entries.
TEST_F(CameraRender, OutputsComeInNameOrderWithOneTargetEach) {
    ASSERT_NE(outputs.getPass("shadow"), nullptr);
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    auto frontEnd = makeFrontEnd();
    ASSERT_EQ(frontEnd->setOutputs(&outputs), kx::kFrontEndDone);
    EXPECT_EQ(frontEnd->outputCount(), 2);
    frontEnd->beginOutputs();
    std::vector<std::string> seen;
    while (kx::RenderPass* pass = frontEnd->nextOutput()) {
        std::string target;
        // nextTarget fills in the name and returns true for the one target, then returns false.
        // The name is checked between the two calls because both write to the same string.
        ASSERT_TRUE(frontEnd->nextTarget(target));
        EXPECT_EQ(target, "shape");
        EXPECT_FALSE(frontEnd->nextTarget(target));
        seen.push_back(pass->name);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"beauty", "shadow"}));
    ASSERT_EQ(statistics.getChildren().size(), 2u);
    EXPECT_EQ(statistics.getChildren()[1]->getName(), "shadow");
    EXPECT_EQ(statistics.getChildren()[1]->getChildren().size(), 1u);
}

// A table without passes and a null table are refused alike, and iterating afterwards simply
// yields no output.
TEST_F(CameraRender, EmptyRequestIsRefused) {
    auto frontEnd = makeFrontEnd();
    testing::internal::CaptureStdout();
    EXPECT_EQ(frontEnd->setOutputs(&outputs), kx::kFrontEndError);
    EXPECT_EQ(frontEnd->setOutputs(nullptr), kx::kFrontEndError);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[WARNING]  No output specified, sorry"), std::string::npos);
    frontEnd->beginOutputs();
    EXPECT_EQ(frontEnd->nextOutput(), nullptr);
}

// The camera name is settled while the front-end is constructed, which is why the output is
// captured around makeFrontEnd. The front-end corrects its own settings to "persp", while the
// host's keep "front".
TEST_F(CameraRender, UnknownCameraNameFallsBackToTheFirstCamera) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    world.frameSettings.cameraName.set("front");
    testing::internal::CaptureStdout();
    auto frontEnd = makeFrontEnd();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Camera front not found, using camera persp instead!"), std::string::npos);
    EXPECT_EQ(frontEnd->getFrameSettings().cameraName.get(), "persp");
    EXPECT_EQ(world.frameSettings.cameraName.get(), "front");
    EXPECT_EQ(renderFirstOutput(*frontEnd), kx::kFrontEndDone);
    EXPECT_GT(colorAt("beauty", 16, 12).r, 0.05f);
}

// A setting of 0 becomes 1 in the front-end's own settings at construction, before any rendering
// starts.
TEST_F(CameraRender, RenderThreadSettingBelowOneStillRenders) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    world.frameSettings.renderThreads.set(0u);
    auto frontEnd = makeFrontEnd();
    EXPECT_EQ(frontEnd->getFrameSettings().renderThreads.get(), 1u);
    ASSERT_EQ(renderFirstOutput(*frontEnd), kx::kFrontEndDone);
    EXPECT_GT(colorAt("beauty", 16, 12).r, 0.05f);
}

// A request for a scene without any camera.
class CameraRenderWithoutCamera : public CameraRender {
protected:
    CameraRenderWithoutCamera() : CameraRender(false) {}
};

// Construction reports the missing camera but still gives a usable object; the error status comes
// from the later calls.
TEST_F(CameraRenderWithoutCamera, EveryStepThatNeedsTheCameraFailsWithStatusTwo) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    testing::internal::CaptureStdout();
    auto frontEnd = makeFrontEnd();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[ERROR]    Camera persp not found, Failed!"), std::string::npos);
    // With no camera to fall back to, the requested name stays as it was.
    EXPECT_EQ(frontEnd->getFrameSettings().cameraName.get(), "persp");

    // A fresh capture, so the message checked below must come from these calls and not from the
    // constructor.
    testing::internal::CaptureStdout();
    EXPECT_EQ(frontEnd->runPrepass(frame), kx::kFrontEndError);
    EXPECT_EQ(frontEnd->runPrepassFinalize(), kx::kFrontEndError);
    EXPECT_EQ(renderFirstOutput(*frontEnd), kx::kFrontEndError);
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("camera persp not found in scene"), std::string::npos);
    EXPECT_TRUE(frame.getLayers().empty());
    // Unlike a run in which a command fails, this one ends before the command list starts, so the
    // host gets no done call and the frame gets no layers.
    EXPECT_EQ(io.doneCount.load(), 0);
}

} // namespace

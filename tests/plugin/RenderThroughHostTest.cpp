// A small engine-built scene rendered by the camera front-end with the
// host's I/O and observers: what the host's render view and progress
// channels receive.
#include "plugin/VexaRenderIO.h"
#include "plugin/VexaRenderObserver.h"

#include "core/Color.h"
#include "core/MersenneTwister.h"
#include "core/Mutex.h"
#include "frame/Frame.h"
#include "frame/RegionOps.h"
#include "frontend/HLRenderRender.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"
#include "shading/RenderPassTable.h"
#include "vexahost/RenderRecord.h"
#include "vexahost/Session.h"

#include "frontend/FrontEndTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using vexahost::RenderRecord;

// A last command that runs until the run is cancelled (or 20 s pass), so
// that the host's cancel poll comes while a step runs.
class RunUntilCancelled final : public kx::OutputShaderInterface {
public:
    // The command writes nothing to the frame; it only keeps a step of the run busy.
    RunUntilCancelled() : OutputShaderInterface("untilCancelled") {}
    bool execute(kx::Frame&, const kx::Region&, const std::string&, const std::vector<kx::LayerObserver*>&,
                 kx::RenderIOInterface& io) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The time limit keeps the test from hanging if no cancel arrives. The abort flag is
        // looked at about every 5 ms.
        while (!io.isAborted() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Success is returned in both cases, so a stopped status of the run comes from the cancel
        // and not from a failed command.
        return true;
    }
};
using vexahost::Session;

// Each test picks batch or interactive mode, builds the matching I/O and observer, and passes them
// to render(). The scene, the output table and the frame belong to the fixture, so the frame can
// still be read after the observer is gone.
class RenderThroughHost : public ::testing::Test {
protected:
    void SetUp() override {
        Session::resetScene();
        Session::setProgressCancelAfter(0);
        RenderRecord::clear();
        ASSERT_TRUE(Session::runFile(STARTUP_SCRIPT));
        Session::clearRecords();
    }
    void TearDown() override {
        // SetUp leaves the batch mode alone, so it is put back here for the tests that follow.
        Session::setBatch(false);
        Session::setProgressCancelAfter(0);
    }

    // The first output of the camera render, as the render command runs it.
    kx::FrontEndStatus render(kx::RenderIOInterface& io, kx::LayerObserver& observer) {
        // The request mostly holds pointers to members of the fixture, and to the caller's I/O and
        // observer. All of them outlive the front-end, which is local to this call.
        kx::HLRenderRender frontEnd(kx::RenderRequest{.scene = &world.scene,
                                                      .frameSettings = &world.frameSettings,
                                                      .aaSettings = &world.aaSettings,
                                                      .giSettings = &world.giSettings,
                                                      .io = &io,
                                                      .observer = &observer,
                                                      .statistics = &statistics,
                                                      .services = engine.services(),
                                                      .integrators = engine.integrators()});
        return fetest::renderFirstOutput(frontEnd, outputs, frame);
    }

    const kx::RenderServices engine{};
    fetest::CameraScene world;
    RunStatistics statistics{"Render"};
    kx::RenderPassTable outputs;
    // The size has to agree with the 32 x 24 regions and view sizes that the tests write out by
    // hand.
    kx::Frame frame{kx::Vec2<int>(32, 24)};
    kx::KXMutexHolder sharedLock{kx::KXMutex::create(true, true)};
};

TEST_F(RenderThroughHost, RenderViewShowsTheRenderedImage) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    Session::setBatch(false);
    kx::VexaRenderIO io(sharedLock.get());
    {
        const kx::Region image = kx::makeRegion(0, 0, 32, 24);
        // Frame and visible region are both the whole image, and dither is off, so each byte of
        // the view can be computed from the frame alone.
        kx::VexaRenderObserver observer(false, &io, image, image, 32, 24, sharedLock.get(),
                                        world.frameSettings.outputCorrection, false);
        ASSERT_EQ(render(io, observer), kx::kFrontEndDone);
        // The render itself must mark the I/O as done. That is the condition on which the host
        // thread's wait loop ends.
        EXPECT_TRUE(io.isDone());
    }
    const vexahost::RenderViewImage& view = RenderRecord::image();
    ASSERT_EQ(view.width, 32u);
    ASSERT_EQ(view.height, 24u);
    // The observer went out of scope above, and its destructor ended the view.
    EXPECT_TRUE(view.ended);
    std::vector<kx::Color> written(32 * 24);
    ASSERT_TRUE(frame.readColorRegion("beauty", kx::makeRegion(0, 0, 32, 24), written.data(), -1));
    // The quantiser needs a generator as an argument, but with dither off its state has no bearing
    // on the result.
    kx::MersenneTwister unused;
    // Counting pixels with some red guards against a black frame, which would match a black view
    // and prove nothing.
    int lit = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            kx::Color c = written[static_cast<size_t>(y * 32 + x)];
            colorQuantize8Bit(c, unused, false);
            const unsigned char* p = view.rgba.data() + (static_cast<size_t>(y) * 32 + x) * 4;
            ASSERT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                      (std::vector<int>{int(c.r), int(c.g), int(c.b), int(c.a)}))
                << x << ", " << y;
            if (p[0] > 0) ++lit;
        }
    EXPECT_GT(lit, 0);
    // The last step's end reached the host from the observer.
    ASSERT_FALSE(Session::velLog().empty());
    EXPECT_EQ(Session::velLog().back(), "kxrProgressEnd");
}

TEST_F(RenderThroughHost, CancelFromTheHostStopsTheRender) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    Session::setBatch(false);
    // The very first poll of the host already answers with a cancel.
    Session::setProgressCancelAfter(1);
    // The camera takes ownership of the command. It keeps the run going until a poll has come, as
    // a scene this small could otherwise finish first.
    world.camera->addOutputShader(std::make_unique<RunUntilCancelled>());
    kx::VexaRenderIO io(sharedLock.get());
    // The status is declared outside the scope so that it can be checked after the observer has
    // ended the view.
    kx::FrontEndStatus status;
    {
        const kx::Region image = kx::makeRegion(0, 0, 32, 24);
        kx::VexaRenderObserver observer(false, &io, image, image, 32, 24, sharedLock.get(),
                                        world.frameSettings.outputCorrection, false);
        status = render(io, observer);
    }
    EXPECT_TRUE(io.isAborted());
    EXPECT_EQ(status, kx::kFrontEndStopped);
    // Exactly one poll means that the host was asked during the run, and not again once it had
    // cancelled.
    EXPECT_EQ(Session::progressPolls(), 1);
}

TEST_F(RenderThroughHost, BatchRunReportsProgressWithoutARenderView) {
    ASSERT_NE(outputs.getPass("beauty"), nullptr);
    Session::setBatch(true);
    kx::VexaBatchRenderIO io(sharedLock.get());
    io.setSubLabel("beauty.png");
    kx::VexaBatchRenderObserver observer(&io);
    ASSERT_EQ(render(io, observer), kx::kFrontEndDone);
    EXPECT_TRUE(io.isDone());
    io.reportProgress(); // what a last pass of the loop would still send
    // SetUp emptied the records, so any call here would come from this run. A batch run must not
    // touch the render view at all.
    EXPECT_TRUE(RenderRecord::viewCalls().empty());
    const auto& sent = RenderRecord::progress();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(sent.empty());
    // A value is either one of the two step markers or a percentage from 0 to 100.
    for (const auto& [text, value] : sent)
        EXPECT_TRUE(value == kx::VexaBatchRenderIO::kStepStarted || value == kx::VexaBatchRenderIO::kStepEnded ||
                    (value >= 0 && value <= 100))
            << text << " " << value;
}

} // namespace

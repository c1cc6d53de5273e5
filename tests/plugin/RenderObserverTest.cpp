// The observers as the host sees them: pixels in the render view's RGBA
// buffer, the view calls, and the host thread's wait loop.
#include "plugin/VexaRenderObserver.h"
#include "plugin/VexaRenderIO.h"

#include "config/OutputSettings.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "core/Mutex.h"
#include "core/Process.h"
#include "frame/RegionOps.h"
#include "imageio/ColorCorrection.h"
#include "support/CapturedOutput.h"
#include "vexa/VRender.h"
#include "vexahost/RenderRecord.h"
#include "vexahost/Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kx::Color;
using kx::makeRegion;
using kx::Region;
using kx::VexaBatchRenderIO;
using kx::VexaBatchRenderObserver;
using kx::VexaRenderIO;
using kx::VexaRenderObserver;
using vexahost::RenderRecord;
using vexahost::Session;
using Rgba = std::array<int, 4>;

// Each test gets a freshly reset scene, an interactive session and empty host records, then builds
// its observer through observer(). The fixture owns the lock, the I/O and the correction settings
// that the observer works with, so an observer must not outlive the test body.
class ObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        Session::resetScene();
        Session::setBatch(false);
        Session::setProgressCancelAfter(0);
        RenderRecord::clear();
        ASSERT_TRUE(Session::runFile(STARTUP_SCRIPT));
        // The records are cleared after the startup script, so whatever that script logs cannot be
        // taken for the output of a test.
        Session::clearRecords();
    }
    void TearDown() override {
        // The cancel count and the pump hook are not tied to the fixture object. Left set, they
        // would carry over into the next test.
        Session::setProgressCancelAfter(0);
        kx::setMessagePumpHook(nullptr);
    }

    // An observer on the whole image (or the region render of a bake).
    std::unique_ptr<VexaRenderObserver> observer(int width, int height, bool dither = false,
                                                 Region frame = {}, Region visible = {},
                                                 bool regionRender = false, unsigned threads = 1) {
        // An empty frame stands for the whole image and replaces both regions, so a visible region
        // passed with an empty frame is ignored.
        if (regionIsEmpty(frame)) frame = visible = makeRegion(0, 0, width, height);
        return std::make_unique<VexaRenderObserver>(regionRender, &io, frame, visible, width, height,
                                                    sharedLock.get(), correction, dither, threads);
    }
    static Rgba pixel(unsigned x, unsigned y) {
        const auto& im = RenderRecord::image();
        // Pixels lie row by row at four bytes each: at width 16, pixel (2, 1) starts at byte (16 +
        // 2) * 4 = 72. There is no bounds check, so callers must stay inside the view.
        const unsigned char* p = im.rgba.data() + (size_t(y) * im.width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    static std::vector<std::string> viewCallsOf(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& c : RenderRecord::viewCalls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

    // The lock is declared before the I/O because io is built from its pointer. Members are
    // destroyed in reverse order, so the lock also outlives io.
    kx::KXMutexHolder sharedLock{kx::KXMutex::create(true, true)};
    VexaRenderIO io{sharedLock.get()};
    kx::ColorCorrectionSettings correction;
};

TEST_F(ObserverTest, LayersOfEveryKindLandQuantisedInTheView) {
    auto view = observer(8, 1);
    // Colour channels: floor of 255 times the value, clamped.
    const Color colors[] = {Color(0.5f, 1.0f, 1.2f, -0.1f), Color(0.0f, 0.25f, 0.999f, 1.0f)};
    view->notifyColor(makeRegion(0, 0, 2, 1), colors, 2, "rgba");
    const float gray = 0.25f;
    view->notifyFloat(makeRegion(2, 0, 3, 1), &gray, 1, "depth");
    const unsigned char bytes[] = {1, 2, 0};
    view->notifyBool(makeRegion(3, 0, 6, 1), reinterpret_cast<const bool*>(bytes), 3, "mask");
    const float two[] = {0.5f, 1.0f};
    // The arguments after the data are the channel count and then the stride in pixels.
    view->notifyCustomFloat(makeRegion(6, 0, 7, 1), two, 2, 1, "uv");
    const float five[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.9f};
    view->notifyCustomFloat(makeRegion(7, 0, 8, 1), five, 5, 1, "five");

    // Truncation gives 0.5 * 255 = 127.5 -> 127 and 0.999 * 255 = 254.7 -> 254. A single float
    // fills all four channels, alpha included. Of the mask bytes 1, 2 and 0 only the 1 is expected
    // to show as 255. Two channels leave blue and alpha at 0, and of five channels the last (0.9)
    // is dropped.
    const Rgba expected[] = {{127, 255, 255, 0}, {0, 63, 254, 255}, {63, 63, 63, 63},
                             {255, 255, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 0},
                             {127, 255, 0, 0}, {25, 51, 76, 102}};
    for (unsigned x = 0; x < 8; ++x) EXPECT_EQ(pixel(x, 0), expected[x]) << "x " << x;
}

TEST_F(ObserverTest, RowsFollowTheStrideAndLandWithInclusiveCorners) {
    auto view = observer(16, 16);
    // A 3x2 region read out of a buffer 5 pixels wide.
    std::vector<Color> buffer(10);
    // Red encodes the index of the element. The added 1e-4 keeps a product just below a whole
    // number from being truncated to i - 1.
    for (int i = 0; i < 10; ++i) buffer[i] = Color(i / 255.0f + 1e-4f, 0, 0, 1);
    view->notifyColor(makeRegion(4, 6, 7, 8), buffer.data(), 5, "rgba");
    // Regions exclude their upper corner while the host call includes it, and the call lists both
    // x values before the y values: x 4 to 6, y 6 to 7.
    EXPECT_EQ(viewCallsOf("updatePixels"), (std::vector<std::string>{"updatePixels 4 6 6 7"}));
    EXPECT_EQ(pixel(4, 6)[0], 0);
    EXPECT_EQ(pixel(6, 6)[0], 2);
    EXPECT_EQ(pixel(4, 7)[0], 5);
    // The second row starts at element 5, the stride, so its third pixel is element 5 + 2 = 7.
    // Using the region's width of 3 as the stride would give 5 here.
    EXPECT_EQ(pixel(6, 7)[0], 7);
    EXPECT_EQ(pixel(7, 7), (Rgba{0, 0, 0, 0}));
}

TEST_F(ObserverTest, BakeMarginIsRenderedButNeverShown) {
    // The bake region (8, 8)-(24, 24) grown by a margin of 4.
    auto view = observer(32, 32, false, makeRegion(4, 4, 28, 28), makeRegion(8, 8, 24, 24), true);
    std::vector<Color> tile(8 * 8, Color(1, 1, 1, 1));
    // The tile's coordinates count from the frame's corner (4, 4), so it covers (4, 4)-(12, 12) of
    // the image. Clipped to the visible region, x and y 8 to 11 remain.
    view->notifyColor(makeRegion(0, 0, 8, 8), tile.data(), 8, "rgba");
    EXPECT_EQ(viewCallsOf("updatePixels"), (std::vector<std::string>{"updatePixels 8 11 8 11"}));
    EXPECT_EQ(pixel(8, 8), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(pixel(11, 11), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(pixel(7, 8), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(12, 12), (Rgba{0, 0, 0, 0}));
}

TEST_F(ObserverTest, RegionsOutsideTheViewOrTheImageSendNothing) {
    auto view = observer(32, 32, false, makeRegion(0, 0, 32, 32), makeRegion(0, 0, 16, 16));
    // A buffer of 64 x 64 read with stride 64 is large enough for each of the regions below, so a
    // region that was wrongly accepted would still read valid memory.
    std::vector<Color> tile(64 * 64, Color(1, 1, 1, 1));
    const Region rejected[] = {
        makeRegion(16, 16, 24, 24),  // outside the visible part
        makeRegion(8, 0, 40, 8),     // wider than the image
        makeRegion(0, 8, 8, 40),     // taller than the image
    };
    // The message is looked for with the general channel's DEBUG type switched on. The log is a
    // shared instance, so the type is switched off again after the loop.
    kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelGeneral, kx::DEBUG, true);
    for (const Region& r : rejected) {
        const std::string out =
            testsupport::captureOutput([&] { view->notifyColor(r, tile.data(), 64, "rgba"); });
        EXPECT_TRUE(viewCallsOf("updatePixels").empty()) << r.x0 << " " << r.y0;
        EXPECT_EQ(regionIsEmpty(view->dirty()), true);
        // Only a region that leaves the 32 x 32 image counts as invalid and is reported. The first
        // one lies inside the image but outside the visible part, and must be dropped without a
        // message.
        const bool invalid = r.x1 > 32 || r.y1 > 32;
        EXPECT_EQ(out.find("The input to copyTileRGBA is not a valid region.") != std::string::npos, invalid)
            << out;
    }
    kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelGeneral, kx::DEBUG, false);
}

TEST_F(ObserverTest, RefreshCoversTheUnionOfPastedRegions) {
    auto view = observer(128, 128);
    std::vector<Color> tile(32 * 32, Color(0.5f, 0.5f, 0.5f, 1));
    view->refresh();
    EXPECT_TRUE(viewCallsOf("refresh").empty());
    view->notifyColor(makeRegion(0, 0, 32, 32), tile.data(), 32, "rgba");
    view->notifyColor(makeRegion(64, 64, 96, 96), tile.data(), 32, "rgba");
    view->refresh();
    // The union of 0-32 and 64-96 is one rectangle, so the untouched gap between the tiles is
    // refreshed too. Unlike updatePixels, the call carries the exclusive end, 96.
    EXPECT_EQ(viewCallsOf("refresh"), (std::vector<std::string>{"refresh 0 96 0 96"}));
    view->refresh(); // nothing changed since
    EXPECT_EQ(viewCallsOf("refresh").size(), 1u);
    // A region at the image's edge is refreshed up to the last pixel.
    view->notifyColor(makeRegion(96, 96, 128, 128), tile.data(), 32, "rgba");
    view->refresh();
    // The exclusive end would be 128 here, which is no pixel of the image, so it is limited to
    // 127.
    EXPECT_EQ(viewCallsOf("refresh").back(), "refresh 96 127 96 127");
}

TEST_F(ObserverTest, DitherIsTheSameForEqualPastes) {
    std::vector<Color> tile(16 * 16);
    // Green sits half way between the levels 0 and 1, so it is always 0 without dither, while a
    // dither draw can lift it. Red changes from pixel to pixel, which makes shifted draws visible.
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = Color(0.3f + i * 1e-3f, 0.5f / 255, 0.7f, 0.999f);
    auto bytesOf = [&](bool dither, int x0) {
        auto view = observer(64, 16, dither);
        view->notifyColor(makeRegion(x0, 0, x0 + 16, 16), tile.data(), 16, "rgba");
        std::vector<Rgba> out;
        for (unsigned y = 0; y < 16; ++y)
            for (unsigned x = 0; x < 16; ++x) out.push_back(pixel(x0 + x, y));
        return out;
    };
    const auto first = bytesOf(true, 0);
    // Each call uses a new observer and a different place in the image. Equal bytes mean that the
    // draws depend on the pixel's place in the paste, not on its x in the view.
    EXPECT_EQ(bytesOf(true, 32), first);
    // Without this check the comparison above would also pass if dither had no effect.
    EXPECT_NE(bytesOf(false, 0), first);
}

// A bake filter's tile or more is converted on several threads: each pixel still
// gets the sRGB value and the dither draws it gets when one generator, seeded
// 5489, is read pixel by pixel in row order over the pasted region.
TEST_F(ObserverTest, LargePasteOnThreadsMatchesOneGeneratorInPixelOrder) {
    // The settings must be changed before observer() is called, since they are handed over at
    // construction. The reference converter below is created from the same settings.
    correction.colorCorrection.set(kx::ColorCorrectionSRGB);
    const int w = 300, h = 200; // several bands of rows
    std::vector<Color> texture(static_cast<size_t>(w) * h);
    // The three varying channels repeat with different periods, none of which divides the row
    // width of 300, so rows or bands that were swapped would show up as mismatches.
    for (size_t i = 0; i < texture.size(); ++i)
        texture[i] = Color((i % 997) / 997.0f, (i % 89) / 89.0f, 0.5f / 255, (i % 7) / 7.0f);
    const std::unique_ptr<kx::ColorCorrectionInterface> srgb(createColorCorrection(correction));
    for (const bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "dither" : "no dither");
        RenderRecord::clear();
        auto view = observer(w + 10, h, dither, {}, {}, false, 4);
        // The paste starts at column 10, so a mix-up between image columns and columns of the
        // region would also be caught.
        view->notifyColor(makeRegion(10, 0, w + 10, h), texture.data(), w, "rgba");
        // The reference generator starts afresh for each dither setting, as the observer is new
        // each time too.
        kx::MersenneTwister generator(5489);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Color& t = texture[static_cast<size_t>(y) * w + x];
                Color c = srgb->correctColor(t);
                // This quantises c in place and takes its draws from the generator, so the loops
                // must visit every pixel in row order. Skipping one would shift the draws of those
                // that follow.
                colorQuantize8Bit(c, generator, dither);
                const Rgba want{int(c.r), int(c.g), int(c.b), int(c.a)};
                // Every mismatch is counted, but only the first three are reported one by one.
                if (pixel(static_cast<unsigned>(x + 10), static_cast<unsigned>(y)) != want && ++wrong < 4)
                    ADD_FAILURE() << "pixel " << x << ", " << y;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(ObserverTest, RefusedUpdateIsLoggedAndNotMarkedDirty) {
    // The view is ended directly below, without the observer, so that the host refuses the update
    // that follows.
    auto view = observer(16, 16);
    (void)VRenderView::endRender();
    std::vector<Color> tile(4, Color(1, 1, 1, 1));
    const std::string out =
        testsupport::captureOutput([&] { view->notifyColor(makeRegion(0, 0, 2, 2), tile.data(), 2, "rgba"); });
    EXPECT_NE(out.find("VRenderView::updatePixels failed"), std::string::npos);
    EXPECT_TRUE(regionIsEmpty(view->dirty()));
}

TEST_F(ObserverTest, EndingTheViewFlushesTheLastProgress) {
    io.setLabel("Render");
    io.beginProgress();
    io.endProgress();
    {
        auto view = observer(16, 16);
        std::vector<Color> tile(4, Color(1, 1, 1, 1));
        // No refresh is asked for after this paste. The observer's destructor at the end of the
        // scope has to send it, and must do so before it ends the view.
        view->notifyColor(makeRegion(0, 0, 2, 2), tile.data(), 2, "rgba");
    }
    const auto& calls = RenderRecord::viewCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "refresh 0 2 0 2");
    EXPECT_EQ(calls.back(), "endRender");
    EXPECT_EQ(Session::velLog().back(), "kxrProgressEnd");
}

TEST_F(ObserverTest, EndingWhileAThreadPastesIsRefused) {
    auto view = observer(16, 16);
    std::vector<Color> tile(4, Color(1, 1, 1, 1));
    std::thread paster;
    std::string out;
    {
        // The paste blocks on the run's lock, which this thread holds.
        kx::KXMutexLock hold(sharedLock.get());
        // The running count has to rise before the paste waits for the lock, otherwise the loop
        // below would spin forever. As the lock stays held, the paste cannot finish before
        // endRender is called.
        paster = std::thread([&] { view->notifyColor(makeRegion(0, 0, 2, 2), tile.data(), 2, "rgba"); });
        while (view->pastesRunning() == 0) std::this_thread::yield();
        out = testsupport::captureOutput([&] { view->endRender(); });
    }
    // The join must stay outside the scope of the lock. Inside it, the paster would wait for the
    // lock and this thread for the paster.
    paster.join();
    EXPECT_NE(out.find("endRender was called while a render thread still pastes into the render view"),
              std::string::npos)
        << out;
    EXPECT_FALSE(RenderRecord::image().ended);
    view->endRender(); // once the thread has joined
    EXPECT_TRUE(RenderRecord::image().ended);
}

// ---- Wait loops ----

std::atomic<int> pumps{0};
void countPump() { ++pumps; }

TEST_F(ObserverTest, WaitLoopsEndOnDoneOrAbort) {
    kx::setMessagePumpHook(countPump);
    // Done before the first check: no pass at all.
    io.setDone();
    // The I/O is already done at this point, so wait() has to return true without pumping a single
    // message.
    pumps = 0;
    auto view = observer(4, 4);
    EXPECT_TRUE(view->wait());
    EXPECT_EQ(pumps.load(), 0);

    VexaBatchRenderIO batch(sharedLock.get());
    VexaBatchRenderObserver batchView(&batch);
    batch.setLabel("frame");
    batch.beginProgress();
    batch.setDone();
    EXPECT_TRUE(batchView.wait());
    // The step that was begun has not reached the host either: with no pass of the loop, no
    // progress is sent.
    EXPECT_TRUE(RenderRecord::progress().empty());

    // Aborted by the engine during the pass: that pass ends, with its report.
    batch.clearDone();
    // A lambda without captures cannot reach the local batch, but it can use a static pointer.
    static VexaBatchRenderIO* aborting = nullptr;
    aborting = &batch;
    kx::setMessagePumpHook([] {
        ++pumps;
        aborting->abort();
    });
    pumps = 0;
    // The hook aborts in the middle of the pass. The loop still sends the report of that pass and
    // only then stops, so there is one pump and one progress entry.
    EXPECT_TRUE(batchView.wait());
    EXPECT_EQ(pumps.load(), 1);
    EXPECT_EQ(RenderRecord::progress(), (std::vector<std::pair<std::string, int>>{{"frame", -1111}}));
    // Already aborted: no pass.
    EXPECT_TRUE(batchView.wait());
    EXPECT_EQ(pumps.load(), 1);
}

// Ends the process if the run has not finished in time: a deadlock must
// fail the test, not hang it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread([this, limit] {
              std::unique_lock<std::mutex> hold(mutex);
              // The predicate covers wake-ups without a cause and a finish that came before the
              // wait began. The result is false only if the limit passed with finished still
              // unset.
              if (!wake.wait_for(hold, limit, [this] { return finished; })) {
                  std::fprintf(stderr, "deadlock: the run did not end in time\n");
                  // Leaving at once skips the destructors, which could themselves hang on the
                  // threads that are stuck.
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(mutex);
            finished = true;
        }
        wake.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    // The thread must stay the last member. It starts during construction and uses the mutex, the
    // condition and the flag, which therefore have to exist already.
    std::thread thread;
};

TEST_F(ObserverTest, ThreadsPasteWhileTheHostThreadWaitsUntilCancelled) {
    // Declared first and so destroyed last, the watchdog covers the wait, the joins and the end of
    // the view.
    Watchdog watchdog(std::chrono::seconds(60));
    constexpr int kThreads = 4, kSize = 128, kTile = 16;
    Session::setProgressCancelAfter(3);
    io.setLabel("Render");
    auto view = observer(kSize, kSize);
    pumps = 0;
    kx::setMessagePumpHook(countPump);
    std::vector<Color> tile(kTile * kTile, Color(0.25f, 0.5f, 0.75f, 1));
    std::atomic<int> pasted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The workers run until the I/O is aborted, which here comes from the host's cancel
            // poll made by the waiting thread.
            for (int n = 0; !io.isAborted(); ++n) {
                if (t == 0 && n == 0) io.beginProgress();
                // The threads take turns over 8 x 8 cells: thread 3 in pass 2 gets cell 2 * 4 + 3
                // = 11, which is column 3, row 1, at pixel (48, 16). As 64 is a multiple of 4, no
                // two threads share a cell.
                const int cell = (n * kThreads + t) % ((kSize / kTile) * (kSize / kTile));
                const int x = (cell % (kSize / kTile)) * kTile, y = (cell / (kSize / kTile)) * kTile;
                view->notifyColor(makeRegion(x, y, x + kTile, y + kTile), tile.data(), kTile, "rgba");
                io.setProgress(static_cast<float>(n % 100) / 100.0f);
                ++pasted;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    EXPECT_TRUE(view->wait());
    // The joins come before the view is released, because ending the view is refused while a paste
    // is running.
    for (std::thread& t : threads) t.join();
    view.reset();
    EXPECT_TRUE(io.isAborted());
    EXPECT_GT(pasted.load(), 0);
    EXPECT_GE(pumps.load(), 1);
    EXPECT_EQ(Session::velLog().back(), "kxrProgressEnd");
    // The last pixel belongs to cell 63, which thread 3 pastes in its pass 15 (15 * 4 + 3). Its
    // colour truncates to 0.25 * 255 = 63.75 -> 63 and 0.75 * 255 = 191.25 -> 191.
    EXPECT_EQ(pixel(kSize - 1, kSize - 1), (Rgba{63, 127, 191, 255}));
}

} // namespace

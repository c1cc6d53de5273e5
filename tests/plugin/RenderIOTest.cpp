// The progress channels as the host receives them: the VEL texts of the
// interactive I/O, the render-progress values and log lines of the batch one.
#include "plugin/VexaRenderIO.h"

#include "support/CapturedOutput.h"
#include "core/Mutex.h"
#include "vexahost/RenderRecord.h"
#include "vexahost/Session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kx::VexaBatchRenderIO;
using kx::VexaRenderIO;
using vexahost::RenderRecord;
using vexahost::Session;

// A fresh host with the start-up script's progress procedures.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        Session::resetScene();
        Session::clearRecords();
        Session::setProgressCancelAfter(0);
        RenderRecord::clear();
        ASSERT_TRUE(Session::runFile(STARTUP_SCRIPT));
        Session::clearRecords();
    }
    void TearDown() override { Session::setProgressCancelAfter(0); }

    // The progress texts the library sent since the last call.
    static std::vector<std::string> sent() {
        std::vector<std::string> out;
        const auto& log = Session::velLog();
        for (size_t i = seen; i < log.size(); ++i)
            if (log[i].rfind("kxrProgress", 0) == 0 || log[i].rfind("kxrSetProgress", 0) == 0)
                out.push_back(log[i]);
        seen = log.size();
        return out;
    }
    static inline size_t seen = 0;

    kx::KXMutexHolder sharedLock{kx::KXMutex::create(true, true)};
};

using Texts = std::vector<std::string>;
const std::string kBegin = "kxrProgressBegin(\"Render\")";
const std::string kEnd = "kxrProgressEnd";
const std::string kPoll = "kxrProgressIsCancelled";
std::string setText(int percent) { return "kxrSetProgress(\"Render\", " + std::to_string(percent) + ")"; }

// One action on the I/O (a flush when `act` is empty) and the texts it
// must send at once.
struct Step {
    std::function<void(VexaRenderIO&)> act;
    Texts expected;
};

void flush(VexaRenderIO& io) { io.flushProgress(); }
std::function<void(VexaRenderIO&)> progressOf(float f) {
    return [f](VexaRenderIO& io) { io.setProgress(f); };
}
void begin(VexaRenderIO& io) { io.beginProgress(); }
void end(VexaRenderIO& io) { io.endProgress(); }

TEST_F(ProgressTest, InteractiveSendsTheRecordedStateAsVel) {
    struct Case {
        const char* name;
        bool deferred;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"deferred step",
         true,
         {{begin, {}},
          {progressOf(0.5f), {}},
          // The begin flush drops the progress reported before it.
          {flush, {kBegin, kEnd, kBegin}},
          {flush, {setText(0), kPoll}},
          {progressOf(0.5f), {}},
          {flush, {setText(50), kPoll}},
          {progressOf(0.5f), {}},
          {flush, {kPoll}},
          {end, {}},
          {flush, {kEnd}},
          {flush, {}}}},
        {"deferred step ended before the first flush", true, {{begin, {}}, {end, {}}, {flush, {kEnd}}}},
        {"clamping and truncation",
         true,
         {{begin, {}},
          {flush, {kBegin, kEnd, kBegin}},
          {progressOf(1.7f), {}},
          {flush, {setText(100), kPoll}},
          {progressOf(-0.2f), {}},
          {flush, {setText(0), kPoll}},
          {progressOf(0.999f), {}},
          {flush, {setText(99), kPoll}},
          {progressOf(std::nanf("")), {}},
          {flush, {kPoll}}}},
        {"direct",
         false,
         {{begin, {kBegin, kEnd, kBegin}},
          {progressOf(0.25f), {setText(25), kPoll}},
          {progressOf(0.25f), {kPoll}},
          {end, {kEnd}},
          {flush, {}}}},
        {"idle", true, {{flush, {}}, {progressOf(0.5f), {}}, {flush, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VexaRenderIO io(sharedLock.get());
        io.setDeferred(c.deferred);
        io.setLabel("Render");
        (void)sent();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i].act(io);
            EXPECT_EQ(sent(), c.steps[i].expected) << "step " << i;
        }
        EXPECT_FALSE(io.isAborted());
    }
}

TEST_F(ProgressTest, LabelIsQuotedForVel) {
    struct Case {
        const char* label;
        const char* begin;
    };
    const Case cases[] = {
        {"Rendering frame 1", "kxrProgressBegin(\"Rendering frame 1\")"},
        {"say \"hi\"); quit", "kxrProgressBegin(\"say \\\"hi\\\"); quit\")"},
        {"a\\b", "kxrProgressBegin(\"a\\\\b\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        VexaRenderIO io(sharedLock.get());
        io.setDeferred(false);
        io.setLabel(c.label);
        (void)sent();
        io.beginProgress();
        const Texts texts = sent();
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0], c.begin);
        EXPECT_EQ(texts[2], c.begin);
        EXPECT_TRUE(Session::messages().empty() ||
                    Session::messages().back().kind != vexahost::HostMessage::kError);
    }
}

TEST_F(ProgressTest, CancelPollAbortsTheRun) {
    for (const bool deferred : {true, false}) {
        SCOPED_TRACE(deferred ? "deferred" : "direct");
        Session::setProgressCancelAfter(2);
        VexaRenderIO io(sharedLock.get());
        io.setDeferred(deferred);
        io.setLabel("Render");
        io.beginProgress(); // sent at once when direct
        if (deferred) io.flushProgress();
        (void)sent();
        io.flushProgress(); // first poll: not cancelled
        EXPECT_EQ(sent(), (Texts{setText(0), kPoll}));
        EXPECT_FALSE(io.isAborted());
        io.flushProgress(); // second poll: cancelled
        if (deferred) {
            EXPECT_EQ(sent(), (Texts{kPoll}));
            io.flushProgress();
            EXPECT_EQ(sent(), (Texts{kEnd}));
        } else {
            EXPECT_EQ(sent(), (Texts{kPoll, kEnd}));
        }
        EXPECT_TRUE(io.isAborted());
        // A new step clears the cancel.
        io.beginProgress();
        EXPECT_FALSE(io.isAborted());
        Session::setProgressCancelAfter(0);
    }
}

TEST_F(ProgressTest, FlagsAreIndependentOfTheProgress) {
    VexaRenderIO io(sharedLock.get());
    io.setDone();
    EXPECT_TRUE(io.isDone());
    io.clearDone();
    EXPECT_FALSE(io.isDone());
    io.setDone();
    io.abort();
    EXPECT_TRUE(io.isAborted());
    io.beginProgress(); // a step starts afresh
    EXPECT_FALSE(io.isDone());
    EXPECT_FALSE(io.isAborted());
    (void)sent();
}

// The host thread's pause between two passes of its wait loop: it ends as
// soon as the run is done or aborted, from whichever thread that happens,
// and runs its time out only while the run goes on. The long limit is never
// reached unless the wake is lost, which then fails the check.
template <typename IO>
void expectTheRunsEndEndsThePause(kx::KXMutex* lock) {
    for (const bool aborting : {false, true}) {
        SCOPED_TRACE(aborting ? "aborted" : "done");
        IO io(lock);
        EXPECT_FALSE(io.waitForEnd(0.0f));
        bool woken = false;
        std::thread host([&] { woken = io.waitForEnd(120.0f); });
        if (aborting) io.abort();
        else io.setDone();
        host.join();
        EXPECT_TRUE(woken);
        EXPECT_TRUE(io.waitForEnd(120.0f)); // ended already: no pause at all
    }
    // Cleared before the next step, the pause runs again.
    IO io(lock);
    io.setDone();
    io.clearDone();
    EXPECT_FALSE(io.waitForEnd(0.0f));
}

TEST_F(ProgressTest, TheRunsEndEndsTheHostThreadsPause) {
    expectTheRunsEndEndsThePause<VexaRenderIO>(sharedLock.get());
    expectTheRunsEndEndsThePause<VexaBatchRenderIO>(sharedLock.get());
    // An aborted run stays ended through clearDone; a new interactive step
    // clears both marks.
    VexaRenderIO io(sharedLock.get());
    io.abort();
    io.clearDone();
    EXPECT_TRUE(io.waitForEnd(120.0f));
    io.beginProgress();
    EXPECT_FALSE(io.waitForEnd(0.0f));
    (void)sent();
}

// ---- Batch ----

using Sends = std::vector<std::pair<std::string, int>>;

struct BatchStep {
    std::function<void(VexaBatchRenderIO&)> act;
    Sends expected;
    std::vector<std::string> lines;
};

TEST_F(ProgressTest, BatchReportsRenderProgressAndLogLines) {
    auto beginB = [](VexaBatchRenderIO& io) { io.beginProgress(); };
    auto endB = [](VexaBatchRenderIO& io) { io.endProgress(); };
    auto progressB = [](float f) { return [f](VexaBatchRenderIO& io) { io.setProgress(f); }; };
    auto report = [](VexaBatchRenderIO& io) { io.reportProgress(); };
    struct Case {
        const char* name;
        std::vector<BatchStep> steps;
    };
    const Case cases[] = {
        {"a whole step",
         {{beginB, {}, {}},
          {report, {{"frame", -1111}}, {"[PROGRESS] frame started..."}},
          // The first percentage is sent only when it differs from 0.
          {report, {}, {}},
          {progressB(0.123f), {}, {}},
          {report, {{"out.png", 12}}, {"[PROGRESS] frame : 12.30 (out.png)"}},
          {report, {}, {}},
          {progressB(1.5f), {}, {}},
          {report, {{"out.png", 100}}, {"[PROGRESS] frame : 100.00 (out.png)"}},
          {progressB(std::nanf("")), {}, {}},
          {report, {}, {}},
          {endB, {}, {}},
          {report, {{"out.png", 120}}, {"[PROGRESS] frame : 100.00 (out.png)"}},
          {report, {}, {}}}},
        {"a step ended between two reports",
         {{beginB, {}, {}},
          {progressB(0.25f), {}, {}},
          {endB, {}, {}},
          {report, {{"out.png", 120}}, {"[PROGRESS] frame : 100.00 (out.png)"}}}},
        {"progress below zero",
         {{beginB, {}, {}},
          {report, {{"frame", -1111}}, {"[PROGRESS] frame started..."}},
          {progressB(0.5f), {}, {}},
          {report, {{"out.png", 50}}, {"[PROGRESS] frame : 50.00 (out.png)"}},
          {progressB(-3.0f), {}, {}},
          {report, {{"out.png", 0}}, {"[PROGRESS] frame : 0.00 (out.png)"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VexaBatchRenderIO io(sharedLock.get());
        io.setLabel("frame");
        io.setSubLabel("out.png");
        for (size_t i = 0; i < c.steps.size(); ++i) {
            RenderRecord::clear();
            const std::string out = testsupport::captureOutput([&] { c.steps[i].act(io); });
            EXPECT_EQ(RenderRecord::progress(), c.steps[i].expected) << "step " << i;
            std::string lines;
            for (const std::string& l : c.steps[i].lines) lines += l + "\n";
            EXPECT_EQ(out, lines) << "step " << i;
        }
    }
    (void)sent();
}

TEST_F(ProgressTest, BatchAbortAndDeferralSendNothing) {
    VexaBatchRenderIO io(sharedLock.get());
    io.setDeferred(false);
    io.beginProgress();
    io.abort();
    EXPECT_TRUE(io.isAborted());
    EXPECT_TRUE(RenderRecord::progress().empty());
    io.beginProgress(); // the flags are not touched by a new step
    EXPECT_TRUE(io.isAborted());
}

} // namespace

// The progress and cancellation channels of one run started in the host:
// the interactive one drives the host's progress bar through VEL, the batch
// one reports to the host's render-progress channel and the message log.
// Render threads only record; the host thread sends, from an observer's
// wait loop, so that no host call is made off the host thread.
#pragma once

#include "core/Mutex.h"
#include "frontend/interfaces/RenderIOInterface.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace kx {

// The done and aborted marks of one run. Render threads poll them without a
// lock; the host thread's wait between two passes of its loop ends as soon
// as either is set, instead of sleeping its pass out.
class RunMarks {
public:
    [[nodiscard]] bool isAborted() const { return aborted.load(std::memory_order_relaxed); }
    [[nodiscard]] bool isDone() const { return done.load(std::memory_order_relaxed); }
    void setDone() { mark(done, true); }
    void clearDone() { mark(done, false); }
    void setAborted() { mark(aborted, true); }
    // A step starts afresh: neither mark.
    void clear();
    // Waits until the run is done or aborted, at most `seconds`; true when
    // it is (at once when it already was).
    bool waitForEnd(float seconds);

private:
    void mark(std::atomic<bool>& flag, bool value);

    std::atomic<bool> aborted{false};
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable changed;
};

// Where a progress step stands between the threads that report it and the
// host thread that sends it.
enum class ProgressState : int32_t {
    Idle = 0,
    Begun = 1,   // the begin is not sent yet
    Running = 2,
    Ended = 3,   // the end is not sent yet
};

// Interactive runs: the VEL procedures kxrProgressBegin, kxrSetProgress,
// kxrProgressIsCancelled and kxrProgressEnd. Starts deferred.
//
// Locks: `sharedLock` (the run's, also the render-view observer's) before
// the own lock; both are re-entrant, which abort inside a flush relies on.
class VexaRenderIO final : public RenderIOInterface {
public:
    // `sharedLock` is not owned and must outlive the I/O.
    explicit VexaRenderIO(KXMutex* sharedLock);
    ~VexaRenderIO() override = default;
    VexaRenderIO(const VexaRenderIO&) = delete;
    VexaRenderIO& operator=(const VexaRenderIO&) = delete;

    [[nodiscard]] bool isAborted() override { return marks.isAborted(); }
    [[nodiscard]] bool isDone() override { return marks.isDone(); }
    void setLabel(const std::string& title) override;
    // Ignored: the host's progress bar has one text.
    void setSubLabel(const std::string& /*text*/) override {}
    void beginProgress() override;
    void endProgress() override;
    void setProgress(float fraction) override;
    void abort() override;
    void setDone() override { marks.setDone(); }
    void clearDone() override { marks.clearDone(); }
    void setDeferred(bool flag) override { deferred.store(flag, std::memory_order_relaxed); }
    // The host thread's wait between passes: ends early when the run ends.
    bool waitForEnd(float seconds) { return marks.waitForEnd(seconds); }

    // Sends the recorded state as VEL: the begin (closing a bar the host may
    // still show, then opening a fresh one), a changed percentage and the
    // cancel poll, or the end. Host thread only.
    void flushProgress();

    // The I/O's own lock; the observer's update takes it first.
    [[nodiscard]] KXMutex* ioLock() const { return ownLock.get(); }

private:
    std::string label;
    float progress = 0.0f;
    float lastSentProgress = -1.0f;
    RunMarks marks;
    std::atomic<bool> deferred{true};
    ProgressState state = ProgressState::Idle;
    KXMutex* sharedLock;
    KXMutexHolder ownLock;
};

// Batch runs: the values -1111 (a step started), 0 to 100 and 120 (a step
// ended) on the host's render-progress channel, with PROGRESS log lines.
// Always records only; reportProgress sends. Same lock order as above.
class VexaBatchRenderIO final : public RenderIOInterface {
public:
    static constexpr int kStepStarted = -1111;
    static constexpr int kStepEnded = 120;

    explicit VexaBatchRenderIO(KXMutex* sharedLock);
    ~VexaBatchRenderIO() override = default;
    VexaBatchRenderIO(const VexaBatchRenderIO&) = delete;
    VexaBatchRenderIO& operator=(const VexaBatchRenderIO&) = delete;

    [[nodiscard]] bool isAborted() override { return marks.isAborted(); }
    [[nodiscard]] bool isDone() override { return marks.isDone(); }
    void setLabel(const std::string& title) override;
    // The batch render puts the output image's path here.
    void setSubLabel(const std::string& text) override;
    void beginProgress() override;
    void endProgress() override;
    void setProgress(float fraction) override;
    // Only the engine aborts a batch run; nothing is sent.
    void abort() override { marks.setAborted(); }
    void setDone() override { marks.setDone(); }
    void clearDone() override { marks.clearDone(); }
    // Ignored: a batch run always only records.
    void setDeferred(bool /*flag*/) override {}
    // The host thread's wait between passes: ends early when the run ends.
    bool waitForEnd(float seconds) { return marks.waitForEnd(seconds); }

    // Sends the recorded state. Host thread only.
    void reportProgress();

private:
    std::string label;
    std::string subLabel;
    float progress = 0.0f;
    ProgressState state = ProgressState::Idle;
    RunMarks marks;
    KXMutex* sharedLock;
    KXMutexHolder ownLock;
    // Not reset between steps: a step's first percentage is sent only when
    // it differs from the last one sent.
    float lastSentProgress = 0.0f;
};

// The whole percent of a progress fraction: clamped to 0..1 (NaN gives
// `nanGives`), times 100, cut toward zero.
[[nodiscard]] float clampProgress(float fraction, float nanGives);
[[nodiscard]] int wholePercent(float clampedFraction);

} // namespace kx

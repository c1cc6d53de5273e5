/*
 * Carries a run's progress from the threads that record it to the host, as two small state
 * machines. The recording calls store label, fraction and state under the object's own lock;
 * flushProgress or reportProgress then takes the shared lock as well, sends what the state asks
 * for, and moves Begun to Running and Ended to Idle. The interactive I/O also sends at once when
 * it is not deferred, while the batch I/O waits for reportProgress. The done and aborted marks
 * live apart in RunMarks, which wakes a waiting host thread.
 */
#include "plugin/VexaRenderIO.h"

#include "core/Log.h"
#include "core/Process.h"
#include "vexa/VexaHelpers.h"

#include "vexa/VGlobal.h"
#include "vexa/VRender.h"

#include <chrono>
#include <cmath>

namespace kx {

// NaN is tested first because it fails both range comparisons and would otherwise reach the
// integer conversion in wholePercent, which is undefined for it.
float clampProgress(float fraction, float nanGives) {
    if (std::isnan(fraction)) return nanGives;
    if (fraction > 1.0f) return 1.0f;
    if (fraction < 0.0f) return 0.0f;
    return fraction;
}

// 0.999 gives 99, so 100 appears only once the fraction is full.
int wholePercent(float clampedFraction) { return static_cast<int>(clampedFraction * 100.0f); }

namespace {

// Both locks for the length of a send, shared first.
class SendLocks {
public:
    SendLocks(KXMutex* shared, KXMutex* own) : sharedLock(shared), ownLock(own) {}

private:
    // The order of these two declarations, not of the initialiser list, decides which lock is
    // taken first; release runs in reverse.
    KXMutexLock sharedLock;
    KXMutexLock ownLock;
};

void runVel(const std::string& text) {
    VCommandResult ignored;
    (void)VGlobal::executeCommand(VString(text.c_str()), ignored, false, false);
}

} // namespace

// ---- Run marks ----

void RunMarks::mark(std::atomic<bool>& flag, bool value) {
    {
        // Under the wait's mutex, so that a wait that has just found neither
        // mark cannot miss the wake.
        std::lock_guard<std::mutex> hold(mutex);
        flag.store(value, std::memory_order_relaxed);
    }
    changed.notify_all();
}

// Nobody is notified, since clearing a mark cannot end a wait.
void RunMarks::clear() {
    std::lock_guard<std::mutex> hold(mutex);
    aborted.store(false, std::memory_order_relaxed);
    done.store(false, std::memory_order_relaxed);
}

bool RunMarks::waitForEnd(float seconds) {
    std::unique_lock<std::mutex> hold(mutex);
    // The predicate is tested before sleeping and after each wake, so a spurious wake does not end
    // the wait; on a timeout its last value is returned.
    return changed.wait_for(hold, std::chrono::milliseconds(secondsToMilliseconds(seconds)),
                            [this] { return isDone() || isAborted(); });
}

// ---- Interactive ----

VexaRenderIO::VexaRenderIO(KXMutex* sharedLock)
    : sharedLock(sharedLock), ownLock(KXMutex::create(true, true)) {}

void VexaRenderIO::setLabel(const std::string& title) {
    KXMutexLock hold(ownLock.get());
    label = title;
}

void VexaRenderIO::beginProgress() {
    {
        KXMutexLock hold(ownLock.get());
        marks.clear();
        state = ProgressState::Begun;
    }
    // The own lock is released by now: flushProgress takes the shared lock first, and entering it
    // with only the own lock held would reverse that order.
    if (!deferred.load(std::memory_order_relaxed)) flushProgress();
}

void VexaRenderIO::endProgress() {
    {
        KXMutexLock hold(ownLock.get());
        state = ProgressState::Ended;
    }
    if (!deferred.load(std::memory_order_relaxed)) flushProgress();
}

void VexaRenderIO::setProgress(float fraction) {
    {
        KXMutexLock hold(ownLock.get());
        progress = fraction;
    }
    if (!deferred.load(std::memory_order_relaxed)) flushProgress();
}

void VexaRenderIO::abort() {
    marks.setAborted();
    endProgress();
}

void VexaRenderIO::flushProgress() {
    SendLocks hold(sharedLock, ownLock.get());
    // The label is quoted for VEL, so that a quote in it cannot end the
    // string early; plain labels come out as they are.
    switch (state) {
    case ProgressState::Begun: {
        const std::string begin = "kxrProgressBegin(" + quoteVelString(label) + ")";
        runVel(begin);
        runVel("kxrProgressEnd");
        runVel(begin);
        progress = 0.0f;
        // Lies below the clamped range, so the first flush in Running sends a percentage even when
        // progress is still 0.
        lastSentProgress = -1.0f;
        state = ProgressState::Running;
        break;
    }
    case ProgressState::Running: {
        // False when either is NaN: a NaN progress is never sent.
        if (progress < lastSentProgress || progress > lastSentProgress) {
            const int percent = wholePercent(clampProgress(progress, 0.0f));
            runVel("kxrSetProgress(" + quoteVelString(label) + ", " + std::to_string(percent) + ")");
            // The raw fraction is kept, so 1.5 followed by 2.0 sends 100 twice.
            lastSentProgress = progress;
        }
        VCommandResult result;
        int cancelled = 0;
        // A failed command or an unreadable result counts as not cancelled.
        if (VGlobal::executeCommand(VString("kxrProgressIsCancelled"), result, false, false) &&
            !result.getResult(cancelled))
            cancelled = 0;
        // Leaves the state at Ended for the next flush or, when not deferred, re-enters this
        // function and sends the end before returning here.
        if (cancelled != 0) abort();
        break;
    }
    case ProgressState::Ended:
        runVel("kxrProgressEnd");
        state = ProgressState::Idle;
        break;
    case ProgressState::Idle:
        break;
    }
}

// ---- Batch ----

VexaBatchRenderIO::VexaBatchRenderIO(KXMutex* sharedLock)
    : sharedLock(sharedLock), ownLock(KXMutex::create(true, true)) {}

void VexaBatchRenderIO::setLabel(const std::string& title) {
    KXMutexLock hold(ownLock.get());
    label = title;
}

void VexaBatchRenderIO::setSubLabel(const std::string& text) {
    KXMutexLock hold(ownLock.get());
    subLabel = text;
}

void VexaBatchRenderIO::beginProgress() {
    KXMutexLock hold(ownLock.get());
    progress = 0.0f;
    state = ProgressState::Begun;
}

void VexaBatchRenderIO::endProgress() {
    KXMutexLock hold(ownLock.get());
    state = ProgressState::Ended;
}

void VexaBatchRenderIO::setProgress(float fraction) {
    KXMutexLock hold(ownLock.get());
    progress = fraction;
}

void VexaBatchRenderIO::reportProgress() {
    SendLocks hold(sharedLock, ownLock.get());
    switch (state) {
    case ProgressState::Begun:
        progress = 0.0f;
        state = ProgressState::Running;
        VRenderUtil::sendRenderProgressInfo(VString(label.c_str()), kStepStarted);
        printMessage(PROGRESS, kChannelGeneral, "%s started...", label.c_str());
        break;
    case ProgressState::Running: {
        const float clamped = clampProgress(progress, 1.0f);
        // Clamped values are compared, so 1.5 followed by 2.0 is sent once; NaN counts as 1 here.
        if (clamped != lastSentProgress) {
            VRenderUtil::sendRenderProgressInfo(VString(subLabel.c_str()), wholePercent(clamped));
            // The log keeps two decimals where the channel gets a whole percent: 0.4567 is sent as
            // 45 and logged as 45.67.
            printMessage(PROGRESS, kChannelGeneral, "%s : %2.2f (%s)", label.c_str(),
                         static_cast<double>(clamped * 100.0f), subLabel.c_str());
            lastSentProgress = clamped;
        }
        break;
    }
    case ProgressState::Ended:
        VRenderUtil::sendRenderProgressInfo(VString(subLabel.c_str()), kStepEnded);
        printMessage(PROGRESS, kChannelGeneral, "%s : %2.2f (%s)", label.c_str(), 100.0, subLabel.c_str());
        state = ProgressState::Idle;
        break;
    case ProgressState::Idle:
        break;
    }
}

} // namespace kx

// Auto-reset and manual-reset events: set, reset, and wait without limit or
// for at most a given time.
// Unlike a mutex, an event may be set by any thread, which the ownerless
// read-write locks and the signal rely on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kx::platform {

class Event {
public:
    Event(bool manualReset, bool initiallySet) : manualReset(manualReset), isSet(initiallySet) {}

    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            isSet = true;
        }
        if (manualReset)
            cv.notify_all();
        else
            cv.notify_one();
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        isSet = false;
    }
    // Returns once the event is set; an auto-reset event is cleared again.
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return isSet; });
        if (!manualReset) isSet = false;
    }
    // Waits until the event is set or `seconds` have passed; true when it
    // was set (an auto-reset event is cleared again).
    bool waitFor(float seconds) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, std::chrono::duration<float>(seconds), [this] { return isSet; })) return false;
        if (!manualReset) isSet = false;
        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool manualReset;
    bool isSet;
};

} // namespace kx::platform

#include "core/Signal.h"

namespace kx {

KXSignal* KXSignal::create() { return new WindowsSignal(); }

void WindowsSignal::wait(KXMutex* mutex) {
    section.enter();
    ++waiters;
    const int32_t myGeneration = generation;
    section.leave();

    mutex->unlock();
    for (;;) {
        event.wait();
        section.enter();
        // A waiter claims its release in the same section that tests for it,
        // so one wakeOne can never let two waiters through.
        const bool released = releaseCount > 0 && generation != myGeneration;
        if (released) {
            --waiters;
            // The last released waiter resets the event while still inside
            // the section, so that a wake given meanwhile is not swallowed.
            if (--releaseCount == 0) event.reset();
        }
        section.leave();
        if (released) break;
    }
    mutex->lock();
}

void WindowsSignal::wakeOne() {
    section.enter();
    if (releaseCount < waiters) {
        event.set();
        ++releaseCount;
        ++generation;
    }
    section.leave();
}

void WindowsSignal::wakeAll() {
    section.enter();
    if (waiters > 0) {
        event.set();
        releaseCount = waiters;
        ++generation;
    }
    section.leave();
}

} // namespace kx

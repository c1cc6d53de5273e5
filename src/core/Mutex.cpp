/*
 * Supplies the real and do-nothing locks behind KXMutex::create, and a one-time guard that pairs
 * an atomic flag with a real lock.
 */
#include "core/Mutex.h"

#include "core/platform/SpinLock.h"

namespace kx {

namespace {

class DummyMutex final : public KXMutex {
public:
    bool lock() override { return true; }
    bool tryLock() override { return true; }
    void unlock() override {}
};

// Recursive: the owning thread may lock again and must unlock as often.
class WindowsMutex final : public KXMutex {
public:
    explicit WindowsMutex(bool spin) : section(spin ? platform::kDefaultSpinCount : 0) {}
    bool lock() override {
        section.enter();
        return true;
    }
    bool tryLock() override { return section.tryEnter(); }
    void unlock() override { section.leave(); }

private:
    platform::CriticalSection section;
};

} // namespace

KXMutex* KXMutex::create(bool spin, bool real) {
    if (real) return new WindowsMutex(spin);
    return new DummyMutex();
}

OnceGuard::OnceGuard() : mutex(KXMutex::create(true, true)) {}

OnceGuard::~OnceGuard() { delete mutex; }

bool OnceGuard::begin() {
    if (done.load(std::memory_order_acquire)) return false;
    mutex->lock();
    // Looks again under the mutex: a caller that waited while another did the work finds the flag
    // set and must give the lock back.
    if (done.load(std::memory_order_relaxed)) {
        mutex->unlock();
        return false;
    }
    return true;
}

void OnceGuard::end() {
    // Pairs with the acquire load in begin(), so callers that skip the mutex still see the
    // finished work.
    done.store(true, std::memory_order_release);
    mutex->unlock();
}

} // namespace kx

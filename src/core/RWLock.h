// Read-write locks made through a factory. None is recursive and none
// upgrades; every real one may be released by another thread than the one
// that took it.
#pragma once

#include "core/Mutex.h"
#include "core/platform/Event.h"
#include "core/platform/SlimRWLock.h"

#include <cstdint>

namespace kx {

class KXRWLock {
public:
    // A do-nothing lock when not `real`; otherwise the slim lock when the
    // platform offers it, else the event-based fallback. The caller owns it.
    static KXRWLock* create(bool real);

    virtual ~KXRWLock() = default;
    // Attempts that never wait; real locks answer false, the dummy true.
    [[nodiscard]] virtual bool tryLockShared() = 0;
    [[nodiscard]] virtual bool tryLockExclusive() = 0;
    virtual void lockShared() = 0;
    virtual void lockExclusive() = 0;
    virtual void unlockShared() = 0;
    virtual void unlockExclusive() = 0;
};

class KXRWLockDummy final : public KXRWLock {
public:
    bool tryLockShared() override { return true; }
    bool tryLockExclusive() override { return true; }
    void lockShared() override {}
    void lockExclusive() override {}
    void unlockShared() override {}
    void unlockExclusive() override {}
};

// The platform's slim reader-writer lock.
class VistaWindowsRWLockImported final : public KXRWLock {
public:
    bool tryLockShared() override { return false; }
    bool tryLockExclusive() override { return false; }
    void lockShared() override { lock.acquireShared(); }
    void lockExclusive() override { lock.acquireExclusive(); }
    void unlockShared() override { lock.releaseShared(); }
    void unlockExclusive() override { lock.releaseExclusive(); }

private:
    platform::SlimRWLock lock;
};

// Reader-preferring fallback over two auto-reset events: the first reader
// takes the write gate for all readers, the last one gives it back.
class WindowsRWLock final : public KXRWLock {
public:
    bool tryLockShared() override { return false; }
    bool tryLockExclusive() override { return false; }
    void lockShared() override;
    void lockExclusive() override { writeGate.wait(); }
    void unlockShared() override;
    void unlockExclusive() override { writeGate.set(); }

private:
    int32_t readers = 0;
    platform::Event readerGate{false, true};
    platform::Event writeGate{false, true};
};

// Both modes take one recursive mutex; no factory makes it.
class WindowsRWLockMutex final : public KXRWLock {
public:
    WindowsRWLockMutex() : mutex(KXMutex::create(true, true)) {}
    ~WindowsRWLockMutex() override { delete mutex; }
    bool tryLockShared() override { return false; }
    bool tryLockExclusive() override { return false; }
    void lockShared() override { mutex->lock(); }
    void lockExclusive() override { mutex->lock(); }
    void unlockShared() override { mutex->unlock(); }
    void unlockExclusive() override { mutex->unlock(); }

private:
    KXMutex* mutex;
};

// Whether the slim lock is available; prints the outcome when `verbose`.
// The slim lock is linked directly here, so the answer is always true.
[[nodiscard]] bool lookupSlimRWLock(bool verbose);

} // namespace kx

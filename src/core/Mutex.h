// Mutexes made through a factory, so that data structures can be built
// with real or do-nothing locking by the same code.
#pragma once

#include <atomic>

namespace kx {

class KXMutex {
public:
    // A recursive lock when `real` (spinning 400 times before it blocks
    // when `spin`), otherwise a lock whose operations do nothing.
    // The caller owns the result.
    static KXMutex* create(bool spin, bool real);

    // Waits until the mutex is held; always true.
    virtual bool lock() = 0;
    // Takes the mutex if it is free; true when taken.
    virtual bool tryLock() = 0;
    virtual void unlock() = 0;
    virtual ~KXMutex() = default;
};

// Holds `mutex` locked for its own lifetime.
class KXMutexLock {
public:
    explicit KXMutexLock(KXMutex* mutex) : mutex(mutex) { mutex->lock(); }
    ~KXMutexLock() { mutex->unlock(); }
    KXMutexLock(const KXMutexLock&) = delete;
    KXMutexLock& operator=(const KXMutexLock&) = delete;

private:
    KXMutex* mutex;
};

// Owning pointer to a mutex; deletes it when destroyed.
class KXMutexHolder {
public:
    explicit KXMutexHolder(KXMutex* mutex = nullptr) : mutex(mutex) {}
    ~KXMutexHolder() { delete mutex; }
    KXMutexHolder(const KXMutexHolder&) = delete;
    KXMutexHolder& operator=(const KXMutexHolder&) = delete;

    [[nodiscard]] KXMutex* get() const { return mutex; }
    KXMutex* operator->() const { return mutex; }

private:
    KXMutex* mutex;
};

// Runs one-time work: begin() is true for exactly one caller, which then
// holds the guard's mutex until it calls end().
class OnceGuard {
public:
    OnceGuard();
    ~OnceGuard();
    OnceGuard(const OnceGuard&) = delete;
    OnceGuard& operator=(const OnceGuard&) = delete;

    // False once the work is done; true (mutex held) when the caller must do it.
    [[nodiscard]] bool begin();
    // Marks the work done and releases the mutex; only after begin() was true.
    void end();

private:
    KXMutex* mutex;
    std::atomic<bool> done{false}; // read without the mutex, set under it
};

} // namespace kx

// Threads of the renderer: every thread the system starts is an object of a
// class derived from KXThread, whose per-thread data the new thread stores
// in the thread-local slot before it runs.
#pragma once

#include "core/Mutex.h"
#include "core/ThreadData.h"
#include "core/platform/NativeThread.h"

#include <atomic>
#include <vector>

namespace kx {

class Runnable {
public:
    // The thread body.
    virtual void run() = 0;
    virtual ~Runnable() = default;
};

class KXThread;

// Wrapper of one operating-system thread.
class MiniThread {
public:
    MiniThread(KXThread* owner, TLSData* threadData) : owner(owner), threadData(threadData) {}
    virtual ~MiniThread() = default;
    virtual void start() = 0;
    virtual void join() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
    // Stores this thread's data in the calling thread's slot.
    virtual void storeThreadData() = 0;

    KXThread* const owner;
    TLSData* const threadData;
};

class MiniThreadWindows final : public MiniThread {
public:
    MiniThreadWindows(KXThread* owner, TLSData* threadData);
    ~MiniThreadWindows() override;

    // Starts the thread unless its body is running. A thread whose body has
    // ended is reaped first. If the system refuses, an ERROR is printed and
    // the thread stays not running.
    void start() override;
    // Waits for the body to end; serialised, so concurrent joiners wait one
    // after the other. Returns at once for a thread never started.
    void join() override;
    [[nodiscard]] bool isRunning() const override { return running.load(); }
    void storeThreadData() override;

private:
    static void* entry(void* arg);

    platform::NativeThread handle; // created and not yet joined
    KXMutex* joinMutex;
    std::atomic<bool> running{false};
};

class KXThread : public Runnable {
public:
    // `threadData` (may be null) is stored in the new thread's slot; it is
    // usually a member of the derived thread object.
    explicit KXThread(TLSData* threadData);
    // Joins, then deletes the wrapper. Derived classes whose members `run`
    // uses must join in their own destructor: by the time this runs those
    // members are gone.
    ~KXThread() override;
    KXThread(const KXThread&) = delete;
    KXThread& operator=(const KXThread&) = delete;

    void start() { thread->start(); }
    void join() { thread->join(); }
    [[nodiscard]] bool isRunning() const { return thread->isRunning(); }

    // Set by owners to ask a looping body to leave its loop.
    std::atomic<bool> stopRequested{false};

    // True once the body ended by an exception. No exception leaves a thread
    // (it would end the host process): the thread prints it as an ERROR and
    // the owner, after the join, fails what the thread was doing.
    [[nodiscard]] bool failed() const { return bodyFailed.load(); }
    // The body as the thread runs it: `run` with every exception caught.
    void runGuarded();

private:
    MiniThread* thread;
    std::atomic<bool> bodyFailed{false};
};

// Stands for a thread the system did not start (the host thread): stores
// its data in the calling thread's slot at once and never runs.
class DummyThread final : public KXThread {
public:
    explicit DummyThread(TLSData* threadData);
    void run() override {}
};

// Joins every thread in list order.
void joinThreads(const std::vector<KXThread*>& threads);
// True when the list is empty or none of its threads runs.
[[nodiscard]] bool allThreadsFinished(const std::vector<KXThread*>& threads);
// Sets stopRequested on every thread of the list.
void requestThreadsStop(const std::vector<KXThread*>& threads);

} // namespace kx

// Threads of the renderer: every thread the system starts is an object of a
// class derived from KXThread, whose per-thread data the new thread stores
// in the thread-local slot before it runs.
#pragma once

#include "core/Mutex.h"
#include "core/ThreadData.h"
#include "core/ThreadPool.h"
#include "core/platform/NativeThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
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
    // On a worker of `pool` when one is given, else on a new thread.
    virtual void start(ThreadPool* pool) = 0;
    virtual void join() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
    // Stores this thread's data in the calling thread's slot.
    virtual void storeThreadData() = 0;

    KXThread* const owner;
    TLSData* const threadData;
};

class MiniThreadWindows final : public MiniThread, private PoolTask {
public:
    MiniThreadWindows(KXThread* owner, TLSData* threadData);
    ~MiniThreadWindows() override;

    // Starts the body unless it is running: on a worker of `pool` (which
    // holds this thread's data in its slot only while the body runs), else
    // on a thread of its own. A thread whose body has ended is reaped first.
    // If no thread can be had, an ERROR is printed and the thread stays not
    // running.
    void start(ThreadPool* pool) override;
    // Waits for the body to end; serialised, so concurrent joiners wait one
    // after the other. Returns at once for a thread never started.
    void join() override;
    [[nodiscard]] bool isRunning() const override { return running.load(); }
    void storeThreadData() override;

private:
    static void* entry(void* arg);
    void runOnWorker() override;
    void endOnWorker() override;
    // Returns once no worker holds this thread's body.
    void waitForPooledBody();

    platform::NativeThread handle; // created and not yet joined
    KXMutex* joinMutex;
    std::atomic<bool> running{false};
    // A body handed to a pool: true until the worker is done with it.
    std::mutex pooledMutex;
    std::condition_variable pooledEnded;
    bool pooled = false;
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

    // The body on a new thread, or on a worker of `pool` (may be null).
    void start(ThreadPool* pool = nullptr) { thread->start(pool); }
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

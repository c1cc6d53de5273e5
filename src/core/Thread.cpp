#include "core/Thread.h"

#include "core/Log.h"

#include <exception>
#include <memory>
#include <new>

namespace kx {

namespace {

// Allocated on first use, before any thread can read it, and never freed.
uint32_t threadSlot() {
    static const uint32_t slot = platform::allocateThreadSlot();
    return slot;
}

} // namespace

TLSData* getThreadData() {
    return static_cast<TLSData*>(platform::getThreadSlotValue(threadSlot()));
}

uint32_t getThreadDataSlot() { return threadSlot(); }

void initThreadData(TLSData* hostData) {
    // Lives for the rest of the process, like the slot itself.
    static std::unique_ptr<DummyThread> hostThread;
    hostThread = std::make_unique<DummyThread>(hostData);
}

void KXThread::runGuarded() {
    try {
        run();
        return;
    } catch (const std::bad_alloc&) {
        printMessage(ERROR, kChannelGeneral, "A render thread ran out of memory and stopped; the run fails");
    } catch (const std::exception& e) {
        printMessage(ERROR, kChannelGeneral, "A render thread stopped on an error (%s); the run fails", e.what());
    } catch (...) {
        printMessage(ERROR, kChannelGeneral, "A render thread stopped on an unknown error; the run fails");
    }
    bodyFailed.store(true);
}

MiniThreadWindows::MiniThreadWindows(KXThread* owner, TLSData* threadData)
    : MiniThread(owner, threadData), joinMutex(KXMutex::create(true, true)) {}

MiniThreadWindows::~MiniThreadWindows() {
    // The owner has joined; this only reaps a thread it never joined.
    platform::joinThread(handle);
    delete joinMutex;
}

void* MiniThreadWindows::entry(void* arg) {
    if (!arg) return reinterpret_cast<void*>(1);
    auto* self = static_cast<MiniThreadWindows*>(arg);
    self->storeThreadData();
    self->owner->runGuarded();
    self->running.store(false);
    return nullptr;
}

void MiniThreadWindows::runOnWorker() {
    storeThreadData();
    owner->runGuarded();
    // The worker serves other threads next: none may read this one's data.
    platform::setThreadSlotValue(threadSlot(), nullptr);
    running.store(false);
}

void MiniThreadWindows::endOnWorker() {
    // Notified under the lock: the joiner may delete this thread as soon as
    // it has the lock back.
    const std::lock_guard<std::mutex> lock(pooledMutex);
    pooled = false;
    pooledEnded.notify_all();
}

void MiniThreadWindows::start(ThreadPool* pool) {
    if (running.load()) return;
    KXMutexLock lock(joinMutex);
    // A body that has ended leaves a thread to reap before the next start,
    // or a worker still finishing with it.
    platform::joinThread(handle);
    waitForPooledBody();
    running.store(true);
    if (pool) {
        {
            const std::lock_guard<std::mutex> hold(pooledMutex);
            pooled = true;
        }
        if (pool->run(*this)) return;
        const std::lock_guard<std::mutex> hold(pooledMutex);
        pooled = false;
    } else if (platform::createThread(handle, &MiniThreadWindows::entry, this)) {
        return;
    }
    running.store(false);
    printMessage(ERROR, kChannelGeneral, "Failed to create thread");
}

void MiniThreadWindows::join() {
    KXMutexLock lock(joinMutex);
    platform::joinThread(handle);
    waitForPooledBody();
    running.store(false);
}

void MiniThreadWindows::waitForPooledBody() {
    std::unique_lock<std::mutex> hold(pooledMutex);
    pooledEnded.wait(hold, [this] { return !pooled; });
}

void MiniThreadWindows::storeThreadData() {
    platform::setThreadSlotValue(threadSlot(), threadData);
}

KXThread::KXThread(TLSData* threadData) : thread(new MiniThreadWindows(this, threadData)) {}

KXThread::~KXThread() {
    thread->join();
    delete thread;
}

DummyThread::DummyThread(TLSData* threadData) : KXThread(threadData) {
    platform::setThreadSlotValue(threadSlot(), threadData);
}

void joinThreads(const std::vector<KXThread*>& threads) {
    for (KXThread* t : threads) t->join();
}

bool allThreadsFinished(const std::vector<KXThread*>& threads) {
    for (const KXThread* t : threads)
        if (t->isRunning()) return false;
    return true;
}

void requestThreadsStop(const std::vector<KXThread*>& threads) {
    for (KXThread* t : threads) t->stopRequested.store(true);
}

} // namespace kx

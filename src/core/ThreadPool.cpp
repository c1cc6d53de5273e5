#include "core/ThreadPool.h"

#include <system_error>

namespace kx {

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) worker.join();
}

bool ThreadPool::run(PoolTask& task) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return false;
    queued.push_back(&task);
    // Idle workers cannot have taken anything yet: the lock is held.
    if (idle >= queued.size()) {
        wake.notify_one();
        return true;
    }
    try {
        workers.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
        queued.pop_back();
        return false;
    }
    return true;
}

size_t ThreadPool::workerCount() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return workers.size();
}

void ThreadPool::serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ++idle;
        wake.wait(lock, [this] { return stopping || !queued.empty(); });
        --idle;
        // Stopping serves what is queued first.
        if (queued.empty()) return;
        PoolTask* task = queued.front();
        queued.pop_front();
        lock.unlock();
        task->runOnWorker();
        lock.lock();
    }
}

} // namespace kx

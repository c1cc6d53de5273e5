#include "core/ThreadPool.h"

#include <new>
#include <system_error>

namespace kx {

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        for (const std::unique_ptr<Worker>& worker : workers) worker->wake.notify_one();
    }
    for (const std::unique_ptr<Worker>& worker : workers) worker->thread.join();
}

bool ThreadPool::run(PoolTask& task) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (stopping) return false;
    // The first idle worker: tasks started in the same order each run land
    // on the same workers, whose allocator pools then serve the same work
    // every time rather than each settling at the most of every kind.
    for (const std::unique_ptr<Worker>& worker : workers) {
        if (worker->idle) {
            worker->idle = false;
            worker->task = &task;
            worker->wake.notify_one();
            return true;
        }
    }
    try {
        auto worker = std::make_unique<Worker>();
        worker->task = &task;
        Worker* serving = worker.get();
        workers.push_back(std::move(worker));
        try {
            serving->thread = std::thread([this, serving] { serve(*serving); });
        } catch (const std::system_error&) {
            workers.pop_back();
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

size_t ThreadPool::workerCount() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return workers.size();
}

void ThreadPool::serve(Worker& worker) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Stopping serves a task already handed over first.
        worker.wake.wait(lock, [&] { return stopping || worker.task; });
        if (!worker.task) return;
        PoolTask* task = worker.task;
        lock.unlock();
        task->runOnWorker();
        lock.lock();
        worker.task = nullptr;
        worker.idle = true;
        lock.unlock();
        // A task handed over meanwhile waits in the slot.
        task->endOnWorker();
        lock.lock();
    }
}

} // namespace kx

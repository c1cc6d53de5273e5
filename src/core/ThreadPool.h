// Worker threads kept from one run to the next. Every new thread gets
// allocator pools of its own that the process keeps after the thread ends,
// so a host that started fresh threads for each command would grow with the
// number of commands; threads started through a pool reuse its workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {

// One body for a worker to run.
class PoolTask {
public:
    // The body, on the worker.
    virtual void runOnWorker() = 0;
    // Called on the worker after the body, once the worker is idle again:
    // whoever waits for the task may then start the next on the same
    // worker. The task may be gone once it returns.
    virtual void endOnWorker() = 0;

protected:
    ~PoolTask() = default;
};

// Owned by whoever outlives the runs that use it (the plug-in, for its
// commands) and handed to each run; any thread may call run. A worker
// serves one task at a time and waits for the next when it is done.
class ThreadPool {
public:
    ThreadPool() = default;
    // Lets each worker finish the task handed to it, then ends and joins
    // every worker.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Hands `task` to the first idle worker (in the order they were
    // started), or to a new one when none is idle. False (the task not
    // taken) when no new thread can be had.
    [[nodiscard]] bool run(PoolTask& task);
    // Workers started so far.
    [[nodiscard]] size_t workerCount() const;

private:
    struct Worker {
        std::thread thread;
        std::condition_variable wake; // a task handed over, or the end
        PoolTask* task = nullptr;     // handed over and not yet done
        bool idle = false;            // waiting for a task
    };
    void serve(Worker& worker);

    mutable std::mutex mutex;
    // Each worker is touched under the mutex only; never moved once made.
    std::vector<std::unique_ptr<Worker>> workers;
    bool stopping = false;
};

} // namespace kx

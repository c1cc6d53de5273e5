// Worker threads kept from one run to the next. Every new thread gets
// allocator pools of its own that the process keeps after the thread ends,
// so a host that started fresh threads for each command would grow with the
// number of commands; threads started through a pool reuse its workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kx {

// One body for a worker to run.
class PoolTask {
public:
    // Runs on the worker; the task may be gone once it returns.
    virtual void runOnWorker() = 0;

protected:
    ~PoolTask() = default;
};

// Owned by whoever outlives the runs that use it (the plug-in, for its
// commands) and handed to each run; any thread may call run. A worker
// serves one task at a time and waits for the next when it is done.
class ThreadPool {
public:
    ThreadPool() = default;
    // Serves what is queued, then ends and joins every worker.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Hands `task` to an idle worker, or to a new one when none is idle.
    // False (the task not taken) when no new thread can be had.
    [[nodiscard]] bool run(PoolTask& task);
    // Workers started so far.
    [[nodiscard]] size_t workerCount() const;

private:
    void serve();

    mutable std::mutex mutex;
    std::condition_variable wake; // a task queued, or the end
    std::deque<PoolTask*> queued;
    std::vector<std::thread> workers;
    size_t idle = 0; // workers waiting for a task
    bool stopping = false;
};

} // namespace kx

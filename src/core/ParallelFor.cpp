#include "core/ParallelFor.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kx::detail {

namespace {

// One loop's indices, handed out one at a time to whoever asks.
struct Loop {
    size_t count;
    void (*call)(void*, size_t);
    void* context;
    std::atomic<size_t> next{0};

    void work() {
        for (size_t n = next.fetch_add(1); n < count; n = next.fetch_add(1)) call(context, n);
    }
};

// Helper threads kept for the loops of the process, one loop at a time. The
// caller takes indices too, so a loop ends even when no helper joins it.
class HelperPool {
public:
    static HelperPool& instance() {
        static HelperPool pool;
        return pool;
    }

    ~HelperPool() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    // False when another loop holds the helpers (a loop inside a loop, or
    // loops from two threads at once): that loop's caller starts its own.
    bool run(Loop& loop, uint32_t helpers) {
        std::unique_lock<std::mutex> lock(mutex);
        if (current || stopping) return false;
        try {
            while (threads.size() < helpers) threads.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            // No more threads to be had: those there are will do.
        }
        current = &loop;
        seats = helpers;
        ++generation;
        lock.unlock();
        wake.notify_all();
        std::exception_ptr failure;
        try {
            loop.work();
        } catch (...) {
            failure = std::current_exception();
            // The rest is left to no one: helpers stop at the end.
            loop.next.store(loop.count);
        }
        lock.lock();
        seats = 0;
        left.wait(lock, [&] { return inside == 0; });
        current = nullptr;
        lock.unlock();
        if (failure) std::rethrow_exception(failure);
        return true;
    }

private:
    HelperPool() = default;

    void serve() {
        std::unique_lock<std::mutex> lock(mutex);
        uint64_t served = 0;
        for (;;) {
            wake.wait(lock, [&] { return stopping || (seats > 0 && generation != served); });
            if (stopping) return;
            served = generation;
            --seats;
            ++inside;
            Loop* loop = current;
            lock.unlock();
            loop->work();
            lock.lock();
            if (--inside == 0) left.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake; // a loop to join, or the end
    std::condition_variable left; // the last helper left the loop
    std::vector<std::thread> threads;
    Loop* current = nullptr;
    uint64_t generation = 0; // loops started
    uint32_t seats = 0;      // helpers the current loop still takes
    uint32_t inside = 0;     // helpers working on it
    bool stopping = false;
};

} // namespace

void runParallel(size_t count, uint32_t workers, void (*call)(void*, size_t), void* context) {
    Loop loop{count, call, context};
    if (HelperPool::instance().run(loop, workers - 1)) return;
    std::vector<std::thread> own;
    own.reserve(workers - 1);
    for (uint32_t w = 1; w < workers; ++w) own.emplace_back([&loop] { loop.work(); });
    loop.work();
    for (std::thread& thread : own) thread.join();
}

} // namespace kx::detail

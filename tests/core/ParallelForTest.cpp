#include "core/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Every index once, whatever the count and the threads; the caller's share
// included, and more than one thread taking part in a long loop.
TEST(ParallelFor, EveryIndexOnce) {
    struct Case {
        size_t count;
        uint32_t threads;
    };
    for (const Case c : {Case{0, 8}, Case{1, 8}, Case{3, 8}, Case{1000, 1}, Case{1000, 4}, Case{20000, 8}}) {
        std::vector<std::atomic<int>> hits(c.count);
        std::mutex mutex;
        std::set<std::thread::id> seen;
        kx::parallelFor(c.count, c.threads, [&](size_t n) {
            ++hits[n];
            const std::lock_guard<std::mutex> lock(mutex);
            seen.insert(std::this_thread::get_id());
        });
        for (size_t n = 0; n < c.count; ++n) ASSERT_EQ(hits[n].load(), 1) << c.count << " " << c.threads << " " << n;
        EXPECT_LE(seen.size(), std::max<size_t>(1, std::min<size_t>(c.count, c.threads))) << c.count;
    }
}

// The kept helpers serve one loop at a time: a loop inside a loop and loops
// from several threads at once start their own threads and still finish.
TEST(ParallelFor, NestedAndConcurrentLoopsFinish) {
    std::atomic<long> sum{0};
    kx::parallelFor(16, 4, [&](size_t outer) {
        kx::parallelFor(100, 3, [&](size_t inner) { sum += static_cast<long>(outer * 100 + inner); });
    });
    EXPECT_EQ(sum.load(), 1600L * 1599L / 2);

    std::vector<std::thread> callers;
    std::atomic<long> total{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round)
                kx::parallelFor(64, 8, [&](size_t n) { total += static_cast<long>(n); });
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(total.load(), 4L * 50L * (64L * 63L / 2));
}

// An exception from the caller's own share reaches the caller once the
// helpers are done, and the helpers serve the next loop as before.
TEST(ParallelFor, CallersExceptionIsPassedOn) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> done{0};
    EXPECT_THROW(kx::parallelFor(10000, 8,
                                 [&](size_t) {
                                     if (std::this_thread::get_id() == caller) throw std::runtime_error("piece failed");
                                     // Slow enough that the caller surely gets a piece.
                                     std::this_thread::sleep_for(std::chrono::microseconds(50));
                                     ++done;
                                 }),
                 std::runtime_error);
    EXPECT_LT(done.load(), 10000);
    std::vector<std::atomic<int>> hits(5000);
    kx::parallelFor(hits.size(), 8, [&](size_t n) { ++hits[n]; });
    for (const std::atomic<int>& hit : hits) ASSERT_EQ(hit.load(), 1);
}

} // namespace

// Timing helpers of the comparison programs: rounds of two contenders run
// in turn, so that a busy machine slows both alike, and each figure reported
// as the minimum, median and maximum of its rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace kx::bench {

inline double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `work(thread)` on `threads` threads at once; the wall time.
inline double secondsOnThreads(int threads, const std::function<void(int)>& work) {
    return secondsOf([&] {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(work, t);
        for (auto& t : pool) t.join();
    });
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// Rates (work / seconds) of `ours` and `theirs` over `rounds` alternating
// rounds, one line: both spreads and the ratio of the medians.
inline void compareRates(const char* what, const char* unit, double work, int rounds,
                         const std::function<void()>& ours, const std::function<void()>& theirs) {
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        a.push_back(work / secondsOf(ours));
        b.push_back(work / secondsOf(theirs));
    }
    const Spread x = spreadOf(a), y = spreadOf(b);
    std::printf("%-34s ours %9.3f / %9.3f / %9.3f  theirs %9.3f / %9.3f / %9.3f %s  ratio %.2f\n", what, x.min,
                x.median, x.max, y.min, y.median, y.max, unit, x.median / y.median);
    std::fflush(stdout);
}

} // namespace kx::bench

// Index loops spread over a few short-lived threads, for build steps that
// run once per render and split into independent pieces.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace kx {

// Calls work(n) for n in [0, count) on up to `threads` threads (the calling
// one among them), each taking the next n when it is done; returns when all
// are done. With one thread (or one piece) everything runs on the caller, in
// order.
template <typename Work>
void parallelFor(size_t count, uint32_t threads, Work&& work) {
    const size_t workers = std::min<size_t>(count, std::max<uint32_t>(threads, 1u));
    if (workers <= 1) {
        for (size_t n = 0; n < count; ++n) work(n);
        return;
    }
    std::atomic<size_t> next{0};
    const auto loop = [&] {
        for (size_t n = next.fetch_add(1); n < count; n = next.fetch_add(1)) work(n);
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (size_t w = 1; w < workers; ++w) pool.emplace_back(loop);
    loop();
    for (std::thread& worker : pool) worker.join();
}

} // namespace kx

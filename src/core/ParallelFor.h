// Index loops spread over a few threads, for build steps that run once per
// render and split into independent pieces. The helper threads are kept
// between loops: starting threads afresh costs about a millisecond a loop on
// virtual machines, which a build of many short steps would pay each time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kx {

namespace detail {

// Calls call(context, n) for n in [0, count) on `workers` threads, the
// caller one of them: on the kept helpers when they are free, else on
// threads started for this loop. An exception from the caller's share is
// passed on once the helpers are done.
void runParallel(size_t count, uint32_t workers, void (*call)(void*, size_t), void* context);

} // namespace detail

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
    using Body = std::remove_reference_t<Work>;
    detail::runParallel(
        count, static_cast<uint32_t>(workers), [](void* body, size_t n) { (*static_cast<Body*>(body))(n); },
        const_cast<void*>(static_cast<const void*>(&work)));
}

} // namespace kx

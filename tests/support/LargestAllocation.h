// Measures the largest single heap block a piece of code asks for, through
// the address checker's allocation hooks: a reader given a tiny file that
// declares a huge image must fail before it allocates anything large.
#pragma once

#include "support/Sanitizers.h"

#include <atomic>
#include <cstddef>

#if defined(NIMBAL_TEST_ASAN)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace testsupport {

inline std::atomic<size_t>& largestBlock() {
    static std::atomic<size_t> largest{0};
    return largest;
}

// True when this build can measure (the address checker is in).
inline bool canMeasureAllocations() {
#if defined(NIMBAL_TEST_ASAN)
    return true;
#else
    return false;
#endif
}

// The largest block that `run` (and any thread meanwhile) allocated; 0
// when the build cannot measure. One measurement at a time.
template <typename F>
size_t largestAllocationOf(F&& run) {
#if defined(NIMBAL_TEST_ASAN)
    // The hooks stay installed (the checker keeps at most a few); only
    // measurements in progress record.
    static std::atomic<bool> measuring{false};
    static const bool installed = [] {
        return __sanitizer_install_malloc_and_free_hooks(
                   [](const volatile void*, size_t size) {
                       if (!measuring.load(std::memory_order_relaxed)) return;
                       size_t seen = largestBlock().load(std::memory_order_relaxed);
                       while (size > seen && !largestBlock().compare_exchange_weak(seen, size)) {
                       }
                   },
                   [](const volatile void*) {}) != 0;
    }();
    if (!installed) {
        run();
        return 0;
    }
    largestBlock().store(0);
    measuring.store(true);
    run();
    measuring.store(false);
    return largestBlock().load();
#else
    run();
    return 0;
#endif
}

} // namespace testsupport

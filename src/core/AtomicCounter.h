// Interlocked counters on plain 32-bit integers shared between threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace kx {

// Returns the incremented value.
inline int32_t atomicIncrement(int32_t* counter) {
    return std::atomic_ref<int32_t>(*counter).fetch_add(1) + 1;
}

// Returns the decremented value.
inline int32_t atomicDecrement(int32_t* counter) {
    return std::atomic_ref<int32_t>(*counter).fetch_sub(1) - 1;
}

} // namespace kx

// Memory for the large arrays of acceleration structures: megabytes that a
// build fills once and rays then read at random.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace kx {

// At least `bytes` zeroed bytes, 64-byte aligned. Blocks of 2 MiB and more
// are 2 MiB aligned and asked to be backed by huge pages where the system
// offers them: filling them then takes a few hundred page faults instead of
// tens of thousands, and random reads miss the TLB far less. Builds with the
// address checker take every block from its allocator instead, so that it
// catches accesses past the end. Null when the memory is not available.
// `zeroed` false leaves small blocks as the allocator gives them, for lists
// that write every element before reading it.
[[nodiscard]] void* allocateLarge(size_t bytes, bool zeroed = true) noexcept;
// Frees a block of allocateLarge, given the same byte count; null is ignored.
void freeLarge(void* memory, size_t bytes) noexcept;

struct LargeDelete {
    size_t bytes = 0;
    void operator()(void* memory) const noexcept { freeLarge(memory, bytes); }
};

// An owned array from allocateLarge, its elements zero (value-initialised
// for the plain types it is meant for).
template <typename T>
using LargeArray = std::unique_ptr<T[], LargeDelete>;

// `n` zeroed elements (room for one when n is 0); throws std::bad_alloc like
// new[] when the memory is not available.
template <typename T>
[[nodiscard]] LargeArray<T> makeLargeArray(size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "large arrays hold plain data");
    const size_t count = std::max<size_t>(n, 1);
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = count * sizeof(T);
    void* memory = allocateLarge(bytes);
    if (!memory) throw std::bad_alloc();
    return LargeArray<T>(static_cast<T*>(memory), LargeDelete{bytes});
}

// An allocator from allocateLarge, for the build's scratch lists that grow
// by appending: megabytes written once, then read once.
template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    [[nodiscard]] T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* memory = allocateLarge(n * sizeof(T), false);
        if (!memory) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, size_t n) noexcept { freeLarge(memory, n * sizeof(T)); }
    template <typename U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

} // namespace kx

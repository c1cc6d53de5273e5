// Storage of a fixed number of elements of one type in large aligned
// blocks: reserved once, filled in order, never moved.
#pragma once

#include "core/LargeArray.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace kx {

// The acceleration structure keeps raw pointers to its elements, so the
// build reserves exactly what it will append and the pool never grows.
// Blocks hold at most 4 MiB and start at least 16-byte aligned, which the
// 4-wide tests rely on for aligned loads. Used by one building thread; read-only
// afterwards.
template <typename T>
class BlockPoolT {
public:
    static constexpr uint64_t kBlockBytes = 4194304;
    static constexpr uint64_t kPerBlock = kBlockBytes / sizeof(T);
    static_assert(kPerBlock > 0, "an element must fit a block");
    static_assert(alignof(T) <= 16, "blocks are 16-byte aligned");

    BlockPoolT() = default;
    ~BlockPoolT() { release(); }
    BlockPoolT(const BlockPoolT&) = delete;
    BlockPoolT& operator=(const BlockPoolT&) = delete;

    // Destroys the elements, frees the blocks, then makes room for exactly
    // `n` elements: full blocks of kPerBlock, the last one holding the rest.
    void reserve(uint64_t n) {
        release();
        for (uint64_t remaining = n; remaining > 0;) {
            const uint64_t count = remaining < kPerBlock ? remaining : kPerBlock;
            // Large blocks: the pools are filled once, then read at random.
            void* data = allocateLarge(count * sizeof(T));
            if (!data) throw std::bad_alloc();
            blocks.push_back(Block{static_cast<T*>(data), count});
            remaining -= count;
        }
    }

    // Copies `element` into the next free place and returns it; null when the
    // reservation is used up (nothing is copied then).
    T* append(const T& element) { return emplace(element); }
    // Constructs an element from `args` in the next free place, so that it
    // is filled where it stays; null when the reservation is used up.
    template <typename... Args>
    T* emplace(Args&&... args) {
        if (current == blocks.size()) return nullptr;
        Block& block = blocks[current];
        T* place = new (block.data + inCurrent) T(std::forward<Args>(args)...);
        if (++inCurrent == block.capacity) {
            ++current;
            inCurrent = 0;
        }
        ++total;
        last = place;
        return place;
    }

    // The place of element `i` (below the capacity) for filling the pool
    // out of order: construct elements there, then commit them in order.
    [[nodiscard]] T* place(uint64_t i) { return blocks[i / kPerBlock].data + i % kPerBlock; }
    // Counts the next `n` places (at most what is left) as appended; their
    // elements must have been constructed.
    void commit(uint64_t n) {
        n = std::min(n, capacity() - total);
        if (n == 0) return;
        total += n;
        current = total / kPerBlock;
        inCurrent = total % kPerBlock;
        // A full last block, as emplace leaves it.
        if (current < blocks.size() && inCurrent == blocks[current].capacity) {
            ++current;
            inCurrent = 0;
        }
        last = place(total - 1);
    }

    [[nodiscard]] uint64_t size() const { return total; }
    [[nodiscard]] uint64_t capacity() const {
        uint64_t sum = 0;
        for (const Block& b : blocks) sum += b.capacity;
        return sum;
    }
    [[nodiscard]] size_t getBlockCount() const { return blocks.size(); }
    // Bytes of the blocks and their list.
    [[nodiscard]] uint64_t getHeldBytes() const {
        return capacity() * sizeof(T) + blocks.capacity() * sizeof(Block);
    }
    // The element appended last; null while empty.
    [[nodiscard]] T* getLast() const { return last; }

    // Element i (below size()): block i / kPerBlock, place i mod kPerBlock.
    T& operator[](uint64_t i) { return blocks[i / kPerBlock].data[i % kPerBlock]; }
    const T& operator[](uint64_t i) const { return blocks[i / kPerBlock].data[i % kPerBlock]; }

    // Calls f(element) for every element in append order.
    template <typename F>
    void forEach(F&& f) {
        uint64_t left = total;
        for (Block& b : blocks)
            for (uint64_t i = 0; i < b.capacity && left > 0; ++i, --left) f(b.data[i]);
    }

    // Calls f(first, n) for every block's n elements in use, in append order.
    template <typename F>
    void forEachBlock(F&& f) const {
        uint64_t left = total;
        for (const Block& b : blocks) {
            if (left == 0) break;
            const uint64_t n = b.capacity < left ? b.capacity : left;
            f(static_cast<const T*>(b.data), n);
            left -= n;
        }
    }

private:
    struct Block {
        T* data;
        uint64_t capacity;
    };

    void release() {
        forEach([](T& e) { e.~T(); });
        for (Block& b : blocks) freeLarge(b.data, b.capacity * sizeof(T));
        blocks.clear();
        current = 0;
        inCurrent = 0;
        total = 0;
        last = nullptr;
    }

    std::vector<Block> blocks;
    size_t current = 0;      // block that receives the next element
    uint64_t inCurrent = 0;  // elements already in that block
    uint64_t total = 0;
    T* last = nullptr;
};

} // namespace kx

// A bump allocator over blocks of one fixed size: many small records that
// live and die together cost one allocation per block, and are freed at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx {

// Blocks are 16-byte aligned and every request is raised to a multiple of 8
// bytes, so records that start with 8-byte fields stay aligned. Not locked:
// one owner (or the owner's lock) serialises all use.
class BlockPool {
public:
    // Stores `blockSize` (bytes) and opens the first block.
    explicit BlockPool(uint64_t blockSize);
    // Frees every block.
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Room for `size` bytes, valid until clear() or destruction. It comes from
    // the current block while it fits (an exact fit stays in it); otherwise a
    // new block is opened. A request larger than a block gets a block of its
    // own size. The contents are whatever the block held.
    [[nodiscard]] void* allocate(uint64_t size) {
        const uint64_t request = (size + 7) & ~uint64_t{7};
        if (blockSize < used + request) openBlock(request);
        void* result = current + used;
        used += request;
        return result;
    }

    // Frees every block; the next allocation opens a new one.
    void clear();

    [[nodiscard]] uint64_t getBlockSize() const { return blockSize; }
    // Blocks allocated since construction or the last clear().
    [[nodiscard]] size_t getBlockCount() const { return blocks.size(); }
    // Bytes handed out from the current block (blockSize + 1 right after clear()).
    [[nodiscard]] uint64_t getUsed() const { return used; }

private:
    // Makes a new block of max(blockSize, request) bytes current, with nothing used.
    void openBlock(uint64_t request);

    uint64_t blockSize;
    uint64_t used = 0;
    uint8_t* current = nullptr;
    std::vector<uint8_t*> blocks;
};

} // namespace kx

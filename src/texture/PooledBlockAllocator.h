// Fixed-size blocks of tile memory carved from 1 MiB chunks. Not locked:
// the tile allocator's locks serialise all use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

class MemPool {
public:
    virtual ~MemPool() = default;
    // One element, or null when no chunk could be allocated (or the
    // element does not fit a chunk).
    [[nodiscard]] virtual void* allocate() = 0;
    // Puts an element back; it is handed out next (last in, first out).
    virtual void free(void* element) = 0;
    [[nodiscard]] virtual size_t getElementSize() const = 0;
    [[nodiscard]] virtual uint32_t getChunkSize() const = 0;
    [[nodiscard]] virtual size_t getChunkCount() const = 0;
    [[nodiscard]] virtual size_t getElementsPerChunk() const = 0;
    [[nodiscard]] virtual size_t getTotalElements() const = 0;
    [[nodiscard]] virtual size_t getUsedElements() const = 0;
    [[nodiscard]] virtual size_t getFreeElements() const = 0;
};

// Elements of one size (at least 8 bytes) from chunks of ChunkBytes bytes,
// 4,096-byte aligned, each with its link to the previous chunk after its
// elements. Freed elements hold the next free element in their first
// bytes; a new chunk's elements are handed out in order as they are first
// asked for, so that its pages are touched only as they are used.
// Chunks are released only by the destructor.
template <uint32_t ChunkBytes>
class MemPoolT final : public MemPool {
public:
    explicit MemPoolT(size_t elementSize);
    ~MemPoolT() override;
    MemPoolT(const MemPoolT&) = delete;
    MemPoolT& operator=(const MemPoolT&) = delete;

    [[nodiscard]] void* allocate() override;
    void free(void* element) override;
    [[nodiscard]] size_t getElementSize() const override { return elementSize; }
    [[nodiscard]] uint32_t getChunkSize() const override { return ChunkBytes; }
    [[nodiscard]] size_t getChunkCount() const override { return chunkCount; }
    [[nodiscard]] size_t getElementsPerChunk() const override { return elementsPerChunk; }
    [[nodiscard]] size_t getTotalElements() const override { return totalElements; }
    [[nodiscard]] size_t getUsedElements() const override { return usedElements; }
    [[nodiscard]] size_t getFreeElements() const override { return totalElements - usedElements; }

private:
    [[nodiscard]] bool grow();

    unsigned char* chunkList = nullptr;
    void* freeList = nullptr;
    // The newest chunk's elements not yet handed out: the first and their count.
    unsigned char* uncarved = nullptr;
    size_t uncarvedCount = 0;
    size_t elementSize;
    size_t chunkCount = 0;
    size_t elementsPerChunk;
    size_t totalElements = 0;
    size_t usedElements = 0;
};

extern template class MemPoolT<1048576>;

class BlockAllocator {
public:
    virtual ~BlockAllocator() = default;
    // One block, or null when memory is short.
    [[nodiscard]] virtual void* allocateBlock() = 0;
    virtual void freeBlock(void* block) = 0;
};

class PooledBlockAllocator final : public BlockAllocator {
public:
    explicit PooledBlockAllocator(uint32_t blockBytes) : pool(blockBytes) {}
    [[nodiscard]] void* allocateBlock() override { return pool.allocate(); }
    void freeBlock(void* block) override { pool.free(block); }
    [[nodiscard]] const MemPool& getPool() const { return pool; }

private:
    MemPoolT<1048576> pool;
};

} // namespace kx

/*
 * Hands out fixed-size elements, taking freed ones first, then the unused rest of the newest
 * chunk, then a new chunk. Chunks form a list through a link stored behind their elements, which
 * the destructor follows.
 */
#include "texture/PooledBlockAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kx {

namespace {
constexpr size_t kChunkAlignment = 4096;
constexpr size_t kLinkBytes = sizeof(void*);
} // namespace

template <uint32_t ChunkBytes>
MemPoolT<ChunkBytes>::MemPoolT(size_t size)
    : elementSize(std::max<size_t>(size, 8)), elementsPerChunk(ChunkBytes / std::max<size_t>(size, 8)) {}

template <uint32_t ChunkBytes>
MemPoolT<ChunkBytes>::~MemPoolT() {
    while (chunkList) {
        unsigned char* previous;
        // The link lies inside the chunk, so it must be read before the chunk is freed.
        std::memcpy(&previous, chunkList + ChunkBytes, kLinkBytes);
        std::free(chunkList);
        chunkList = previous;
    }
}

template <uint32_t ChunkBytes>
bool MemPoolT<ChunkBytes>::grow() {
    // Elements larger than a chunk are refused rather than overrun it.
    if (elementsPerChunk == 0) return false;
    // aligned_alloc wants a multiple of the alignment.
    const size_t bytes = (ChunkBytes + kLinkBytes + kChunkAlignment - 1) / kChunkAlignment * kChunkAlignment;
    // With 8-byte pointers, a 1 MiB chunk takes 257 pages (1,052,672 bytes), the last one for the
    // link.
    auto* chunk = static_cast<unsigned char*>(std::aligned_alloc(kChunkAlignment, bytes));
    if (!chunk) return false;
    std::memcpy(chunk + ChunkBytes, &chunkList, kLinkBytes);
    chunkList = chunk;
    uncarved = chunk;
    uncarvedCount = elementsPerChunk;
    ++chunkCount;
    totalElements += elementsPerChunk;
    return true;
}

template <uint32_t ChunkBytes>
void* MemPoolT<ChunkBytes>::allocate() {
    void* element = freeList;
    if (element) {
        std::memcpy(&freeList, element, kLinkBytes);
    } else {
        if (uncarvedCount == 0 && !grow()) return nullptr;
        element = uncarved;
        uncarved += elementSize;
        --uncarvedCount;
    }
    ++usedElements;
    return element;
}

template <uint32_t ChunkBytes>
void MemPoolT<ChunkBytes>::free(void* element) {
    if (!element) return;
    // Overwrites the element's first bytes, so the caller must be done with it. The copy also
    // works for element sizes that leave links unaligned.
    std::memcpy(element, &freeList, kLinkBytes);
    freeList = element;
    --usedElements;
}

template class MemPoolT<1048576>;

} // namespace kx

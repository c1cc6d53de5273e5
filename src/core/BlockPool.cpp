#include "core/BlockPool.h"

#include <new>

namespace kx {

namespace {

constexpr std::align_val_t kBlockAlignment{16};

} // namespace

BlockPool::BlockPool(uint64_t blockSize) : blockSize(blockSize) { openBlock(0); }

BlockPool::~BlockPool() { clear(); }

void BlockPool::openBlock(uint64_t request) {
    // An oversized request would run past the end of a standard block; its
    // own block keeps it whole, and `used` past blockSize sends the next
    // request to a fresh block.
    const uint64_t size = request > blockSize ? request : blockSize;
    current = static_cast<uint8_t*>(::operator new(size, kBlockAlignment));
    blocks.push_back(current);
    used = 0;
}

void BlockPool::clear() {
    for (uint8_t* block : blocks) ::operator delete(block, kBlockAlignment);
    blocks.clear();
    current = nullptr;
    used = blockSize + 1;
}

} // namespace kx

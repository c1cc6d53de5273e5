/*
 * Hands texture tiles slots in fixed-size memory blocks and takes whole blocks back, oldest use
 * first, once the block limit is reached. A tile goes into the open block of its size class, or a
 * new one; at the limit the request also wakes the collection thread. That thread shuts readers
 * out with the read-write lock, ranks blocks by their tiles' newest age stamp and frees the
 * oldest. A second thread advances the age counter.
 */
#include "texture/TileAllocator.h"

#include "core/Log.h"
#include "core/platform/Event.h"

#include <algorithm>

namespace kx {

namespace {
constexpr int kChannel = kChannelShading;
} // namespace

// Counts up through the powers of two: 16384 gives 14, 16385 gives 15. Sizes above 2^30 also give
// 0, so the caller must check the size itself.
int sizeClassOf(uint64_t bytes) {
    for (int i = 0; i <= 30; ++i)
        if ((uint64_t(1) << i) >= bytes) return i;
    return 0;
}

// A block of 65536 bytes has four slots for 16384-byte tiles but one for 49152-byte tiles, which
// round up to 65536.
TileBlock::TileBlock(void* memory, uint32_t blockBytes, uint32_t tileBytes)
    : slotBytes(1u << sizeClassOf(tileBytes)), memory(memory) {
    slotCount = blockBytes / slotBytes;
    tiles.reserve(slotCount);
}

void TileBlock::addTile(TextureTileBase* tile) {
    tile->attachTexels(static_cast<unsigned char*>(memory) + size_t(slotBytes) * slotsUsed);
    tiles.push_back(tile);
    ++slotsUsed;
}

uint32_t TileBlock::newestAge() const {
    uint32_t newest = 0;
    // The age counter is unsigned but stamps are stored signed; the cast back ranks ages past 2^31
    // as newer.
    for (const TextureTileBase* tile : tiles) newest = std::max(newest, uint32_t(tile->lastUse));
    return newest;
}

void TileBlock::unloadTiles() {
    for (TextureTileBase* tile : tiles) tile->detachTexels();
}

TileAllocatorGCThread::TileAllocatorGCThread(TileAllocator* allocator)
    : KXThread(nullptr), allocator(allocator) {}

TileAllocatorGCThread::~TileAllocatorGCThread() { join(); }

void TileAllocatorGCThread::run() {
    printMessage(VERBOSE, kChannel, "Starting texture garbage collection thread");
    mutex->lock();
    for (;;) {
        // The count, not the wake, says whether work is pending: a wake given
        // while the thread was collecting is never lost.
        while (pending.load() == 0 && !stopRequested.load()) signal->wait(mutex.get());
        if (stopRequested.load()) break;
        // The collection must run without this mutex: it waits for readers to leave, and a reader
        // inside requestGC waits for this mutex.
        mutex->unlock();
        allocator->collectGarbage();
        mutex->lock();
    }
    mutex->unlock();
}

void TileAllocatorGCThread::requestGC() {
    KXMutexLock hold(mutex.get());
    if (pending.fetch_add(1) + 1 == 1) {
        printMessage(VERBOSE, kChannel, "Requesting GC");
        signal->wakeOne();
    }
}

void TileAllocatorGCThread::stop() {
    // Holding the mutex keeps the flag from changing between the run loop's test and its wait,
    // where the wake would be missed.
    KXMutexLock hold(mutex.get());
    stopRequested.store(true);
    signal->wakeAll();
}

void TileAllocatorGCThread::resetRequests() {
    KXMutexLock hold(mutex.get());
    pending.store(0);
}

AgeCounterThread::AgeCounterThread(TileAllocator* allocator)
    : KXThread(nullptr), allocator(allocator), wake(std::make_unique<platform::Event>(true, false)) {}

AgeCounterThread::~AgeCounterThread() { join(); }

void AgeCounterThread::run() {
    // A timed wait rather than a sleep: a cache that goes away (one per
    // render, one per texture-cache file checked) waits for no pause to end.
    while (!stopRequested.load()) {
        if (wake->waitFor(0.1f)) break;
        allocator->advanceAge();
    }
}

void AgeCounterThread::stop() {
    stopRequested.store(true);
    wake->set();
}

TileAllocator::TileAllocator(const Vec2<int>& tileSize, uint32_t limit, float fraction, ThreadPool* workers)
    : blockBytes(tileSize.x * tileSize.y * 16), blockLimit(limit),
      evictQuota(int32_t(float(limit) * fraction)), pool(uint32_t(tileSize.x * tileSize.y * 16)),
      tileWidth(tileSize.x), tileHeight(tileSize.y) {
    currentBlock.assign(size_t(sizeClassOf(uint64_t(blockBytes))) + 1, nullptr);
    gcThread = std::make_unique<TileAllocatorGCThread>(this);
    gcThread->start(workers);
    ageThread = std::make_unique<AgeCounterThread>(this);
    ageThread->start(workers);
}

TileAllocator::~TileAllocator() {
    // Both threads must end before the blocks go, since a running collection walks and frees the
    // same list.
    gcThread->stop();
    ageThread->stop();
    gcThread->join();
    ageThread->join();
    gcThread.reset();
    ageThread.reset();
    KXMutexLock hold(mutex.get());
    for (TileBlock* block : blocks) {
        block->unloadTiles();
        pool.freeBlock(block->getMemory());
        delete block;
    }
    blocks.clear();
}

bool TileAllocator::allocateTile(TextureTileBase* tile) {
    KXMutexLock hold(mutex.get());
    if (tile->isLoaded()) return true;
    // Only a request: this tile can still get a slot, so the count may pass the limit until the
    // collection gets its lock.
    if (blocks.size() >= blockLimit) gcThread->requestGC();
    const int32_t bytes = tile->byteSize();
    const int sizeClass = sizeClassOf(uint64_t(std::max(bytes, 1)));
    if (bytes <= 0 || bytes > blockBytes || size_t(sizeClass) >= currentBlock.size()) {
        if (!reportedShortage.exchange(true))
            printMessage(ERROR, kChannel, "Texture tile of %d bytes does not fit a block of %d bytes",
                         bytes, blockBytes);
        return false;
    }
    TileBlock*& current = currentBlock[size_t(sizeClass)];
    if (!current) {
        void* memory = pool.allocateBlock();
        if (!memory) {
            if (!reportedShortage.exchange(true))
                printMessage(ERROR, kChannel, "Out of memory for texture tiles (%zu blocks held)",
                             blocks.size());
            return false;
        }
        current = new TileBlock(memory, uint32_t(blockBytes), uint32_t(bytes));
        blocks.push_back(current);
        ++blocksMade;
    }
    current->addTile(tile);
    // A full block stays in the block list; clearing the entry makes the next tile of this class
    // start a new one.
    if (current->freeSlots() == 0) current = nullptr;
    return true;
}

void TileAllocator::collectGarbage() {
    rwLock.acquireExclusive();
    const int64_t n = int64_t(blocks.size());
    printMessage(VERBOSE, kChannel, "Doing GC, %d blocks allocated", int(n));
    // With a limit of 100 and a quota of 25, 100 blocks give k = 25 and 110 give 35, both leaving
    // 75; 70 give -5, clamped to 0.
    const int64_t k = std::clamp(n + int64_t(evictQuota) - int64_t(blockLimit), int64_t(0), n);
    if (k > 0) {
        // The k blocks of oldest use go to the end.
        std::vector<std::pair<uint32_t, TileBlock*>> ranked;
        ranked.reserve(size_t(n));
        for (TileBlock* block : blocks) ranked.emplace_back(block->newestAge(), block);
        std::nth_element(ranked.begin(), ranked.begin() + (n - k), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (int64_t i = n - 1; i >= n - k; --i) {
            TileBlock* block = ranked[size_t(i)].second;
            // Detach before freeing: a tile still pointing into the block would count as loaded,
            // and allocateTile would give it no new slot.
            block->unloadTiles();
            pool.freeBlock(block->getMemory());
            delete block;
        }
        ranked.resize(size_t(n - k));
        blocks.clear();
        for (const auto& entry : ranked) blocks.push_back(entry.second);
    }
    // Entries may point at blocks just freed, so all are cleared; a surviving part-filled block
    // takes no more tiles.
    std::fill(currentBlock.begin(), currentBlock.end(), nullptr);
    printMessage(VERBOSE, kChannel, "Done GC");
    collections.fetch_add(1);
    // Reset while no reader can allocate, so that no request is lost in
    // between.
    gcThread->resetRequests();
    rwLock.releaseExclusive();
}

// The shared lock keeps collections out and the mutex keeps allocations out; both change the list.
size_t TileAllocator::getBlockCount() {
    rwLock.acquireShared();
    size_t count;
    {
        KXMutexLock hold(mutex.get());
        count = blocks.size();
    }
    rwLock.releaseShared();
    return count;
}

} // namespace kx

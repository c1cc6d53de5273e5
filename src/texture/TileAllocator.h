// Texel memory for the tiles of cached texture levels, in blocks of one
// size carved into power-of-two slots, and its collection when the block
// count reaches its limit.
#pragma once

#include "core/Mutex.h"
#include "core/platform/SlimRWLock.h"
#include "core/Signal.h"
#include "core/Thread.h"
#include "core/Vec.h"
#include "texture/PooledBlockAllocator.h"
#include "texture/TextureTile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

namespace platform {
class Event;
}

class TileAllocator;

// One block of tile memory and the tiles in its slots. Touched only under
// the allocator's mutex or its read-write lock held exclusively.
class TileBlock {
public:
    // Slots of the tile byte size rounded up to a power of two.
    TileBlock(void* memory, uint32_t blockBytes, uint32_t tileBytes);

    // Hands the next slot to `tile`; the caller checks freeSlots first.
    void addTile(TextureTileBase* tile);
    [[nodiscard]] uint32_t freeSlots() const { return slotCount - slotsUsed; }
    [[nodiscard]] void* getMemory() const { return memory; }
    [[nodiscard]] uint32_t getSlotBytes() const { return slotBytes; }
    // The newest lastUse of the block's tiles (unsigned), 0 without tiles.
    [[nodiscard]] uint32_t newestAge() const;
    // Detaches every tile of the block.
    void unloadTiles();

private:
    uint32_t slotBytes;
    uint32_t slotsUsed = 0;
    uint32_t slotCount;
    void* memory;
    std::vector<TextureTileBase*> tiles;
};

// Runs the allocator's collections on request. A request that finds no
// collection pending wakes the thread; requests made before the collection
// resets the count are served by it.
class TileAllocatorGCThread final : public KXThread {
public:
    explicit TileAllocatorGCThread(TileAllocator* allocator);
    ~TileAllocatorGCThread() override;

    void run() override;
    // Any thread.
    void requestGC();
    // Sets the stop flag and wakes the thread, which leaves without
    // collecting (after a collection already running has finished).
    void stop();
    // Called by the collection while it holds the allocator's lock exclusively.
    void resetRequests();
    [[nodiscard]] int32_t pendingRequests() const { return pending.load(); }

private:
    TileAllocator* allocator;
    KXMutexHolder mutex{KXMutex::create(true, true)};
    std::unique_ptr<KXSignal> signal{KXSignal::create()};
    std::atomic<int32_t> pending{0};
};

// Advances the allocator's age counter ten times a second.
class AgeCounterThread final : public KXThread {
public:
    explicit AgeCounterThread(TileAllocator* allocator);
    ~AgeCounterThread() override;
    void run() override;
    // Sets the stop flag and wakes the thread from its pause, so that it
    // leaves at once rather than at the end of the tenth of a second.
    void stop();

private:
    TileAllocator* allocator;
    std::unique_ptr<platform::Event> wake;
};

// Serves every tiled level of one texture cache. Lock order: `rwLock`
// shared (a level's read), the level's mutex, `mutex` (allocateTile), the
// collection thread's mutex (a request). A collection holds `rwLock`
// exclusively, so no tile memory in use by a reader is taken away.
class TileAllocator {
public:
    // Blocks of tile width x tile height x 16 bytes; a collection is asked
    // for at `blockLimit` blocks and frees down to blockLimit - trunc(
    // blockLimit x fraction). Starts the collection and age threads, on
    // workers of `workers` when given (a cache is made for every render, so
    // a session would otherwise start two threads a command).
    TileAllocator(const Vec2<int>& tileSize, uint32_t blockLimit, float fraction, ThreadPool* workers = nullptr);
    // Stops and joins both threads, then detaches every tile still attached
    // and frees all memory. No level may be read afterwards.
    ~TileAllocator();
    TileAllocator(const TileAllocator&) = delete;
    TileAllocator& operator=(const TileAllocator&) = delete;

    // Gives a non-resident tile a slot; called with the tile's level locked.
    // False, with one ERROR per allocator, when no memory could be had (the
    // tile stays non-resident) or the tile does not fit a block.
    [[nodiscard]] bool allocateTile(TextureTileBase* tile);
    // Frees the blocks of oldest use down to the low mark; run by the
    // collection thread, callable by any thread that holds no level lock.
    void collectGarbage();
    void requestGC() { gcThread->requestGC(); }

    [[nodiscard]] Vec2<int> getTileSize() const { return Vec2<int>(tileWidth, tileHeight); }
    [[nodiscard]] int32_t getAge() const { return int32_t(ageCounter.load(std::memory_order_relaxed)); }
    void advanceAge() { ageCounter.fetch_add(1, std::memory_order_relaxed); }
    void lockRead() { rwLock.acquireShared(); }
    void unlockRead() { rwLock.releaseShared(); }

    [[nodiscard]] uint32_t getBlockLimit() const { return blockLimit; }
    [[nodiscard]] int32_t getEvictQuota() const { return evictQuota; }
    [[nodiscard]] int32_t getBlockBytes() const { return blockBytes; }
    // Live blocks and completed collections; for statistics and tests.
    [[nodiscard]] size_t getBlockCount();
    [[nodiscard]] uint32_t getCollectionCount() const { return collections.load(); }

private:
    std::atomic<uint32_t> ageCounter{0};
    int32_t blockBytes;
    uint32_t blockLimit;
    int32_t evictQuota;
    int32_t blocksMade = 0;
    PooledBlockAllocator pool;
    std::vector<TileBlock*> blocks;
    KXMutexHolder mutex{KXMutex::create(true, true)};
    // The slim lock itself rather than through KXRWLock (whose factory
    // always makes it), so that a read's hold is inline.
    platform::SlimRWLock rwLock;
    std::vector<TileBlock*> currentBlock;
    int32_t tileWidth;
    int32_t tileHeight;
    std::atomic<uint32_t> collections{0};
    std::atomic<bool> reportedShortage{false};
    std::unique_ptr<TileAllocatorGCThread> gcThread;
    std::unique_ptr<AgeCounterThread> ageThread;
};

// The smallest i in 0..30 with 2^i >= bytes; 0 when none.
[[nodiscard]] int sizeClassOf(uint64_t bytes);

} // namespace kx

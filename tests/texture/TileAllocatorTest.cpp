// Tile memory: the block pool, size classes and slots, collections of the
// blocks of oldest use, and the collection thread's requests and teardown.
#include "texture/PooledBlockAllocator.h"
#include "texture/TileAllocator.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using kx::Vec2;
using texturetest::CapturedLog;
using texturetest::countOf;
using texturetest::VerboseTextureLog;

template <typename T, int N>
using Tile = kx::TextureTile<kx::ColorT<T, N>>;

// Waits (without a deadline of its own: a hang fails by the test timeout)
// until `done` holds.
template <typename F>
void waitFor(F done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Gives a tile memory as a tiled level would: under the read lock.
bool allocate(kx::TileAllocator& allocator, kx::TextureTileBase& tile) {
    allocator.lockRead();
    const bool ok = allocator.allocateTile(&tile);
    allocator.unlockRead();
    return ok;
}

TEST(MemPoolT, ChunksGrowOnDemandAndElementsComeBackLastInFirstOut) {
    kx::MemPoolT<1048576> pool(16384);
    EXPECT_EQ(pool.getChunkCount(), 0u);
    EXPECT_EQ(pool.getElementsPerChunk(), 64u);
    std::vector<void*> elements;
    for (int i = 0; i < 64; ++i) elements.push_back(pool.allocate());
    EXPECT_EQ(pool.getChunkCount(), 1u);
    elements.push_back(pool.allocate());
    EXPECT_EQ(pool.getChunkCount(), 2u);
    EXPECT_EQ(pool.getTotalElements(), 128u);
    EXPECT_EQ(pool.getUsedElements(), 65u);
    EXPECT_EQ(pool.getFreeElements(), pool.getTotalElements() - pool.getUsedElements());
    for (void* e : elements) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % 16384 % 4096, 0u);
    }
    pool.free(elements[10]);
    EXPECT_EQ(pool.allocate(), elements[10]);
    EXPECT_EQ(pool.getChunkSize(), 1048576u);
}

TEST(MemPoolT, ElementSizesAreRaisedToEightAndTooLargeOnesRefused) {
    const struct {
        size_t asked, size, perChunk;
        bool served;
    } cases[] = {{1, 8, 131072, true}, {1048576, 1048576, 1, true}, {1048577, 1048577, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        kx::MemPoolT<1048576> pool(c.asked);
        EXPECT_EQ(pool.getElementSize(), c.size);
        EXPECT_EQ(pool.getElementsPerChunk(), c.perChunk);
        void* element = pool.allocate();
        EXPECT_EQ(element != nullptr, c.served);
        if (element) pool.free(element);
    }
}

TEST(TileAllocator, TilesShareBlocksByPowerOfTwoSizeClass) {
    // Tiles outlive the allocator, which detaches them when it goes.
    std::vector<Tile<unsigned char, 3>> rgb(2, Tile<unsigned char, 3>(32, 32, 5));
    std::vector<Tile<unsigned char, 4>> rgba(2, Tile<unsigned char, 4>(32, 32, 5));
    std::vector<Tile<unsigned char, 1>> grey(17, Tile<unsigned char, 1>(32, 32, 5));
    Tile<float, 4> wide(32, 32, 5);
    kx::TileAllocator allocator(Vec2<int>(32, 32), 1000, 0.7f);
    EXPECT_EQ(allocator.getBlockBytes(), 16384);
    EXPECT_EQ(allocator.getEvictQuota(), 700);
    // RGB and RGBA bytes (3072 and 4096) both take 4096-byte slots.
    EXPECT_EQ(rgb[0].byteSize(), 3072);
    EXPECT_FALSE(rgb[0].isLoaded());
    for (auto& t : rgb) ASSERT_TRUE(allocate(allocator, t));
    for (auto& t : rgba) ASSERT_TRUE(allocate(allocator, t));
    EXPECT_EQ(allocator.getBlockCount(), 1u);
    auto* base = reinterpret_cast<unsigned char*>(rgb[0].getTexels());
    EXPECT_EQ(reinterpret_cast<unsigned char*>(rgba[1].getTexels()) - base, 3 * 4096);
    for (auto& t : grey) ASSERT_TRUE(allocate(allocator, t));
    EXPECT_EQ(allocator.getBlockCount(), 3u) << "16 grey tiles fill one block, the 17th starts another";
    ASSERT_TRUE(allocate(allocator, wide));
    EXPECT_EQ(allocator.getBlockCount(), 4u);
    // A resident tile keeps its slot.
    void* before = rgb[1].getTexels();
    ASSERT_TRUE(allocate(allocator, rgb[1]));
    EXPECT_EQ(rgb[1].getTexels(), before);
    EXPECT_EQ(allocator.getBlockCount(), 4u);
}

TEST(TileAllocator, CollectionFreesTheBlocksOfOldestUseDownToTheLowMark) {
    // A float RGBA tile fills a block: ten tiles, ten blocks, limit ten.
    std::vector<Tile<float, 4>> tiles(10, Tile<float, 4>(32, 32, 5));
    Tile<unsigned char, 1> small(32, 32, 5);
    kx::TileAllocator allocator(Vec2<int>(32, 32), 10, 0.7f);
    const int32_t ages[10] = {5, 1, 9, 3, 7, 10, 2, 8, 4, 6};
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(allocate(allocator, tiles[size_t(i)]));
        tiles[size_t(i)].lastUse = ages[i];
    }
    allocator.collectGarbage();
    EXPECT_EQ(allocator.getBlockCount(), 3u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(tiles[size_t(i)].isLoaded(), ages[i] >= 8) << "age " << ages[i];
    // The next tile of any class starts a new block.
    ASSERT_TRUE(allocate(allocator, small));
    EXPECT_EQ(allocator.getBlockCount(), 4u);
}

TEST(TileAllocator, BudgetBelowOneBlockKeepsOnlyTheNewestBlock) {
    Tile<float, 4> older(32, 32, 5), newer(32, 32, 5);
    kx::TileAllocator allocator(Vec2<int>(32, 32), 1, 0.7f);
    EXPECT_EQ(allocator.getEvictQuota(), 0);
    older.lastUse = 1;
    newer.lastUse = 2;
    ASSERT_TRUE(allocate(allocator, older));
    ASSERT_TRUE(allocate(allocator, newer)); // at the limit: asks for a collection
    waitFor([&] { return allocator.getCollectionCount() >= 1; });
    EXPECT_EQ(allocator.getBlockCount(), 1u);
    EXPECT_TRUE(newer.isLoaded());
    EXPECT_FALSE(older.isLoaded());
}

TEST(TileAllocatorGCThread, RequestsBeforeTheCollectionRunsAreServedByOne) {
    VerboseTextureLog verbose;
    CapturedLog log;
    kx::TileAllocator allocator(Vec2<int>(16, 16), 100, 0.7f);
    // Holding the read lock keeps the woken collection from finishing.
    allocator.lockRead();
    allocator.requestGC();
    allocator.requestGC();
    allocator.requestGC();
    allocator.unlockRead();
    waitFor([&] { return allocator.getCollectionCount() >= 1; });
    EXPECT_EQ(allocator.getCollectionCount(), 1u);
    // After a collection the count is 0 and the next request wakes again.
    allocator.requestGC();
    waitFor([&] { return allocator.getCollectionCount() >= 2; });
    const std::string text = log.text();
    EXPECT_EQ(countOf(text, "Requesting GC"), 2);
    EXPECT_EQ(countOf(text, "Done GC"), 2);
    EXPECT_EQ(countOf(text, "Starting texture garbage collection thread"), 1);
}

TEST(TileAllocatorGCThread, RequestsRightAfterStartAreNeverLost) {
    // A request may come before the thread first waits; it must still be
    // served, and so must the ones after it.
    for (int round = 0; round < 20; ++round) {
        kx::TileAllocator allocator(Vec2<int>(16, 16), 100, 0.7f);
        allocator.requestGC();
        waitFor([&] { return allocator.getCollectionCount() >= 1; });
        allocator.requestGC();
        waitFor([&] { return allocator.getCollectionCount() >= 2; });
    }
}

TEST(TileAllocatorGCThread, TeardownEndsWhetherIdleCollectingOrRequested) {
    for (int round = 0; round < 18; ++round) {
        std::vector<Tile<float, 4>> tiles(40, Tile<float, 4>(16, 16, 4));
        auto allocator = std::make_unique<kx::TileAllocator>(Vec2<int>(16, 16), 10, 0.7f);
        switch (round % 3) {
        case 0: break; // idle
        case 1: allocator->requestGC(); break;
        case 2:
            // Past the limit: collections are asked for while tiles come in,
            // and one may be running when the allocator goes.
            for (int i = 0; i < 40; ++i) {
                tiles[size_t(i)].lastUse = i;
                ASSERT_TRUE(allocate(*allocator, tiles[size_t(i)]));
            }
            break;
        }
        allocator.reset();
        for (const auto& tile : tiles) EXPECT_FALSE(tile.isLoaded());
    }
}

TEST(AgeCounterThread, AdvancesAndStopsWithoutFinishingItsPause) {
    using Clock = std::chrono::steady_clock;
    {
        kx::TileAllocator allocator(Vec2<int>(16, 16), 10, 0.7f);
        waitFor([&] { return allocator.getAge() >= 2; });
    }
    // Each pause of the age thread lasts a tenth of a second; the teardowns
    // waited for the pause under way, about two seconds for forty of them.
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 40; ++i) kx::TileAllocator allocator(Vec2<int>(16, 16), 10, 0.7f);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

} // namespace

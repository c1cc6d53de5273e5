#include "core/BlockPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(BlockPool, RequestsAreRaisedToMultiplesOfEightInsideOneBlock) {
    kx::BlockPool pool(65536);
    ASSERT_EQ(pool.getBlockCount(), 1u); // the first block opens at construction
    void* a = pool.allocate(20);
    void* b = pool.allocate(8);
    void* c = pool.allocate(1);
    EXPECT_EQ(address(a) % 16, 0u);
    EXPECT_EQ(address(b) - address(a), 24u);
    EXPECT_EQ(address(c) - address(b), 8u);
    EXPECT_EQ(pool.getUsed(), 40u);
    EXPECT_EQ(pool.getBlockCount(), 1u);
}

TEST(BlockPool, ExactFitStaysAndTheNextByteOpensANewBlock) {
    kx::BlockPool pool(256);
    void* first = pool.allocate(200);
    void* rest = pool.allocate(56); // 200 + 56 = 256 exactly
    EXPECT_EQ(address(rest) - address(first), 200u);
    EXPECT_EQ(pool.getBlockCount(), 1u);
    void* next = pool.allocate(1);
    EXPECT_EQ(pool.getBlockCount(), 2u);
    EXPECT_EQ(address(next) % 16, 0u);
    EXPECT_EQ(pool.getUsed(), 8u);
}

TEST(BlockPool, ClearFreesEverythingAndTheNextRequestOpensOneBlock) {
    kx::BlockPool pool(64);
    for (int i = 0; i < 20; ++i) std::memset(pool.allocate(24), i, 24);
    EXPECT_GT(pool.getBlockCount(), 1u);
    pool.clear();
    EXPECT_EQ(pool.getBlockCount(), 0u);
    void* p = pool.allocate(1);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(pool.getBlockCount(), 1u);
    pool.clear();
    pool.clear(); // clearing an empty pool changes nothing
    EXPECT_EQ(pool.getBlockCount(), 0u);
}

// A request larger than a block must not run past the block it is given:
// writing all of it is checked by the address sanitizer.
TEST(BlockPool, OversizedRequestGetsABlockOfItsOwn) {
    kx::BlockPool pool(64);
    auto* big = static_cast<uint8_t*>(pool.allocate(1000));
    std::memset(big, 0xAB, 1000);
    EXPECT_EQ(pool.getBlockCount(), 2u);
    void* after = pool.allocate(8);
    EXPECT_EQ(pool.getBlockCount(), 3u);
    EXPECT_EQ(address(after) % 16, 0u);
}

} // namespace

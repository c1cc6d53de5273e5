#include "core/LargeArray.h"

#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Small and huge-page sizes, and sizes just around a huge page, come zeroed,
// aligned, and writable to their last byte (a wrong trim of the mapping
// would fault or overlap the next block).
TEST(LargeArray, BlocksComeZeroedAlignedAndWholeAtEverySize) {
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t sizes[] = {0, 1, 63, 4096, kHuge - 8, kHuge, kHuge + 8, 5 * kHuge + 100};
    for (const size_t bytes : sizes) {
        const size_t count = bytes / sizeof(uint64_t);
        kx::LargeArray<uint64_t> first = kx::makeLargeArray<uint64_t>(count);
        kx::LargeArray<uint64_t> second = kx::makeLargeArray<uint64_t>(count);
        const auto address = reinterpret_cast<uintptr_t>(first.get());
        EXPECT_EQ(address % 64, 0u) << bytes;
        if (bytes >= kHuge) {
            EXPECT_EQ(address % kHuge, 0u) << bytes;
        }
        const size_t n = count > 0 ? count : 1;
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i) sum += first[i] + second[i];
        EXPECT_EQ(sum, 0u) << bytes;
        for (size_t i = 0; i < n; ++i) first[i] = i + 1;
        for (size_t i = 0; i < n; ++i) second[i] = ~i;
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(first[i], i + 1) << bytes << " at " << i;
    }
}

TEST(LargeArray, ImpossibleSizesThrowLikeNew) {
    EXPECT_THROW((void)kx::makeLargeArray<uint64_t>(SIZE_MAX / 4), std::bad_alloc);
    EXPECT_EQ(kx::allocateLarge(SIZE_MAX - 100), nullptr);
    kx::freeLarge(nullptr, 100); // ignored
}

// A list that grows from small blocks into huge ones keeps what it held at
// every move, and frees each block with the size it was given.
TEST(LargeVector, GrowsAcrossTheHugePageSizeKeepingItsElements) {
    kx::LargeVector<uint32_t> list;
    constexpr uint32_t kCount = 3u << 20; // 12 MiB: several moves on either side of 2 MiB
    for (uint32_t i = 0; i < kCount; ++i) list.push_back(i * 2654435761u);
    ASSERT_EQ(list.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(list[i], i * 2654435761u) << i;
    kx::LargeVector<uint32_t> moved = std::move(list);
    EXPECT_EQ(moved.back(), (kCount - 1) * 2654435761u);
    EXPECT_THROW(moved.reserve(moved.max_size()), std::bad_alloc);
}

// Huge blocks once came from mappings the address checker could not see,
// so a read past the end of an acceleration array went unreported.
TEST(LargeArrayDeathTest, TheAddressCheckerSeesReadsPastTheEndOfHugeBlocks) {
#if defined(NIMBAL_TEST_ASAN)
    constexpr size_t kCount = (size_t{2} << 20) / sizeof(uint32_t) + 3;
    kx::LargeArray<uint32_t> block = kx::makeLargeArray<uint32_t>(kCount);
    const volatile uint32_t* data = block.get();
    EXPECT_DEATH((void)data[kCount], "heap-buffer-overflow");
#else
    GTEST_SKIP() << "needs the address checker";
#endif
}

} // namespace

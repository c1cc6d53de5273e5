/*
 * Checks the mapping from grid cell coordinates to a position along a Hilbert curve. One test
 * fills a table from position to cell for whole small grids and then walks it in curve order; the
 * other probes single points.
 */
#include "core/Hilbert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Consecutive positions are neighbouring cells and every position is used
// exactly once: the two properties the mesh builder's corner order needs.
TEST(HilbertIndex, VisitsEveryCellOnceThroughNeighbours) {
    // Each shape is the dimension count and the bits per coordinate: {2, 4} is a 16 x 16 grid of
    // 256 cells.
    const unsigned shapes[][2] = {{2, 4}, {3, 3}};
    for (const auto& s : shapes) {
        const unsigned nDims = s[0];
        const unsigned side = 1u << s[1];
        unsigned total = 1;
        for (unsigned d = 0; d < nDims; ++d) total *= side;
        std::vector<std::vector<int>> byIndex(total);
        for (unsigned cell = 0; cell < total; ++cell) {
            unsigned coords[3] = {};
            unsigned rest = cell;
            for (unsigned d = 0; d < nDims; ++d) {
                coords[d] = rest % side;
                rest /= side;
            }
            const uint32_t index = kx::hilbertIndex(nDims, s[1], coords);
            ASSERT_LT(index, total);
            // With as many cells as positions, no repeats also means no gaps, so the walk below
            // finds every entry filled.
            ASSERT_TRUE(byIndex[index].empty()) << "position " << index << " taken twice";
            byIndex[index].assign(coords, coords + nDims);
        }
        for (unsigned i = 0; i + 1 < total; ++i) {
            int distance = 0;
            for (unsigned d = 0; d < nDims; ++d) distance += std::abs(byIndex[i][d] - byIndex[i + 1][d]);
            EXPECT_EQ(distance, 1) << nDims << "D, position " << i;
        }
    }
}

TEST(HilbertIndex, StartsAtTheOriginAndPassesOneDimensionThrough) {
    const unsigned origin[3] = {0, 0, 0};
    EXPECT_EQ(kx::hilbertIndex(3, 10, origin), 0u);
    const unsigned one[1] = {777};
    EXPECT_EQ(kx::hilbertIndex(1, 10, one), 777u);
    // Three coordinates of 10 bits need 30 bits of index.
    const unsigned far[3] = {1023, 1023, 1023};
    EXPECT_LT(kx::hilbertIndex(3, 10, far), 1u << 30);
}

} // namespace

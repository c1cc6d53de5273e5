/*
 * Checks HilbertCurve::generate, which lists the cells of a width x height grid as points, and
 * hilbertIndex, which gives the place of one cell along the curve, with hilbertIndex2D taking the
 * grid side instead of a bit count. Small grids are held against full expected orders, larger ones
 * only against the number of distinct cells. The helpers curve and cellsByIndex turn both results
 * into plain lists of cells.
 */
#include "sampling/HilbertCurve.h"

#include "core/Hilbert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace {

using Cell = std::pair<int, int>;

std::vector<Cell> curve(int width, int height) {
    std::vector<kx::Vec2<float>> points;
    kx::HilbertCurve().generate(width, height, points);
    std::vector<Cell> cells;
    // The casts drop any fraction, so the lists compare cells and not exact point positions.
    for (const auto& p : points) cells.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
    return cells;
}

TEST(HilbertCurve, GeneratesTheCellOrdersOfSmallGrids) {
    struct Case {
        int width;
        int height;
        std::vector<Cell> cells;
    };
    // Successive cells need not touch unless the grid is a square with a power of two as its side:
    // in the 3 x 2 grid (0, 1) is followed by (2, 1).
    const Case cases[] = {
        {1, 1, {{0, 0}}},
        {2, 2, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
        {4, 4, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {1, 2},
                {2, 2}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}, {2, 0}, {3, 0}}},
        {3, 2, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 1}, {2, 0}}},
        {3, 3, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}}},
        {5, 2, {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {2, 1}, {4, 1}, {4, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(curve(c.width, c.height), c.cells) << c.width << "x" << c.height;
}

TEST(HilbertCurve, VisitsEveryCellOnceAndReplacesOldPoints) {
    const int grids[][2] = {{17, 5}, {1, 9}, {32, 32}, {33, 2}};
    for (const auto& g : grids) {
        const std::vector<Cell> cells = curve(g[0], g[1]);
        const std::set<Cell> distinct(cells.begin(), cells.end());
        // Count and set work together: 17 x 5 has to give 85 points, and 85 different ones.
        EXPECT_EQ(cells.size(), static_cast<size_t>(g[0] * g[1]));
        EXPECT_EQ(distinct.size(), cells.size());
    }
    // Five stale points show that generate replaces the vector's content instead of appending. A
    // width of 0 further down must empty it as well.
    std::vector<kx::Vec2<float>> points(5, kx::Vec2<float>(9.0f, 9.0f));
    kx::HilbertCurve().generate(2, 1, points);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].x, 0.0f);
    EXPECT_EQ(points[1].x, 1.0f);
    kx::HilbertCurve().generate(0, 4, points);
    EXPECT_TRUE(points.empty());
}

// Cells in the order of their index, for every cell of a side^nDims grid.
std::vector<std::vector<unsigned>> cellsByIndex(unsigned nDims, unsigned nBits) {
    const unsigned side = 1u << nBits;
    unsigned total = 1;
    for (unsigned d = 0; d < nDims; ++d) total *= side;
    std::vector<std::vector<unsigned>> byIndex(total);
    for (unsigned cell = 0; cell < total; ++cell) {
        std::vector<unsigned> coords(nDims);
        // Takes the cell number apart into digits of base side, first dimension lowest: with side
        // 4, cell 6 becomes (2, 1).
        unsigned rest = cell;
        for (unsigned d = 0; d < nDims; ++d) {
            coords[d] = rest % side;
            rest /= side;
        }
        const uint32_t index = kx::hilbertIndex(nDims, nBits, coords.data());
        EXPECT_LT(index, total);
        // An index out of range is reported above but must not be used to write. If two cells
        // share an index, some other slot stays empty and the caller's comparison fails.
        if (index < total) byIndex[index] = coords;
    }
    return byIndex;
}

TEST(HilbertIndex, OrdersTheCellsOfSmallGrids) {
    using Coords = std::vector<std::vector<unsigned>>;
    EXPECT_EQ(cellsByIndex(2, 1), (Coords{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    EXPECT_EQ(cellsByIndex(2, 2), (Coords{{0, 0}, {0, 1}, {1, 1}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {2, 1},
                                          {2, 2}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}, {0, 2}, {0, 3}}));
    EXPECT_EQ(cellsByIndex(3, 1),
              (Coords{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}}));

    // Row-major with y outer.
    const uint32_t expected[16] = {0, 3, 4, 5, 1, 2, 7, 6, 14, 13, 8, 9, 15, 12, 11, 10};
    for (unsigned y = 0; y < 4; ++y) {
        for (unsigned x = 0; x < 4; ++x) {
            const unsigned c[2] = {x, y};
            // The same order as the 2-bit list above, looked up by cell: (1, 0) stands at position
            // 3 there, and expected[1] is 3.
            EXPECT_EQ(kx::hilbertIndex(2, 2, c), expected[y * 4 + x]) << x << "," << y;
        }
    }
}

TEST(HilbertIndex2D, TakesTheBitsOfTheGridSide) {
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const unsigned c[2] = {static_cast<unsigned>(x), static_cast<unsigned>(y)};
            EXPECT_EQ(kx::hilbertIndex2D(x, y, 4), kx::hilbertIndex(2, 2, c));
            EXPECT_EQ(kx::hilbertIndex2D(x, y, 3), kx::hilbertIndex(2, 2, c)); // ceil(log2 3) = 2
        }
    }
    const unsigned c[2] = {5, 6};
    EXPECT_EQ(kx::hilbertIndex2D(5, 6, 8), kx::hilbertIndex(2, 3, c));
    // The side sets the number of bits, 3 for 8 and 10 for 1024, whatever the size of the
    // coordinates.
    EXPECT_EQ(kx::hilbertIndex2D(5, 6, 1024), kx::hilbertIndex(2, 10, c));
    // Sides of 1 and 0 need no bits at all and give index 0.
    EXPECT_EQ(kx::hilbertIndex2D(0, 0, 1), 0u);
    EXPECT_EQ(kx::hilbertIndex2D(0, 0, 0), 0u);
}

} // namespace

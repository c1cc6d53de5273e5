/*
 * Checks the orders in which a rectangle's tiles are handed out: row by row, along a Hilbert
 * curve, in a spiral and shuffled. A test calls init with inclusive pixel corners, given as x0,
 * x1, y0, y1, and a tile size, then takes tiles with next until it returns false. The helpers turn
 * those tiles into grid cells, so that a whole order can be compared with an expected list. Rules
 * shared by the four schemes, such as covering each tile once, giving nothing for empty input and
 * replaying after reset, are tested in loops over createTileOrder; the remaining tests pin down
 * the sequence of single orders.
 */
#include "sampling/TileOrder.h"

#include "core/MersenneTwister.h"
#include "core/Region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Cell = std::pair<int, int>;

// Every tile the order hands out, in order.
std::vector<kx::Region> drain(kx::TileInterface& order) {
    // Leaves the order exhausted, so a caller must call reset or init before taking tiles from it
    // again.
    std::vector<kx::Region> tiles;
    kx::Region tile;
    while (order.next(tile)) tiles.push_back(tile);
    return tiles;
}

// The grid cell (column, row) of each tile of a grid of size x size tiles
// starting at the origin.
std::vector<Cell> cellsOf(const std::vector<kx::Region>& tiles, int size) {
    // Dividing the lower corner also works for partial tiles, as only their upper corners are cut:
    // (96, 64) with size 32 is cell (3, 2). Integer division rounds towards zero, which is why the
    // grid must start at the origin.
    std::vector<Cell> cells;
    for (const kx::Region& t : tiles) cells.emplace_back(t.x0 / size, t.y0 / size);
    return cells;
}

// With tiles of 1 x 1 pixel, a tile's corner is its cell. The init call starts the order afresh,
// so one object can be passed here repeatedly.
std::vector<Cell> orderOnGrid(kx::TileInterface& order, int columns, int rows) {
    order.init(0, columns - 1, 0, rows - 1, 1, 1);
    return cellsOf(drain(order), 1);
}

TEST(LRBTTile, RowByRowWithPartialTilesAtTheTopAndRight) {
    kx::LRBTTile order;
    // 100 pixels need 4 columns, the last 4 pixels wide, and 70 pixels need 3 rows, the last 6
    // high: 12 tiles.
    order.init(0, 99, 0, 69, 32, 32);
    EXPECT_EQ(order.getTileCount(), 12);
    const std::vector<kx::Region> tiles = drain(order);
    ASSERT_EQ(tiles.size(), 12u);
    const auto corners = [](const kx::Region& r) { return std::make_tuple(r.x0, r.y0, r.x1, r.y1, r.valid); };
    EXPECT_EQ(corners(tiles[0]), std::make_tuple(0, 0, 31, 31, true));
    EXPECT_EQ(corners(tiles[3]), std::make_tuple(96, 0, 99, 31, true));
    EXPECT_EQ(corners(tiles[4]), std::make_tuple(0, 32, 31, 63, true));
    EXPECT_EQ(corners(tiles[11]), std::make_tuple(96, 64, 99, 69, true));

    // Every pixel of the rectangle lies in exactly one tile.
    std::vector<int> covered(100 * 70, 0);
    // Tile corners are inclusive, hence <= in both loops. A count of 0 would be a gap and 2 an
    // overlap.
    for (const kx::Region& t : tiles)
        for (int y = t.y0; y <= t.y1; ++y)
            for (int x = t.x0; x <= t.x1; ++x) ++covered[y * 100 + x];
    for (int c : covered) ASSERT_EQ(c, 1);
}

TEST(LRBTTile, OnePixelRectangleIsOneTile) {
    kx::LRBTTile order;
    // Equal inclusive corners still enclose one pixel, and the tile is cut to it instead of
    // spanning 32.
    order.init(7, 7, 9, 9, 32, 32);
    const std::vector<kx::Region> tiles = drain(order);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(std::make_tuple(tiles[0].x0, tiles[0].y0, tiles[0].x1, tiles[0].y1), std::make_tuple(7, 9, 7, 9));
}

TEST(LRBTTile, OffsetAndNegativeCornersKeepTheirPixels) {
    kx::LRBTTile order;
    // The corner -40 travels as an unsigned word and must come back signed. From -40 to 10 there
    // are 51 pixels, split into 32 (-40 to -9) and 19 (-8 to 10); the 31 rows fit into one tile.
    order.init(static_cast<uint32_t>(-40), 10, 100, 130, 32, 32);
    const std::vector<kx::Region> tiles = drain(order);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(std::make_tuple(tiles[0].x0, tiles[0].x1, tiles[0].y0, tiles[0].y1), std::make_tuple(-40, -9, 100, 130));
    EXPECT_EQ(std::make_tuple(tiles[1].x0, tiles[1].x1, tiles[1].y0, tiles[1].y1), std::make_tuple(-8, 10, 100, 130));
}

// Empty and inverted rectangles (as a renderer passes x1 - 1 of a half-open
// region, in unsigned words) and zero tile sizes give no tiles in any order,
// instead of wrapping to billions of them.
TEST(TileOrders, EmptyInvertedAndZeroSizedGridsHaveNoTiles) {
    struct Case {
        uint32_t x0, x1, y0, y1, w, h;
    };
    const Case cases[] = {
        {0, static_cast<uint32_t>(-1), 0, 9, 32, 32},          // region width 0
        {0, 9, 5, 4, 32, 32},                                  // region height 0
        {100, static_cast<uint32_t>(49), 0, 9, 32, 32},        // inverted in x
        {0, 9, 100, static_cast<uint32_t>(-50), 32, 32},       // inverted in y
        {0, 9, 0, 9, 0, 32},                                   // no tile width
        {0, 9, 0, 9, 32, 0},                                   // no tile height
    };
    for (int scheme = 0; scheme < 4; ++scheme) {
        for (const Case& c : cases) {
            // createTileOrder returns a raw pointer that the caller has to delete.
            std::unique_ptr<kx::TileInterface> order(kx::createTileOrder(scheme));
            order->init(c.x0, c.x1, c.y0, c.y1, c.w, c.h);
            EXPECT_TRUE(order->isExhausted());
            // The starting values differ from the expected ones in every field, which proves that
            // a failed next overwrites the tile. The result has valid set to true, so only the
            // return value tells that there was no tile.
            kx::Region tile{1, 2, 3, 4, false};
            EXPECT_FALSE(order->next(tile));
            EXPECT_EQ(std::make_tuple(tile.x0, tile.y0, tile.x1, tile.y1, tile.valid),
                      std::make_tuple(0, 0, 0, 0, true));
        }
    }
}

TEST(TileOrders, ProgressExhaustionAndResetReplayTheSameList) {
    for (int scheme = 0; scheme < 4; ++scheme) {
        std::unique_ptr<kx::TileInterface> order(kx::createTileOrder(scheme));
        order->init(0, 99, 0, 69, 32, 32);
        EXPECT_FALSE(order->isExhausted());
        const std::vector<kx::Region> first = drain(*order);
        ASSERT_EQ(first.size(), 12u);
        EXPECT_TRUE(order->isExhausted());
        // Handing out and finishing are counted separately: all 12 tiles are out, but 3 reported
        // as done give 3 / 12 = 0.25.
        for (int i = 0; i < 3; ++i) order->tileDone();
        EXPECT_EQ(order->doneCount(), 3);
        EXPECT_FLOAT_EQ(order->progress(), 0.25f);

        // Clears the done count as well as the position, and must replay the shuffled order
        // unchanged too.
        order->reset();
        EXPECT_FALSE(order->isExhausted());
        EXPECT_EQ(order->doneCount(), 0);
        const std::vector<kx::Region> second = drain(*order);
        ASSERT_EQ(second.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(std::make_tuple(first[i].x0, first[i].y0, first[i].x1, first[i].y1),
                      std::make_tuple(second[i].x0, second[i].y0, second[i].x1, second[i].y1));
        }
    }
}

TEST(TileOrders, EveryOrderHandsOutEveryTileOnce) {
    // Mostly grids whose sides are not equal powers of two, including single rows and columns,
    // where a curve or spiral has to skip cells outside the grid.
    const int grids[][2] = {{1, 1}, {3, 2}, {5, 2}, {7, 11}, {16, 16}, {1, 5}, {9, 1}};
    for (int scheme = 0; scheme < 4; ++scheme) {
        for (const auto& g : grids) {
            std::unique_ptr<kx::TileInterface> order(kx::createTileOrder(scheme));
            const std::vector<Cell> cells = orderOnGrid(*order, g[0], g[1]);
            const std::set<Cell> distinct(cells.begin(), cells.end());
            EXPECT_EQ(cells.size(), static_cast<size_t>(g[0] * g[1])) << scheme << ": " << g[0] << "x" << g[1];
            EXPECT_EQ(distinct.size(), cells.size()) << scheme << ": " << g[0] << "x" << g[1];
            // With the right number of cells and no duplicates, staying inside the grid means that
            // no tile is missing.
            for (const Cell& c : cells) {
                EXPECT_TRUE(c.first >= 0 && c.first < g[0] && c.second >= 0 && c.second < g[1]);
            }
        }
    }
}

TEST(HilbertTile, FollowsTheCurveOverTheGrid) {
    kx::HilbertTile order;
    const std::vector<Cell> expected = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {1, 2},
                                        {2, 2}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}, {2, 0}, {3, 0}};
    order.init(0, 127, 0, 127, 32, 32);
    EXPECT_EQ(cellsOf(drain(order), 32), expected);
    // A 3 x 2 grid follows the 4 x 4 curve above with the cells outside it left out, so the step
    // from (0, 1) to (2, 1) is a jump.
    EXPECT_EQ(orderOnGrid(order, 3, 2), (std::vector<Cell>{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 1}, {2, 0}}));
}

TEST(SpiralTile, WalksOutwardFromTheCentre) {
    kx::SpiralTile order;
    // The runs are 1 right, 1 up in y, 2 left, 2 down, then 3 right, 3 up and 3 left. An even side
    // has no middle cell, and the walk starts at the lower candidate, (1, 1).
    EXPECT_EQ(orderOnGrid(order, 4, 4),
              (std::vector<Cell>{{1, 1}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}, {1, 0},
                                 {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {0, 3}}));
    // The spiral keeps leaving a single column and coming back, so cells alternate between the two
    // sides of the centre row 2.
    EXPECT_EQ(orderOnGrid(order, 1, 5), (std::vector<Cell>{{0, 2}, {0, 3}, {0, 1}, {0, 4}, {0, 0}}));
}

TEST(RandomTile, SameGridGivesTheSameShuffledOrder) {
    kx::RandomTile order;
    const std::vector<Cell> first = orderOnGrid(order, 13, 9);
    // A second init on the same object must seed the generator again instead of continuing its
    // sequence.
    const std::vector<Cell> second = orderOnGrid(order, 13, 9);
    EXPECT_EQ(first, second);
    kx::RandomTile other;
    EXPECT_EQ(orderOnGrid(other, 13, 9), first);
    kx::LRBTTile rows;
    // Guards against a shuffle that leaves the tiles in plain row order.
    EXPECT_NE(orderOnGrid(rows, 13, 9), first);
}

// The order is drawn from MT19937 seeded with 90210: u = draw x 2^-32,
// k = round(u x n x 0.9999994 - 0.5 + 3e-7), redrawn while k is taken.
TEST(RandomTile, FirstTileIsTheSeededDraw) {
    kx::MersenneTwister random(kx::RandomTile::kSeed);
    const int n = 12;
    // Subtracting 0.5 before rounding makes this act like rounding u x n down: u = 0.3 gives 3.6,
    // then 3.1, so tile 3. The small constants keep the ends in range: u = 0 gives just above
    // -0.5, which rounds to 0 and not -1, and u close to 1 stays below 11.5 and so gives 11. No
    // tile is taken yet, so the first draw is never repeated.
    const float v = random.nextFloat() * 12.0f * 0.9999994f - 0.5f + 3e-7f;
    const long k = std::lround(v);
    kx::RandomTile order;
    order.init(0, n - 1, 0, 0, 1, 1);
    kx::Region tile;
    ASSERT_TRUE(order.next(tile));
    EXPECT_EQ(tile.x0, k);
}

// A full-HD frame of 1 x 1 tiles: the drawn order can never reach the last
// tile there, so init must still end, with every tile exactly once.
TEST(RandomTile, FullHDFrameOfPixelTilesIsAPermutation) {
    kx::RandomTile order;
    // Here n is 2073600, and n x 0.9999994 - 0.5 is about 2073598.26. Even the largest draw
    // therefore rounds to 2073598, one short of the last index 2073599, and redrawing until that
    // tile came up would never end.
    order.init(0, 1919, 0, 1079, 1, 1);
    ASSERT_EQ(order.getTileCount(), 1920 * 1080);
    std::vector<bool> seen(1920 * 1080, false);
    kx::Region tile;
    int count = 0;
    while (order.next(tile)) {
        const int index = tile.y0 * 1920 + tile.x0;
        // Stops at the first duplicate. Without duplicates, the count checked below shows that the
        // order is a permutation.
        ASSERT_FALSE(seen[static_cast<size_t>(index)]);
        seen[static_cast<size_t>(index)] = true;
        ++count;
    }
    EXPECT_EQ(count, 1920 * 1080);
    kx::RandomTile again;
    again.init(0, 1919, 0, 1079, 1, 1);
    kx::Region first;
    ASSERT_TRUE(again.next(first));
    // After the full run, reset must lead back to the same first tile that a newly initialised
    // order gives.
    order.reset();
    ASSERT_TRUE(order.next(tile));
    EXPECT_EQ(std::make_pair(first.x0, first.y0), std::make_pair(tile.x0, tile.y0));
}

TEST(TileOrders, SchemeValuesChooseTheirOrders) {
    // Distinguish the orders by their lists on a 4 x 4 grid.
    const auto listOf = [](int scheme) {
        std::unique_ptr<kx::TileInterface> order(kx::createTileOrder(scheme));
        return orderOnGrid(*order, 4, 4);
    };
    kx::LRBTTile rows;
    kx::HilbertTile hilbert;
    kx::SpiralTile spiral;
    kx::RandomTile random;
    EXPECT_EQ(listOf(0), orderOnGrid(hilbert, 4, 4));
    EXPECT_EQ(listOf(1), orderOnGrid(rows, 4, 4));
    EXPECT_EQ(listOf(2), orderOnGrid(spiral, 4, 4));
    EXPECT_EQ(listOf(3), orderOnGrid(random, 4, 4));
    // Values outside 0 to 3 fall back to the Hilbert order instead of giving no order.
    EXPECT_EQ(listOf(7), orderOnGrid(hilbert, 4, 4));
    EXPECT_EQ(listOf(-1), orderOnGrid(hilbert, 4, 4));
}

} // namespace

// Tile orders: an inclusive pixel rectangle cut into tiles of one size and
// handed out one tile at a time, row by row, along a Hilbert curve, in a
// square spiral from the centre or in a fixed pseudo-random order.
#pragma once

#include "core/Region.h"

#include <cstdint>
#include <vector>

namespace kx {

// Made once per render and shared by every render thread. The order itself
// takes no lock: callers hold their own mutex around next, tileDone and
// progress.
class TileInterface {
public:
    virtual ~TileInterface() = default;

    // Cuts the rectangle (x1 and y1 inclusive) into tiles of tileWidth x
    // tileHeight (the last column and row may be smaller) and rewinds.
    // Corners are pixel coordinates carried in unsigned words: an inverted
    // rectangle (x1 < x0 or y1 < y0 read as signed) or a tile size of 0
    // gives no tiles. A grid of more than INT32_MAX tiles is refused with an
    // ERROR and gives no tiles.
    virtual void init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth,
                      uint32_t tileHeight) = 0;
    // True once every tile has been handed out.
    [[nodiscard]] virtual bool isExhausted() const = 0;
    // Rewinds to the first tile and clears the finished count; the list and
    // its order stay.
    virtual void reset() = 0;
    // The next tile (inclusive corners, valid unless inverted) and true; or
    // the empty rectangle (0, 0, 0, 0, valid) and false when none is left.
    virtual bool next(Region& tile) = 0;
    // Counts one finished tile.
    virtual void tileDone() = 0;
    // Finished tiles / tile count; meaningless (NaN) for an empty grid,
    // where no tile ever finishes.
    [[nodiscard]] virtual float progress() const = 0;
    [[nodiscard]] virtual int32_t doneCount() const = 0;
};

// Row by row from the lowest row, each row from column 0: the base of the
// other orders, which only reorder the list after building it.
class LRBTTile : public TileInterface {
public:
    LRBTTile() = default;

    void init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) override;
    [[nodiscard]] bool isExhausted() const override { return nextIndex >= tileCount; }
    void reset() override {
        nextIndex = 0;
        done = 0;
    }
    bool next(Region& tile) override;
    void tileDone() override { ++done; }
    [[nodiscard]] float progress() const override {
        return static_cast<float>(done) / static_cast<float>(tileCount);
    }
    [[nodiscard]] int32_t doneCount() const override { return done; }

    // Number of tiles of the last init.
    [[nodiscard]] int32_t getTileCount() const { return tileCount; }
    // Columns and rows of the grid of the last init.
    [[nodiscard]] uint32_t getColumns() const { return columns; }
    [[nodiscard]] uint32_t getRows() const { return rows; }

protected:
    // One stored tile; inclusive corners, in this field order.
    struct TileRecord {
        uint32_t x0;
        uint32_t x1;
        uint32_t y0;
        uint32_t y1;
    };

    // Replaces the tile list by tiles[order[i]] for every i; `order` is a
    // permutation of 0 .. tileCount - 1.
    void reorder(const std::vector<uint32_t>& order);

    int32_t nextIndex = 0;
    int32_t tileCount = 0;
    int32_t done = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    std::vector<TileRecord> tiles;
};

// The grid cells in the order of HilbertCurve::generate (columns, rows).
class HilbertTile final : public LRBTTile {
public:
    void init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) override;
};

// A square spiral from the centre cell ((columns - 1) / 2, (rows - 1) / 2).
class SpiralTile final : public LRBTTile {
public:
    void init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) override;
};

// A pseudo-random permutation from a generator of its own seeded with 90210
// at every init, so a grid gets the same order in every run.
class RandomTile final : public LRBTTile {
public:
    static constexpr uint32_t kSeed = 90210;

    void init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) override;
};

// A new tile order for the frame setting `tileScheme`, owned by the caller:
// 0 Hilbert, 1 row by row, 2 spiral, 3 random, any other value Hilbert.
[[nodiscard]] TileInterface* createTileOrder(int tileScheme);

} // namespace kx

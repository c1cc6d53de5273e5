#include "sampling/TileOrder.h"

#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "sampling/HilbertCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kx {

namespace {

// Tiles across a span of `count` pixels: the single-precision ceiling of
// count / size, which is what stored orders were made with.
int64_t tilesAcross(int64_t count, uint32_t size) {
    const float quotient = static_cast<float>(count) / static_cast<float>(size);
    return static_cast<int64_t>(std::ceil(quotient));
}

// The random order's index of a draw u in [0, 1]: single precision
// throughout, halves away from zero, as every stored order was made.
long drawnIndex(float u, float count) { return std::lround(u * count * 0.9999994f - 0.5f + 3e-7f); }

} // namespace

void LRBTTile::init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) {
    nextIndex = 0;
    done = 0;
    tileCount = 0;
    columns = 0;
    rows = 0;
    tiles.clear();

    // Renderers pass (x1 - 1) of a half-open region, so an empty region
    // arrives as x1 = x0 - 1 and an inverted one below that: read the corners
    // as the signed pixel coordinates they are, or the width would wrap to
    // billions of tiles.
    const int64_t left = static_cast<int32_t>(x0);
    const int64_t right = static_cast<int32_t>(x1);
    const int64_t bottom = static_cast<int32_t>(y0);
    const int64_t top = static_cast<int32_t>(y1);
    if (right < left || top < bottom || tileWidth == 0 || tileHeight == 0) return;

    const int64_t cols = tilesAcross(right - left + 1, tileWidth);
    const int64_t rowCount = tilesAcross(top - bottom + 1, tileHeight);
    if (cols * rowCount > std::numeric_limits<int32_t>::max()) {
        printMessage(ERROR, kChannelGeneral, "Too many tiles (%lld x %lld), nothing is rendered",
                     static_cast<long long>(cols), static_cast<long long>(rowCount));
        return;
    }

    columns = static_cast<uint32_t>(cols);
    rows = static_cast<uint32_t>(rowCount);
    tileCount = static_cast<int32_t>(cols * rowCount);
    tiles.resize(static_cast<size_t>(tileCount));
    for (int64_t r = 0; r < rowCount; ++r) {
        const int64_t ty0 = bottom + r * tileHeight;
        const int64_t ty1 = std::min(top, ty0 + tileHeight - 1);
        for (int64_t c = 0; c < cols; ++c) {
            const int64_t tx0 = left + c * tileWidth;
            const int64_t tx1 = std::min(right, tx0 + tileWidth - 1);
            tiles[static_cast<size_t>(r * cols + c)] = {static_cast<uint32_t>(tx0), static_cast<uint32_t>(tx1),
                                                        static_cast<uint32_t>(ty0), static_cast<uint32_t>(ty1)};
        }
    }
}

bool LRBTTile::next(Region& tile) {
    if (nextIndex >= tileCount) {
        tile = Region{0, 0, 0, 0, true};
        return false;
    }
    const TileRecord& t = tiles[static_cast<size_t>(nextIndex++)];
    tile.x0 = static_cast<int32_t>(t.x0);
    tile.y0 = static_cast<int32_t>(t.y0);
    tile.x1 = static_cast<int32_t>(t.x1);
    tile.y1 = static_cast<int32_t>(t.y1);
    tile.valid = !(tile.x1 < tile.x0 || tile.y1 < tile.y0);
    return true;
}

void LRBTTile::reorder(const std::vector<uint32_t>& order) {
    std::vector<TileRecord> reordered(tiles.size());
    for (size_t i = 0; i < order.size(); ++i) reordered[i] = tiles[order[i]];
    tiles.swap(reordered);
}

void HilbertTile::init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth,
                       uint32_t tileHeight) {
    LRBTTile::init(x0, x1, y0, y1, tileWidth, tileHeight);
    if (tileCount == 0) return;
    std::vector<Vec2<float>> cells;
    HilbertCurve().generate(static_cast<int32_t>(columns), static_cast<int32_t>(rows), cells);
    std::vector<uint32_t> order(cells.size());
    for (size_t i = 0; i < cells.size(); ++i)
        order[i] = static_cast<uint32_t>(cells[i].y) * columns + static_cast<uint32_t>(cells[i].x);
    reorder(order);
}

void SpiralTile::init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) {
    LRBTTile::init(x0, x1, y0, y1, tileWidth, tileHeight);
    if (tileCount == 0) return;
    const int64_t cols = columns;
    const int64_t rowCount = rows;
    const int64_t cx = (cols - 1) / 2;
    const int64_t cy = (rowCount - 1) / 2;
    std::vector<uint32_t> order;
    order.reserve(tiles.size());
    int64_t x = cx;
    int64_t y = cy;
    const auto visit = [&] {
        if (x >= 0 && x < cols && y >= 0 && y < rowCount) order.push_back(static_cast<uint32_t>(y * cols + x));
    };
    const auto walk = [&](int64_t steps, int64_t dx, int64_t dy) {
        for (int64_t s = 0; s < steps; ++s) {
            x += dx;
            y += dy;
            visit();
        }
    };

    // Ring 0 is the 2 x 2 block above and right of the centre; ring j walks
    // around it once more, so after ring j the block (cx - j, cy - j) to
    // (cx + j + 1, cy + j + 1) is covered and every cell was visited once.
    visit();
    walk(1, 1, 0);
    walk(1, 0, 1);
    walk(1, -1, 0);
    for (int64_t j = 1; static_cast<int64_t>(order.size()) < tileCount; ++j) {
        x = cx - j;
        y = cy + j;
        visit();
        walk(2 * j, 0, -1);
        walk(2 * j + 1, 1, 0);
        walk(2 * j + 1, 0, 1);
        walk(2 * j + 1, -1, 0);
    }
    reorder(order);
}

void RandomTile::init(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t tileWidth, uint32_t tileHeight) {
    LRBTTile::init(x0, x1, y0, y1, tileWidth, tileHeight);
    if (tileCount == 0) return;
    MersenneTwister random(kSeed);
    std::vector<uint32_t> order(tiles.size());
    const float count = static_cast<float>(tileCount - 1) + 1.0f;

    // The scale 0.9999994 keeps the largest draw (1.0) more than half an
    // index below the last tile once there are about 1.7 million tiles (a
    // full-HD frame of 1 x 1 tiles), and then rejection sampling never ends.
    // Such grids are shuffled from the same generator: still one fixed order
    // per grid.
    if (drawnIndex(1.0f, count) != tileCount - 1) {
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
        for (size_t i = order.size() - 1; i > 0; --i) {
            const auto k = static_cast<size_t>(static_cast<uint64_t>(random.nextUInt()) * (i + 1) >> 32);
            std::swap(order[i], order[k]);
        }
        reorder(order);
        return;
    }

    std::vector<bool> taken(tiles.size(), false);
    for (size_t i = 0; i < order.size(); ++i) {
        for (;;) {
            const long drawn = drawnIndex(random.nextFloat(), count);
            const auto k = static_cast<size_t>(std::clamp(drawn, 0L, static_cast<long>(tileCount - 1)));
            if (taken[k]) continue;
            taken[k] = true;
            order[i] = static_cast<uint32_t>(k);
            break;
        }
    }
    reorder(order);
}

TileInterface* createTileOrder(int tileScheme) {
    switch (tileScheme) {
    case 1: return new LRBTTile();
    case 2: return new SpiralTile();
    case 3: return new RandomTile();
    default: return new HilbertTile();
    }
}

} // namespace kx

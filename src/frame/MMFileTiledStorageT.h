// Tile storage in one large-memory array holding the image extended to
// whole tiles.
#pragma once

#include "core/Color.h"
#include "frame/TiledStorageT.h"

#include <cstdint>

namespace kx {

template <typename T>
class LargeMemory;

// Tile (tx, ty) is the tileWidth x tileHeight elements from element
// tileWidth * tileHeight * (tx + ty * tilesPerRow) on. The image is extended
// on the right and at the bottom to whole tiles; the extra elements are
// stored like the others. Any thread may read and write tiles.
template <typename T>
class MMFileTiledStorageT : public TiledStorageT<T> {
public:
    // Makes the array; when it cannot be had, or the tile size is below
    // 1 x 1, prints "Failed to initialize Tiled memory layer" and the
    // storage has no memory: every tile access then fails.
    MMFileTiledStorageT(Vec2<int> resolution, Vec2<int> tileSize);
    ~MMFileTiledStorageT() override;
    MMFileTiledStorageT(const MMFileTiledStorageT&) = delete;
    MMFileTiledStorageT& operator=(const MMFileTiledStorageT&) = delete;

    bool writeTile(const std::string& name, int tileColumn, int tileRow, const T* source) override;
    bool readTile(const std::string& name, int tileColumn, int tileRow, T* destination) override;
    Vec2<int> getTileSize() const override { return Vec2<int>(tileWidth, tileHeight); }

    [[nodiscard]] bool hasMemory() const { return memory != nullptr; }
    // The first element of tile (column, row) where the array sits in heap
    // memory, so that callers may copy pixels in place; null for a tile
    // outside, and for an array in a file.
    [[nodiscard]] T* fixedTile(int tileColumn, int tileRow) const;
    // Tile columns and rows of the extended image.
    [[nodiscard]] int getTilesPerRow() const { return tilesPerRow; }
    [[nodiscard]] int getTilesPerColumn() const { return tilesPerColumn; }
    // Elements of the extended image.
    [[nodiscard]] int64_t getElementCount() const;

private:
    [[nodiscard]] bool holdsTile(int tileColumn, int tileRow) const;
    [[nodiscard]] int64_t firstElementOf(int tileColumn, int tileRow) const;

    LargeMemory<T>* memory = nullptr;
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t tilesPerRow = 0;
    int32_t tilesPerColumn = 0;
};

extern template class MMFileTiledStorageT<bool>;
extern template class MMFileTiledStorageT<float>;
extern template class MMFileTiledStorageT<Color>;

} // namespace kx

/*
 * Lays tiles one after another in a single array, so that a tile is one contiguous run and moves
 * with one read or write. The constructor fixes the tile grid, and tile access goes through
 * holdsTile before an element position is computed.
 */
#include "frame/MMFileTiledStorageT.h"

#include "core/Log.h"
#include "frame/LargeMemory.h"

namespace kx {

namespace {

// Whole tiles needed to cover `extent` pixels.
int32_t tilesCovering(int32_t extent, int32_t tileSize) {
    // 100 pixels in tiles of 32 give 3 + 1 = 4 tiles, 96 give 3. Testing the remainder avoids the
    // overflow that adding tileSize - 1 first could cause.
    return extent / tileSize + (extent % tileSize != 0 ? 1 : 0);
}

} // namespace

template <typename T>
MMFileTiledStorageT<T>::MMFileTiledStorageT(Vec2<int> resolution, Vec2<int> tileSize)
    : tileWidth(tileSize.x), tileHeight(tileSize.y) {
    // A tile size below one pixel would divide by zero below.
    if (tileWidth >= 1 && tileHeight >= 1 && resolution.x >= 0 && resolution.y >= 0) {
        tilesPerRow = tilesCovering(resolution.x, tileWidth);
        tilesPerColumn = tilesCovering(resolution.y, tileHeight);
        // Needs both tile counts set, since getElementCount multiplies them.
        memory = LargeMemory<T>::create(getElementCount());
    }
    if (!memory) printMessage(ERROR, kChannelGeneral, "Failed to initialize Tiled memory layer");
}

template <typename T>
MMFileTiledStorageT<T>::~MMFileTiledStorageT() {
    delete memory;
}

template <typename T>
int64_t MMFileTiledStorageT<T>::getElementCount() const {
    // The first factor is widened so the whole product is 64-bit. A 100 x 50 image in 32 x 32
    // tiles takes 4 * 32 * 2 * 32 = 8192 elements.
    return int64_t{tilesPerRow} * tileWidth * tilesPerColumn * tileHeight;
}

template <typename T>
int64_t MMFileTiledStorageT<T>::firstElementOf(int tileColumn, int tileRow) const {
    // With 4 tiles per row of 32 x 32, tile (1, 2) starts at 1024 * (1 + 2 * 4) = 9216. Callers
    // check the range first.
    return int64_t{tileWidth} * tileHeight * (tileColumn + int64_t{tileRow} * tilesPerRow);
}

// Tiles outside the extended image are refused rather than aliased onto a
// tile of the next row.
template <typename T>
bool MMFileTiledStorageT<T>::holdsTile(int tileColumn, int tileRow) const {
    return memory && tileColumn >= 0 && tileColumn < tilesPerRow && tileRow >= 0 &&
           tileRow < tilesPerColumn;
}

template <typename T>
bool MMFileTiledStorageT<T>::writeTile(const std::string&, int tileColumn, int tileRow,
                                       const T* source) {
    if (!holdsTile(tileColumn, tileRow)) return false;
    return memory->write(source, firstElementOf(tileColumn, tileRow), int64_t{tileWidth} * tileHeight);
}

template <typename T>
bool MMFileTiledStorageT<T>::readTile(const std::string&, int tileColumn, int tileRow,
                                      T* destination) {
    if (!holdsTile(tileColumn, tileRow)) return false;
    return memory->read(destination, firstElementOf(tileColumn, tileRow),
                        int64_t{tileWidth} * tileHeight);
}

template <typename T>
T* MMFileTiledStorageT<T>::fixedTile(int tileColumn, int tileRow) const {
    if (!holdsTile(tileColumn, tileRow)) return nullptr;
    T* elements = memory->fixedElements();
    return elements ? elements + firstElementOf(tileColumn, tileRow) : nullptr;
}

template class MMFileTiledStorageT<bool>;
template class MMFileTiledStorageT<float>;
template class MMFileTiledStorageT<Color>;

} // namespace kx

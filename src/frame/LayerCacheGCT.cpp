/*
 * Puts a tile cache between single-pixel access and a layer's region copies. A lookup that misses
 * reaches loadTile, which evicts if the cache is full, allocates the tile and, except in
 * write-only mode, fills it from the layer; release is the way back and pastes the tile except in
 * read-only mode. The table `tiles` finds a tile by its coordinates while `resident` lists the
 * loaded ones, and the two must change together. In the write modes the layer sees changes only
 * after eviction, flush or destruction.
 */
#include "frame/LayerCacheGCT.h"

#include "frame/RegionOps.h"

#include <algorithm>

namespace kx {

template <typename LayerClass, typename E, int N>
LayerTileCache<LayerClass, E, N>::LayerTileCache(LayerClass& layer, uint32_t budget, int32_t tileShift,
                                                 int32_t channels)
    : layer(&layer), tileShift(tileShift), channels(channels) {
    const Vec2<int> resolution = layer.getResolution();
    width = resolution.x;
    height = resolution.y;
    // One more tile than needed in each direction, so that x = width and
    // y = height still index inside the table.
    tilesPerRow = (width >> tileShift) + 1;
    // Height 64 with tileShift 5 gives three rows; the last is empty once clipped, so its tiles
    // are never read from or pasted to the layer.
    const int32_t tileRows = (height >> tileShift) + 1;
    tiles.assign(size_t(tilesPerRow) * size_t(tileRows), nullptr);
    // With tileShift 5 the mask is 31: x = 70 lies in tile 2 (70 >> 5) at local column 6 (70 &
    // 31).
    tileMask = (uint32_t{1} << tileShift) - 1;
    // Example: Color tiles with tileShift 5 take 1024 * 16 = 16384 bytes, so a budget of 1 MiB
    // allows 64 tiles, of which an eviction keeps 44.
    const uint64_t tileBytes = (uint64_t{1} << (2 * tileShift)) * sizeof(E);
    // A budget below one tile gives maxTiles 1 and keepTiles 0, so each newly loaded tile first
    // pushes out the one before it.
    maxTiles = std::max<uint32_t>(uint32_t(budget / tileBytes), 1);
    // Single precision on purpose: 10 tiles keep 7, 76 keep 53.
    keepTiles = uint32_t(float(maxTiles) * 0.7f);
}

template <typename LayerClass, typename E, int N>
LayerTileCache<LayerClass, E, N>::~LayerTileCache() {
    // In the write modes this pastes into the layer, so an owner whose layer may already be gone
    // must call discard first.
    releaseAll();
}

template <typename LayerClass, typename E, int N>
Region LayerTileCache<LayerClass, E, N>::tileRegion(const Tile& tile) const {
    const int32_t x0 = tile.tileX << tileShift;
    const int32_t y0 = tile.tileY << tileShift;
    // At width 100 and tileShift 5, tile column 3 spans 96 to min(100, 128) = 100.
    return makeRegion(x0, y0, std::min(width, (tile.tileX + 1) << tileShift),
                      std::min(height, (tile.tileY + 1) << tileShift));
}

template <typename LayerClass, typename E, int N>
typename LayerTileCache<LayerClass, E, N>::Tile* LayerTileCache<LayerClass, E, N>::loadTile(int32_t tileX,
                                                                                           int32_t tileY) {
    // Evicting before the new tile is made keeps it out of the sort and holds the resident count
    // within maxTiles.
    if (resident.size() >= maxTiles) evict();
    const size_t elements = (size_t{1} << (2 * tileShift)) * size_t(channels);
    // Zeroed, so that a write-only tile never pastes back pixels nobody
    // wrote, and pixels outside the layer hold no leftovers.
    auto* tile = new Tile{std::unique_ptr<E[]>(new E[elements]()), useCounter, tileX, tileY};
    // The tile starts with the current useCounter, above every stamp getPixel has handed out, so
    // one loaded through getTile does not count as the oldest.
    tiles[tableIndex(tileX, tileY)] = tile;
    if constexpr (N != kLayerCacheWriteOnly) {
        // The row length passed is the full tile width even for a clipped tile, so pixelOffset
        // works unchanged at the layer's edges.
        const Region r = tileRegion(*tile);
        if (!regionIsEmpty(r)) layer->readRegion(r, tile->pixels.get(), 1 << tileShift);
    }
    resident.push_back(tile);
    return tile;
}

template <typename LayerClass, typename E, int N>
void LayerTileCache<LayerClass, E, N>::evict() {
    // With 64 tiles resident and 44 to keep, 20 go. The comparison guards the unsigned subtraction
    // against wrapping.
    const size_t n = resident.size() > keepTiles ? resident.size() - keepTiles : 0;
    // Only the n oldest need ordering: they go to the end, the oldest last.
    std::partial_sort(resident.rbegin(), resident.rbegin() + std::ptrdiff_t(n), resident.rend(),
                      [](const Tile* a, const Tile* b) { return a->lastUse < b->lastUse; });
    // Walks from the back, so the oldest tile leaves first; the resize then cuts off the pointers
    // that were just freed.
    for (size_t i = 0; i < n; ++i) release(resident[resident.size() - 1 - i]);
    resident.resize(resident.size() - n);
}

template <typename LayerClass, typename E, int N>
void LayerTileCache<LayerClass, E, N>::release(Tile* tile) {
    if constexpr (N != kLayerCacheReadOnly) {
        const Region r = tileRegion(*tile);
        // A tile beyond the layer's last column or row has nothing to give.
        if (!regionIsEmpty(r)) layer->pasteRegion(r, tile->pixels.get(), 1 << tileShift);
    }
    // With the slot cleared, the next access to these pixels loads a new tile. The pointer left in
    // `resident` is for evict or releaseAll to remove.
    tiles[tableIndex(tile->tileX, tile->tileY)] = nullptr;
    delete tile;
}

template <typename LayerClass, typename E, int N>
void LayerTileCache<LayerClass, E, N>::releaseAll() {
    for (Tile* tile : resident) release(tile);
    resident.clear();
}

template <typename LayerClass, typename E, int N>
bool LayerTileCache<LayerClass, E, N>::flush() {
    releaseAll();
    // Asked after the release, so that pixels refused during this very write-back count too.
    return !layer->hasLostPixels();
}

template <typename LayerClass, typename E, int N>
void LayerTileCache<LayerClass, E, N>::discard() {
    for (Tile* tile : resident) {
        // The slots are cleared here too, so a later lookup cannot return a freed tile.
        tiles[tableIndex(tile->tileX, tile->tileY)] = nullptr;
        delete tile;
    }
    resident.clear();
}

template <int N>
void LayerCacheGCCFT<N>::setPixel(int32_t x, int32_t y, const float* value) {
    // On a miss this loads the tile, which may evict others; the pointer is used at once, before
    // another access could free its tile.
    float* pixel = this->getPixel(x, y);
    std::copy(value, value + this->layer->getNumChannels(), pixel);
}

template class LayerTileCache<LayerT<bool>, bool, 0>;
template class LayerTileCache<LayerT<bool>, bool, 1>;
template class LayerTileCache<LayerT<bool>, bool, 2>;
template class LayerTileCache<LayerT<float>, float, 0>;
template class LayerTileCache<LayerT<float>, float, 1>;
template class LayerTileCache<LayerT<float>, float, 2>;
template class LayerTileCache<LayerT<Color>, Color, 0>;
template class LayerTileCache<LayerT<Color>, Color, 1>;
template class LayerTileCache<LayerT<Color>, Color, 2>;
template class LayerTileCache<CustomFloatLayer, float, 0>;
template class LayerTileCache<CustomFloatLayer, float, 1>;
template class LayerTileCache<CustomFloatLayer, float, 2>;
template class LayerCacheGCCFT<0>;
template class LayerCacheGCCFT<1>;
template class LayerCacheGCCFT<2>;

} // namespace kx

#include "frame/TiledMemoryLayerT.h"

#include "frame/MMFileTiledStorageT.h"
#include "frame/RegionOps.h"
#include "frame/TileStorageCacheT.h"

#include <algorithm>

namespace kx {

namespace {

// Holds one pin of a cached tile for the duration of a copy.
template <typename T>
class PinnedTile {
public:
    PinnedTile(TileStorageCacheT<T>& cache, int column, int row, bool load)
        : cache(cache), column(column), row(row), data(cache.getTile(column, row, load)) {}
    ~PinnedTile() { cache.releaseTile(column, row); }
    PinnedTile(const PinnedTile&) = delete;
    PinnedTile& operator=(const PinnedTile&) = delete;

    T* get() const { return data; }

private:
    TileStorageCacheT<T>& cache;
    int column;
    int row;
    T* data;
};

} // namespace

template <typename T>
TiledMemoryLayerT<T>::TiledMemoryLayerT(const std::string& name, Vec2<int> resolution,
                                        Vec2<int> tileSize)
    : LayerT<T>(name, resolution), tileWidth(tileSize.x), tileHeight(tileSize.y) {
    storage = new MMFileTiledStorageT<T>(resolution, tileSize);
    cache = new TileStorageCacheT<T>(name, storage, kCacheCapacity);
}

template <typename T>
TiledMemoryLayerT<T>::~TiledMemoryLayerT() {
    // The cache writes its tiles back into the storage, so it goes first.
    delete cache;
    delete storage;
}

template <typename T>
bool TiledMemoryLayerT<T>::hasStorage() const {
    return storage->hasMemory();
}

template <typename T>
bool TiledMemoryLayerT<T>::hasLostPixels() const {
    return cache->hasLostTiles();
}

template <typename T>
template <bool Paste, typename Pointer>
void TiledMemoryLayerT<T>::copyTiles(const Region& r, Pointer first, int stride) {
    const int tw = tileWidth;
    const int th = tileHeight;
    // Clipping made every coordinate non-negative, so division finds the tile.
    for (int ty = r.y0 / th; ty <= (r.y1 - 1) / th; ++ty) {
        for (int tx = r.x0 / tw; tx <= (r.x1 - 1) / tw; ++tx) {
            const Region part = intersectRegions(r, makeRegion(tx * tw, ty * th, (tx + 1) * tw, (ty + 1) * th));
            const int partWidth = regionWidth(part);
            // A paste covering the whole tile overwrites every element, so
            // only partly covered tiles are read first.
            const bool load = !Paste || partWidth != tw || regionHeight(part) != th;
            const auto copyRows = [&](T* tilePixels) {
                for (int y = part.y0; y < part.y1; ++y) {
                    Pointer outside = first + int64_t{y - r.y0} * stride + (part.x0 - r.x0);
                    T* inside = tilePixels + (part.x0 - tx * tw) + int64_t{tw} * (y - ty * th);
                    if constexpr (Paste)
                        std::copy(outside, outside + partWidth, inside);
                    else
                        std::copy(inside, inside + partWidth, outside);
                }
            };
            // An array in heap memory is its own cache: render threads copy
            // in place and never wait for each other's tiles.
            if (T* inPlace = storage->fixedTile(tx, ty)) {
                copyRows(inPlace);
                continue;
            }
            PinnedTile<T> tile(*cache, tx, ty, load);
            copyRows(tile.get());
        }
    }
}

template <typename T>
void TiledMemoryLayerT<T>::pasteRegion(const Region& region, const T* data, int stride) {
    stride = Layer::resolveStride(region, stride);
    const auto clipped = this->clipToLayer(region, stride);
    const T* first = data + clipped.offset;
    // An empty region would only fetch a tile for nothing.
    if (storage->hasMemory() && !regionIsEmpty(clipped.region))
        copyTiles<true>(clipped.region, first, stride);
    this->notifyObservers(clipped.region, stride, first);
}

template <typename T>
void TiledMemoryLayerT<T>::readRegion(const Region& region, T* data, int stride) {
    stride = Layer::resolveStride(region, stride);
    const auto clipped = this->clipToLayer(region, stride);
    if (storage->hasMemory() && !regionIsEmpty(clipped.region))
        copyTiles<false>(clipped.region, data + clipped.offset, stride);
}

template class TiledMemoryLayerT<bool>;
template class TiledMemoryLayerT<float>;
template class TiledMemoryLayerT<Color>;

} // namespace kx

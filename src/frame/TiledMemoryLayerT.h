// Layers cut into fixed-size storage tiles, reached through a tile cache
// over a large-memory array.
#pragma once

#include "frame/Layer.h"

namespace kx {

template <typename T>
class MMFileTiledStorageT;
template <typename T>
class TileStorageCacheT;

// A bool, float or Color layer stored as whole tiles. The image, extended
// to whole tiles, lives in an array that moves to a temporary file above
// 256 MiB; only then are pixels copied through the cache's tiles, which
// live in the heap. An array in heap memory is copied in place. Several
// threads may paste disjoint regions at once, also into the same tile.
template <typename T>
class TiledMemoryLayerT : public LayerT<T> {
public:
    // Tiles the cache holds at once.
    static constexpr int kCacheCapacity = 30;

    // `tileSize` in pixels. When the storage cannot be had it prints its
    // ERROR and the layer lives on without pixels: pastes then only notify,
    // reads leave the buffer unchanged.
    TiledMemoryLayerT(const std::string& name, Vec2<int> resolution, Vec2<int> tileSize);
    // Writes the cached tiles back, then frees the storage.
    ~TiledMemoryLayerT() override;

    // A tile the region covers whole is written without being read first.
    void pasteRegion(const Region& region, const T* data, int stride) override;
    void readRegion(const Region& region, T* data, int stride) override;

    [[nodiscard]] Vec2<int> getTileSize() const { return Vec2<int>(tileWidth, tileHeight); }
    [[nodiscard]] bool hasStorage() const;
    // True once the tile cache could not store a tile back or load one.
    [[nodiscard]] bool hasLostPixels() const override;

private:
    // Visits the tiles of a clipped region, copying between the caller's
    // buffer and each pinned tile buffer.
    template <bool Paste, typename Pointer>
    void copyTiles(const Region& r, Pointer first, int stride);

    int32_t tileWidth;
    int32_t tileHeight;
    TileStorageCacheT<T>* cache;
    MMFileTiledStorageT<T>* storage;
};

extern template class TiledMemoryLayerT<bool>;
extern template class TiledMemoryLayerT<float>;
extern template class TiledMemoryLayerT<Color>;

} // namespace kx

// Pixel-by-pixel access to whole layers through square tiles that are
// fetched from the layer and written back to it in single region copies.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Layer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

// Access modes of a layer cache: whether a tile is read from the layer when
// first touched and whether it is pasted back when it leaves the cache.
inline constexpr int kLayerCacheReadOnly = 0;   // read, dropped
inline constexpr int kLayerCacheWriteOnly = 1;  // starts zeroed, pasted back
inline constexpr int kLayerCacheReadWrite = 2;  // read, pasted back

// The machinery both cache families share: tiles of 2^k x 2^k pixels of
// `channels` elements E each, at most maxTiles resident; a new tile on a
// full cache first drops (or writes back) the least recently used tiles
// until keepTiles remain. One thread at a time; the layer must outlive the
// cache. Coordinates are not checked: callers pass pixels of the layer.
template <typename LayerClass, typename E, int N>
class LayerTileCache {
public:
    struct Tile {
        std::unique_ptr<E[]> pixels; // 4^k pixels, row length 2^k
        uint64_t lastUse;            // 64 bits, so the stamps never wrap
        int32_t tileX;
        int32_t tileY;
    };

    LayerTileCache(const LayerTileCache&) = delete;
    LayerTileCache& operator=(const LayerTileCache&) = delete;

    // The tile holding pixel `pixel`, loaded when absent; no use is stamped.
    [[nodiscard]] Tile* getTile(const Vec2<int>& pixel) {
        return findOrLoad(pixel.x >> tileShift, pixel.y >> tileShift);
    }

    // The pixel's first element inside its tile, loading the tile when
    // absent; stamps a use. Valid until the tile leaves the cache.
    [[nodiscard]] E* getPixel(int32_t x, int32_t y) {
        Tile* tile = findOrLoad(x >> tileShift, y >> tileShift);
        tile->lastUse = useCounter++;
        return tile->pixels.get() + pixelOffset(x, y);
    }

    // Releases every resident tile, front to back (pasted back in the
    // write modes), and empties the cache, which stays usable. False when
    // the layer has lost pixels, now or earlier, because its storage
    // refused them (it reported that with an ERROR): what went through the
    // cache is then incomplete, in any mode.
    [[nodiscard]] bool flush();
    // Frees every resident tile without touching the layer, which may be
    // gone already: for owners whose run ended before the results were due.
    void discard();

    [[nodiscard]] uint32_t getMaxTiles() const { return maxTiles; }
    [[nodiscard]] uint32_t getKeepTiles() const { return keepTiles; }
    [[nodiscard]] size_t getResidentCount() const { return resident.size(); }
    [[nodiscard]] bool isResident(int32_t tileX, int32_t tileY) const {
        return tiles[tableIndex(tileX, tileY)] != nullptr;
    }

protected:
    // `budget` bytes of pixels, counting sizeof(E) per pixel whatever the
    // channel count; at least one tile is kept. `tileShift` 0 to 15.
    LayerTileCache(LayerClass& layer, uint32_t budget, int32_t tileShift, int32_t channels);
    // Releases the resident tiles as flush does.
    ~LayerTileCache();

    [[nodiscard]] size_t pixelOffset(int32_t x, int32_t y) const {
        const uint32_t local = (uint32_t(x) & tileMask) + ((uint32_t(y) & tileMask) << tileShift);
        return size_t(local) * size_t(channels);
    }

    LayerClass* layer;

private:
    [[nodiscard]] size_t tableIndex(int32_t tileX, int32_t tileY) const {
        return size_t(tileY) * size_t(tilesPerRow) + size_t(tileX);
    }
    [[nodiscard]] Tile* findOrLoad(int32_t tileX, int32_t tileY) {
        Tile* tile = tiles[tableIndex(tileX, tileY)];
        return tile ? tile : loadTile(tileX, tileY);
    }
    Tile* loadTile(int32_t tileX, int32_t tileY);
    void evict();
    void release(Tile* tile);
    void releaseAll();
    // The tile's rectangle clipped to the layer.
    [[nodiscard]] Region tileRegion(const Tile& tile) const;

    int32_t tileShift;
    std::vector<Tile*> tiles;
    int32_t tilesPerRow;
    uint32_t tileMask;
    std::vector<Tile*> resident;
    uint32_t maxTiles;
    uint32_t keepTiles;
    uint64_t useCounter = 0;
    int32_t channels;
    int32_t width;
    int32_t height;
};

// A cache over a bool, float or Color layer; N is one of the modes above.
// In the read-only mode setPixel changes only the cached copy.
template <typename T, int N>
class LayerCacheGCT : public LayerTileCache<LayerT<T>, T, N> {
public:
    LayerCacheGCT(LayerT<T>& layer, uint32_t budget, int32_t tileShift)
        : LayerTileCache<LayerT<T>, T, N>(layer, budget, tileShift, 1) {}
    virtual ~LayerCacheGCT() = default;

    void setPixel(int32_t x, int32_t y, const T& value) { *this->getPixel(x, y) = value; }
};

// A cache over a custom-float layer: a pixel is numChannels floats, and the
// budget counts 4 bytes per pixel, so it may hold numChannels times as much.
template <int N>
class LayerCacheGCCFT : public LayerTileCache<CustomFloatLayer, float, N> {
public:
    LayerCacheGCCFT(CustomFloatLayer& layer, uint32_t budget, int32_t tileShift)
        : LayerTileCache<CustomFloatLayer, float, N>(layer, budget, tileShift, layer.getNumChannels()),
          resolution(layer.getResolution()) {}
    virtual ~LayerCacheGCCFT() = default;

    // Copies numChannels floats from `value`.
    void setPixel(int32_t x, int32_t y, const float* value);
    [[nodiscard]] const Vec2<int>& getResolution() const { return resolution; }

private:
    Vec2<int> resolution;
};

extern template class LayerTileCache<LayerT<bool>, bool, 0>;
extern template class LayerTileCache<LayerT<bool>, bool, 1>;
extern template class LayerTileCache<LayerT<bool>, bool, 2>;
extern template class LayerTileCache<LayerT<float>, float, 0>;
extern template class LayerTileCache<LayerT<float>, float, 1>;
extern template class LayerTileCache<LayerT<float>, float, 2>;
extern template class LayerTileCache<LayerT<Color>, Color, 0>;
extern template class LayerTileCache<LayerT<Color>, Color, 1>;
extern template class LayerTileCache<LayerT<Color>, Color, 2>;
extern template class LayerTileCache<CustomFloatLayer, float, 0>;
extern template class LayerTileCache<CustomFloatLayer, float, 1>;
extern template class LayerTileCache<CustomFloatLayer, float, 2>;
extern template class LayerCacheGCCFT<0>;
extern template class LayerCacheGCCFT<1>;
extern template class LayerCacheGCCFT<2>;

} // namespace kx

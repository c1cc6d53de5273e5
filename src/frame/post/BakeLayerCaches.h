// Cached access for the bake filters: a bake pass layer seen as groups of
// four channels through 64 x 64 tile caches, the output layer that will
// replace it, and the "Z" layer that says which texels were baked. Memory
// stays within the caches' budget whatever the texture's size.
#pragma once

#include "core/Color.h"
#include "frame/LayerCacheGCT.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class Frame;
class Layer;
class LayerObserver;

// Tiles of 2^6 pixels, as every bake filter uses.
inline constexpr int32_t kBakeFilterTileShift = 6;

// Three rows of 64-pixel tiles of colours across a frame of `width`
// texels, clamped to 5,000,000 .. 100,000,000 bytes: the filters walk row
// by row, so each tile is read once and written once.
[[nodiscard]] uint32_t bakeFilterBudget(int32_t width);

// Zero or more ("Z" of a texel a bake sample covered); NaN and negative
// values mark empty texels.
[[nodiscard]] inline bool isBakedDepth(float z) { return z >= 0.0f; }

// A colour layer is one group; a custom-float layer of N channels has
// (N - 1) / 4 + 1, group g covering channels 4g to 4g + 3 through the
// channel-group adaptors. One thread; the frame's layers must outlive it.
class BakeLayerCaches {
public:
    BakeLayerCaches() = default;
    BakeLayerCaches(const BakeLayerCaches&) = delete;
    BakeLayerCaches& operator=(const BakeLayerCaches&) = delete;
    // Drops what is still cached without writing it: a run that did not
    // finish leaves its output unused.
    ~BakeLayerCaches();

    // Read caches over the frame's colour or custom-float layer `source`;
    // false (nothing made) when the frame has neither.
    [[nodiscard]] bool openSource(Frame& frame, const std::string& source, uint32_t budget);
    // A new layer of the source's kind (tiled colour, or linear custom-float
    // of the same channel count) named `output` in the frame, observers
    // attached, and write caches over it; false when the name is taken by
    // a layer of another kind. Every texel of it must be written once.
    [[nodiscard]] bool openOutput(Frame& frame, const std::string& output, uint32_t budget,
                                  const std::vector<LayerObserver*>& observers);

    [[nodiscard]] int32_t groups() const { return static_cast<int32_t>(readCaches.size()); }
    [[nodiscard]] const Color& read(int32_t x, int32_t y, int32_t group) {
        return *readCaches[static_cast<size_t>(group)]->getPixel(x, y);
    }
    void write(int32_t x, int32_t y, int32_t group, const Color& c) {
        writeCaches[static_cast<size_t>(group)]->setPixel(x, y, c);
    }
    // Writes the output's tiles back and frees every cache; false when a
    // layer lost pixels on the way (its storage reported it).
    [[nodiscard]] bool flush();

private:
    using ReadCache = LayerCacheGCT<Color, kLayerCacheReadOnly>;
    using WriteCache = LayerCacheGCT<Color, kLayerCacheWriteOnly>;

    Layer* sourceLayer = nullptr;
    bool colorSource = true;
    std::vector<std::unique_ptr<ReadCache>> readCaches;
    std::vector<std::unique_ptr<WriteCache>> writeCaches;
    std::vector<std::unique_ptr<Layer>> adaptors; // after the caches that use them
};

// A read-only cache over the frame's float layer `name`, or null when there
// is none or it does not have the frame's resolution.
[[nodiscard]] std::unique_ptr<LayerCacheGCT<float, kLayerCacheReadOnly>>
openDepthCache(Frame& frame, const std::string& name, uint32_t budget);

} // namespace kx

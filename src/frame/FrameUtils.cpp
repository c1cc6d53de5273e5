#include "frame/FrameUtils.h"

#include "core/Log.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/RegionOps.h"
#include "frame/TiledMemoryLayerT.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>

namespace {

using kx::Layer;
using kx::Region;
using kx::Vec2;

constexpr int kCropTileSize = 64;

// The region's w x h pixels of `elementsPerPixel` elements, zeroed; null
// when they cannot be had.
template <typename E>
std::unique_ptr<E[]> cropBuffer(int64_t w, int64_t h, int64_t elementsPerPixel) {
    return std::unique_ptr<E[]>(new (std::nothrow) E[size_t(w * h * elementsPerPixel)]());
}

// Copies the region of `source` into `target` (of the region's size) one
// band of kCropTileSize rows at a time through a zeroed buffer, so that a
// crop of a frame held in a file never needs the whole region in memory;
// each band fills one row of the target's tiles. False when the buffer
// cannot be had.
template <typename E, typename Source, typename Target>
bool copyInBands(Source& source, const Region& region, Target& target, int64_t elementsPerPixel) {
    const int64_t w = kx::regionWidth(region), h = kx::regionHeight(region);
    const int64_t bandRows = std::min<int64_t>(h, kCropTileSize);
    std::unique_ptr<E[]> buffer = cropBuffer<E>(w, bandRows, elementsPerPixel);
    if (!buffer) return false;
    for (int64_t y = 0; y < h; y += kCropTileSize) {
        const int64_t rows = std::min<int64_t>(kCropTileSize, h - y);
        std::fill_n(buffer.get(), size_t(w * bandRows * elementsPerPixel), E());
        source.readRegion(kx::makeRegion(region.x0, int(region.y0 + y), region.x1, int(region.y0 + y + rows)),
                          buffer.get(), -1);
        target.pasteRegion(kx::makeRegion(0, int(y), int(w), int(y + rows)), buffer.get(), -1);
    }
    return true;
}

// The region of `source` in a new tiled layer of the region's size; null
// when no memory could be had or the new layer lost pixels.
template <typename T>
Layer* cropTyped(kx::LayerT<T>& source, const Region& region, const std::string& name) {
    const int64_t w = kx::regionWidth(region), h = kx::regionHeight(region);
    auto layer = std::make_unique<kx::TiledMemoryLayerT<T>>(name, Vec2<int>(int(w), int(h)),
                                                            Vec2<int>(kCropTileSize, kCropTileSize));
    if (!layer->hasStorage()) return nullptr;
    if (!copyInBands<T>(source, region, *layer, 1)) return nullptr;
    if (layer->hasLostPixels()) return nullptr;
    return layer.release();
}

Layer* cropCustomFloat(kx::CustomFloatLayer& source, const Region& region, const std::string& name) {
    const int64_t w = kx::regionWidth(region), h = kx::regionHeight(region);
    const int channels = source.getNumChannels();
    auto layer = std::make_unique<kx::LinearMemoryLayerCF>(name, Vec2<int>(int(w), int(h)), channels);
    if (!layer->hasStorage()) return nullptr;
    if (!copyInBands<float>(source, region, *layer, channels)) return nullptr;
    return layer.release();
}

void reportFailedCrop(const std::string& name) {
    printMessage(kx::ERROR, kx::kChannelGeneral, "Failed to crop layer %s in FrameUtils::crop", name.c_str());
}

// Crops `name` of `source` into `destination`, reporting a failure.
void cropInto(kx::Frame& source, kx::Frame& destination, const Region& region, const std::string& name) {
    Layer* layer = FrameUtils::crop(source, region, name);
    if (layer && destination.addLayer(layer)) return;
    delete layer;
    reportFailedCrop(name);
}

Vec2<int> regionSize(const Region& region) {
    return Vec2<int>(std::max(0, kx::regionWidth(region)), std::max(0, kx::regionHeight(region)));
}

} // namespace

namespace FrameUtils {

kx::Layer* crop(kx::Frame& frame, const kx::Region& region, const std::string& name) {
    Layer* layer = frame.getLayer(name);
    if (!layer) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Crop failed, layer %s is not present in frame", name.c_str());
        return nullptr;
    }
    // Inverted corners would make a buffer of negative size.
    if (region.x1 < region.x0 || region.y1 < region.y0) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Crop failed, the region for layer %s is inverted",
                     name.c_str());
        return nullptr;
    }
    switch (layer->getType()) {
    case kx::LayerType::Bool:
        if (auto* typed = frame.getBoolLayer(name)) return cropTyped(*typed, region, name);
        break;
    case kx::LayerType::Float:
        if (auto* typed = frame.getFloatLayer(name)) return cropTyped(*typed, region, name);
        break;
    case kx::LayerType::Color:
        if (auto* typed = frame.getColorLayer(name)) return cropTyped(*typed, region, name);
        break;
    case kx::LayerType::CustomFloat:
        if (auto* typed = frame.getCustomFloatLayer(name)) return cropCustomFloat(*typed, region, name);
        break;
    }
    printMessage(kx::ERROR, kx::kChannelGeneral, "Unknown layer type FrameUtils::crop");
    return nullptr;
}

void crop(kx::Frame& source, kx::Frame& destination, const kx::Region& region, const std::string& name) {
    destination.reset(regionSize(region));
    cropInto(source, destination, region, name);
}

void crop(kx::Frame& source, kx::Frame& destination, const kx::Region& region) {
    destination.reset(regionSize(region));
    // A copy of the map: the walk must not depend on the source's map.
    const std::map<std::string, Layer*> layers = source.getLayers();
    for (const auto& entry : layers) cropInto(source, destination, region, entry.first);
}

} // namespace FrameUtils

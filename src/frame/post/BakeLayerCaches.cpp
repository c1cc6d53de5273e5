/*
 * Puts tile caches in front of the source and output layers of a filter. A custom-float layer is
 * presented as groups of four channels, each with its own adaptor and cache. Call openSource
 * first, because openOutput creates the kind of layer the source has; flush then closes
 * everything.
 */
#include "frame/post/BakeLayerCaches.h"

#include "frame/ColorFromCFLayer.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/TiledMemoryLayerT.h"

#include <algorithm>

namespace kx {

namespace {

constexpr int kTileSize = 1 << kBakeFilterTileShift;

} // namespace

uint32_t bakeFilterBudget(int32_t width) {
    // Three rows of tiles across the image, in bytes. The product is 64-bit, and the clamp keeps
    // it within the 32-bit result; a width of 0 gives 5000000.
    const int64_t bytes = int64_t{width} * kTileSize * 3 * int64_t(sizeof(Color));
    return static_cast<uint32_t>(std::clamp<int64_t>(bytes, 5000000, 100000000));
}

BakeLayerCaches::~BakeLayerCaches() {
    // After flush this list is empty, so only caches that were not flushed are discarded. Caches
    // go before the adaptors they were built on.
    for (auto& cache : writeCaches) cache->discard();
    readCaches.clear();
    writeCaches.clear();
    adaptors.clear();
}

bool BakeLayerCaches::openSource(Frame& frame, const std::string& source, uint32_t budget) {
    if (LayerT<Color>* color = frame.getColorLayer(source)) {
        sourceLayer = color;
        colorSource = true;
        readCaches.push_back(std::make_unique<ReadCache>(*color, budget, kBakeFilterTileShift));
        return true;
    }
    CustomFloatLayer* layer = frame.getCustomFloatLayer(source);
    if (!layer) return false;
    sourceLayer = layer;
    colorSource = false;
    // Six channels give two groups, starting at 0 and 4. Each group's cache gets the full budget.
    for (int32_t first = 0; first < layer->getNumChannels(); first += 4) {
        auto group = std::make_unique<ColorFromCFLayer>("temp", layer, first);
        readCaches.push_back(std::make_unique<ReadCache>(*group, budget, kBakeFilterTileShift));
        // Moving the pointer leaves the adaptor at the same address, so the cache built on it
        // stays valid.
        adaptors.push_back(std::move(group));
    }
    return true;
}

bool BakeLayerCaches::openOutput(Frame& frame, const std::string& output, uint32_t budget,
                                 const std::vector<LayerObserver*>& observers) {
    if (!sourceLayer) return false;
    const Vec2<int> resolution = frame.getResolution();
    Layer* made = nullptr;
    if (colorSource) {
        auto* layer = new TiledMemoryLayerT<Color>(output, resolution, Vec2<int>(kTileSize, kTileSize));
        // A refused layer is still owned here. The lookup by name may then find a layer the frame
        // already had, which is used instead.
        if (!frame.addLayer(layer)) delete layer;
        LayerT<Color>* found = frame.getColorLayer(output);
        if (!found) return false;
        writeCaches.push_back(std::make_unique<WriteCache>(*found, budget, kBakeFilterTileShift));
        made = found;
    } else {
        // colorSource is false only when openSource stored a CustomFloatLayer, which makes this
        // cast valid.
        auto* source = static_cast<CustomFloatLayer*>(sourceLayer);
        auto* layer = new LinearMemoryLayerCF(output, resolution, source->getNumChannels());
        if (!frame.addLayer(layer)) delete layer;
        CustomFloatLayer* found = frame.getCustomFloatLayer(output);
        // Equal channel counts keep read and write groups paired by index.
        if (!found || found->getNumChannels() != source->getNumChannels()) return false;
        for (int32_t first = 0; first < found->getNumChannels(); first += 4) {
            auto group = std::make_unique<ColorFromCFLayerRW>("temp", found, first);
            writeCaches.push_back(std::make_unique<WriteCache>(*group, budget, kBakeFilterTileShift));
            adaptors.push_back(std::move(group));
        }
        made = found;
    }
    made->addObservers(observers);
    return true;
}

bool BakeLayerCaches::flush() {
    bool intact = true;
    for (size_t g = 0; g < readCaches.size(); ++g) {
        // flush is called before intact is tested, so one failure does not skip the remaining
        // caches.
        intact = readCaches[g]->flush() && intact;
        if (g < writeCaches.size()) intact = writeCaches[g]->flush() && intact;
    }
    readCaches.clear();
    writeCaches.clear();
    adaptors.clear();
    // openOutput fails from here until openSource succeeds again.
    sourceLayer = nullptr;
    return intact;
}

std::unique_ptr<LayerCacheGCT<float, kLayerCacheReadOnly>> openDepthCache(Frame& frame, const std::string& name,
                                                                          uint32_t budget) {
    LayerT<float>* layer = frame.getFloatLayer(name);
    // A layer of another size than the frame counts as absent.
    if (!layer || layer->getResolution() != frame.getResolution()) return nullptr;
    return std::make_unique<LayerCacheGCT<float, kLayerCacheReadOnly>>(*layer, budget, kBakeFilterTileShift);
}

} // namespace kx

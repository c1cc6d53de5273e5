#include "frame/post/PremultiplyFilter.h"

#include "core/Log.h"
#include "frame/ColorFromCFLayer.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/TiledMemoryLayerT.h"
#include "frame/post/BakeLayerCaches.h"

#include <algorithm>

namespace kx {

namespace {

constexpr int kTileSize = 64;

// Adds `layer` to the frame, or deletes it when the name is taken (the
// layer already there is then used if it has the right kind).
void addOrDrop(Frame& frame, Layer* layer) {
    if (!frame.addLayer(layer)) delete layer;
}

} // namespace

PremultiplyFilter::PremultiplyFilter(const std::string& sourceName, float threshold, const Color& background)
    : sourceName(sourceName), outputName(sourceName + "_premultiply"), threshold(threshold),
      background(background) {}

// A run that never finished may outlive its frame, so the tiles its write
// caches still hold are dropped rather than pasted into layers that may be
// gone (nothing relies on those pixels).
PremultiplyFilter::~PremultiplyFilter() { discard(); }

void PremultiplyFilter::discard() {
    for (auto& cache : writeCaches) cache->discard();
    release();
}

// Caches go before the adaptors they use.
void PremultiplyFilter::release() {
    readCaches.clear();
    writeCaches.clear();
    adaptors.clear();
}

// The driver walks row by row, as the bake filters do.
uint32_t PremultiplyFilter::cacheBudgetFor(int32_t width) { return bakeFilterBudget(width); }

bool PremultiplyFilter::init(Frame& frame, const std::vector<LayerObserver*>& observers) {
    discard();
    resolution = frame.getResolution();
    if (LayerT<Color>* source = frame.getColorLayer(sourceName)) {
        addOrDrop(frame, new TiledMemoryLayerT<Color>(outputName, resolution, Vec2<int>(kTileSize, kTileSize)));
        LayerT<Color>* output = frame.getColorLayer(outputName);
        if (!output) return false;
        cacheBudget = cacheBudgetFor(resolution.x);
        readCaches.push_back(std::make_unique<ReadCache>(*source, cacheBudget, tileShift));
        writeCaches.push_back(std::make_unique<WriteCache>(*output, cacheBudget, tileShift));
        output->addObservers(observers);
        return true;
    }
    CustomFloatLayer* source = frame.getCustomFloatLayer(sourceName);
    if (!source) {
        printMessage(ERROR, kChannelGeneral, "Source layer %s not found in premultiply filter", sourceName.c_str());
        return false;
    }
    const int32_t channels = source->getNumChannels();
    addOrDrop(frame, new LinearMemoryLayerCF(outputName, resolution, channels));
    CustomFloatLayer* output = frame.getCustomFloatLayer(outputName);
    if (!output) return false;
    cacheBudget = cacheBudgetFor(resolution.x);
    for (int32_t first = 0; first < channels; first += 4) {
        auto in = std::make_unique<ColorFromCFLayer>("temp", source, first);
        auto out = std::make_unique<ColorFromCFLayerRW>("temp", output, first);
        readCaches.push_back(std::make_unique<ReadCache>(*in, cacheBudget, tileShift));
        writeCaches.push_back(std::make_unique<WriteCache>(*out, cacheBudget, tileShift));
        adaptors.push_back(std::move(in));
        adaptors.push_back(std::move(out));
    }
    output->addObservers(observers);
    return true;
}

Color PremultiplyFilter::premultiplied(const Color& c) const {
    const float a = c.a;
    // A NaN alpha fails the test and is copied.
    if (!(a > threshold)) return c;
    const float keep = 1.0f - a;
    const float inverse = 1.0f / a;
    return Color((c.r - background.r * keep) * inverse, (c.g - background.g * keep) * inverse,
                 (c.b - background.b * keep) * inverse, a);
}

bool PremultiplyFilter::process(int32_t x, int32_t y) {
    // The caches do not check coordinates.
    if (readCaches.empty() || x < 0 || y < 0 || x >= resolution.x || y >= resolution.y) return false;
    for (size_t i = 0; i < readCaches.size(); ++i)
        writeCaches[i]->setPixel(x, y, premultiplied(*readCaches[i]->getPixel(x, y)));
    return true;
}

bool PremultiplyFilter::finish(Frame& frame, const std::vector<LayerObserver*>&) {
    bool intact = true;
    for (size_t i = 0; i < readCaches.size(); ++i) {
        intact = readCaches[i]->flush() && intact;
        intact = writeCaches[i]->flush() && intact;
    }
    release();
    // A result with lost tiles must not replace the source; the storage
    // has named the layer in its ERROR.
    if (!intact) return false;
    frame.deleteLayer(sourceName);
    frame.renameLayer(outputName, sourceName);
    return true;
}

} // namespace kx

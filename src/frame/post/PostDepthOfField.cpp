#include "frame/post/PostDepthOfField.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/RegionOps.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/interfaces/RenderIOInterface.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace kx {

namespace {

constexpr uint32_t kCacheBudget = 5000000;
constexpr int32_t kTileShift = 6;
constexpr int kTileSize = 64;
constexpr int kClearBlock = 256;

using SourceCache = LayerCacheGCT<Color, kLayerCacheReadOnly>;
using DepthCache = LayerCacheGCT<float, kLayerCacheReadWrite>;

// Progress after row y of a pass: every tenth of the end row, or every row
// when the region ends before row 10.
void reportRow(RenderIOInterface& io, int32_t y, int32_t endRow, float value) {
    const int32_t step = endRow / 10;
    if (step == 0 || y % step == 0) io.setProgress(value);
}

// Zeros over the whole frame, block by block, weights first: new tiled
// layers start with unspecified pixels.
void clearLayers(LayerT<float>& weights, LayerT<Color>& accumulation, const Vec2<int>& resolution) {
    const std::vector<float> zeroWeights(size_t(kClearBlock) * kClearBlock, 0.0f);
    const std::vector<Color> zeroColors(size_t(kClearBlock) * kClearBlock, Color(0, 0, 0, 0));
    for (int32_t y = 0; y < resolution.y; y += kClearBlock) {
        for (int32_t x = 0; x < resolution.x; x += kClearBlock) {
            const Region block =
                makeRegion(x, y, std::min(x + kClearBlock, resolution.x), std::min(y + kClearBlock, resolution.y));
            weights.pasteRegion(block, zeroWeights.data(), kClearBlock);
            accumulation.pasteRegion(block, zeroColors.data(), kClearBlock);
        }
    }
}

// The caches and the weight layer of one run; the caches go first, writing
// their tiles back.
struct DofRun {
    std::unique_ptr<TiledMemoryLayerT<float>> weightLayer;
    std::unique_ptr<SourceCache> source;
    std::unique_ptr<DepthCache> depth;
    std::unique_ptr<FastDOF::AccumulationCache> accumulation;
    std::unique_ptr<FastDOF::WeightCache> weights;

    ~DofRun() { closeCaches(); }
    void closeCaches() {
        source.reset();
        depth.reset();
        accumulation.reset();
        weights.reset();
    }
};

} // namespace

PostDepthOfField::PostDepthOfField(float fStop, float focusDistance, float fovY, const Vec2<int>& resolution)
    : OutputShaderInterface("PostDepthOfField"), fStop(fStop), focusDistance(focusDistance),
      pixelScale(std::tan(fovY) * 0.5f / float(resolution.y)) {}

float PostDepthOfField::circleOfConfusion(float z) const {
    // This order of single-precision steps is what the blur was tuned with.
    const float d = z - focusDistance;
    float m = fStop * 4.0f;
    m = m * z;
    float c = d / m;
    c = c / pixelScale;
    return std::fabs(c);
}

bool PostDepthOfField::execute(Frame& frame, const Region& requested, const std::string& layerName,
                               const std::vector<LayerObserver*>& observers, RenderIOInterface& io) {
    LayerT<float>* depthLayer = frame.getFloatLayer("Z");
    if (!depthLayer) {
        printMessage(ERROR, kChannelGeneral, "Depth layer is invalid for post Depth Of Field");
        return false;
    }
    LayerT<Color>* sourceLayer = frame.getColorLayer(layerName);
    if (!sourceLayer) {
        printMessage(ERROR, kChannelGeneral, "Source layer is invalid for post Depth Of Field");
        return false;
    }
    const Vec2<int> resolution = frame.getResolution();
    const std::string accumulationName = layerName + "_2DDOF";
    auto made = std::make_unique<TiledMemoryLayerT<Color>>(accumulationName, resolution, Vec2<int>(kTileSize, kTileSize));
    if (made->hasStorage() && frame.addLayer(made.get())) (void)made.release();
    made.reset(); // refused: a layer of that name is there already
    LayerT<Color>* accumulationLayer = frame.getColorLayer(accumulationName);
    DofRun run;
    run.weightLayer = std::make_unique<TiledMemoryLayerT<float>>(accumulationName + "_fix", resolution,
                                                                 Vec2<int>(kTileSize, kTileSize));
    if (!accumulationLayer || !run.weightLayer->hasStorage()) {
        printMessage(ERROR, kChannelGeneral, "Could not create layer for post Depth Of Field generation");
        return false;
    }
    clearLayers(*run.weightLayer, *accumulationLayer, resolution);

    // The caches do not check coordinates, so the region keeps to the layers.
    Region region = intersectRegions(requested, makeRegion(0, 0, resolution.x, resolution.y));
    for (const Layer* layer : {static_cast<const Layer*>(depthLayer), static_cast<const Layer*>(sourceLayer),
                               static_cast<const Layer*>(accumulationLayer)}) {
        const Vec2<int> size = layer->getResolution();
        region = intersectRegions(region, makeRegion(0, 0, size.x, size.y));
    }
    run.source = std::make_unique<SourceCache>(*sourceLayer, kCacheBudget, kTileShift);
    run.depth = std::make_unique<DepthCache>(*depthLayer, kCacheBudget, kTileShift);
    run.accumulation = std::make_unique<FastDOF::AccumulationCache>(*accumulationLayer, kCacheBudget, kTileShift);
    run.weights = std::make_unique<FastDOF::WeightCache>(*run.weightLayer, kCacheBudget, kTileShift);
    io.setLabel("Calculating Depth Of Field");
    io.beginProgress();

    const int32_t endRow = region.y1;
    // After a row: false when an abort was asked for, with the run closed.
    auto continueAfterRow = [&](bool observed) {
        if (!io.isAborted()) return true;
        io.endProgress();
        if (observed) accumulationLayer->removeObservers(observers);
        return false;
    };

    // Pixels with depth; every depth, negative ones too, counts for the
    // greatest depth.
    float maxDepth = -1.0f;
    for (int32_t y = region.y0; y < region.y1; ++y) {
        for (int32_t x = region.x0; x < region.x1; ++x) {
            const float z = *run.depth->getPixel(x, y);
            maxDepth = std::max(maxDepth, z);
            if (z >= 0.0f)
                FastDOF::drawCircle(x, y, circleOfConfusion(z), *run.source->getPixel(x, y), *run.accumulation,
                                    *run.weights, region);
        }
        reportRow(io, y, endRow, 0.5f * float(y) / float(endRow));
        if (!continueAfterRow(false)) return false;
    }

    // The background, blurred as if it lay at the greatest depth.
    const float backgroundRadius = circleOfConfusion(maxDepth);
    for (int32_t y = region.y0; y < region.y1; ++y) {
        for (int32_t x = region.x0; x < region.x1; ++x) {
            if (*run.depth->getPixel(x, y) < 0.0f)
                FastDOF::drawCircle(x, y, backgroundRadius, *run.source->getPixel(x, y), *run.accumulation,
                                    *run.weights, region);
        }
        reportRow(io, y, endRow, 0.5f * float(y) / float(endRow) + 0.5f);
        if (!continueAfterRow(false)) return false;
    }

    io.setProgress(1.0f);
    io.endProgress();
    io.setLabel("Finalizing Depth Of Field");
    io.beginProgress();
    accumulationLayer->addObservers(observers);
    for (int32_t y = region.y0; y < region.y1; ++y) {
        for (int32_t x = region.x0; x < region.x1; ++x) {
            const float w = *run.weights->getPixel(x, y);
            if (w == 0.0f || std::isnan(w)) continue;
            Color* c = run.accumulation->getPixel(x, y);
            *c = colorScale(*c, 1.0f / w);
        }
        reportRow(io, y, endRow, float(y) / float(endRow));
        if (!continueAfterRow(true)) return false;
    }

    io.setProgress(1.0f);
    io.endProgress();
    // The observers see the normalised tiles as they are written back.
    bool intact = run.accumulation->flush();
    intact = run.weights->flush() && intact;
    intact = run.depth->flush() && intact;
    intact = run.source->flush() && intact;
    accumulationLayer->removeObservers(observers);
    if (!intact) {
        // The storage named the layer that lost tiles; the source stays.
        printMessage(ERROR, kChannelGeneral, "Post Depth Of Field result is incomplete, layer %s is kept",
                     layerName.c_str());
        return false;
    }
    frame.deleteLayer(layerName);
    frame.renameLayer(accumulationName, layerName);
    return !io.isAborted();
}

} // namespace kx

namespace FastDOF {

void drawCircle(int32_t cx, int32_t cy, float radius, const kx::Color& color, AccumulationCache& accumulation,
                WeightCache& weights, const kx::Region& region) {
    const float r = radius;
    const float a = r * r;
    // The sum in double precision, 4r in single, rounded before dividing.
    const float b = 1.0f / static_cast<float>(double(a) * 3.141592653589793 + 1.0 + double(4.0f * r));
    const kx::Color c = colorScale(color, b);

    const float fx = float(cx);
    const float fy = float(cy);
    constexpr float kLimit = 2147483648.0f; // 2^31: the corners must fit an int32
    if (!(fx + r < kLimit) || !(fy + r < kLimit) || !(fx - r > -kLimit) || !(fy - r > -kLimit)) return;
    int32_t x0 = int32_t(std::floor(fx - r));
    int32_t y0 = int32_t(std::floor(fy - r));
    int32_t x1 = int32_t(std::ceil(fx + r));
    int32_t y1 = int32_t(std::ceil(fy + r));
    if (x1 == x0) x1 = x0 + 1;
    if (y1 == y0) y1 = y0 + 1;
    const kx::Region box = kx::intersectRegions(kx::makeRegion(x0, y0, x1, y1), region);
    // The walk reads the neighbour toward the centre, so the centre must
    // lie in the box; callers splat pixels of the region only.
    if (kx::regionIsEmpty(box) || cx < box.x0 || cx >= box.x1 || cy < box.y0 || cy >= box.y1) return;

    const int32_t w = kx::regionWidth(box);
    const int32_t h = kx::regionHeight(box);
    std::unique_ptr<float[]> dx2(new (std::nothrow) float[size_t(w)]);
    std::unique_ptr<float[]> dy2(new (std::nothrow) float[size_t(h)]);
    if (!dx2 || !dy2) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Error getting memory! FastDOF::drawCircle()");
        return;
    }
    for (int32_t i = 0; i < w; ++i) {
        const float d = float(cx - (box.x0 + i));
        dx2[size_t(i)] = d * d;
    }
    for (int32_t i = 0; i < h; ++i) {
        const float d = float(cy - (box.y0 + i));
        dy2[size_t(i)] = d * d;
    }

    for (int32_t y = box.y0; y < box.y1; ++y) {
        const int32_t sy = y < cy ? 1 : (y > cy ? -1 : 0);
        const size_t row = size_t(y - box.y0);
        for (int32_t x = box.x0; x < box.x1; ++x) {
            const int32_t sx = x < cx ? 1 : (x > cx ? -1 : 0);
            const size_t column = size_t(x - box.x0);
            // The squared distance of the neighbour one step toward the centre.
            const float inner = dx2[size_t(int64_t(column) + sx)] + dy2[size_t(int64_t(row) + sy)];
            if (inner > a) {
                // Right of the centre the rest of the row is outside too.
                if (sx < 0) break;
                continue;
            }
            const float own = dx2[column] + dy2[row];
            kx::Color* sum = accumulation.getPixel(x, y);
            float* weight = weights.getPixel(x, y);
            if (own < a || (x == cx && y == cy)) {
                *sum = colorAdd(*sum, c);
                *weight += b;
            } else {
                // On the edge: the share of the pixel the disc covers.
                const float coverage = std::sqrt((a - inner) / (own - inner));
                *sum = colorAdd(*sum, colorScale(c, coverage));
                *weight = coverage * b + *weight;
            }
        }
    }
}

} // namespace FastDOF

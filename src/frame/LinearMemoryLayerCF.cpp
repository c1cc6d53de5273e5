/*
 * Keeps a custom-float layer as one row-major float array, the channels of a pixel side by side.
 * Both region methods resolve the stride, clip in pixel units and then multiply by the channel
 * count, because LargeMemory counts single floats.
 */
#include "frame/LinearMemoryLayerCF.h"

#include "core/Log.h"
#include "frame/LargeMemory.h"
#include "frame/RegionOps.h"

namespace kx {

// Starting the product with an int64_t keeps it in 64 bits: 40000 x 40000 pixels of 4 channels are
// 6.4 billion floats.
LinearMemoryLayerCF::LinearMemoryLayerCF(const std::string& name, Vec2<int> resolution,
                                         int numChannels)
    : CustomFloatLayer(name, resolution, numChannels),
      storage(LargeMemory<float>::create(int64_t{resolution.x} * resolution.y * numChannels)) {
    if (!storage) printMessage(ERROR, kChannelGeneral, "Failed to initialize linear memory layer");
}

LinearMemoryLayerCF::~LinearMemoryLayerCF() { delete storage; }

// The walk of LinearMemoryLayerT with every pixel numChannels floats wide.
void LinearMemoryLayerCF::pasteRegion(const Region& region, const float* data, int stride) {
    stride = resolveStride(region, stride);
    const auto clipped = clipToLayer(region, stride);
    const Region& r = clipped.region;
    const int64_t n = getNumChannels();
    const float* first = data + clipped.offset * n;
    if (storage) {
        const int64_t width = getResolution().x;
        // Example: layer width 100, 3 channels, region starting at (10, 2): the first float is (2
        // * 100 + 10) * 3 = 630, and rows lie 300 floats apart.
        if (!storage->writeRows(first, stride * n, (int64_t{r.y0} * width + r.x0) * n, width * n,
                                regionWidth(r) * n, regionHeight(r)))
            reportLostPixels("store");
    }
    // Stands outside the storage branch: observers read the caller's buffer, so they are called
    // even when storing failed or the clipped region is empty.
    notifyObservers(r, stride, first);
}

void LinearMemoryLayerCF::readRegion(const Region& region, float* data, int stride) {
    stride = resolveStride(region, stride);
    const auto clipped = clipToLayer(region, stride);
    const Region& r = clipped.region;
    if (!storage || regionIsEmpty(r)) return;
    const int64_t n = getNumChannels();
    const int64_t width = getResolution().x;
    if (!storage->readRows(data + clipped.offset * n, stride * n, (int64_t{r.y0} * width + r.x0) * n,
                           width * n, regionWidth(r) * n, regionHeight(r)))
        reportLostPixels("read");
}

} // namespace kx

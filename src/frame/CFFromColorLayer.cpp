/*
 * Presents a colour layer through the float interface by converting regions between Color and four
 * consecutive floats. Each transfer resolves the stride, clips the region to the layer and moves
 * the pixels through a tightly packed temporary, so the wrapped layer is handed just the clipped
 * rectangle. The read-only class refuses pastes; the RW class inherits its reading and adds the
 * reverse conversion.
 */
#include "frame/CFFromColorLayer.h"

#include "core/Log.h"
#include "frame/RegionOps.h"

#include <vector>

namespace kx {

namespace {

constexpr int kChannels = 4;

} // namespace

CFFromColorLayer::CFFromColorLayer(const std::string& name, LayerT<Color>* source)
    : CustomFloatLayer(name, source->getResolution(), kChannels), source(source) {}

void CFFromColorLayer::pasteRegion(const Region&, const float*, int) {
    printMessage(ERROR, kChannelGeneral, "CFFromColorLayer.pasteRegion not implemented");
    printMessage(DEBUG, kChannelGeneral, "Use CFFromColorLayerRW instead");
}

void CFFromColorLayer::readRegion(const Region& region, float* data, int stride) {
    // Resolved before clipping, because the clipped offset and the row steps below count in the
    // caller's rows, not in the clipped width.
    stride = resolveStride(region, stride);
    // Only the part inside the layer is read, as every layer does.
    const ClippedRegion clipped = clipToLayer(region, stride);
    const Region& r = clipped.region;
    if (regionIsEmpty(r)) return;
    const size_t w = size_t(regionWidth(r));
    const size_t h = size_t(regionHeight(r));
    std::vector<Color> buffer(w * h);
    source->readRegion(r, buffer.data(), -1);
    float* first = data + clipped.offset * kChannels;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const Color& c = buffer[y * w + x];
            // Offsets count pixels, so they are scaled to floats last: with stride 100, x = 3 and
            // y = 2 give pixel 203, float 812 after `first`.
            float* out = first + (int64_t(y) * stride + int64_t(x)) * kChannels;
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            out[3] = c.a;
        }
    }
}

// Both pointers name the same layer: the base reads through `source`, pastes go through `target`.
CFFromColorLayerRW::CFFromColorLayerRW(const std::string& name, LayerT<Color>* source)
    : CFFromColorLayer(name, source), target(source) {}

void CFFromColorLayerRW::pasteRegion(const Region& region, const float* data, int stride) {
    stride = resolveStride(region, stride);
    const ClippedRegion clipped = clipToLayer(region, stride);
    const Region& r = clipped.region;
    if (regionIsEmpty(r)) return;
    const size_t w = size_t(regionWidth(r));
    const size_t h = size_t(regionHeight(r));
    // Every colour is overwritten whole, so nothing needs reading first.
    std::vector<Color> buffer(w * h);
    const float* first = data + clipped.offset * kChannels;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const float* in = first + (int64_t(y) * stride + int64_t(x)) * kChannels;
            buffer[y * w + x] = Color(in[0], in[1], in[2], in[3]);
        }
    }
    target->pasteRegion(r, buffer.data(), -1);
}

} // namespace kx

/*
 * Shows a window of four channels of a custom-float layer as colours, going through a packed
 * buffer that holds all channels of the clipped region. Reading picks the window out of each pixel
 * and fills in defaults for channels that do not exist. Writing is read, patch and paste back,
 * because the wrapped layer takes whole pixels only. The window is not checked on construction, so
 * each transfer tests it against the channel count.
 */
#include "frame/ColorFromCFLayer.h"

#include "core/Log.h"
#include "frame/RegionOps.h"

#include <algorithm>
#include <vector>

namespace kx {

ColorFromCFLayer::ColorFromCFLayer(const std::string& name, CustomFloatLayer* source, int32_t firstChannel)
    : LayerT<Color>(name, source->getResolution()), source(source), firstChannel(firstChannel) {}

void ColorFromCFLayer::pasteRegion(const Region&, const Color*, int) {
    printMessage(ERROR, kChannelGeneral, "ColorFromCFLayer.pasteRegion not implemented");
    printMessage(DEBUG, kChannelGeneral, "Use ColorFromCFLayerRW instead");
}

void ColorFromCFLayer::readRegion(const Region& region, Color* data, int stride) {
    stride = resolveStride(region, stride);
    // Only the part inside the layer is read, as every layer does.
    const ClippedRegion clipped = clipToLayer(region, stride);
    const Region& r = clipped.region;
    if (regionIsEmpty(r)) return;
    const size_t w = size_t(regionWidth(r));
    const size_t h = size_t(regionHeight(r));
    const int32_t channels = source->getNumChannels();
    // Sized for all channels, not four, since the source delivers complete pixels.
    std::vector<float> buffer(w * h * size_t(channels));
    source->readRegion(r, buffer.data(), -1);
    Color* first = data + clipped.offset;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const float* pixel = buffer.data() + (y * w + x) * size_t(channels);
            // Defaults stay wherever the window misses a channel. With 5 channels and firstChannel
            // 3, red and green come from channels 3 and 4, blue stays 0 and alpha 1.
            float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            for (int32_t k = 0; k < 4; ++k)
                if (firstChannel + k >= 0 && firstChannel + k < channels) c[k] = pixel[firstChannel + k];
            first[int64_t(y) * stride + int64_t(x)] = Color(c[0], c[1], c[2], c[3]);
        }
    }
}

ColorFromCFLayerRW::ColorFromCFLayerRW(const std::string& name, CustomFloatLayer* source, int32_t firstChannel)
    : ColorFromCFLayer(name, source, firstChannel), target(source) {}

void ColorFromCFLayerRW::pasteRegion(const Region& region, const Color* data, int stride) {
    stride = resolveStride(region, stride);
    const ClippedRegion clipped = clipToLayer(region, stride);
    const Region& r = clipped.region;
    const int32_t channels = target->getNumChannels();
    // The window's channels that exist; a window past the last channel
    // writes nothing of itself.
    const int32_t n = std::min(channels - firstChannel, 4);
    // With 5 channels and firstChannel 3, n is 2, so just red and green are stored. The tests come
    // before the buffer is allocated, and a negative firstChannel would otherwise place the copy
    // before its pixel.
    if (regionIsEmpty(r) || firstChannel < 0 || n <= 0) return;
    const size_t w = size_t(regionWidth(r));
    const size_t h = size_t(regionHeight(r));
    // Read first, so that the channels outside the window keep their values.
    std::vector<float> buffer(w * h * size_t(channels));
    target->readRegion(r, buffer.data(), -1);
    const Color* first = data + clipped.offset;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            const Color& c = first[int64_t(y) * stride + int64_t(x)];
            const float components[4] = {c.r, c.g, c.b, c.a};
            // Overwrites n floats of this pixel; the others still hold what was read above and go
            // back unchanged.
            std::copy_n(components, n, buffer.data() + (y * w + x) * size_t(channels) + size_t(firstChannel));
        }
    }
    target->pasteRegion(r, buffer.data(), -1);
}

} // namespace kx

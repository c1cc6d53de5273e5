/*
 * Copies a frame's colour or custom-float layer into one interleaved float array, gives access to
 * it four channels at a time, and turns the array back into a new layer of the same kind. read()
 * sets the size, channel count and kind by which texel(), the group accessors and addToFrame()
 * interpret the array, so it comes before them. The depth reader is separate and fills a caller's
 * array, one float a texel in row order.
 */
#include "frame/post/BakeLayerImage.h"

#include "core/Log.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/TiledMemoryLayerT.h"

#include <algorithm>

namespace kx {

namespace {

constexpr int kTileSize = 64;

} // namespace

bool checkFilterResolution(int32_t width, int32_t height, int32_t channels, const char* filter) {
    // Four gigatexel-channels is far beyond any bake; it keeps size_t sums
    // and the layers' own int64 counts well away from overflow.
    constexpr int64_t kMaxFloats = int64_t(1) << 32;
    // The sides are widened to 64 bits before they are multiplied. 65536 x 65536 with one channel
    // is exactly 2^32 and passes; with two channels it is refused. A zero side passes and leads to
    // empty buffers.
    if (width < 0 || height < 0 || channels < 1 ||
        static_cast<int64_t>(width) * static_cast<int64_t>(height) * channels > kMaxFloats) {
        printMessage(ERROR, kChannelGeneral, "Frame of %d x %d with %d channels is too large for the %s", width,
                     height, channels, filter);
        return false;
    }
    return true;
}

bool BakeLayerImage::read(Frame& frame, const std::string& name) {
    const Vec2<int> resolution = frame.getResolution();
    // The size is stored before the checks below, so after a false return it may no longer match
    // what values holds.
    width = resolution.x;
    height = resolution.y;
    const Region all{0, 0, width, height, true};
    if (LayerT<Color>* color = frame.getColorLayer(name)) {
        isColor = true;
        channels = 4;
        groups = 1;
        if (!checkFilterResolution(width, height, channels, "bake filter")) return false;
        // The layer delivers Color structs while values holds plain floats, so the image is in
        // memory twice until this returns.
        std::vector<Color> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
        color->readRegion(all, pixels.data(), -1);
        values.resize(pixels.size() * 4);
        for (size_t i = 0; i < pixels.size(); ++i) {
            values[4 * i] = pixels[i].r;
            values[4 * i + 1] = pixels[i].g;
            values[4 * i + 2] = pixels[i].b;
            values[4 * i + 3] = pixels[i].a;
        }
        return true;
    }
    CustomFloatLayer* layer = frame.getCustomFloatLayer(name);
    if (!layer) return false;
    isColor = false;
    channels = layer->getNumChannels();
    if (!checkFilterResolution(width, height, channels, "bake filter")) return false;
    // Rounds up: 4 channels make one group, 5 make two and 9 make three.
    groups = (channels - 1) / 4 + 1;
    values.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels), 0.0f);
    layer->readRegion(all, values.data(), -1);
    return true;
}

Layer* BakeLayerImage::addToFrame(Frame& frame, const std::string& name,
                                  const std::vector<LayerObserver*>& observers) const {
    const Region all{0, 0, width, height, true};
    Layer* added = nullptr;
    if (isColor) {
        auto* layer = new TiledMemoryLayerT<Color>(name, Vec2<int>(width, height), Vec2<int>(kTileSize, kTileSize));
        // The layer belongs to this function until the frame accepts it, so only a refusal deletes
        // it. Adding comes before the pixel copy, which a taken name then never costs.
        if (!frame.addLayer(layer)) {
            delete layer;
            return nullptr;
        }
        std::vector<Color> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = Color(values[4 * i], values[4 * i + 1], values[4 * i + 2], values[4 * i + 3]);
        // The observers are attached first, so they are already in place when the pixels are
        // pasted.
        layer->addObservers(observers);
        layer->pasteRegion(all, pixels.data(), -1);
        added = layer;
    } else {
        auto* layer = new LinearMemoryLayerCF(name, Vec2<int>(width, height), channels);
        if (!frame.addLayer(layer)) {
            delete layer;
            return nullptr;
        }
        layer->addObservers(observers);
        // values already has the interleaved layout that read() took from such a layer, so no
        // conversion is needed.
        layer->pasteRegion(all, values.data(), -1);
        added = layer;
    }
    return added;
}

Color BakeLayerImage::group(int32_t x, int32_t y, int32_t g) const {
    const float* p = texel(x, y) + 4 * g;
    // With 6 channels, group 1 starts at channel 4 and has min(6 - 4, 4) = 2 of its own, giving
    // (v4, v5, 0, 1).
    const int32_t count = std::min(channels - 4 * g, 4);
    float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::copy_n(p, count, c);
    return Color(c[0], c[1], c[2], c[3]);
}

void BakeLayerImage::setGroup(int32_t x, int32_t y, int32_t g, const Color& c) {
    float* p = texel(x, y) + 4 * g;
    // The same count as in group(): writing a full four floats for a partial last group would run
    // into the next texel's channels.
    const int32_t count = std::min(channels - 4 * g, 4);
    const float v[4] = {c.r, c.g, c.b, c.a};
    std::copy_n(v, count, p);
}

bool readDepthLayer(Frame& frame, const std::string& name, std::vector<float>& depth) {
    LayerT<float>* layer = frame.getFloatLayer(name);
    if (!layer) return false;
    const Vec2<int> resolution = frame.getResolution();
    // The array is sized and indexed by the frame's resolution, so a depth layer of another size
    // could not be matched texel for texel.
    if (layer->getResolution().x != resolution.x || layer->getResolution().y != resolution.y) return false;
    if (!checkFilterResolution(resolution.x, resolution.y, 1, "bake filter")) return false;
    // The fill of -1 counts as empty for isBakedDepth().
    depth.assign(static_cast<size_t>(resolution.x) * static_cast<size_t>(resolution.y), -1.0f);
    layer->readRegion(Region{0, 0, resolution.x, resolution.y, true}, depth.data(), -1);
    return true;
}

} // namespace kx

#include "frame/post/RangeRemapFilter.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/post/BakeLayerImage.h"

#include <limits>

namespace kx {

namespace {

// Scale and offset that take [lo, hi] onto [0, 1]; a range that is not
// wider than zero (a constant, or no pixels) only moves lo to 0.
void unitMapping(bool remap, float lo, float hi, float& scale, float& offset) {
    if (!remap) {
        scale = 1.0f;
        offset = 0.0f;
        return;
    }
    const float span = hi - lo;
    offset = lo <= hi ? -lo : 0.0f;
    scale = span > 0.0f ? 1.0f / span : 1.0f;
}

} // namespace

RangeRemapFilter::RangeRemapFilter(const std::string& layerName, float newRangeMin, float newRangeMax,
                                   bool remapRGB, bool remapAlpha)
    : layerName(layerName), newRangeMin(newRangeMin), newRangeMax(newRangeMax), remapRGB(remapRGB),
      remapAlpha(remapAlpha) {}

bool RangeRemapFilter::init(Frame& frame, const std::vector<LayerObserver*>& observers) {
    layer = frame.getColorLayer(layerName);
    if (!layer) return false;
    const Vec2<int> resolution = frame.getResolution();
    width = resolution.x;
    height = resolution.y;
    if (!checkFilterResolution(width, height, 4, "range remap filter")) return false;
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), Color());
    layer->readRegion(Region{0, 0, width, height, true}, pixels.data(), -1);
    constexpr float largest = std::numeric_limits<float>::max();
    float rgbMin = largest, rgbMax = -largest, alphaMin = largest, alphaMax = -largest;
    for (const Color& c : pixels) {
        for (const float v : {c.r, c.g, c.b}) {
            if (v < rgbMin) rgbMin = v;
            if (v > rgbMax) rgbMax = v;
        }
        if (c.a < alphaMin) alphaMin = c.a;
        if (c.a > alphaMax) alphaMax = c.a;
    }
    unitMapping(remapRGB, rgbMin, rgbMax, rgbScale, rgbOffset);
    unitMapping(remapAlpha, alphaMin, alphaMax, alphaScale, alphaOffset);
    printMessage(INFO, kChannelGeneral, "Initialising range remap filter...");
    printMessage(INFO, kChannelGeneral, "Found rgb range         : [%2.4f - %2.4f]", static_cast<double>(rgbMin),
                 static_cast<double>(rgbMax));
    printMessage(INFO, kChannelGeneral, "Found alpha range       : [%2.4f - %2.4f]", static_cast<double>(alphaMin),
                 static_cast<double>(alphaMax));
    printMessage(INFO, kChannelGeneral, "Calculated rgb scale    : %f", static_cast<double>(rgbScale));
    printMessage(INFO, kChannelGeneral, "Calculated rgb offset   : %f", static_cast<double>(rgbOffset));
    printMessage(INFO, kChannelGeneral, "Calculated alpha scale  : %f", static_cast<double>(alphaScale));
    printMessage(INFO, kChannelGeneral, "Calculated alpha offset : %f", static_cast<double>(alphaOffset));
    layer->addObservers(observers);
    return true;
}

bool RangeRemapFilter::process(int32_t x, int32_t y) {
    if (!layer || x < 0 || y < 0 || x >= width || y >= height) return false;
    Color& c = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    const float span = newRangeMax - newRangeMin;
    const auto map = [&](bool remap, float v, float offset, float scale) {
        return remap ? (v + offset) * scale * span + newRangeMin : v;
    };
    c = Color(map(remapRGB, c.r, rgbOffset, rgbScale), map(remapRGB, c.g, rgbOffset, rgbScale),
              map(remapRGB, c.b, rgbOffset, rgbScale), map(remapAlpha, c.a, alphaOffset, alphaScale));
    return true;
}

bool RangeRemapFilter::finish(Frame&, const std::vector<LayerObserver*>&) {
    if (!layer) return false;
    layer->pasteRegion(Region{0, 0, width, height, true}, pixels.data(), -1);
    layer = nullptr;
    pixels.clear();
    return true;
}

} // namespace kx

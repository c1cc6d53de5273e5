/*
 * Remaps a colour layer in place with two passes over its pixels. The first, in init, scans the
 * whole layer for its extremes and turns them into a scale and an offset for each part. The second
 * applies these one pixel at a time through process, and finish writes the changed tiles back. All
 * three share one read-write cache, made by a successful init and dropped by finish, so its
 * presence tells the later calls that a run is open.
 */
#include "frame/post/RangeRemapFilter.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/post/BakeLayerCaches.h"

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
    // For values from 2 to 6 the offset is -2 and the scale 0.25, so 4 lands on 0.5. With no
    // pixels lo is still above hi, and the offset stays 0 instead of becoming a huge number.
    const float span = hi - lo;
    offset = lo <= hi ? -lo : 0.0f;
    scale = span > 0.0f ? 1.0f / span : 1.0f;
}

} // namespace

RangeRemapFilter::RangeRemapFilter(const std::string& layerName, float newRangeMin, float newRangeMax,
                                   bool remapRGB, bool remapAlpha)
    : layerName(layerName), newRangeMin(newRangeMin), newRangeMax(newRangeMax), remapRGB(remapRGB),
      remapAlpha(remapAlpha) {}

RangeRemapFilter::~RangeRemapFilter() {
    if (cache) cache->discard();
}

bool RangeRemapFilter::init(Frame& frame, const std::vector<LayerObserver*>& observers) {
    // Changes still cached from an unfinished run are dropped, not written into a layer that may
    // be gone.
    if (cache) cache->discard();
    cache.reset();
    LayerT<Color>* layer = frame.getColorLayer(layerName);
    if (!layer) return false;
    const Vec2<int> resolution = frame.getResolution();
    width = resolution.x;
    height = resolution.y;
    cache = std::make_unique<LayerCacheGCT<Color, kLayerCacheReadWrite>>(*layer, bakeFilterBudget(width),
                                                                         kBakeFilterTileShift);
    constexpr float largest = std::numeric_limits<float>::max();
    // The extremes start inverted so that the first ordinary value replaces both. A NaN fails both
    // comparisons and leaves the range as it is.
    float rgbMin = largest, rgbMax = -largest, alphaMin = largest, alphaMax = -largest;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Color& c = *cache->getPixel(x, y);
            for (const float v : {c.r, c.g, c.b}) {
                if (v < rgbMin) rgbMin = v;
                if (v > rgbMax) rgbMax = v;
            }
            if (c.a < alphaMin) alphaMin = c.a;
            if (c.a > alphaMax) alphaMax = c.a;
        }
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
    // The cache does not check coordinates.
    if (!cache || x < 0 || y < 0 || x >= width || y >= height) return false;
    // This refers to the pixel inside the cached tile, so a second call for the same pixel would
    // map the mapped value again.
    Color& c = *cache->getPixel(x, y);
    const float span = newRangeMax - newRangeMin;
    // With offset -2, scale 0.25 and a target of 10 to 20, the value 4 becomes 2 * 0.25 * 10 + 10
    // = 15.
    const auto map = [&](bool remap, float v, float offset, float scale) {
        return remap ? (v + offset) * scale * span + newRangeMin : v;
    };
    c = Color(map(remapRGB, c.r, rgbOffset, rgbScale), map(remapRGB, c.g, rgbOffset, rgbScale),
              map(remapRGB, c.b, rgbOffset, rgbScale), map(remapAlpha, c.a, alphaOffset, alphaScale));
    return true;
}

bool RangeRemapFilter::finish(Frame&, const std::vector<LayerObserver*>&) {
    if (!cache) return false;
    const bool intact = cache->flush();
    cache.reset();
    return intact;
}

} // namespace kx

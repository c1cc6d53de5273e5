// The post filter that stretches a colour layer's values onto a target
// range: r, g and b together, and alpha on its own.
#pragma once

#include "core/Color.h"
#include "frame/LayerCacheGCT.h"
#include "frame/post/PostFilter.h"

#include <memory>
#include <string>
#include <vector>

namespace kx {

// init finds the smallest and largest r, g, b (together) and alpha of the
// layer; process maps [min, max] linearly onto [newRangeMin, newRangeMax]
// for the parts asked for (the others pass unchanged); finish writes the
// layer back in place, through a read-write cache of 64 x 64 tiles. A range without width (a constant layer, or no
// pixels) maps every value to newRangeMin.
class RangeRemapFilter final : public PostFilter {
public:
    RangeRemapFilter(const std::string& layerName, float newRangeMin, float newRangeMax, bool remapRGB,
                     bool remapAlpha);
    // A run whose finish never came drops its tiles: the layer may be gone.
    ~RangeRemapFilter() override;

    // False, silently, when the frame has no colour layer of that name.
    bool init(Frame& frame, const std::vector<LayerObserver*>& observers) override;
    bool process(int32_t x, int32_t y) override;
    bool finish(Frame& frame, const std::vector<LayerObserver*>& observers) override;

    [[nodiscard]] float getRGBScale() const { return rgbScale; }
    [[nodiscard]] float getRGBOffset() const { return rgbOffset; }
    [[nodiscard]] float getAlphaScale() const { return alphaScale; }
    [[nodiscard]] float getAlphaOffset() const { return alphaOffset; }

private:
    std::string layerName;
    float newRangeMin;
    float newRangeMax;
    bool remapRGB;
    bool remapAlpha;
    // value' = (value + offset) * scale * (newRangeMax - newRangeMin) + newRangeMin
    float rgbScale = 1.0f;
    float alphaScale = 1.0f;
    float rgbOffset = 0.0f;
    float alphaOffset = 0.0f;
    std::unique_ptr<LayerCacheGCT<Color, kLayerCacheReadWrite>> cache;
    int32_t width = 0;
    int32_t height = 0;
};

} // namespace kx

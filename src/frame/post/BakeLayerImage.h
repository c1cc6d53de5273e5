// A bake pass layer held in memory for the bake filters, seen as groups of
// four channels, and the "Z" layer that says which texels were baked.
#pragma once

#include "core/Color.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class Frame;
class Layer;
class LayerObserver;

// A colour layer is one group; a custom-float layer of N channels has
// (N - 1) / 4 + 1, group g covering channels 4g to 4g + 3. Channels past N
// read 0 (alpha 1) and are never written.
class BakeLayerImage {
public:
    // False when the frame has neither a colour nor a custom-float layer of
    // that name.
    [[nodiscard]] bool read(Frame& frame, const std::string& name);
    // A new layer of the source's kind (tiled colour, or linear custom-float
    // of the same channel count) holding these values, added to the frame
    // under `name` with the observers attached; null (the layer dropped)
    // when the frame already holds that name.
    Layer* addToFrame(Frame& frame, const std::string& name, const std::vector<LayerObserver*>& observers) const;

    [[nodiscard]] Color group(int32_t x, int32_t y, int32_t g) const;
    void setGroup(int32_t x, int32_t y, int32_t g, const Color& c);
    [[nodiscard]] float* texel(int32_t x, int32_t y) {
        return values.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                                   static_cast<size_t>(channels);
    }
    [[nodiscard]] const float* texel(int32_t x, int32_t y) const {
        return values.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                                   static_cast<size_t>(channels);
    }

    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 4;
    int32_t groups = 1;
    bool isColor = true;
    std::vector<float> values; // texel (x, y) channel c at ((y * width) + x) * channels + c
};

// The float layer `name` of the frame, row by row; false when there is none
// or it does not have the frame's resolution.
[[nodiscard]] bool readDepthLayer(Frame& frame, const std::string& name, std::vector<float>& depth);

// Zero or more ("Z" of a texel a bake sample covered); NaN and negative
// values mark empty texels.
[[nodiscard]] inline bool isBakedDepth(float z) { return z >= 0.0f; }

// Buffer sizes of a filtered frame; false (with an ERROR naming `filter`)
// for a resolution whose texel count does not fit in memory indices.
[[nodiscard]] bool checkFilterResolution(int32_t width, int32_t height, int32_t channels, const char* filter);

} // namespace kx

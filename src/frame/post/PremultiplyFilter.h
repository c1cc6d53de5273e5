// The post filter that divides a rendered layer by its alpha after taking
// out the share of the background colour.
#pragma once

#include "core/Color.h"
#include "frame/post/PostFilter.h"

#include <string>
#include <vector>

namespace kx {

class CustomFloatLayer;
template <typename T>
class LayerT;

// Works on a colour layer, or on each group of four channels of a
// custom-float layer (a short last group reads alpha 1, so it passes
// unchanged). The result is built in a new layer named after the source
// with "_premultiply" appended, which finish puts in the source's place.
// Pixels with alpha above the threshold become ((c - background x (1 - a))
// / a, a); the others are copied.
class PremultiplyFilter final : public PostFilter {
public:
    PremultiplyFilter(const std::string& sourceName, float threshold, const Color& background);

    // Makes the result layer (a tiled colour layer, or a linear custom-float
    // layer of the source's channel count) unless the frame already has one
    // of that kind under its name, and attaches the observers to it. False
    // when the source or the result layer is missing or of another kind
    // (an ERROR for a missing custom-float source).
    bool init(Frame& frame, const std::vector<LayerObserver*>& observers) override;
    // Pixels may come in any order; rows are read and written whole.
    bool process(int32_t x, int32_t y) override;
    // Writes the last row, deletes the source and renames the result to the
    // source's name.
    bool finish(Frame& frame, const std::vector<LayerObserver*>& observers) override;

    [[nodiscard]] const std::string& getOutputName() const { return outputName; }

private:
    [[nodiscard]] Color premultiplied(const Color& c) const;
    // Makes row y the buffered one, writing back the row held before.
    void selectRow(int32_t y);
    void storeRow();

    std::string sourceName;
    std::string outputName;
    float threshold;
    Color background;
    // Exactly one pair is set after init: colour or custom-float layers.
    LayerT<Color>* colorSource = nullptr;
    LayerT<Color>* colorOutput = nullptr;
    CustomFloatLayer* floatSource = nullptr;
    CustomFloatLayer* floatOutput = nullptr;
    int32_t channels = 4;
    int32_t width = 0;
    int32_t row = -1; // the buffered row; -1 before the first pixel
    std::vector<Color> colorIn;
    std::vector<Color> colorOut;
    std::vector<float> floatIn;
    std::vector<float> floatOut;
};

} // namespace kx

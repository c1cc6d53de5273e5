#include "frame/post/PremultiplyFilter.h"

#include "core/Log.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/TiledMemoryLayerT.h"

#include <algorithm>

namespace kx {

namespace {

constexpr int kTileSize = 64;

// Adds `layer` to the frame, or deletes it when the name is taken (the
// layer already there is then used if it has the right kind).
void addOrDrop(Frame& frame, Layer* layer) {
    if (!frame.addLayer(layer)) delete layer;
}

} // namespace

PremultiplyFilter::PremultiplyFilter(const std::string& sourceName, float threshold, const Color& background)
    : sourceName(sourceName), outputName(sourceName + "_premultiply"), threshold(threshold),
      background(background) {}

bool PremultiplyFilter::init(Frame& frame, const std::vector<LayerObserver*>& observers) {
    const Vec2<int> resolution = frame.getResolution();
    width = resolution.x;
    row = -1;
    if ((colorSource = frame.getColorLayer(sourceName))) {
        addOrDrop(frame, new TiledMemoryLayerT<Color>(outputName, resolution, Vec2<int>(kTileSize, kTileSize)));
        colorOutput = frame.getColorLayer(outputName);
        if (!colorOutput) return false;
        channels = 4;
        colorIn.assign(static_cast<size_t>(width), Color());
        colorOut.assign(static_cast<size_t>(width), Color());
        colorOutput->addObservers(observers);
        return true;
    }
    floatSource = frame.getCustomFloatLayer(sourceName);
    if (!floatSource) {
        printMessage(ERROR, kChannelGeneral, "Source layer %s not found in premultiply filter", sourceName.c_str());
        return false;
    }
    channels = floatSource->getNumChannels();
    addOrDrop(frame, new LinearMemoryLayerCF(outputName, resolution, channels));
    floatOutput = frame.getCustomFloatLayer(outputName);
    if (!floatOutput) return false;
    const size_t floats = static_cast<size_t>(width) * static_cast<size_t>(std::max(channels, 0));
    floatIn.assign(floats, 0.0f);
    floatOut.assign(floats, 0.0f);
    floatOutput->addObservers(observers);
    return true;
}

Color PremultiplyFilter::premultiplied(const Color& c) const {
    const float a = c.a;
    // A NaN alpha fails the test and is copied.
    if (!(a > threshold)) return c;
    const float keep = 1.0f - a;
    const float inverse = 1.0f / a;
    return Color((c.r - background.r * keep) * inverse, (c.g - background.g * keep) * inverse,
                 (c.b - background.b * keep) * inverse, a);
}

void PremultiplyFilter::storeRow() {
    if (row < 0) return;
    const Region line{0, row, width, row + 1, true};
    if (colorOutput) colorOutput->pasteRegion(line, colorOut.data(), -1);
    if (floatOutput) floatOutput->pasteRegion(line, floatOut.data(), -1);
}

void PremultiplyFilter::selectRow(int32_t y) {
    if (y == row) return;
    storeRow();
    row = y;
    const Region line{0, row, width, row + 1, true};
    // The result row is read too, so that pixels never processed keep what
    // the result layer held.
    if (colorSource) {
        colorSource->readRegion(line, colorIn.data(), -1);
        colorOutput->readRegion(line, colorOut.data(), -1);
    } else {
        floatSource->readRegion(line, floatIn.data(), -1);
        floatOutput->readRegion(line, floatOut.data(), -1);
    }
}

bool PremultiplyFilter::process(int32_t x, int32_t y) {
    if (x < 0 || x >= width || (!colorOutput && !floatOutput)) return false;
    selectRow(y);
    const size_t pixel = static_cast<size_t>(x);
    if (colorSource) {
        colorOut[pixel] = premultiplied(colorIn[pixel]);
        return true;
    }
    const size_t base = pixel * static_cast<size_t>(channels);
    for (int32_t first = 0; first < channels; first += 4) {
        const int32_t count = std::min(channels - first, 4);
        float group[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        std::copy_n(&floatIn[base + static_cast<size_t>(first)], count, group);
        const Color result = premultiplied(Color(group[0], group[1], group[2], group[3]));
        const float values[4] = {result.r, result.g, result.b, result.a};
        std::copy_n(values, count, &floatOut[base + static_cast<size_t>(first)]);
    }
    return true;
}

bool PremultiplyFilter::finish(Frame& frame, const std::vector<LayerObserver*>&) {
    storeRow();
    row = -1;
    frame.deleteLayer(sourceName);
    frame.renameLayer(outputName, sourceName);
    colorSource = colorOutput = nullptr;
    floatSource = floatOutput = nullptr;
    return true;
}

} // namespace kx

#include "frame/post/EdgeDilationFilter.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/post/BakeLayerImage.h"
#include "frontend/interfaces/RenderIOInterface.h"

#include <limits>

namespace kx {

EdgeDilationFilter::EdgeDilationFilter(int32_t distance, const Color& background, const std::string& sourceName)
    : FrameCommand("Edge Dilation Filter", INFO, false), sourceName(sourceName),
      outputName(sourceName + "_edgedilation"), distance(distance), background(background) {}

Color EdgeDilationFilter::findDilationColor(const BakeLayerImage& source, const std::vector<float>& depth, int32_t x,
                                            int32_t y, int32_t group) const {
    const int32_t width = source.width;
    const int32_t height = source.height;
    constexpr float lowest = -std::numeric_limits<float>::max();
    for (int32_t r = 1; r <= distance; ++r) {
        Color best(lowest, lowest, lowest, lowest);
        float bestLuminance = lowest;
        bool found = false;
        const auto visit = [&](int32_t cx, int32_t cy) {
            if (cx < 0 || cy < 0 || cx >= width || cy >= height) return;
            if (!isBakedDepth(depth[static_cast<size_t>(cy) * static_cast<size_t>(width) + static_cast<size_t>(cx)]))
                return;
            const Color c = source.group(cx, cy, group);
            const float luminance = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
            if (!found || luminance > bestLuminance) {
                best = c;
                bestLuminance = luminance;
                found = true;
            }
        };
        for (int32_t j = y - r; j <= y + r; ++j) visit(x - r, j);
        for (int32_t j = y - r; j <= y + r; ++j) visit(x + r, j);
        for (int32_t i = x - r + 1; i <= x + r - 1; ++i) visit(i, y + r);
        for (int32_t i = x - r + 1; i <= x + r - 1; ++i) visit(i, y - r);
        if (found) return best;
    }
    return background;
}

bool EdgeDilationFilter::execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) {
    std::vector<float> depth;
    if (!readDepthLayer(frame, "Z", depth)) {
        printMessage(ERROR, kChannelGeneral, "Source Z layer not found in edge dilation filter");
        return false;
    }
    BakeLayerImage source;
    if (!source.read(frame, sourceName)) {
        printMessage(ERROR, kChannelGeneral, "Source layer %s not found in edge dilation filter", sourceName.c_str());
        return false;
    }
    BakeLayerImage output = source;
    for (int32_t y = 0; y < source.height; ++y) {
        io.setProgress(static_cast<float>(y) / static_cast<float>(source.height));
        for (int32_t x = 0; x < source.width; ++x) {
            if (isBakedDepth(depth[static_cast<size_t>(y) * static_cast<size_t>(source.width) +
                                   static_cast<size_t>(x)]))
                continue; // copied unchanged
            for (int32_t g = 0; g < source.groups; ++g)
                output.setGroup(x, y, g, findDilationColor(source, depth, x, y, g));
        }
    }
    if (!output.addToFrame(frame, outputName, observers)) return false;
    frame.deleteLayer(sourceName);
    frame.renameLayer(outputName, sourceName);
    return true;
}

} // namespace kx

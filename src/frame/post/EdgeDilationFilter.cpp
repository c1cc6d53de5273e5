/*
 * Copies baked texels unchanged, fills each empty one from the nearest ring that holds a baked
 * texel, and puts the result in the source layer's place. execute() walks the frame once and calls
 * findDilationColor() for the empty texels. That search reads the source and depth caches and not
 * the output, so filled texels never feed later ones and the walk's order does not affect the
 * colours.
 */
#include "frame/post/EdgeDilationFilter.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/post/BakeLayerCaches.h"
#include "frontend/interfaces/RenderIOInterface.h"

#include <algorithm>
#include <limits>

namespace kx {

EdgeDilationFilter::EdgeDilationFilter(int32_t distance, const Color& background, const std::string& sourceName)
    : FrameCommand("Edge Dilation Filter", INFO, false), sourceName(sourceName),
      outputName(sourceName + "_edgedilation"), distance(distance), background(background) {}

Color EdgeDilationFilter::findDilationColor(BakeLayerCaches& source, LayerCacheGCT<float, kLayerCacheReadOnly>& depth,
                                            const Vec2<int>& size, int32_t x, int32_t y, int32_t group) const {
    constexpr float lowest = -std::numeric_limits<float>::max();
    // Rings past the frame's larger side lie wholly outside it and hold
    // nothing: a distance of billions searches no further than that.
    const int32_t reach = std::min(distance, std::max(size.x, size.y));
    // The first ring with a baked texel ends the search, so a dim near texel beats a bright one
    // farther out. A distance of zero or less skips the loop and gives the background.
    for (int32_t r = 1; r <= reach; ++r) {
        Color best(lowest, lowest, lowest, lowest);
        float bestLuminance = lowest;
        bool found = false;
        const auto visit = [&](int32_t cx, int32_t cy) {
            // This test must come before the cache accesses, since rings around border texels
            // reach outside the frame.
            if (cx < 0 || cy < 0 || cx >= size.x || cy >= size.y) return;
            if (!isBakedDepth(*depth.getPixel(cx, cy))) return;
            const Color c = source.read(cx, cy, group);
            const float luminance = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
            // The first baked texel is taken whatever its luminance; the strict comparison then
            // keeps the earlier of equals.
            if (!found || luminance > bestLuminance) {
                best = c;
                bestLuminance = luminance;
                found = true;
            }
        };
        // The two columns include the corners and the two rows leave them out, so no texel is
        // visited twice: ring 1 has 3 + 3 + 1 + 1 = 8. The order of these four loops decides ties.
        for (int32_t j = y - r; j <= y + r; ++j) visit(x - r, j);
        for (int32_t j = y - r; j <= y + r; ++j) visit(x + r, j);
        for (int32_t i = x - r + 1; i <= x + r - 1; ++i) visit(i, y + r);
        for (int32_t i = x - r + 1; i <= x + r - 1; ++i) visit(i, y - r);
        if (found) return best;
    }
    return background;
}

bool EdgeDilationFilter::execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) {
    const Vec2<int> size = frame.getResolution();
    const uint32_t budget = bakeFilterBudget(size.x);
    // The depth cache gets a quarter: a float is a quarter of a colour.
    const auto depth = openDepthCache(frame, "Z", budget / 4);
    if (!depth) {
        printMessage(ERROR, kChannelGeneral, "Source Z layer not found in edge dilation filter");
        return false;
    }
    BakeLayerCaches layers;
    if (!layers.openSource(frame, sourceName, budget)) {
        printMessage(ERROR, kChannelGeneral, "Source layer %s not found in edge dilation filter", sourceName.c_str());
        return false;
    }
    // The output is made last, so a missing depth or source layer leaves the frame without a stray
    // layer.
    if (!layers.openOutput(frame, outputName, budget, observers)) return false;
    for (int32_t y = 0; y < size.y; ++y) {
        io.setProgress(static_cast<float>(y) / static_cast<float>(size.y));
        for (int32_t x = 0; x < size.x; ++x) {
            const bool baked = isBakedDepth(*depth->getPixel(x, y));
            // Each group searches on its own, so the groups of one empty texel may take their
            // values from different neighbours. Both branches write, which gives every output
            // texel its one required write.
            for (int32_t g = 0; g < layers.groups(); ++g)
                layers.write(x, y, g, baked ? layers.read(x, y, g) : findDilationColor(layers, *depth, size, x, y, g));
        }
    }
    (void)depth->flush();
    // A result with lost tiles must not replace the source; the storage has
    // named the layer in its ERROR.
    if (!layers.flush()) return false;
    // flush() has already freed the caches over the source, and deleting it frees the name for the
    // rename.
    frame.deleteLayer(sourceName);
    frame.renameLayer(outputName, sourceName);
    return true;
}

} // namespace kx

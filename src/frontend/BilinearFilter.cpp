/*
 * Fills empty texels next to baked ones with the mean of suitable neighbours, and writes the
 * result to new layers that then take the place of the old ones. For each texel execute calls
 * fillTexel, which either writes the filled colour or returns false, in which case execute copies
 * the texel and its depth unchanged. Depth and colours are read from the source layers and written
 * to separate outputs, so the order of the texels does not affect the result. The sources are
 * deleted only after the outputs have been flushed intact.
 */
#include "frontend/BilinearFilter.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/TiledMemoryLayerT.h"
#include "frame/post/BakeLayerCaches.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/UVLookup.h"

namespace kx {

namespace {

constexpr int kTileSize = 64;
// How far past the texel centre the reach rectangle goes: just short of
// the neighbours' centres.
constexpr float kReach = 0.999f;

} // namespace

BilinearFilter::BilinearFilter(const UVLookup* lookup, const std::string& sourceName, const Region& pixelRegion)
    : FrameCommand("Bilinear Filter", INFO, false), lookup(lookup), sourceName(sourceName),
      outputName(sourceName + "_bilinear"), x0(pixelRegion.x0), y0(pixelRegion.y0) {}

// Works in three steps: mark the baked neighbours, unmark those without a UV triangle in the part
// of them that the reach rectangle covers, then average the rest. A false return means that
// nothing was written, so the caller must write the texel itself.
bool BilinearFilter::fillTexel(BakeLayerCaches& layers, LayerCacheGCT<float, kLayerCacheReadOnly>& depth,
                               const Vec2<int>& size, int32_t x, int32_t y, UVLookupCache& cache) const {
    if (isBakedDepth(*depth.getPixel(x, y))) return false;
    bool marked[3][3] = {};
    int32_t count = 0;
    for (int32_t j = -1; j <= 1; ++j) {
        for (int32_t i = -1; i <= 1; ++i) {
            if (i == 0 && j == 0) continue;
            const int32_t nx = x + i, ny = y + j;
            // The bounds are tested before the depth is read, so a texel at the frame's edge
            // simply has fewer neighbours.
            if (nx < 0 || ny < 0 || nx >= size.x || ny >= size.y || !isBakedDepth(*depth.getPixel(nx, ny))) continue;
            marked[j + 1][i + 1] = true;
            ++count;
        }
    }
    // Leaves before any triangle search when no neighbour is baked, as for texels deep inside an
    // empty area.
    if (count == 0 || !lookup) return false;
    const float w = static_cast<float>(size.x);
    const float h = static_cast<float>(size.y);
    const float X = static_cast<float>(x + x0);
    const float Y = static_cast<float>(y + y0);
    // In texel units, texel 10 has its centre at 10.5 and reaches from 9.501 to 11.499; dividing
    // by the frame size gives UV units.
    const RegionF reach{(X + 0.5f - kReach) / w, (Y + 0.5f - kReach) / h, (X + 0.5f + kReach) / w,
                        (Y + 0.5f + kReach) / h, true};
    for (int32_t j = -1; j <= 1; ++j) {
        for (int32_t i = -1; i <= 1; ++i) {
            if (!marked[j + 1][i + 1]) continue;
            const float nX = X + static_cast<float>(i);
            const float nY = Y + static_cast<float>(j);
            const RegionF square{nX / w, nY / h, nX / w + 1.0f / w, nY / h + 1.0f / h, true};
            RegionF overlap;
            // For the right neighbour of texel 10, whose square spans 11 to 12, the overlap in x
            // is 11 to 11.499. The rectangles always overlap, as the reach extends 0.499 of a
            // texel into each neighbour.
            RegionF::intersect(overlap, reach, square);
            const Vec2<float> lo(overlap.x0, overlap.y0);
            const Vec2<float> hi(overlap.x1, overlap.y1);
            const Vec2<float> centre((overlap.x0 + overlap.x1) * 0.5f, (overlap.y0 + overlap.y1) * 0.5f);
            UVTriangleEntry hit;
            // The search gets the centre of the overlap together with its corners, and a miss
            // takes the neighbour out of the mean.
            if (!lookup->findTriangle(centre, hit, cache, &lo, &hi)) {
                marked[j + 1][i + 1] = false;
                --count;
            }
        }
    }
    if (count == 0) return false;
    // The count is at least 1 here. Each neighbour left weighs the same, diagonal or not: three of
    // them count a third each.
    const float inverse = 1.0f / static_cast<float>(count);
    for (int32_t g = 0; g < layers.groups(); ++g) {
        Color sum(0.0f, 0.0f, 0.0f, 0.0f);
        for (int32_t j = -1; j <= 1; ++j) {
            for (int32_t i = -1; i <= 1; ++i) {
                if (!marked[j + 1][i + 1]) continue;
                const Color c = layers.read(x + i, y + j, g);
                sum = Color(sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a);
            }
        }
        layers.write(x, y, g, Color(sum.r * inverse, sum.g * inverse, sum.b * inverse, sum.a * inverse));
    }
    return true;
}

bool BilinearFilter::execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) {
    const Vec2<int> size = frame.getResolution();
    const uint32_t budget = bakeFilterBudget(size.x);
    // A depth texel is one float against the four of a colour, hence the quarter of the budget.
    const auto depth = openDepthCache(frame, "Z", budget / 4);
    if (!depth) {
        printMessage(ERROR, kChannelGeneral, "Source Z layer not found in bilinear filter");
        return false;
    }
    BakeLayerCaches layers;
    if (!layers.openSource(frame, sourceName, budget)) {
        printMessage(ERROR, kChannelGeneral, "Source layer %s not found in bilinear filter", sourceName.c_str());
        return false;
    }
    if (!layers.openOutput(frame, outputName, budget, observers)) return false;
    auto* made = new TiledMemoryLayerT<float>("Z_bilinear", size, Vec2<int>(kTileSize, kTileSize));
    // When the name is taken the new layer is deleted, and the lookup below picks up the existing
    // one if it holds floats.
    if (!frame.addLayer(made)) delete made;
    LayerT<float>* z = frame.getFloatLayer("Z_bilinear");
    if (!z) return false;
    if (const Layer* old = frame.getLayer("Z")) z->setExcludedFromFile(old->isExcludedFromFile());
    LayerCacheGCT<float, kLayerCacheWriteOnly> zOut(*z, budget, kBakeFilterTileShift);
    // One pass writes every texel once: a write-only tile that left the
    // cache would come back empty, so a second pass could not add to it.
    UVLookupCache cache;
    for (int32_t y = 0; y < size.y; ++y) {
        io.setProgress(static_cast<float>(y) / static_cast<float>(size.y));
        for (int32_t x = 0; x < size.x; ++x) {
            if (fillTexel(layers, *depth, size, x, y, cache)) {
                zOut.setPixel(x, y, 1.0f);
                continue;
            }
            // Texels that were not filled must be copied too, because the output replaces the
            // whole source layer.
            for (int32_t g = 0; g < layers.groups(); ++g) layers.write(x, y, g, layers.read(x, y, g));
            zOut.setPixel(x, y, *depth->getPixel(x, y));
        }
    }
    (void)depth->flush();
    // The result is kept in a variable so that the colour layers are still flushed when the depth
    // flush fails.
    const bool intact = zOut.flush();
    if (!layers.flush() || !intact) return false;
    // The old layers go first to free their names for the renames.
    frame.deleteLayer(sourceName);
    frame.deleteLayer("Z");
    frame.renameLayer(outputName, sourceName);
    frame.renameLayer("Z_bilinear", "Z");
    return true;
}

} // namespace kx

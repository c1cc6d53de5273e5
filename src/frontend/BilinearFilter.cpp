#include "frontend/BilinearFilter.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/TiledMemoryLayerT.h"
#include "frame/post/BakeLayerImage.h"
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

bool BilinearFilter::fillTexel(const BakeLayerImage& source, const std::vector<float>& depth, BakeLayerImage& output,
                               std::vector<float>& outDepth, int32_t x, int32_t y, UVLookupCache& cache) const {
    const int32_t width = source.width;
    const int32_t height = source.height;
    const auto at = [width](int32_t i, int32_t j) {
        return static_cast<size_t>(j) * static_cast<size_t>(width) + static_cast<size_t>(i);
    };
    if (isBakedDepth(depth[at(x, y)])) return false;
    bool marked[3][3] = {};
    int32_t count = 0;
    for (int32_t j = -1; j <= 1; ++j) {
        for (int32_t i = -1; i <= 1; ++i) {
            if (i == 0 && j == 0) continue;
            const int32_t nx = x + i, ny = y + j;
            if (nx < 0 || ny < 0 || nx >= width || ny >= height || !isBakedDepth(depth[at(nx, ny)])) continue;
            marked[j + 1][i + 1] = true;
            ++count;
        }
    }
    if (count == 0 || !lookup) return false;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float X = static_cast<float>(x + x0);
    const float Y = static_cast<float>(y + y0);
    const RegionF reach{(X + 0.5f - kReach) / w, (Y + 0.5f - kReach) / h, (X + 0.5f + kReach) / w,
                        (Y + 0.5f + kReach) / h, true};
    for (int32_t j = -1; j <= 1; ++j) {
        for (int32_t i = -1; i <= 1; ++i) {
            if (!marked[j + 1][i + 1]) continue;
            const float nX = X + static_cast<float>(i);
            const float nY = Y + static_cast<float>(j);
            const RegionF square{nX / w, nY / h, nX / w + 1.0f / w, nY / h + 1.0f / h, true};
            RegionF overlap;
            RegionF::intersect(overlap, reach, square);
            const Vec2<float> lo(overlap.x0, overlap.y0);
            const Vec2<float> hi(overlap.x1, overlap.y1);
            const Vec2<float> centre((overlap.x0 + overlap.x1) * 0.5f, (overlap.y0 + overlap.y1) * 0.5f);
            UVTriangleEntry hit;
            if (!lookup->findTriangle(centre, hit, cache, &lo, &hi)) {
                marked[j + 1][i + 1] = false;
                --count;
            }
        }
    }
    if (count == 0) return false;
    const float inverse = 1.0f / static_cast<float>(count);
    for (int32_t g = 0; g < source.groups; ++g) {
        Color sum(0.0f, 0.0f, 0.0f, 0.0f);
        for (int32_t j = -1; j <= 1; ++j) {
            for (int32_t i = -1; i <= 1; ++i) {
                if (!marked[j + 1][i + 1]) continue;
                const Color c = source.group(x + i, y + j, g);
                sum = Color(sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a);
            }
        }
        output.setGroup(x, y, g, Color(sum.r * inverse, sum.g * inverse, sum.b * inverse, sum.a * inverse));
    }
    outDepth[at(x, y)] = 1.0f;
    return true;
}

bool BilinearFilter::execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) {
    std::vector<float> depth;
    if (!readDepthLayer(frame, "Z", depth)) {
        printMessage(ERROR, kChannelGeneral, "Source Z layer not found in bilinear filter");
        return false;
    }
    BakeLayerImage source;
    if (!source.read(frame, sourceName)) {
        printMessage(ERROR, kChannelGeneral, "Source layer %s not found in bilinear filter", sourceName.c_str());
        return false;
    }
    BakeLayerImage output = source;
    std::vector<float> outDepth = depth;
    UVLookupCache cache;
    for (int32_t y = 0; y < source.height; ++y) {
        io.setProgress(static_cast<float>(y) / static_cast<float>(source.height));
        for (int32_t x = 0; x < source.width; ++x)
            static_cast<void>(fillTexel(source, depth, output, outDepth, x, y, cache));
    }
    if (!output.addToFrame(frame, outputName, observers)) return false;
    const Vec2<int> resolution = frame.getResolution();
    auto* z = new TiledMemoryLayerT<float>("Z_bilinear", resolution, Vec2<int>(kTileSize, kTileSize));
    if (!frame.addLayer(z)) {
        delete z;
        return false;
    }
    if (const Layer* old = frame.getLayer("Z")) z->setExcludedFromFile(old->isExcludedFromFile());
    z->pasteRegion(Region{0, 0, resolution.x, resolution.y, true}, outDepth.data(), -1);
    frame.deleteLayer(sourceName);
    frame.deleteLayer("Z");
    frame.renameLayer(outputName, sourceName);
    frame.renameLayer("Z_bilinear", "Z");
    return true;
}

} // namespace kx

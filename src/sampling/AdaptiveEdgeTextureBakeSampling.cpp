#include "sampling/AdaptiveEdgeTextureBakeSampling.h"

#include <algorithm>

namespace kx {

namespace {

constexpr uint8_t kNoHitYet = 1;
constexpr uint8_t kHitsOnly = 2;

} // namespace

void AdaptiveEdgeTextureBakeSampling::accumulatePixel(int32_t pixel, int32_t levelIndex, int32_t triangle,
                                                      bool hit, const float* values) {
    const auto texel = static_cast<size_t>(pixel);
    const float w = weightOf(levelIndex, triangle);
    float* out = &colour[texel * channels];
    if (!hit && pixelState[texel] == kHitsOnly) return;
    if (hit && pixelState[texel] == kNoHitYet) {
        if (!(w > 0.0f)) return;
        // Everything gathered from missing points so far is discarded.
        for (uint64_t k = 0; k < channels; ++k) out[k] = w * values[k];
        weightSum[texel] = w;
        pixelState[texel] = kHitsOnly;
        return;
    }
    for (uint64_t k = 0; k < channels; ++k) out[k] += w * values[k];
    weightSum[texel] += w;
}

bool AdaptiveEdgeTextureBakeSampling::beginTile(const Region& tile) {
    resolved = false;
    return AdaptiveEdgeSuperSampling::beginTile(tile);
}

const float* AdaptiveEdgeTextureBakeSampling::getColorBuffer() {
    resolved = false;
    if (diagnose) return AdaptiveEdgeSuperSampling::getColorBuffer();
    printSamplesPerPixel();
    const auto texels = static_cast<size_t>(tileW) * static_cast<size_t>(tileH);
    colour.assign(texels * channels, 0.0f);
    weightSum.assign(texels, 0.0f);
    pixelState.assign(texels, kNoHitYet);
    hitDepth.assign(texels, -1.0f);
    collectSplats();
    for (const Splat& s : splats) {
        AdaptiveEdgeTextureBakeSampling::accumulatePixel(s.pixel, s.levelIndex, s.triangle, s.hit,
                                                         grid.valuesAt(s.point));
        if (!s.hit || !(weightOf(s.levelIndex, s.triangle) > 0.0f)) continue;
        // Bake hits lie at distance 0 or more; the nearest is kept.
        float& d = hitDepth[static_cast<size_t>(s.pixel)];
        const float at = std::max(grid.depthAt(s.point), 0.0f);
        if (d < 0.0f || at < d) d = at;
    }
    resolved = true;
    for (size_t t = 0; t < texels; ++t) {
        // No weight at all (a filter whose hit triangles weigh nothing)
        // leaves the texel 0 rather than dividing by 0.
        if (weightSum[t] == 0.0f) continue;
        const float inverse = 1.0f / weightSum[t];
        for (uint64_t k = 0; k < channels; ++k) colour[t * channels + k] *= inverse;
    }
    return colour.data();
}

const float* AdaptiveEdgeTextureBakeSampling::getDepthBuffer() {
    if (!wantDepth) return nullptr;
    // The diagnostic image, or a depth asked for before the colour, keeps
    // the edge sampler's own depth.
    if (!resolved || hitDepth.size() != depth.size()) return AdaptiveEdgeSuperSampling::getDepthBuffer();
    depth = hitDepth;
    return depth.data();
}

} // namespace kx

// The sampler of texture bakes: the edge super-sampler whose reconstruction
// lets samples that landed on the target surface win over samples that
// missed it, which keeps the background out of the texels at the borders of
// UV islands.
#pragma once

#include "sampling/AdaptiveEdgeSuperSampling.h"

#include <cstdint>
#include <vector>

namespace kx {

// Samples as the edge super-sampler. A texel that at least one hit point
// reaches with positive weight is the weighted mean of the hit points
// alone; otherwise the weighted mean of all its points. Such texels include
// those just outside a UV island that a border point reaches.
class AdaptiveEdgeTextureBakeSampling final : public AdaptiveEdgeSuperSampling {
public:
    using AdaptiveEdgeSuperSampling::AdaptiveEdgeSuperSampling;

    bool beginTile(const Region& tile) override;
    const float* getColorBuffer() override;
    // After getColorBuffer: per texel the nearest distance of the hit points
    // that reached it with positive weight, -1 where none did, so that the
    // depth says "covered" exactly where the colour is the surface's.
    const float* getDepthBuffer() override;
    void accumulatePixel(int32_t pixel, int32_t levelIndex, int32_t triangle, bool hit,
                         const float* values) override;

private:
    std::vector<float> weightSum;      // per tile pixel
    std::vector<uint8_t> pixelState;   // 1 no hit contribution yet, 2 hits only
    std::vector<float> hitDepth;       // per tile pixel, -1 until a hit point reaches it
    bool resolved = false;             // the colour of the current tile was built
};

} // namespace kx

// Global illumination's side of the bake passes' gathers: hemisphere gathers
// over the shared distributors, and the GI handler's spherical harmonics.
#pragma once

#include "raytrace/GatherServicesInterface.h"

namespace kx {

// Holds no state: a front-end keeps one for its runs and hands it to them as
// their RunServices::gather; every bake thread calls it at once.
class GatherServices final : public GatherServicesInterface {
public:
    // A HemisphereGather over the shared distributor; null, after the
    // distributor cache's ERROR, for a distribution other than 0 or 1.
    [[nodiscard]] std::unique_ptr<HemisphereGatherInterface> createGather(int32_t distribution, float coneAngle,
                                                                          uint32_t resolution, MersenneTwister& random,
                                                                          GatherCellPool& pool) const override;
    // Through the GI handler of ctx's render context; zeros without one.
    void computeIndirectSH(ShaderContext& ctx, float* red, float* green, float* blue, int bands) const override;
};

} // namespace kx

// What the bake passes ask of global illumination: hemisphere gathers and
// the radiance cache's spherical harmonics.
#pragma once

#include "raytrace/HemisphereGatherInterface.h"

#include <cstdint>
#include <memory>

class GatherCellPool;

namespace kx {

class MersenneTwister;
class ShaderContext;

// What the bake passes ask of global illumination, which sits above them:
// hemisphere gathers and the radiance cache's spherical harmonics.
// Implemented by the global-illumination subsystem and handed to a run in
// its RunServices; called by every bake thread at once.
class GatherServicesInterface {
public:
    virtual ~GatherServicesInterface() = default;

    // A gather over `distribution` (LuaPassOptions: 0 cosine weighted, 1
    // equiareal) of the cone of full apex angle `coneAngle` (radians, pi the
    // hemisphere) with cells for about `resolution` samples, drawing from
    // `random` and taking its cells from `pool`, which both outlive it.
    [[nodiscard]] virtual std::unique_ptr<HemisphereGatherInterface> createGather(int32_t distribution, float coneAngle,
                                                                                  uint32_t resolution,
                                                                                  MersenneTwister& random,
                                                                                  GatherCellPool& pool) const = 0;
    // `bands` x `bands` world-space SH coefficients per channel of the
    // indirect radiance arriving at the context's hit, from the radiance
    // cache of the context's GI handler.
    virtual void computeIndirectSH(ShaderContext& ctx, float* red, float* green, float* blue, int bands) const = 0;
};

} // namespace kx

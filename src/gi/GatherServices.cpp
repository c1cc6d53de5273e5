/*
 * Creates hemisphere gathers over the distributor that matches the caller's parameters, and fills
 * spherical harmonics coefficients through the GI handler found in the shader context.
 */
#include "gi/GatherServices.h"

#include "gi/Distributor.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HemisphereGather.h"
#include "gi/HitShading.h"

#include <algorithm>

namespace kx {

std::unique_ptr<HemisphereGatherInterface> GatherServices::createGather(int32_t distribution, float coneAngle,
                                                                        uint32_t resolution, MersenneTwister& random,
                                                                        GatherCellPool& pool) const {
    const Distributor* distributor = getDistributor(distribution, coneAngle, resolution);
    if (!distributor) return nullptr;
    return std::make_unique<HemisphereGather>(*distributor, random, pool);
}

void GatherServices::computeIndirectSH(ShaderContext& ctx, float* red, float* green, float* blue, int bands) const {
    if (GlobalIlluminationHandler* handler = contextGIHandler(ctx)) {
        handler->computeIndirectSH(ctx, red, green, blue, bands);
        return;
    }
    // There are bands squared coefficients per channel, so 3 bands clear 9 floats. The clamp comes
    // before the product because a negative count would otherwise turn positive: -2 would clear 4.
    const auto count = static_cast<size_t>(std::max(0, bands) * std::max(0, bands));
    std::fill(red, red + count, 0.0f);
    std::fill(green, green + count, 0.0f);
    std::fill(blue, blue + count, 0.0f);
}

} // namespace kx

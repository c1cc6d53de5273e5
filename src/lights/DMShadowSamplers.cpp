/*
 * Takes over a depth map, readies it at once and turns its occlusion into transmission.
 */
#include "lights/DMShadowSamplers.h"

#include <utility>

namespace kx {

DepthMapShadowSampler::DepthMapShadowSampler(LightSource* light, std::unique_ptr<DepthMapShadows> depthMap)
    : ShadowSampler(light), depthMap(std::move(depthMap)) {
    // The bare name would be the constructor's parameter, which the move has left null.
    this->depthMap->prepare();
}

Color& DepthMapShadowSampler::getShadow(Color& out, ShaderContext& ctx, float) const {
    const float lit = 1.0f - depthMap->occlusion(ctx);
    return out = Color(lit, lit, lit, lit);
}

} // namespace kx

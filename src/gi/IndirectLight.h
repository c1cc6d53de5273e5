// Global illumination's side of the shader context's gathers: the radiance a
// final-gather ray brings back and the GI adjustment of gathered light, both
// answered by the GI handler of the context's render context.
#pragma once

#include "raytrace/IndirectLightInterface.h"

namespace kx {

// Forwards every query to the GlobalIlluminationHandler of ctx's render
// context; a context without one gets black, zero bands and unchanged
// colours. Holds no state: a front-end keeps one for its runs and hands it
// to them as their RunServices::indirectLight; every render thread calls it
// at once.
class IndirectLight final : public IndirectLightInterface {
public:
    [[nodiscard]] Vec3<float> getDiffuseRadiance(ShaderContext& ctx) const override;
    void getDiffuseRadianceSH(ShaderContext& ctx, float* red, float* green, float* blue, int bands) const override;
    [[nodiscard]] Vec3<float> getIndirectIrradiance(ShaderContext& ctx) const override;
    [[nodiscard]] int getSHBands(const ShaderContext& ctx) const override;
    void evaluateSHBasis(const Vec3<float>& direction, int bands, float* out) const override;
    void adjustIntensitySaturation(const ShaderContext& ctx, const ShadingSampleInterface& sample, int bounce,
                                   Vec3<float>& color) const override;
};

} // namespace kx

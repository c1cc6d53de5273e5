// Global illumination's side of the shader context's gathers: the radiance a
// final-gather ray brings back and the GI adjustment of gathered light, both
// answered by the GI handler of the context's render context.
#pragma once

#include "raytrace/IndirectLightInterface.h"

namespace kx {

// Forwards every query to the GlobalIlluminationHandler of ctx's render
// context; a context without one gets black, zero bands and unchanged
// colours. Holds no state; one instance serves every render thread.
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

// Installs the GI handler's indirect light for shader contexts (process-wide,
// held for the process's life). Call on the host thread before any render
// thread starts; calling it again changes nothing.
void installIndirectLight();

} // namespace kx

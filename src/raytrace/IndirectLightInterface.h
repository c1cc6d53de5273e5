// What the shader context's gathers ask of global illumination, which sits
// above the ray-tracing core: the light leaving a gather ray's hit, as a
// colour or as spherical harmonics, and the GI adjustment of gathered light.
#pragma once

#include "core/Vec.h"

namespace kx {

class ShaderContext;
class ShadingSampleInterface;

// Implemented by the global-illumination subsystem over the GI handler of a
// context's render context, and handed to a run in its RunServices; called
// by every render thread at once, each with its own context. A context whose
// render context has no GI handler gets black, zero bands and unchanged
// colours.
class IndirectLightInterface {
public:
    // The most bands an SH gather handles (121 basis values).
    static constexpr int kMaxBands = 10;

    virtual ~IndirectLightInterface() = default;

    // The radiance (RGB) leaving the hit that `ctx` shades back along its
    // final-gather ray, without caustics.
    [[nodiscard]] virtual Vec3<float> getDiffuseRadiance(ShaderContext& ctx) const = 0;
    // The same as `bands` x `bands` world-space SH coefficients per channel,
    // written to the three arrays.
    virtual void getDiffuseRadianceSH(ShaderContext& ctx, float* red, float* green, float* blue,
                                      int bands) const = 0;
    // The indirect irradiance (RGB) arriving at the hit that `ctx` shades,
    // caustics included, as lights that stand for indirect light ask for
    // it. Default: none.
    [[nodiscard]] virtual Vec3<float> getIndirectIrradiance(ShaderContext& ctx) const {
        (void)ctx;
        return Vec3<float>(0, 0, 0);
    }
    // The SH band count of the gathers of `ctx`'s render context, 0 to
    // kMaxBands.
    [[nodiscard]] virtual int getSHBands(const ShaderContext& ctx) const = 0;
    // The `bands` x `bands` SH basis values of the unit world direction
    // `direction`, in the convention of getDiffuseRadianceSH's coefficients.
    virtual void evaluateSHBasis(const Vec3<float>& direction, int bands, float* out) const = 0;
    // Scales the value and saturation (capped at 1) of gathered radiance
    // `color` (RGB) by the GI handler's factors times those of `sample`:
    // the primary ones for `bounce` 0, the secondary ones otherwise.
    virtual void adjustIntensitySaturation(const ShaderContext& ctx, const ShadingSampleInterface& sample, int bounce,
                                           Vec3<float>& color) const = 0;
};

} // namespace kx

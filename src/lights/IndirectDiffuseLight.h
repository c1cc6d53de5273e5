// The light that brings the global-illumination handler's indirect
// irradiance into the materials' ambient term.
#pragma once

#include "lights/LightSource.h"

namespace kx {

// Named "KX_GILight"; ambient and indirectillum only, so direct-light sums
// leave it out. Reaches only hits on instances that receive GI, and gives
// black inside nested evaluations. Read-only after construction; asks the
// installed LightServicesInterface for the irradiance and the environment.
class IndirectDiffuseLight : public LightSource {
public:
    explicit IndirectDiffuseLight(uint32_t id);

    // With the shadow pass bit in ctx's mask the indirect irradiance over pi
    // (alpha 1); without it the environment along ctx's ray.
    Color& getColor(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx,
                    bool withShadows) const override;
    [[nodiscard]] float getCosine(const Vec3<float>& P, const Vec3<float>& N) const override;
    Vec3<float>& getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const override;
    Color& getShadowColor(Color& out, ShaderContext& ctx) const override;
    // shadowed: the irradiance (alpha 1), but no brighter than unshadowed,
    // the environment; both black where the light does not reach.
    void getColors(const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx, Color& shadowed,
                   Color& unshadowed) const override;

private:
    [[nodiscard]] static bool reaches(const ShaderContext& ctx);
};

} // namespace kx

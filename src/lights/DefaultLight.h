// The white directional light from behind the render camera that lets a
// scene without lights render.
#pragma once

#include "core/Matrix.h"
#include "lights/LightSource.h"

namespace kx {

// Named "DefaultLight"; diffuse and specular, no shadows, unbounded. Read-only
// after construction.
class DefaultLight : public LightSource {
public:
    // `cameraToWorld`: the render camera's matrix. The light travels forward
    // along the camera's view, to its right and downward, so it comes from
    // behind the camera, above and to the left.
    DefaultLight(uint32_t id, const Mtx4<float>& cameraToWorld);

    Color& getColor(Color& out, const Vec3<float>& P, const Vec3<float>& N, ShaderContext& ctx,
                    bool withShadows) const override;
    [[nodiscard]] float getCosine(const Vec3<float>& P, const Vec3<float>& N) const override;
    Vec3<float>& getDirection(Vec3<float>& out, const Vec3<float>& P, const Vec3<float>& hint) const override;
    Vec3<float>& getMainDirection(Vec3<float>& out, const Vec3<float>& P) const override;
    Color& getShadowColor(Color& out, ShaderContext& ctx) const override;

    Vec3<float> travelDirection; // unit, the way the light travels
};

} // namespace kx

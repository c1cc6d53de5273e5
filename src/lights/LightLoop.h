// The lights subsystem's side of the shader context's light loop: the colour
// and cosine of each light kind at a point.
#pragma once

#include "raytrace/LightLoopInterface.h"

namespace kx {

// Answers through the LightSource operations of the light it is handed.
// Holds no state: a front-end keeps one for its runs and hands it to them as
// their RunServices::lights; every render thread calls it at once.
class LightLoop final : public LightLoopInterface {
public:
    [[nodiscard]] Color getColor(const LightSourceBase& light, const Vec3<float>& P, const Vec3<float>& N,
                                 ShaderContext& ctx, bool withShadows) const override;
    [[nodiscard]] float getCosine(const LightSourceBase& light, const Vec3<float>& P,
                                  const Vec3<float>& N) const override;
};

} // namespace kx

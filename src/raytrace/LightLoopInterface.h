// What the shader context's light loop asks of the lights subsystem, which
// sits above the ray-tracing core: a light's colour and cosine at a point.
// Which lights reach the point the context finds itself, through the light
// manager of its render context.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

namespace kx {

class LightSourceBase;
class ShaderContext;

// Implemented by the lights subsystem and handed to a run in its
// RunServices; called by every render thread at once, each with its own
// context. Every light it is handed comes from a light manager, so it is one
// of the lights subsystem's light kinds.
class LightLoopInterface {
public:
    virtual ~LightLoopInterface() = default;

    // The light's colour arriving at P (world space) for the unit normal N,
    // evaluated with `ctx`; with `withShadows` including its occlusion.
    [[nodiscard]] virtual Color getColor(const LightSourceBase& light, const Vec3<float>& P, const Vec3<float>& N,
                                         ShaderContext& ctx, bool withShadows) const = 0;
    // The factor the light's colour is weighted with at P for N; may be
    // negative.
    [[nodiscard]] virtual float getCosine(const LightSourceBase& light, const Vec3<float>& P,
                                          const Vec3<float>& N) const = 0;
};

} // namespace kx

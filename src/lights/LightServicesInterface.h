// What lights ask of the ray tracer and of global illumination while they
// answer a shading query: shadow rays, the environment behind a ray and the
// indirect irradiance at a hit.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

namespace kx {

class Instance;
class LightSource;
class ShaderContext;

// Implemented above the lights (by the shader context's tracing and the
// global-illumination handler) and installed once, on the host thread,
// before any render thread starts; then called by every render thread at
// once with that thread's context. Implementations keep all per-call state
// in `ctx`. Out-parameters are written and returned.
class LightServicesInterface {
public:
    virtual ~LightServicesInterface() = default;

    // The transmission from `from` towards `to` for `light`: white when
    // nothing lies between, black behind an opaque surface, coloured through
    // transparent ones. `receiver` is the shaded instance. Never fails.
    virtual Color& traceShadow(Color& out, ShaderContext& ctx, const Vec3<float>& from, const Vec3<float>& to,
                               const Instance* receiver, const LightSource* light) const = 0;
    // The colour of the environment seen along ctx's current ray.
    virtual Color& getEnvironmentColor(Color& out, ShaderContext& ctx) const = 0;
    // The indirect irradiance at ctx's hit, from the GI handler of ctx's
    // render context.
    virtual Vec3<float>& computeIndirect(Vec3<float>& out, ShaderContext& ctx) const = 0;

    // Makes `services` (not owned; null restores the default) the ones every
    // light uses. Only while no render thread runs.
    static void install(const LightServicesInterface* services);
    // The installed services; until some are installed, the default: nothing
    // occludes (white), a black environment and no indirect light.
    [[nodiscard]] static const LightServicesInterface& get();
};

} // namespace kx

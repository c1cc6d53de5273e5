// What the shader context's light loop asks of the lights subsystem, which
// sits above the ray-tracing core: the lights that reach a point, and a
// light's colour and cosine there.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

class LightIterator;

namespace kx {

class Instance;
class LightManager;
class LightSourceBase;
class ShaderContext;

// Implemented by the lights subsystem and installed once, on the host
// thread, before any render thread starts; then called by every render
// thread at once, each with its own context. Every light it is handed comes
// from a light manager it iterates.
class LightLoopInterface {
public:
    // Receives the lights of one loop, one call per light, in loop order.
    class Visitor {
    public:
        virtual void visit(const LightSourceBase& light) = 0;

    protected:
        ~Visitor() = default;
    };

    virtual ~LightLoopInterface() = default;

    // Starts `out` on the lights of `manager` down the hierarchy path of
    // `point`, filtered by the light links of `instance` (null: no link
    // test) and by each light's influence test at `point`.
    virtual void getLightsAt(LightIterator& out, const LightManager& manager, const Vec3<float>& point,
                             const Instance* instance) const = 0;
    // Hands `visitor` every light that such an iteration yields, in order.
    virtual void visitLightsAt(const LightManager& manager, const Vec3<float>& point, const Instance* instance,
                               Visitor& visitor) const = 0;
    // The light's colour arriving at P (world space) for the unit normal N,
    // evaluated with `ctx`; with `withShadows` including its occlusion.
    [[nodiscard]] virtual Color getColor(const LightSourceBase& light, const Vec3<float>& P, const Vec3<float>& N,
                                         ShaderContext& ctx, bool withShadows) const = 0;
    // The factor the light's colour is weighted with at P for N; may be
    // negative.
    [[nodiscard]] virtual float getCosine(const LightSourceBase& light, const Vec3<float>& P,
                                          const Vec3<float>& N) const = 0;

    // Makes `loop` (not owned; null removes it) the one every context uses.
    // Only while no render thread runs.
    static void install(const LightLoopInterface* loop);
    // The installed loop; null until one is installed, and then contexts
    // see no lights.
    [[nodiscard]] static const LightLoopInterface* get();
};

} // namespace kx

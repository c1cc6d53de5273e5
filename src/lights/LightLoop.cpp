#include "lights/LightLoop.h"

#include "lights/LightIterator.h"
#include "lights/LightServicesInterface.h"
#include "lights/LightSource.h"
#include "raytrace/IndirectLightInterface.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightManager.h"

namespace kx {

namespace {

// Every light a manager iterates is a LightSource (the iterator relies on it
// too), so the loop's LightSourceBase handles are narrowed without a check.
const LightSource& asLightSource(const LightSourceBase& light) { return static_cast<const LightSource&>(light); }

// What lights ask of the tracer, answered by the shader context that shades
// the hit, and the indirect irradiance by whatever global illumination is
// installed (none until then).
class ContextLightServices final : public LightServicesInterface {
public:
    Color& traceShadow(Color& out, ShaderContext& ctx, const Vec3<float>& from, const Vec3<float>& to,
                       const Instance* receiver, const LightSource* light) const override {
        return out = ctx.traceShadow(from, to, receiver, light);
    }
    Color& getEnvironmentColor(Color& out, ShaderContext& ctx) const override {
        return out = ctx.getEnvironmentColor();
    }
    Vec3<float>& computeIndirect(Vec3<float>& out, ShaderContext& ctx) const override {
        const IndirectLightInterface* lighting = IndirectLightInterface::get();
        return out = lighting ? lighting->getIndirectIrradiance(ctx) : Vec3<float>(0, 0, 0);
    }
};

} // namespace

void LightLoop::getLightsAt(LightIterator& out, const LightManager& manager, const Vec3<float>& point,
                            const Instance* instance) const {
    manager.getLightsAt(out, point, instance);
}

void LightLoop::visitLightsAt(const LightManager& manager, const Vec3<float>& point, const Instance* instance,
                              Visitor& visitor) const {
    LightIterator it;
    manager.getLightsAt(it, point, instance);
    while (const LightSource* light = it.next()) visitor.visit(*light);
}

Color LightLoop::getColor(const LightSourceBase& light, const Vec3<float>& P, const Vec3<float>& N,
                          ShaderContext& ctx, bool withShadows) const {
    Color out;
    return asLightSource(light).getColor(out, P, N, ctx, withShadows);
}

float LightLoop::getCosine(const LightSourceBase& light, const Vec3<float>& P, const Vec3<float>& N) const {
    return asLightSource(light).getCosine(P, N);
}

void installLightServices() {
    // Function statics: built on the first (host-thread) call and kept for
    // the rest of the process, so render threads never see them go.
    static const LightLoop loop;
    static const ContextLightServices services;
    LightLoopInterface::install(&loop);
    LightServicesInterface::install(&services);
}

} // namespace kx

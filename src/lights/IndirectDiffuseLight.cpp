/*
 * Passes the shader context's indirect irradiance and environment colour on as a light. Both
 * colour queries first ask reaches, and give black when the hit is nested, has no instance or lies
 * on an instance that does not receive GI. The light has no direction of its own, so its cosine is
 * 1 and its direction zero.
 */
#include "lights/IndirectDiffuseLight.h"

#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "scene/Instance.h"

namespace kx {

namespace {

// 1 / pi: irradiance to the radiance of a white diffuse surface.
constexpr float kInvPi = 0.31830987f;

Color irradianceColor(const Vec3<float>& irradiance, float scale) {
    return Color(irradiance.x * scale, irradiance.y * scale, irradiance.z * scale, 1.0f);
}

} // namespace

IndirectDiffuseLight::IndirectDiffuseLight(uint32_t id) : LightSource("KX_GILight", id) {
    setEmitAmbient(true);
    setEmitIndirect(true);
}

bool IndirectDiffuseLight::reaches(const ShaderContext& ctx) {
    // Inside a nested evaluation (a gather shading its hits) the indirect
    // light would recurse into itself.
    if (ctx.evalNesting != 0) return false;
    const Instance* instance = ctx.intersection ? ctx.intersection->instance : nullptr;
    return instance && (instance->renderFlags.flags & RenderStats::kReceivesGI) != 0;
}

Color& IndirectDiffuseLight::getColor(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext& ctx,
                                      bool) const {
    if (!reaches(ctx)) return out = colorBlack;
    // Irradiance 3.14 becomes a radiance of about 1 here; getColors leaves the irradiance
    // undivided.
    if (ctx.passMask & kPassShadow) return out = irradianceColor(ctx.getIndirectIrradiance(), kInvPi);
    return out = ctx.getEnvironmentColor();
}

float IndirectDiffuseLight::getCosine(const Vec3<float>&, const Vec3<float>&) const { return 1.0f; }

Vec3<float>& IndirectDiffuseLight::getDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) const {
    // A zero vector, not a unit one: callers must not normalize it or take a cosine from it.
    return out = Vec3<float>(0, 0, 0);
}

Color& IndirectDiffuseLight::getShadowColor(Color& out, ShaderContext&) const { return out = colorBlack; }

void IndirectDiffuseLight::getColors(const Vec3<float>&, const Vec3<float>&, ShaderContext& ctx, Color& shadowed,
                                     Color& unshadowed) const {
    if (!reaches(ctx)) {
        shadowed = colorBlack;
        unshadowed = colorBlack;
        return;
    }
    shadowed = irradianceColor(ctx.getIndirectIrradiance(), 1.0f);
    unshadowed = ctx.getEnvironmentColor();
    // Compares luminance and replaces the whole colour, not single channels: irradiance of
    // luminance 1.2 against an environment of 0.9 yields the environment colour, so the shadowed
    // luminance does not exceed the unshadowed one.
    if (shadowed.luminance() > unshadowed.luminance()) shadowed = unshadowed;
}

} // namespace kx

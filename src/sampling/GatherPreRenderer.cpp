/*
 * Drives a progressive render whose samples run gather callbacks instead of computing a final
 * image. Each sample enters at shadeSample, and gatherAt handles its hit and spawns refracted and
 * reflected rays. These go through traceGather, which calls gatherAt again at the next hit, so the
 * two recurse until a depth limit, a dark surface factor or a miss ends the path. The whole path
 * adds into one output buffer, which is why it is zeroed once, before the recursion starts.
 */
#include "sampling/GatherPreRenderer.h"

#include "config/AASettings.h"
#include "config/FrameSettings.h"
#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/TracedHit.h"
#include "scene/motion/GatherEventHandler.h"
#include "scene/Primitive.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

namespace kx {

namespace {

// Paths end where what they carry is too dark to matter.
constexpr float kDarkLimit = 0.02f;

void addColor(float* out, const Color& c) {
    out[0] += c.r;
    out[1] += c.g;
    out[2] += c.b;
    out[3] += c.a;
}

} // namespace

// The name can be passed to the base constructor because getName is static and needs no finished
// object.
GatherPreRenderer::GatherPreRenderer(IntersectionExtraDataHandler* extraDataRegistry, RenderExtraData* extraData,
                                     GatherEventHandler* events, bool preview, const GISettingsBase* giSettings,
                                     LightManager* giLights)
    : ProgressiveRenderer(AASettings(), extraDataRegistry, extraData, getName(), giSettings), events(events),
      preview(preview), giLights(giLights) {}

void GatherPreRenderer::render(Frame& frame, RenderContext& context, SampleGenerator* generator,
                               RenderIOInterface* runIO) {
    // Stopping here on a null handler is what lets passFinished and gatherAt use the pointer
    // unchecked during a render.
    if (!events) {
        printMessage(ERROR, kChannelGI, "%s: no gather event handler, nothing is rendered", getName());
        return;
    }
    RenderContext::Options options = context.sameRun(context.objectDataCache);
    if (giLights) options.lightManager = giLights;
    options.noCaches = false;
    RenderContext giContext(options);
    events->fireEvent(GatherEventHandler::kPrepassStart);
    // Only the render itself depends on registered callbacks; the start and end events are fired
    // as a pair either way.
    if (events->getGatherCallbackCount() > 0 || events->getNamedGatherCallbackCount() > 0) {
        ProgressiveRenderer::render(frame, giContext, generator, runIO);
        RayCounter::merge(context.getRayCounter(), giContext.getRayCounter());
    }
    events->fireEvent(GatherEventHandler::kPrepassEnd);
}

void GatherPreRenderer::passFinished() { events->fireEvent(GatherEventHandler::kPrepassPass); }

void GatherPreRenderer::shadeSample(ShaderContext& context, float* out) {
    std::fill(out, out + channels, 0.0f);
    gatherAt(context, out);
}

void GatherPreRenderer::gatherAt(ShaderContext& context, float* out) const {
    const Intersection* hit = context.intersection;
    if (!hit || !hit->isValid()) {
        // A miss has no point to gather at, so it matters only to the preview picture.
        if (preview) addColor(out, context.getEnvironmentColor());
        return;
    }
    const Ray& ray = *context.ray;
    const SurfaceShaderInterface* surface = hit->material ? hit->material->surface : nullptr;
    const ShadingSampleInterface* sample = surface ? surface->sample.get() : nullptr;

    // Bakes gather only at the first hit, about the surface's own normal.
    const bool bake = context.renderContext && context.renderContext->frameSettings &&
                      context.renderContext->frameSettings->renderType.get() != RenderTypeRender;
    bool followRefraction = !bake;
    bool followReflection = !bake;
    Vec3<float> gatherNormal = hit->normal;
    if (!bake && sample) {
        const Vec3<float> n = sample->normal(context);
        // A sample that cannot give its normal keeps the hit's.
        if (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f) gatherNormal = n;
    }
    // The override points at a local variable, so the old pointer must be put back before this
    // function returns. An early return added below would leave a dangling pointer in the context.
    Vec3<float>* savedRecord = context.normalOverride;
    context.normalOverride = &gatherNormal;

    Vec3<float> irradiance(0.0f, 0.0f, 0.0f);
    events->gather(context, hit, preview ? &irradiance : nullptr);

    // Without a shading sample the surface counts as fully opaque. The refraction branch below
    // relies on this: zero transparency fails its luminance test, so the sample is not null where
    // it is dereferenced there.
    const Color transparency = sample ? sample->transparencySecondary(context) : Color(0.0f, 0.0f, 0.0f, 0.0f);
    const Color opacity = colorSub(colorWhite, transparency);
    if (preview) {
        constexpr double kInvPi = 0.318309886183791;
        // Irradiance divided by pi is the light leaving a white diffuse surface: an irradiance of
        // 3.14 shows as about 1.0. The ray weight then dims it by the surfaces the path has
        // already crossed.
        const Color e(static_cast<float>(irradiance.x * kInvPi), static_cast<float>(irradiance.y * kInvPi),
                      static_cast<float>(irradiance.z * kInvPi), 1.0f);
        addColor(out, colorMul(colorMul(opacity, e), ray.weight));
    }

    const RenderSettingsBase& settings = contextSettings(context);
    const float bias = settings.bias.get();
    if (ray.depth < depthLimit(settings.maxRayDepth.get())) {
        // The luminance test looks at this surface's factor alone, not at the accumulated weight.
        // Two surfaces of 0.1 each are both followed, although the weight behind them is 0.01.
        if (followRefraction && ray.refractionDepth < depthLimit(settings.refractionDepth.get()) &&
            transparency.luminance() > kDarkLimit) {
            Ray child(ray);
            child.parent = context.ray;
            // The start is pushed past the surface along the ray, so that the child does not hit
            // the same point again.
            child.origin = hit->position + ray.direction * bias;
            child.depth = nextDepth(child.depth);
            child.flags ^= Ray::kFlagInside;
            child.weight = colorMul(child.weight, transparency);
            if (sample->refractions()) {
                child.refractionDepth = nextDepth(child.refractionDepth);
                child.type = RayRefraction;
                bool totalReflection = false;
                // An index of 1 is read as travelling outside. With a material index of 1.5, entry
                // refracts from 1 to 1.5 and stores 1.5, and the next refracting surface goes from
                // 1.5 back to 1. Just one index is kept, so nested media are not tracked. On total
                // reflection while leaving, the ray keeps its index because it stays in the
                // medium.
                if (child.ior == 1.0f) {
                    const float eta = sample->refractiveIndex(context);
                    child.direction = vec3Refract(ray.direction, hit->normal, 1.0f, eta, &totalReflection);
                    child.ior = eta;
                } else {
                    child.direction = vec3Refract(ray.direction, hit->normal, child.ior, 1.0f, &totalReflection);
                    if (!totalReflection) child.ior = 1.0f;
                }
            }
            // Counted for straight and bent rays alike, whereas the refraction depth grows only
            // when the surface refracts.
            child.transparencyDepth = nextDepth(child.transparencyDepth);
            traceGather(child, context, out);
        }
        if (followReflection && sample && ray.reflectionDepth < depthLimit(settings.reflectionDepth.get())) {
            const Color f = colorMul(sample->specularReflectanceSecondary(context),
                                     sample->reflectivityColorSecondary(context));
            if (f.luminance() > kDarkLimit) {
                Ray child(ray);
                child.parent = context.ray;
                child.depth = nextDepth(child.depth);
                child.reflectionDepth = nextDepth(child.reflectionDepth);
                child.weight = colorMul(child.weight, f);
                child.type = RayReflection;
                child.direction = vec3Reflect(ray.direction, hit->normal);
                // The mirror direction follows the hit normal, but the start is lifted along the
                // geometric normal, which belongs to the actual surface rather than to its
                // interpolated shading.
                child.origin = hit->position + hit->geometricNormal * bias;
                traceGather(child, context, out);
            }
        }
    }
    context.normalOverride = savedRecord;
}

void GatherPreRenderer::traceGather(Ray& ray, ShaderContext& parent, float* out) const {
    RayHit raw;
    if (!parent.intersect(ray, raw, 0.0f)) {
        if (!preview) return;
        // The miss is described in a copy, because the caller goes on using its own context for
        // the reflected ray and for restoring the normal override.
        ShaderContext leaving(parent);
        leaving.intersection = nullptr;
        leaving.ray = &ray;
        addColor(out, leaving.getEnvironmentColor());
        return;
    }
    TracedHit traced(parent, ray, raw);
    // A hit that cannot be turned into a shading context ends the path and adds nothing.
    if (!traced.valid) return;
    traced.context.secondary = parent.secondary;
    gatherAt(traced.context, out);
}

} // namespace kx

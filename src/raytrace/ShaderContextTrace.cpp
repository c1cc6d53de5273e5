// The shader context's casting, shading and shadow services.
#include "raytrace/ShaderContext.h"

#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShadowCache.h"
#include "raytrace/TracedHit.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Camera.h"
#include "scene/Instance.h"
#include "scene/LightManager.h"
#include "scene/LightSourceBase.h"
#include "scene/Primitive.h"
#include "shading/interfaces/EnvironmentShaderInterface.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/RenderPass.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace kx {

namespace {

// Shades a converted hit the way the tile renderer does: the pass's
// evaluate when it overrides shading, else the material's shade.
Color shadeTracedHit(TracedHit& traced) {
    Color out = colorBlack;
    const RenderContext* rc = traced.context.renderContext;
    const RenderPass* pass = rc ? rc->renderPass : nullptr;
    const MaterialInterface* material = traced.record.material;
    if (material && pass) {
        shadeWithPass(*pass, *material, traced.context, out);
    } else if (pass && pass->overridesShading) {
        pass->evaluate(traced.context, nullptr, out);
    } else if (material && material->surface) {
        material->surface->shade(traced.context, out);
    }
    return out;
}

// Whether `light` reaches `instance` by the light links: lights never
// numbered and instances beyond a light's bits always do.
bool lightReaches(const LightManager* manager, const LightSourceBase* light, const Instance* instance) {
    if (!manager || !light || !instance) return true;
    const std::vector<std::vector<bool>>& bits = manager->getObjectBits();
    if (light->index >= bits.size()) return true;
    const std::vector<bool>& reached = bits[light->index];
    const auto object = static_cast<uint32_t>(instance->index);
    return object >= reached.size() || reached[object];
}

// The serial counter of the rays `context` makes on its thread.
uint32_t& raySerials(const ShaderContext& context) {
    return context.renderContext ? context.renderContext->raySerialCounter() : Ray::threadSerials();
}

} // namespace

// ---------------------------------------------------------------- casting

bool ShaderContext::intersect(Ray& castRay, RayHit& hit, float maxDistance) {
    if (!renderContext || !renderContext->grid) {
        hit.distance = -1.0f;
        return false;
    }
    RayCounter& counter = renderContext->getRayCounter();
    if (maxDistance > 0.0f) return renderContext->grid->intersect(castRay, hit, maxDistance, counter);
    return renderContext->grid->intersect(castRay, hit, counter);
}

float ShaderContext::traceDistance(Ray& castRay) {
    RayHit hit;
    return intersect(castRay, hit, 0.0f) ? hit.distance : FLT_MAX;
}

namespace {

// Whether an occlusion query from `context` is a plain search of the
// undisplaced geometry: a surface that may occlude itself, searched as it
// stands, with no probe to move.
bool plainOcclusionQuery(const ShaderContext& context, float startOffset) {
    const Instance* self = context.intersection ? context.intersection->instance : nullptr;
    return startOffset <= contextSettings(context).bias.get() && self && self->renderFlags.hasSelfOcclusion();
}

} // namespace

const CompleteGrid* ShaderContext::plainOcclusionGrid(const GatherParameters& parameters, float startOffset) const {
    if (parameters.throughTransparency || parameters.selfMode == GatherParameters::kSelfSkipped ||
        parameters.selfMode == GatherParameters::kSelfUnoccluded)
        return nullptr;
    if (!renderContext || !renderContext->grid || !plainOcclusionQuery(*this, startOffset)) return nullptr;
    return renderContext->grid;
}

bool ShaderContext::occluded(Ray& castRay, float maxDistance, float startOffset) {
    if (renderContext && renderContext->grid && plainOcclusionQuery(*this, startOffset))
        return renderContext->grid->occludedUndisplaced(castRay, maxDistance, renderContext->getRayCounter());
    RayHit hit;
    return occlusionIntersect(castRay, hit, maxDistance, startOffset);
}

bool ShaderContext::occlusionIntersect(Ray& castRay, RayHit& hit, float maxDistance, float startOffset) {
    if (!renderContext || !renderContext->grid) {
        hit.distance = -1.0f;
        return false;
    }
    const CompleteGrid& grid = *renderContext->grid;
    RayCounter& counter = renderContext->getRayCounter();
    const float bias = contextSettings(*this).bias.get();
    const Instance* self = intersection ? intersection->instance : nullptr;
    const bool skipSelf = !(self && self->renderFlags.hasSelfOcclusion());
    if (plainOcclusionQuery(*this, startOffset)) return grid.intersectUndisplaced(castRay, hit, maxDistance, counter);
    const Vec3<float> direction = castRay.direction;

    // Probes are castRay itself moved to `offset` along its direction from
    // its origin: no copy per ray. A returned hit's distance is made relative
    // to that origin. What a probe changes is put back on every return: the
    // origin, the flags (the walk marks a probe dynamic, and only castRay's
    // ancestors with it, as it did when probes were copies) and the splat.
    struct Restore {
        Ray& ray;
        const Vec3<float> origin;
        const uint8_t flags;
        const float* const splat;
        ~Restore() {
            ray.origin = origin;
            ray.flags = flags;
            ray.sseBuffer = splat;
        }
    };
    Ray& probe = castRay;
    const Restore restore{castRay, castRay.origin, castRay.flags, castRay.sseBuffer};
    const auto probeAt = [&](float offset) { probe.origin = restore.origin + direction * offset; };
    const auto found = [&](float offset) {
        hit.distance += offset;
        return true;
    };
    if (startOffset <= bias) {
        float skipped = 0.0f;
        while (skipped < maxDistance) {
            if (!grid.intersectUndisplaced(probe, hit, maxDistance, counter)) return false;
            if (hit.instance != self) return found(skipped);
            skipped += hit.distance + bias + 1e-6f;
            probeAt(skipped);
        }
        // So many hits on the shaded instance: search as from a displaced
        // surface instead.
    }

    // The flat surface under a displaced hit may lie up to startOffset
    // behind the origin: start there, and count hits only once the running
    // sum of distances has passed the offset again.
    float offset = -startOffset;
    probeAt(offset);
    float sum = -startOffset;
    float previous = std::fabs(sum);
    while (grid.intersectUndisplaced(probe, hit, maxDistance, counter)) {
        sum += hit.distance;
        if ((hit.instance != self || !skipSelf) && sum > startOffset) return found(offset);
        if (std::fabs(sum) > previous) return found(offset);
        previous = std::fabs(sum);
        offset += hit.distance + bias + 1e-6f;
        probeAt(offset);
    }
    return false;
}

// ---------------------------------------------------------------- shading

namespace {

// What a child context over `childRay` sees where the ray leaves the scene.
Color childEnvironment(const ShaderContext& parent, Ray& childRay) {
    ShaderContext child(parent);
    child.ray = &childRay;
    return child.getEnvironmentColor();
}

} // namespace

Color ShaderContext::shadeRay(Ray& childRay) {
    childRay.parent = ray;
    if (ray) childRay.time = ray->time;
    RayHit hit;
    if (childRay.type == RayEnvironment || !intersect(childRay, hit, 0.0f)) return childEnvironment(*this, childRay);
    TracedHit traced(*this, childRay, hit);
    return traced.valid ? shadeTracedHit(traced) : traced.context.getEnvironmentColor();
}

Color ShaderContext::getEnvironmentColor() {
    Color sum = colorBlack;
    if (extraEnvironments)
        for (const EnvironmentShaderInterface* environment : *extraEnvironments)
            colorAddInPlace(sum, environment->environmentColor(*this));
    if (!ray) return sum;
    if (ray->environment) {
        colorAddInPlace(sum, ray->environment->environmentColor(*this));
    } else if (renderContext && renderContext->camera) {
        float intensity = 1.0f;
        if (const EnvironmentShaderInterface* environment = renderContext->camera->getEnvironment(*ray, intensity))
            colorAddInPlace(sum, colorScale(environment->environmentColor(*this), intensity));
    }
    return sum;
}

Color ShaderContext::traceWithFalloff(Ray& childRay, float falloffStart, float falloffEnd) {
    // Equal distances would divide by zero; a thousandth keeps the blend a
    // step.
    if (falloffEnd == falloffStart) falloffEnd = falloffStart + 0.001f;
    RayHit hit;
    if (childRay.type == RayEnvironment || !intersect(childRay, hit, 0.0f) || hit.distance > falloffEnd)
        return childEnvironment(*this, childRay);
    TracedHit traced(*this, childRay, hit);
    if (!traced.valid) return traced.context.getEnvironmentColor();
    const Color shaded = shadeTracedHit(traced);
    const float d = hit.distance;
    if (d < falloffStart) return shaded;
    const float t = (d - falloffStart) / (falloffEnd - falloffStart);
    const float f = (3.0f - 2.0f * t) * t * t;
    return colorLerp(traced.context.getEnvironmentColor(), shaded, f);
}

Color ShaderContext::traceImagePlane() {
    if (!ray) return colorBlack;
    Ray childRay(*ray, raySerials(*this));
    childRay.type = RayImagePlane;
    return shadeRay(childRay);
}

Color ShaderContext::traceTransparency(const Color& transparency) {
    if (!ray || !intersection) return colorBlack;
    const RenderSettingsBase& settings = contextSettings(*this);
    if (ray->transparencyDepth >= depthLimit(settings.transparencyDepth.get())) return colorBlack;
    if (!(transparency.luminance() > settings.refractionThreshold.get())) return colorBlack;
    if (!(ray->pathWeight.luminance() > 0.004f)) return colorBlack;
    Ray childRay(*ray, raySerials(*this));
    const Vec3<float>& ng = intersection->geometricNormal;
    // Onto the far side of the surface, whichever way the normal faces.
    const float side = ray->direction.dot(ng) > 0.0f ? 1.0f : -1.0f;
    childRay.origin = intersection->position + ng * (settings.bias.get() * side);
    childRay.transparencyDepth = nextDepth(ray->transparencyDepth);
    childRay.weight = transparency;
    childRay.pathWeight = colorMul(ray->pathWeight, transparency);
    return shadeRay(childRay);
}

namespace {

// What the two reflection traces share beyond their direction and type.
struct MirrorRequest {
    uint8_t type;
    const Color& color;
    int maxDepth;
    EnvironmentShaderInterface* environment;
    bool falloff;
    float falloffStart;
    float falloffEnd;
};

// The reflected ray of `request` along `direction`, bent above the geometric
// surface when it points below it (written back).
Color traceMirror(ShaderContext& context, Vec3<float>& direction, const MirrorRequest& request) {
    const Ray& incoming = *context.ray;
    const Intersection& hit = *context.intersection;
    const RenderSettingsBase& settings = contextSettings(context);
    const bool reflects = static_cast<int>(incoming.depth) < request.maxDepth &&
                          incoming.reflectionDepth < depthLimit(settings.reflectionDepth.get()) &&
                          incoming.depth < depthLimit(settings.maxRayDepth.get());
    const Color weight = colorMul(request.color, incoming.pathWeight);
    if (!(weight.luminance() > settings.reflectionThreshold.get())) return colorBlack;

    const Vec3<float>& ng = hit.geometricNormal;
    if (direction.dot(ng) < 0.0f) {
        direction = vec3Normalized(direction - ng * direction.dot(ng));
        direction = vec3Normalized(direction + ng * 0.01f);
    }
    Ray childRay(incoming, raySerials(context));
    childRay.type = reflects ? request.type : static_cast<uint8_t>(RayEnvironment);
    childRay.environment = request.environment;
    // The primitive reflects the differentials of the incoming direction.
    if (hit.primitive && hit.instance)
        hit.primitive->reflectDifferentials(childRay, *hit.instance, hit.isFlipped(), hit.position, hit.normal);
    childRay.direction = direction;
    childRay.origin = hit.position + ng * settings.bias.get();
    childRay.weight = request.color;
    childRay.pathWeight = weight;
    childRay.depth = nextDepth(incoming.depth);
    childRay.reflectionDepth = nextDepth(incoming.reflectionDepth);
    if (request.falloff) return context.traceWithFalloff(childRay, request.falloffStart, request.falloffEnd);
    return context.shadeRay(childRay);
}

} // namespace

Color ShaderContext::traceReflection(const Vec3<float>& normal, const Color& color, int maxDepth,
                                     EnvironmentShaderInterface* environment, bool falloff, float falloffStart,
                                     float falloffEnd) {
    if (!ray || !intersection || ray->type == RayFinalGather) return colorBlack;
    Vec3<float> direction = vec3Reflect(ray->direction, normal);
    return traceMirror(*this, direction,
                       {RayReflection, color, maxDepth, environment, falloff, falloffStart, falloffEnd});
}

Color ShaderContext::traceGlossyReflection(const Vec3<float>&, const Color& color, Vec3<float>& direction,
                                           int maxDepth, EnvironmentShaderInterface* environment, bool falloff,
                                           float falloffStart, float falloffEnd) {
    if (!ray || !intersection) return colorBlack;
    return traceMirror(*this, direction,
                       {RayGlossyReflection, color, maxDepth, environment, falloff, falloffStart, falloffEnd});
}

Color ShaderContext::traceRefraction(bool leaving, const Vec3<float>& direction, const Color& color, int maxDepth,
                                     float ior) {
    if (!ray || !intersection) return colorBlack;
    const RenderSettingsBase& settings = contextSettings(*this);
    if (!(color.luminance() > settings.refractionThreshold.get())) return colorBlack;
    Ray childRay(*ray, raySerials(*this));
    childRay.flags = leaving ? static_cast<uint8_t>(childRay.flags & ~Ray::kFlagInside)
                             : static_cast<uint8_t>(childRay.flags | Ray::kFlagInside);
    childRay.direction = direction;
    childRay.ior = ior;
    childRay.origin = intersection->position + direction * (settings.bias.get() * 0.1f);
    childRay.weight = color;
    childRay.depth = nextDepth(ray->depth);
    childRay.refractionDepth = nextDepth(ray->refractionDepth);
    childRay.setDifferential(
        ray->getDifferential().projectToPlane(intersection->normal, ray->direction, intersection->distance));
    const bool refracts = static_cast<int>(ray->refractionDepth) < maxDepth &&
                          ray->refractionDepth < depthLimit(settings.refractionDepth.get()) &&
                          ray->depth < depthLimit(settings.maxRayDepth.get());
    childRay.type = refracts ? RayRefraction : RayEnvironment;
    return shadeRay(childRay);
}

// ---------------------------------------------------------------- shadows

namespace {

// The filter of a transparent surface a shadow ray passes, `t` along the
// ray in direction `d`: its transparency, dimmed by the shadow attenuation
// where the surface is seen edge-on, lifted by translucence near the ray's
// origin.
Color shadowFilter(TracedHit& traced, const Color& transparency, const Vec3<float>& d, float t) {
    Color filter = transparency;
    const ShadingSampleInterface* sample = traced.record.material->surface->sample.get();
    if (!sample) return filter;
    const float attenuation = sample->shadowAttenuation(traced.context);
    const Vec3<float> n = sample->normal(traced.context);
    filter = colorScale(filter, std::max(0.0f, 1.0f - attenuation * (n.dot(d) + 1.0f)));
    const float depth = sample->translucenceDepth(traced.context);
    if (depth != 0.0f) {
        const float g = (depth - t) / depth;
        if (g > 1.0f) {
            filter.r = filter.g = filter.b = 1.0f;
        } else if (g > 0.0f) {
            filter.r = filter.r * (1.0f - g) + g;
            filter.g = filter.g * (1.0f - g) + g;
            filter.b = filter.b * (1.0f - g) + g;
        }
        filter.r = std::min(filter.r, 1.0f);
        filter.g = std::min(filter.g, 1.0f);
        filter.b = std::min(filter.b, 1.0f);
    }
    return filter;
}

} // namespace

Color ShaderContext::traceShadow(const Vec3<float>& from, const Vec3<float>& lightPoint, const Instance* instance,
                                 const LightSourceBase* light) {
    const Vec3<float> toLight = lightPoint - from;
    const float dist = toLight.length();
    // Nothing can lie between a point and itself (and D would be NaN).
    if (!ray || !renderContext || !(dist > 0.0f)) return colorWhite;
    const Vec3<float> d = toLight / dist;
    const RenderSettingsBase& settings = contextSettings(*this);
    const float bias = settings.bias.get();

    Ray shadowRay(renderContext->raySerialCounter());
    shadowRay.parent = ray;
    shadowRay.time = ray->time;
    shadowRay.direction = d;
    shadowRay.origin = intersection ? from + intersection->geometricNormal * (intersection->shadowBias + bias) : from;
    shadowRay.depth = ray->depth;
    shadowRay.type = RayShadow;
    shadowRay.sampleIndex = ray->sampleIndex;
    // The offset rays meet at the light.
    shadowRay.dOdx = ray->dOdx;
    shadowRay.dOdy = ray->dOdy;
    shadowRay.dDdx = -ray->dOdx / dist;
    shadowRay.dDdy = -ray->dOdy / dist;

    const uint32_t key = uint32_t{ray->type} * 79u + uint32_t{ray->depth} * 347u + (light ? light->id : 0u) * 971u;
    ShadowCache* cache = renderContext->shadowCacheInUse();
    if (cache && cache->lookup(key, shadowRay, dist)) return colorBlack;

    const bool selfShadows = instance && instance->renderFlags.hasSelfOcclusion();
    const bool linked = !settings.shadowsIgnoreLightLinks.get();
    const LightManager* manager = renderContext->lightManager;
    const unsigned maxDepth = depthLimit(settings.maxRayDepth.get());
    Color transmission = colorWhite;
    float remaining = dist;
    while (shadowRay.depth <= maxDepth) {
        RayHit hit;
        bool counts = false;
        while (remaining > 0.0f && intersect(shadowRay, hit, remaining)) {
            counts = (hit.instance != instance || selfShadows) &&
                     (!linked || lightReaches(manager, light, hit.instance));
            if (counts) break;
            // The origin moves past the skipped hit, so the distance left to
            // the light shrinks by the whole move: shrinking it by the hit
            // distance alone would let surfaces behind the light shadow.
            const float advance = hit.distance + bias + 0.001f;
            shadowRay.origin += d * advance;
            remaining -= advance;
        }
        if (!counts) break;

        const MaterialInterface* material = hitMaterial(hit);
        const bool opaque = !material || !material->surface || material->surface->opaque;
        Color filter;
        bool passes = false;
        if (!opaque) {
            TracedHit traced(*this, shadowRay, hit);
            Color transparency;
            passes = traced.transparency(transparency);
            if (passes) filter = shadowFilter(traced, transparency, d, hit.distance);
        }
        if (!passes) {
            if (cache && hit.primitive && hit.instance) cache->store(key, *hit.primitive, *hit.instance);
            return colorBlack;
        }
        transmission = colorMul(transmission, filter);
        if (transmission.luminance() < 0.01f) return transmission;

        shadowRay.depth = nextDepth(shadowRay.depth);
        const float advance = hit.distance + bias + 0.0001f;
        shadowRay.origin += d * advance;
        remaining -= advance;
    }
    return transmission;
}

} // namespace kx

// The shader context's light loop, direct-light sums and hemisphere gathers.
#include "raytrace/ShaderContext.h"

#include "config/RenderSettings.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "raytrace/base/Ray.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/DisplacementRayOffset.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/GatherSamplerInterface.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/IndirectLightInterface.h"
#include "raytrace/LightLoopInterface.h"
#include "raytrace/RenderContext.h"
#include "raytrace/RunServices.h"
#include "raytrace/TracedHit.h"
#include "scene/Instance.h"
#include "scene/LightIterator.h"
#include "scene/LightManager.h"
#include "scene/LightSourceBase.h"
#include "scene/motion/MotionHitInterpolator.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/PassBits.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kx {

// ---------------------------------------------------------------- lights

namespace {

enum class LightSelection { All, Direct, Indirect };

// Whether the loop takes a light of the selection; `cosine` gets its cosine
// at (P, N), which facing selections keep whatever its sign.
bool selectedCosine(const LightLoopInterface& loop, const LightSourceBase& light, const Vec3<float>& P,
                    const Vec3<float>& N, const Vec3<float>* facing, LightSelection selection, float& cosine) {
    const bool indirect = passMaskTest(light.passBits, kPassIndirectIllum);
    if ((selection == LightSelection::Direct && indirect) || (selection == LightSelection::Indirect && !indirect))
        return false;
    cosine = loop.getCosine(light, P, N);
    if (facing) return !(loop.getCosine(light, P, *facing) < 0.0f);
    return cosine > 0.0f;
}

// The lights reaching the hit, summed with the hit record moved to (P, N)
// for the duration: lights and their shadow rays read the record.
Color sumLights(ShaderContext& context, const Vec3<float>& P, const Vec3<float>& N, const Vec3<float>* facing,
                LightSelection selection) {
    const LightManager* manager = context.renderContext ? context.renderContext->lightManager : nullptr;
    if (!manager) return colorBlack;
    const LightLoopInterface* loop = context.getServices().needLights();
    if (!loop) return colorBlack;
    Intersection* hit = context.intersection;
    Vec3<float> savedPosition;
    Vec3<float> savedNormal;
    if (hit) {
        savedPosition = hit->position;
        savedNormal = hit->normal;
        hit->position = P;
        hit->normal = N;
    }
    Color sum = colorBlack;
    LightIterator lights;
    manager->getLightsAt(lights, P, hit ? hit->instance : nullptr);
    while (const LightSourceBase* light = lights.next()) {
        float cosine = 0.0f;
        if (!selectedCosine(*loop, *light, P, N, facing, selection, cosine)) continue;
        colorAddInPlace(sum, colorScale(loop->getColor(*light, P, N, context, true), cosine));
    }
    if (hit) {
        hit->position = savedPosition;
        hit->normal = savedNormal;
    }
    return sum;
}

} // namespace

void ShaderContext::getLights(LightIterator& out) const {
    const LightManager* manager = renderContext ? renderContext->lightManager : nullptr;
    if (!manager || !intersection) return;
    manager->getLightsAt(out, intersection->position, intersection->instance);
}

Vec3<float> ShaderContext::getIndirectIrradiance() {
    const IndirectLightInterface* lighting = getServices().needIndirectLight();
    return lighting ? lighting->getIndirectIrradiance(*this) : Vec3<float>(0, 0, 0);
}

const RunServices& ShaderContext::getServices() const {
    return renderContext ? renderContext->getServices() : RunServices::none();
}

Color ShaderContext::illuminateAt(const Vec3<float>& P, const Vec3<float>& N) {
    return sumLights(*this, P, N, nullptr, LightSelection::All);
}

Color ShaderContext::sumDirectLight(const Vec3<float>& P, const Vec3<float>& N) {
    return sumLights(*this, P, N, nullptr, LightSelection::Direct);
}

Color ShaderContext::sumPassLight(const Vec3<float>& P, const Vec3<float>& N) {
    return sumLights(*this, P, N, nullptr, LightSelection::Indirect);
}

Color ShaderContext::sumDirectLightFacing(const Vec3<float>& P, const Vec3<float>& N, const Vec3<float>& Nf) {
    return sumLights(*this, P, N, &Nf, LightSelection::Direct);
}

bool ShaderContext::shadowsEnabled() const {
    if (!passMaskTest(passMask, kPassShadow) || !intersection || !ray) return false;
    const Instance* instance = intersection->instance;
    const uint32_t flags = instance ? instance->renderFlags.flags : intersection->renderFlags;
    if (!(flags & RenderStats::kReceiveShadows)) return false;
    return ray->depth < contextSettings(*this).shadowDepth.get();
}

// ---------------------------------------------------------------- gather spaces

namespace {

// The frame of `parameters.space` at the context's hit; false with a zero
// frame for an unknown space (logged) or a hit space without a hit.
bool gatherFrame(const ShaderContext& context, const GatherParameters& parameters, Vec3<float>& u, Vec3<float>& v,
                 Vec3<float>& w) {
    u = v = w = Vec3<float>(0, 0, 0);
    const int32_t space = parameters.space;
    if (space < 0 || space > 6) {
        printMessage(ERROR, kChannelShading, "ShaderContext.gather: unknown/unsupported space");
        return false;
    }
    const Intersection* hit = context.intersection;
    if (space >= 1 && space <= 5 && (!hit || (space == 5 && !context.ray))) return false;
    const Vec3<float> normal = context.normalOverride ? *context.normalOverride : (hit ? hit->normal : w);
    switch (space) {
    case 0:
        u = Vec3<float>(1, 0, 0);
        v = Vec3<float>(0, 1, 0);
        w = Vec3<float>(0, 0, 1);
        break;
    case 1: {
        const Mtx4<float> m = hit->instance ? hit->instance->getObjectToWorld() : Mtx4<float>();
        u = mtx4TransformVector(m, Vec3<float>(1, 0, 0));
        v = mtx4TransformVector(m, Vec3<float>(0, 1, 0));
        w = mtx4TransformVector(m, Vec3<float>(0, 0, 1));
        break;
    }
    case 2:
        u = hit->tangent;
        v = hit->bitangent;
        w = hit->normal;
        break;
    case 3:
        w = vec3Normalized(normal);
        vec3OrthonormalBasis(w, u, v);
        break;
    case 4:
        w = vec3Normalized(hit->geometricNormal);
        vec3OrthonormalBasis(w, u, v);
        break;
    case 5: {
        const Vec3<float>& d = context.ray->direction;
        Vec3<float> r = vec3Reflect(d, normal);
        Vec3<float> g = hit->geometricNormal;
        if (g.dot(d) > 0.0f) g = -g;
        // Below the surface: turn the reflection into the surface plane,
        // nudged off it.
        if (r.dot(g) < 0.0f) r = vec3Normalized(vec3Cross(g, vec3Cross(r, g)) + Vec3<float>(1e-6f, 1e-6f, 1e-6f));
        w = r;
        vec3OrthonormalBasis(w, u, v);
        break;
    }
    default:
        u = parameters.axisU;
        v = parameters.axisV;
        w = parameters.axisW;
        break;
    }
    return true;
}

} // namespace

bool ShaderContext::computeGatherSpace(const GatherParameters& parameters, GatherSamplerInterface& sampler) const {
    Vec3<float> u;
    Vec3<float> v;
    Vec3<float> w;
    const bool known = gatherFrame(*this, parameters, u, v, w);
    sampler.setFrame(u, v, w);
    return known;
}

// ---------------------------------------------------------------- gather rays

GatherRayResult ShaderContext::traceGatherRay(Ray& gatherRay, const GatherParameters& parameters, float startOffset,
                                              bool distances) {
    const RenderSettingsBase& settings = contextSettings(*this);
    const float bias = settings.bias.get();
    const float maxDistance = parameters.maxDistance;
    const Instance* self = parameters.selfInstance;
    const int32_t mode = parameters.selfMode;
    RayHit hit;
    if (!parameters.throughTransparency && mode != GatherParameters::kSelfSkipped &&
        mode != GatherParameters::kSelfUnoccluded) {
        if (!distances) {
            if (!occluded(gatherRay, maxDistance, startOffset)) return {false, 1.0f, maxDistance};
            return {true, 0.0f, maxDistance};
        }
        if (!occlusionIntersect(gatherRay, hit, maxDistance, startOffset)) return {false, 1.0f, maxDistance};
        return {true, 0.0f, hit.distance};
    }

    // Hits are examined in turn; `travelled` is how far the ray's origin has
    // moved, so that every query ends at maxDistance from where it started.
    // The start offset applies to the first query only: later ones start
    // past a surface, not on the displaced hit.
    ShaderContext child(*this);
    child.secondary = 1;
    const unsigned layers = std::min(depthLimit(settings.maxRayDepth.get()),
                                     depthLimit(settings.giTransparencyDepth.get()));
    float visibility = 1.0f;
    float travelled = 0.0f;
    float offset = startOffset;
    unsigned passed = 0;
    while (travelled < maxDistance && child.occlusionIntersect(gatherRay, hit, maxDistance - travelled, offset)) {
        offset = 0.0f;
        const bool onSelf = self && hit.instance == self;
        if (onSelf && mode == GatherParameters::kSelfUnoccluded) return {false, 1.0f, maxDistance};
        const float at = travelled + hit.distance;
        if (!onSelf || mode != GatherParameters::kSelfSkipped) {
            if (!parameters.throughTransparency) return {true, 0.0f, at};
            Color transparency;
            bool passes = passed < layers;
            if (passes) {
                TracedHit traced(child, gatherRay, hit);
                passes = traced.transparency(transparency);
            }
            if (!passes) return {true, 0.0f, at};
            ++passed;
            visibility *= transparency.luminance();
            if (visibility < 0.01f) return {true, visibility, at};
        }
        const float advance = hit.distance + bias + 0.001f;
        gatherRay.origin += gatherRay.direction * advance;
        travelled += advance;
    }
    return {passed > 0, visibility, maxDistance};
}

namespace {

constexpr size_t kMaxCoefficients = size_t{IndirectLightInterface::kMaxBands} * IndirectLightInterface::kMaxBands;

// Three SH coefficient sets, red, green and blue.
struct SHSets {
    std::array<std::array<float, kMaxCoefficients>, 3> channel{};

    // Adds `other` scaled per channel by `weight`.
    void add(const SHSets& other, const Vec3<float>& weight, size_t count) {
        for (uint16_t c = 0; c < 3; ++c)
            for (size_t k = 0; k < count; ++k) channel[c][k] += other.channel[c][k] * weight[c];
    }
};

// What every sample ray of one gather shares.
struct GatherSetup {
    ShaderContext& context;
    const GatherParameters& parameters;
    GatherSamplerInterface& sampler;
    const ShadingSampleInterface& sample; // the shaded hit's GI factors
    const RenderSettingsBase& settings;
    const IndirectLightInterface* lighting; // null without GI
    float pullBack;    // origins move back along the incoming ray this far
    float minDistance; // reported distances are at least this
    float startOffset; // the shaded hit's displacement ray offset
    Vec3<float> u, v, w;
    bool moving; // whether the shaded hit moves over the shutter
};

Vec3<float> rgbOf(const Color& c) { return Vec3<float>(c.r, c.g, c.b); }

Vec3<float> clamp01(const Vec3<float>& c) {
    return Vec3<float>(std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f));
}

// Points `out`, a ray of this gather, at the next sample: a random shutter
// time and the shaded hit's position then, and the given direction,
// differentials and sample index. What a plain occlusion walk changes on a
// ray (its flags) is cleared, so a ray made by makeGatherRay, given a new
// serial and aimed again is the one makeGatherRay would make.
void aimGatherRay(const GatherSetup& setup, Ray& out, const Vec3<float>& direction, const Vec3<float>& dDdx,
                  const Vec3<float>& dDdy, uint32_t sampleIndex) {
    const ShaderContext& context = setup.context;
    // Drawn on a static hit too: the generator's sequence stays the same.
    const float time = context.renderContext->getRandom().nextFloatClamped();
    out.time = time;
    const Vec3<float> at = setup.moving ? positionAtTime(*context.intersection, time) : context.intersection->position;
    out.origin = at - context.ray->direction * setup.pullBack;
    out.direction = direction;
    out.dDdx = dDdx;
    out.dDdy = dDdy;
    out.sampleIndex = sampleIndex;
    out.flags = 0;
}

// A sample ray of `type` from the shaded hit at a random shutter time.
// Final Gather rays take one more diffuse bounce and the full reflection,
// refraction and transparency depths, so their hits spawn none of those.
Ray makeGatherRay(const GatherSetup& setup, uint8_t type, const Vec3<float>& direction, const Vec3<float>& dDdx,
                  const Vec3<float>& dDdy, uint32_t sampleIndex) {
    const ShaderContext& context = setup.context;
    const Ray& incoming = *context.ray;
    Ray out(context.renderContext->raySerialCounter());
    out.parent = context.ray;
    aimGatherRay(setup, out, direction, dDdx, dDdy, sampleIndex);
    out.type = type;
    if (type == RayFinalGather) {
        out.diffuseDepth = nextDepth(incoming.diffuseDepth);
        out.depth = 0;
        out.reflectionDepth = static_cast<uint8_t>(depthLimit(setup.settings.reflectionDepth.get()));
        out.refractionDepth = static_cast<uint8_t>(depthLimit(setup.settings.refractionDepth.get()));
        out.transparencyDepth = static_cast<uint8_t>(depthLimit(setup.settings.transparencyDepth.get()));
    }
    return out;
}

// The current sample's direction and differentials from the sampler.
void nextSample(const GatherSetup& setup, Vec3<float>& direction, Vec3<float>& dDdx, Vec3<float>& dDdy) {
    direction = setup.sampler.nextDirection();
    setup.sampler.currentDifferential(dDdx, dDdy);
}

// The current sample's ray in the sampler's next direction.
Ray nextSampleRay(const GatherSetup& setup, uint8_t type, uint32_t sampleIndex) {
    Vec3<float> direction;
    Vec3<float> dDdx;
    Vec3<float> dDdy;
    nextSample(setup, direction, dDdx, dDdy);
    return makeGatherRay(setup, type, direction, dDdx, dDdy, sampleIndex);
}

// What one final-gather ray finds.
struct RadianceSample {
    Vec3<float> color;
    float visibility = 1.0f;
    float distance = 0.0f;
    bool hit = false;
};

// Follows a final-gather ray through at most the GI transparency depth of
// surfaces. At each surface of an instance that casts GI the GI handler's
// radiance is added (as RGB, or with `sh` as coefficient sets), weighted by
// the transparency of the surface passed just before it. Without `sh`, the
// environment is added where the ray leaves the scene, unweighted.
RadianceSample followGatherRay(const GatherSetup& setup, Ray& gatherRay, SHSets* sh, int bands) {
    const GatherParameters& parameters = setup.parameters;
    ShaderContext child(setup.context);
    child.secondary = 1;
    const auto addEnvironment = [&](RadianceSample& sample) {
        if (sh) return;
        ShaderContext leaving(child);
        leaving.ray = &gatherRay;
        sample.color += rgbOf(leaving.getEnvironmentColor());
    };

    RadianceSample out;
    out.distance = parameters.rayLength;
    RayHit hit;
    if (!child.occlusionIntersect(gatherRay, hit, parameters.rayLength, setup.startOffset)) {
        addEnvironment(out);
        return out;
    }
    out.hit = true;
    out.distance = hit.distance;
    const float bias = setup.settings.bias.get();
    const unsigned layers = std::min(depthLimit(setup.settings.maxRayDepth.get()),
                                     depthLimit(setup.settings.giTransparencyDepth.get()));
    const size_t count = static_cast<size_t>(bands) * static_cast<size_t>(bands);
    Color weight = colorWhite;
    Color product = colorWhite;
    float remaining = parameters.rayLength;
    unsigned passed = 0;
    while (true) {
        TracedHit traced(child, gatherRay, hit);
        if (setup.lighting && traced.valid && (traced.record.renderFlags & RenderStats::kCastsGI)) {
            if (sh) {
                SHSets surface;
                setup.lighting->getDiffuseRadianceSH(traced.context, surface.channel[0].data(),
                                                     surface.channel[1].data(), surface.channel[2].data(), bands);
                sh->add(surface, rgbOf(weight), count);
            } else {
                out.color += vec3Mul(setup.lighting->getDiffuseRadiance(traced.context), rgbOf(weight));
            }
        }
        Color transparency;
        if (passed >= layers || !traced.transparency(transparency)) {
            out.visibility = 0.0f;
            return out;
        }
        ++passed;
        out.visibility *= transparency.luminance();
        product = colorMul(product, transparency);
        weight = transparency;
        if (product.luminance() < 0.01f) return out;
        gatherRay.depth = nextDepth(gatherRay.depth);
        // As for shadow rays, the length left shrinks by the whole move.
        const float advance = hit.distance + bias + 0.0001f;
        gatherRay.origin += gatherRay.direction * advance;
        remaining -= advance;
        if (!(remaining > 0.0f) || !child.occlusionIntersect(gatherRay, hit, remaining, 0.0f)) {
            addEnvironment(out);
            return out;
        }
    }
}

// The number of samples a gather takes: its own count or the sampler's
// minimum, whichever is larger.
int32_t gatherSampleCount(const GatherSetup& setup) {
    return std::max(setup.parameters.sampleCount, setup.sampler.getMinimumSamples());
}

void gatherOcclusion(const GatherSetup& setup) {
    const GatherParameters& parameters = setup.parameters;
    const int32_t n = gatherSampleCount(setup);
    const bool distances = setup.sampler.readsDistances();
    // Where one walk answers each ray, the rules are worked out once.
    const CompleteGrid* const plain = distances ? nullptr : setup.context.plainOcclusionGrid(parameters, setup.startOffset);
    RayCounter* const counter = plain ? &setup.context.renderContext->getRayCounter() : nullptr;
    // A plain walk changes only the flags of a ray (and its ancestors'), so
    // one ray serves all the gather's samples, made as makeGatherRay makes
    // one and aimed anew for each with its own serial.
    uint32_t noSerials = 0;
    Ray reused(noSerials);
    reused.parent = setup.context.ray;
    reused.type = RayOcclusion;
    for (int32_t i = 0; i < n && !setup.sampler.isFinished(); ++i) {
        const uint32_t sampleIndex = setup.context.ray->sampleIndex + uint32_t(i) + 1u;
        GatherRayResult result;
        if (plain) {
            Vec3<float> direction;
            Vec3<float> dDdx;
            Vec3<float> dDdy;
            nextSample(setup, direction, dDdx, dDdy);
            reused.serial = static_cast<int32_t>(setup.context.renderContext->raySerialCounter()++);
            aimGatherRay(setup, reused, direction, dDdx, dDdy, sampleIndex);
            result = plain->occludedUndisplaced(reused, parameters.maxDistance, *counter)
                         ? GatherRayResult{true, 0.0f, parameters.maxDistance}
                         : GatherRayResult{false, 1.0f, parameters.maxDistance};
        } else {
            Ray occlusionRay = nextSampleRay(setup, RayOcclusion, sampleIndex);
            result = setup.context.traceGatherRay(occlusionRay, parameters, setup.startOffset, distances);
        }
        const float v = result.distance > parameters.maxDistance ? 1.0f : result.visibility;
        const float d = std::max(result.distance, setup.minDistance);
        const uint32_t flags = result.hit ? 0u : GatherSamplerInterface::kNothingHit;
        setup.sampler.addSample(Vec3<float>(v, v, v), 1.0f - v, d, flags);
    }
}

void gatherRadiance(const GatherSetup& setup) {
    const GatherParameters& parameters = setup.parameters;
    const ShaderContext& context = setup.context;
    const int32_t n = gatherSampleCount(setup);
    for (int32_t i = 0; i < n && !setup.sampler.isFinished(); ++i) {
        Vec3<float> color = parameters.belowColor;
        float visibility = 0.0f;
        float distance = parameters.rayLength;
        uint32_t flags = 0;
        const Vec3<float> direction = setup.sampler.nextDirection();
        if (!(parameters.hemisphereOnly && direction.dot(context.intersection->normal) <= 0.0f)) {
            Vec3<float> dDdx;
            Vec3<float> dDdy;
            setup.sampler.currentDifferential(dDdx, dDdy);
            Ray gatherRay = makeGatherRay(setup, RayFinalGather, direction, dDdx, dDdy, context.ray->sampleIndex);
            const RadianceSample found = followGatherRay(setup, gatherRay, nullptr, 0);
            color = found.color;
            visibility = found.visibility;
            distance = found.distance;
            flags = found.hit ? 0u : GatherSamplerInterface::kNothingHit;
            if (setup.lighting)
                setup.lighting->adjustIntensitySaturation(context, setup.sample, context.ray->diffuseDepth, color);
            if (parameters.clampResults) color = clamp01(color);
            if (distance > parameters.maxDistance) visibility = 1.0f;
        }
        const float reported = std::max(distance, setup.minDistance);
        if (parameters.falloffEnd > 0.0f) {
            float x = 1.0f;
            if (reported < parameters.falloffStart)
                x = 0.0f;
            else if (reported <= parameters.falloffEnd)
                x = (reported - parameters.falloffStart) / (parameters.falloffEnd - parameters.falloffStart);
            color *= std::pow(1.0f - x, parameters.falloffExponent);
        }
        setup.sampler.addSample(color, 1.0f - visibility, reported, flags);
    }
}

void gatherSH(const GatherSetup& setup) {
    const GatherParameters& parameters = setup.parameters;
    const ShaderContext& context = setup.context;
    const Vec3<float>& normal = context.intersection->normal;
    const int32_t type = parameters.sampleType;
    const bool projects = type == GatherParameters::kDynamicIllumination || type == GatherParameters::kIndirectDynamic;
    const bool occludes = type == GatherParameters::kDynamicIllumination || type == GatherParameters::kDirectDynamic;
    const int bands =
        setup.lighting ? std::clamp(setup.lighting->getSHBands(context), 0, IndirectLightInterface::kMaxBands) : 0;
    const size_t count = static_cast<size_t>(bands) * static_cast<size_t>(bands);

    // Projection of the radiance around the hit onto the SH basis.
    SHSets projected;
    if (projects && count > 0) {
        const uint32_t requested =
            type == GatherParameters::kDynamicIllumination ? parameters.basisSamples / 2 : parameters.basisSamples;
        const uint32_t total = setup.sampler.beginSphere(requested);
        const auto toWorld = [&](const Vec3<float>& d) { return setup.u * d.x + setup.v * d.y + setup.w * d.z; };
        for (uint32_t j = 0; j < total; ++j) {
            Vec3<float> local;
            Vec3<float> dDdx;
            Vec3<float> dDdy;
            setup.sampler.sphereSample(j, local, dDdx, dDdy);
            const Vec3<float> direction = vec3Normalized(toWorld(local));
            const float cosine = direction.dot(normal);
            if (parameters.cosineWeighted && cosine <= 0.0f) continue;
            Ray gatherRay = makeGatherRay(setup, RayFinalGather, direction, toWorld(dDdx), toWorld(dDdy),
                                          context.ray->sampleIndex);
            SHSets found;
            (void)followGatherRay(setup, gatherRay, &found, bands);
            const float weight = (parameters.cosineWeighted ? cosine : 1.0f) / static_cast<float>(total);
            projected.add(found, Vec3<float>(weight, weight, weight), count);
        }
    }

    std::array<float, kMaxCoefficients> basis{};
    const int32_t n = gatherSampleCount(setup);
    for (int32_t i = 0; i < n && !setup.sampler.isFinished(); ++i) {
        Vec3<float> value(0, 0, 0);
        if (projects && count > 0) {
            setup.lighting->evaluateSHBasis(setup.sampler.currentDirection(), bands, basis.data());
            for (uint16_t c = 0; c < 3; ++c)
                for (size_t k = 0; k < count; ++k) value[c] += projected.channel[c][k] * basis[k];
        }
        if (occludes) {
            const Vec3<float> direction = setup.sampler.nextDirection();
            const float cosine = direction.dot(normal);
            if (!(parameters.cosineWeighted && cosine <= 0.0f)) {
                Vec3<float> dDdx;
                Vec3<float> dDdy;
                setup.sampler.currentDifferential(dDdx, dDdy);
                Ray gatherRay = makeGatherRay(setup, RayFinalGather, direction, dDdx, dDdy,
                                              context.ray->sampleIndex + uint32_t(i) + 1u);
                const GatherRayResult result =
                    setup.context.traceGatherRay(gatherRay, parameters, setup.startOffset);
                if (!result.hit) {
                    const float v = result.visibility * (parameters.cosineWeighted ? cosine : 1.0f);
                    value += Vec3<float>(v, v, v);
                }
            }
        }
        if (parameters.clampResults) value = clamp01(value);
        setup.sampler.addSample(value, 0.0f, 0.0f, 0u);
    }
}

} // namespace

namespace {

// The run's indirect light, asked for (and its absence reported) only by
// the gathers that bring back radiance.
const IndirectLightInterface* gatherLighting(const RunServices& run, int32_t sampleType) {
    const bool radiance = sampleType == GatherParameters::kIndirectIllumination ||
                          sampleType == GatherParameters::kDynamicIllumination ||
                          sampleType == GatherParameters::kIndirectDynamic;
    return radiance ? run.needIndirectLight() : run.indirectLight;
}

} // namespace

void ShaderContext::gather(GatherSamplerInterface& sampler, const GatherParameters& parameters,
                           const SurfaceShaderInterface* surface) {
    if (!intersection || !ray || !renderContext) return;
    Vec3<float> u;
    Vec3<float> v;
    Vec3<float> w;
    const bool known = gatherFrame(*this, parameters, u, v, w);
    sampler.setFrame(u, v, w);
    // Rays along a zero frame would have no direction.
    if (!known) return;

    static const ShadingSampleInterface neutralSample(&ShaderContext::readShadingNormal);
    const MaterialInterface* material = intersection->material;
    if (!surface && material) surface = material->surface;
    const ShadingSampleInterface* sample = surface ? surface->sample.get() : nullptr;

    // Origins move back along the incoming ray by a fraction of the pixel
    // footprint, never more than half way to the ray's origin.
    const float footprint = vec3Cross(ray->dOdx, ray->dOdy).length();
    const float pullBack = std::min(0.5f * intersection->distance, 0.25f * std::sqrt(footprint));
    GatherSetup setup{*this,
                      parameters,
                      sampler,
                      sample ? *sample : neutralSample,
                      contextSettings(*this),
                      gatherLighting(getServices(), parameters.sampleType),
                      pullBack,
                      0.4f * pullBack,
                      displacementRayOffset(material ? material->displacement : nullptr),
                      u,
                      v,
                      w,
                      positionMovesWithTime(*intersection)};
    switch (parameters.sampleType) {
    case GatherParameters::kOcclusion:
        gatherOcclusion(setup);
        break;
    case GatherParameters::kIndirectIllumination:
        gatherRadiance(setup);
        break;
    case GatherParameters::kDynamicIllumination:
    case GatherParameters::kDirectDynamic:
    case GatherParameters::kIndirectDynamic:
        gatherSH(setup);
        break;
    default:
        break;
    }
}

} // namespace kx

/*
 * Answers irradiance queries for final gather by interpolating cached hemisphere gathers and
 * tracing a new gather where the lookup fails. `evaluate` uses this cache at ray depth 0 and hands
 * deeper rays to the bounce or secondary integrator, while `shadeDiffuse` chooses the source for
 * the radiance leaving a hit. New samples go straight into the cache, or into a mutex-guarded
 * pending list while a prepass window is open, until `flushPending` sorts and inserts them. `init`
 * has to come before the queries, because it creates the cache and sets the handler they
 * dereference. The `cachegather` functions hold the set-up, gather and shading steps that the
 * legacy integrator calls too.
 */
#include "gi/IrradianceCacheLi.h"

#include "core/Log.h"
#include "gi/CacheSpacingInterface.h"
#include "gi/Distributor.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HemisphereGather.h"
#include "gi/HitShading.h"
#include "gi/IrradianceCache.h"
#include "gi/IrradianceCacheLiOld.h"
#include "gi/PhotonMapInterface.h"
#include "raytrace/base/Ray.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/GatherPreRenderer.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <tuple>

namespace kx {

namespace {

constexpr float kPiF = 3.1415927f;

} // namespace

namespace cachegather {

// A mode can be in this list and in `loadsOnSetup`: ReuseAndAppend and PrecalcForAnimation load
// first and save the grown cache later, Overwrite just saves and Reuse just loads.
bool savesOnTeardown(int mode) {
    return mode == UseMapFileOverwrite || mode == UseMapFileReuseAndAppend || mode == UseMapFilePrecalcForAnimation;
}

bool loadsOnSetup(int mode) {
    return mode == UseMapFileReuse || mode == UseMapFileReuseAndAppend || mode == UseMapFilePrecalcForAnimation;
}

// A context without a ray counts as depth 0, so it is answered from the cache itself and not from
// the bounce route.
unsigned rayDepth(const ShaderContext& context) { return context.ray ? context.ray->diffuseDepth : 0u; }

float footprintArea(const ShaderContext& context) {
    return context.ray ? vec3Cross(context.ray->dOdx, context.ray->dOdy).length() : 0.0f;
}

// These values are the fallback of `primaryOptionsFor`, used when the handler has no record of the
// right type for the hit shape.
void readDefaultOptions(const GlobalIlluminationHandler& handler, IrradianceCacheSamplingOptions& options) {
    options.rays = static_cast<int32_t>(handler.fgRays.get());
    options.interpolationPoints = handler.fgInterpolationPoints.get();
    options.estimatePoints = static_cast<int32_t>(handler.fgEstimatePoints.get());
    options.contrastThreshold = handler.fgContrastThreshold.get();
    options.accuracy = handler.fgAccuracy.get();
    options.smooth = handler.fgSmooth.get();
}

Color visibleAlbedo(ShaderContext& context, const ShadingSampleInterface& sample) {
    Color albedo = sample.diffuseColor(context);
    // Takes away the share of light that passes through the surface: per channel, a diffuse colour
    // of 0.8 with a transparency of 0.25 leaves 0.6. The context must have an intersection here.
    if (!context.intersection->opaque) albedo = colorMul(albedo, colorSub(colorWhite, sample.transparency(context)));
    return albedo;
}

bool evaluateDeeper(ShaderContext& context, const BounceRoute& route, const LightIntegrator::SamplingOptions* options,
                    Vec3<float>& irradiance) {
    // At depth 0 the false result tells `evaluate` to go on with its own cache.
    if (rayDepth(context) == 0) return false;
    // The bounce integrator gets the caller's options unchanged, the secondary gets the handler's
    // secondary record for the hit shape. With neither, `irradiance` keeps what the caller put
    // there, which is black in `evaluate`.
    if (route.bounce)
        route.bounce->evaluate(context, options, irradiance);
    else if (route.secondary)
        route.secondary->evaluate(
            context, route.handler ? route.handler->getSecondarySamplingOptions(hitShape(context)) : nullptr,
            irradiance);
    return true;
}

void bounceDiffuse(ShaderContext& context, const BounceRoute& route, const LightIntegrator::SamplingOptions* options,
                   Vec3<float>& radiance) {
    radiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    if (!context.intersection) return;
    // With three levels, depths 0 to 2 can stay with the bounce integrator. When light-leak
    // reduction is on, the hit must also be near enough: with a radius of 1, a hit at distance 0.5
    // stays and one at distance 2 goes to the secondary.
    const bool ownBounce = route.bounce && cachegather::rayDepth(context) < route.bounce->getLevelCount() &&
                           (!route.lightLeak || route.lightLeakRadius >= context.intersection->distance);
    if (!ownBounce) {
        if (route.secondary)
            route.secondary->shadeDiffuse(
                context, route.handler ? route.handler->getSecondarySamplingOptions(hitShape(context)) : nullptr,
                radiance);
        return;
    }
    // Without cached direct light the surface shader computes the whole hit, and the bounce cache
    // is not asked for this radiance.
    if (!route.cacheDirectLight || !route.handler) {
        radiance = fullShading(context);
        return;
    }
    Vec3<float> irradiance(0.0f, 0.0f, 0.0f);
    // With `cacheDirectLight` the bounce integrator's samples at depth 1 and more already contain
    // the direct light, so the albedo over pi times this irradiance covers direct and indirect
    // light together.
    route.bounce->evaluate(context, options, irradiance);
    radiance = cachedDiffuse(context, *route.handler, irradiance);
}

float lightLeakRadius(const GlobalIlluminationHandler& handler, const LightIntegrator* secondary) {
    if (handler.fgLightLeakRadius.get() > 0.0f) return handler.fgLightLeakRadius.get();
    if (handler.secondaryIntegrator.get() == LightIntegratorGlobalPhotonMap) {
        if (handler.globalPhotonMapRadius.get() > 0.0f) return handler.globalPhotonMapRadius.get();
        // The cast gives null for a missing secondary or one of another type. The luminance, and
        // with it the radius, is then 0.
        const auto* map = dynamic_cast<const PhotonMapInterface*>(secondary);
        const float maxLuminance = map ? map->getMaxLuminance() : 0.0f;
        // The square root of photons x luminance x 20, divided by pi: 10000 photons and a
        // brightest luminance of 0.0005 give sqrt(100) / pi, about 3.18.
        return static_cast<float>(
            std::sqrt(static_cast<float>(handler.globalPhotonMapPhotons.get()) * maxLuminance * 20.0f) *
            0.318309886183791);
    }
    if (handler.secondaryIntegrator.get() == LightIntegratorPathTracer) {
        const auto* cache = dynamic_cast<const CacheSpacingInterface*>(secondary);
        return cache ? cache->spacing() * handler.ptFilterSize.get() : 0.0f;
    }
    return 0.0f;
}

// `radius` is written only when the reduction is active. An active radius of 0 sends every hit at
// a positive distance to the secondary, since `bounceDiffuse` requires the radius to reach the
// hit.
bool lightLeakActive(const GlobalIlluminationHandler& handler, const LightIntegrator* secondary, float& radius) {
    const int second = handler.secondaryIntegrator.get();
    const bool active = handler.fgLightLeakReduction.get() && secondary &&
                        (second == LightIntegratorGlobalPhotonMap || second == LightIntegratorPathTracer);
    if (active) radius = lightLeakRadius(handler, secondary);
    return active;
}

float maxRayLength(const GlobalIlluminationHandler& handler, const BBox& bounds) {
    if (handler.fgMaxRayLength.get() > 0.0f) return handler.fgMaxRayLength.get();
    return bounds.getExtent().length();
}

BBox giBounds(const Scene& scene) {
    BBox box = emptyBounds();
    scene.getBounds(RenderStats::kCastsGI | RenderStats::kReceivesGI, box);
    return box;
}

GatherParameters finalGatherRequest(const GlobalIlluminationHandler& handler, int32_t space, int32_t rays,
                                    float rayLength, bool clampRadiance) {
    GatherParameters request;
    request.sampleType = GatherParameters::kIndirectIllumination;
    request.space = space;
    request.sampleCount = rays;
    request.rayLength = rayLength;
    request.falloffStart = handler.fgAttenuationStart.get();
    request.falloffEnd = handler.fgAttenuationStop.get();
    request.falloffExponent = handler.fgFalloffExponent.get();
    request.maxDistance = handler.fgAOMaxDistance.get();
    request.aoContrast = handler.fgAOContrast.get();
    request.aoScale = handler.fgAOScale.get();
    request.throughTransparency = 0;
    request.clampResults = clampRadiance ? 1 : 0;
    request.cosineWeighted = 0;
    request.hemisphereOnly = 0;
    request.selfMode = GatherParameters::kSelfNormal;
    return request;
}

int32_t gatherSample(ShaderContext& context, const GlobalIlluminationHandler& handler, int32_t rays,
                     float rayLength, bool clampRadiance, IrradianceSample& sample, float& harmonicMean) {
    const Intersection& hit = *context.intersection;
    const unsigned depth = rayDepth(context);
    // Each diffuse bounce halves the ray count, so 256 rays become 64 at depth 2. A shift by 32 or
    // more would be undefined for a 32-bit value, hence the cut to 0 rays from depth 31 on.
    const int32_t shifted = depth >= 31 ? 0 : rays >> depth;
    // The distributor is chosen by 30 percent of the shifted ray count, rounded down: 64 rays ask
    // for 19 cells, and 3 rays would ask for none without the lower limit below.
    const auto firstCells = static_cast<int32_t>(static_cast<float>(shifted) * 0.3f);

    const GatherParameters request = finalGatherRequest(handler, 4, shifted, rayLength, clampRadiance);

    // A distributor needs at least one cell.
    const Distributor* distributor =
        getDistributor(0, 3.14159265358979f, static_cast<uint32_t>(std::max(firstCells, 1)));
    RenderContext* renderContext = context.renderContext;
    GatherCellPool ownPool;
    // The render context's scratch pool and random generator are used when there are any. The
    // local ones are declared before `gather`, so they outlive the object that works with them.
    GatherCellPool& pool = renderContext && renderContext->gatherScratch ? *renderContext->gatherScratch : ownPool;
    MersenneTwister ownRandom;
    MersenneTwister& random = renderContext ? renderContext->getRandom() : ownRandom;

    sample.position = hit.position;
    sample.normal = hit.normal;
    // The field is a signed byte, so the depth is capped at 127: a depth of 200 would otherwise
    // turn negative, and the loaders drop negative depths.
    sample.depth = static_cast<int8_t>(std::min(depth, 127u));
    sample.groupid = hit.instance ? hit.instance->index : Instance::kNoIndex;
    // The results are cleared before the distributor test, so a caller that gets 0 rays back still
    // holds a fully defined black sample with radius 0.
    sample.irradiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    sample.rgrad = sample.tgrad = Vec3<float>(0.0f, 0.0f, 0.0f);
    sample.occlusion = 0.0f;
    sample.radius = 0.0f;
    sample.facenormal = hit.geometricNormal;
    harmonicMean = 0.0f;
    if (!distributor) return 0;

    HemisphereGather gather(*distributor, random, pool);
    context.gather(gather, request, nullptr);
    sample.facenormal = gather.normal;
    // The mean radiance over the hemisphere times pi is the irradiance: a uniform radiance of 0.5
    // gives about 1.57. `cachedDiffuse` divides by pi again when it applies the albedo.
    sample.irradiance = gather.averageRadiance(false) * kPiF;
    sample.occlusion = gather.occlusion(handler.fgAOScale.get(), handler.fgAOContrast.get(), true);
    // The Rec. 601 weights reduce the irradiance to one luminance, which the gradient computation
    // takes; it must follow the irradiance above.
    const float luminance =
        0.299f * sample.irradiance.x + 0.587f * sample.irradiance.y + 0.114f * sample.irradiance.z;
    gather.irradianceGradients(luminance, sample.tgrad, sample.rgrad);
    // A nearest hit at distance 3 gives a radius of 1.5. The legacy integrator replaces this value
    // with the harmonic mean distance returned next.
    sample.radius = 0.5f * gather.minDistance(255);
    harmonicMean = gather.harmonicMeanDistance();
    return gather.getSamplesStored();
}

Vec3<float> cachedDiffuse(ShaderContext& context, const GlobalIlluminationHandler& handler,
                          const Vec3<float>& irradiance) {
    const ShadingSampleInterface* sample = hitShadingSample(context);
    if (!sample) return Vec3<float>(0.0f, 0.0f, 0.0f);
    Color albedo = visibleAlbedo(context, *sample);
    // Only there because the adjustment call takes it; the diffuse result does not use it.
    Color specular;
    Color emission = sample->incandescence(context);
    // The adjustment has to come before the product, so that the handler's material settings act
    // on both albedo and emission.
    handler.adjustMaterialColorsWithEmission(*sample, albedo, specular, emission);
    constexpr float kInvPi = 0.31830987f;
    // With an albedo of 0.5, an irradiance of pi and an emission of 0.1, a channel comes to 0.5 +
    // 0.1 = 0.6.
    return Vec3<float>(albedo.r * kInvPi * irradiance.x + emission.r, albedo.g * kInvPi * irradiance.y + emission.g,
                       albedo.b * kInvPi * irradiance.z + emission.b);
}

Vec3<float> fullShading(ShaderContext& context) {
    Color shaded(0.0f, 0.0f, 0.0f, 0.0f);
    if (const SurfaceShaderInterface* surface = hitSurfaceShader(context)) surface->shade(context, shaded);
    return Vec3<float>(shaded.r, shaded.g, shaded.b);
}

} // namespace cachegather

IrradianceCacheLi::IrradianceCacheLi(GatherEventHandler* events, LightIntegrator* secondary)
    : SampleCacheLi("IrradianceCache", events, secondary),
      pendingLock(KXMutex::create(true, true)) {}

// The callbacks refer to this object. They are withdrawn in the body because the members that own
// them are destroyed right after it.
IrradianceCacheLi::~IrradianceCacheLi() { withdrawCallbacks(gatherCallback.get(), eventCallback.get()); }

bool IrradianceCacheLi::init(const Scene& scene, GlobalIlluminationHandler& giHandler) {
    handler = &giHandler;
    normalLimit = cacheNormalLimit(giHandler.fgNormalThreshold.get());
    framePrepass = giHandler.primaryIntegrator.get() == LightIntegratorFinalGather;
    clampRadiance = giHandler.fgClampRadiance.get();
    // No name is no file, as for the radiance cache.
    fileName = giHandler.fgFile.get().empty() ? std::string() : giHandler.fgFile.get() + ".irradiance";
    cacheDirectLight = giHandler.fgCacheDirectLight.get();

    const BBox bounds = cachegather::giBounds(scene);
    cache = std::make_unique<IrradianceCache>(bounds);
    if (giHandler.fgDepth.get() > 1) {
        // Both flags are false so that the bounce integrator registers for no events: this class
        // runs the prepass and the file itself and passes the bounce samples along. With `fgDepth`
        // 1 there is no bounce, and deeper rays go to the secondary.
        bounce = std::make_unique<IrradianceCacheLiOld>(events, secondary, false, false);
        (void)bounce->init(scene, giHandler);
    }
    lightLeak = cachegather::lightLeakActive(giHandler, secondary, lightLeakRadius);
    maxRayLength = cachegather::maxRayLength(giHandler, bounds);

    cachegather::readDefaultOptions(giHandler, defaultOptions);

    // A second init replaces the callbacks of the first.
    withdrawCallbacks(gatherCallback.get(), eventCallback.get());
    // This assignment frees an earlier callback object. The handler was given its raw pointer, so
    // the withdrawal has to come first.
    eventCallback = std::make_unique<SampleCacheEventCallback<IrradianceCacheLi>>(*this);
    if (events) {
        // When final gather is not the primary integrator, no window event is requested, `pending`
        // stays false and new samples go directly into the cache.
        if (framePrepass) {
            gatherCallback = std::make_unique<SampleCacheGatherCallback>(*this);
            events->addGatherCallback(gatherCallback.get());
            for (const int kind :
                 {GatherEventHandler::kPrepassStart, GatherEventHandler::kPrepassEnd, GatherEventHandler::kPrepassPass})
                (void)events->addEventCallback(eventCallback.get(), kind);
        }
        // The file events do not depend on the prepass, so a cache that serves as something other
        // than the primary integrator is still loaded and saved.
        const int mode = giHandler.fgUseFile.get();
        if (cachegather::savesOnTeardown(mode)) (void)events->addEventCallback(eventCallback.get(), GatherEventHandler::kJobTeardown);
        if (cachegather::loadsOnSetup(mode)) (void)events->addEventCallback(eventCallback.get(), GatherEventHandler::kJobSetup);
    }
    return true;
}

const IrradianceCacheLi::SamplingOptions& IrradianceCacheLi::primaryOptionsFor(const ShaderContext& context) const {
    const auto* options =
        handler ? dynamic_cast<const SamplingOptions*>(handler->getPrimarySamplingOptions(hitShape(context))) : nullptr;
    // A null record or one of another type both end in a null cast and so in the defaults. The
    // result is a reference, so callers read the chosen record in place.
    return options ? *options : defaultOptions;
}

Vec3<float> IrradianceCacheLi::answerOf(const IrradianceSample& sample) const {
    const bool visualize = handler && handler->fgAOVisualize.get();
    const float influence = handler ? handler->fgAOInfluence.get() : 0.0f;
    const Vec3<float> value = visualize ? Vec3<float>(kPiF, kPiF, kPiF) : sample.irradiance;
    // An influence of 0.5 and an occlusion of 0.4 scale the value by 0.8; an influence of 0 leaves
    // the irradiance as it is.
    return value * (1.0f - influence * sample.occlusion);
}

IrradianceSample* IrradianceCacheLi::newSample(ShaderContext& context, const SamplingOptions& options,
                                               bool scaleByNormal) {
    if (!context.intersection || !handler) return nullptr;
    IrradianceSample* sample = cache->newSample();
    if (!sample) return nullptr;
    float harmonicMean = 0.0f;
    const int32_t stored =
        cachegather::gatherSample(context, *handler, options.rays, maxRayLength, clampRadiance, *sample, harmonicMean);
    // When the query normal equals the sample normal the cross product is zero and the factor is
    // 1; the correction grows as the two normals turn apart.
    if (scaleByNormal)
        sample->irradiance *= 1.0f + vec3Cross(sample->normal, cacheQueryNormal(context)).dot(sample->rgrad);
    if (pending) {
        // The lock covers just the append. The expensive gather is already done, so threads do not
        // wait for each other's rays.
        KXMutexLock lock(pendingLock.get());
        pendingSamples.push_back(sample);
    } else {
        cache->insert(sample);
    }
    if (context.renderContext)
        context.renderContext->getRayCounter().addStat(RayCounter::StatIrradiance, static_cast<float>(stored));
    return sample;
}

void IrradianceCacheLi::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* base,
                                 Vec3<float>& out) {
    out = Vec3<float>(0.0f, 0.0f, 0.0f);
    if (!context.intersection) return;
    const cachegather::BounceRoute route{handler, bounce.get(), secondary, lightLeak, lightLeakRadius, cacheDirectLight};
    if (cachegather::evaluateDeeper(context, route, base, out)) return;
    const auto* given = dynamic_cast<const SamplingOptions*>(base);
    // Options handed in by the caller win if they have the right type; otherwise the record of the
    // hit shape decides.
    const SamplingOptions& options = given ? *given : primaryOptionsFor(context);
    const int32_t capacity = options.interpolationPoints;
    // No widening without estimate points: the ratio has no value then.
    const float k = options.estimatePoints > 0
                        ? static_cast<float>(options.interpolationPoints / options.estimatePoints)
                        : 0.0f;
    // The search radius follows the footprint: an area of 0.0001 gives 40 x 0.01 = 0.4. Without a
    // ray the area is 0, and so is the radius.
    float radius = 40.0f * std::sqrt(cachegather::footprintArea(context));
    // Multiplying the squared radius by k widens the searched area k times: 20 interpolation and 5
    // estimate points give k = 4 and turn a radius of 0.4 into 0.8. A ratio of 1 or less never
    // shrinks it.
    if (k > 1.0f) radius = std::sqrt(radius * radius * k);
    IrradianceSample local;
    const IrradianceSample* answer = &local;
    if (!cache->interpolateLookup(context, radius, capacity, normalLimit, options.contrastThreshold,
                                  handler->fgGradientThreshold.get(), local)) {
        // A miss is answered by the new sample itself, so the gradient term for this query's
        // normal is requested. If no sample can be made, `out` stays black.
        answer = newSample(context, options, true);
        if (!answer) return;
    }
    out = answerOf(*answer);
}

void IrradianceCacheLi::shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                                     Vec3<float>& radiance) {
    const cachegather::BounceRoute route{handler, bounce.get(), secondary, lightLeak, lightLeakRadius, cacheDirectLight};
    // The bounce pointer is null when `fgDepth` is 1 or less; the call then falls through to the
    // secondary, or to black without one.
    cachegather::bounceDiffuse(context, route, options, radiance);
}

bool IrradianceCacheLi::lookupSample(ShaderContext& context, Vec3<float>* out) {
    if (!context.intersection) return false;
    const SamplingOptions& options = primaryOptionsFor(context);
    // The cap keeps the shift below within the 32 bits of the unsigned value.
    const unsigned depth = std::min(cachegather::rayDepth(context), 30u);
    const float scale = static_cast<float>(1u << depth);
    // Deeper rays are content with less: 8 estimate points and a contrast threshold of 0.1 become
    // 2 points and 0.4 at depth 2.
    const auto capacity = static_cast<int32_t>(static_cast<float>(options.estimatePoints) / scale);
    const float contrast = options.contrastThreshold * scale;
    const float radius = 40.0f * std::sqrt(cachegather::footprintArea(context));
    IrradianceSample local;
    // `out` is written even when the lookup fails, so the two fields that `answerOf` reads need
    // defined values first.
    local.irradiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    local.occlusion = 0.0f;
    // While samples wait in the pending list nobody inserts, so the walk
    // needs no lock.
    const CloudAccess access = pending ? CloudAccess::Unlocked : CloudAccess::Shared;
    // Without `out` the lookup gets no sample to fill and serves purely as a coverage test.
    const bool ok =
        cache->estimateLookup(context, radius, capacity, normalLimit, contrast, out ? &local : nullptr, access);
    if (out) *out = answerOf(local);
    return ok;
}

void IrradianceCacheLi::computeSample(ShaderContext& context, Vec3<float>* out) {
    // No query-normal term here, unlike in `evaluate`: the sample is stored as gathered. `out` is
    // left untouched when no sample could be made.
    const IrradianceSample* sample = newSample(context, primaryOptionsFor(context), false);
    if (out && sample) *out = answerOf(*sample);
}

void IrradianceCacheLi::flushPending() {
    // Held through sorting, inserting and clearing, so a sample appended meanwhile by another
    // thread waits for the next flush and is not lost in the clear.
    KXMutexLock lock(pendingLock.get());
    cachegather::insertInPositionOrder(pendingSamples, *cache);
}

void IrradianceCacheLi::onEvent(int kind) {
    if (cachegather::prepassWindowEvent(kind, pending, [this] { flushPending(); })) return;
    // The result is ignored: if the load fails, the job goes on with the cache as it is and
    // gathers what it needs.
    if (kind == GatherEventHandler::kJobSetup) (void)loadCache(fileName);
    if (kind == GatherEventHandler::kJobTeardown) reportSaved(fileName, saveCache(fileName));
}

bool IrradianceCacheLi::saveCache(const std::string& name) const {
    if (name.empty()) return false;
    // A cache in memory collects this cache's samples and those of the bounce levels, so one file
    // holds them all; the depth stored in each sample lets `loadCache` sort them apart again.
    IrradianceCache file;
    copyCacheSamples(*cache, file);
    if (bounce) bounce->copySamplesTo(file);
    return writeCacheFile(name, file);
}

bool IrradianceCacheLi::loadCache(const std::string& name) {
    if (name.empty()) return false;
    IrradianceCache file;
    if (!readCacheFile(name, file)) return false;
    std::vector<PointSample*> own;
    for (PointSample* base : file.getSamples()) {
        const auto& sample = static_cast<const IrradianceSample&>(*base);
        if (sample.depth == 0) {
            // Copies are needed because `file` and its samples end with this function. Depth 0 is
            // collected for one batch insert, deeper samples go to the bounce level of their
            // depth, and the rest are skipped.
            if (PointSample* copy = cache->getSampleFactory().copySample(sample)) own.push_back(copy);
        } else if (bounce && sample.depth > 0 && static_cast<size_t>(sample.depth) < bounce->getLevelCount()) {
            bounce->insertCopy(sample);
        }
    }
    cache->insertSamples(own);
    // The number is that of the file, including samples skipped for lack of a matching level.
    printMessage(INFO, kChannelGI, "%d samples loaded from file", static_cast<int>(file.getSampleCount()));
    return true;
}

int IrradianceCacheLi::getSizes(int& points, int& size) const {
    const size_t count = cache ? cache->getSampleCount() : 0;
    points = static_cast<int>(std::min<size_t>(count, INT32_MAX));
    // The product is formed in 64 bits and then capped: 50 million samples of 100 bytes are
    // 5000000000 bytes and are reported as 2147483647. Bounce samples are not counted.
    const uint64_t bytes = uint64_t{count} * (cache ? cache->getSampleFactory().getPointSize() : 0);
    size = static_cast<int>(std::min<uint64_t>(bytes, INT32_MAX));
    return points;
}

} // namespace kx

/*
 * Keeps one irradiance cache per diffuse ray depth and answers each query from the level of its
 * ray, gathering a new sample into that level on a miss. Rays deeper than the levels go to the
 * secondary integrator. `init` creates the levels and must run before the queries. During a
 * prepass window the new samples of all levels share one locked list, which `flushPending`
 * distributes by the depth stored in each sample. It can run by itself with its own events, or
 * serve `IrradianceCacheLi` as a passive bounce cache.
 */
#include "gi/IrradianceCacheLiOld.h"

#include "core/Log.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "gi/IrradianceCacheLi.h"
#include "gi/IrradianceCacheOld.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/GatherPreRenderer.h"
#include "scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace kx {

namespace {

constexpr float kPiF = 3.1415927f;

} // namespace

using cachegather::footprintArea;
using cachegather::rayDepth;

// `ownGather` and `fileEvents` decide which events `init` registers for. `IrradianceCacheLi`
// passes false for both, as it handles the prepass and the file for its bounce integrator.
IrradianceCacheLiOld::IrradianceCacheLiOld(GatherEventHandler* events, LightIntegrator* secondary, bool ownGather,
                                           bool fileEvents)
    : SampleCacheLi("IrradianceCacheL", events, secondary), ownGather(ownGather), fileEvents(fileEvents),
      pendingLock(KXMutex::create(true, true)) {
    bakePrepasses = true;
}

// The withdrawal must happen while the callback objects still exist; the members that own them are
// destroyed after this body.
IrradianceCacheLiOld::~IrradianceCacheLiOld() { withdrawCallbacks(gatherCallback.get(), eventCallback.get()); }

int32_t IrradianceCacheLiOld::maxLevelsFor(unsigned rays) {
    const unsigned x = rays / 32;
    // Fewer than 32 rays would give 0, whose logarithm is not finite; 1 gives logarithm 0 instead.
    const unsigned v = x <= 1 ? 1 : x;
    // The base-2 logarithm, rounded down: 1600 rays give 50, log2 is about 5.6, so 5 levels. The
    // count is never below 3, however few rays there are. It matters because each depth halves the
    // rays of a gather.
    const auto L = static_cast<int32_t>(std::log(static_cast<float>(v)) / std::log(2.0f));
    return L <= 3 ? 3 : L;
}


bool IrradianceCacheLiOld::init(const Scene& scene, GlobalIlluminationHandler& giHandler) {
    handler = &giHandler;
    normalLimit = cacheNormalLimit(giHandler.fgNormalThreshold.get());
    framePrepass = giHandler.primaryIntegrator.get() == LightIntegratorFinalGather;
    clampRadiance = giHandler.fgClampRadiance.get();
    // No name is no file, as for the radiance cache.
    fileName = giHandler.fgFile.get().empty() ? std::string() : giHandler.fgFile.get() + ".irradiance";
    cacheDirectLight = giHandler.fgCacheDirectLight.get();
    lightLeak = cachegather::lightLeakActive(giHandler, secondary, lightLeakRadius);

    const BBox bounds = cachegather::giBounds(scene);
    const int32_t maxLevels = maxLevelsFor(giHandler.fgRays.get());
    unsigned count = giHandler.fgDepth.get();
    // With 256 rays the limit is 3, so a requested depth of 6 is cut to 3 with a warning. Rays
    // beyond the limit are then answered by the secondary integrator.
    if (count > static_cast<unsigned>(maxLevels)) {
        printMessage(WARNING, kChannelGI, "Not enough rays for requested Final Gather depth, clamping depth to %d",
                     maxLevels);
        count = static_cast<unsigned>(maxLevels);
    }
    // The position in `levels` is the ray depth it serves; the lookups and `newSample` index by it
    // directly.
    for (unsigned i = 0; i < count; ++i)
        levels.push_back(std::make_unique<IrradianceCacheOld>(bounds, giHandler.fgDisableMinRadius.get() ? 1 : 0));
    maxRayLength = cachegather::maxRayLength(giHandler, bounds);

    cachegather::readDefaultOptions(giHandler, defaultOptions);

    // A second init replaces the callbacks of the first.
    withdrawCallbacks(gatherCallback.get(), eventCallback.get());
    // Assigning frees the callback object of an earlier `init`, which is why it is withdrawn
    // first.
    eventCallback = std::make_unique<SampleCacheEventCallback<IrradianceCacheLiOld>>(*this);
    if (events) {
        // Without both conditions the prepass window is not opened by events and samples are
        // inserted at once.
        if (ownGather && framePrepass) {
            gatherCallback = std::make_unique<SampleCacheGatherCallback>(*this);
            events->addGatherCallback(gatherCallback.get());
            for (const int kind :
                 {GatherEventHandler::kPrepassStart, GatherEventHandler::kPrepassEnd, GatherEventHandler::kPrepassPass})
                (void)events->addEventCallback(eventCallback.get(), kind);
        }
        if (fileEvents) {
            const int mode = giHandler.fgUseFile.get();
            if (cachegather::savesOnTeardown(mode))
                (void)events->addEventCallback(eventCallback.get(), GatherEventHandler::kJobTeardown);
            if (cachegather::loadsOnSetup(mode))
                (void)events->addEventCallback(eventCallback.get(), GatherEventHandler::kJobSetup);
        }
    }
    return true;
}

const IrradianceCacheLiOld::SamplingOptions& IrradianceCacheLiOld::primaryOptionsFor(
    const ShaderContext& context) const {
    const auto* options =
        handler ? dynamic_cast<const SamplingOptions*>(handler->getPrimarySamplingOptions(hitShape(context))) : nullptr;
    return options ? *options : defaultOptions;
}

// `visualize` is a parameter because `evaluate` must limit it to depth 0: deeper irradiance feeds
// other gathers and has to keep its real value.
Vec3<float> IrradianceCacheLiOld::answerOf(const IrradianceSample& sample, bool visualize) const {
    const float influence = handler ? handler->fgAOInfluence.get() : 0.0f;
    const Vec3<float> value = visualize ? Vec3<float>(kPiF, kPiF, kPiF) : sample.irradiance;
    return value * (1.0f - influence * sample.occlusion);
}

IrradianceSample* IrradianceCacheLiOld::newSample(ShaderContext& context, const SamplingOptions& options,
                                                  bool scaleByNormal) {
    const unsigned depth = rayDepth(context);
    // A depth without a level has nowhere to store a sample, so the gather is not even started.
    if (!context.intersection || !handler || depth >= levels.size()) return nullptr;
    IrradianceCacheOld& level = *levels[depth];
    IrradianceSample* sample = level.newSample();
    if (!sample) return nullptr;
    float harmonicMean = 0.0f;
    const int32_t stored =
        cachegather::gatherSample(context, *handler, options.rays, maxRayLength, clampRadiance, *sample, harmonicMean);
    // Overrides two results of the shared gather: the frame normal gives way to the hit's
    // geometric normal, and half the nearest distance to the harmonic mean of the distances.
    sample->facenormal = context.intersection->geometricNormal;
    sample->radius = harmonicMean;
    // Direct light is added for bounce hits only. The factor pi cancels the division by pi in
    // `cachedDiffuse`: a direct value of 0.2 on an albedo of 0.5 ends up as 0.1.
    if (cacheDirectLight && depth > 0) {
        const Color direct = context.sumDirectLight(sample->position, sample->normal);
        sample->irradiance += Vec3<float>(direct.r, direct.g, direct.b) * kPiF;
    }
    // Comes after the direct light, so the factor applies to the whole irradiance, and before the
    // sample is shared, since other threads may read it from then on.
    if (scaleByNormal)
        sample->irradiance *= 1.0f + vec3Cross(sample->normal, cacheQueryNormal(context)).dot(sample->rgrad);
    if (pending) {
        KXMutexLock lock(pendingLock.get());
        // The list does not record the level; the depth that `gatherSample` wrote into the sample
        // is what `flushPending` goes by.
        pendingSamples.push_back(sample);
    } else {
        level.insert(sample);
    }
    // Depths 0 to 3 have consecutive ray counters; deeper gathers are not counted, as the offset
    // would run into other statistics.
    if (context.renderContext && depth <= 3)
        context.renderContext->getRayCounter().addStat(RayCounter::StatIrradianceOld0 + depth,
                                                       static_cast<float>(stored));
    return sample;
}

void IrradianceCacheLiOld::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* base,
                                    Vec3<float>& out) {
    out = Vec3<float>(0.0f, 0.0f, 0.0f);
    if (!context.intersection) return;
    const unsigned depth = rayDepth(context);
    if (depth >= levels.size()) {
        if (secondary)
            secondary->evaluate(context, handler ? handler->getSecondarySamplingOptions(hitShape(context)) : nullptr,
                                out);
        return;
    }
    const auto* given = dynamic_cast<const SamplingOptions*>(base);
    const SamplingOptions& options = given ? *given : primaryOptionsFor(context);
    const float area = footprintArea(context);
    IrradianceSample local;
    // Bounce rays settle for a nearest sample with an accuracy that halves per depth, 0.5 at depth
    // 1 and 0.25 at depth 2, while depth 0 interpolates with the accuracy and smoothing of the
    // options.
    const bool ok =
        depth > 0
            ? levels[depth]->nearestLookup(context, 1.0f / static_cast<float>(1u << std::min(depth, 30u)), 1.0f,
                                           normalLimit, area, local)
            : levels[0]->interpolateLookup(context, options.accuracy, options.smooth, normalLimit, area, local);
    const IrradianceSample* answer = &local;
    if (!ok) {
        answer = newSample(context, options, true);
        if (!answer) return;
    }
    out = answerOf(*answer, handler && handler->fgAOVisualize.get() && depth == 0);
}

void IrradianceCacheLiOld::shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                                        Vec3<float>& radiance) {
    radiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    if (!context.intersection) return;
    // A hit farther away than the light-leak radius goes to the secondary even if a level exists
    // for its depth.
    if (rayDepth(context) >= levels.size() || (lightLeak && lightLeakRadius < context.intersection->distance)) {
        if (secondary)
            secondary->shadeDiffuse(context,
                                    handler ? handler->getSecondarySamplingOptions(hitShape(context)) : nullptr,
                                    radiance);
        return;
    }
    if (!cacheDirectLight) {
        radiance = cachegather::fullShading(context);
        return;
    }
    Vec3<float> irradiance(0.0f, 0.0f, 0.0f);
    evaluate(context, options, irradiance);
    // The handler needs no test here: `levels` is filled only by `init`, which sets the handler
    // first, so passing the depth test implies it is there.
    radiance = cachegather::cachedDiffuse(context, *handler, irradiance);
}

bool IrradianceCacheLiOld::lookupSample(ShaderContext& context, Vec3<float>* out) {
    const unsigned depth = rayDepth(context);
    // A depth beyond the levels is not covered, and gets no sample either.
    if (!context.intersection || depth >= levels.size()) return false;
    const SamplingOptions& options = primaryOptionsFor(context);
    // The same accuracy and smoothing as in `evaluate`, so the prepass judges coverage by the
    // parameters that rendering uses later.
    const float a = depth > 0 ? 1.0f / static_cast<float>(1u << std::min(depth, 30u)) : options.accuracy;
    const float b = depth > 0 ? 1.0f : options.smooth;
    IrradianceSample local;
    local.irradiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    local.occlusion = 0.0f;
    const bool ok = levels[depth]->coverLookup(context, a, b, normalLimit, footprintArea(context), out ? &local : nullptr);
    // Written on a failed lookup too, from the cleared sample. After the early return above, `out`
    // is untouched.
    if (out) *out = answerOf(local, handler && handler->fgAOVisualize.get());
    return ok;
}

void IrradianceCacheLiOld::computeSample(ShaderContext& context, Vec3<float>* out) {
    // Stores the sample without a query-normal term; the result is null for a depth beyond the
    // levels, and `out` then keeps its value.
    const IrradianceSample* sample = newSample(context, primaryOptionsFor(context), false);
    if (out && sample) *out = answerOf(*sample, handler && handler->fgAOVisualize.get());
}

void IrradianceCacheLiOld::onEvent(int kind) {
    // Window events end here; only the file events go further, and they arrive only if
    // `fileEvents` was set.
    if (cachegather::prepassWindowEvent(kind, pending, [this] { flushPending(); })) return;
    if (kind == GatherEventHandler::kJobSetup) (void)loadCache(fileName);
    if (kind == GatherEventHandler::kJobTeardown) reportSaved(fileName, saveCache(fileName));
}

void IrradianceCacheLiOld::flushPending() {
    KXMutexLock lock(pendingLock.get());
    std::vector<IrradianceSample*> ofLevel;
    for (size_t depth = 0; depth < levels.size(); ++depth) {
        for (IrradianceSample* sample : pendingSamples)
            if (static_cast<size_t>(sample->depth) == depth) ofLevel.push_back(sample);
        // This call also empties `ofLevel`, so the next depth starts with a clean list and no
        // sample is inserted twice.
        cachegather::insertInPositionOrder(ofLevel, *levels[depth]);
    }
    pendingSamples.clear();
}

void IrradianceCacheLiOld::copySamplesTo(PointCloud& target) const {
    // Levels are merged without a marker of their own; the depth in each sample is enough to
    // separate them on loading.
    for (const std::unique_ptr<IrradianceCacheOld>& level : levels) copyCacheSamples(*level, target);
}

// The depth must lie between 0 and the level count less one. It is not tested here, so both
// loaders check it before they call. The sample is copied because the source cache keeps its own.
void IrradianceCacheLiOld::insertCopy(const IrradianceSample& sample) {
    IrradianceCacheOld& level = *levels[static_cast<size_t>(sample.depth)];
    if (PointSample* copy = level.getSampleFactory().copySample(sample)) level.insert(copy);
}

bool IrradianceCacheLiOld::saveCache(const std::string& name) const {
    if (name.empty()) return false;
    IrradianceCache file;
    copySamplesTo(file);
    return writeCacheFile(name, file);
}

bool IrradianceCacheLiOld::loadCache(const std::string& name) {
    if (name.empty()) return false;
    IrradianceCache file;
    if (!readCacheFile(name, file)) return false;
    for (const PointSample* base : file.getSamples()) {
        const auto& sample = static_cast<const IrradianceSample&>(*base);
        // A file written with five levels and loaded into three loses its samples of depth 3 and
        // 4, though the message below still counts them.
        if (sample.depth >= 0 && static_cast<size_t>(sample.depth) < levels.size()) insertCopy(sample);
    }
    printMessage(INFO, kChannelGI, "%d samples loaded from file", static_cast<int>(file.getSampleCount()));
    return true;
}

} // namespace kx

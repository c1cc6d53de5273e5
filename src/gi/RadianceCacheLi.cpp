/*
 * Answers diffuse global illumination from cached sphere gathers. At depth 0, evaluate and
 * evaluateSH ask answerAt, which interpolates records or falls back to newSample. That method
 * gathers at the hit, projects the result with a fit from RadianceProjections and passes the
 * record to keep, which sets its radius and calls place. In a prepass the gather callback runs
 * lookupSample and, on a miss, computeSample, while place parks new records in a list until
 * flushPending inserts them. init comes first, because it makes the store the lookups dereference.
 */
#include "gi/RadianceCacheLi.h"

#include "core/Log.h"
#include "gi/Distributor.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HemisphereGather.h"
#include "gi/HitShading.h"
#include "gi/IrradianceCacheLi.h"
#include "gi/IrradianceCacheLiOld.h"
#include "gi/RadianceCache.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "scene/Instance.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/SphericalHarmonics.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kx {

namespace {

constexpr float kPiF = 3.1415927f;
constexpr float kFullSphere = 6.2831855f;
// A fit is refused when (fit x basis) strays this far from the identity.
constexpr float kFitTolerance = 0.01f;

} // namespace

void RadianceGatherCallback::gather(ShaderContext& context, Vec3<float>* out) {
    const Intersection* hit = context.intersection;
    if (!hit || !(hit->renderFlags & RenderStats::kReceivesGI)) return;
    const ShadingSampleInterface* sample = hitShadingSample(context);
    if (!sample) return;
    // The comparison is negated so that a NaN luminance is dropped too; written as `<= 1e-5f` it
    // would let such a hit through to a gather.
    if (!(cachegather::visibleAlbedo(context, *sample).luminance() > 1e-5f)) return;
    if (!integrator.lookupSample(context, out)) integrator.computeSample(context, out);
}

// ---------------------------------------------------------------- projections

RadianceProjections::RadianceProjections() : lock(KXMutex::create(true, true)) {}

// Fills a matrix with the basis values, one column for a direction, and takes its pseudo-inverse
// as the projection. The product with the transposed basis then tests it: near the identity,
// values made from the basis functions project back to their own coefficients.
bool RadianceProjections::fitDirections(const std::vector<Vec3<float>>& directions, FloatMatrix& out) {
    if (directions.size() < kSh3Count) return false;
    const auto count = static_cast<uint32_t>(directions.size());
    FloatMatrix basis = FloatMatrix::FloatMatrixWithSize(kSh3Count, count);
    std::vector<float> row;
    for (uint32_t i = 0; i < count; ++i) {
        if (!evalSHBasisDirection(row, directions[i], 3, true)) return false;
        for (uint32_t j = 0; j < kSh3Count; ++j) basis.at(j, i) = row[j];
    }
    basis.pseudoInverse(out);
    // A singular or ill-posed A A^T shows as a fit that does not give the
    // basis functions back.
    FloatMatrix check;
    if (!out.multiplyTransposed(basis, check)) return false;
    for (uint32_t j = 0; j < kSh3Count; ++j)
        for (uint32_t k = 0; k < kSh3Count; ++k) {
            const float v = check.at(j, k);
            // The finiteness test has to stand on its own, since a NaN compares false with the
            // tolerance and would pass. A diagonal entry of 0.995 is accepted, being 0.005 off;
            // 0.98 is 0.02 off and refuses the whole fit.
            if (!std::isfinite(v) || std::fabs(v - (j == k ? 1.0f : 0.0f)) > kFitTolerance) return false;
        }
    return true;
}

// byRays remembers the answer for a ray count, and byCells owns the fits, so ray counts that end
// at the same cell count share one matrix. Entries are not erased, so a returned pointer stays
// good after the lock is released, as long as this object lives.
const RadianceProjections::Fit* RadianceProjections::forRays(int32_t rays) {
    KXMutexLock guard(lock.get());
    const auto known = byRays.find(rays);
    if (known != byRays.end()) return known->second;

    // For 100 rays this is int(200 x 0.3) = 60. Zero or negative counts become 0 and are lifted to
    // 1, so the search never starts at resolution 0.
    const auto requested = static_cast<uint32_t>(std::max(1, static_cast<int32_t>(static_cast<float>(2 * std::max(rays, 0)) * 0.3f)));
    const Fit* fit = nullptr;
    std::set<int32_t> refused;
    uint32_t resolution = requested;
    // Each step of the resolution adds cells; a handful of steps reach a
    // grid with three rows, enough for the second band.
    for (int step = 0; step < 64 && !fit; ++step, ++resolution) {
        const Distributor* distributor = getDistributor(1, kFullSphere, resolution);
        if (!distributor) break;
        const int32_t cells = distributor->cellCount;
        const auto made = byCells.find(cells);
        if (made != byCells.end()) {
            fit = made->second.get();
            break;
        }
        // Different resolutions can come to the same cell count. One that already failed would
        // fail again, so the inversion is skipped, though the step still counts towards the 64.
        if (refused.count(cells)) continue;
        std::vector<Vec3<float>> directions;
        directions.reserve(static_cast<size_t>(cells));
        for (int32_t i = 0; i < cells; ++i) directions.push_back(distributor->cells[static_cast<size_t>(i)].direction);
        auto entry = std::make_unique<Fit>();
        if (!fitDirections(directions, entry->matrix)) {
            refused.insert(cells);
            continue;
        }
        entry->resolution = resolution;
        entry->cells = cells;
        fit = entry.get();
        byCells.emplace(cells, std::move(entry));
    }
    if (fit && !refused.empty())
        printMessage(WARNING, kChannelGI,
                     "%d final gather rays are too few for the radiance cache's fit, gathering %d cells instead",
                     rays, fit->cells);
    if (!fit) printMessage(ERROR, kChannelGI, "No radiance fit could be made for %d final gather rays", rays);
    // A null result is recorded as well: later calls with this ray count return at once, without
    // another search or another ERROR message.
    byRays.emplace(rays, fit);
    return fit;
}

// ---------------------------------------------------------------- shared integrator

RadianceCacheLiBase::RadianceCacheLiBase(const char* name, GatherEventHandler* events, LightIntegrator* secondary)
    : SampleCacheLi(name, events, secondary), pendingLock(KXMutex::create(true, true)) {
    prepassLabel = "Precalculating Radiance Cache";
    prepassName = "Radiance Cache Prepass (Frame)";
    bakePrepassName = "Radiance Cache Prepass";
}

// The callbacks refer back to this object, so they are withdrawn in the body, before the
// unique_ptr members that own them are destroyed.
RadianceCacheLiBase::~RadianceCacheLiBase() { withdrawCallbacks(gatherCallback.get(), eventCallback.get()); }

void RadianceCacheLiBase::initShared(const Scene& scene, GlobalIlluminationHandler& giHandler, const BBox& bounds) {
    handler = &giHandler;
    normalLimit = cacheNormalLimit(giHandler.fgNormalThreshold.get());
    framePrepass = giHandler.primaryIntegrator.get() == LightIntegratorFinalGather;
    clampRadiance = giHandler.fgClampRadiance.get();
    fileName = giHandler.fgFile.get();
    cacheDirectLight = giHandler.fgCacheDirectLight.get();
    if (giHandler.fgDepth.get() > 1) {
        // It keeps its own levels in fgFile + ".irradiance".
        bounce = std::make_unique<IrradianceCacheLiOld>(events, secondary, false, true);
        (void)bounce->init(scene, giHandler);
    }
    lightLeak = cachegather::lightLeakActive(giHandler, secondary, lightLeakRadius);
    maxRayLength = cachegather::maxRayLength(giHandler, bounds);
    cachegather::readDefaultOptions(giHandler, defaultOptions);

    // A second init replaces the callbacks of the first.
    withdrawCallbacks(gatherCallback.get(), eventCallback.get());
    eventCallback = std::make_unique<SampleCacheEventCallback<RadianceCacheLiBase>>(*this);
    gatherCallback = std::make_unique<RadianceGatherCallback>(*this);
    // Without an event handler, records are made on demand by evaluate and evaluateSH, and nothing
    // here loads or saves the file. With one, the prepass kinds are subscribed in any case, setup
    // and teardown only as the file mode asks.
    if (events) {
        events->addGatherCallback(gatherCallback.get());
        for (const int kind :
             {GatherEventHandler::kPrepassStart, GatherEventHandler::kPrepassEnd, GatherEventHandler::kPrepassPass})
            (void)events->addEventCallback(eventCallback.get(), kind);
        const int mode = giHandler.fgUseFile.get();
        if (cachegather::savesOnTeardown(mode))
            (void)events->addEventCallback(eventCallback.get(), GatherEventHandler::kJobTeardown);
        if (cachegather::loadsOnSetup(mode))
            (void)events->addEventCallback(eventCallback.get(), GatherEventHandler::kJobSetup);
    }
    // The fit of the global ray count up front; other counts on first use.
    (void)projections.forRays(defaultOptions.rays);
}

// Options of the hit shape win when they are of this cache's type. For null or another type the
// dynamic_cast gives null, and the global defaults apply.
const RadianceCacheLiBase::SamplingOptions& RadianceCacheLiBase::primaryOptionsFor(const ShaderContext& context) const {
    const auto* options =
        handler ? dynamic_cast<const SamplingOptions*>(handler->getPrimarySamplingOptions(hitShape(context))) : nullptr;
    return options ? *options : defaultOptions;
}

cachegather::BounceRoute RadianceCacheLiBase::route() const {
    return {handler, bounce.get(), secondary, lightLeak, lightLeakRadius, cacheDirectLight};
}

// Occlusion darkens by 1 - influence x occlusion: with influence 0.5 and occlusion 0.4 the factor
// is 0.8. In visualize mode the irradiance is replaced by pi, so the factor shows alone, here as
// about 2.51.
Vec3<float> RadianceCacheLiBase::answerOf(const RadianceSample& sample) const {
    const bool visualize = handler && handler->fgAOVisualize.get();
    const float influence = handler ? handler->fgAOInfluence.get() : 0.0f;
    const Vec3<float> value = visualize ? Vec3<float>(kPiF, kPiF, kPiF) : frameIrradiance(sample);
    return value * (1.0f - influence * sample.occlusion);
}

RadianceSample* RadianceCacheLiBase::newSample(ShaderContext& context, const SamplingOptions& options) {
    if (!context.intersection || !handler) return nullptr;
    auto* made = static_cast<RadianceSample*>(store().getSampleFactory().createSample());
    if (!made) return nullptr;
    RadianceSample& sample = *made;
    const Intersection& hit = *context.intersection;
    sample.position = hit.position;
    sample.normal = hit.normal;
    sample.facenormal = hit.normal;
    sample.ugrad = Vec3<float>(1.0f, 0.0f, 0.0f);
    sample.vgrad = Vec3<float>(0.0f, 1.0f, 0.0f);
    std::fill(sample.rvalues, sample.rvalues + 9, 0.0f);
    std::fill(sample.gvalues, sample.gvalues + 9, 0.0f);
    std::fill(sample.bvalues, sample.bvalues + 9, 0.0f);
    std::fill(sample.ugradvalues, sample.ugradvalues + 9, 0.0f);
    std::fill(sample.vgradvalues, sample.vgradvalues + 9, 0.0f);
    sample.occlusion = 0.0f;
    sample.radius = 0.0f;
    sample.groupid = hit.instance ? hit.instance->index : Instance::kNoIndex;

    const RadianceProjections::Fit* fit = projections.forRays(options.rays);
    // The distributor is requested at the resolution stored with the fit, because matrix column i
    // belongs to cell i; a grid with other cells would pair values with the wrong columns.
    const Distributor* distributor = fit ? getDistributor(1, kFullSphere, fit->resolution) : nullptr;
    if (!distributor) {
        // No gather can be made: a black record still answers the point.
        keep(sample, 0.0f, 0.0f);
        return made;
    }

    // The request doubles options.rays because the cells span both halves of the sphere: 100 rays
    // ask for 200, roughly 100 of them for the upper side.
    GatherParameters request =
        cachegather::finalGatherRequest(*handler, 4, 2 * std::max(options.rays, 0), maxRayLength, clampRadiance);
    // The cells cover the whole sphere; only the upper side is traced.
    request.hemisphereOnly = 1;

    RenderContext* renderContext = context.renderContext;
    GatherCellPool ownPool;
    GatherCellPool& pool = renderContext && renderContext->gatherScratch ? *renderContext->gatherScratch : ownPool;
    MersenneTwister ownRandom;
    MersenneTwister& random = renderContext ? renderContext->getRandom() : ownRandom;
    HemisphereGather gather(*distributor, random, pool);
    context.gather(gather, request, nullptr);

    sample.ugrad = gather.tangent;
    sample.vgrad = gather.bitangent;
    sample.facenormal = gather.normal;
    std::vector<float> sets[5];
    gather.projectSH(fit->matrix, sets[0], sets[1], sets[2]);
    gather.translationalGradientsSH(fit->matrix, sets[3], sets[4]);
    float* targets[5] = {sample.rvalues, sample.gvalues, sample.bvalues, sample.ugradvalues, sample.vgradvalues};
    // The size test guards against a shorter projection; coefficients it does not deliver keep the
    // zeros written above. Values and gradients get the same factor, 1/pi, multiplied in double
    // and then narrowed to float.
    for (int k = 0; k < 5; ++k)
        for (size_t j = 0; j < 9 && j < sets[k].size(); ++j)
            targets[k][j] = static_cast<float>(static_cast<double>(sets[k][j]) * 0.318309886183791);
    sample.occlusion = gather.occlusion(handler->fgAOScale.get(), handler->fgAOContrast.get(), true);
    // keep may put the record into the shared store, where other threads can find it, so the
    // coefficients, frame and occlusion have to be complete by now.
    keep(sample, gather.minDistance(255), gather.harmonicMeanDistance());
    if (context.renderContext)
        context.renderContext->getRayCounter().addStat(RayCounter::StatRadiance,
                                                       static_cast<float>(gather.getSamplesStored()));
    return made;
}

void RadianceCacheLiBase::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* base,
                                   Vec3<float>& out) {
    out = Vec3<float>(0.0f, 0.0f, 0.0f);
    if (!context.intersection) return;
    if (cachegather::evaluateDeeper(context, route(), base, out)) return;
    const auto* given = dynamic_cast<const SamplingOptions*>(base);
    RadianceSample local;
    if (const RadianceSample* s = answerAt(context, given ? *given : primaryOptionsFor(context), local))
        out = answerOf(*s);
}

void RadianceCacheLiBase::evaluateSH(ShaderContext& context, const LightIntegrator::SamplingOptions* base, float* red,
                                     float* green, float* blue, int bands) {
    if (bands <= 0) return;
    clearSHCoefficients(red, green, blue, static_cast<size_t>(bands));
    // Nine coefficients do not fit arrays of fewer than three bands.
    if (!context.intersection || bands < 3 || cachegather::rayDepth(context) > 0) return;
    const auto* given = dynamic_cast<const SamplingOptions*>(base);
    RadianceSample local;
    const RadianceSample* s = answerAt(context, given ? *given : primaryOptionsFor(context), local);
    if (!s) return;
    // From the record's frame into world space: the world axes in frame
    // coordinates. The coefficients were fitted in the gather's frame
    // (ugrad, vgrad, facenormal); on smoothed or bumped surfaces the shading
    // normal is not its third axis, and (ugrad, vgrad, normal) would not
    // even be a rotation.
    const Vec3<float>& u = s->ugrad;
    const Vec3<float>& v = s->vgrad;
    const Vec3<float>& n = s->facenormal;
    // For a record with u = (0, 1, 0), v = (0, 0, 1) and n = (1, 0, 0), the first axis passed is
    // (u.x, v.x, n.x) = (0, 0, 1): world x lies along the frame's third axis.
    shRotateRGB(red, green, blue, s->rvalues, s->gvalues, s->bvalues, Vec3<float>(u.x, v.x, n.x),
                Vec3<float>(u.y, v.y, n.y), Vec3<float>(u.z, v.z, n.z));
    const float m = 1.0f - (handler ? handler->fgAOInfluence.get() : 0.0f) * s->occlusion;
    if (m < 1.0f)
        for (int j = 0; j < 9; ++j) {
            red[j] *= m;
            green[j] *= m;
            blue[j] *= m;
        }
}

void RadianceCacheLiBase::shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                                       Vec3<float>& radiance) {
    cachegather::bounceDiffuse(context, route(), options, radiance);
}

// The coefficients and occlusion are zeroed because answerOf reads local even after a miss.
// Without out, covers gets null and only the yes or no matters.
bool RadianceCacheLiBase::lookupSample(ShaderContext& context, Vec3<float>* out) {
    if (!context.intersection) return false;
    RadianceSample local;
    std::fill(local.rvalues, local.rvalues + 9, 0.0f);
    std::fill(local.gvalues, local.gvalues + 9, 0.0f);
    std::fill(local.bvalues, local.bvalues + 9, 0.0f);
    local.occlusion = 0.0f;
    const bool ok = covers(context, primaryOptionsFor(context), out ? &local : nullptr);
    if (out) *out = answerOf(local);
    return ok;
}

// Stores a record even when out is null, which is enough to fill the cache. If none could be made,
// out keeps its previous value, in the gather callback the one lookupSample left there.
void RadianceCacheLiBase::computeSample(ShaderContext& context, Vec3<float>* out) {
    const RadianceSample* sample = newSample(context, primaryOptionsFor(context));
    if (out && sample) *out = answerOf(*sample);
}

void RadianceCacheLiBase::onEvent(int kind) {
    if (cachegather::prepassWindowEvent(kind, pending, [this] { flushPending(); })) return;
    if (kind == GatherEventHandler::kJobSetup) (void)loadCache(fileName);
    if (kind == GatherEventHandler::kJobTeardown) reportSaved(fileName, saveCache(fileName));
}

// While the prepass window is open, lookups in the store do not find a new record until the flush.
// Gathering threads append at the same time, hence the lock.
void RadianceCacheLiBase::place(RadianceSample& sample) {
    if (pending) {
        KXMutexLock lock(pendingLock.get());
        pendingSamples.push_back(&sample);
    } else {
        store().insert(&sample);
    }
}

void RadianceCacheLiBase::flushPending() {
    // The lock spans the whole insertion, so place cannot append to the list while it is being
    // read.
    KXMutexLock lock(pendingLock.get());
    // Nothing waits before init made the store.
    if (!pendingSamples.empty()) cachegather::insertInPositionOrder(pendingSamples, store());
}

bool RadianceCacheLiBase::saveCache(const std::string& name) const {
    if (name.empty()) return false;
    RadianceCache file;
    copyCacheSamples(store(), file);
    if (!writeCacheFile(name, file)) return false;
    printMessage(INFO, kChannelGI, "%d radiance samples stored in file", static_cast<int>(file.getSampleCount()));
    return true;
}

bool RadianceCacheLiBase::loadCache(const std::string& name) {
    if (name.empty()) return false;
    RadianceCache file;
    if (!readCacheFile(name, file)) return false;
    PointCloud& target = store();
    // The samples just read belong to a temporary cache, so the target's own factory copies them
    // before that cache goes away. A sample that cannot be copied is skipped.
    std::vector<PointSample*> copies;
    copies.reserve(file.getSampleCount());
    for (const PointSample* sample : file.getSamples())
        if (PointSample* copy = target.getSampleFactory().copySample(*sample)) copies.push_back(copy);
    target.insertSamples(copies);
    printMessage(INFO, kChannelGI, "%d radiance samples loaded from file", static_cast<int>(target.getSampleCount()));
    return true;
}

int RadianceCacheLiBase::getSizes(int& points, int& size) const {
    const size_t count = store().getSampleCount();
    points = static_cast<int>(std::min<size_t>(count, INT32_MAX));
    // The product is formed in 64 bits and then clamped: 30,000,000 records of 100 bytes are
    // 3,000,000,000 bytes, reported as 2,147,483,647 instead of wrapping negative.
    const uint64_t bytes = uint64_t{count} * store().getSampleFactory().getPointSize();
    size = static_cast<int>(std::min<uint64_t>(bytes, INT32_MAX));
    return points;
}

// ---------------------------------------------------------------- current cache

RadianceCacheLi::RadianceCacheLi(GatherEventHandler* events, LightIntegrator* secondary)
    : RadianceCacheLiBase("RadianceCache", events, secondary) {}

RadianceCacheLi::~RadianceCacheLi() = default;

// The cache has to exist before initShared subscribes the callbacks, since those reach it through
// store().
bool RadianceCacheLi::init(const Scene& scene, GlobalIlluminationHandler& giHandler) {
    const BBox bounds = cachegather::giBounds(scene);
    cache = std::make_unique<RadianceCache>(bounds);
    initShared(scene, giHandler, bounds);
    return true;
}

PointCloud& RadianceCacheLi::store() const { return *cache; }

// A nearest hit at 2 gives a radius of 1. The radius is set before place, which may make the
// record visible to other threads.
void RadianceCacheLi::keep(RadianceSample& sample, float nearest, float) {
    sample.radius = 0.5f * nearest;
    place(sample);
}

const RadianceSample* RadianceCacheLi::answerAt(ShaderContext& context, const SamplingOptions& options,
                                                RadianceSample& local) {
    // No widening without estimate points: the ratio has no value then.
    const float k = options.estimatePoints > 0
                        ? static_cast<float>(options.interpolationPoints / options.estimatePoints)
                        : 0.0f;
    // The search radius grows with the footprint: an area of 0.01 gives 40 x 0.1 = 4. With 40
    // interpolation and 10 estimate points, k is 4 and the radius becomes 8, so four times the
    // points are sought over four times the area.
    float radius = 40.0f * std::sqrt(cachegather::footprintArea(context));
    if (k > 1.0f) radius *= std::sqrt(k);
    if (cache->interpolateLookup(context, radius, options.interpolationPoints, normalLimit, options.contrastThreshold,
                                 handler ? handler->fgGradientThreshold.get() : 0.0f, local))
        return &local;
    return newSample(context, options);
}

// Uses the estimate points and the radius without widening, so coverage is judged in a
// neighbourhood no larger than the one interpolation searches.
bool RadianceCacheLi::covers(ShaderContext& context, const SamplingOptions& options, RadianceSample* out) {
    const float radius = 40.0f * std::sqrt(cachegather::footprintArea(context));
    return cache->estimateLookup(context, radius, options.estimatePoints, normalLimit, options.contrastThreshold, out);
}

} // namespace kx

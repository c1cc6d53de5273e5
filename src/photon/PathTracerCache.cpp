/*
 * Collects path-traced light samples as points in a cloud and answers lighting lookups from them.
 * init reads the settings and may load a saved cache; addSample then merges new values into nearby
 * points or adds points; finalize builds the kd-tree, optionally replaces the points by filtered
 * ones, and saves. evaluate searches that tree and yields the default colour while there is none.
 * A point holds the sum of its samples and their number, so each reader divides by the count. The
 * same acceptance test decides which points a lookup uses and which point a new sample joins.
 */
#include "photon/PathTracerCache.h"

#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "core/Log.h"
#include "core/RWLock.h"
#include "core/ThreadData.h"
#include "core/Thread.h"
#include "core/Timer.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "gi/BakePrepassCommands.h"
#include "gi/DirectLightLi.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/IrradianceCacheLi.h"
#include "gi/SampleCacheLi.h"
#include "photon/PathTracerKdTree.h"
#include "photon/PathTracerPointCloud.h"
#include "photon/PhotonFiles.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RayHit.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "sampling/PathTracerPreRenderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

namespace kx {

namespace {

constexpr char kFileTag[] = "KXR brenvoscade pathtracercache";
// The length of the tag without its terminating zero, which is neither written nor compared.
constexpr size_t kTagBytes = 31;
constexpr int32_t kFileVersion = 1;
// Three vectors of 12 bytes each (position, normal, irradiance) and a 4-byte sample count. It must
// match what save writes per point, since readPoints bounds the count with it.
constexpr size_t kPointBytes = 40;
constexpr float kPi = 3.1415927f;
constexpr float kInvPi = 0.31830987f;
constexpr float kMaxFloat = 3.4028235e38f;
constexpr const char* kPrepassLabel = "Precalculating Path Tracer Lighting";

// Inverted, with min above max, so that it holds no point.
BBox emptyBox() { return BBox(Vec3<float>(kMaxFloat, kMaxFloat, kMaxFloat), Vec3<float>(-kMaxFloat, -kMaxFloat, -kMaxFloat)); }

std::unique_ptr<PathTracerPointCloud> newCloud(const BBox& box) {
    return std::make_unique<PathTracerPointCloud>(box, KXRWLock::create(false));
}

// What every lookup gather holds: the cache, the query and its limits.
struct QueryBase {
    const PathTracerCache& cache;
    ShaderContext* context;
    Vec3<float> q;
    Vec3<float> nq;
    // The square of the search radius, compared with squared distances to avoid roots.
    float r2;

    [[nodiscard]] bool accept(const PathTracerPointGeometry& g) const {
        return cache.accepts(context, q, nq, g.position, g.normal, r2, false);
    }
};

// take overwrites the previous result without a test, so the search has to call it only for an
// accepted point closer than best.
struct NearestGather : QueryBase {
    explicit NearestGather(const QueryBase& base) : QueryBase(base) {}
    float best = kMaxFloat;
    Vec3<float> sum;
    int32_t count = 0;
    bool found = false;

    void take(const PathTracerPointValue& v, float d2) {
        best = d2;
        sum = v.irradiance;
        count = v.numSamples;
        found = true;
    }
};

// Sums and counts are kept apart, which weights each point by its samples: a sum of 6 from 3
// samples and a sum of 2 from 1 sample average to 8 / 4 = 2.
struct BoxGather : QueryBase {
    explicit BoxGather(const QueryBase& base) : QueryBase(base) {}
    Vec3<float> sum;
    int32_t count = 0;

    void visit(const PathTracerPointGeometry& g, const PathTracerPointValue& v) {
        if (!accept(g)) return;
        sum = sum + v.irradiance;
        count += v.numSamples;
    }
};

// Triangle (alpha 0) and Gauss weights over the squared distance.
template <bool Gauss>
struct WeightedGather : QueryBase {
    explicit WeightedGather(const QueryBase& base) : QueryBase(base) {}
    Vec3<float> sum;
    float weight = 0.0f;

    void visit(const PathTracerPointGeometry& g, const PathTracerPointValue& v) {
        if (!accept(g)) return;
        const float d2 = (q - g.position).lengthSquared();
        // At half the radius d2 / r2 is 0.25, so the triangle weight is 0.75 and the Gauss weight
        // exp(-1.25), about 0.29. At the rim they fall to 0 and about 0.007.
        const float w = Gauss ? std::exp(-5.0f * d2 / r2) : 1.0f - d2 / r2;
        sum = sum + v.irradiance * w;
        // The irradiance added above is already a sum over numSamples, so the weight has to count
        // those samples too, or the quotient would not be a mean.
        weight += w * static_cast<float>(v.numSamples);
    }
};

// The merge search of addSample over the cloud's octree.
struct MergeGather {
    MergeGather(const PathTracerCache& cache, ShaderContext* context, const Vec3<float>& q, const Vec3<float>& nq,
                float r2)
        : cache(cache), context(context), q(q), nq(nq), r2(r2) {}

    const PathTracerCache& cache;
    ShaderContext* context;
    Vec3<float> q;
    Vec3<float> nq;
    float r2;
    float best = kMaxFloat;
    // Points at a sample the cloud owns; null means that no point was close enough to merge with.
    PathTracerSample* found = nullptr;

    [[nodiscard]] bool accept(const PointSample& s) const {
        const auto& p = static_cast<const PathTracerSample&>(s);
        return cache.accepts(context, q, nq, p.position, p.normal, r2, true);
    }
    void take(PointSample& s, float d2) {
        best = d2;
        found = static_cast<PathTracerSample*>(&s);
    }
};

// Shared by the prefilter threads and their caller.
struct PrefilterProgress {
    // Guards done and finished, which the workers change and the caller reads. abortRequested is
    // atomic and is used without it.
    KXMutexHolder lock{KXMutex::create(true, true)};
    RenderIOInterface* io = nullptr;
    uint32_t total = 0;
    int32_t done = 0;
    int32_t threadCount = 0;
    int32_t finished = 0;
    std::atomic<bool> abortRequested{false};
};

// Filters source samples [first, last) through the cache's evaluate into
// new samples of the destination cloud, kept in `output` in source order.
class PrefilterThread final : public KXThread {
public:
    PrefilterThread(PathTracerCache& cache, const PathTracerPointCloud& source, PathTracerPointCloud& destination,
                    const RenderContext& templateContext, PrefilterProgress& progress,
                    const PathTracerSamplingOptions& options, uint64_t first, uint64_t last)
        : KXThread(&threadData), cache(cache), source(source), destination(destination),
          context(std::make_unique<RenderContext>(templateContext.sameRun(nullptr))), progress(progress),
          options(options), first(first), last(last) {}
    // run uses the members declared below, so the thread has to end before they are destroyed.
    ~PrefilterThread() override { join(); }

    void run() override {
        try {
            prefilter();
        } catch (...) {
            // Counted as finished, so the waiting command is not left
            // waiting; the thread reports the failure.
            progress.abortRequested = true;
            KXMutexLock guard(progress.lock.get());
            ++progress.finished;
            throw;
        }
    }

    void prefilter() {
        // An abort is noticed between samples; the sample in progress is still completed and kept.
        for (uint64_t i = first; i < last && !progress.abortRequested.load(); ++i) {
            const auto& s = static_cast<const PathTracerSample&>(*source.getSamples()[i]);
            Ray ray;
            Intersection hit;
            // evaluate works on a shading point, so one is made up from the stored position and
            // normal.
            hit.position = s.position;
            hit.normal = s.normal;
            hit.renderFlags = 0x4EDFF;
            ShaderContext shading(&hit, &ray, context.get());
            Vec3<float> value;
            // Reads the cache's current tree while the results go to a separate cloud. Writing
            // them back in place would let later samples filter values that were already filtered.
            cache.evaluate(shading, &options, value);
            if (PathTracerSample* made = destination.newSample()) {
                made->position = s.position;
                made->normal = s.normal;
                // evaluate returns pi times the mean, so the factor is taken out here and a later
                // lookup puts it back. A mean of 2 comes back as 6.283, is stored as 2 with one
                // sample, and is looked up as 6.283 again.
                made->irradiance = value * kInvPi;
                made->numSamples = 1;
                // Kept in the thread's own list; the caller inserts the lists into the cloud after
                // all threads have been joined.
                output.push_back(made);
            }
            KXMutexLock guard(progress.lock.get());
            ++progress.done;
        }
        // Counted on the normal and the aborted path alike, as the caller polls until every thread
        // has reported.
        KXMutexLock guard(progress.lock.get());
        ++progress.finished;
    }

    [[nodiscard]] const std::vector<PointSample*>& getOutput() const { return output; }
    [[nodiscard]] RenderContext& getContext() { return *context; }

private:
    TLSData threadData;
    PathTracerCache& cache;
    const PathTracerPointCloud& source;
    PathTracerPointCloud& destination;
    std::unique_ptr<RenderContext> context;
    PrefilterProgress& progress;
    PathTracerSamplingOptions options;
    std::vector<PointSample*> output;
    uint64_t first;
    uint64_t last;
};

// The file as read, committed to the cache only when every part is sound.
struct CacheFile {
    BBox box;
    bool precalculated = false;
    std::unique_ptr<PathTracerPointCloud> cloud;
    std::unique_ptr<PathTracerKdTree> tree;
};

// Failed comes with an error message, ForeignTag without one. The callers here test for Ok alone
// and treat both as a failure.
enum class ReadResult { Ok, Failed, ForeignTag };

// Steps 1 to 3 of every reader, then box and flag; `bytes` keeps the file.
ReadResult readHeader(const std::string& path, std::vector<uint8_t>& bytes, BoundedReader& in, BBox& box,
                      bool& precalculated) {
    char tag[kTagBytes];
    if (!in.bytes(tag, kTagBytes)) {
        // Shorter than any tag: not a file of ours.
        return ReadResult::ForeignTag;
    }
    if (std::memcmp(tag, kFileTag, kTagBytes) != 0) return ReadResult::ForeignTag;
    // The version is checked only after the tag, so the advice to rebuild is given just for files
    // that carry this tag.
    int32_t version = 0;
    if (!in.int32(version)) {
        printMessage(ERROR, kChannelGI, "Path Tracer cache file %s is truncated!", path.c_str());
        return ReadResult::Failed;
    }
    if (version != kFileVersion) {
        printMessage(ERROR, kChannelGI, "Path Tracer cache file has old version number, rebuild cache!");
        return ReadResult::Failed;
    }
    uint8_t flag = 0;
    if (!in.vec3(box.min) || !in.vec3(box.max) || !in.bytes(&flag, 1)) {
        printMessage(ERROR, kChannelGI, "Path Tracer cache file %s is truncated!", path.c_str());
        return ReadResult::Failed;
    }
    (void)bytes;
    // Any nonzero byte counts as set; save writes 0 or 1.
    precalculated = flag != 0;
    return ReadResult::Ok;
}

// An empty path fails without a message, because it means that no file was named, while an
// unreadable file is reported.
bool openFile(const std::string& path, std::vector<uint8_t>& bytes) {
    if (path.empty()) return false;
    if (!readWholeFile(path, bytes)) {
        printMessage(ERROR, kChannelGI, "Could not open file %s!", path.c_str());
        return false;
    }
    return true;
}

// n and the n point records into `cloud`; the count is bounded by the
// bytes left (with `reserve` bytes that must follow the points).
bool readPoints(const std::string& path, BoundedReader& in, PathTracerPointCloud& cloud, size_t reserve) {
    int32_t n = 0;
    // remaining() is compared with reserve first because the unsigned subtraction would otherwise
    // wrap to a huge number. Dividing the bytes instead of multiplying n avoids overflow: 84 bytes
    // left with 4 reserved allow at most 2 points.
    if (!in.int32(n) || n < 0 || in.remaining() < reserve ||
        static_cast<uint64_t>(n) > (in.remaining() - reserve) / kPointBytes) {
        printMessage(ERROR, kChannelGI, "Path Tracer cache file %s is damaged: bad point count, rebuild cache!",
                     path.c_str());
        return false;
    }
    std::vector<PointSample*> samples;
    samples.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        PathTracerSample* s = cloud.newSample();
        if (!s || !in.vec3(s->position) || !in.vec3(s->normal) || !in.vec3(s->irradiance) ||
            !in.int32(s->numSamples)) {
            printMessage(ERROR, kChannelGI, "Path Tracer cache file %s is damaged, rebuild cache!", path.c_str());
            return false;
        }
        samples.push_back(s);
    }
    // The records are inserted together once all have been read. After a failure the cloud is
    // incomplete, and the callers discard it.
    cloud.insertSamples(samples);
    return true;
}

} // namespace

PathTracerCache::FinalizePathTracerCacheCommand::FinalizePathTracerCacheCommand(PathTracerCache& cache,
                                                                               RenderContext& context)
    : CommandInterface("Finalize Path Tracer Cache", INFO, false), cache(cache), context(context) {}

bool PathTracerCache::FinalizePathTracerCacheCommand::execute(RenderIOInterface& io) {
    printMessage(PROGRESS, kChannelGI, "Finalizing Path Tracer Cache...");
    return cache.finalize(context, io);
}

PathTracerCache::PathTracerCache()
    : LightIntegrator("PathTracer"), bounds(emptyBox()), lock(KXMutex::create(true, true)) {}

// Members go in reverse order: the pre-renderer, which points at the cache,
// before the tree and the cloud.
PathTracerCache::~PathTracerCache() = default;

bool PathTracerCache::init(const Scene& scene, GlobalIlluminationHandler& handler) {
    settings = &handler;
    const BBox box = cachegather::giBounds(scene);
    // An accuracy of 0 or less turns path tracing off for the pre-renderer.
    tracePaths = handler.ptAccuracy.get() > 0.0f;
    pointSpacing = handler.ptPointSize.get();
    options = SamplingOptions(handler.ptFilterType.get(), handler.ptFilterSize.get());
    const float threshold = std::clamp(handler.ptNormalThreshold.get(), 0.0f, 1.0f);
    // The cosine of half the threshold's angle: 0.5 stands for 60 degrees, which becomes 30
    // degrees and a cosine of about 0.866. The clamp above keeps acos within its domain.
    normalCosine = std::cos(std::acos(threshold) * 0.5f);
    const auto color = handler.ptDefaultColor.get();
    defaultColor = Vec3<float>(color.r, color.g, color.b);
    // Precalculation stores filtered values, so it is not requested when no filter is chosen.
    precalcRequested = handler.ptPrecalcIrradiance.get() && options.filterType != PathTracerFilterNone;
    // Without a given spacing, 1 % of the scene box's diagonal is used: a box of 3 x 4 x 12 has a
    // diagonal of 13 and gets 0.13.
    if (pointSpacing <= 0.0f) pointSpacing = 0.01f * (box.max - box.min).length();

    // Set up before the file is tried, so a failed load leaves an empty cloud ready for new
    // samples.
    cloud = newCloud(box);
    bounds = box;

    // When path tracing is the secondary integrator only, shadeDiffuse adds the result of the
    // integrator made here. In other set-ups directLight stays null and that step is skipped.
    if (handler.secondaryIntegrator.get() == LightIntegratorPathTracer &&
        handler.primaryIntegrator.get() != LightIntegratorPathTracer) {
        if (handler.ptCacheDirectLight.get())
            directLight = std::make_unique<DirectLightGIOnlyLi>();
        else
            directLight = std::make_unique<DirectLightLi>();
    }

    useFileMode = handler.ptUseFile.get();
    const std::string& file = handler.ptFile.get();
    // A loaded cache replaces tracing altogether. If loading fails, the mode becomes overwrite, so
    // the samples are computed and saved as in a first run.
    if (useFileMode == UseMapFileReuse) {
        if (load(file)) {
            tracePaths = false;
            // Values that were filtered before they were saved must not be filtered a second time.
            // A file of raw sums can still be precalculated in finalize, but the result is not
            // written back in this mode.
            if (hasPrecalculatedIrradiance) precalcRequested = false;
        } else {
            useFileMode = UseMapFileOverwrite;
        }
    } else if (useFileMode == UseMapFileReuseAndAppend) {
        // Stays set even when the load fails and the mode turns to overwrite, so finalize still
        // writes the raw sums that a later run can extend.
        appendToFile = true;
        if (!load(file)) {
            useFileMode = UseMapFileOverwrite;
        } else if (hasPrecalculatedIrradiance) {
            printMessage(WARNING, kChannelGI,
                         "Trying to reuse and append to a Path Tracer cache file that has precalculate irradiance, "
                         "setting to only reuse!");
            // Precalculated points hold one filtered value each instead of raw sums, so new
            // samples cannot be added to them meaningfully.
            useFileMode = UseMapFileReuse;
            tracePaths = false;
            precalcRequested = false;
        }
    }
    return true;
}

// Built on the first call and shared by all prepass commands; later calls get the same object, and
// their extra and pointCloudMode arguments have no effect. settings is dereferenced here, so
// callers have to check that init has run.
PathTracerPreRenderer& PathTracerCache::sharedPreRenderer(RenderContext& context,
                                                          IntersectionExtraDataHandler* extra, bool pointCloudMode) {
    if (!preRenderer) {
        const AASettings defaults;
        preRenderer = std::make_unique<PathTracerPreRenderer>(defaults, extra, context.extraData, *settings, *this,
                                                              tracePaths, pointCloudMode);
    }
    return *preRenderer;
}

// Returns null, after an error message, when init has not run or when the run's handler offers no
// bake commands. Because it tests settings, it has to be called before sharedPreRenderer.
BakePrepassCommands* PathTracerCache::bakeCommandsFor(const RenderContext& context, const char* kind) const {
    if (!settings) {
        printMessage(ERROR, kChannelGI, "PathTracer: no prepass before init");
        return nullptr;
    }
    BakePrepassCommands* commands = context.giHandler ? context.giHandler->getBakePrepassCommands() : nullptr;
    if (!commands) printMessage(ERROR, kChannelGI, "Path Tracer Prepass (%s): the run makes no bake commands", kind);
    return commands;
}

// Gives null when the queue, generator or settings are missing. The pre-renderer passed on remains
// the cache's property.
std::unique_ptr<CommandInterface> PathTracerCache::createVertexPrepassCommand(
    RenderContext& renderContext, const Scene&, GatherEventHandler*, IntersectionExtraDataHandler* extra,
    VertexSampleSet* workQueue, VertexSampleGenerator* generator, const VertexBakeSettingsBase* vertexSettings) {
    if (!workQueue || !generator || !vertexSettings) return nullptr;
    BakePrepassCommands* commands = bakeCommandsFor(renderContext, "Vertex");
    if (!commands) return nullptr;
    return commands->createVertexPathTraceCommand(*workQueue, *generator,
                                                  sharedPreRenderer(renderContext, extra, false), this,
                                                  renderContext, *vertexSettings, extra, kPrepassLabel);
}

// Only the work set is required here; settingsRef is passed on unchecked.
std::unique_ptr<CommandInterface> PathTracerCache::createPointCloudPrepassCommand(
    RenderContext& renderContext, const Scene&, GatherEventHandler*, IntersectionExtraDataHandler* extra,
    PointCloudBakeSampleSet* workSet, const PointCloudBakeSettingsBase* settingsRef, const VertexBakeSettingsBase*) {
    if (!workSet) return nullptr;
    BakePrepassCommands* commands = bakeCommandsFor(renderContext, "Point Cloud");
    if (!commands) return nullptr;
    return commands->createPointCloudPathTraceCommand(*workSet, settingsRef,
                                                      sharedPreRenderer(renderContext, extra, true), this,
                                                      renderContext, extra, kPrepassLabel);
}

// Builds its command directly, so unlike the bake variants it needs no bake commands from the
// handler, only a finished init.
std::unique_ptr<FrameCommand> PathTracerCache::createFramePrepassCommand(RenderContext& renderContext,
                                                                         const Scene&, GatherEventHandler*,
                                                                         IntersectionExtraDataHandler* extra,
                                                                         SampleGenerator* generator) {
    if (!settings) {
        printMessage(ERROR, kChannelGI, "PathTracer: no prepass before init");
        return nullptr;
    }
    return std::make_unique<CachePrepassFrameCommand>(renderContext, sharedPreRenderer(renderContext, extra, false),
                                                      generator, kPrepassLabel, "Path Tracer Prepass (Frame)");
}

std::unique_ptr<CommandInterface> PathTracerCache::createFinalizeCommand(RenderContext& renderContext) {
    return std::make_unique<FinalizePathTracerCacheCommand>(*this, renderContext);
}

// Without a render context or handler the answer is false, and accepts then skips its visibility
// ray.
bool PathTracerCache::checkVisibility(const ShaderContext& context) const {
    const RenderContext* rc = context.renderContext;
    const GlobalIlluminationHandler* handler = rc ? rc->giHandler : nullptr;
    return handler && handler->ptCheckVisibility.get();
}

bool PathTracerCache::visible(ShaderContext& context, const Vec3<float>& q, const Vec3<float>& nq,
                              const Vec3<float>& p, const Vec3<float>& np, float offset) {
    // Both ends are lifted off their surfaces along the normals, so the ray does not hit the
    // surface it starts from or the one it ends on.
    const Vec3<float> o = q + nq * 0.001f;
    const Vec3<float> t = p + np * offset;
    const Vec3<float> d = t - o;
    const float length = d.length();
    // Points that nearly coincide count as visible; this also keeps the division below away from
    // zero.
    if (length <= 1e-5f) return true;
    Ray ray;
    ray.origin = o;
    ray.direction = d * (1.0f / length);
    RayHit hit;
    // The segment's length is passed as the limit, so that geometry beyond the stored point does
    // not count as blocking.
    return !context.intersect(ray, hit, length);
}

// The tests run from cheap to costly, with the ray last. For a query facing up and a point with
// the same normal 0.5 above it, the plane term is -0.5 and the point is rejected; the same point
// 0.5 below gives +0.5 and passes.
bool PathTracerCache::accepts(ShaderContext* context, const Vec3<float>& q, const Vec3<float>& nq,
                              const Vec3<float>& p, const Vec3<float>& np, float r2, bool mergeOffset) const {
    // The comparisons are negated so that a NaN in a position or normal rejects the point.
    if (!(np.dot(nq) > normalCosine)) return false;
    const Vec3<float> d = q - p;
    if (!(d.lengthSquared() < r2)) return false;
    // Keeps points whose mean tangent plane lies at most 0.01 above the query.
    if (!(0.5f * d.dot(nq + np) >= -0.01f)) return false;
    if (!context || !checkVisibility(*context)) return true;
    // For a lookup at a point's own position and normal the two lifted ends coincide, and visible
    // answers without a ray. For a merge they lie 0.0001 apart, enough for a ray to be traced.
    return visible(*context, q, nq, p, np, mergeOffset ? 0.0011f : 0.001f);
}

// Without an intersection, a tree or an accepted point, the result is the default colour set
// first. Given options are cast without a check, so they must be of this integrator's own type;
// null selects the options from init.
void PathTracerCache::evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* given,
                               Vec3<float>& out) {
    out = defaultColor;
    if (!context.intersection) return;
    // The handler builds the path-tracer record for this integrator.
    const auto* own = given ? static_cast<const SamplingOptions*>(given) : &options;
    int32_t filter = own->filterType;
    // The filter size counts in point spacings: a spacing of 0.1 and a size of 3 give a radius of
    // 0.3.
    float radius = pointSpacing * own->filterSize;
    // Precalculated points are already filtered, so the nearest one within three spacings is
    // enough. finalize sets this flag only after precalculation, which is why the prefilter
    // threads still run the chosen filter.
    if (hasPrecalculatedIrradiance) {
        radius = 3.0f * pointSpacing;
        filter = PathTracerFilterNone;
    }
    // A tree exists after finalize has built one or load has read one. Until then lookups keep the
    // default colour.
    if (!kdTree || kdTree->getNodes().empty()) return;
    const QueryBase base{*this, &context, context.intersection->position, context.intersection->normal,
                         radius * radius};
    switch (filter) {
    case PathTracerFilterBox: {
        BoxGather gather(base);
        kdTree->rangeQuery(base.q, radius, gather);
        // The mean times pi: a sum of 6 over 3 samples gives 2 * pi, about 6.283. The test on the
        // count keeps the default colour when no point was accepted.
        if (gather.count > 0) out = gather.sum * (kPi / static_cast<float>(gather.count));
        return;
    }
    case PathTracerFilterTriangle: {
        WeightedGather<false> gather(base);
        kdTree->rangeQuery(base.q, radius, gather);
        if (gather.weight > 0.0f) out = gather.sum * (kPi / gather.weight);
        return;
    }
    case PathTracerFilterGauss: {
        WeightedGather<true> gather(base);
        kdTree->rangeQuery(base.q, radius, gather);
        if (gather.weight > 0.0f) out = gather.sum * (kPi / gather.weight);
        return;
    }
    default: {
        NearestGather gather(base);
        // Starting at the squared radius instead of the largest float confines the search to the
        // lookup's range.
        gather.best = base.r2;
        float r2 = base.r2;
        kdTree->nearestQuery(base.q, r2, gather);
        if (gather.found && gather.count > 0) out = gather.sum * (kPi / static_cast<float>(gather.count));
        return;
    }
    }
}

// The base class computes the cached part first; the direct integrator, if init made one, is added
// on top. The nesting level is raised around that call, and each push needs its pop.
void PathTracerCache::shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* given,
                                   Vec3<float>& radiance) {
    LightIntegrator::shadeDiffuse(context, given, radiance);
    if (!directLight) return;
    context.pushEvalNesting();
    Vec3<float> direct;
    directLight->shadeDiffuse(context, nullptr, direct);
    radiance = radiance + direct;
    context.popEvalNesting();
}

void PathTracerCache::addSample(ShaderContext& context, const Vec3<float>& value) {
    if (!context.intersection) return;
    // Held over both the search and the insertion. Otherwise two threads could each miss the
    // other's point and add two for the same spot, or lose one of two updates to a shared sum.
    KXMutexLock guard(lock.get());
    if (!cloud) return;
    const Vec3<float> p = context.intersection->position;
    const Vec3<float> n = context.intersection->normal;
    MergeGather gather(*this, &context, p, n, pointSpacing * pointSpacing);
    float r = pointSpacing;
    // An accepted point has to lie closer than one spacing. Without an octree nothing is found,
    // and the sample becomes a new point.
    if (const PointOctree* octree = cloud->getOctree()) findNearestAccepted(octree->getRoot(), p, r, gather);
    if (gather.found) {
        // Only the sum and count grow: values 2 and 4 leave a sum of 6 with 2 samples. The point
        // keeps the position and normal of its first sample.
        gather.found->irradiance = gather.found->irradiance + value;
        gather.found->numSamples += 1;
        return;
    }
    PathTracerSample* sample = cloud->newSample();
    if (!sample) return;
    sample->position = p;
    sample->normal = n;
    sample->irradiance = value;
    sample->numSamples = 1;
    // Inserted after its fields are filled, since from here on other samples can find it and merge
    // into it.
    cloud->insert(sample);
}

// Before init there are no settings, and the colours stay as they were passed in.
void PathTracerCache::adjustMaterialColors(const ShadingSampleInterface& sample, Color& diffuse,
                                           Color& specular) const {
    if (settings) settings->adjustMaterialColors(sample, diffuse, specular);
}

void PathTracerCache::adjustIntensitySaturation(const ShadingSampleInterface& sample, int bounce,
                                                Vec3<float>& color) const {
    if (settings) settings->adjustIntensitySaturation(sample, bounce, color);
}

LightManager* PathTracerCache::giLightManager() const { return settings ? settings->getLightManager() : nullptr; }

bool PathTracerCache::finalize(RenderContext& context, RenderIOInterface& io) {
    // Runs to completion once; a further call, or one before init, returns false and changes
    // nothing.
    if (finalized || !settings) return false;
    const std::string& file = settings->ptFile.get();
    // In reuse mode the tree came with the file. In the other modes samples may have been added
    // since, so the tree is built anew from the cloud.
    if (useFileMode != UseMapFileReuse) {
        printMessage(PROGRESS, kChannelGI, "Creating Path Tracer KdTree...");
        Timer timer;
        timer.start(true);
        auto tree = std::make_unique<PathTracerKdTree>();
        tree->build(cloud->getSamples());
        kdTree = std::move(tree);
        timer.stop();
        printMessage(BENCH, kChannelGI, "Path Tracer KdTree build time: %s", timer.toString().c_str());
    }
    // Reuse mode does not write, since its file already holds the data.
    const bool saving = useFileMode == UseMapFileOverwrite || useFileMode == UseMapFileReuseAndAppend;
    // An appended file keeps the raw sums, so later runs can add to them.
    if (appendToFile && saving) (void)save(file);
    if (precalcRequested) {
        printMessage(PROGRESS, kChannelGI, "Precalculating Path Tracer Irradiance...");
        Timer timer;
        timer.start(true);
        // On an abort or a failed thread finalize ends here: an overwrite file is not written, and
        // finalized stays false.
        if (!precalculateIrradiance(context, io)) return false;
        timer.stop();
        printMessage(BENCH, kChannelGI, "Path Tracer Precalculate Irradiance time: %s", timer.toString().c_str());
        // The tree was built over the old cloud, which precalculation has replaced, so it has to
        // take its data from the new samples.
        if (kdTree) (void)kdTree->refresh(cloud->getSamples());
        // Set before the save below, which writes the flag into the file, and after the threads
        // are done, whose lookups depend on it being false.
        hasPrecalculatedIrradiance = true;
    }
    if (!appendToFile && saving) (void)save(file);
    finalized = true;
    return true;
}

bool PathTracerCache::precalculateIrradiance(RenderContext& context, RenderIOInterface& io) {
    // A thread count below 1 would leave the samples to nobody.
    const int32_t threads = static_cast<int32_t>(
        std::max(1u, context.frameSettings ? context.frameSettings->renderThreads.get() : 1u));
    const uint64_t n = cloud->getSamples().size();
    std::unique_ptr<PathTracerPointCloud> destination = newCloud(cloud->getBounds());
    io.setLabel("Precalculating Path Tracer Irradiance");
    io.beginProgress();

    // The last thread takes what the others leave: 10 samples and 4 threads give shares of 3, 3, 3
    // and 1. With fewer samples than threads - 1 the share is 0, and the last thread gets them
    // all.
    const uint64_t share = threads < 2 ? n : n / static_cast<uint64_t>(threads - 1);
    PrefilterProgress progress;
    progress.io = &io;
    progress.total = static_cast<uint32_t>(n);
    progress.threadCount = threads;
    std::vector<std::unique_ptr<PrefilterThread>> workers;
    for (int32_t i = 0; i < threads; ++i) {
        const uint64_t first = std::min(n, static_cast<uint64_t>(i) * share);
        const uint64_t last = i == threads - 1 ? n : std::min(n, static_cast<uint64_t>(i + 1) * share);
        workers.push_back(
            std::make_unique<PrefilterThread>(*this, *cloud, *destination, context, progress, options, first, last));
        workers.back()->start(context.getServices().threads);
    }

    bool result = true;
    auto allFinished = [&] {
        KXMutexLock guard(progress.lock.get());
        return progress.finished == threads;
    };
    if (!allFinished()) {
        for (;;) {
            // Setting the flag makes each worker stop before its next sample; the joins below then
            // wait for the samples in progress.
            if (io.isAborted()) {
                progress.abortRequested = true;
                result = false;
                break;
            }
            int32_t done = 0;
            {
                KXMutexLock guard(progress.lock.get());
                done = progress.done;
            }
            // An empty cloud has a total of 0 and is shown as complete instead of dividing by
            // zero.
            io.setProgress(progress.total ? static_cast<float>(done) / static_cast<float>(progress.total) : 1.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (allFinished()) break;
        }
    }
    // All threads are joined before any output is read, and a single failed one turns the result
    // false.
    for (auto& worker : workers) {
        worker->join();
        result = result && !worker->failed();
    }
    for (auto& worker : workers) {
        // Workers are visited in the order of their ranges, which restores the source order when
        // each sample was made. The kd-tree refers to samples by index, so this order matters to
        // its refresh.
        destination->insertSamples(worker->getOutput());
        // Each worker counted its rays in a context of its own, so the counts are added to the
        // caller's here.
        RayCounter::merge(context.getRayCounter(), worker->getContext().getRayCounter());
    }
    // The workers hold references to the old cloud, so they are destroyed before it is replaced.
    workers.clear();
    // Also after an abort: the new cloud holds what the threads made.
    cloud = std::move(destination);
    io.endProgress();
    return result;
}

// The average is a whole number, rounded down: 7 samples over 2 points print 3. An empty or
// missing cloud prints 0.
void PathTracerCache::printStatistics(std::ostream& out) const {
    const size_t count = cloud ? cloud->getSamples().size() : 0;
    int64_t rays = 0;
    if (cloud)
        for (const PointSample* s : cloud->getSamples()) rays += static_cast<const PathTracerSample*>(s)->numSamples;
    out << getName() << " Cache Point Spacing    : " << pointSpacing << '\n';
    out << getName() << " Cached Points          : " << count << '\n';
    out << getName() << " Average Rays per Point : " << (count ? rays / static_cast<int64_t>(count) : 0) << '\n';
}

// Writes the tag, version, box, flag, point count, points and tree, in the order that load reads
// them. Any change to this order or to a field's size needs a new kFileVersion, or older files
// would be misread.
bool PathTracerCache::save(const std::string& path) const {
    if (path.empty() || !cloud) return false;
    printMessage(PROGRESS, kChannelGI, "Saving path tracer cache to file %s", path.c_str());
    ByteWriter out;
    out.bytes(kFileTag, kTagBytes);
    out.int32(kFileVersion);
    const BBox& box = cloud->getBounds();
    out.vec3(box.min);
    out.vec3(box.max);
    const uint8_t flag = hasPrecalculatedIrradiance ? 1 : 0;
    out.bytes(&flag, 1);
    const std::vector<PointSample*>& samples = cloud->getSamples();
    out.int32(static_cast<int32_t>(samples.size()));
    // The points go out in the tree's own order if the tree covers just as many points as the
    // cloud, and in cloud order otherwise.
    const bool ordered = kdTree && kdTree->getPointOrder().size() == samples.size();
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t index = ordered ? kdTree->getPointOrder()[i] : i;
        const auto& s = static_cast<const PathTracerSample&>(*samples[index]);
        out.vec3(s.position);
        out.vec3(s.normal);
        out.vec3(s.irradiance);
        out.int32(s.numSamples);
    }
    // A missing tree is written as a zero, so that the 4 bytes load expects after the points are
    // present.
    if (kdTree)
        kdTree->write(out);
    else
        out.int32(0);
    // Through a temporary file renamed over the old one.
    return writeFileBytes(path, out.out);
}

// Everything is read into a local CacheFile and moved into the members only at the end, so a
// failed load leaves the cache's cloud, tree, box and flag untouched.
bool PathTracerCache::load(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!openFile(path, bytes)) return false;
    BoundedReader in(bytes.data(), bytes.size());
    CacheFile file;
    if (readHeader(path, bytes, in, file.box, file.precalculated) != ReadResult::Ok) return false;
    file.cloud = newCloud(file.box);
    if (!readPoints(path, in, *file.cloud, 4)) return false;
    file.tree = std::make_unique<PathTracerKdTree>();
    // refresh ties the tree to the samples just read; without it the tree would have no point data
    // to search.
    if (!file.tree->read(in, file.cloud->getSamples().size()) || !file.tree->refresh(file.cloud->getSamples())) {
        printMessage(ERROR, kChannelGI, "Path Tracer cache file %s is damaged: bad kd-tree, rebuild cache!",
                     path.c_str());
        return false;
    }
    bounds = file.box;
    hasPrecalculatedIrradiance = file.precalculated;
    cloud = std::move(file.cloud);
    kdTree = std::move(file.tree);
    return true;
}

// Fills the box and flag without creating any points. Both outputs keep their old values on
// failure, as they are assigned after the last check.
bool readPathTracerCacheHeader(const std::string& path, BBox& box, bool& precalculated) {
    std::vector<uint8_t> bytes;
    if (!openFile(path, bytes)) return false;
    BoundedReader in(bytes.data(), bytes.size());
    BBox readBox;
    bool flag = false;
    if (readHeader(path, bytes, in, readBox, flag) != ReadResult::Ok) return false;
    box = readBox;
    precalculated = flag;
    return true;
}

bool readPathTracerCacheCloud(const std::string& path, std::unique_ptr<PathTracerPointCloud>& cloud) {
    std::vector<uint8_t> bytes;
    if (!openFile(path, bytes)) return false;
    BoundedReader in(bytes.data(), bytes.size());
    BBox box;
    bool flag = false;
    if (readHeader(path, bytes, in, box, flag) != ReadResult::Ok) return false;
    std::unique_ptr<PathTracerPointCloud> made = newCloud(box);
    // Reserves no bytes after the points because the tree is not read here, so a file that ends
    // right after its points is accepted, unlike in load.
    if (!readPoints(path, in, *made, 0)) return false;
    cloud = std::move(made);
    return true;
}

} // namespace kx

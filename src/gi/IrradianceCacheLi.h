// The final-gather integrator with an irradiance cache: a frame prepass
// fills the cache where its samples do not yet cover the image; rendering
// interpolates them and gathers new samples where interpolation fails.
// Rays of depth 1 and more go to a legacy cache as bounce integrator, or to
// the secondary integrator. The cache is kept in `fgFile` + ".irradiance".
#pragma once

#include "core/Color.h"
#include "core/Mutex.h"
#include "gi/SampleCacheLi.h"
#include "gi/SamplingOptions.h"
#include "pointcloud/PointCloud.h"
#include "raytrace/GatherParameters.h"

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kx {

class GatherPreRenderer;
class IrradianceCache;
class IrradianceCacheLiOld;
class ShadingSampleInterface;
struct IrradianceSample;

// Made by the GI handler's factory, `init` once on the host thread; the
// evaluations, lookups and gathers then run on every render thread at once.
// Events arrive from the thread that drives the prepass.
class IrradianceCacheLi final : public SampleCacheLi {
public:
    using SamplingOptions = IrradianceCacheSamplingOptions;

    // `events` and `secondary` (either may be null) outlive the integrator.
    IrradianceCacheLi(GatherEventHandler* events, LightIntegrator* secondary);
    ~IrradianceCacheLi() override;

    // Reads the settings, makes the cache over the GI bounds (and the bounce
    // integrator when `fgDepth` > 1) and registers the callbacks. True.
    bool init(const Scene& scene, GlobalIlluminationHandler& handler) override;
    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    void shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                      Vec3<float>& radiance) override;
    // The cache's sample count and its bytes in a file; returns the count.
    int getSizes(int& points, int& size) const override;
    [[nodiscard]] bool lookupSample(ShaderContext& context, Vec3<float>* out) override;
    void computeSample(ShaderContext& context, Vec3<float>* out) override;

    // Gathers a sample at the context's hit. With `scaleByNormal` its
    // irradiance takes the rotational-gradient term of the query normal
    // before anyone else can see it. Goes to the pending list while a
    // prepass window is open, else into the cache. Null when no sample
    // could be made.
    IrradianceSample* newSample(ShaderContext& context, const SamplingOptions& options, bool scaleByNormal);
    // Through a temporary file renamed over `name`; false for an empty name
    // or a failed write (the file then stays as it was).
    [[nodiscard]] bool saveCache(const std::string& name) const;
    // False for an empty name or a file that cannot be read whole; the
    // samples in memory then stay as they were.
    [[nodiscard]] bool loadCache(const std::string& name);
    // Moves the pending samples into the cache in a fixed order (by
    // position), so the cache does not depend on which thread made what.
    void flushPending();
    // Gather events 0 to 4: load, save, open the window, flush, close it.
    void onEvent(int kind);

    [[nodiscard]] const IrradianceCache& getCache() const { return *cache; }
    [[nodiscard]] const IrradianceCacheLiOld* getBounceIntegrator() const { return bounce.get(); }
    [[nodiscard]] const std::string& getFileName() const { return fileName; }
    [[nodiscard]] float getNormalLimit() const { return normalLimit; }
    [[nodiscard]] float getMaxRayLength() const { return maxRayLength; }

private:
    // The handler's primary record for the hit shape.
    [[nodiscard]] const SamplingOptions& primaryOptionsFor(const ShaderContext& context) const;
    // (pi, pi, pi) with `fgAOVisualize`, else the sample's irradiance, times
    // 1 - `fgAOInfluence` x occlusion.
    [[nodiscard]] Vec3<float> answerOf(const IrradianceSample& sample) const;

    std::unique_ptr<IrradianceCache> cache;
    std::unique_ptr<IrradianceCacheLiOld> bounce;
    std::unique_ptr<SampleCacheGatherCallback> gatherCallback;
    std::unique_ptr<SampleCacheEventCallback<IrradianceCacheLi>> eventCallback;
    SamplingOptions defaultOptions;
    float normalLimit = 0.0f;
    bool clampRadiance = false;
    bool pending = false;
    bool cacheDirectLight = false;
    std::string fileName;
    KXMutexHolder pendingLock;
    std::vector<IrradianceSample*> pendingSamples;
};

// What the irradiance-cache integrators share of their set-up and gathers.
namespace cachegather {

// Whether a `fgUseFile` mode saves the cache at teardown (Overwrite,
// ReuseAndAppend, PrecalcForAnimation), and whether it loads it when the
// job is built (Reuse, ReuseAndAppend, PrecalcForAnimation).
[[nodiscard]] bool savesOnTeardown(int mode);
[[nodiscard]] bool loadsOnSetup(int mode);
// The diffuse depth of the context's ray (0 without one).
[[nodiscard]] unsigned rayDepth(const ShaderContext& context);
// |dPdx x dPdy| of the context's ray differentials (0 without a ray).
[[nodiscard]] float footprintArea(const ShaderContext& context);
// The final-gather options of the handler's own settings.
void readDefaultOptions(const GlobalIlluminationHandler& handler, IrradianceCacheSamplingOptions& options);
// The hit material's diffuse colour, times 1 - its transparency unless the
// hit is opaque.
[[nodiscard]] Color visibleAlbedo(ShaderContext& context, const ShadingSampleInterface& sample);

// Where a caching integrator sends the radiance leaving a gather ray's hit.
struct BounceRoute {
    const GlobalIlluminationHandler* handler;
    IrradianceCacheLiOld* bounce; // may be null
    LightIntegrator* secondary;   // may be null
    bool lightLeak;
    float lightLeakRadius;
    bool cacheDirectLight;
};
// Through the bounce integrator while the ray depth is within its levels
// and the hit within the light-leak radius (the albedo over pi times its
// irradiance plus emission with `cacheDirectLight`, else the hit's full
// shading); otherwise the secondary integrator's answer for the hit shape.
void bounceDiffuse(ShaderContext& context, const BounceRoute& route, const LightIntegrator::SamplingOptions* options,
                   Vec3<float>& radiance);
// For a ray of depth 1 and more: the bounce integrator's irradiance, else
// the secondary's for the hit shape, else black; true. False (nothing
// written) at depth 0.
bool evaluateDeeper(ShaderContext& context, const BounceRoute& route, const LightIntegrator::SamplingOptions* options,
                    Vec3<float>& irradiance);

// `fgLightLeakRadius` when positive; else, for a global photon map
// secondary, its radius or the estimate from its brightest photon; else,
// for the path-tracer cache, its spacing times `ptFilterSize` (0 for a
// secondary that reports no spacing).
[[nodiscard]] float lightLeakRadius(const GlobalIlluminationHandler& handler, const LightIntegrator* secondary);
// Whether light-leak reduction is on for a cache with this secondary (a
// global photon map or the path-tracer cache); sets `radius` when it is.
[[nodiscard]] bool lightLeakActive(const GlobalIlluminationHandler& handler, const LightIntegrator* secondary,
                                   float& radius);
// `fgMaxRayLength` when positive, else the diagonal of `bounds`.
[[nodiscard]] float maxRayLength(const GlobalIlluminationHandler& handler, const BBox& bounds);
// The GI bounds of the scene: instances that cast or receive GI.
[[nodiscard]] BBox giBounds(const Scene& scene);

// The request of a final-gather hemisphere of `rays` rays in gather space
// `space`, with the GI settings' attenuation and AO parameters.
[[nodiscard]] GatherParameters finalGatherRequest(const GlobalIlluminationHandler& handler, int32_t space,
                                                  int32_t rays, float rayLength, bool clampRadiance);

// One hemisphere gather of `rays` >> depth rays at the context's hit, into
// `sample` (made by the caller): position, normal, frame normal, depth,
// irradiance (mean radiance times pi), occlusion, gradients, the radius
// 0.5 x the nearest hit and the hit instance's index. Returns the rays
// stored.
int32_t gatherSample(ShaderContext& context, const GlobalIlluminationHandler& handler, int32_t rays,
                     float maxRayLength, bool clampRadiance, IrradianceSample& sample, float& harmonicMean);

// The radiance leaving a gather hit through a cache's own irradiance `E`:
// the GI-adjusted albedo over pi times E plus the scaled emission.
[[nodiscard]] Vec3<float> cachedDiffuse(ShaderContext& context, const GlobalIlluminationHandler& handler,
                                        const Vec3<float>& irradiance);
// The hit surface shader's full shading, RGB; black without one.
[[nodiscard]] Vec3<float> fullShading(ShaderContext& context);

// The prepass window of a cache that holds its new samples back: event 2
// opens it, 3 moves the waiting samples in through `flush`, 4 does so (an
// unfinished last pass loses nothing) and closes it. False, with nothing
// done, for any other event.
template <class Flush>
bool prepassWindowEvent(int kind, bool& pending, const Flush& flush) {
    switch (kind) {
    case GatherEventHandler::kPrepassStart: pending = true; return true;
    case GatherEventHandler::kPrepassPass: flush(); return true;
    case GatherEventHandler::kPrepassEnd:
        flush();
        pending = false;
        return true;
    default: return false;
    }
}

// Inserts `samples` into `cloud` in one batch, ordered by position and then
// normal (threads finish their samples in any order; the cache must not
// depend on it), and empties the list. The caller holds the list's lock.
template <class Sample>
void insertInPositionOrder(std::vector<Sample*>& samples, PointCloud& cloud) {
    std::sort(samples.begin(), samples.end(), [](const Sample* a, const Sample* b) {
        return std::tie(a->position.x, a->position.y, a->position.z, a->normal.x, a->normal.y, a->normal.z) <
               std::tie(b->position.x, b->position.y, b->position.z, b->normal.x, b->normal.y, b->normal.z);
    });
    const std::vector<PointSample*> list(samples.begin(), samples.end());
    cloud.insertSamples(list);
    samples.clear();
}

} // namespace cachegather

} // namespace kx

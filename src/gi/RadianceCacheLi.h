// The final-gather integrators with a radiance cache: each gather over the
// whole sphere (its upper side traced) is fitted with three-band spherical
// harmonics and kept as a radiance record; shading points interpolate the
// records, or gather a new one, and answer as irradiance or as
// world-space coefficients. Rays of depth 1 and more go to a legacy
// irradiance cache as bounce integrator, or to the secondary integrator.
// The cache is kept in `fgFile` itself.
#pragma once

#include "core/FloatMatrix.h"
#include "core/Mutex.h"
#include "gi/IrradianceCacheLi.h"
#include "gi/SampleCacheLi.h"
#include "gi/SamplingOptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class IrradianceCacheLiOld;
class RadianceCache;
struct RadianceSample;

// The least-squares fits of gathers by their cell count. A gather of `rays`
// uses the full-sphere equal-area cells of resolution
// int(float(2 rays) x 0.3); where those cells cannot determine nine
// coefficients (fewer than nine, or too few rows) the resolution is raised
// until they can, with one WARNING per ray count. Asked from every render
// thread at once; fits are made once under the lock and never change.
class RadianceProjections {
public:
    struct Fit {
        uint32_t resolution = 0; // of the gather's distributor
        int32_t cells = 0;
        FloatMatrix matrix; // 9 x cells: coefficient j = sum over i of matrix(j, i) x value_i
    };

    RadianceProjections();
    // The fit for gathers of `rays`; null when no distributor can be made.
    [[nodiscard]] const Fit* forRays(int32_t rays);

    // The nine-coefficient projection of `directions` (local, unit):
    // (A A^T)^-1 A with A's column i the signless basis at direction i.
    // False when the fit does not reproduce the basis (too few or
    // degenerate directions); `out` is then not usable.
    [[nodiscard]] static bool fitDirections(const std::vector<Vec3<float>>& directions, FloatMatrix& out);

private:
    KXMutexHolder lock;
    std::map<int32_t, const Fit*> byRays;
    std::map<int32_t, std::unique_ptr<Fit>> byCells;
};

// The prepass gather callback of the radiance caches: hits on instances
// that receive GI with an albedo above 1e-5 are looked up, and sampled
// where the lookup fails. Holds only its integrator.
class RadianceGatherCallback final : public GatherEventHandler::GatherCallback {
public:
    explicit RadianceGatherCallback(SampleCacheLi& integrator) : integrator(integrator) {}
    void gather(ShaderContext& context, Vec3<float>* out) override;

private:
    SampleCacheLi& integrator;
};

// What the current and the legacy radiance-cache integrators share: the
// settings, the bounce route, the gather and fit of a new record, the
// answers from a record, the gather callback and the cache file. Made by
// the GI handler's factory, `init` once on the host thread; evaluations,
// lookups and gathers then run on every render thread at once.
class RadianceCacheLiBase : public SampleCacheLi {
public:
    using SamplingOptions = IrradianceCacheSamplingOptions;

    ~RadianceCacheLiBase() override;

    // Ray depth > 0: the bounce integrator, else the secondary one. Depth
    // 0: the interpolated record, or a new one; its irradiance for its own
    // normal ((pi, pi, pi) with `fgAOVisualize`), times
    // 1 - `fgAOInfluence` x its occlusion.
    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    // Depth 0: the record's coefficients in world space, scaled by
    // 1 - `fgAOInfluence` x occlusion, in the first nine of each array
    // (`bands` must be at least 3; the rest is zero). Deeper rays: zeros.
    void evaluateSH(ShaderContext& context, const LightIntegrator::SamplingOptions* options, float* red,
                    float* green, float* blue, int bands) override;
    void shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                      Vec3<float>& radiance) override;
    // The cache's sample count and its bytes in a file; returns the count.
    int getSizes(int& points, int& size) const override;
    [[nodiscard]] bool lookupSample(ShaderContext& context, Vec3<float>* out) override;
    void computeSample(ShaderContext& context, Vec3<float>* out) override;

    // A new record gathered at the context's hit (null when none could be
    // made), stored as the integrator stores them; its rays count in the
    // context's "Radiance - Rays".
    RadianceSample* newSample(ShaderContext& context, const SamplingOptions& options);
    // Through a temporary file renamed over `name`; false for an empty name
    // or a failed write (the file then stays as it was).
    [[nodiscard]] bool saveCache(const std::string& name) const;
    // Adds the file's records to the cache; false for an empty name or a
    // file that cannot be read whole (the cache then stays as it was).
    [[nodiscard]] bool loadCache(const std::string& name);
    // Gather events: 0 load, 1 save; 2 opens the prepass window (a frame
    // prepass, or a bake's rounds), 3 flushes it and 4 closes it.
    virtual void onEvent(int kind);
    // Moves the pending records into the cache in position order, so the
    // cache does not depend on which thread made what.
    void flushPending();

    [[nodiscard]] const IrradianceCacheLiOld* getBounceIntegrator() const { return bounce.get(); }
    [[nodiscard]] const std::string& getFileName() const { return fileName; }
    [[nodiscard]] float getNormalLimit() const { return normalLimit; }
    [[nodiscard]] float getMaxRayLength() const { return maxRayLength; }
    [[nodiscard]] RadianceProjections& getProjections() { return projections; }

protected:
    RadianceCacheLiBase(const char* name, GatherEventHandler* events, LightIntegrator* secondary);

    // The settings, the bounce integrator (`fgDepth` > 1), the light-leak
    // radius, the callbacks and the fit for `fgRays`; `bounds` is the GI
    // box the caller made its store over.
    void initShared(const Scene& scene, GlobalIlluminationHandler& giHandler, const BBox& bounds);
    // Sets the new record's radius from the gather's nearest and
    // harmonic-mean hit distances and stores it.
    virtual void keep(RadianceSample& sample, float nearest, float harmonicMean) = 0;
    // The record that answers at depth 0: interpolated into `local`, or new.
    virtual const RadianceSample* answerAt(ShaderContext& context, const SamplingOptions& options,
                                           RadianceSample& local) = 0;
    // The prepass cover test; with `out` the covering coefficients go there.
    virtual bool covers(ShaderContext& context, const SamplingOptions& options, RadianceSample* out) = 0;
    [[nodiscard]] virtual PointCloud& store() const = 0;

    // Into the store at once, or into the pending list while the prepass
    // window is open.
    void place(RadianceSample& sample);
    [[nodiscard]] const SamplingOptions& primaryOptionsFor(const ShaderContext& context) const;
    [[nodiscard]] Vec3<float> answerOf(const RadianceSample& sample) const;
    [[nodiscard]] cachegather::BounceRoute route() const;

    std::unique_ptr<IrradianceCacheLiOld> bounce;
    std::unique_ptr<RadianceGatherCallback> gatherCallback;
    std::unique_ptr<SampleCacheEventCallback<RadianceCacheLiBase>> eventCallback;
    SamplingOptions defaultOptions;
    RadianceProjections projections;
    float normalLimit = 0.0f;
    bool clampRadiance = false;
    bool cacheDirectLight = false;
    std::string fileName;
    bool pending = false;
    KXMutexHolder pendingLock;
    std::vector<RadianceSample*> pendingSamples;
};

// The current radiance cache: a frame prepass fills it where the records
// near a point do not agree (the variance test).
class RadianceCacheLi final : public RadianceCacheLiBase {
public:
    // `events` and `secondary` (either may be null) outlive the integrator.
    RadianceCacheLi(GatherEventHandler* events, LightIntegrator* secondary);
    ~RadianceCacheLi() override;

    // Makes the cache over the GI bounds, then the shared set-up. True.
    bool init(const Scene& scene, GlobalIlluminationHandler& handler) override;

    [[nodiscard]] const RadianceCache& getCache() const { return *cache; }

protected:
    const RadianceSample* answerAt(ShaderContext& context, const SamplingOptions& options,
                                   RadianceSample& local) override;
    bool covers(ShaderContext& context, const SamplingOptions& options, RadianceSample* out) override;
    [[nodiscard]] PointCloud& store() const override;
    // Half the nearest hit; pending while the prepass window is open.
    void keep(RadianceSample& sample, float nearest, float harmonicMean) override;

private:
    std::unique_ptr<RadianceCache> cache;
};

} // namespace kx

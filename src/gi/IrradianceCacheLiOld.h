// The legacy irradiance-cache integrator: one store per ray depth, coverage
// by radius tests scaled by `fgAccuracy` and `fgSmooth`. The GI handler makes
// it as primary integrator; the irradiance-cache integrator keeps one for
// rays of depth 1 and more.
#pragma once

#include "core/Mutex.h"
#include "gi/SampleCacheLi.h"
#include "gi/SamplingOptions.h"

#include <memory>
#include <string>
#include <vector>

namespace kx {

class GatherPreRenderer;
class IrradianceCacheOld;
struct IrradianceSample;

// Made, `init` once and deleted by its owner; lookups, evaluations and new
// samples run on every render thread at once. A new sample is in its store
// at once, except between gather events 2 and 4 (prepasses and bake
// rounds), where it waits until the next event 3 or 4 adds the waiting ones
// in position order, so that the stores do not depend on thread timing.
class IrradianceCacheLiOld final : public SampleCacheLi {
public:
    using SamplingOptions = IrradianceCacheSamplingOptions;

    // `ownGather`: register a gather callback (with a final-gather
    // primary); `fileEvents`: load and save on the job's events by
    // `fgUseFile`. `events` and `secondary` may be null and outlive it.
    IrradianceCacheLiOld(GatherEventHandler* events, LightIntegrator* secondary, bool ownGather, bool fileEvents);
    ~IrradianceCacheLiOld() override;

    // Makes min(`fgDepth`, the level cap) stores over the GI bounds (a
    // WARNING when `fgDepth` is clamped) and registers the callbacks. True.
    bool init(const Scene& scene, GlobalIlluminationHandler& handler) override;
    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    void shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                      Vec3<float>& radiance) override;
    // False (no sample) for a ray deeper than the levels.
    [[nodiscard]] bool lookupSample(ShaderContext& context, Vec3<float>* out) override;
    // Makes no sample for a ray deeper than the levels.
    void computeSample(ShaderContext& context, Vec3<float>* out) override;

    // A new sample in the store of the ray's depth (null for a depth beyond
    // the levels), its irradiance scaled by the rotational-gradient term of
    // the query normal first when `scaleByNormal`.
    IrradianceSample* newSample(ShaderContext& context, const SamplingOptions& options, bool scaleByNormal);
    [[nodiscard]] bool saveCache(const std::string& name) const;
    [[nodiscard]] bool loadCache(const std::string& name);
    // Gather events 0 (load), 1 (save), 2 (hold new samples back), 3 (add
    // the waiting ones) and 4 (add them and stop holding back).
    void onEvent(int kind);
    // Moves the waiting samples into the stores of their depths, each in
    // position order.
    void flushPending();

    [[nodiscard]] size_t getLevelCount() const { return levels.size(); }
    [[nodiscard]] const IrradianceCacheOld& getLevel(size_t depth) const { return *levels[depth]; }
    // Copies of every sample of every level, in level order, into `target`.
    void copySamplesTo(PointCloud& target) const;
    // A copy of `sample` into the level of its depth, which must exist.
    void insertCopy(const IrradianceSample& sample);

    // The level cap for `fgRays`: max(3, int(log2(max(1, fgRays / 32)))).
    [[nodiscard]] static int32_t maxLevelsFor(unsigned rays);

private:
    [[nodiscard]] const SamplingOptions& primaryOptionsFor(const ShaderContext& context) const;
    [[nodiscard]] Vec3<float> answerOf(const IrradianceSample& sample, bool visualize) const;

    std::vector<std::unique_ptr<IrradianceCacheOld>> levels;
    std::unique_ptr<SampleCacheGatherCallback> gatherCallback;
    std::unique_ptr<SampleCacheEventCallback<IrradianceCacheLiOld>> eventCallback;
    SamplingOptions defaultOptions;
    float normalLimit = 0.0f;
    bool clampRadiance = false;
    bool cacheDirectLight = false;
    std::string fileName;
    bool ownGather;
    bool fileEvents;
    bool pending = false;
    KXMutexHolder pendingLock;
    std::vector<IrradianceSample*> pendingSamples;
};

} // namespace kx

// Ambient and reflection occlusion for the occlusion sampler shading node:
// a fresh occlusion hemisphere at every shading point, or ambient-occlusion
// samples cached in a legacy irradiance store and interpolated, with frame,
// vertex and point-cloud prepasses shared by the adaptive integrators of one
// GI handler.
#pragma once

#include "core/Vec.h"
#include "gi/LightIntegrator.h"
#include "gi/SampleCacheLi.h"
#include "raytrace/GatherParameters.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kx {

class Instance;
class IrradianceCacheOld;
struct IrradianceSample;

// Made by the node when it is prepared, `init` (or `initWithBounds`) once;
// computeOcclusion then runs concurrently on every render thread.
// Visibility is 1 fully open, 0 fully occluded.
class OcclusionLi : public LightIntegrator {
public:
    // `coneAngle` in degrees; `maxDistance` not above 0 becomes the diagonal
    // of the occlusion bounds in init; `uniformSampling` picks the
    // equal-area distributor over the cosine-weighted one.
    OcclusionLi(int32_t minSamples, int32_t maxSamples, float coneAngle, float maxDistance, float contrast,
                float scale, bool uniformSampling, bool useTransparency, bool bendNormals, bool reflectionOcclusion,
                int32_t selfOcclusion);

    // Bounds of the instances that cast or receive occlusion. True.
    bool init(const Scene& scene, GlobalIlluminationHandler& handler) override;
    // The same with a given box in place of the scene's bounds.
    virtual bool initWithBounds(const BBox& box, GlobalIlluminationHandler& handler);
    // (v, v, v) for the visibility v; the record is not read.
    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    // The node's entry point: visibility and (unit) bent normal at the hit;
    // (1, (0, 0, 1)) on instances that do not receive occlusion.
    virtual void computeOcclusion(ShaderContext& context, float* visibility, Vec3<float>* bentNormal);

    [[nodiscard]] float getMaxDistance() const { return maxDistance; }
    [[nodiscard]] float getConeAngle() const { return coneAngle; }

protected:
    // For the adaptive integrator, which keeps bent normals and reflection
    // occlusion off.
    OcclusionLi(const char* name, int32_t minSamples, int32_t maxSamples, float coneAngle, float maxDistance,
                float contrast, float scale, bool uniformSampling, bool useTransparency, int32_t selfOcclusion);
    // Sets the maximum distance from `box` when not positive and logs it.
    void takeBounds(const BBox& box);
    // The occlusion gather request in gather space `space`, hits on `self`
    // counted by the self-occlusion mode.
    [[nodiscard]] GatherParameters occlusionRequest(int32_t space, const Instance* self) const;

    bool bendNormals = false;
    bool reflectionOcclusion = false;
    bool useTransparency = false;
    int32_t minSamples = 0;
    int32_t maxSamples = 0;
    float coneAngle = 0.0f; // radians
    float maxDistance = 0.0f;
    float contrast = 0.0f;
    float scale = 0.0f;
    int32_t selfOcclusion = 0;
    int32_t distribution = 0;
};

// Caches ambient-occlusion samples and interpolates them. While one is
// initialised with a GI handler, that handler has an adaptive-occlusion
// prepass pending, shared by every adaptive integrator initialised with it;
// the destructor of any of them switches it off (the commands already made
// keep what they use alive) and removes its own callbacks from the gather
// event handler it registered them with. Both handlers must still exist
// then. A new sample is gathered with a generator seeded from its point, and
// the samples made within a prepass pass or a layer are stored only when it
// ends, in position order, so the cache and every value shaded from it
// depend only on the scene and the settings, not on the thread count.
class AdaptiveOcclusionLi final : public OcclusionLi, public SampleCacheLi {
public:
    // `fileName` is the cache file (the node makes it relative to the
    // project's occlusion folder); `useFile` 0 Off, 1 Overwrite, 2 Reuse,
    // 3 Reuse and append.
    AdaptiveOcclusionLi(int32_t minSamples, int32_t maxSamples, float coneAngle, float maxDistance, float contrast,
                        float scale, bool uniformSampling, bool useTransparency, int32_t selfOcclusion,
                        float accuracy, float smooth, int32_t useFile, std::string fileName);
    ~AdaptiveOcclusionLi() override;

    bool init(const Scene& scene, GlobalIlluminationHandler& handler) override;
    bool initWithBounds(const BBox& box, GlobalIlluminationHandler& handler) override;
    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    void computeOcclusion(ShaderContext& context, float* visibility, Vec3<float>* bentNormal) override;

    // Registers the gather callback for hits on surfaces whose surface shader
    // is named `surfaceShader`, and the event callback for loading (Reuse
    // modes) and saving (Overwrite and Reuse and append). Host thread.
    void registerOcclusionCallbacks(GatherEventHandler& handler, const std::string& surfaceShader);
    // The cache's sample count and its bytes.
    void getCacheSizes(int* points, int* bytes) const;

    [[nodiscard]] bool lookupSample(ShaderContext& context, Vec3<float>* out) override;
    void computeSample(ShaderContext& context, Vec3<float>* out) override;
    // Gathers, stores and returns a new sample at the context's hit. With
    // `queryNormal` its irradiance takes the rotational-gradient term of
    // that normal before it is stored.
    IrradianceSample* newSample(ShaderContext& context, const Vec3<float>* queryNormal);
    // Event 0 loads the file into the cache, event 1 saves it; from event 2
    // to event 4 (a prepass) and from event 5 to event 6 (a layer) new
    // samples wait in a pending list, moved into the cache in position
    // order at every event 3, 4 and 6.
    void onEvent(int kind);

    [[nodiscard]] const IrradianceCacheOld& getCache() const { return *cache; }

private:
    class GatherCallback;
    class SharedPrepass;

    void setUp(const BBox& box, GlobalIlluminationHandler& handler);
    void flushPending();

    float accuracy;
    float smooth;
    float normalLimit;
    int32_t useFile;
    std::string fileName;
    std::unique_ptr<IrradianceCacheOld> cache;
    std::unique_ptr<GatherCallback> gatherCallback;
    std::unique_ptr<SampleCacheEventCallback<AdaptiveOcclusionLi>> eventCallback;
    GatherEventHandler* registeredWith = nullptr;
    std::shared_ptr<SharedPrepass> prepass;
    // Set and cleared by the prepass events, which fire while no render
    // thread runs.
    bool pending = false;
    std::mutex pendingLock;
    std::vector<IrradianceSample*> pendingSamples;
};

} // namespace kx

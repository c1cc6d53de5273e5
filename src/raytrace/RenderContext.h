// Everything one rendering thread needs to trace and shade: the shared,
// read-only run objects and the thread's own generator, counters, caches
// and scratch memory.
#pragma once

#include "core/MersenneTwister.h"
#include "raytrace/base/RayCounter.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/RunServices.h"
#include "raytrace/ShadowCache.h"
#include "raytrace/UVLookup.h"

#include <cstdint>
#include <memory>

namespace kx {

class Camera;
class CompleteGrid;
class FrameSettingsBase;
class GlobalIlluminationHandler;
class LightManager;
class ObjectDataCache;
class RenderExtraData;
class RenderPass;
class RenderSettingsBase;

// One per render, bake or photon thread (and per front-end step), owned by
// that thread object or front-end and used only on its thread: nothing here
// locks. The objects it points at are shared and only read while rendering;
// it owns its shadow cache, gather scratch pool and ray counter. Merge the
// ray counter into the run statistics before the context dies.
class RenderContext {
public:
    static constexpr uint32_t kShadowCacheSize = 1024;

    // What a context is made of: the shared run objects (none owned, any may
    // be null; list them by name, e.g. `{.grid = g, .services = &s}`) and
    // whether it keeps caches.
    struct Options {
        const CompleteGrid* grid = nullptr;
        const RenderPass* renderPass = nullptr;
        LightManager* lightManager = nullptr;
        const RenderSettingsBase* settings = nullptr;
        GlobalIlluminationHandler* giHandler = nullptr;
        const Camera* camera = nullptr;
        ObjectDataCache* objectDataCache = nullptr;
        const FrameSettingsBase* frameSettings = nullptr;
        RenderExtraData* extraData = nullptr;
        // The services of the run; null: none (each absence reported once
        // per process).
        const RunServices* services = nullptr;
        // No shadow cache and no gather scratch pool.
        bool noCaches = false;
        // The ray serial counter of the one thread that will use the
        // context (its TLSData::raySerial), handed in by the thread object
        // that owns both; null: looked up at every ray. Never shared by
        // sameRun or a copy, which serve other threads.
        uint32_t* raySerials = nullptr;
    };

    // Stores the pointers. The generator is seeded with the low 32 bits of
    // the context's own address, so every context draws its own sequence; no
    // override; a new ray counter. Unless `noCaches`, a shadow cache of 1024
    // entries and a gather scratch pool.
    explicit RenderContext(const Options& options);
    // The same pointers, generator state and override as `other`; its own
    // empty shadow cache and gather scratch pool where `other` has them, a
    // new ray counter and no ray serial counter handed in.
    RenderContext(const RenderContext& other);
    RenderContext& operator=(const RenderContext&) = delete;
    // Frees the ray counter (which reports counts never merged), the shadow
    // cache and the scratch pool; the object-data cache stays with the
    // thread that made it.
    ~RenderContext();

    // The generator every consumer draws from: the override when set.
    [[nodiscard]] MersenneTwister& getRandom() { return randomOverride ? *randomOverride : random; }
    [[nodiscard]] RayCounter& getRayCounter() { return *rayCounter; }
    // The counter a ray made on this context's thread takes its serial
    // from (Ray(uint32_t&)): the one handed in, else the calling thread's.
    [[nodiscard]] uint32_t& raySerialCounter() { return raySerials ? *raySerials : lookUpRaySerials(); }
    // The run's services, or RunServices::none() without a record.
    [[nodiscard]] const RunServices& getServices() const { return services ? *services : RunServices::none(); }
    // The shared pointers of this context with `objectData` as its
    // object-data cache, for a context of the same run on another thread.
    [[nodiscard]] Options sameRun(ObjectDataCache* objectData) const;
    // The shadow cache shadow rays consult: `shadowCache`, made empty here
    // first when `shadowCacheOnDemand` is set and there is none yet; null
    // when caches are disabled.
    [[nodiscard]] ShadowCache* shadowCacheInUse() {
        if (!shadowCache && shadowCacheOnDemand) shadowCache = std::make_unique<ShadowCache>(kShadowCacheSize);
        return shadowCache.get();
    }

    const CompleteGrid* grid;
    const RenderPass* renderPass;
    LightManager* lightManager;
    const RenderSettingsBase* settings;
    GlobalIlluminationHandler* giHandler;
    const Camera* camera;
    const FrameSettingsBase* frameSettings;
    ObjectDataCache* objectDataCache;
    std::unique_ptr<ShadowCache> shadowCache; // null when caches are disabled
    // Set while a scope has taken the shadow cache away: the first shadow
    // ray makes an empty one (shadowCacheInUse), so a scope that traces no
    // shadow pays nothing for it.
    bool shadowCacheOnDemand = false;
    RenderExtraData* extraData;
    const RunServices* services;
    std::unique_ptr<GatherCellPool> gatherScratch; // null when caches are disabled
    MersenneTwister random;
    MersenneTwister* randomOverride = nullptr; // not owned
    std::unique_ptr<RayCounter> rayCounter;
    // The last triangle a texture-bake lookup found on this thread; a copy
    // starts empty.
    UVLookupCache uvLookupCache;

private:
    [[nodiscard]] static uint32_t& lookUpRaySerials();

    uint32_t* raySerials; // not owned; null: none handed in
};

} // namespace kx

// Everything one rendering thread needs to trace and shade: the shared,
// read-only run objects and the thread's own generator, counters, caches
// and scratch memory.
#pragma once

#include "core/MersenneTwister.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/ShadowCache.h"
#include "raytrace/base/RayCounter.h"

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

    // Stores the pointers (none owned, any may be null). The generator is
    // seeded with the low 32 bits of the context's own address, so every
    // context draws its own sequence; no override; a new ray counter. Unless
    // `noCaches`, a shadow cache of 1024 entries and a gather scratch pool.
    RenderContext(const CompleteGrid* grid, const RenderPass* renderPass, LightManager* lightManager,
                  const RenderSettingsBase* settings, GlobalIlluminationHandler* giHandler, const Camera* camera,
                  ObjectDataCache* objectDataCache, const FrameSettingsBase* frameSettings,
                  RenderExtraData* extraData, bool noCaches);
    // The same pointers, generator state and override as `other`; its own
    // empty shadow cache and gather scratch pool where `other` has them, and
    // a new ray counter.
    RenderContext(const RenderContext& other);
    RenderContext& operator=(const RenderContext&) = delete;
    // Frees the ray counter (which reports counts never merged), the shadow
    // cache and the scratch pool; the object-data cache stays with the
    // thread that made it.
    ~RenderContext();

    // The generator every consumer draws from: the override when set.
    [[nodiscard]] MersenneTwister& getRandom() { return randomOverride ? *randomOverride : random; }
    [[nodiscard]] RayCounter& getRayCounter() { return *rayCounter; }

    const CompleteGrid* grid;
    const RenderPass* renderPass;
    LightManager* lightManager;
    const RenderSettingsBase* settings;
    GlobalIlluminationHandler* giHandler;
    const Camera* camera;
    const FrameSettingsBase* frameSettings;
    ObjectDataCache* objectDataCache;
    std::unique_ptr<ShadowCache> shadowCache; // null when caches are disabled
    RenderExtraData* extraData;
    std::unique_ptr<GatherCellPool> gatherScratch; // null when caches are disabled
    MersenneTwister random;
    MersenneTwister* randomOverride = nullptr; // not owned
    std::unique_ptr<RayCounter> rayCounter;
};

} // namespace kx

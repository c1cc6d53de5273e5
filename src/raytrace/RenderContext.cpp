#include "raytrace/RenderContext.h"

namespace kx {

RenderContext::RenderContext(const CompleteGrid* grid, const RenderPass* renderPass, LightManager* lightManager,
                             const RenderSettingsBase* settings, GlobalIlluminationHandler* giHandler,
                             const Camera* camera, ObjectDataCache* objectDataCache,
                             const FrameSettingsBase* frameSettings, RenderExtraData* extraData, bool noCaches)
    : grid(grid), renderPass(renderPass), lightManager(lightManager), settings(settings), giHandler(giHandler),
      camera(camera), frameSettings(frameSettings), objectDataCache(objectDataCache), extraData(extraData),
      random(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))), rayCounter(std::make_unique<RayCounter>()) {
    if (!noCaches) {
        shadowCache = std::make_unique<ShadowCache>(kShadowCacheSize);
        gatherScratch = std::make_unique<GatherCellPool>();
    }
}

// The copy continues the source's sequence rather than seeding its own:
// threads made from a template context draw alike until their owners
// reseed them (the tile renderer does before every tile).
RenderContext::RenderContext(const RenderContext& other)
    : grid(other.grid), renderPass(other.renderPass), lightManager(other.lightManager), settings(other.settings),
      giHandler(other.giHandler), camera(other.camera), frameSettings(other.frameSettings),
      objectDataCache(other.objectDataCache), extraData(other.extraData), random(other.random),
      randomOverride(other.randomOverride), rayCounter(std::make_unique<RayCounter>()) {
    if (other.shadowCache) shadowCache = std::make_unique<ShadowCache>(kShadowCacheSize);
    if (other.gatherScratch) gatherScratch = std::make_unique<GatherCellPool>();
}

RenderContext::~RenderContext() = default;

} // namespace kx

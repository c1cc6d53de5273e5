/*
 * Builds the per-thread tracing state in one of two ways. Both constructors take over the shared
 * pointers as they stand and allocate a fresh ray counter, but one seeds the generator while the
 * other goes on from the source's state. sameRun turns a context back into options, which lead to
 * the seeding constructor.
 */
#include "raytrace/RenderContext.h"

#include "raytrace/base/Ray.h"

namespace kx {

// The seed follows the context's place in memory, so draws can differ from run to run until the
// owner reseeds `random`.
RenderContext::RenderContext(const Options& options)
    : grid(options.grid), renderPass(options.renderPass), lightManager(options.lightManager),
      settings(options.settings), giHandler(options.giHandler), camera(options.camera),
      frameSettings(options.frameSettings), objectDataCache(options.objectDataCache), extraData(options.extraData),
      services(options.services), random(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))),
      rayCounter(std::make_unique<RayCounter>()), raySerials(options.raySerials) {
    if (!options.noCaches) {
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
      objectDataCache(other.objectDataCache), extraData(other.extraData), services(other.services),
      random(other.random),
      randomOverride(other.randomOverride), rayCounter(std::make_unique<RayCounter>()), raySerials(nullptr) {
    // Only the presence of a cache carries over, since two threads must not share one unlocked
    // table. shadowCacheOnDemand is not copied and starts false.
    if (other.shadowCache) shadowCache = std::make_unique<ShadowCache>(kShadowCacheSize);
    if (other.gatherScratch) gatherScratch = std::make_unique<GatherCellPool>();
}

RenderContext::~RenderContext() = default;

// Defined here because the header does not include Ray.h.
uint32_t& RenderContext::lookUpRaySerials() { return Ray::threadSerials(); }

RenderContext::Options RenderContext::sameRun(ObjectDataCache* objectData) const {
    // Designated initializers have to keep the order in which Options declares its fields.
    // raySerials is left out and so stays null.
    return Options{.grid = grid,
                   .renderPass = renderPass,
                   .lightManager = lightManager,
                   .settings = settings,
                   .giHandler = giHandler,
                   .camera = camera,
                   .objectDataCache = objectData,
                   .frameSettings = frameSettings,
                   .extraData = extraData,
                   .services = services,
                   .noCaches = !shadowCache};
}

} // namespace kx

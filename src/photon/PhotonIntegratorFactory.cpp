/*
 * Builds the integrators that the global illumination settings ask for. For global and caustics
 * maps it first sums the photon counts of the scene's emitters into a budget, then constructs the
 * map and, in reuse mode, tells it which file to load. Dynamic maps take their sizes from the
 * settings alone, and the path tracer cache is made without arguments. Final gather and Monte
 * Carlo requests are forwarded to another factory.
 */
#include "photon/PhotonIntegratorFactory.h"

#include "config/GISettings.h"
#include "gi/LightIntegrator.h"
#include "lights/LightSource.h"
#include "lights/PhotonEmitter.h"
#include "photon/DynamicPhotonGrid.h"
#include "photon/PathTracerCache.h"
#include "photon/PhotonGrid.h"
#include "photon/PhotonKDTree.h"
#include "photon/TracedPhoton.h"
#include "scene/LightIterator.h"
#include "scene/LightManager.h"
#include "scene/Scene.h"

#include <algorithm>
#include <limits>

namespace kx {

namespace {

// Clamps instead of wrapping, since a plain cast could turn a large budget negative: 3000000000
// becomes 2147483647.
int32_t asCapacity(uint32_t budget) {
    return static_cast<int32_t>(std::min<uint32_t>(budget, std::numeric_limits<int32_t>::max()));
}

// A template because loadOnInit is called on the concrete map type before the pointer is converted
// to LightIntegrator. In any mode but reuse the file name is ignored.
template <class Map>
std::unique_ptr<LightIntegrator> withFile(std::unique_ptr<Map> map, int mode, const std::string& file) {
    if (mode == UseMapFileReuse) map->loadOnInit(file);
    return map;
}

} // namespace

// Lights without a photon emitter add nothing, and a scene without a light manager gives 0.
uint32_t scenePhotonBudget(const Scene& scene, int type) {
    uint64_t sum = 0;
    if (LightManager* lights = scene.getLightManager()) {
        LightIterator iterator;
        lights->iterateAllLights(iterator);
        while (LightSourceBase* light = iterator.next())
            if (const PhotonEmitter* emitter = asLightSource(light)->photonEmitter) sum += emitter->photonCount(type);
    }
    // The sum is kept in 64 bits so that many lights cannot wrap it; two emitters of 3000000000
    // photons saturate at 4294967295.
    return static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

// The fallback is built on first use and lives until the program ends, so the returned reference
// stays valid. A factory passed in is not owned and must outlive this object.
const IntegratorFactory& PhotonIntegratorFactory::rest() const {
    static const IntegratorFactory base;
    return others ? *others : base;
}

std::unique_ptr<LightIntegrator> PhotonIntegratorFactory::createGlobalPhotonMap(const Scene& scene,
                                                                                const GISettingsBase& settings) const {
    const int32_t budget = asCapacity(scenePhotonBudget(scene, PhotonGlobal));
    const int mode = settings.globalPhotonMapUseFile.get();
    const std::string& file = settings.globalPhotonMapFile.get();
    // Any algorithm value other than standard selects the grid, which is sized by the cell setting
    // and does not use the budget.
    if (settings.globalPhotonMapAlgorithm.get() == PhotonMapStandard)
        return withFile(std::make_unique<PhotonKDTree>(PhotonGlobal, budget), mode, file);
    return withFile(std::make_unique<PhotonGrid>(budget, settings.globalPhotonMapGridCells.get()), mode, file);
}

std::unique_ptr<LightIntegrator> PhotonIntegratorFactory::createCausticsPhotonMap(
    const Scene& scene, const GISettingsBase& settings) const {
    const int32_t budget = asCapacity(scenePhotonBudget(scene, PhotonCaustics));
    // Caustics have no algorithm choice here, but their file mode and name are separate from the
    // global map's.
    return withFile(std::make_unique<PhotonKDTree>(PhotonCaustics, budget), settings.causticsPhotonMapUseFile.get(),
                    settings.causticsPhotonMapFile.get());
}

std::unique_ptr<LightIntegrator> PhotonIntegratorFactory::createDynamicPhotonMap(
    const Scene&, const GISettingsBase& settings) const {
    auto map = std::make_unique<DynamicPhotonGrid>(
        settings.dynamicPhotonMapTotalPhotons.get(), settings.dynamicPhotonMapGridCells.get(),
        settings.dynamicPhotonMapSHBands.get(), settings.dynamicPhotonMapSHGatherCells.get(),
        settings.dynamicPhotonMapPreviewLightDirection.get());
    return withFile(std::move(map), settings.dynamicPhotonMapUseFile.get(), settings.dynamicPhotonMapFile.get());
}

std::unique_ptr<LightIntegrator> PhotonIntegratorFactory::createPathTracerCache(const Scene&,
                                                                                const GISettingsBase&) const {
    // Skips withFile, as the cache reads its own file settings during init.
    return std::make_unique<PathTracerCache>();
}

std::unique_ptr<LightIntegrator> PhotonIntegratorFactory::createFinalGatherIntegrator(
    FinalGatherKind kind, const Scene& scene, const GISettingsBase& settings, GatherEventHandler* events,
    LightIntegrator* secondary) const {
    return rest().createFinalGatherIntegrator(kind, scene, settings, events, secondary);
}

std::unique_ptr<LightIntegrator> PhotonIntegratorFactory::createMonteCarloIntegrator(
    const Scene& scene, const GISettingsBase& settings, LightIntegrator* inner) const {
    return rest().createMonteCarloIntegrator(scene, settings, inner);
}

} // namespace kx

#include "gi/IntegratorFactory.h"

#include "gi/LightIntegrator.h"

namespace kx {

std::unique_ptr<LightIntegrator> IntegratorFactory::createGlobalPhotonMap(const Scene&,
                                                                          const GISettingsBase&) const {
    return nullptr;
}

std::unique_ptr<LightIntegrator> IntegratorFactory::createCausticsPhotonMap(const Scene&,
                                                                            const GISettingsBase&) const {
    return nullptr;
}

std::unique_ptr<LightIntegrator> IntegratorFactory::createDynamicPhotonMap(const Scene&,
                                                                           const GISettingsBase&) const {
    return nullptr;
}

std::unique_ptr<LightIntegrator> IntegratorFactory::createPathTracerCache(const Scene&,
                                                                          const GISettingsBase&) const {
    return nullptr;
}

std::unique_ptr<LightIntegrator> IntegratorFactory::createFinalGatherIntegrator(FinalGatherKind, const Scene&,
                                                                                const GISettingsBase&,
                                                                                GatherEventHandler*,
                                                                                LightIntegrator*) const {
    return nullptr;
}

std::unique_ptr<LightIntegrator> IntegratorFactory::createMonteCarloIntegrator(const Scene&, const GISettingsBase&,
                                                                               LightIntegrator*) const {
    return nullptr;
}

} // namespace kx

/*
 * Supplies the default integrators: the photon map and path-tracer cache operations answer null,
 * while final gathering and Monte Carlo get new objects owned by the caller. Scene and settings
 * are unnamed because nothing here reads them; a derived factory can override an operation and use
 * them. The events, secondary and inner pointers are passed on without a null test.
 */
#include "gi/IntegratorFactory.h"

#include "gi/BruteForceLi.h"
#include "gi/IrradianceCacheLi.h"
#include "gi/IrradianceCacheLiOld.h"
#include "gi/LightIntegrator.h"
#include "gi/MonteCarloLi.h"
#include "gi/RadianceCacheLi.h"
#include "gi/RadianceCacheLiOld.h"

namespace kx {

// Null is a regular answer here, not an error, so the caller has to test it before calling init.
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

// The kind alone decides the class. Brute force takes only the secondary integrator; the cache
// kinds also receive the gather events.
std::unique_ptr<LightIntegrator> IntegratorFactory::createFinalGatherIntegrator(FinalGatherKind kind, const Scene&,
                                                                                const GISettingsBase&,
                                                                                GatherEventHandler* events,
                                                                                LightIntegrator* secondary) const {
    switch (kind) {
    case FinalGatherKind::BruteForce: return std::make_unique<BruteForceLi>(secondary);
    case FinalGatherKind::IrradianceCache: return std::make_unique<IrradianceCacheLi>(events, secondary);
    case FinalGatherKind::IrradianceCacheLegacy:
        return std::make_unique<IrradianceCacheLiOld>(events, secondary, true, true);
    case FinalGatherKind::RadianceCache: return std::make_unique<RadianceCacheLi>(events, secondary);
    case FinalGatherKind::RadianceCacheLegacy: return std::make_unique<RadianceCacheLiOld>(events, secondary);
    // Covers a value outside the enumerators, such as one cast from an integer, with the same null
    // answer.
    default: return nullptr;
    }
}

// The inner pointer is handed over raw, so it must stay valid for as long as the new integrator
// uses it.
std::unique_ptr<LightIntegrator> IntegratorFactory::createMonteCarloIntegrator(const Scene&, const GISettingsBase&,
                                                                               LightIntegrator* inner) const {
    return std::make_unique<MonteCarloLi>(inner);
}

} // namespace kx

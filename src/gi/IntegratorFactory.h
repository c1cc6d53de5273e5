// Where the GI handler gets the integrators that live beside or above this
// library: photon maps, the path-tracer cache, the final-gather integrators
// and Monte Carlo integration.
#pragma once

#include <memory>

namespace kx {

class GatherEventHandler;
class GISettingsBase;
class LightIntegrator;
class Scene;

// The final-gather integrator the handler chooses by `fgUseCache` and
// `fgUseLegacy`.
enum class FinalGatherKind {
    BruteForce,
    IrradianceCache,
    IrradianceCacheLegacy, // with its mode arguments 1 and true
    RadianceCache,
    RadianceCacheLegacy,
};

// Each operation makes a new integrator for the handler, which owns it and
// calls its `init`; null means this build has none of that kind, and the
// handler falls back as for an unavailable integrator. The base makes the
// brute-force, irradiance- and radiance-cache final gathers (current and
// legacy) and Monte Carlo integration, and none of the rest.
// Called on the host thread while the handler builds.
class IntegratorFactory {
public:
    virtual ~IntegratorFactory() = default;

    // The global photon map by `globalPhotonMapAlgorithm`, with the scene's
    // emitters' global photon budget; loaded at once when
    // `globalPhotonMapUseFile` is Reuse.
    [[nodiscard]] virtual std::unique_ptr<LightIntegrator> createGlobalPhotonMap(const Scene& scene,
                                                                                 const GISettingsBase& settings) const;
    // The caustics photon map, likewise by the caustics settings.
    [[nodiscard]] virtual std::unique_ptr<LightIntegrator> createCausticsPhotonMap(
        const Scene& scene, const GISettingsBase& settings) const;
    // The dynamic photon map, likewise by the dynamic settings.
    [[nodiscard]] virtual std::unique_ptr<LightIntegrator> createDynamicPhotonMap(
        const Scene& scene, const GISettingsBase& settings) const;
    [[nodiscard]] virtual std::unique_ptr<LightIntegrator> createPathTracerCache(
        const Scene& scene, const GISettingsBase& settings) const;
    // A final-gather integrator over the gather events and the secondary
    // integrator (not owned; it outlives the result).
    [[nodiscard]] virtual std::unique_ptr<LightIntegrator> createFinalGatherIntegrator(
        FinalGatherKind kind, const Scene& scene, const GISettingsBase& settings, GatherEventHandler* events,
        LightIntegrator* secondary) const;
    // Monte Carlo integration with `inner` (not owned, may be null) for
    // the light at path vertices.
    [[nodiscard]] virtual std::unique_ptr<LightIntegrator> createMonteCarloIntegrator(
        const Scene& scene, const GISettingsBase& settings, LightIntegrator* inner) const;
};

} // namespace kx

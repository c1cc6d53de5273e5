// The integrator factory that gives the GI handler its photon maps and the
// path-tracer cache; every other kind comes from the factory it is given (or
// the base one).
#pragma once

#include "gi/IntegratorFactory.h"

namespace kx {

// Kept by whoever starts runs (see frontend/RenderServices.h) and handed to
// each run's GI handler; holds no per-run state. Called on the host thread.
class PhotonIntegratorFactory : public IntegratorFactory {
public:
    // `others` (not owned, may be null for the base factory) makes the
    // kinds that are not photon maps.
    explicit PhotonIntegratorFactory(const IntegratorFactory* others = nullptr) : others(others) {}

    // A PhotonKDTree ("Standard") or PhotonGrid for the summed global photon
    // counts of the scene's emitters; loaded in its init when the file mode
    // is Reuse.
    [[nodiscard]] std::unique_ptr<LightIntegrator> createGlobalPhotonMap(const Scene& scene,
                                                                         const GISettingsBase& settings) const override;
    // A PhotonKDTree for the summed caustics photon counts.
    [[nodiscard]] std::unique_ptr<LightIntegrator> createCausticsPhotonMap(
        const Scene& scene, const GISettingsBase& settings) const override;
    // A DynamicPhotonGrid from the dynamic settings.
    [[nodiscard]] std::unique_ptr<LightIntegrator> createDynamicPhotonMap(
        const Scene& scene, const GISettingsBase& settings) const override;

    // A PathTracerCache; its init reads the settings and loads its file.
    [[nodiscard]] std::unique_ptr<LightIntegrator> createPathTracerCache(
        const Scene& scene, const GISettingsBase& settings) const override;
    [[nodiscard]] std::unique_ptr<LightIntegrator> createFinalGatherIntegrator(
        FinalGatherKind kind, const Scene& scene, const GISettingsBase& settings, GatherEventHandler* events,
        LightIntegrator* secondary) const override;
    [[nodiscard]] std::unique_ptr<LightIntegrator> createMonteCarloIntegrator(
        const Scene& scene, const GISettingsBase& settings, LightIntegrator* inner) const override;

private:
    [[nodiscard]] const IntegratorFactory& rest() const;

    const IntegratorFactory* others;
};

// The sum over the scene's lights of their emitters' photon counts for a
// map of `type`.
[[nodiscard]] uint32_t scenePhotonBudget(const Scene& scene, int type);

} // namespace kx

/*
 * Holds what the photon map types share: setup, the optional direct-light integrator, the emission
 * command and the choice of search radius. When init loads a file and the map then holds photons,
 * createPhotonCommand returns null and emission is skipped.
 */
#include "photon/PhotonMap.h"

#include "config/GISettings.h"
#include "frontend/interfaces/CommandInterface.h"
#include "gi/DirectLightLi.h"
#include "gi/GlobalIlluminationHandler.h"
#include "photon/PhotonEmitterCommand.h"
#include "raytrace/ShaderContext.h"

namespace kx {

PhotonMap::PhotonMap(std::string name) : PhotonMapInterface(std::move(name)) {}

PhotonMap::~PhotonMap() = default;

bool PhotonMap::init(const Scene& scene, GlobalIlluminationHandler& handler) {
    settings = &handler;
    // Cleared first, so that a repeated init under other settings does not keep an integrator it
    // no longer needs.
    directLight.reset();
    if (handler.secondaryIntegrator.get() == LightIntegratorGlobalPhotonMap &&
        handler.primaryIntegrator.get() != LightIntegratorGlobalPhotonMap) {
        if (handler.globalPhotonMapCacheDirectLight.get())
            directLight = std::make_unique<DirectLightGIOnlyLi>();
        else
            directLight = std::make_unique<DirectLightLi>();
    }
    static_cast<void>(initMap(scene, handler));
    // Loading last: init would otherwise drop what the file gave.
    if (!reuseFile.empty()) static_cast<void>(load(reuseFile));
    return true;
}

std::unique_ptr<CommandInterface> PhotonMap::createPhotonCommand(RenderContext& renderContext, const Scene& scene,
                                                                 GatherEventHandler*,
                                                                 IntersectionExtraDataHandler* extra) {
    if (holdsPhotons()) return nullptr;
    return std::make_unique<PhotonEmitterCommand>(renderContext, scene, *this, extra);
}

void PhotonMap::shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                             Vec3<float>& radiance) {
    LightIntegrator::shadeDiffuse(context, options, radiance);
    if (!directLight) return;
    // Push and pop must stay paired, so nothing may return between them.
    context.pushEvalNesting();
    Vec3<float> direct;
    directLight->shadeDiffuse(context, options, direct);
    context.popEvalNesting();
    radiance += direct;
}

float estimateRadius(const PhotonMapSamplingOptions* options, float maxLuminance) {
    if (!options) return static_cast<float>(defaultPhotonRadius(0, maxLuminance));
    // Zero, negative and NaN radii all fail this test and get the default for the requested photon
    // count.
    if (options->radius > 0.0f) return options->radius;
    return static_cast<float>(defaultPhotonRadius(options->photons, maxLuminance));
}

} // namespace kx

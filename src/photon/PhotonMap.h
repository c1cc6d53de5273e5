// The base of the photon maps: a light integrator whose estimate comes from
// photons shot from the lights before rendering, with the operations photon
// emission and the photon shaders use to fill it.
#pragma once

#include "gi/PhotonMapInterface.h"
#include "gi/SamplingOptions.h"

#include <memory>
#include <string>

namespace kx {

class GISettingsBase;

// Made empty by the GI handler's integrator factory, initialised once, then
// either loaded from its file (during init, when the factory asked for it)
// or filled by its emission command on the host thread; after precompute it
// is only read, concurrently, by render threads. storePhoton is called from
// every emitter thread at once; each map serialises it with its own lock.
// beginLight, endLight, precompute, save and load run on the command's thread
// while no emitter thread runs.
class PhotonMap : public PhotonMapInterface {
public:
    using SamplingOptions = PhotonMapSamplingOptions;

    explicit PhotonMap(std::string name);
    ~PhotonMap() override;

    // Sets up the direct-light integrator (when the secondary is the global
    // photon map and the primary is not), keeps `handler` as the map's
    // settings, lets the concrete map initialise itself, then loads the
    // file given to loadOnInit, if any. True.
    bool init(const Scene& scene, GlobalIlluminationHandler& handler) final;
    // True while the map holds no photon.
    [[nodiscard]] bool needsPhotonPass() const override { return !holdsPhotons(); }
    // A new emission command for this map; null once it holds photons.
    [[nodiscard]] std::unique_ptr<CommandInterface> createPhotonCommand(RenderContext& renderContext,
                                                                        const Scene& scene, GatherEventHandler* events,
                                                                        IntersectionExtraDataHandler* extra) override;
    // The base diffuse shading, plus the direct-light integrator's answer
    // inside a black-diffuse scope when there is one.
    void shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                      Vec3<float>& radiance) override;
    [[nodiscard]] float getMaxLuminance() const override { return maxLuminance; }

    // The PhotonType of the map.
    [[nodiscard]] virtual int photonType() const = 0;
    // Marks where the photons of the next light begin.
    virtual void beginLight() = 0;
    // Multiplies the powers stored since beginLight by `scale` and raises the
    // brightest-photon luminance by them (it covers every light emitted so
    // far, as it covers every photon of a loaded map).
    virtual void endLight(float scale) = 0;
    // Builds the search structure after emission or loading.
    virtual void precompute() = 0;
    // Stores one photon (power, world position, unit normal, travel direction
    // at the hit, launch direction); any emitter thread.
    virtual void storePhoton(const Vec3<float>& power, const Vec3<float>& position, const Vec3<float>& normal,
                             const Vec3<float>& incident, const Vec3<float>& emission) = 0;
    // Writes the map through a temporary file renamed over `fileName`, so a
    // failed write keeps the file that was there; false (reported) on
    // failure or an empty name.
    [[nodiscard]] virtual bool save(const std::string& fileName) = 0;
    // Reads the map; true when photons were read. A failure is reported and
    // leaves the map empty, so emission runs.
    [[nodiscard]] virtual bool load(const std::string& fileName) = 0;
    // Whether any photon is held.
    [[nodiscard]] virtual bool holdsPhotons() const = 0;

    // Asks init to load `fileName` once the map is initialised (the "Reuse"
    // file mode).
    void loadOnInit(std::string fileName) { reuseFile = std::move(fileName); }
    // The GI settings given to init; null before.
    [[nodiscard]] const GISettingsBase* getSettings() const { return settings; }

protected:
    // The concrete map's part of init.
    virtual bool initMap(const Scene& scene, GlobalIlluminationHandler& handler) = 0;

    float maxLuminance = 0.0f;

private:
    std::unique_ptr<LightIntegrator> directLight;
    const GISettingsBase* settings = nullptr;
    std::string reuseFile;
};

// The luminance of a photon power.
[[nodiscard]] inline float powerLuminance(const Vec3<float>& p) { return 0.299f * p.x + 0.587f * p.y + 0.114f * p.z; }

// The search radius of an estimate: the options' radius when positive, else
// the default of `photons` photons.
[[nodiscard]] float estimateRadius(const PhotonMapSamplingOptions* options, float maxLuminance);

} // namespace kx

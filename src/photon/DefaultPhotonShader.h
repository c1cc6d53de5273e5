// The photon shader of materials without one of their own: stores photons
// on diffuse surfaces and lets Russian roulette choose between diffuse and
// specular reflection, refraction and absorption from the material's colours.
#pragma once

#include "shading/interfaces/PhotonShaderInterface.h"

namespace kx {

class SurfaceShaderInterface;

// Made by the material conversion over the material's surface shader (not
// owned, outlives the shader); read-only afterwards and called from every
// emitter thread with the thread's own context and photon.
class DefaultPhotonShader final : public PhotonShaderInterface {
public:
    DefaultPhotonShader(const SurfaceShaderInterface* surfaceShader, std::string name);

    // Stores the photon in its map when the hit may keep it (at most one),
    // then sends it on or absorbs it; returns the number stored.
    [[nodiscard]] int scatterPhoton(ShaderContext& context, TracedPhoton& photon) const override;
    // 1 when the material can reflect or transmit specularly, else 0.
    [[nodiscard]] int photonFlags() const override { return specularCapable ? 1 : 0; }
    [[nodiscard]] bool isSpecularCapable() const { return specularCapable; }

private:
    const SurfaceShaderInterface* surfaceShader;
    bool specularCapable = false;
};

} // namespace kx

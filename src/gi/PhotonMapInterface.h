// What the GI handler knows of a photon map: it is an integrator whose
// default search radius grows with its brightest photon.
#pragma once

#include "gi/LightIntegrator.h"

#include <cmath>

namespace kx {

// The base of the photon maps, which live above this library; the handler
// reports their density-estimate settings through it.
class PhotonMapInterface : public LightIntegrator {
public:
    using LightIntegrator::LightIntegrator;

    // The largest luminance of a stored photon power; 0 while the map holds
    // no photon.
    [[nodiscard]] virtual float getMaxLuminance() const = 0;
};

// The density-estimate radius a photon map uses for `photons` photons when
// no positive radius is set: sqrt(photons x maxLuminance x 20) / pi.
[[nodiscard]] inline double defaultPhotonRadius(int photons, float maxLuminance) {
    return std::sqrt(static_cast<double>(photons) * maxLuminance * 20.0) * 0.318309886183791;
}

} // namespace kx

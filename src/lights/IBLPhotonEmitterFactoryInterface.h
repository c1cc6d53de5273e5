// How the image-based light gets its photon emitter: the emitter aims
// through projection maps of photon emission, so photon emission makes it
// and whoever builds the light hands the factory to its constructor.
#pragma once

#include <cstdint>

namespace kx {

class KDHDRLight;
class PhotonEmitter;

class IBLPhotonEmitterFactoryInterface {
public:
    virtual ~IBLPhotonEmitterFactoryInterface() = default;

    // A new emitter for `light`'s sublights, owned by the caller (the light
    // keeps it as its photon emitter): `global` and `caustics` photons per
    // emission, each sublight's photons carrying its colour times `energy`.
    // Called once, at the end of the light's construction.
    [[nodiscard]] virtual PhotonEmitter* createEmitter(const KDHDRLight& light, int32_t global, int32_t caustics,
                                                       float energy) const = 0;
};

} // namespace kx

// What a light offers photon emission: how many photons it shoots for a kind
// of photon map, a set-up once per emission, and one photon at a time.
#pragma once

#include <cstdint>

class TracedPhoton;

namespace kx {

class Scene;

// Owned by its light (LightSource::photonEmitter), or by the emission that
// made it. prepare runs on the emission command's thread before the
// emitter threads start; emitPhoton runs on every emitter thread at once and
// may only read the emitter, drawing from the photon's own generator.
class PhotonEmitter {
public:
    virtual ~PhotonEmitter() = default;

    // Once before each light's threads start; the emitter may look at the
    // scene's instances (bounds, render flags) to aim its photons.
    virtual void prepare(const Scene& scene) = 0;
    // Launches `photon` for a map of `type` (0 caustics, 1 global, 2 dynamic)
    // with an origin, a direction and an unnormalised power.
    virtual void emitPhoton(TracedPhoton& photon, int type) = 0;
    // The photons wanted for a map of `type`: the caustics count for 0, the
    // global count for 1, 0 for any other type.
    [[nodiscard]] virtual uint32_t photonCount(int type) const = 0;
};

} // namespace kx

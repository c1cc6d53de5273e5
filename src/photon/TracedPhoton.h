// One photon in flight: its ray, the power it carries, the kind of map it is
// shot for and its last surface interaction, with the bounce operations that
// photon shaders call at a hit.
#pragma once

#include "core/Vec.h"
#include "raytrace/base/Ray.h"

#include <cstdint>
#include <vector>

namespace kx {

class MersenneTwister;
class PhotonMap;

// One photon a shader stored, as storePhoton takes it.
struct RecordedPhoton {
    Vec3<float> power;
    Vec3<float> position;
    Vec3<float> normal;
    Vec3<float> incident;
    Vec3<float> emission;
};

// The last interaction of a traced photon.
enum PhotonEvent : int32_t {
    PhotonAbsorbed = 1,
    PhotonDiffuseReflection = 2,
    PhotonSpecularReflection = 4,
    PhotonRefraction = 7,
};

// The map kinds photons are shot for; also every traced photon's tag.
enum PhotonType : int32_t {
    PhotonCaustics = 0,
    PhotonGlobal = 1,
    PhotonDynamic = 2,
};

} // namespace kx

// Owned by one emitter thread and reused for every photon it shoots: an
// emitter launches it, the thread traces it, and at each hit the material's
// photon shader may store it in `map` and ends by calling exactly one of the
// four bounce operations when the photon can go on.
class TracedPhoton {
public:
    // `random` (not owned) is the thread's generator; `bias` the offset
    // along the normal given to every new origin.
    TracedPhoton(kx::MersenneTwister* random, float bias) : bias(bias), random(random) {}

    // Starts a new path: a fresh photon ray (depths 0, index 1, outside)
    // from `origin` along `direction` with `power`; `event` is kept.
    void launch(int32_t type, const kx::Vec3<float>& origin, const kx::Vec3<float>& direction,
                const kx::Vec3<float>& power);

    void absorb() { event = kx::PhotonAbsorbed; }
    // A cosine-weighted direction about `normal`; power times `colour`.
    void reflectDiffuse(const kx::Vec3<float>& position, const kx::Vec3<float>& normal,
                        const kx::Vec3<float>& colour);
    // The mirror direction; clears the inside bit.
    void reflectSpecular(const kx::Vec3<float>& position, const kx::Vec3<float>& normal,
                         const kx::Vec3<float>& colour);
    // Into a medium of index `ior`, or out of the one the photon is in when
    // its index is already `ior`; toggles the inside bit.
    void refract(const kx::Vec3<float>& position, const kx::Vec3<float>& normal, const kx::Vec3<float>& colour,
                 float ior);

    // What photon shaders call to store: into `record` while one is set,
    // else into `map`.
    void store(const kx::Vec3<float>& storedPower, const kx::Vec3<float>& position, const kx::Vec3<float>& normal,
               const kx::Vec3<float>& incident, const kx::Vec3<float>& emission);

    [[nodiscard]] bool isInside() const { return (ray.flags & kx::Ray::kFlagInside) != 0; }
    void setInside(bool inside) {
        ray.flags = static_cast<uint8_t>(inside ? (ray.flags | kx::Ray::kFlagInside)
                                                : (ray.flags & ~kx::Ray::kFlagInside));
    }

    int32_t tag = kx::PhotonGlobal;
    int32_t event = kx::PhotonAbsorbed;
    kx::Ray ray;
    kx::Vec3<float> power;
    kx::Vec3<float> emissionDirection;
    float bias;
    kx::MersenneTwister* random;
    // The map being filled, where photon shaders store; set by the emitter
    // thread, not owned.
    kx::PhotonMap* map = nullptr;
    // Where the emitter thread keeps the photons of the batch it traces
    // until they go into the map in the batches' order; not owned.
    std::vector<kx::RecordedPhoton>* record = nullptr;
};

namespace kx {

// A cosine-weighted unit direction about the unit normal `n` from two
// clamped draws of `random`.
[[nodiscard]] Vec3<float> cosineDirectionAbout(const Vec3<float>& n, MersenneTwister& random);

} // namespace kx

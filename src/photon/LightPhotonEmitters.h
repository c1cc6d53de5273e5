// The photon emitters of the light kinds: point (omni), area, directional,
// spot (cone), photometric-profile and image-based lights. Each launches a thread's
// photon with an origin, a direction and the light's unnormalised power;
// the emission command later scales by 1 / photons emitted.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "lights/IBLPhotonEmitterFactoryInterface.h"
#include "lights/PhotonEmitter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

class KDHDRLight;
class LightProfile;
class PlanarProjectionMap;
class SphericalProjectionMap;

// What every light emitter shares: its photon counts, stored (caustics,
// global) and given to the constructors as (global, caustics), and the
// light's photon power.
class LightPhotonEmitter : public PhotonEmitter {
public:
    [[nodiscard]] uint32_t photonCount(int type) const override;
    void prepare(const Scene&) override {}

protected:
    LightPhotonEmitter(int32_t global, int32_t caustics, const Vec3<float>& power)
        : power(power), caustics(caustics), global(global) {}

    Vec3<float> power;
    int32_t caustics;
    int32_t global;
};

// Point and volume lights: aims through a spherical projection map built on
// the first prepare, with the power scaled by the aimed fraction of cells.
class OmniPhotonEmitter final : public LightPhotonEmitter {
public:
    OmniPhotonEmitter(const Vec3<float>& position, int32_t global, int32_t caustics, const Vec3<float>& power);
    ~OmniPhotonEmitter() override;

    void prepare(const Scene& scene) override;
    void emitPhoton(TracedPhoton& photon, int type) override;
    [[nodiscard]] const SphericalProjectionMap* getMap() const { return map.get(); }

private:
    Vec3<float> position;
    std::unique_ptr<SphericalProjectionMap> map;
};

// Area lights: the square [-1, 1]^2 of the light's local x-y plane, shooting
// cosine-weighted about the local -z.
class AreaPhotonEmitter final : public LightPhotonEmitter {
public:
    AreaPhotonEmitter(const Mtx4<float>& lightToWorld, int32_t global, int32_t caustics, const Vec3<float>& power)
        : LightPhotonEmitter(global, caustics, power), lightToWorld(lightToWorld) {}

    void emitPhoton(TracedPhoton& photon, int type) override;

private:
    Mtx4<float> lightToWorld;
};

// Directional lights: origins on a planar projection map behind the scene;
// the power grows with the square of the scene radius (x R^2 x 0.01).
class DirectionalPhotonEmitter final : public LightPhotonEmitter {
public:
    // `direction` is the unit direction of travel.
    DirectionalPhotonEmitter(const Vec3<float>& direction, int32_t global, int32_t caustics,
                             const Vec3<float>& power);
    ~DirectionalPhotonEmitter() override;

    void prepare(const Scene& scene) override;
    void emitPhoton(TracedPhoton& photon, int type) override;
    [[nodiscard]] float getSceneRadius() const { return sceneRadius; }

private:
    Vec3<float> direction;
    float sceneRadius = 0.0f;
    std::unique_ptr<PlanarProjectionMap> map;
};

// Spot lights: directions uniform in solid angle inside the cone.
class ConePhotonEmitter final : public LightPhotonEmitter {
public:
    ConePhotonEmitter(const Vec3<float>& position, const Vec3<float>& axis, float halfAngle, int32_t global,
                      int32_t caustics, const Vec3<float>& power);

    void emitPhoton(TracedPhoton& photon, int type) override;

private:
    Vec3<float> position;
    Vec3<float> t1;
    Vec3<float> t2;
    Vec3<float> axis;
    float cosHalfAngle;
};

// Point lights with a photometric profile: directions drawn by candela times
// solid angle over sub-cells of at most one degree.
class LightProfilePhotonEmitter final : public LightPhotonEmitter {
public:
    struct ProfileCell {
        float cumulative;
        float horizontalEnd;
        float horizontalStart;
        float verticalEnd;
        float verticalStart;
    };

    // `profile` is not owned and must outlive the emitter.
    LightProfilePhotonEmitter(const Vec3<float>& position, const Mtx4<float>& lightToWorld,
                              const LightProfile* profile, int32_t global, int32_t caustics,
                              const Vec3<float>& power);

    void emitPhoton(TracedPhoton& photon, int type) override;
    [[nodiscard]] const std::vector<ProfileCell>& getTable() const { return table; }
    // The record a draw x in [0, total] selects: the first after the zero
    // record whose cumulative value is not below x.
    [[nodiscard]] size_t findCell(float x) const;

private:
    float total = 0.0f;
    const LightProfile* profile;
    Vec3<float> position;
    Mtx4<float> lightToWorld;
    std::vector<ProfileCell> table;
};

// Image-based lights: every sublight a parallel light with a planar
// projection map of its own; a photon picks a sublight uniformly, starts on
// that sublight's plane and travels away from it, its power the sublight's
// colour times the energy, the map's aimed fraction and R^2 x 0.01.
class KDHDRLightPhotonEmitter final : public LightPhotonEmitter {
public:
    // Copies `light`'s sublight colours and directions (not owned, not kept
    // for emission).
    KDHDRLightPhotonEmitter(const KDHDRLight* light, int32_t global, int32_t caustics, float energy);
    ~KDHDRLightPhotonEmitter() override;

    // Appends one projection map per sublight (every call does; emission
    // uses the first set) and measures the scene's radius.
    void prepare(const Scene& scene) override;
    // Nothing before the first prepare, or without sublights.
    void emitPhoton(TracedPhoton& photon, int type) override;

    [[nodiscard]] float getRadius() const { return radius; }
    [[nodiscard]] size_t getMapCount() const { return projectionMaps.size(); }
    [[nodiscard]] int32_t getSublightCount() const { return sublightCount; }
    [[nodiscard]] const KDHDRLight* getLight() const { return light; }

private:
    std::vector<std::unique_ptr<PlanarProjectionMap>> projectionMaps;
    const KDHDRLight* light;
    int32_t sublightCount;
    std::vector<Color> colours;
    std::vector<Vec3<float>> directions; // unit, towards each sublight
    float radius = 0.0f;
    float energy;
};

// The photon emitters image-based lights ask for while they are built; kept
// by whoever builds them. Stateless.
class IBLPhotonEmitterFactory final : public IBLPhotonEmitterFactoryInterface {
public:
    [[nodiscard]] PhotonEmitter* createEmitter(const KDHDRLight& light, int32_t global, int32_t caustics,
                                               float energy) const override;
};

} // namespace kx

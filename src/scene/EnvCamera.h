// The environment camera: a fixed eye that renders every direction as a
// cube cross, an angular map or a latitude-longitude map.
#pragma once

#include "scene/Camera.h"

namespace kx {

class EnvCamera : public Camera {
public:
    // Mappings.
    static constexpr int32_t kCubeCross = 0;  // vertical cross, 3 cells wide and 4 high
    static constexpr int32_t kAngularMap = 1; // the disk inscribed in the image
    static constexpr int32_t kLatLong = 2;    // latitude down the image, longitude across

    // Only the eye comes from the camera matrix: directions are world
    // directions.
    EnvCamera(std::string name, const Mtx4<float>& cameraToWorld, const CameraEnvironment& environment,
              int32_t mapping);

    // A Primary ray from the eye along the mapped direction, or, for a point
    // outside the cross or the disk, an Environment ray along +y with zero
    // differentials. Direction differentials are per unit of the map's u and
    // v = 1 - screen.y. An unknown mapping leaves the ray untouched; the lens
    // position is not used.
    void generateRay(const Vec2<float>& screen, const Vec2<float>& lens, Ray& ray) const override;
    [[nodiscard]] const Vec3<float>& getEyePosition() const override { return eye; }

private:
    Vec3<float> eye;
    int32_t mapping;
};

} // namespace kx

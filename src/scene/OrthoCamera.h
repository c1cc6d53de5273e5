// The parallel-projection camera.
#pragma once

#include "scene/Camera.h"

namespace kx {

class OrthoCamera : public Camera {
public:
    // `size` is the image's width and height in world units.
    OrthoCamera(std::string name, const Mtx4<float>& cameraToWorld, const CameraEnvironment& environment,
                const Vec2<float>& size);

    // Rays start on the image plane through the eye and share one direction;
    // the lens position is not used.
    void generateRay(const Vec2<float>& screen, const Vec2<float>& lens, Ray& ray) const override;
    [[nodiscard]] const Vec3<float>& getEyePosition() const override { return eye; }

private:
    Vec3<float> screenX; // world image width
    Vec3<float> screenY; // world image height
    Vec3<float> forward; // unit viewing direction
    Vec3<float> eye;
};

} // namespace kx

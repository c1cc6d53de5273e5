// Perspective projection from one eye point, optionally blurred by a lens.
#pragma once

#include "scene/Camera.h"

namespace kx {

class PerspectiveCamera : public Camera {
public:
    // Angles in radians; a non-zero `dofSamples` turns the lens on.
    PerspectiveCamera(std::string name, const Mtx4<float>& cameraToWorld, const CameraEnvironment& environment,
                      float fovX, float fovY, const Vec2<float>& filmOffset, int32_t dofMode, int32_t dofSamples,
                      float fStop, float focusDistance);

    void generateRay(const Vec2<float>& screen, const Vec2<float>& lens, Ray& ray) const override;
    [[nodiscard]] const Vec3<float>& getEyePosition() const override { return eye; }
    [[nodiscard]] int32_t getDofMode() const override { return dofMode; }
    [[nodiscard]] int32_t getDofSamples() const override { return dofSamples; }
    [[nodiscard]] float getFStop() const override { return fStop; }
    [[nodiscard]] float getFocusDistance() const override { return focusDistance; }
    [[nodiscard]] float getFovX() const override { return fovX; }
    [[nodiscard]] float getFovY() const override { return fovY; }

private:
    float fovY;
    float fovX;
    // World-space values fixed at construction, so that making a ray costs
    // no transform.
    Vec3<float> screenX;
    Vec3<float> screenY;
    Vec3<float> lensX;
    Vec3<float> lensY;
    Vec3<float> filmCenter;
    Vec3<float> eye;
    int32_t dofMode;
    int32_t dofSamples;
    float fStop;
    float focusDistance;
    float lensRadius;
};

} // namespace kx

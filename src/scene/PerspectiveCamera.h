// Pinhole projection along the camera's -z axis, with an optional thin lens
// for depth of field.
#pragma once

#include "scene/Camera.h"

namespace kx {

class PerspectiveCamera : public Camera {
public:
    // Full angles of view in radians. `filmOffset` moves the picture centre,
    // measured one unit in front of the eye. A non-zero `dofSamples` turns on
    // the thin lens: aperture radius focusDistance / (2 fStop), sharp at
    // `focusDistance` along the view axis.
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
    Vec3<float> screenX;    // picture's horizontal edge one unit out, in world space
    Vec3<float> screenY;    // and its vertical edge
    Vec3<float> lensX;      // aperture axes, both as long as the wider edge
    Vec3<float> lensY;
    Vec3<float> filmCenter; // eye to picture centre, unnormalised
    Vec3<float> eye;
    int32_t dofMode;
    int32_t dofSamples;
    float fStop;
    float focusDistance;
    float lensRadius;
};

} // namespace kx

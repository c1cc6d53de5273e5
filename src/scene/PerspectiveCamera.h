// Rays from one eye through an image one unit down the camera's -z axis;
// with depth of field, from points of a round aperture instead.
#pragma once

#include "scene/Camera.h"

namespace kx {

class PerspectiveCamera : public Camera {
public:
    // Angles in radians, edge to edge. `filmOffset` shifts the image in the
    // units of that image. When `dofSamples` is not 0, rays leave an
    // aperture whose radius is focusDistance * 0.5 / fStop and meet again on
    // the plane `focusDistance` down the view axis.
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
    // World space: the image's edges, the aperture's axes, the way from
    // the eye to the image's centre.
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

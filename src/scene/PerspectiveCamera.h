// A pinhole camera looking down its -z axis. With depth of field, rays start
// on a circular lens instead and converge on the focus plane.
#pragma once

#include "scene/Camera.h"

namespace kx {

class PerspectiveCamera : public Camera {
public:
    // `fovX` and `fovY` are full angles in radians. `filmOffset` slides the
    // image centre across the image plane at unit distance from the eye.
    // Depth of field is on when `dofSamples` is not 0: a smaller f-stop opens
    // the lens wider, and what lies `focusDistance` along the view axis stays
    // in focus.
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
    // Precomputed in world space: the image axes, the lens axes and the
    // (unnormalised) vector from the eye to the image centre.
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

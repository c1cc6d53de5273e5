// A camera looking down -z from its eye through an image plane at distance
// 1; with lens samples, rays start across a round lens and only the plane at
// the focus distance stays sharp.
#pragma once

#include "scene/Camera.h"

namespace kx {

class PerspectiveCamera : public Camera {
public:
    // Fields of view in radians; `filmOffset` shifts the image centre in
    // units of the image plane at distance 1. With `dofSamples` non-zero,
    // rays start on a lens of radius focusDistance * 0.5 / fStop and meet at
    // `focusDistance` along the film-centre direction.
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
    Vec3<float> screenX;    // world image width at distance 1
    Vec3<float> screenY;    // world image height at distance 1
    Vec3<float> lensX;      // lens axes, both scaled by the larger field of view
    Vec3<float> lensY;
    Vec3<float> filmCenter; // towards the image centre, not normalised
    Vec3<float> eye;
    int32_t dofMode;
    int32_t dofSamples;
    float fStop;
    float focusDistance;
    float lensRadius;
};

} // namespace kx

#include "scene/PerspectiveCamera.h"

#include "core/Geometry.h"
#include "raytrace/base/Ray.h"

#include <cmath>
#include <utility>

namespace kx {

PerspectiveCamera::PerspectiveCamera(std::string name, const Mtx4<float>& cameraToWorld,
                                     const CameraEnvironment& environment, float fovX, float fovY,
                                     const Vec2<float>& filmOffset, int32_t dofMode, int32_t dofSamples, float fStop,
                                     float focusDistance)
    : Camera(std::move(name), cameraToWorld, environment), fovY(fovY), fovX(fovX), dofMode(dofMode),
      dofSamples(dofSamples), fStop(fStop), focusDistance(focusDistance), lensRadius(focusDistance * 0.5f / fStop) {
    // Fixed for the camera's life, so a ray adds them up and normalises.
    const float width = 2.0f * std::tan(fovX * 0.5f);
    const float height = 2.0f * std::tan(fovY * 0.5f);
    // A round aperture: both axes as long as the wider image edge.
    const float lensSize = fovX > fovY ? width : height;
    screenX = mtx4TransformVector(objectToWorld, Vec3<float>(width, 0, 0));
    screenY = mtx4TransformVector(objectToWorld, Vec3<float>(0, height, 0));
    lensX = mtx4TransformVector(objectToWorld, Vec3<float>(lensSize, 0, 0));
    lensY = mtx4TransformVector(objectToWorld, Vec3<float>(0, lensSize, 0));
    filmCenter = mtx4TransformVector(objectToWorld, Vec3<float>(filmOffset.x, filmOffset.y, -1));
    eye = mtx4TransformPoint(objectToWorld, Vec3<float>(0, 0, 0));
}

void PerspectiveCamera::generateRay(const Vec2<float>& screen, const Vec2<float>& lens, Ray& ray) const {
    const Vec3<float> toFilm = screenX * (screen.x - 0.5f) + screenY * (screen.y - 0.5f) + filmCenter;
    const float lengthSquared = toFilm.dot(toFilm);
    const float inverseLength = 1.0f / std::sqrt(lengthSquared);
    const float inverseCube = inverseLength / lengthSquared;
    // The unit direction turns with the film point: its change per unit of
    // screen is the edge minus its part along the direction, over |v|^3.
    ray.dDdx = (screenX * lengthSquared - toFilm * toFilm.dot(screenX)) * inverseCube;
    ray.dDdy = (screenY * lengthSquared - toFilm * toFilm.dot(screenY)) * inverseCube;
    ray.dOdx = Vec3<float>(0, 0, 0);
    ray.dOdy = Vec3<float>(0, 0, 0);
    const Vec3<float> direction = toFilm * inverseLength;

    if (dofSamples == 0) {
        ray.origin = eye;
        ray.direction = direction;
        return;
    }

    // Depth of field: every ray through this film point crosses the focus
    // plane where the ray from the eye does, wherever on the aperture it
    // starts, so that plane stays sharp. The eye ray's differentials serve.
    const Vec2<float> disk = concentricSampleDisk(lens);
    const Vec3<float> start = eye + lensX * (lensRadius * disk.x) + lensY * (lensRadius * disk.y);
    Vec3<float> viewAxis = filmCenter;
    vec3Normalize(viewAxis);
    const Vec3<float> sharp = eye + direction * (focusDistance / viewAxis.dot(direction));
    ray.origin = start;
    ray.direction = sharp - start;
    vec3Normalize(ray.direction);
}

} // namespace kx

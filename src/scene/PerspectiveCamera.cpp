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
    // Everything that does not depend on the sample position is computed
    // here, so that a ray costs one sum, one normalisation and the
    // differentials.
    const float width = 2.0f * std::tan(fovX * 0.5f);
    const float height = 2.0f * std::tan(fovY * 0.5f);
    // A round lens: both axes take the wider of the two views.
    const float lensSize = fovX > fovY ? width : height;
    screenX = mtx4TransformVector(objectToWorld, Vec3<float>(width, 0, 0));
    screenY = mtx4TransformVector(objectToWorld, Vec3<float>(0, height, 0));
    lensX = mtx4TransformVector(objectToWorld, Vec3<float>(lensSize, 0, 0));
    lensY = mtx4TransformVector(objectToWorld, Vec3<float>(0, lensSize, 0));
    filmCenter = mtx4TransformVector(objectToWorld, Vec3<float>(filmOffset.x, filmOffset.y, -1));
    eye = mtx4TransformPoint(objectToWorld, Vec3<float>(0, 0, 0));
}

void PerspectiveCamera::generateRay(const Vec2<float>& screen, const Vec2<float>& lens, Ray& ray) const {
    const Vec3<float> D = screenX * (screen.x - 0.5f) + screenY * (screen.y - 0.5f) + filmCenter;
    const float g = D.dot(D);
    const float h = 1.0f / std::sqrt(g);
    const float l = h / g;
    // How the unit direction turns per unit of screen x and of screen y.
    ray.dDdx = (screenX * g - D * D.dot(screenX)) * l;
    ray.dDdy = (screenY * g - D * D.dot(screenY)) * l;
    ray.dOdx = Vec3<float>(0, 0, 0);
    ray.dOdy = Vec3<float>(0, 0, 0);
    const Vec3<float> d = D * h;

    if (dofSamples == 0) {
        ray.origin = eye;
        ray.direction = d;
        return;
    }

    // Depth of field: leave from a point on the lens towards where the
    // central ray meets the plane in focus, so that plane stays sharp. The
    // differentials are kept as computed above.
    const Vec2<float> disk = concentricSampleDisk(lens);
    const Vec3<float> lensPoint = eye + lensX * (lensRadius * disk.x) + lensY * (lensRadius * disk.y);
    Vec3<float> n = filmCenter;
    vec3Normalize(n);
    const Vec3<float> focusPoint = eye + d * (focusDistance / n.dot(d));
    ray.origin = lensPoint;
    ray.direction = focusPoint - lensPoint;
    vec3Normalize(ray.direction);
}

} // namespace kx

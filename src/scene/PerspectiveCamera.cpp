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
    // The world-space edges and axes are fixed per camera; generateRay only
    // combines them with the sample.
    const float width = 2.0f * std::tan(fovX * 0.5f);
    const float height = 2.0f * std::tan(fovY * 0.5f);
    // The aperture is circular, sized by the wider picture edge.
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
    // Derivatives of the normalised direction along screen x and y.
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

    // Thin lens: start on the aperture and aim at the point the pinhole ray
    // reaches on the focal plane; the pinhole ray's derivatives are kept.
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

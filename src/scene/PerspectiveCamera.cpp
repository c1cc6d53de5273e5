/*
 * Turns screen and lens positions into world-space rays for a perspective view. The constructor
 * carries the film axes, film centre and eye through the camera matrix once; generateRay only
 * combines them. It writes the differentials first, then returns a pinhole ray or bends it through
 * the lens.
 */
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
    // Film size at distance 1 from the eye: a field of view of 90 degrees gives 2 * tan(45
    // degrees) = 2.
    const float width = 2.0f * std::tan(fovX * 0.5f);
    const float height = 2.0f * std::tan(fovY * 0.5f);
    const float lensSize = fovX > fovY ? width : height;
    screenX = mtx4TransformVector(objectToWorld, Vec3<float>(width, 0, 0));
    screenY = mtx4TransformVector(objectToWorld, Vec3<float>(0, height, 0));
    lensX = mtx4TransformVector(objectToWorld, Vec3<float>(lensSize, 0, 0));
    lensY = mtx4TransformVector(objectToWorld, Vec3<float>(0, lensSize, 0));
    // Left unnormalized: its z of -1 puts the film at the distance for which width and height were
    // computed.
    filmCenter = mtx4TransformVector(objectToWorld, Vec3<float>(filmOffset.x, filmOffset.y, -1));
    eye = mtx4TransformPoint(objectToWorld, Vec3<float>(0, 0, 0));
}

void PerspectiveCamera::generateRay(const Vec2<float>& screen, const Vec2<float>& lens, Ray& ray) const {
    const Vec3<float> toFilm = screenX * (screen.x - 0.5f) + screenY * (screen.y - 0.5f) + filmCenter;
    const float lengthSquared = toFilm.dot(toFilm);
    const float inverseLength = 1.0f / std::sqrt(lengthSquared);
    // The derivative of d / |d| along s is (s * |d|^2 - d * (d . s)) / |d|^3; this is the last
    // factor.
    const float inverseCube = inverseLength / lengthSquared;
    // Differentials for texture filtering: how the unit direction moves with
    // the screen position.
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

    // With a lens, every lens sample's ray passes through the same in-focus
    // point; filtering keeps using the sharp ray's differentials.
    const Vec2<float> disk = concentricSampleDisk(lens);
    const Vec3<float> onLens = eye + lensX * (lensRadius * disk.x) + lensY * (lensRadius * disk.y);
    Vec3<float> viewAxis = filmCenter;
    vec3Normalize(viewAxis);
    // Dividing by the cosine to the axis puts the focus on a plane, not a sphere: distance 10 at
    // cosine 0.8 lies 12.5 along the ray.
    const Vec3<float> onFocusPlane = eye + direction * (focusDistance / viewAxis.dot(direction));
    ray.origin = onLens;
    ray.direction = onFocusPlane - onLens;
    vec3Normalize(ray.direction);
}

} // namespace kx

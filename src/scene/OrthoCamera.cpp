/*
 * Makes the rays of a parallel projection from world-space axes, eye and direction that the
 * constructor computes once.
 */
#include "scene/OrthoCamera.h"

#include "raytrace/base/Ray.h"

#include <utility>

namespace kx {

OrthoCamera::OrthoCamera(std::string name, const Mtx4<float>& cameraToWorld, const CameraEnvironment& environment,
                         const Vec2<float>& size)
    : Camera(std::move(name), cameraToWorld, environment),
      screenX(mtx4TransformVector(objectToWorld, Vec3<float>(size.x, 0, 0))),
      screenY(mtx4TransformVector(objectToWorld, Vec3<float>(0, size.y, 0))),
      forward(vec3Normalized(mtx4TransformVector(objectToWorld, Vec3<float>(0, 0, -1)))),
      eye(mtx4TransformPoint(objectToWorld, Vec3<float>(0, 0, 0))) {}

void OrthoCamera::generateRay(const Vec2<float>& screen, const Vec2<float>&, Ray& ray) const {
    // Screen (0.5, 0.5) starts at the eye; with screenX 4 long, screen.x = 1 starts 2 units along
    // it.
    ray.origin = screenX * (screen.x - 0.5f) + screenY * (screen.y - 0.5f) + eye;
    ray.direction = forward;
    // Only the origin varies with the screen position, so the direction derivatives are zero.
    ray.dOdx = screenX;
    ray.dOdy = screenY;
    ray.dDdx = Vec3<float>(0, 0, 0);
    ray.dDdy = Vec3<float>(0, 0, 0);
}

} // namespace kx

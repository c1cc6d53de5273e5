/*
 * Derives one fixed travel direction from the camera matrix at construction; the shading queries
 * then answer from it, whatever point they are asked about.
 */
#include "lights/DefaultLight.h"

namespace kx {

DefaultLight::DefaultLight(uint32_t id, const Mtx4<float>& cameraToWorld) : LightSource("DefaultLight", id) {
    setEmitDiffuse(true);
    setEmitSpecular(true);
    // The camera's view and up directions as the matrix scales them; only
    // the side vector and the result are made unit.
    const Vec3<float> forward = mtx4TransformVector(cameraToWorld, Vec3<float>(0, 0, -1));
    const Vec3<float> up = mtx4TransformVector(cameraToWorld, Vec3<float>(0, 1, 0));
    // For an identity camera up is (0, 1, 0) and forward (0, 0, -1), so the cross product is (-1,
    // 0, 0) and the travel direction (0.5, -0.5, -1) before normalizing.
    const Vec3<float> left = vec3Normalized(vec3Cross(up, forward));
    travelDirection = vec3Normalized(forward - left * 0.5f - up * 0.5f);
}

Color& DefaultLight::getColor(Color& out, const Vec3<float>&, const Vec3<float>&, ShaderContext&, bool) const {
    return out = colorWhite;
}

// Not clamped: the result is negative for a surface turned away from the light.
float DefaultLight::getCosine(const Vec3<float>&, const Vec3<float>& N) const { return (-travelDirection).dot(N); }

Vec3<float>& DefaultLight::getDirection(Vec3<float>& out, const Vec3<float>&, const Vec3<float>&) const {
    return out = -travelDirection;
}

Vec3<float>& DefaultLight::getMainDirection(Vec3<float>& out, const Vec3<float>&) const {
    return out = -travelDirection;
}

Color& DefaultLight::getShadowColor(Color& out, ShaderContext&) const { return out = colorBlack; }

} // namespace kx

#include "scene/EnvCamera.h"

#include "raytrace/base/Ray.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace kx {

namespace {

// Map positions are differenced over this step for the differentials.
constexpr float kStep = 0.001f;
constexpr float kInvStep = 1000.0f;

// The unnormalised direction of the cube cross at the cell position (a, t)
// of the cell in `column`, `row`; false for a cell outside the cross.
// Cells are compared as floats so that no position converts to an integer.
bool cubeCrossDirection(float column, float row, float a, float t, Vec3<float>& d) {
    if (column == 1.0f) {
        if (row == 0.0f) d = Vec3<float>(a - 0.5f, 0.5f, t - 0.5f);
        else if (row == 1.0f) d = Vec3<float>(a - 0.5f, 0.5f - t, 0.5f);
        else if (row == 2.0f) d = Vec3<float>(a - 0.5f, -0.5f, 0.5f - t);
        else if (row == 3.0f) d = Vec3<float>(a - 0.5f, t - 0.5f, -0.5f);
        else return false;
        return true;
    }
    if (row != 1.0f) return false;
    if (column == 0.0f) d = Vec3<float>(-0.5f, 0.5f - t, a - 0.5f);
    else if (column == 2.0f) d = Vec3<float>(0.5f, 0.5f - t, 0.5f - a);
    else return false;
    return true;
}

// One mapping at the map position (u, v) and its two shifted neighbours.
struct MappedDirections {
    Vec3<float> d;
    Vec3<float> du; // at (u + kStep, v)
    Vec3<float> dv; // at (u, v + kStep)
};

bool mapCubeCross(float u, float v, MappedDirections& out) {
    // The cell comes from the unshifted point; shifted points may leave it.
    const float column = std::trunc(3.0f * u);
    const float row = std::trunc(4.0f * v);
    const auto at = [&](float su, float sv, Vec3<float>& d) {
        const bool inCross = cubeCrossDirection(column, row, 3.0f * su - column, 4.0f * sv - row, d);
        vec3Normalize(d);
        return inCross;
    };
    if (!at(u, v, out.d)) return false;
    at(u + kStep, v, out.du);
    at(u, v + kStep, out.dv);
    return true;
}

bool mapAngular(float u, float v, MappedDirections& out) {
    const float c = 0.25f - (u - 0.5f) * (u - 0.5f) - (v - 0.5f) * (v - 0.5f);
    if (c < 0.0f) return false;
    // The shifted points keep the disk term of the unshifted one, grown by
    // the offsets, so that it stays positive at the rim and the
    // differentials finite.
    const auto at = [&](float du, float dv, Vec3<float>& d) {
        const float x = 2.0f * (u + du) - 1.0f;
        const float y = 2.0f * (v + dv) - 1.0f;
        const float term = c + du + dv - du * du - dv * dv;
        const float s = std::sqrt(term);
        d = Vec3<float>(4.0f * x * s, -4.0f * y * s, 8.0f * term - 1.0f);
        vec3Normalize(d);
    };
    at(0, 0, out.d);
    at(kStep, 0, out.du);
    at(0, kStep, out.dv);
    return true;
}

Vec3<float> latLongDirection(float u, float v) {
    const double theta = static_cast<double>(v) * std::numbers::pi;
    const double phi = (2.0 * static_cast<double>(u) + 0.5) * std::numbers::pi;
    Vec3<float> d(static_cast<float>(std::cos(phi) * std::sin(theta)), static_cast<float>(std::cos(theta)),
                  static_cast<float>(-std::sin(phi) * std::sin(theta)));
    return vec3Normalize(d);
}

bool mapLatLong(float u, float v, MappedDirections& out) {
    out.d = latLongDirection(u, v);
    out.du = latLongDirection(u + kStep, v);
    out.dv = latLongDirection(u, v + kStep);
    return true;
}

} // namespace

EnvCamera::EnvCamera(std::string name, const Mtx4<float>& cameraToWorld, const CameraEnvironment& environment,
                     int32_t mapping)
    : Camera(std::move(name), cameraToWorld, environment),
      eye(mtx4TransformPoint(objectToWorld, Vec3<float>(0, 0, 0))), mapping(mapping) {}

void EnvCamera::generateRay(const Vec2<float>& screen, const Vec2<float>&, Ray& ray) const {
    const float u = screen.x;
    const float v = 1.0f - screen.y;
    MappedDirections mapped;
    bool inside;
    switch (mapping) {
    case kCubeCross: inside = mapCubeCross(u, v, mapped); break;
    case kAngularMap: inside = mapAngular(u, v, mapped); break;
    case kLatLong: inside = mapLatLong(u, v, mapped); break;
    default: return;
    }

    ray.origin = eye;
    ray.dOdx = Vec3<float>(0, 0, 0);
    ray.dOdy = Vec3<float>(0, 0, 0);
    if (!inside) {
        // Never intersected; it takes the environment colour.
        ray.type = RayEnvironment;
        ray.direction = Vec3<float>(0, 1, 0);
        ray.dDdx = Vec3<float>(0, 0, 0);
        ray.dDdy = Vec3<float>(0, 0, 0);
        return;
    }
    ray.type = RayPrimary;
    ray.direction = mapped.d;
    ray.dDdx = (mapped.du - mapped.d) * kInvStep;
    ray.dDdy = (mapped.dv - mapped.d) * kInvStep;
}

} // namespace kx

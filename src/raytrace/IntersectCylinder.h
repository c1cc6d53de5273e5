// A curve segment tested as a tapered cylinder around its axis.
#pragma once

#include "core/Vec.h"
#include "raytrace/BoxTests.h"
#include "raytrace/Intersectable.h"

namespace kx {

class Cylinder;

// Type code 7. Plain data once built; the pointers are not owned.
class IntersectCylinder final : public Intersectable {
public:
    // From the end points (grid space), the radius and the curve's second
    // per-end value at each end.
    IntersectCylinder(const Vec3<float>& p0, const Vec3<float>& p1, float r0, float r1, float c0, float c1,
                      const Cylinder* cylinder, const Instance* instance);
    IntersectCylinder(const IntersectCylinder&) = default;
    IntersectCylinder& operator=(const IntersectCylinder&) = default;

    // The segment's oriented box (half length plus the larger radius along
    // the axis, that radius across it) against `box`.
    [[nodiscard]] bool overlapsBox(const BBox& box) const override;
    // Closest approach of the ray and the axis line within the radius there;
    // the hit is reported half the larger radius in front of that point, with
    // u the axial position (0 at p0, 1 at p1) and v the interpolated second
    // value. An invisible instance leaves `hit` untouched; other misses write
    // distance -1.
    [[nodiscard]] bool intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                 const Instance* instanceOverride) const override;
    // The box of both ends grown by the larger radius.
    void getBounds(BBox& box) const override;
    [[nodiscard]] int getMemoryUsage() const override { return static_cast<int>(sizeof(IntersectCylinder)); }
    [[nodiscard]] int getType() const override { return TypeCylinder; }

    // The box that overlapsBox tests, in grid space.
    [[nodiscard]] OrientedBox getOrientedBox() const;

    const Cylinder* cylinder;
    const Instance* instance;
    Vec3<float> p0;
    Vec3<float> axis; // p1 - p0
    float c0;
    float c1;
    float r0;
    float r1;
    float length;        // |axis|
    float inverseLength; // 1 / |axis|
};

} // namespace kx

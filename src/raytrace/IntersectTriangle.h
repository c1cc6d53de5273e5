// One triangle tested on its own: a vertex and two edges in the space of
// the grid that holds it, with the Moller-Trumbore ray test.
#pragma once

#include "core/Vec.h"
#include "raytrace/Intersectable.h"
#include "raytrace/base/Ray.h"

namespace kx {

class Triangle;

// The ray parameters of the triangle (A, A + E1, A + E2): distance t and the
// weights u, v of the second and third corner, in the order every triangle
// test of the renderer computes them. There is no separate test for a zero
// determinant: it gives non-finite values that fail any range check.
inline void triangleRayParameters(const Vec3<float>& origin, const Vec3<float>& direction, const Vec3<float>& a,
                                  const Vec3<float>& e1, const Vec3<float>& e2, float& t, float& u, float& v) {
    const Vec3<float> p = vec3Cross(direction, e2);
    const float inv = 1.0f / p.dot(e1);
    const Vec3<float> s = origin - a;
    u = s.dot(p) * inv;
    const Vec3<float> q = vec3Cross(s, e1);
    v = q.dot(direction) * inv;
    t = q.dot(e2) * inv;
}

// True when a face with normal `normal` is invisible from `direction` under
// the render flags: single-sided faces show only their front (their back
// with the opposite flag); double-sided faces always show.
inline bool isFacingAway(const RenderStats& flags, const Vec3<float>& direction, const Vec3<float>& normal) {
    if (flags.isDoubleSided()) return false;
    const float sense = flags.isOpposite() ? -1.0f : 1.0f;
    return sense * direction.dot(normal) > 0.0f;
}

// Type code 3. Plain data once built; the pointers are not owned.
class IntersectTriangle final : public Intersectable {
public:
    // From the three corners (grid space) in order 0, 1, 2.
    IntersectTriangle(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2, const Triangle* triangle,
                      const Instance* instance)
        : triangle(triangle), instance(instance), a(p0), e1(p1 - p0), e2(p2 - p0) {}
    IntersectTriangle(const IntersectTriangle&) = default;
    IntersectTriangle& operator=(const IntersectTriangle&) = default;

    // The exact triangle-box test on its three corners.
    [[nodiscard]] bool overlapsBox(const BBox& box) const override;
    // Invisible instances and culled faces miss; a hit needs u, v >= 0,
    // u + v <= 1 and 1e-6 < t < maxDistance. Every miss writes distance -1.
    [[nodiscard]] bool intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                 const Instance* instanceOverride) const override;
    void getBounds(BBox& box) const override;
    [[nodiscard]] int getMemoryUsage() const override { return static_cast<int>(sizeof(IntersectTriangle)); }
    [[nodiscard]] int getType() const override { return TypeTriangle; }

    const Triangle* triangle;
    const Instance* instance;
    Vec3<float> a;
    Vec3<float> e1; // B - A
    Vec3<float> e2; // C - A
};

} // namespace kx

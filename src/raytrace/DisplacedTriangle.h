// Render-time displaced triangles: a prism-shaped shell around every
// displaced position of a triangle, walked by rays through a lattice of
// micro-triangles that are displaced on demand.
#pragma once

#include "core/Vec.h"
#include "raytrace/Intersectable.h"

#include <cstdint>

namespace kx {

class DisplacementShaderInterface;
class Instance;
class Triangle;
struct Ray;

// Type code 5. Built on the grid's build thread (when the shader's bounds
// are asked), then tested by every render thread at once. A thread whose
// TLSData has a DisplacedHitCache walks each element once per ray; one
// without walks on every test. The pointers are not owned.
class IntersectDisplaceTriangle final : public Intersectable {
public:
    // The shell of `triangle` placed by `instance`, from the displacement
    // shader's bounds for the triangle (none: a flat shell).
    IntersectDisplaceTriangle(const Triangle* triangle, const Instance* instance);
    IntersectDisplaceTriangle(const IntersectDisplaceTriangle&) = default;
    IntersectDisplaceTriangle& operator=(const IntersectDisplaceTriangle&) = default;

    // The caps, then the side quads; a side quad whose vertex normals hardly
    // twist counts as its two triangles.
    [[nodiscard]] bool overlapsBox(const BBox& box) const override;
    // Invisible instances miss with `hit` untouched; any other miss writes
    // distance -1. A hit has hasNormal 1 and the micro-triangle's normal.
    [[nodiscard]] bool intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                 const Instance* instanceOverride) const override;
    // The box of the six shell points.
    void getBounds(BBox& box) const override;
    [[nodiscard]] int getMemoryUsage() const override { return static_cast<int>(sizeof(IntersectDisplaceTriangle)); }
    [[nodiscard]] int getType() const override { return TypeDisplaceTriangle; }

    // The nearest micro-triangle hit on a lattice of size `n` (-1: from the
    // ray footprint), at any distance; no cache, no visibility test.
    [[nodiscard]] bool traverse(const Ray& ray, RayHit& hit, int32_t n) const;
    // The lattice size for the ray footprint at distance `t`: 1 to the
    // shader's maximum (at least 1).
    [[nodiscard]] int32_t getSubdivision(const Ray& ray, float t) const;

    // World space: bottom points 0, 1, 2 per vertex, top points 3, 4, 5.
    Vec3<float> shell[6];
    const Triangle* triangle;
    const Instance* instance;
};

// The position and unit normal on the displaced micro-triangle mesh of
// `triangle` at the barycentric point `bary`, on the finest lattice of
// `shader` (which may be null: no displacement).
void getMicroTrianglePointNormal(const Ray& ray, const DisplacementShaderInterface* shader, const Instance& instance,
                                 const Triangle& triangle, const Vec2<float>& bary, Vec3<float>& position,
                                 Vec3<float>& normal);

// The signed distance (world units, positive along the interpolated normal)
// of the curved point-normal surface from the flat triangle at `bary`.
// Uses the thread's TriangleCache when it has one.
[[nodiscard]] float computePNTriangleOffset(const Vec2<float>& bary, const Triangle& triangle,
                                            const Instance& instance);

} // namespace kx

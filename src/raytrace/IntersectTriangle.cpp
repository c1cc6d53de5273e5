/*
 * Tests one triangle by itself, rejecting by visibility and facing before it computes the ray
 * parameters and checks their range.
 */
#include "raytrace/IntersectTriangle.h"

#include "raytrace/BoxTests.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"

namespace kx {

bool IntersectTriangle::overlapsBox(const BBox& box) const { return boxOverlapsTriangle(box, a, a + e1, a + e2); }

bool IntersectTriangle::intersect(Ray& ray, RayCounter&, RayHit& hit, float maxDistance,
                                  const Instance* instanceOverride) const {
    const Instance* owner = instanceOverride ? instanceOverride : instance;
    hit.distance = -1.0f;
    if (!owner->renderFlags.isVisibleTo(ray)) return false;
    // The normal comes from the edges, already in grid space, so it needs no instance transform as
    // a pack's object-space normal does.
    if (isFacingAway(owner->renderFlags, ray.direction, vec3Cross(e1, e2))) return false;
    float t;
    float u;
    float v;
    triangleRayParameters(ray.origin, ray.direction, a, e1, e2, t, u, v);
    // Stricter at the edge than a pack lane: u + v = 1.0000001 fails here and passes there. NaN
    // fails too.
    if (!(u >= 0.0f && v >= 0.0f && u + v <= 1.0f && t > 1e-6f && t < maxDistance)) return false;
    hit.primitive = triangle;
    hit.instance = owner;
    hit.source = this;
    hit.distance = t;
    hit.u = u;
    hit.v = v;
    hit.hasNormal = 0;
    return true;
}

void IntersectTriangle::getBounds(BBox& box) const {
    box = emptyBounds();
    growBounds(box, a);
    growBounds(box, a + e1);
    growBounds(box, a + e2);
}

} // namespace kx

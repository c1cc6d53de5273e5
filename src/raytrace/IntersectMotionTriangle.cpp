/*
 * Intersects a triangle whose corners move in a straight line during one time step. The
 * constructor reads the corners at both ends of the step from the motion blur handler and keeps
 * start and change, so a ray test needs just the handler's step length to place the triangle. The
 * bounds and the box overlap cover the whole step, whatever the ray's time.
 */
#include "raytrace/IntersectMotionTriangle.h"

#include "raytrace/BoxTests.h"
#include "raytrace/IntersectTriangle.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/motion/MotionBlurHandler.h"

namespace kx {

IntersectMotionTriangle::IntersectMotionTriangle(const MotionTriangle* triangle, uint8_t step)
    : step(step), triangle(triangle) {
    const MotionBlurHandler& handler = MotionBlurHandler::instance();
    Vec3<float> end[3];
    handler.getPositionsAtStep(*triangle->triangle, *triangle->instance, step, start);
    handler.getPositionsAtStep(*triangle->triangle, *triangle->instance, step + 1, end);
    for (int i = 0; i < 3; ++i) delta[i] = end[i] - start[i];
}

bool IntersectMotionTriangle::intersect(Ray& ray, RayCounter&, RayHit& hit, float maxDistance,
                                        const Instance* instanceOverride) const {
    const Instance* owner = instanceOverride ? instanceOverride : triangle->instance;
    if (!owner->renderFlags.isVisibleTo(ray)) return false;
    const float h = MotionBlurHandler::instance().getStepLength();
    const float begin = static_cast<float>(step) * h;
    const float end = static_cast<float>(step + 1) * h;
    if (!(begin <= ray.time && ray.time <= end)) return false;
    // Fraction of the step elapsed: with h = 0.25 and step 2 the interval is 0.5 to 0.75, so time
    // 0.6 gives f = 0.4.
    const float f = (ray.time - begin) / (end - begin);
    const Vec3<float> q0 = start[0] + delta[0] * f;
    const Vec3<float> q1 = start[1] + delta[1] * f;
    const Vec3<float> q2 = start[2] + delta[2] * f;
    float t;
    float u;
    float v;
    triangleRayParameters(ray.origin, ray.direction, q0, q1 - q0, q2 - q0, t, u, v);
    hit.distance = -1.0f;
    // Written as a negated conjunction so that a NaN in t, u or v counts as a miss.
    if (!(u >= -1e-6f && v >= -1e-6f && u + v <= 1.000001f && t > 1e-6f && t < maxDistance)) return false;
    hit.primitive = triangle;
    hit.instance = owner;
    hit.source = this;
    hit.distance = t;
    hit.u = u;
    hit.v = v;
    hit.hasNormal = 0;
    ray.setAncestorFlag();
    return true;
}

void IntersectMotionTriangle::getBounds(BBox& box) const {
    box = emptyBounds();
    // Every moved corner lies between its two end positions, so these six points bound the
    // triangle at any time in the step.
    for (int i = 0; i < 3; ++i) {
        growBounds(box, start[i]);
        growBounds(box, start[i] + delta[i]);
    }
}

bool IntersectMotionTriangle::overlapsBox(const BBox& box) const {
    BBox own;
    getBounds(own);
    return boxOverlapsBox(own, box);
}

} // namespace kx

/*
 * Tests rays against a tapered segment by measuring how close the ray passes to the axis line,
 * without solving for a point on the surface. The constructor derives the axis, its length and the
 * inverse once, and the ray test and both boxes build on them. The boxes use the larger end radius
 * throughout, while the ray test starts with that radius and then narrows to the one interpolated
 * at the hit.
 */
#include "raytrace/IntersectCylinder.h"

#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/Shape.h"

#include <algorithm>
#include <cmath>

namespace kx {

IntersectCylinder::IntersectCylinder(const Vec3<float>& p0, const Vec3<float>& p1, float r0, float r1, float c0,
                                     float c1, const Cylinder* cylinder, const Instance* instance)
    : cylinder(cylinder), instance(instance), p0(p0), axis(p1 - p0), c0(c0), c1(c1), r0(r0), r1(r1),
      length(axis.length()), inverseLength(1.0f / length) {}

bool IntersectCylinder::intersect(Ray& ray, RayCounter&, RayHit& hit, float maxDistance,
                                  const Instance* instanceOverride) const {
    const Instance* owner = instanceOverride ? instanceOverride : instance;
    if (!owner->renderFlags.isVisibleTo(ray)) return false;
    hit.distance = -1.0f;
    const Vec3<float>& o = ray.origin;
    const Vec3<float>& d = ray.direction;
    const Vec3<float> w = o - p0;
    const Vec3<float> n = vec3Cross(d, axis);
    const float g = n.lengthSquared();
    const float r = std::max(r0, r1);
    const float f = std::fabs(w.dot(n));
    // Farther than r from the axis line (also a ray parallel to the axis).
    if (f * f >= r * r * g) return false;
    // Solves ((w + t d) x axis) . n = 0, which holds at the closest approach. The division is
    // defined because the test above also rejects g = 0, and with it a segment of zero length.
    const float t = -vec3Cross(w, axis).dot(n) / g;
    if (!(t >= 0.0f && t <= maxDistance)) return false;
    const float reported = t - r / 2.0f;
    const Vec3<float> h = o + d * reported;
    float s = (h - p0).dot(axis) * inverseLength;
    // s is still a distance here, and each end may be overrun by half its radius: with length 4
    // and both radii 1 it runs from -0.5 to 4.5. After scaling, u can therefore leave 0 to 1, here
    // reaching -0.125 and 1.125.
    if (!(s >= -r0 / 2.0f && s <= length + r1 / 2.0f)) return false;
    s *= inverseLength;
    const float lineDistance = f / std::sqrt(g);
    if (lineDistance > (r1 - r0) * s + r0) return false;
    // Moving back by r / 2 can put the point behind the origin: r = 0.2 and t = 0.05 give -0.05, a
    // miss.
    if (!(reported > 1e-6f)) return false;
    hit.primitive = cylinder;
    hit.instance = owner;
    hit.source = this;
    hit.distance = reported;
    hit.u = s;
    hit.v = (c1 - c0) * s + c0;
    hit.hasNormal = 0;
    return true;
}

void IntersectCylinder::getBounds(BBox& box) const {
    const float r = std::max(r0, r1);
    const Vec3<float> grow(r, r, r);
    box = emptyBounds();
    growBounds(box, p0);
    growBounds(box, p0 + axis);
    box.min -= grow;
    box.max += grow;
}

OrientedBox IntersectCylinder::getOrientedBox() const {
    const float r = std::max(r0, r1);
    OrientedBox box;
    box.centre = p0 + axis * 0.5f;
    box.halfExtents[0] = length / 2.0f + r;
    box.halfExtents[1] = r;
    box.halfExtents[2] = r;
    if (!(length > 0.0f)) {
        // A point-like segment: a cube of the radius around it.
        box.axes[0] = Vec3<float>(1, 0, 0);
        box.axes[1] = Vec3<float>(0, 1, 0);
        box.axes[2] = Vec3<float>(0, 0, 1);
        return box;
    }
    const Vec3<float> first = axis * inverseLength;
    // Any vector not parallel to the axis will do as reference, since only the box's long
    // direction matters and both cross extents are equal.
    Vec3<float> w = vec3Cross(first, Vec3<float>(0, 1, 0));
    // Along the y axis the cross product vanishes; x serves as the reference.
    if (!(w.lengthSquared() > 1e-12f)) w = vec3Cross(first, Vec3<float>(1, 0, 0));
    const Vec3<float> second = vec3Normalized(vec3Cross(first, w));
    box.axes[0] = first;
    box.axes[1] = second;
    box.axes[2] = vec3Normalized(vec3Cross(second, first));
    return box;
}

bool IntersectCylinder::overlapsBox(const BBox& box) const {
    return orientedBoxOverlap(getOrientedBox(), orientedBoxOf(box));
}

} // namespace kx

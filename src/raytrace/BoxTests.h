// The box tests of the acceleration structure: a ray against a box, boxes
// against boxes and triangles, and oriented boxes against each other.
#pragma once

#include "core/Vec.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kx {

// A box with its own orthonormal frame: `axes` unit and mutually
// perpendicular, `halfExtents` along each.
struct OrientedBox {
    Vec3<float> axes[3];
    Vec3<float> centre;
    float halfExtents[3] = {0, 0, 0};
};

// True when no bound is infinite or NaN.
inline bool isFiniteBox(const BBox& box) { return box.min.isFinite() && box.max.isFinite(); }

// Where the ray enters `box`, bounds inclusive: an origin inside gives entry
// 0. Otherwise the slab parameters of every axis whose direction exceeds
// 1e-8 in magnitude narrow [-1e20, 1e20], failing as soon as the interval is
// empty or behind the origin; a flatter axis fails when the origin is outside
// its slab. The entry is the near parameter when positive, else the far one.
// `centre` and `half` are the box's getCenter() and getHalfExtent(), which a
// caller testing many rays against one box works out once. Always inlined:
// the grid walk asks it at every grid a ray enters, most often for an origin
// inside the box, which a call would cost more than.
#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline bool boxIntersectRay(const BBox& box, const Vec3<float>& centre, const Vec3<float>& half,
                            const Vec3<float>& origin, const Vec3<float>& direction, float& entry) {
    if (box.contains(origin)) {
        entry = 0.0f;
        return true;
    }
    float nearT = -1e20f;
    float farT = 1e20f;
    for (uint16_t a = 0; a < 3; ++a) {
        const float d = direction[a];
        if (std::fabs(d) > 1e-8f) {
            const float offset = centre[a] - origin[a];
            float t0 = (offset - half[a]) / d;
            float t1 = (offset + half[a]) / d;
            if (t0 > t1) std::swap(t0, t1);
            if (t0 > nearT) nearT = t0;
            if (t1 < farT) farT = t1;
            if (farT < nearT || farT < 0.0f) return false;
        } else if (origin[a] < box.min[a] || origin[a] > box.max[a]) {
            return false;
        }
    }
    entry = nearT > 0.0f ? nearT : farT;
    return true;
}
// The same, the centre and half extent worked out here.
inline bool boxIntersectRay(const BBox& box, const Vec3<float>& origin, const Vec3<float>& direction,
                            float& entry) {
    return boxIntersectRay(box, box.getCenter(), box.getHalfExtent(), origin, direction, entry);
}

// True when on every axis each box's maximum is at least the other's
// minimum (touching counts).
inline bool boxOverlapsBox(const BBox& a, const BBox& b) { return a.overlaps(b); }

// Projections of the three vertices on one axis against the box radius on
// it: separate only when the whole interval lies strictly outside.
[[nodiscard]] inline bool separatedOn(float p0, float p1, float p2, float radius) {
    const float lo = std::min(p0, std::min(p1, p2));
    const float hi = std::max(p0, std::max(p1, p2));
    return lo > radius || hi < -radius;
}

// The last two steps of the triangle-box test, for the corners `v` already
// in the box's centre frame and already within its half extents `h` on the
// box axes: the triangle's plane against the box corners nearest to and
// farthest from it along the normal, then each edge crossed with each box
// axis. Inline so that the grid's binning, which runs it millions of times
// with the first step done once per row of cells, pays no call.
[[nodiscard]] inline bool centredBoxMeetsTriangle(const Vec3<float> (&v)[3], const Vec3<float>& h) {
    const Vec3<float> e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    const Vec3<float> normal = vec3Cross(e[0], e[1]);
    Vec3<float> nearest;
    Vec3<float> farthest;
    for (uint16_t axis = 0; axis < 3; ++axis) {
        if (normal[axis] > 0.0f) {
            nearest[axis] = -h[axis] - v[0][axis];
            farthest[axis] = h[axis] - v[0][axis];
        } else {
            nearest[axis] = h[axis] - v[0][axis];
            farthest[axis] = -h[axis] - v[0][axis];
        }
    }
    if (normal.dot(nearest) > 0.0f || normal.dot(farthest) < 0.0f) return false;
    for (const Vec3<float>& edge : e) {
        const Vec3<float> abs(std::fabs(edge.x), std::fabs(edge.y), std::fabs(edge.z));
        // edge x (1, 0, 0) = (0, e.z, -e.y)
        if (separatedOn(edge.z * v[0].y - edge.y * v[0].z, edge.z * v[1].y - edge.y * v[1].z,
                        edge.z * v[2].y - edge.y * v[2].z, abs.z * h.y + abs.y * h.z))
            return false;
        // edge x (0, 1, 0) = (-e.z, 0, e.x)
        if (separatedOn(edge.x * v[0].z - edge.z * v[0].x, edge.x * v[1].z - edge.z * v[1].x,
                        edge.x * v[2].z - edge.z * v[2].x, abs.z * h.x + abs.x * h.z))
            return false;
        // edge x (0, 0, 1) = (e.y, -e.x, 0)
        if (separatedOn(edge.y * v[0].x - edge.x * v[0].y, edge.y * v[1].x - edge.x * v[1].y,
                        edge.y * v[2].x - edge.x * v[2].y, abs.y * h.x + abs.x * h.y))
            return false;
    }
    return true;
}

// Four boxes in their centre frames, lane by lane: `v[corner][axis][lane]`
// the triangle's corners relative to box `lane`'s centre, `h[axis][lane]`
// its half extents.
struct CentredBoxes4 {
    alignas(16) float v[3][3][4];
    alignas(16) float h[3][4];
};

// centredBoxMeetsTriangle for the four boxes at once, with the same
// operations lane by lane (4-wide vector code with SSE2), so each lane's
// answer is bit for bit that of the single test: bit n is set when box n
// meets the triangle.
[[nodiscard]] unsigned centredBoxesMeetTriangle(const CentredBoxes4& boxes);

// The separating-axis test of a triangle against a box: the box axes, the
// triangle's plane, then the nine edge-axis cross products. Touching counts.
[[nodiscard]] bool boxOverlapsTriangle(const BBox& box, const Vec3<float>& a, const Vec3<float>& b,
                                       const Vec3<float>& c);

// The separating-axis test of two oriented boxes (the three axes of each,
// then their nine cross products). Touching counts as overlap.
[[nodiscard]] bool orientedBoxOverlap(const OrientedBox& first, const OrientedBox& second);

// The box as an oriented box: unit axes, its centre, half its extent.
[[nodiscard]] OrientedBox orientedBoxOf(const BBox& box);

} // namespace kx

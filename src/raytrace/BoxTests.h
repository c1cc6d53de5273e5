// The box tests of the acceleration structure: a ray against a box, boxes
// against boxes and triangles, and oriented boxes against each other.
#pragma once

#include "core/Vec.h"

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
inline bool boxIntersectRay(const BBox& box, const Vec3<float>& origin, const Vec3<float>& direction,
                            float& entry) {
    if (box.contains(origin)) {
        entry = 0.0f;
        return true;
    }
    const Vec3<float> centre = box.getCenter();
    const Vec3<float> half = box.getHalfExtent();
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

// True when on every axis each box's maximum is at least the other's
// minimum (touching counts).
inline bool boxOverlapsBox(const BBox& a, const BBox& b) { return a.overlaps(b); }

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

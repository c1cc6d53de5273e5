// The curved point-normal triangle: the cubic Bezier patch through a
// triangle's corners that follows its corner normals, and how far it lies
// from the flat triangle.
#pragma once

#include "core/Vec.h"

namespace kx {

// A plain value built per use, on any thread. Control points are named by
// their exponents of (w, u, v), the weights of P1, P2 and P3.
class PNTriangle {
public:
    // Corners and their normals, in one space. The normals enter as given:
    // callers pass unit normals.
    PNTriangle(const Vec3<float>& p1, const Vec3<float>& p2, const Vec3<float>& p3, const Vec3<float>& n1,
               const Vec3<float>& n2, const Vec3<float>& n3)
        : N1(n1), N2(n2), N3(n3), P1(p1), P2(p2), P3(p3), b201(edgePoint(p1, p3, n1)), b210(edgePoint(p1, p2, n1)),
          b102(edgePoint(p3, p1, n3)), b120(edgePoint(p2, p1, n2)), b012(edgePoint(p3, p2, n3)),
          b021(edgePoint(p2, p3, n2)) {
        const Vec3<float> e = (b210 + b120 + b021 + b012 + b102 + b201) / 6.0f;
        const Vec3<float> v = (P1 + P2 + P3) / 3.0f;
        b111 = e + (e - v) / 2.0f;
    }

    // Signed distance from the flat triangle to the patch at the barycentric
    // point (u, v) (weights of P2 and P3): positive on the side of the
    // interpolated normal. Users move the flat point by it along their unit
    // normal. 0 at the corners.
    [[nodiscard]] float evaluate(const Vec2<float>& bary) const {
        const float u = bary.x;
        const float v = bary.y;
        const float w = 1.0f - u - v;
        const Vec3<float> surface = P1 * (w * w * w) + P2 * (u * u * u) + P3 * (v * v * v) +
                                    (b210 * (w * w * u) + b120 * (w * u * u) + b201 * (w * w * v) + b021 * (u * u * v) +
                                     b102 * (w * v * v) + b012 * (u * v * v)) *
                                        3.0f +
                                    b111 * (6.0f * w * u * v);
        const Vec3<float> flat = P1 * w + P2 * u + P3 * v;
        const Vec3<float> normal = N1 * w + N2 * u + N3 * v;
        const Vec3<float> d = surface - flat;
        const float distance = d.length();
        return normal.dot(d) >= 0.0f ? distance : -distance;
    }

    Vec3<float> N1, N2, N3;
    Vec3<float> P1, P2, P3; // b300, b030, b003
    Vec3<float> b201, b210, b102, b120, b012, b021;
    Vec3<float> b111;

private:
    // The edge control point near `pi` toward `pj`: a third along the edge,
    // projected onto the tangent plane of `ni`.
    static Vec3<float> edgePoint(const Vec3<float>& pi, const Vec3<float>& pj, const Vec3<float>& ni) {
        return (pi * 2.0f + pj - ni * (pj - pi).dot(ni)) / 3.0f;
    }
};

} // namespace kx

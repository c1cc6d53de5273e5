#include "raytrace/BoxTests.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

// Projections of the three vertices on one axis against the box radius on
// it: separate only when the whole interval lies strictly outside.
bool separatedOn(float p0, float p1, float p2, float radius) {
    const float lo = std::min(p0, std::min(p1, p2));
    const float hi = std::max(p0, std::max(p1, p2));
    return lo > radius || hi < -radius;
}

} // namespace

bool boxOverlapsTriangle(const BBox& box, const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c) {
    // Step 1: the triangle in the box's centre frame against its half extents.
    const Vec3<float> centre = box.getCenter();
    const Vec3<float> h = box.getHalfExtent();
    const Vec3<float> v[3] = {a - centre, b - centre, c - centre};
    for (uint16_t axis = 0; axis < 3; ++axis)
        if (separatedOn(v[0][axis], v[1][axis], v[2][axis], h[axis])) return false;

    // Step 2: the triangle's plane against the box corners nearest to and
    // farthest from it along the normal.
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

    // Step 3: each edge crossed with each box axis.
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

bool orientedBoxOverlap(const OrientedBox& first, const OrientedBox& second) {
    // Rotation of the second box in the first's frame. Nearly parallel axes
    // make the cross-product axes degenerate; the small allowance keeps their
    // rounding from separating boxes that touch (a false overlap only costs a
    // cell an extra element).
    constexpr float kParallelAllowance = 1e-6f;
    float r[3][3];
    float absR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            r[i][j] = first.axes[i].dot(second.axes[j]);
            absR[i][j] = std::fabs(r[i][j]) + kParallelAllowance;
        }
    const Vec3<float> d = second.centre - first.centre;
    const float t[3] = {d.dot(first.axes[0]), d.dot(first.axes[1]), d.dot(first.axes[2])};
    const float* ea = first.halfExtents;
    const float* eb = second.halfExtents;

    for (int i = 0; i < 3; ++i) {
        const float rb = eb[0] * absR[i][0] + eb[1] * absR[i][1] + eb[2] * absR[i][2];
        if (std::fabs(t[i]) > ea[i] + rb) return false;
    }
    for (int j = 0; j < 3; ++j) {
        const float ra = ea[0] * absR[0][j] + ea[1] * absR[1][j] + ea[2] * absR[2][j];
        const float tj = t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j];
        if (std::fabs(tj) > ra + eb[j]) return false;
    }
    // Axis A_i x B_j.
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3;
        const int i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3;
            const int j2 = (j + 2) % 3;
            const float ra = ea[i1] * absR[i2][j] + ea[i2] * absR[i1][j];
            const float rb = eb[j1] * absR[i][j2] + eb[j2] * absR[i][j1];
            const float tl = t[i2] * r[i1][j] - t[i1] * r[i2][j];
            if (std::fabs(tl) > ra + rb) return false;
        }
    }
    return true;
}

OrientedBox orientedBoxOf(const BBox& box) {
    OrientedBox o;
    o.axes[0] = Vec3<float>(1, 0, 0);
    o.axes[1] = Vec3<float>(0, 1, 0);
    o.axes[2] = Vec3<float>(0, 0, 1);
    o.centre = box.getCenter();
    const Vec3<float> h = box.getHalfExtent();
    o.halfExtents[0] = h.x;
    o.halfExtents[1] = h.y;
    o.halfExtents[2] = h.z;
    return o;
}

} // namespace kx

/*
 * Looks for a separating axis between a box and a triangle, for one box or four at once, and
 * between two oriented boxes. The single triangle test moves the corners into the box's centre
 * frame, tries the three box axes and leaves the plane and edge axes to centredBoxMeetsTriangle.
 * The four-lane test does only those later steps, so its caller has to try the box axes for each
 * lane first. Results depend on the arguments alone, as no state is kept between calls.
 */
#include "raytrace/BoxTests.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kx {

bool boxOverlapsTriangle(const BBox& box, const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c) {
    // Step 1: the triangle in the box's centre frame against its half extents.
    const Vec3<float> centre = box.getCenter();
    const Vec3<float> h = box.getHalfExtent();
    const Vec3<float> v[3] = {a - centre, b - centre, c - centre};
    // The cheapest axes go first, and the last two steps rely on them having passed. With half
    // extent 1, corners at 1.5, 2 and 3 are separated (1.5 > 1), while 1, 2 and 3 go on.
    for (uint16_t axis = 0; axis < 3; ++axis)
        if (separatedOn(v[0][axis], v[1][axis], v[2][axis], h[axis])) return false;
    return centredBoxMeetsTriangle(v, h);
}

#if defined(__SSE2__)

namespace {

// std::min and std::max as they pick: min(a, b) = b < a ? b : a, and
// max(a, b) = a < b ? b : a, NaN operands included.
__m128 minLikeStd(__m128 a, __m128 b) { return _mm_min_ps(b, a); }
// The operands are swapped because the SSE instruction returns its second operand when the two are
// equal or one is NaN, where the std version returns its first.
__m128 maxLikeStd(__m128 a, __m128 b) { return _mm_max_ps(b, a); }

// separatedOn, lane by lane: all bits set where separated.
__m128 separatedOn4(__m128 p0, __m128 p1, __m128 p2, __m128 radius) {
    const __m128 lo = minLikeStd(p0, minLikeStd(p1, p2));
    const __m128 hi = maxLikeStd(p0, maxLikeStd(p1, p2));
    // Flipping the sign bit gives -radius. Both compares are false on NaN, so such a lane stays
    // unseparated, as in separatedOn.
    return _mm_or_ps(_mm_cmpgt_ps(lo, radius), _mm_cmplt_ps(hi, _mm_xor_ps(radius, _mm_set1_ps(-0.0f))));
}

__m128 select4(__m128 mask, __m128 yes, __m128 no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }

} // namespace

unsigned centredBoxesMeetTriangle(const CentredBoxes4& boxes) {
    __m128 v[3][3];
    // Aligned loads, which the alignas(16) of CentredBoxes4 makes valid.
    for (int m = 0; m < 3; ++m)
        for (int a = 0; a < 3; ++a) v[m][a] = _mm_load_ps(boxes.v[m][a]);
    const __m128 h[3] = {_mm_load_ps(boxes.h[0]), _mm_load_ps(boxes.h[1]), _mm_load_ps(boxes.h[2])};
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 e[3][3];
    for (int a = 0; a < 3; ++a) {
        e[0][a] = _mm_sub_ps(v[1][a], v[0][a]);
        e[1][a] = _mm_sub_ps(v[2][a], v[1][a]);
        e[2][a] = _mm_sub_ps(v[0][a], v[2][a]);
    }
    // The normal is left unnormalised, since only the signs of its dot products matter.
    const __m128 normal[3] = {_mm_sub_ps(_mm_mul_ps(e[0][1], e[1][2]), _mm_mul_ps(e[0][2], e[1][1])),
                              _mm_sub_ps(_mm_mul_ps(e[0][2], e[1][0]), _mm_mul_ps(e[0][0], e[1][2])),
                              _mm_sub_ps(_mm_mul_ps(e[0][0], e[1][1]), _mm_mul_ps(e[0][1], e[1][0]))};
    __m128 nearest[3];
    __m128 farthest[3];
    for (int a = 0; a < 3; ++a) {
        // For normal (0, 0, 1), half extent 1 and v0.z = 2, nearest is -3 and farthest -1:
        // farthest is below 0, so the plane misses the box. With v0.z = 0.5 they are -1.5 and 0.5,
        // and the plane cuts it.
        const __m128 positive = _mm_cmpgt_ps(normal[a], _mm_setzero_ps());
        const __m128 below = _mm_sub_ps(_mm_xor_ps(h[a], sign), v[0][a]); // -h - v0
        const __m128 above = _mm_sub_ps(h[a], v[0][a]);                   // h - v0
        nearest[a] = select4(positive, below, above);
        farthest[a] = select4(positive, above, below);
    }
    const auto dot = [&](const __m128 (&w)[3]) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(normal[0], w[0]), _mm_mul_ps(normal[1], w[1])),
                          _mm_mul_ps(normal[2], w[2]));
    };
    // Lanes can differ, so there is no early return: a lane once marked apart stays so through the
    // later ORs.
    __m128 apart = _mm_or_ps(_mm_cmpgt_ps(dot(nearest), _mm_setzero_ps()), _mm_cmplt_ps(dot(farthest), _mm_setzero_ps()));
    for (const __m128 (&edge)[3] : e) {
        const __m128 abs[3] = {_mm_andnot_ps(sign, edge[0]), _mm_andnot_ps(sign, edge[1]), _mm_andnot_ps(sign, edge[2])};
        // edge x (1, 0, 0), edge x (0, 1, 0), edge x (0, 0, 1); see centredBoxMeetsTriangle.
        const auto projected = [&](int p, int q, int m) {
            return _mm_sub_ps(_mm_mul_ps(edge[p], v[m][q]), _mm_mul_ps(edge[q], v[m][p]));
        };
        // The radius is the half extents weighted by the axis's absolute components: edge (0, 3,
        // 4) with half extents of 1 gives 4 + 3 = 7.
        apart = _mm_or_ps(apart, separatedOn4(projected(2, 1, 0), projected(2, 1, 1), projected(2, 1, 2),
                                              _mm_add_ps(_mm_mul_ps(abs[2], h[1]), _mm_mul_ps(abs[1], h[2]))));
        apart = _mm_or_ps(apart, separatedOn4(projected(0, 2, 0), projected(0, 2, 1), projected(0, 2, 2),
                                              _mm_add_ps(_mm_mul_ps(abs[2], h[0]), _mm_mul_ps(abs[0], h[2]))));
        apart = _mm_or_ps(apart, separatedOn4(projected(1, 0, 0), projected(1, 0, 1), projected(1, 0, 2),
                                              _mm_add_ps(_mm_mul_ps(abs[1], h[0]), _mm_mul_ps(abs[0], h[1]))));
    }
    // Turns "apart" bits into "meets" bits: lanes 0 and 2 apart give 0101, inverted and masked to
    // 1010, so boxes 1 and 3 meet.
    return static_cast<unsigned>(~_mm_movemask_ps(apart)) & 0xFu;
}

#else

unsigned centredBoxesMeetTriangle(const CentredBoxes4& boxes) {
    unsigned bits = 0;
    for (int lane = 0; lane < 4; ++lane) {
        Vec3<float> v[3];
        for (int m = 0; m < 3; ++m) v[m] = Vec3<float>(boxes.v[m][0][lane], boxes.v[m][1][lane], boxes.v[m][2][lane]);
        const Vec3<float> h(boxes.h[0][lane], boxes.h[1][lane], boxes.h[2][lane]);
        if (centredBoxMeetsTriangle(v, h)) bits |= 1u << lane;
    }
    return bits;
}

#endif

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
    // The centre offset in the first box's frame, the same frame as r, so the later axes need only
    // r, t and the extents.
    const float t[3] = {d.dot(first.axes[0]), d.dot(first.axes[1]), d.dot(first.axes[2])};
    const float* ea = first.halfExtents;
    const float* eb = second.halfExtents;

    for (int i = 0; i < 3; ++i) {
        // Aligned boxes with half extents 1 and centres 2 apart on x give rb of about 1.000003, so
        // 2 > 2.000003 fails and they overlap.
        const float rb = eb[0] * absR[i][0] + eb[1] * absR[i][1] + eb[2] * absR[i][2];
        if (std::fabs(t[i]) > ea[i] + rb) return false;
    }
    for (int j = 0; j < 3; ++j) {
        // Columns of absR here, rows above: the roles of the boxes are exchanged.
        const float ra = ea[0] * absR[0][j] + ea[1] * absR[1][j] + ea[2] * absR[2][j];
        const float tj = t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j];
        if (std::fabs(tj) > ra + eb[j]) return false;
    }
    // Axis A_i x B_j.
    for (int i = 0; i < 3; ++i) {
        // The other two axes in cyclic order. A_i and B_j are perpendicular to their cross
        // product, so their own extents add nothing to the radii.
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

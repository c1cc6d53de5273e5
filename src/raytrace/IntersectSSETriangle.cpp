/*
 * Finds where a ray meets a pack of up to four triangles, and codes pack bounds as 16-bit steps of
 * a frame. For a ray, `computeTriangleLanes` turns the nine geometry rows into t, u and v with t
 * zeroed in rejected lanes, `nearestLane` picks the closest lane that shows, and `writeLaneHit`
 * fills the record. Both pack forms share these steps and differ in where a lane's triangle and
 * instance are read. Bounds must be decoded with the same frame that encoded them, since a code
 * has no meaning without its base and scale.
 */
#include "raytrace/IntersectSSETriangle.h"

#include "raytrace/IntersectTriangle.h"
#include "raytrace/LaneTest.h"
#include "scene/Shape.h"

#include <cmath>

namespace kx {

namespace {

// The nearest lane of `laneMask` with t in (kMinDistance, maxDistance) whose instance sees
// the ray and whose face is not culled; -1 when none. `laneOf(lane, triangle,
// instance)` supplies a candidate lane's primitive and instance.
template <typename LaneOf>
int nearestLane(const float t[4], uint32_t laneMask, const Ray& ray, float maxDistance,
                const Instance* instanceOverride, LaneOf&& laneOf) {
    // Starting from maxDistance instead of the largest float picks the same
    // lane and skips the hopeless ones.
    int best = -1;
    float bestT = maxDistance;
    for (int lane = 0; lane < 4; ++lane) {
        // The range test comes first because the calls below follow pointers that may be null in
        // an unused lane; such a lane has t = 0 and stops here. NaN fails too, and of equal
        // distances the lowest lane wins.
        if (!(t[lane] > IntersectSSETriangle::kMinDistance && t[lane] < bestT) || !((laneMask >> lane) & 1u)) continue;
        const Triangle* triangle = nullptr;
        const Instance* own = nullptr;
        laneOf(lane, triangle, own);
        if (!laneShowsTo(triangle, own, instanceOverride, ray)) continue;
        best = lane;
        // Narrowed only after the visibility test, so a culled near lane cannot hide a farther
        // visible one: with maxDistance 10, t = {5, 3, 4, 0} and lane 1 culled, lane 2 wins if it
        // shows.
        bestT = t[lane];
    }
    return best;
}

// Writes the hit of lane `best` (or the miss when it is negative); true for a hit.
bool writeLaneHit(RayHit& hit, int best, const float t[4], const float u[4], const float v[4],
                  const Triangle* primitive, const Instance* instance, const Intersectable* source) {
    if (best < 0) {
        hit.distance = -1.0f;
        return false;
    }
    hit.primitive = primitive;
    hit.instance = instance;
    hit.source = source;
    hit.distance = t[best];
    hit.u = u[best];
    hit.v = v[best];
    hit.hasNormal = 0;
    return true;
}

} // namespace

void setTriangleLane(float (&rows)[9][4], int lane, const IntersectTriangle& triangle) {
    const Vec3<float>& a = triangle.a;
    // Not a no-op in floating point: the edge leads to the corner as a + e1 rounds. With a.x =
    // 16777216 and e1.x = 1 the sum rounds back to 16777216, so the stored edge is 0.
    const Vec3<float> e1 = (a + triangle.e1) - a;
    const Vec3<float> e2 = (a + triangle.e2) - a;
    const float values[IntersectSSETriangle::kRows] = {a.x, a.y, a.z, e1.x, e1.y, e1.z, e2.x, e2.y, e2.z};
    for (int row = 0; row < IntersectSSETriangle::kRows; ++row) rows[row][lane] = values[row];
}

BoundsFrame makeBoundsFrame(const float lo[3], const float hi[3]) {
    constexpr float kTop = 65535.0f;
    BoundsFrame frame{};
    for (int a = 0; a < 3; ++a) {
        // One code step is the extent over 65535: lo = 0 and hi = 131070 give scale 2, so code 3
        // decodes to 6. A flat axis gives 0 and an overflowing extent infinity; both leave the
        // axis unbounded.
        float scale = (hi[a] - lo[a]) / kTop;
        const bool usable = std::isfinite(lo[a]) && std::isfinite(hi[a]) && std::isfinite(scale) && scale > 0.0f;
        if (usable) {
            // The top code must reach hi as the decoding rounds.
            while (lo[a] + kTop * scale < hi[a]) scale = std::nextafter(scale, INFINITY);
        }
        frame.baseLo[a] = usable ? lo[a] : -INFINITY;
        frame.baseHi[a] = usable ? lo[a] : INFINITY;
        frame.scale[a] = usable && std::isfinite(scale) ? scale : 0.0f;
        if (frame.scale[a] == 0.0f) {
            frame.baseLo[a] = -INFINITY;
            frame.baseHi[a] = INFINITY;
        }
    }
    return frame;
}

// Keeps a reference to `frame`, so the frame must outlive this object and stay unchanged while it
// is in use.
BoundsCoding::BoundsCoding(const BoundsFrame& frame) : frame(frame) {
    for (int a = 0; a < 3; ++a) perCode[a] = frame.scale[a] == 0.0f ? 0.0f : 1.0f / frame.scale[a];
}

DecodedReferenceBlock decodeReferenceBlock(const BoundsFrame& frame, const ReferenceBlock& block) {
    DecodedReferenceBlock out{};
    for (int a = 0; a < 3; ++a) {
        for (int lane = 0; lane < 4; ++lane) {
            // These must be the functions `encodeReferenceBounds` checks its codes with; another
            // rounding could pull a bound inside the box it covers.
            out.lo[a][lane] = decodeLowerBound(frame, a, block.lo[a][lane]);
            out.hi[a][lane] = decodeUpperBound(frame, a, block.hi[a][lane]);
        }
    }
    for (int lane = 0; lane < 4; ++lane) out.refs[lane] = block.refs[lane];
    return out;
}

void encodeReferenceBounds(const BoundsFrame& frame, const PackBounds& bounds, ReferenceBlock& block, int lane) {
    encodeReferenceBounds(BoundsCoding(frame), bounds, block, lane);
}

void encodeReferenceBounds(const BoundsCoding& coding, const PackBounds& bounds, ReferenceBlock& block, int lane) {
    constexpr float kTop = 65535.0f;
    const BoundsFrame& frame = coding.frame;
    for (int a = 0; a < 3; ++a) {
        if (frame.scale[a] == 0.0f) {
            block.lo[a][lane] = 0;
            block.hi[a][lane] = 0xFFFF;
            continue;
        }
        // Rounded outward, then checked and moved as the query decodes: the
        // reciprocal may put a code one off.
        // floor and ceil clamped to [0, kTop], by truncation of the values
        // in range (NaN and negatives give 0): no library call per code.
        const float perCode = coding.perCode[a];
        // With base 0 and scale 2, a lower bound of 7 gives 3.5, truncated to code 3, which
        // decodes to 6.
        const float low = (bounds.lo[a] - frame.baseLo[a]) * perCode;
        auto lo = static_cast<uint16_t>(!(low > 0.0f) ? 0.0f : low >= kTop ? kTop : low);
        while (lo > 0 && decodeLowerBound(frame, a, lo) > bounds.lo[a]) --lo;
        const float high = (bounds.hi[a] - frame.baseHi[a]) * perCode;
        uint16_t hi = 0;
        // Anything above 65534 rounds up to the top code; taking it here also keeps values past
        // 65535 out of the 16-bit cast.
        if (high > kTop - 1.0f) {
            hi = 0xFFFF;
        } else if (high > 0.0f) {
            hi = static_cast<uint16_t>(high);
            // Rounds up unless `high` is whole: an upper bound of 7 at scale 2 gives 3.5, code 3,
            // then 4, which decodes to 8.
            if (static_cast<float>(hi) < high) ++hi;
        }
        while (hi < 0xFFFF && decodeUpperBound(frame, a, hi) < bounds.hi[a]) ++hi;
        block.lo[a][lane] = lo;
        block.hi[a][lane] = hi;
    }
}

void IntersectSSETriangle::add(const IntersectTriangle& triangle) {
    const int lane = count;
    setTriangleLane(lanes, lane, triangle);
    triangles[lane] = triangle.triangle;
    instances[lane] = triangle.instance;
    count = lane + 1;
}

void IntersectSSETriangle::getBounds(BBox& box) const { box = emptyBounds(); }

bool IntersectSSETriangle::hasVectorPath() {
#if defined(__SSE2__)
    return true;
#else
    return false;
#endif
}

void computeTriangleLanesScalar(const float (&lanes)[9][4], const Ray& ray, float t[4], float u[4], float v[4]) {
    for (int lane = 0; lane < 4; ++lane) {
        const Vec3<float> a(lanes[0][lane], lanes[1][lane], lanes[2][lane]);
        const Vec3<float> e1(lanes[3][lane], lanes[4][lane], lanes[5][lane]);
        const Vec3<float> e2(lanes[6][lane], lanes[7][lane], lanes[8][lane]);
        triangleRayParameters(ray.origin, ray.direction, a, e1, e2, t[lane], u[lane], v[lane]);
        // The negated form also catches NaN. In an all-zero lane the determinant is 0, so u is 0
        // times infinity, and t becomes 0, below `kMinDistance`.
        if (!(u[lane] >= 0.0f && v[lane] >= 0.0f && u[lane] + v[lane] <= IntersectSSETriangle::kEdgeLimit))
            t[lane] = 0.0f;
    }
}

void IntersectSSETriangle::computeLanesScalar(const Ray& ray, float t[4], float u[4], float v[4]) const {
    computeTriangleLanesScalar(lanes, ray, t, u, v);
}

#if defined(__SSE2__)

void computeTriangleLanes(const float (&lanes)[9][4], const Ray& ray, float t[4], float u[4], float v[4]) {
    __m128 tt;
    __m128 uu;
    __m128 vv;
    // The rows are read with aligned loads, so `lanes` must lie on a 16-byte boundary; t, u and v
    // need not.
    triangleLaneParameters(lanes, makeLaneRay(ray), tt, uu, vv);
    _mm_storeu_ps(t, tt);
    _mm_storeu_ps(u, uu);
    _mm_storeu_ps(v, vv);
}

#else

void computeTriangleLanes(const float (&lanes)[9][4], const Ray& ray, float t[4], float u[4], float v[4]) {
    computeTriangleLanesScalar(lanes, ray, t, u, v);
}

#endif

void IntersectSSETriangle::computeLanes(const Ray& ray, float t[4], float u[4], float v[4]) const {
    computeTriangleLanes(lanes, ray, t, u, v);
}

bool intersectTriangleLanes(const TriangleLanes& lanes, const TriangleLaneSources& sources, uint32_t laneMask,
                            const Ray& ray, RayHit& hit, float maxDistance, const Instance* instanceOverride) {
    float t[4];
    float u[4];
    float v[4];
    computeTriangleLanes(lanes.rows, ray, t, u, v);
    // All four lanes are computed whatever the mask; it only limits which may win, so a mask of 0
    // is a miss.
    const int best = nearestLane(t, laneMask, ray, maxDistance, instanceOverride,
                                 [&](int lane, const Triangle*& triangle, const Instance*& instance) {
                                     triangle = sources.lane[lane]->triangle;
                                     instance = sources.lane[lane]->instance;
                                 });
    if (best < 0) return writeLaneHit(hit, best, t, u, v, nullptr, nullptr, nullptr);
    const IntersectTriangle* element = sources.lane[best];
    return writeLaneHit(hit, best, t, u, v, element->triangle, instanceOverride ? instanceOverride : element->instance,
                        element);
}

bool IntersectSSETriangle::intersect(Ray& ray, RayCounter&, RayHit& hit, float maxDistance,
                                     const Instance* instanceOverride) const {
    float t[4];
    float u[4];
    float v[4];
    computeLanes(ray, t, u, v);

    // `add` fills lanes from 0 without gaps, so the low `count` bits are the used ones: count 3
    // gives mask 7, and an empty pack gives 0 and misses.
    const int best = nearestLane(t, (1u << count) - 1u, ray, maxDistance, instanceOverride,
                                 [&](int lane, const Triangle*& triangle, const Instance*& instance) {
                                     triangle = triangles[lane];
                                     instance = instances[lane];
                                 });
    if (best < 0) return writeLaneHit(hit, best, t, u, v, nullptr, nullptr, nullptr);
    return writeLaneHit(hit, best, t, u, v, triangles[best], instanceOverride ? instanceOverride : instances[best],
                        this);
}

} // namespace kx

// Up to four triangles tested against one ray at once, in
// structure-of-arrays form for 4-wide vector arithmetic.
#pragma once

#include "raytrace/Intersectable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kx {

class Instance;
class IntersectTriangle;
class Triangle;

// The geometry of up to four triangles, structure of arrays: rows A.x, A.y,
// A.z, E1.x, E1.y, E1.z, E2.x, E2.y, E2.z of four lanes each. Unused lanes
// are all zero, which no ray test accepts. The grid keeps its packs in this
// form, their elements apart, so a pack test reads only geometry.
struct alignas(16) TriangleLanes {
    float rows[9][4];
};

// The elements of one pack's lanes; null for unused lanes.
struct TriangleLaneSources {
    const IntersectTriangle* lane[4];
};

// A pack as the grid stores it: its geometry, then the render flags of each
// lane's own instance (0 for unused lanes and lanes without one), so the
// visibility test reads no element. Its lanes' elements are apart
// (LaneSources), read only for a lane that hits or needs its face normal.
// 160 bytes on 32-byte boundaries: no pack spans more than three cache
// lines.
struct alignas(32) StoredPack {
    TriangleLanes lanes;
    uint32_t laneFlags[4];
};
static_assert(sizeof(StoredPack) == 160, "a pack within three cache lines");

// The bounds of a pack's lanes, padded well beyond the rounding of the ray
// tests, so that a ray that misses them cannot hit a lane.
struct PackBounds {
    float lo[3];
    float hi[3];
};

// Where one grid's reference bounds lie, per axis: a code q in [0, 65535]
// stands for baseLo + q x scale as a lower bound and baseHi + q x scale as an
// upper one (single-precision product, then sum). The two bases differ only
// on an axis the codes cannot cover (-infinity and +infinity, scale 0), where
// every bound spans the whole axis.
struct BoundsFrame {
    float baseLo[3];
    float baseHi[3];
    float scale[3];
};

// Four consecutive pack references of one cell in one cache line, with
// their padded bounds axis by axis (the four lanes' lo x, then lo y, ...) as
// codes of the grid's frame rounded outward, for the bounds test four at a
// time: each lane's bounds cover the triangles of its reference's lanes only.
struct alignas(64) ReferenceBlock {
    uint16_t lo[3][4];
    uint16_t hi[3][4];
    uint32_t refs[4];
};

// A reference block as the grid walk reads it: the same references with
// their bounds decoded once (decodeLowerBound and decodeUpperBound of every
// code), so that no ray decodes them again. Two cache lines.
struct alignas(64) DecodedReferenceBlock {
    float lo[3][4];
    float hi[3][4];
    uint32_t refs[4];
};

[[nodiscard]] inline float decodeLowerBound(const BoundsFrame& frame, int axis, uint16_t code) {
    return frame.baseLo[axis] + static_cast<float>(code) * frame.scale[axis];
}
[[nodiscard]] inline float decodeUpperBound(const BoundsFrame& frame, int axis, uint16_t code) {
    return frame.baseHi[axis] + static_cast<float>(code) * frame.scale[axis];
}

// `block` with its bounds decoded in `frame`.
[[nodiscard]] DecodedReferenceBlock decodeReferenceBlock(const BoundsFrame& frame, const ReferenceBlock& block);

// The frame whose codes cover [lo, hi] on every axis where both are finite;
// other axes span everything.
[[nodiscard]] BoundsFrame makeBoundsFrame(const float lo[3], const float hi[3]);
// Writes `bounds` (inside the frame's range) into lane `lane` of `block`: the
// decoded lower bounds are at most, the upper ones at least, the given ones.
void encodeReferenceBounds(const BoundsFrame& frame, const PackBounds& bounds, ReferenceBlock& block, int lane);
// The codes per unit of each axis of `frame` (1 / scale, 0 where the scale is
// 0), for writing many references into one frame.
struct BoundsCoding {
    explicit BoundsCoding(const BoundsFrame& frame);
    const BoundsFrame& frame;
    float perCode[3];
};
void encodeReferenceBounds(const BoundsCoding& coding, const PackBounds& bounds, ReferenceBlock& block, int lane);

// A ray as the pack bounds test reads it: origin and inverse direction, a
// zero component giving a large finite inverse so that no product is NaN.
struct BoundsRay {
    float origin[3];
    float inverse[3];
};

// Fills `r` in place: a ray's walk reads it at once, and a copy of a record
// just written a float at a time would wait for those writes.
inline void setBoundsRay(BoundsRay& r, const Vec3<float>& origin, const Vec3<float>& direction) {
    for (int a = 0; a < 3; ++a) {
        const float d = direction[a];
        r.origin[a] = origin[a];
        r.inverse[a] = std::fabs(d) > 1e-30f ? 1.0f / d : std::copysign(1e30f, d);
    }
}

[[nodiscard]] inline BoundsRay makeBoundsRay(const Vec3<float>& origin, const Vec3<float>& direction) {
    BoundsRay r{};
    setBoundsRay(r, origin, direction);
    return r;
}

// False only when the ray surely passes `bounds` without meeting them at a
// distance in [0, maxDistance]; the comparisons keep a relative slack.
[[nodiscard]] inline bool mayHitBounds(const PackBounds& bounds, const BoundsRay& ray, float maxDistance) {
    float nearT = -INFINITY;
    float farT = INFINITY;
    for (int a = 0; a < 3; ++a) {
        const float t0 = (bounds.lo[a] - ray.origin[a]) * ray.inverse[a];
        const float t1 = (bounds.hi[a] - ray.origin[a]) * ray.inverse[a];
        nearT = std::max(nearT, std::min(t0, t1));
        farT = std::min(farT, std::max(t0, t1));
    }
    const float slack = 1e-4f * (std::fabs(nearT) + std::fabs(farT)) + 1e-6f;
    return nearT <= farT + slack && farT >= -slack && nearT <= maxDistance + slack;
}

// Writes `triangle` into lane `lane` of `rows` as IntersectSSETriangle::add
// does: the edges recomputed from the corner positions.
void setTriangleLane(float (&rows)[9][4], int lane, const IntersectTriangle& triangle);
// Per-lane t, u and v of `ray` against `rows`, t set to 0 for lanes outside
// their triangle, for the rows of TriangleLanes (vector code with SSE2, the ray's 4-wide buffer when prepared).
void computeTriangleLanes(const float (&rows)[9][4], const Ray& ray, float t[4], float u[4], float v[4]);
// The same one lane after another, without vector code: bit for bit the same values.
void computeTriangleLanesScalar(const float (&rows)[9][4], const Ray& ray, float t[4], float u[4], float v[4]);
// The pack test of IntersectSSETriangle::intersect on a stored pack, over
// the lanes whose bit is set in `laneMask` (bit 0 = lane 0): the same rules,
// the triangle and instance of each candidate lane read from `sources`. A hit
// names the lane's element as its source; a miss writes distance -1.
[[nodiscard]] bool intersectTriangleLanes(const TriangleLanes& lanes, const TriangleLaneSources& sources,
                                          uint32_t laneMask, const Ray& ray, RayHit& hit, float maxDistance,
                                          const Instance* instanceOverride);

// Type code 4. Made by the grid's packing after binning (never binned
// itself) and stored in the grid's pack pool; read-only afterwards.
class alignas(16) IntersectSSETriangle final : public Intersectable {
public:
    // Rows of `lanes`: A.x, A.y, A.z, E1.x, E1.y, E1.z, E2.x, E2.y, E2.z.
    static constexpr int kRows = 9;
    // The largest u + v a lane accepts: the float two steps above 1.
    static constexpr float kEdgeLimit = 1.0000002f;
    // A lane's t must exceed this.
    static constexpr float kMinDistance = 2.5e-7f;

    // Count 0, all vectors zero.
    IntersectSSETriangle() = default;
    IntersectSSETriangle(const IntersectSSETriangle&) = default;
    IntersectSSETriangle& operator=(const IntersectSSETriangle&) = default;

    // Appends `triangle` as the next lane; only while count < 4. The edges
    // are recomputed from the corner positions A + E1 and A + E2.
    void add(const IntersectTriangle& triangle);

    // Packs are never binned: false.
    [[nodiscard]] bool overlapsBox(const BBox&) const override { return false; }
    // The nearest lane with t in (2.5e-7, maxDistance), u, v >= 0 and
    // u + v <= kEdgeLimit, whose instance sees the ray and whose face is not
    // culled (the triangle's object-space normal, through the instance's
    // normal matrix unless an override is given). A miss writes distance -1.
    [[nodiscard]] bool intersect(Ray& ray, RayCounter& counter, RayHit& hit, float maxDistance,
                                 const Instance* instanceOverride) const override;
    // The empty box.
    void getBounds(BBox& box) const override;
    [[nodiscard]] int getMemoryUsage() const override { return static_cast<int>(sizeof(IntersectSSETriangle)); }
    [[nodiscard]] int getType() const override { return TypeSSETriangle; }

    // Per-lane t, u and v for `ray`, t set to 0 for lanes outside their
    // triangle. Uses the ray's 4-wide buffer when prepared, else splats the
    // ray here. Vector code where the processor has it (SSE2).
    void computeLanes(const Ray& ray, float t[4], float u[4], float v[4]) const;
    // The same, one lane after another; gives bit for bit the same values.
    void computeLanesScalar(const Ray& ray, float t[4], float u[4], float v[4]) const;
    // Whether computeLanes runs 4-wide vector code in this build.
    [[nodiscard]] static bool hasVectorPath();

    int32_t count = 0;
    alignas(16) float lanes[kRows][4] = {};
    const Triangle* triangles[4] = {nullptr, nullptr, nullptr, nullptr};
    const Instance* instances[4] = {nullptr, nullptr, nullptr, nullptr};
};

} // namespace kx

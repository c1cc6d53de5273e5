// The parts of the 4-wide pack test: whether a lane's triangle shows to a
// ray, the plain bounds test, and (with SSE2) the lane arithmetic in registers. For this library's
// sources only: it brings in the scene's instance and the SSE2 intrinsics.
#pragma once

#include "raytrace/IntersectSSETriangle.h"
#include "raytrace/IntersectTriangle.h"
#include "raytrace/PackTable.h"
#include "raytrace/base/Ray.h"
#include "scene/Instance.h"
#include "scene/TrianglePrimitive.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kx {

// Whether a candidate lane's triangle shows to `ray`: its instance (the
// override, else the lane's own) must see the ray, and unless it is
// double-sided the face normal (the triangle's object-space one, through the
// instance's normal matrix when no override is given) must not point along
// the ray (with the opposite flag reversing the sense).
[[nodiscard]] inline bool laneShowsTo(const Triangle* triangle, const Instance* own, const Instance* instanceOverride,
                                      const Ray& ray) {
    const Instance* owner = instanceOverride ? instanceOverride : own;
    if (!owner->renderFlags.isVisibleTo(ray)) return false;
    if (owner->renderFlags.isDoubleSided()) return true;
    Vec3<float> normal = triangle->getFaceNormal();
    if (!instanceOverride) normal = owner->transformNormal(normal);
    return !isFacingAway(owner->renderFlags, ray.direction, normal);
}

// laneShowsTo for a lane of a stored pack, from the instance flags the pack
// keeps: `flags` is the override's word when one is given, else the lane's
// own, and `visibility` the ray type's mask. Only a single-sided lane reads
// its triangle (`slot` of `sources`), for the face normal.
[[nodiscard]] inline bool storedLaneShowsTo(const LaneSources& sources, uint64_t slot, uint32_t flags,
                                            uint32_t visibility, const Instance* instanceOverride, const Ray& ray) {
    if (!(flags & visibility)) return false;
    if (flags & RenderStats::kDoubleSided) return true;
    const LaneElement lane = sources.record(slot);
    Vec3<float> normal = lane.triangle->getFaceNormal();
    if (!instanceOverride) normal = lane.instance->transformNormal(normal);
    return !isFacingAway(RenderStats(flags), ray.direction, normal);
}

// mayHitBounds on each of the four lanes of `bounds`, decoded in `frame`,
// bit k for lane k: the plain form of the 4-wide test below.
[[nodiscard]] inline uint32_t mayHitReferenceBoundsScalar(const ReferenceBlock& bounds, const BoundsRay& ray,
                                                          const BoundsFrame& frame, float maxDistance) {
    uint32_t pass = 0;
    for (int lane = 0; lane < 4; ++lane) {
        PackBounds one;
        for (int a = 0; a < 3; ++a) {
            one.lo[a] = decodeLowerBound(frame, a, bounds.lo[a][lane]);
            one.hi[a] = decodeUpperBound(frame, a, bounds.hi[a][lane]);
        }
        if (mayHitBounds(one, ray, maxDistance)) pass |= 1u << lane;
    }
    return pass;
}

// The same on a block with its bounds decoded: the same values, so the same
// answer.
[[nodiscard]] inline uint32_t mayHitReferenceBoundsScalar(const DecodedReferenceBlock& bounds, const BoundsRay& ray,
                                                          const BoundsFrame&, float maxDistance) {
    uint32_t pass = 0;
    for (int lane = 0; lane < 4; ++lane) {
        PackBounds one;
        for (int a = 0; a < 3; ++a) {
            one.lo[a] = bounds.lo[a][lane];
            one.hi[a] = bounds.hi[a][lane];
        }
        if (mayHitBounds(one, ray, maxDistance)) pass |= 1u << lane;
    }
    return pass;
}

#if defined(__SSE2__)

// A ray splatted across four lanes: direction x, y, z, then origin x, y, z.
struct LaneRay {
    __m128 dx, dy, dz, ox, oy, oz;
};

// From the ray's 4-wide buffer when prepared, else splatted here.
[[nodiscard]] inline LaneRay makeLaneRay(const Ray& ray) {
    if (const float* splat = ray.sseBuffer)
        return {_mm_load_ps(splat),      _mm_load_ps(splat + 4),  _mm_load_ps(splat + 8),
                _mm_load_ps(splat + 12), _mm_load_ps(splat + 16), _mm_load_ps(splat + 20)};
    return {_mm_set1_ps(ray.direction.x), _mm_set1_ps(ray.direction.y), _mm_set1_ps(ray.direction.z),
            _mm_set1_ps(ray.origin.x),    _mm_set1_ps(ray.origin.y),    _mm_set1_ps(ray.origin.z)};
}

// Per-lane t, u and v of `r` against `rows` (TriangleLanes order), t set to 0
// for lanes outside their triangle. The operations and their order are
// those of triangleRayParameters, so the one-lane and 4-wide tests round alike.
inline void triangleLaneParameters(const float (&rows)[9][4], const LaneRay& r, __m128& t, __m128& u, __m128& v) {
    const __m128 ax = _mm_load_ps(rows[0]);
    const __m128 ay = _mm_load_ps(rows[1]);
    const __m128 az = _mm_load_ps(rows[2]);
    const __m128 e1x = _mm_load_ps(rows[3]);
    const __m128 e1y = _mm_load_ps(rows[4]);
    const __m128 e1z = _mm_load_ps(rows[5]);
    const __m128 e2x = _mm_load_ps(rows[6]);
    const __m128 e2y = _mm_load_ps(rows[7]);
    const __m128 e2z = _mm_load_ps(rows[8]);

    const __m128 px = _mm_sub_ps(_mm_mul_ps(r.dy, e2z), _mm_mul_ps(r.dz, e2y));
    const __m128 py = _mm_sub_ps(_mm_mul_ps(r.dz, e2x), _mm_mul_ps(r.dx, e2z));
    const __m128 pz = _mm_sub_ps(_mm_mul_ps(r.dx, e2y), _mm_mul_ps(r.dy, e2x));
    const __m128 det = _mm_add_ps(_mm_add_ps(_mm_mul_ps(px, e1x), _mm_mul_ps(py, e1y)), _mm_mul_ps(pz, e1z));
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
    const __m128 sx = _mm_sub_ps(r.ox, ax);
    const __m128 sy = _mm_sub_ps(r.oy, ay);
    const __m128 sz = _mm_sub_ps(r.oz, az);
    u = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, px), _mm_mul_ps(sy, py)), _mm_mul_ps(sz, pz)), inv);
    const __m128 qx = _mm_sub_ps(_mm_mul_ps(sy, e1z), _mm_mul_ps(sz, e1y));
    const __m128 qy = _mm_sub_ps(_mm_mul_ps(sz, e1x), _mm_mul_ps(sx, e1z));
    const __m128 qz = _mm_sub_ps(_mm_mul_ps(sx, e1y), _mm_mul_ps(sy, e1x));
    v = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(qx, r.dx), _mm_mul_ps(qy, r.dy)), _mm_mul_ps(qz, r.dz)), inv);
    const __m128 tt =
        _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(qx, e2x), _mm_mul_ps(qy, e2y)), _mm_mul_ps(qz, e2z)), inv);

    const __m128 zero = _mm_setzero_ps();
    const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(u, zero), _mm_cmpge_ps(v, zero)),
                                     _mm_cmple_ps(_mm_add_ps(u, v), _mm_set1_ps(IntersectSSETriangle::kEdgeLimit)));
    t = _mm_and_ps(inside, tt);
}

// A bounds ray and a grid's bounds frame splatted across four lanes.
struct LaneBoundsRay {
    __m128 origin[3];
    __m128 inverse[3];
    __m128 baseLo[3];
    __m128 baseHi[3];
    __m128 scale[3];

    [[nodiscard]] __m128 originAt(int a) const { return origin[a]; }
    [[nodiscard]] __m128 inverseAt(int a) const { return inverse[a]; }
    [[nodiscard]] __m128 baseLoAt(int a) const { return baseLo[a]; }
    [[nodiscard]] __m128 baseHiAt(int a) const { return baseHi[a]; }
    [[nodiscard]] __m128 scaleAt(int a) const { return scale[a]; }
};

// The same values broadcast from where they are kept at each use: for code
// with VEX encoding, where a broadcast from memory is a single load, so
// nothing need be splatted ahead of a walk.
struct LaneBoundsSource {
    const BoundsRay* ray;
    const BoundsFrame* frame;

    [[nodiscard]] __m128 originAt(int a) const { return _mm_set1_ps(ray->origin[a]); }
    [[nodiscard]] __m128 inverseAt(int a) const { return _mm_set1_ps(ray->inverse[a]); }
    [[nodiscard]] __m128 baseLoAt(int a) const { return _mm_set1_ps(frame->baseLo[a]); }
    [[nodiscard]] __m128 baseHiAt(int a) const { return _mm_set1_ps(frame->baseHi[a]); }
    [[nodiscard]] __m128 scaleAt(int a) const { return _mm_set1_ps(frame->scale[a]); }
};

[[nodiscard]] inline LaneBoundsRay makeLaneBoundsRay(const BoundsRay& ray, const BoundsFrame& frame) {
    LaneBoundsRay r;
    for (int a = 0; a < 3; ++a) {
        r.origin[a] = _mm_set1_ps(ray.origin[a]);
        r.inverse[a] = _mm_set1_ps(ray.inverse[a]);
        r.baseLo[a] = _mm_set1_ps(frame.baseLo[a]);
        r.baseHi[a] = _mm_set1_ps(frame.baseHi[a]);
        r.scale[a] = _mm_set1_ps(frame.scale[a]);
    }
    return r;
}

// mayHitBounds on four lanes of decoded bounds, bit k for lane k.
template <typename Splat>
[[nodiscard]] inline uint32_t mayHitLaneBounds(const __m128 (&lo)[3], const __m128 (&hi)[3], const Splat& ray,
                                               float maxDistance) {
    __m128 nearT = _mm_set1_ps(-INFINITY);
    __m128 farT = _mm_set1_ps(INFINITY);
    for (int a = 0; a < 3; ++a) {
        const __m128 t0 = _mm_mul_ps(_mm_sub_ps(lo[a], ray.originAt(a)), ray.inverseAt(a));
        const __m128 t1 = _mm_mul_ps(_mm_sub_ps(hi[a], ray.originAt(a)), ray.inverseAt(a));
        nearT = _mm_max_ps(nearT, _mm_min_ps(t0, t1));
        farT = _mm_min_ps(farT, _mm_max_ps(t0, t1));
    }
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 slack = _mm_add_ps(
        _mm_mul_ps(_mm_set1_ps(1e-4f), _mm_add_ps(_mm_and_ps(nearT, magnitude), _mm_and_ps(farT, magnitude))),
        _mm_set1_ps(1e-6f));
    const __m128 overlap = _mm_cmple_ps(nearT, _mm_add_ps(farT, slack));
    const __m128 ahead = _mm_cmpge_ps(farT, _mm_sub_ps(_mm_setzero_ps(), slack));
    const __m128 inReach = _mm_cmple_ps(nearT, _mm_add_ps(_mm_set1_ps(maxDistance), slack));
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_and_ps(_mm_and_ps(overlap, ahead), inReach)));
}

// mayHitBounds on the four lanes of `bounds`, decoded in the ray's frame, at
// once: bit k set unless the ray surely passes lane k without meeting it at
// a distance in [0, maxDistance]. `Splat` is LaneBoundsRay or
// LaneBoundsSource.
template <typename Splat>
[[nodiscard]] inline uint32_t mayHitReferenceBounds(const ReferenceBlock& bounds, const Splat& ray, float maxDistance) {
    // Codes as 32-bit lanes: lo x and y, lo z and hi x, hi y and z.
    const __m128i zero = _mm_setzero_si128();
    const __m128i* raw = reinterpret_cast<const __m128i*>(&bounds);
    const __m128i loXY = _mm_load_si128(raw);
    const __m128i loZhiX = _mm_load_si128(raw + 1);
    const __m128i hiYZ = _mm_load_si128(raw + 2);
    const __m128 codeLo[3] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(loXY, zero)),
                              _mm_cvtepi32_ps(_mm_unpackhi_epi16(loXY, zero)),
                              _mm_cvtepi32_ps(_mm_unpacklo_epi16(loZhiX, zero))};
    const __m128 codeHi[3] = {_mm_cvtepi32_ps(_mm_unpackhi_epi16(loZhiX, zero)),
                              _mm_cvtepi32_ps(_mm_unpacklo_epi16(hiYZ, zero)),
                              _mm_cvtepi32_ps(_mm_unpackhi_epi16(hiYZ, zero))};
    __m128 lo[3];
    __m128 hi[3];
    for (int a = 0; a < 3; ++a) {
        // As decodeLowerBound and decodeUpperBound round.
        lo[a] = _mm_add_ps(ray.baseLoAt(a), _mm_mul_ps(codeLo[a], ray.scaleAt(a)));
        hi[a] = _mm_add_ps(ray.baseHiAt(a), _mm_mul_ps(codeHi[a], ray.scaleAt(a)));
    }
    return mayHitLaneBounds(lo, hi, ray, maxDistance);
}

// The same on a block with its bounds decoded.
template <typename Splat>
[[nodiscard]] inline uint32_t mayHitReferenceBounds(const DecodedReferenceBlock& bounds, const Splat& ray,
                                                    float maxDistance) {
    const __m128 lo[3] = {_mm_load_ps(bounds.lo[0]), _mm_load_ps(bounds.lo[1]), _mm_load_ps(bounds.lo[2])};
    const __m128 hi[3] = {_mm_load_ps(bounds.hi[0]), _mm_load_ps(bounds.hi[1]), _mm_load_ps(bounds.hi[2])};
    return mayHitLaneBounds(lo, hi, ray, maxDistance);
}

// The bits of the lanes whose t lies in (kMinDistance, limit): the only
// lanes worth reading the elements of. NaN fails both comparisons.
[[nodiscard]] inline uint32_t candidateLanes(__m128 t, float limit) {
    const __m128 near = _mm_cmpgt_ps(t, _mm_set1_ps(IntersectSSETriangle::kMinDistance));
    const __m128 far = _mm_cmplt_ps(t, _mm_set1_ps(limit));
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_and_ps(near, far)));
}

#endif

} // namespace kx

// The grid walk and the cell test, built once per kernel. One body serves
// every kernel: it is inlined into a function per instruction set, so the
// code the compiler makes for it (encoding, bit counts, lane arithmetic)
// is that set's, while the operations and their order, and so every hit,
// stay the same. Child grids are walked by a direct call to the same
// kernel, with the per-ray values worked out once at the top.
#include "raytrace/BoxTests.h"
#include "raytrace/DynamicVoxel.h"
#include "raytrace/Grid.h"
#include "raytrace/GridKernel.h"
#include "raytrace/LaneTest.h"
#include "raytrace/base/Ray.h"

#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__GNUC__)
#define NIMBAL_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define NIMBAL_ALWAYS_INLINE inline
#endif

namespace kx {

namespace {

// All ones when `condition` holds, else zero.
NIMBAL_ALWAYS_INLINE uint32_t allOnesIf(bool condition) { return 0u - static_cast<uint32_t>(condition); }

// `yes` where `mask` is all ones, `no` where it is zero, bit for bit:
// compilers turn a conditional expression on a sign back into a branch.
NIMBAL_ALWAYS_INLINE float selectBits(uint32_t mask, float yes, float no) {
    return std::bit_cast<float>((std::bit_cast<uint32_t>(yes) & mask) | (std::bit_cast<uint32_t>(no) & ~mask));
}

// What the walk of one ray reads at every grid and cell it meets; the same
// for a grid and the child grids it enters.
struct WalkRay {
    float stepInverse[3]; // the stepper's inverse direction per axis
    BoundsRay bounds;
    uint32_t visibility;    // the render flags the ray's type tests
    uint32_t overrideFlags; // the instance override's flags, when there is one
#if defined(__SSE2__)
    LaneRay lanes;
#endif
};

template <bool Simd>
NIMBAL_ALWAYS_INLINE WalkRay makeWalkRay(const Ray& ray, const Instance* instanceOverride) {
    WalkRay w;
#if defined(__SSE2__)
    if constexpr (Simd) {
        // The three axes at once, each lane with the operations of the plain
        // forms below (so the same values), in two divisions.
        const __m128 d = _mm_setr_ps(ray.direction.x, ray.direction.y, ray.direction.z, 1.0f);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 forwards = _mm_cmpge_ps(d, _mm_setzero_ps());
        const __m128 stepDenominator =
            _mm_or_ps(_mm_and_ps(forwards, _mm_add_ps(d, _mm_set1_ps(1e-12f))), _mm_andnot_ps(forwards, d));
        const __m128 magnitude = _mm_and_ps(d, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
        const __m128 steep = _mm_cmpgt_ps(magnitude, _mm_set1_ps(1e-30f));
        const __m128 flat =
            _mm_or_ps(_mm_and_ps(d, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)))), _mm_set1_ps(1e30f));
        alignas(16) float step[4];
        alignas(16) float inverse[4];
        _mm_store_ps(step, _mm_div_ps(one, stepDenominator));
        _mm_store_ps(inverse, _mm_or_ps(_mm_and_ps(steep, _mm_div_ps(one, d)), _mm_andnot_ps(steep, flat)));
        for (int a = 0; a < 3; ++a) {
            w.stepInverse[a] = step[a];
            w.bounds.origin[a] = ray.origin[a];
            w.bounds.inverse[a] = inverse[a];
        }
    } else
#endif
    {
        for (int a = 0; a < 3; ++a) {
            const float d = ray.direction[a];
            // A zero component crosses after about 1e12 x distance: never
            // first. The sign by a bitwise select: it follows no pattern a
            // branch predictor learns.
            w.stepInverse[a] = 1.0f / selectBits(allOnesIf(d >= 0.0f), d + 1e-12f, d);
        }
        setBoundsRay(w.bounds, ray.origin, ray.direction);
    }
    w.visibility = rayVisibilityMask(ray.type);
    w.overrideFlags = instanceOverride ? instanceOverride->renderFlags.flags : 0;
#if defined(__SSE2__)
    if constexpr (Simd)
        w.lanes = makeLaneRay(ray);
    else
        w.lanes = LaneRay{};
#endif
    return w;
}

// The reference bounds test's ray in one grid's frame, splatted.
#if defined(__SSE2__)
using LaneBounds = LaneBoundsRay;
#else
struct LaneBounds {};
#endif

// Whether blocks of this type run on past a cell's last: a grid's decoded
// blocks end with a spare one (Grid::kDecodedPadding), so eight references
// read from any cell's last block stay within them.
template <typename Block>
constexpr bool kPaddedBlocks = std::is_same_v<Block, DecodedReferenceBlock>;

// No test of eight references at once: four at a time only.
struct FourWide {
    static constexpr size_t kSpan = 4;
    struct Ray8 {};
};

#if defined(__x86_64__) && defined(__GNUC__)

// Two reference blocks' bounds test at once, for the kernels with 256-bit
// registers. The same operations as mayHitReferenceBounds, lane by lane.
struct EightWide {
    static constexpr size_t kSpan = 8;
    // The bounds ray and the grid's frame, broadcast at each use.
    using Ray8 = LaneBoundsSource;

    // The codes of one axis row (four lanes) of blocks `pair[0]` and
    // `pair[1]`, as eight floats.
    [[gnu::target("avx2")]] static __m256 codes(const uint16_t (&first)[4], const uint16_t (&second)[4]) {
        const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)));
        return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(both));
    }

    // Bits 0-3 for the lanes of pair[0], 4-7 for those of pair[1]: set
    // unless the ray surely passes the lane without meeting it at a distance
    // in [0, maxDistance].
    [[gnu::target("avx2")]] static uint32_t mayHit(const ReferenceBlock* pair, const Ray8& ray, float maxDistance) {
        __m256 lo[3];
        __m256 hi[3];
        for (int a = 0; a < 3; ++a) {
            const __m256 scale = _mm256_set1_ps(ray.frame->scale[a]);
            lo[a] = _mm256_add_ps(_mm256_set1_ps(ray.frame->baseLo[a]),
                                  _mm256_mul_ps(codes(pair[0].lo[a], pair[1].lo[a]), scale));
            hi[a] = _mm256_add_ps(_mm256_set1_ps(ray.frame->baseHi[a]),
                                  _mm256_mul_ps(codes(pair[0].hi[a], pair[1].hi[a]), scale));
        }
        return mayHitBounds8(lo, hi, ray, maxDistance);
    }

    // The same on two blocks with their bounds decoded.
    [[gnu::target("avx2")]] static uint32_t mayHit(const DecodedReferenceBlock* pair, const Ray8& ray,
                                                   float maxDistance) {
        __m256 lo[3];
        __m256 hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(pair[0].lo[a])), _mm_load_ps(pair[1].lo[a]),
                                         1);
            hi[a] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(pair[0].hi[a])), _mm_load_ps(pair[1].hi[a]),
                                         1);
        }
        return mayHitBounds8(lo, hi, ray, maxDistance);
    }

    // mayHitBounds on eight lanes of decoded bounds.
    [[gnu::target("avx2")]] static uint32_t mayHitBounds8(const __m256 (&lo)[3], const __m256 (&hi)[3],
                                                          const Ray8& ray, float maxDistance) {
        __m256 nearT = _mm256_set1_ps(-INFINITY);
        __m256 farT = _mm256_set1_ps(INFINITY);
        for (int a = 0; a < 3; ++a) {
            const __m256 origin = _mm256_set1_ps(ray.ray->origin[a]);
            const __m256 inverse = _mm256_set1_ps(ray.ray->inverse[a]);
            const __m256 t0 = _mm256_mul_ps(_mm256_sub_ps(lo[a], origin), inverse);
            const __m256 t1 = _mm256_mul_ps(_mm256_sub_ps(hi[a], origin), inverse);
            nearT = _mm256_max_ps(nearT, _mm256_min_ps(t0, t1));
            farT = _mm256_min_ps(farT, _mm256_max_ps(t0, t1));
        }
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        const __m256 slack = _mm256_add_ps(
            _mm256_mul_ps(_mm256_set1_ps(1e-4f),
                          _mm256_add_ps(_mm256_and_ps(nearT, magnitude), _mm256_and_ps(farT, magnitude))),
            _mm256_set1_ps(1e-6f));
        const __m256 overlap = _mm256_cmp_ps(nearT, _mm256_add_ps(farT, slack), _CMP_LE_OQ);
        const __m256 ahead = _mm256_cmp_ps(farT, _mm256_sub_ps(_mm256_setzero_ps(), slack), _CMP_GE_OQ);
        const __m256 inReach = _mm256_cmp_ps(nearT, _mm256_add_ps(_mm256_set1_ps(maxDistance), slack), _CMP_LE_OQ);
        return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_and_ps(_mm256_and_ps(overlap, ahead), inReach)));
    }

    // The references from `block` on, `left` of them, as many at once as
    // there are (a cell's references fill whole blocks: a second block is
    // there when more than four are left, or the blocks are padded);
    // `span` says how many were tested. Padded blocks are always tested
    // eight at once: the caller masks the lanes past its cell, and how many
    // are left follows no pattern a branch predictor learns.
    template <typename Block>
    [[gnu::target("avx2")]] static uint32_t test(const Block* block, size_t left, const Ray8& ray,
                                                 float maxDistance, size_t& span) {
        if (kPaddedBlocks<Block> || left > 4) {
            span = 8;
            return mayHit(block, ray, maxDistance);
        }
        span = 4;
        return mayHitReferenceBounds(*block, ray, maxDistance);
    }
};

// With 512-bit registers, four blocks' bounds at once as well: for limited
// walks only. Their rays (occlusion, shadows) leave a surface through cells
// crowded with the references around it and rarely hit, so the wider test
// pays; a walk that finds hits does better lowering its limit between
// pairs of blocks. The compiler's 512-bit intrinsics start from undefined
// registers, which its flow analysis reports as maybe uninitialized: a
// known false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
struct SixteenWide {
    static constexpr size_t kSpan = 16;
    using Ray8 = LaneBoundsSource;

    // The codes of one axis row of blocks quad[0] to quad[3], as sixteen floats.
    [[gnu::target("avx512f,avx512dq,avx2")]] static __m512 codes(const ReferenceBlock* quad, bool upper, int axis) {
        const auto row = [&](int k) {
            const uint16_t* codes = upper ? quad[k].hi[axis] : quad[k].lo[axis];
            long long bits;
            std::memcpy(&bits, codes, sizeof(bits));
            return bits;
        };
        const __m256i all = _mm256_set_epi64x(row(3), row(2), row(1), row(0));
        return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(all));
    }

    // Bits 4k to 4k + 3 for the lanes of quad[k]: mayHitReferenceBounds on
    // four blocks, lane by lane the same operations.
    [[gnu::target("avx512f,avx512dq,avx2")]] static uint32_t mayHit16(const ReferenceBlock* quad, const Ray8& ray,
                                                                       float maxDistance) {
        __m512 lo[3];
        __m512 hi[3];
        for (int a = 0; a < 3; ++a) {
            const __m512 scale = _mm512_set1_ps(ray.frame->scale[a]);
            lo[a] = _mm512_add_ps(_mm512_set1_ps(ray.frame->baseLo[a]), _mm512_mul_ps(codes(quad, false, a), scale));
            hi[a] = _mm512_add_ps(_mm512_set1_ps(ray.frame->baseHi[a]), _mm512_mul_ps(codes(quad, true, a), scale));
        }
        return mayHitBounds16(lo, hi, ray, maxDistance);
    }

    // The same on four blocks with their bounds decoded.
    [[gnu::target("avx512f,avx512dq,avx2")]] static uint32_t mayHit16(const DecodedReferenceBlock* quad,
                                                                       const Ray8& ray, float maxDistance) {
        __m512 lo[3];
        __m512 hi[3];
        for (int a = 0; a < 3; ++a) {
            __m512 l = _mm512_castps128_ps512(_mm_load_ps(quad[0].lo[a]));
            __m512 h = _mm512_castps128_ps512(_mm_load_ps(quad[0].hi[a]));
            l = _mm512_insertf32x4(l, _mm_load_ps(quad[1].lo[a]), 1);
            h = _mm512_insertf32x4(h, _mm_load_ps(quad[1].hi[a]), 1);
            l = _mm512_insertf32x4(l, _mm_load_ps(quad[2].lo[a]), 2);
            h = _mm512_insertf32x4(h, _mm_load_ps(quad[2].hi[a]), 2);
            lo[a] = _mm512_insertf32x4(l, _mm_load_ps(quad[3].lo[a]), 3);
            hi[a] = _mm512_insertf32x4(h, _mm_load_ps(quad[3].hi[a]), 3);
        }
        return mayHitBounds16(lo, hi, ray, maxDistance);
    }

    // mayHitBounds on sixteen lanes of decoded bounds.
    [[gnu::target("avx512f,avx512dq,avx2")]] static uint32_t mayHitBounds16(const __m512 (&lo)[3],
                                                                             const __m512 (&hi)[3], const Ray8& ray,
                                                                             float maxDistance) {
        __m512 nearT = _mm512_set1_ps(-INFINITY);
        __m512 farT = _mm512_set1_ps(INFINITY);
        for (int a = 0; a < 3; ++a) {
            const __m512 origin = _mm512_set1_ps(ray.ray->origin[a]);
            const __m512 inverse = _mm512_set1_ps(ray.ray->inverse[a]);
            const __m512 t0 = _mm512_mul_ps(_mm512_sub_ps(lo[a], origin), inverse);
            const __m512 t1 = _mm512_mul_ps(_mm512_sub_ps(hi[a], origin), inverse);
            nearT = _mm512_max_ps(nearT, _mm512_min_ps(t0, t1));
            farT = _mm512_min_ps(farT, _mm512_max_ps(t0, t1));
        }
        const __m512 magnitude = _mm512_castsi512_ps(_mm512_set1_epi32(0x7fffffff));
        const __m512 slack = _mm512_add_ps(
            _mm512_mul_ps(_mm512_set1_ps(1e-4f),
                          _mm512_add_ps(_mm512_and_ps(nearT, magnitude), _mm512_and_ps(farT, magnitude))),
            _mm512_set1_ps(1e-6f));
        const __mmask16 overlap = _mm512_cmp_ps_mask(nearT, _mm512_add_ps(farT, slack), _CMP_LE_OQ);
        const __mmask16 ahead = _mm512_cmp_ps_mask(farT, _mm512_sub_ps(_mm512_setzero_ps(), slack), _CMP_GE_OQ);
        const __mmask16 inReach =
            _mm512_cmp_ps_mask(nearT, _mm512_add_ps(_mm512_set1_ps(maxDistance), slack), _CMP_LE_OQ);
        return static_cast<uint32_t>(overlap & ahead & inReach);
    }

    // EightWide::test, sixteen at once where four blocks are left, or more
    // than eight references of padded blocks.
    template <typename Block>
    [[gnu::target("avx512f,avx512dq,avx2")]] static uint32_t test(const Block* block, size_t left,
                                                                   const Ray8& ray, float maxDistance, size_t& span) {
        if (left > 12 || (kPaddedBlocks<Block> && left > 8)) {
            span = 16;
            return mayHit16(block, ray, maxDistance);
        }
        return EightWide::test(block, left, ray, maxDistance, span);
    }
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

} // namespace

// The bodies, with the Grid's storage at hand.
struct GridWalker {
    using Walk = bool (*)(const Grid& grid, const WalkRay& w, Ray& ray, RayCounter& counter, RayHit& hit,
                          float maxDistance, const Instance* instanceOverride);
    // What every cell test of one walk shares, made once per walk: the cell
    // tests take it by one pointer, so a call passes only what the cell
    // changes.
    template <typename Wide>
    struct CellQuery {
        const BoundsFrame* frame;
        const LaneBounds* laneBounds;
        const typename Wide::Ray8* bounds8;
        const PackTable* packs;
        const WalkRay* w;
        Ray* ray;
        RayCounter* counter;
        RayHit* hit;
        const Instance* instanceOverride;
    };
    // The cell's motion mark is the caller's to set.
    template <typename Wide>
    using Cell = bool (*)(const CellQuery<Wide>& q, const DecodedReferenceBlock* blocks, size_t firstLane,
                          size_t refCount, Intersectable* const* elements, size_t elementCount, float maxDistance);

    template <bool Simd, typename Wide, bool AnyHit>
    NIMBAL_ALWAYS_INLINE static bool cellOf(const CellQuery<Wide>& q, const DecodedReferenceBlock* blocks,
                                            size_t firstLane, size_t refCount, Intersectable* const* elements,
                                            size_t elementCount, float maxDistance) {
        return cell<Simd, Wide, DecodedReferenceBlock, AnyHit>(blocks, firstLane, refCount, *q.frame, *q.laneBounds,
                                                               *q.bounds8, q.packs, *q.w, elements, elementCount,
                                                               false, *q.ray, *q.counter, *q.hit, maxDistance,
                                                               q.instanceOverride);
    }

    // DynamicVoxel::intersectCell: the cell's pack references four at a time
    // against their bounds, the lanes of those that pass, then its other
    // elements, each with the best distance so far as its limit.
    // With `AnyHit` the test asks only whether the cell holds a hit: it ends
    // at the first lane that qualifies and leaves `hit` as it was, unless the
    // cell has other elements, which are all tested as without it (their
    // tests may mark the ray). Whether there is a hit below the limit does
    // not depend on the order the lanes are met in, so the answer is the
    // nearest-hit test's.
    template <bool Simd, typename Wide, typename Block, bool AnyHit = false>
    NIMBAL_ALWAYS_INLINE static bool cell(const Block* blocks, size_t firstLane, size_t refCount, const BoundsFrame& frame,
                                          [[maybe_unused]] const LaneBounds& laneBounds,
                                          [[maybe_unused]] const typename Wide::Ray8& bounds8, const PackTable* packs,
                                          const WalkRay& w, Intersectable* const* elements, size_t elementCount,
                                          bool hasMotion, Ray& ray, RayCounter& counter, RayHit& hit,
                                          float maxDistance, const Instance* instanceOverride) {
        if (refCount == 0 && elementCount == 0) return false;
        if (hasMotion && !(ray.flags & Ray::kFlagDynamic)) ray.setAncestorFlag();
        bool found = false;
        float limit = maxDistance;
        const StoredPack* const stored = refCount != 0 ? packs->packs.get() : nullptr;
#if defined(__SSE2__)
        // In registers for the whole cell.
        [[maybe_unused]] const LaneRay laneRay = w.lanes;
#endif
        // The cell's references are lanes [firstLane, end) from `blocks` on;
        // the lanes of the first block before them are the previous cell's.
        const size_t end = refCount != 0 ? firstLane + refCount : 0;
        for (size_t first = 0; first < end;) {
            // A block's bounds are tested with the limit it starts with (the
            // second block of a pair too); a larger limit only lets more
            // references through.
            const Block* const block = blocks + first / 4;
            uint32_t passing;
            size_t span = 4;
            if constexpr (Wide::kSpan > 4) {
                passing = Wide::test(block, end - first, bounds8, limit, span);
            } else {
#if defined(__SSE2__)
                if constexpr (Simd)
                    passing = mayHitReferenceBounds(*block, laneBounds, limit);
                else
#endif
                    passing = mayHitReferenceBoundsScalar(*block, w.bounds, frame, limit);
            }
            // Lanes past the cell's last reference are the next cell's. How
            // many are left follows no pattern a branch predictor learns, so
            // they are masked off without one.
            passing &= (1u << std::min(end - first, span)) - 1u;
            if (first == 0) passing &= ~((1u << firstLane) - 1u);
            first += span;
            for (; passing != 0; passing &= passing - 1) {
                const unsigned bit = static_cast<unsigned>(std::countr_zero(passing));
                const uint32_t reference = block[bit >> 2].refs[bit & 3];
                const uint32_t lanes = lanesOf(reference);
                const StoredPack& pack = stored[packOf(reference)];
                // Only a pack with a candidate lane has its t, u and v
                // stored and its flags read. The rules are
                // intersectTriangleLanes'.
                alignas(16) float ts[4];
                alignas(16) float us[4];
                alignas(16) float vs[4];
                uint32_t candidates = 0;
#if defined(__SSE2__)
                [[maybe_unused]] __m128 t;
                [[maybe_unused]] __m128 u;
                [[maybe_unused]] __m128 v;
                if constexpr (Simd) {
                    triangleLaneParameters(pack.lanes.rows, laneRay, t, u, v);
                    candidates = candidateLanes(t, limit) & lanes;
                    if (candidates == 0) continue;
                    _mm_store_ps(ts, t);
                } else
#endif
                {
                    computeTriangleLanesScalar(pack.lanes.rows, ray, ts, us, vs);
                    for (int lane = 0; lane < 4; ++lane)
                        if (ts[lane] > IntersectSSETriangle::kMinDistance && ts[lane] < limit)
                            candidates |= 1u << lane;
                    candidates &= lanes;
                    if (candidates == 0) continue;
                }
                int best = -1;
                float bestT = limit;
                for (; candidates != 0; candidates &= candidates - 1) {
                    const int lane = std::countr_zero(candidates);
                    if (!(ts[lane] < bestT)) continue;
                    const uint32_t flags = instanceOverride ? w.overrideFlags : pack.laneFlags[lane];
                    if (!storedLaneShowsTo(packs->sources, uint64_t{packOf(reference)} * 4 + static_cast<uint64_t>(lane),
                                           flags, w.visibility, instanceOverride, ray))
                        continue;
                    if constexpr (AnyHit) {
                        if (elementCount == 0) return true;
                    }
                    best = lane;
                    bestT = ts[lane];
                }
                if (best < 0) continue;
#if defined(__SSE2__)
                if constexpr (Simd) {
                    _mm_store_ps(us, u);
                    _mm_store_ps(vs, v);
                }
#endif
                const LaneElement element =
                    packs->sources.record(uint64_t{packOf(reference)} * 4 + static_cast<uint64_t>(best));
                hit.primitive = element.triangle;
                hit.instance = instanceOverride ? instanceOverride : element.instance;
                hit.source = element.element;
                hit.distance = bestT;
                hit.u = us[best];
                hit.v = vs[best];
                hit.hasNormal = 0;
                limit = bestT;
                found = true;
            }
        }
        RayHit local;
        for (size_t e = 0; e < elementCount; ++e) {
            if (!elements[e]->intersect(ray, counter, local, limit, instanceOverride)) continue;
            if (found && !(local.distance < hit.distance)) continue;
            hit = local;
            limit = local.distance;
            found = true;
        }
        return found;
    }

    // The bounds ray in `frame` as the cell test of `Wide` reads it: splatted
    // for the 4-wide test, pointed at for the wider ones, which broadcast.
    template <bool Simd, typename Wide>
    NIMBAL_ALWAYS_INLINE static void splatBounds([[maybe_unused]] const BoundsRay& ray,
                                                 [[maybe_unused]] const BoundsFrame& frame,
                                                 [[maybe_unused]] LaneBounds& four,
                                                 [[maybe_unused]] typename Wide::Ray8& wide) {
#if defined(__SSE2__)
        if constexpr (Wide::kSpan == 4) {
            if constexpr (Simd) four = makeLaneBoundsRay(ray, frame);
        } else {
            wide = typename Wide::Ray8{&ray, &frame};
        }
#endif
    }

    // How a walk tests its limit: the walk ends after the first cell whose
    // exit lies beyond maxDistance. `kEveryStep` tests that at every step,
    // so it stops there: for rays whose limit may end the walk well inside
    // the grid (occlusion, shadows). `kAtOccupied` tests it only on reaching
    // an occupied cell, for the cell before it (exits never come nearer
    // along the walk and empty cells ask nothing), which spares rays that
    // cross the whole grid a test per cell. `kNever` is for limits beyond
    // four diagonals past the entry, which no crossing inside the grid
    // reaches, rounding included. All three test the same cells.
    enum LimitTest { kEveryStep, kAtOccupied, kNever };

    [[nodiscard]] static LimitTest limitTest(const Grid& g, float maxDistance) {
        const float diagonalSquared = 4.0f * g.boxHalf.dot(g.boxHalf);
        if (maxDistance * maxDistance < diagonalSquared) return kEveryStep;
        return maxDistance >= kFarLimit ? kNever : kAtOccupied;
    }
    // A limit past any grid's reach, to be confirmed at the entry.
    static constexpr float kFarLimit = 1e30f;

    // Grid::intersect on the grid's cells, each asked through `CellTest`
    // (a call of its own keeps the walk's state in registers); `Self` walks
    // the child grids, testing the limit at occupied cells.
    // With `AnyHit`, `Self` and `CellTest` are the any-hit forms and a hit
    // leaves `hit` as it was.
    template <bool Simd, typename Wide, Walk Self, Cell<Wide> CellTest, LimitTest Test, bool AnyHit = false>
    NIMBAL_ALWAYS_INLINE static bool walk(const Grid& g, const WalkRay& w, Ray& ray, RayCounter& counter, RayHit& hit,
                                          float maxDistance, const Instance* instanceOverride) {
        float entry;
        if (g.cellCount == 0 || !boxIntersectRay(g.box, g.boxCentre, g.boxHalf, ray.origin, ray.direction, entry)) {
            hit.distance = -1.0f;
            return false;
        }
        if constexpr (Test == kNever) {
            const float reach = maxDistance - entry;
            if (!(reach * reach > 64.0f * g.boxHalf.dot(g.boxHalf)))
                return Self(g, w, ray, counter, hit, maxDistance, instanceOverride);
        }
        const Vec3<float> p = ray.origin + ray.direction * entry;

        const int64_t stride[3] = {1, g.resolution[0], static_cast<int64_t>(g.resolution[0]) * g.resolution[1]};
        int64_t offset = 0;
        float next[3];
        float increment[3];
        int32_t left[3];
        int64_t delta[3];
        for (int a = 0; a < 3; ++a) {
            const int32_t index = clampedCell((p[a] - g.box.min[a]) / g.cellSize[a], g.resolution[a]);
            const float inverse = w.stepInverse[a];
            // Forwards the next crossing is the cell's far plane, backwards
            // its near one; both signs take one path of selects, each value
            // with the operations of its own case.
            const bool forwards = ray.direction[a] >= 0.0f;
            const uint32_t mask = allOnesIf(forwards);
            const int32_t plane = index + static_cast<int32_t>(forwards);
            next[a] = (g.box.min[a] + static_cast<float>(plane) * g.cellSize[a] - p[a]) * inverse;
            const float step = g.cellSize[a] * inverse;
            increment[a] = selectBits(mask, step, -step);
            left[a] = static_cast<int32_t>((static_cast<uint32_t>(g.resolution[a] - 1 - index) & mask) |
                                           (static_cast<uint32_t>(index) & ~mask));
            delta[a] = (stride[a] & -static_cast<int64_t>(forwards)) | (-stride[a] & (static_cast<int64_t>(forwards) - 1));
            offset += index * stride[a];
        }
        // Each axis in its own locals rather than in arrays indexed by the
        // chosen axis, so the state stays in registers and the axis choice
        // compiles to selects. Ties go to the later axis: z over y over x.
        float nextX = next[0], nextY = next[1], nextZ = next[2];
        const float incX = increment[0], incY = increment[1], incZ = increment[2];
        const int64_t deltaX = delta[0], deltaY = delta[1], deltaZ = delta[2];
        int32_t leftX = left[0], leftY = left[1], leftZ = left[2];
        // Hits just past a cell's exit are accepted there: one cell later
        // they would be found again anyway, and rounding at the crossing must
        // not lose them.
        const float eps = g.cellEps;
        const uint64_t* const bits = g.occupancy.get();
        const uint64_t* const motion = g.motionCells.get();
        const uint64_t* const childBits = g.childCells.get();
        const PackTable* const stored = g.packs;
        const DecodedReferenceBlock* const blocks = g.decodedBlocks.get();
        Intersectable* const* const listed = g.flatElements.get();
        // The grid's frame for the reference bounds, splatted at the first
        // cell with references (many walks meet none, or only child grids).
        // The wider tests only point at it: that is done at once, sparing a
        // branch at every cell.
        LaneBounds laneBounds;
        typename Wide::Ray8 bounds8;
        bool splatted = false;
        if constexpr (Wide::kSpan > 4) splatBounds<Simd, Wide>(w.bounds, g.refFrame, laneBounds, bounds8);
        const CellQuery<Wide> query{&g.refFrame, &laneBounds, &bounds8, stored, &w, &ray, &counter, &hit,
                                    instanceOverride};
        // The crossings before the last step, for kAtOccupied.
        float lastX = nextX, lastY = nextY, lastZ = nextZ;
        bool stepped = false;

        for (;;) {
            const auto c = static_cast<uint64_t>(offset);
            // Most cells along a ray are empty: with the occupied cell's work
            // the cold path, the stepping keeps its counters in registers.
            if (Grid::testBit(bits, c)) [[unlikely]] {
                if (Test == kAtOccupied && stepped && entry + std::min(lastX, std::min(lastY, lastZ)) > maxDistance)
                    break;
                const float t = entry + std::min(nextX, std::min(nextY, nextZ));
                const float limit = t + eps >= maxDistance ? maxDistance : t + eps;
                const Grid::CellStart* at = g.occupiedStart(c);
                const Grid::CellStart a = at[0];
                const Grid::CellStart b = at[1];
                const bool hasMotion = motion && Grid::testBit(motion, c);
                if (childBits && Grid::testBit(childBits, c) && a.packs == b.packs && b.elements - a.elements == 1) {
                    // The cell's only element is a child grid: walked here,
                    // as the cell test would ask it.
                    if (hasMotion && !(ray.flags & Ray::kFlagDynamic)) ray.setAncestorFlag();
                    RayHit local;
                    if (Self(*static_cast<const Grid*>(listed[a.elements]), w, ray, counter, local, limit,
                             instanceOverride)) {
                        if constexpr (!AnyHit) hit = local;
                        return true;
                    }
                } else {
                    if (Wide::kSpan == 4 && !splatted && a.packs != b.packs) {
                        splatBounds<Simd, Wide>(w.bounds, g.refFrame, laneBounds, bounds8);
                        splatted = true;
                    }
                    const uint32_t refCount = b.packs - a.packs;
                    const uint32_t elementCount = b.elements - a.elements;
                    if (hasMotion && (refCount != 0 || elementCount != 0) && !(ray.flags & Ray::kFlagDynamic))
                        ray.setAncestorFlag();
                    if (CellTest(query, blocks + a.packs / 4, a.packs & 3u, refCount, listed + a.elements,
                                 elementCount, limit))
                        return true;
                }
            }
            if (Test == kEveryStep && entry + std::min(nextX, std::min(nextY, nextZ)) > maxDistance) break;
            const bool stepX = !(nextX >= nextY) && nextX < nextZ;
            const bool stepY = nextX >= nextY && nextY < nextZ;
            const bool stepZ = !stepX && !stepY;
            const int32_t remaining = stepX ? leftX : (stepY ? leftY : leftZ);
            if (remaining == 0) break;
            const float steppedX = nextX + incX;
            const float steppedY = nextY + incY;
            const float steppedZ = nextZ + incZ;
            if constexpr (Test == kAtOccupied) {
                lastX = nextX;
                lastY = nextY;
                lastZ = nextZ;
                stepped = true;
            }
            nextX = stepX ? steppedX : nextX;
            nextY = stepY ? steppedY : nextY;
            nextZ = stepZ ? steppedZ : nextZ;
            leftX -= static_cast<int32_t>(stepX);
            leftY -= static_cast<int32_t>(stepY);
            leftZ -= static_cast<int32_t>(stepZ);
            offset += stepX ? deltaX : (stepY ? deltaY : deltaZ);
        }
        hit.distance = -1.0f;
        return false;
    }
};

namespace {

// One kernel's entry points, compiled for the instruction sets `Attributes`
// names: `Simd` the 4-wide code, `Wide` the references' bounds test and
// `LimitedWide` that of limited walks. A grid is walked limited, with the
// limit's test at every step, when its limit lies within it; the child grids
// a walk enters itself, short walks, never are.
#define NIMBAL_GRID_KERNEL(Name, Simd, Wide, LimitedWide, Attributes)                                             \
    [[gnu::noinline]] Attributes bool cellTest##Name(                                                                \
        const GridWalker::CellQuery<Wide>& q, const DecodedReferenceBlock* blocks, size_t firstLane,               \
        size_t refCount, Intersectable* const* elements, size_t elementCount, float maxDistance) {                   \
        return GridWalker::cellOf<Simd, Wide, false>(q, blocks, firstLane, refCount, elements, elementCount,     \
                                                    maxDistance);                                                    \
    }                                                                                                              \
    [[gnu::noinline]] Attributes bool cellTestLimited##Name(                                                                \
        const GridWalker::CellQuery<LimitedWide>& q, const DecodedReferenceBlock* blocks, size_t firstLane,               \
        size_t refCount, Intersectable* const* elements, size_t elementCount, float maxDistance) {                   \
        return GridWalker::cellOf<Simd, LimitedWide, false>(q, blocks, firstLane, refCount, elements, elementCount,     \
                                                    maxDistance);                                                    \
    }                                                                                                              \
    Attributes bool walk##Name(const Grid& grid, const WalkRay& w, Ray& ray, RayCounter& counter, RayHit& hit,     \
                               float maxDistance, const Instance* instanceOverride) {                              \
        return GridWalker::walk<Simd, Wide, &walk##Name, &cellTest##Name, GridWalker::kAtOccupied>(                \
            grid, w, ray, counter, hit, maxDistance, instanceOverride);                                            \
    }                                                                                                              \
    Attributes bool walkFree##Name(const Grid& grid, const WalkRay& w, Ray& ray, RayCounter& counter,              \
                                   RayHit& hit, float maxDistance, const Instance* instanceOverride) {             \
        return GridWalker::walk<Simd, Wide, &walk##Name, &cellTest##Name, GridWalker::kNever>(                     \
            grid, w, ray, counter, hit, maxDistance, instanceOverride);                                            \
    }                                                                                                              \
    Attributes bool walkLimited##Name(const Grid& grid, const WalkRay& w, Ray& ray, RayCounter& counter,           \
                                      RayHit& hit, float maxDistance, const Instance* instanceOverride) {          \
        return GridWalker::walk<Simd, LimitedWide, &walk##Name, &cellTestLimited##Name, GridWalker::kEveryStep>(   \
            grid, w, ray, counter, hit, maxDistance, instanceOverride);                                            \
    }                                                                                                              \
    [[gnu::noinline]] Attributes bool cellTestAny##Name(                                                                \
        const GridWalker::CellQuery<Wide>& q, const DecodedReferenceBlock* blocks, size_t firstLane,               \
        size_t refCount, Intersectable* const* elements, size_t elementCount, float maxDistance) {                   \
        return GridWalker::cellOf<Simd, Wide, true>(q, blocks, firstLane, refCount, elements, elementCount,     \
                                                    maxDistance);                                                    \
    }                                                                                                              \
    [[gnu::noinline]] Attributes bool cellTestAnyLimited##Name(                                                                \
        const GridWalker::CellQuery<LimitedWide>& q, const DecodedReferenceBlock* blocks, size_t firstLane,               \
        size_t refCount, Intersectable* const* elements, size_t elementCount, float maxDistance) {                   \
        return GridWalker::cellOf<Simd, LimitedWide, true>(q, blocks, firstLane, refCount, elements, elementCount,     \
                                                    maxDistance);                                                    \
    }                                                                                                              \
    Attributes bool walkAny##Name(const Grid& grid, const WalkRay& w, Ray& ray, RayCounter& counter, RayHit& hit,  \
                                  float maxDistance, const Instance* instanceOverride) {                           \
        return GridWalker::walk<Simd, Wide, &walkAny##Name, &cellTestAny##Name, GridWalker::kAtOccupied, true>(   \
            grid, w, ray, counter, hit, maxDistance, instanceOverride);                                            \
    }                                                                                                              \
    Attributes bool walkAnyFree##Name(const Grid& grid, const WalkRay& w, Ray& ray, RayCounter& counter,           \
                                      RayHit& hit, float maxDistance, const Instance* instanceOverride) {          \
        return GridWalker::walk<Simd, Wide, &walkAny##Name, &cellTestAny##Name, GridWalker::kNever, true>(        \
            grid, w, ray, counter, hit, maxDistance, instanceOverride);                                            \
    }                                                                                                              \
    Attributes bool walkAnyLimited##Name(const Grid& grid, const WalkRay& w, Ray& ray, RayCounter& counter,        \
                                         RayHit& hit, float maxDistance, const Instance* instanceOverride) {       \
        return GridWalker::walk<Simd, LimitedWide, &walkAny##Name, &cellTestAnyLimited##Name,                     \
                                GridWalker::kEveryStep, true>(grid, w, ray, counter, hit, maxDistance,             \
                                                              instanceOverride);                                   \
    }                                                                                                              \
    Attributes bool occluded##Name(const Grid& grid, Ray& ray, RayCounter& counter, float maxDistance,             \
                                   const Instance* instanceOverride) {                                             \
        const WalkRay w = makeWalkRay<Simd>(ray, instanceOverride);                                                \
        RayHit scratch;                                                                                            \
        switch (GridWalker::limitTest(grid, maxDistance)) {                                                        \
        case GridWalker::kEveryStep:                                                                               \
            return walkAnyLimited##Name(grid, w, ray, counter, scratch, maxDistance, instanceOverride);            \
        case GridWalker::kNever:                                                                                   \
            return walkAnyFree##Name(grid, w, ray, counter, scratch, maxDistance, instanceOverride);               \
        default:                                                                                                   \
            return walkAny##Name(grid, w, ray, counter, scratch, maxDistance, instanceOverride);                   \
        }                                                                                                          \
    }                                                                                                              \
    Attributes bool intersect##Name(const Grid& grid, Ray& ray, RayCounter& counter, RayHit& hit,                  \
                                    float maxDistance, const Instance* instanceOverride) {                         \
        const WalkRay w = makeWalkRay<Simd>(ray, instanceOverride);                                                \
        switch (GridWalker::limitTest(grid, maxDistance)) {                                                        \
        case GridWalker::kEveryStep:                                                                               \
            return walkLimited##Name(grid, w, ray, counter, hit, maxDistance, instanceOverride);                   \
        case GridWalker::kNever:                                                                                   \
            return walkFree##Name(grid, w, ray, counter, hit, maxDistance, instanceOverride);                      \
        default:                                                                                                   \
            return walk##Name(grid, w, ray, counter, hit, maxDistance, instanceOverride);                          \
        }                                                                                                          \
    }                                                                                                              \
    Attributes bool cell##Name(const ReferenceBlock* blocks, size_t firstLane, size_t refCount, const BoundsFrame* boundsFrame,      \
                               const PackTable* packs, const BoundsRay& boundsRay, Intersectable* const* elements, \
                               size_t elementCount, bool hasMotion, Ray& ray, RayCounter& counter, RayHit& hit,    \
                               float maxDistance, const Instance* instanceOverride) {                              \
        WalkRay w = makeWalkRay<Simd>(ray, instanceOverride);                                                      \
        w.bounds = boundsRay;                                                                                      \
        const BoundsFrame frame = boundsFrame ? *boundsFrame : BoundsFrame{};                                      \
        LaneBounds laneBounds{};                                                                                   \
        Wide::Ray8 bounds8{};                                                                                      \
        GridWalker::splatBounds<Simd, Wide>(boundsRay, frame, laneBounds, bounds8);                                \
        return GridWalker::cell<Simd, Wide, ReferenceBlock>(blocks, firstLane, refCount, frame, laneBounds, bounds8, packs, w, elements, elementCount,      \
                              hasMotion, ray, counter, hit, maxDistance, instanceOverride);                        \
    }

NIMBAL_GRID_KERNEL(Portable, false, FourWide, FourWide, )
#if defined(__x86_64__) && defined(__GNUC__)
NIMBAL_GRID_KERNEL(Sse42, true, FourWide, FourWide, [[gnu::target("sse4.2,popcnt")]])
NIMBAL_GRID_KERNEL(Avx2, true, EightWide, EightWide, [[gnu::target("avx2,bmi,bmi2,popcnt")]])
NIMBAL_GRID_KERNEL(Avx512, true, EightWide, SixteenWide,
                   [[gnu::target("avx512f,avx512vl,avx512bw,avx512dq,avx2,bmi,bmi2,popcnt")]])
#endif

#undef NIMBAL_GRID_KERNEL

constexpr GridKernel kKernels[kRayKernelCount] = {
    {&intersectPortable, &occludedPortable, &cellPortable},
#if defined(__x86_64__) && defined(__GNUC__)
    {&intersectSse42, &occludedSse42, &cellSse42},
    {&intersectAvx2, &occludedAvx2, &cellAvx2},
    {&intersectAvx512, &occludedAvx512, &cellAvx512},
#else
    {&intersectPortable, &occludedPortable, &cellPortable},
    {&intersectPortable, &occludedPortable, &cellPortable},
    {&intersectPortable, &occludedPortable, &cellPortable},
#endif
};

} // namespace

const GridKernel& gridKernel(RayKernel kernel) { return kKernels[static_cast<int>(kernel)]; }

bool DynamicVoxel::intersectCell(const ReferenceBlock* blocks, size_t firstLane, size_t refCount, const BoundsFrame* boundsFrame,
                                 const PackTable* packs, const BoundsRay& boundsRay, Intersectable* const* elements,
                                 size_t elementCount, bool hasMotion, Ray& ray, RayCounter& counter, RayHit& hit,
                                 float maxDistance, const Instance* instanceOverride) {
    return gridKernel(chosenRayKernel())
        .cell(blocks, firstLane, refCount, boundsFrame, packs, boundsRay, elements, elementCount, hasMotion, ray, counter, hit,
              maxDistance, instanceOverride);
}

} // namespace kx

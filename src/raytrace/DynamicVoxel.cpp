#include "raytrace/DynamicVoxel.h"

#include "raytrace/LaneTest.h"
#include "raytrace/base/Ray.h"
#include "scene/Shape.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace kx {

bool DynamicVoxel::intersectCell(const ReferenceBlock* blocks, size_t refCount, const BoundsFrame* boundsFrame,
                                 const StoredPack* packs, const BoundsRay& boundsRay, Intersectable* const* elements,
                                 size_t elementCount, bool hasMotion, Ray& ray, RayCounter& counter, RayHit& hit,
                                 float maxDistance, const Instance* instanceOverride) {
    if (refCount == 0 && elementCount == 0) return false;
    if (hasMotion && !(ray.flags & Ray::kFlagDynamic)) ray.setAncestorFlag();
    bool found = false;
    float limit = maxDistance;
    RayHit local;
    const auto keep = [&](bool answered) {
        if (!answered || (found && !(local.distance < hit.distance))) return;
        hit = local;
        limit = local.distance;
        found = true;
    };
    // Without references there is neither frame nor block to read.
    const LaneBoundsRay laneBoundsRay = refCount > 0 ? makeLaneBoundsRay(boundsRay, *boundsFrame) : LaneBoundsRay{};
#if defined(__SSE2__)
    const LaneRay laneRay = makeLaneRay(ray);
#endif
    for (size_t first = 0; first < refCount; first += 4) {
        // A block's bounds are tested with the limit it starts with; a
        // larger limit only lets more references through.
        const ReferenceBlock& block = blocks[first / 4];
        uint32_t passing = mayHitReferenceBounds(block, laneBoundsRay, limit);
        if (refCount - first < 4) passing &= (1u << (refCount - first)) - 1u;
        for (; passing != 0; passing &= passing - 1) {
            const uint32_t reference = block.refs[std::countr_zero(passing)];
            const uint32_t pack = packOf(reference);
            if (lanesOf(reference) == 0) continue; // padding
#if defined(__SSE2__)
            // The lanes stay in registers; only a pack with a candidate lane
            // is stored and has its elements read. The rules are
            // intersectTriangleLanes'.
            __m128 t;
            __m128 u;
            __m128 v;
            triangleLaneParameters(packs[pack].lanes.rows, laneRay, t, u, v);
            uint32_t candidates = candidateLanes(t, limit) & lanesOf(reference);
            if (candidates == 0) continue;
            alignas(16) float ts[4];
            _mm_store_ps(ts, t);
            const TriangleLaneSources& sources = packs[pack].sources;
            int best = -1;
            float bestT = limit;
            for (; candidates != 0; candidates &= candidates - 1) {
                const int lane = std::countr_zero(candidates);
                const IntersectTriangle* element = sources.lane[lane];
                if (!(ts[lane] < bestT) || !laneShowsTo(element->triangle, element->instance, instanceOverride, ray))
                    continue;
                best = lane;
                bestT = ts[lane];
            }
            if (best < 0) continue;
            alignas(16) float us[4];
            alignas(16) float vs[4];
            _mm_store_ps(us, u);
            _mm_store_ps(vs, v);
            const IntersectTriangle* element = sources.lane[best];
            hit.primitive = element->triangle;
            hit.instance = instanceOverride ? instanceOverride : element->instance;
            hit.source = element;
            hit.distance = bestT;
            hit.u = us[best];
            hit.v = vs[best];
            hit.hasNormal = 0;
            limit = bestT;
            found = true;
#else
            keep(intersectTriangleLanes(packs[pack].lanes, packs[pack].sources, lanesOf(reference), ray, local, limit,
                                        instanceOverride));
#endif
        }
    }
    for (size_t e = 0; e < elementCount; ++e)
        keep(elements[e]->intersect(ray, counter, local, limit, instanceOverride));
    return found;
}

void DynamicVoxel::getBounds(BBox& box) const { box = emptyBounds(); }

size_t DynamicVoxel::packedTriangles() const {
    size_t n = 0;
    for (const uint32_t reference : packRefs) n += static_cast<size_t>(std::popcount(lanesOf(reference)));
    return n;
}

int DynamicVoxel::getMemoryUsage() const {
    // The start record: an element and a pack index.
    long long sum = 2 * static_cast<long long>(sizeof(uint32_t)) +
                    static_cast<long long>(packRefs.size() * sizeof(uint32_t)) +
                    static_cast<long long>(elements.size() * sizeof(Intersectable*));
    for (const Intersectable* element : elements) {
        const int type = element->getType();
        if (type != TypeTriangle && type != TypeDisplaceTriangle) sum += element->getMemoryUsage();
    }
    return static_cast<int>(std::min<long long>(sum, INT_MAX));
}

} // namespace kx

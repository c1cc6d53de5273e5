#include "raytrace/DynamicVoxel.h"

#include "raytrace/base/Ray.h"
#include "scene/Shape.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace kx {

bool DynamicVoxel::intersectCell(const uint32_t* packRefs, size_t refCount, const TriangleLanes* packLanes,
                                 const PackBounds* packBounds, const TriangleLaneSources* packSources,
                                 const BoundsRay& boundsRay, Intersectable* const* elements,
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
    for (size_t r = 0; r < refCount; ++r) {
        const uint32_t pack = packOf(packRefs[r]);
        if (!mayHitBounds(packBounds[pack], boundsRay, limit)) continue;
        keep(intersectTriangleLanes(packLanes[pack], packSources[pack], lanesOf(packRefs[r]), ray, local, limit,
                                    instanceOverride));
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

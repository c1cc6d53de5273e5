// The per-thread cache of the world-space barycentric planes of triangles,
// which ray-differential queries on one triangle under one instance reuse.
#pragma once

#include "core/DirectMappedCacheT.h"
#include "core/Vec.h"

namespace kx {

class Instance;
class Triangle;

// The three barycentric planes of a triangle, corner 0 first: plane i
// (xyz, w) evaluated at a point gives the weight of corner i there, and its
// xyz dotted with a direction gives that weight's derivative along it.
struct BarycentricPlanes {
    Vec4 planes[3];
};

struct BarycentricPlaneCacheEntry {
    const Triangle* key = nullptr; // null when empty
    const Instance* instance = nullptr;
    BarycentricPlanes planes;
};

// Owned by one thread and reached through its TLSData::interpolationCache.
// The planes of an entry are valid for a triangle only when its key matched
// and `instance` is the caller's.
class BarycentricPlaneCache : public DirectMappedCacheT<Triangle, BarycentricPlaneCacheEntry, 5> {
public:
    using DirectMappedCacheT::DirectMappedCacheT;
};

} // namespace kx

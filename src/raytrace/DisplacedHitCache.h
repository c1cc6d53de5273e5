// The per-thread cache of displaced-triangle hits: one walk per element and
// ray, however many grid cells ask for it.
#pragma once

#include "core/DirectMappedCacheT.h"
#include "core/Vec.h"
#include "raytrace/RayHit.h"

#include <cstdint>

namespace kx {

class IntersectDisplaceTriangle;

struct DisplacedHitCacheEntry {
    const IntersectDisplaceTriangle* key = nullptr; // null when empty
    uint8_t hasHit = 0;
    uint32_t serial = 0;
    // The ray's line besides its serial: a reused ray keeps its serial and
    // serials wrap, so the serial alone may name another ray.
    Vec3<float> origin;
    Vec3<float> direction;
    RayHit hit;
};

// Owned by one thread and reached through its TLSData::displacementCache;
// render-frame and photon-emitter threads make one of 64 entries. Keys are
// element addresses, so a cache must not outlive the grid it was used on.
// A key hit only names the element: the caller still checks the ray.
class DisplacedHitCache : public DirectMappedCacheT<IntersectDisplaceTriangle, DisplacedHitCacheEntry, 5> {
public:
    using DirectMappedCacheT::DirectMappedCacheT;
};

} // namespace kx

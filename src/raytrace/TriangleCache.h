// The per-thread cache of prepared triangle data: the curved point-normal
// control points of the triangles a thread met last.
#pragma once

#include "core/DirectMappedCacheT.h"
#include "core/Vec.h"

namespace kx {

class Triangle;

struct TriangleCacheEntry {
    const Triangle* key = nullptr; // null when empty
    // Object space: P0, P1, P2, then the edge points b(0,2), b(0,1),
    // b(2,0), b(1,0), b(2,1), b(1,2), then the centre point.
    Vec3<float> points[10];
};

// Owned by one thread and reached through its TLSData::triangleCache.
// Render-frame and photon threads make one of 16 entries, a render command
// one of 2 on the host thread while it runs. Shift 6: the low address bits
// are the same for every triangle record.
class TriangleCache : public DirectMappedCacheT<Triangle, TriangleCacheEntry, 6> {
public:
    static constexpr int kControlPointCount = 10;
    using DirectMappedCacheT::DirectMappedCacheT;
};

} // namespace kx

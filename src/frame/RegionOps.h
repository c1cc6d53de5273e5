// Building and intersecting pixel rectangles, shared by the layers, the
// tile renderers and the filters.
#pragma once

#include "core/Region.h"

#include <algorithm>
#include <cstdint>

namespace kx {

// The rectangle with corners (x0, y0) inclusive and (x1, y1) exclusive;
// valid unless x1 < x0 or y1 < y0, so equal corners give a valid empty one.
inline Region makeRegion(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Region r;
    r.x0 = x0;
    r.y0 = y0;
    r.x1 = x1;
    r.y1 = y1;
    r.valid = x1 >= x0 && y1 >= y0;
    return r;
}

// The common part of a and b; their valid flags are not read. A disjoint
// pair gives an empty, invalid region at (max x0, max y0); regions that only
// touch give an empty, valid one. The result never has x1 < x0 or y1 < y0.
inline Region intersectRegions(const Region& a, const Region& b) {
    Region r = makeRegion(std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                          std::min(a.y1, b.y1));
    r.x1 = std::max(r.x1, r.x0);
    r.y1 = std::max(r.y1, r.y0);
    return r;
}

inline int32_t regionWidth(const Region& r) { return r.x1 - r.x0; }
inline int32_t regionHeight(const Region& r) { return r.y1 - r.y0; }
// True when the region holds no pixel (also for inverted corners).
inline bool regionIsEmpty(const Region& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }

} // namespace kx

// An integer pixel rectangle, passed by value between the frame settings,
// the tile renderers and the frame layers.
#pragma once

#include <cstdint>

namespace kx {

// The lower corner (x0, y0) is inclusive and the upper corner (x1, y1)
// exclusive. `valid` is false when x0 > x1 or y0 > y1; equal corners give a
// valid, empty rectangle. Nothing clips it: users clip to their own extent.
struct Region {
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
    bool valid = false;
};

// The float counterpart, here in UV coordinates: minimum corner (x0, y0),
// maximum corner (x1, y1).
struct RegionF {
    float x0 = 0;
    float y0 = 0;
    float x1 = 0;
    float y1 = 0;
    bool valid = false;

    // The overlap of a and b in `out` (returned). An empty overlap is not
    // valid and collapses onto its minimum corner, so it stays a rectangle.
    static RegionF& intersect(RegionF& out, const RegionF& a, const RegionF& b) {
        out.x0 = a.x0 > b.x0 ? a.x0 : b.x0;
        out.y0 = a.y0 > b.y0 ? a.y0 : b.y0;
        out.x1 = a.x1 < b.x1 ? a.x1 : b.x1;
        out.y1 = a.y1 < b.y1 ? a.y1 : b.y1;
        out.valid = !(out.x0 > out.x1 || out.y0 > out.y1);
        if (out.x1 < out.x0) out.x1 = out.x0;
        if (out.y1 < out.y0) out.y1 = out.y0;
        return out;
    }
};

} // namespace kx

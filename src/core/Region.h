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

} // namespace kx

/*
 * Turns a UV rectangle into inclusive texel rectangles inside the level and merges the value
 * ranges the level reports for them. Each axis gets its bounds first; the seam rules then decide
 * which axes split, giving one, two or four rectangles.
 */
#include "texture/TexelValueRange.h"

#include <algorithm>

namespace kx {

namespace {

// Start and end texel of one axis before the seam rules.
void axisBounds(int size, float lowUV, float highUV, int& first, int& last) {
    float t = float(size) * lowUV;
    // A start at or past the far edge becomes the last texel, which the caller then moves to 0.
    if (t >= float(size - 1)) t = float(size - 1);
    if (t <= 0.0f || !(t == t)) t = 0.0f;
    first = truncateToTexel(t);
    t = float(size) * highUV;
    // The end keeps values past the size, because the caller detects wrapping from them.
    if (!(t > 0.0f)) t = 0.0f;
    last = truncateToTexel(t);
}

} // namespace

bool getTexelValueRange(TexelBuffer* level0, const Vec2<float>& uvMin, const Vec2<float>& uvMax,
                        const Vec2<int>& size, float& minimum, float& maximum, bool alpha) {
    const int w = size.x, h = size.y;
    if (w <= 0 || h <= 0) {
        // Nothing to visit: the empty range.
        float lo = 3.4028235e38f, hi = -3.4028235e38f;
        minimum = lo;
        maximum = hi;
        return true;
    }
    int x0, x1, y0, y1;
    axisBounds(w, uvMin.x, uvMax.x, x0, x1);
    axisBounds(h, uvMin.y, uvMax.y, y0, y1);
    if (x0 == w - 1) x0 = 0;
    if (y0 == h - 1) y0 = 0;
    const bool wrapX = x1 >= w - 1, wrapY = y1 >= h - 1;
    // With w = 8 and u from 0.5 to 1.25, x0 is 4 and x1 is 10, which becomes 2: columns 4..7 and
    // 0..2 are read.
    if (wrapX) x1 %= w;
    if (wrapY) y1 %= h;
    using V = Vec2<int>;
    if (!wrapX && !wrapY) return level0->getValueRange(V(x0, y0), V(x1, y1), minimum, maximum, alpha);

    V rects[4][2];
    int count = 0;
    if (wrapY && !wrapX) {
        rects[count][0] = V(x0, y0), rects[count++][1] = V(x1, h - 1);
        rects[count][0] = V(x0, 0), rects[count++][1] = V(x1, y1);
    } else if (wrapX && !wrapY) {
        rects[count][0] = V(x0, y0), rects[count++][1] = V(w - 1, y1);
        rects[count][0] = V(0, y0), rects[count++][1] = V(x1, y1);
    } else {
        rects[count][0] = V(x0, y0), rects[count++][1] = V(w - 1, h - 1);
        rects[count][0] = V(x0, 0), rects[count++][1] = V(w - 1, y1);
        rects[count][0] = V(0, 0), rects[count++][1] = V(x1, y1);
        rects[count][0] = V(0, y0), rects[count++][1] = V(x1, h - 1);
    }
    // The first rectangle seeds the results, so the caller's initial values don't matter;
    // overlapping rectangles cannot change a minimum or maximum.
    for (int i = 0; i < count; ++i) {
        float lo, hi;
        level0->getValueRange(rects[i][0], rects[i][1], lo, hi, alpha);
        if (i == 0) {
            minimum = lo;
            maximum = hi;
        } else {
            minimum = std::min(minimum, lo);
            maximum = std::max(maximum, hi);
        }
    }
    return true;
}

} // namespace kx

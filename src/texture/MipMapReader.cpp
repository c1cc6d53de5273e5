/*
 * Fills a coarser mip level by filtering the next finer one. Each axis gets its taps computed
 * once, and each produced pixel then combines a 3 x 3 set of finer texels, first down the columns
 * and then across them.
 */
#include "texture/MipMapReader.h"

#include <algorithm>
#include <vector>

namespace kx {

namespace {

// Weights and source positions of one destination column (or row).
struct Tap {
    float a, m, b;
    int xa, xm, xb;
};

// The weights of a tap sum to 1. Source 5 gives 3 taps: t = 1 reads 1, 2, 3 with weights 1/5, 3/5,
// 1/5, and t = 0 reads 0, 0, 1 with 2/5, 3/5, 0. Source 4 gives 2 taps, and t = 1 averages
// positions 2 and 3.
std::vector<Tap> makeTaps(int source, int produced) {
    std::vector<Tap> taps(size_t(std::max(produced, 0)));
    const float inverse = 1.0f / float(source);
    for (int t = 0; t < produced; ++t) {
        Tap& tap = taps[size_t(t)];
        if (source % 2 == 1) {
            tap.a = float(produced - 1 - t) * inverse;
            tap.m = float(produced) * inverse;
            tap.b = float(t) * inverse;
        } else {
            tap.a = 0.0f;
            tap.m = 0.5f;
            tap.b = 0.5f;
        }
        // The clamps matter at the borders, where the position outside the source has weight 0 but
        // is still read.
        tap.xa = std::max(2 * t - 1, 0);
        tap.xm = 2 * t;
        tap.xb = std::min(2 * t + 1, source - 1);
    }
    return taps;
}

} // namespace

bool MipMapReader::getPixels(const Vec2<int>&, const Vec2<int>&, void* destination,
                             const ColorSerializer& serializer) {
    const Vec2<int> size = finer->getSize();
    const int w = getWidth(), h = getHeight();
    // An empty finer level counts as success; returning here also keeps `makeTaps` from dividing
    // by zero.
    if (size.x <= 0 || size.y <= 0) return true;
    const std::vector<Tap> columns = makeTaps(size.x, w);
    const std::vector<Tap> rows = makeTaps(size.y, h);
    auto* out = static_cast<unsigned char*>(destination);
    const size_t step = size_t(serializer.getBytesPerPixel());

    TexelLevelLock hold(finer);
    size_t k = 0;
    for (const Tap& row : rows)
        for (const Tap& column : columns) {
            auto columnValue = [&](int x) {
                Color ta, tm, tb;
                finer->readTexel(ta, Vec2<int>(x, row.xa));
                finer->readTexel(tm, Vec2<int>(x, row.xm));
                finer->readTexel(tb, Vec2<int>(x, row.xb));
                return colorAdd(colorAdd(colorScale(ta, row.a), colorScale(tm, row.m)), colorScale(tb, row.b));
            };
            const Color cb = columnValue(column.xb);
            const Color cm = columnValue(column.xm);
            const Color ca = columnValue(column.xa);
            // Pixels are packed row by row, `step` bytes apart, without row padding.
            serializer.store(colorAdd(colorAdd(colorScale(ca, column.a), colorScale(cm, column.m)),
                                      colorScale(cb, column.b)),
                             out + k * step);
            ++k;
        }
    return true;
}

} // namespace kx

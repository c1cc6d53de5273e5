/*
 * Sorts rectangles by width, fills square bins with them and maps the bins onto the unit square.
 * Each rectangle is offered to the open bins in order, and a new bin opens when all refuse. Cells
 * are computed only afterwards, because the grid size, and with it the scale, depends on the final
 * bin count.
 */
#include "plugin/commands/UVLayout.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

bool narrower(const UVLayoutRect& a, const UVLayoutRect& b) { return a.width < b.width; }

} // namespace

UVLayoutBin::UVLayoutBin(float side) { freeRects.push_back(UVLayoutRect{"", side, side, 0.0f, 0.0f}); }

bool UVLayoutBin::place(UVLayoutRect r) {
    const auto fits = std::find_if(freeRects.begin(), freeRects.end(), [&](const UVLayoutRect& f) {
        return f.width >= r.width && f.height >= r.height;
    });
    if (fits == freeRects.end()) return false;
    // Copied because erase and push_back below invalidate the iterator.
    const UVLayoutRect f = *fits;
    r.x = f.x;
    r.y = f.y;
    placedRects.push_back(r);
    freeRects.erase(fits);
    // A 3 x 2 rectangle in a 4 x 4 space at (0, 0) leaves 1 x 4 at (3, 0) and 3 x 2 at (0, 2).
    if (f.width - r.width > 0.0f) freeRects.push_back(UVLayoutRect{"", f.width - r.width, f.height, f.x + r.width, f.y});
    if (f.height - r.height > 0.0f) freeRects.push_back(UVLayoutRect{"", r.width, f.height - r.height, f.x, f.y + r.height});
    std::stable_sort(freeRects.begin(), freeRects.end(), narrower);
    return true;
}

std::vector<UVLayoutCell> layoutUVRects(std::vector<UVLayoutRect> rects, float binSide, float padding) {
    std::vector<UVLayoutCell> cells;
    if (rects.empty()) return cells;
    // Widest first; among equal widths the one collected later comes first.
    std::stable_sort(rects.begin(), rects.end(), narrower);
    std::reverse(rects.begin(), rects.end());

    std::vector<UVLayoutBin> bins;
    for (const UVLayoutRect& r : rects) {
        const bool placed = std::any_of(bins.begin(), bins.end(), [&](UVLayoutBin& bin) { return bin.place(r); });
        if (placed) continue;
        bins.emplace_back(binSide);
        (void)bins.back().place(r);
    }

    // The smallest g with g * g >= n; the root in single precision.
    const int n = static_cast<int>(bins.size());
    // Taking the root of n - 1 keeps exact squares from rounding up: 4 bins give 1 + 1 = 2, 5 bins
    // give 2 + 1 = 3.
    const int g = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n - 1)))) + 1;
    const float gf = static_cast<float>(g);
    const float k = 1.0f / (gf * binSide);
    cells.reserve(rects.size());
    for (int j = 0; j < n; ++j) {
        const float column = static_cast<float>(j % g) / gf;
        const float row = static_cast<float>(j / g) / gf;
        for (const UVLayoutRect& r : bins[static_cast<size_t>(j)].placed()) {
            const float s = r.width * k;
            const float t = r.height * k;
            // The shorter side loses exactly the padding.
            const float mu = s >= t ? padding * s / t : padding;
            const float mv = s >= t ? padding : padding * t / s;
            cells.push_back(UVLayoutCell{r.name, r.x * k + column + mu / 2.0f, r.y * k + row + mv / 2.0f, s - mu,
                                         t - mv});
        }
    }
    return cells;
}

} // namespace kx

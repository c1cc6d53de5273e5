#include "sampling/HilbertCurve.h"

#include "core/Hilbert.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

struct Step {
    float dx;
    float dy;
};

constexpr Step kUp{0.0f, 1.0f};
constexpr Step kDown{0.0f, -1.0f};
constexpr Step kRight{1.0f, 0.0f};
constexpr Step kLeft{-1.0f, 0.0f};

// Per orientation: the orientations of the four sub-curves, and the moves
// between them (which are also the whole curve of order 1).
struct Rule {
    int sub[4];
    Step moves[3];
};

constexpr Rule kRules[4] = {
    {{1, 0, 0, 3}, {kUp, kRight, kDown}},
    {{0, 1, 1, 2}, {kRight, kUp, kLeft}},
    {{3, 2, 2, 1}, {kDown, kLeft, kUp}},
    {{2, 3, 3, 0}, {kLeft, kDown, kRight}},
};

} // namespace

void HilbertCurve::generate(int32_t gridWidth, int32_t gridHeight, std::vector<Vec2<float>>& points) {
    points.clear();
    if (gridWidth < 1 || gridHeight < 1) return;
    width = static_cast<float>(gridWidth);
    height = static_cast<float>(gridHeight);
    x = 0.0f;
    y = 0.0f;
    points.reserve(static_cast<size_t>(gridWidth) * static_cast<size_t>(gridHeight));
    points.emplace_back(0.0f, 0.0f);

    const int64_t m = std::max(gridWidth, gridHeight);
    int64_t side = 2;
    int levels = 1;
    while (side < m) {
        side *= 2;
        ++levels;
    }
    walk(levels, 0, points);
}

void HilbertCurve::walk(int n, int a, std::vector<Vec2<float>>& points) {
    const Rule& rule = kRules[a];
    if (n == 1) {
        for (const Step& s : rule.moves) move(s.dx, s.dy, points);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        walk(n - 1, rule.sub[i], points);
        move(rule.moves[i].dx, rule.moves[i].dy, points);
    }
    walk(n - 1, rule.sub[3], points);
}

void HilbertCurve::move(float dx, float dy, std::vector<Vec2<float>>& points) {
    x += dx;
    y += dy;
    if (x < width && y < height) points.emplace_back(x, y);
}

uint32_t hilbertIndex2D(int32_t x, int32_t y, unsigned n) {
    // ln 2 in single precision: for powers of two the quotient lands just
    // below the exponent, so n = 2^k gives exactly k bits.
    unsigned nBits = 0;
    if (n >= 2) nBits = static_cast<unsigned>(std::ceil(std::log(static_cast<double>(n)) /
                                                        static_cast<double>(0.6931472f)));
    const unsigned coords[2] = {static_cast<unsigned>(x), static_cast<unsigned>(y)};
    return hilbertIndex(2, nBits, coords);
}

} // namespace kx

// The inner loops of the filtered lookups, written once over a typed texel
// fetch: each kind of level runs them with its own inline fetch, so that a
// lookup makes one virtual call per footprint instead of one per texel.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "texture/TexelBuffer.h"
#include "texture/TexelValueRange.h"

#include <algorithm>

namespace kx {

// The ellipse of an elliptical weighted lookup in the texel space of the
// level it samples: Q(du, dv) = A du^2 + B du dv + C dv^2 about `centre`,
// texels with Q < limit inside the box uMin..uMax x vMin..vMax (inclusive),
// weighted by table[trunc(Q x 4095 / F)]. `inside` when the box lies within
// the level, so that no coordinate needs repeating.
struct EllipseFootprint {
    double A = 0, B = 0, C = 0, F = 0;
    double limit = 0;
    Vec2<float> centre;
    int uMin = 0, uMax = 0, vMin = 0, vMax = 0;
    bool inside = false;
    const float* table = nullptr;
    int tableSize = 0;
};

// `v` repeated into 0..size-1, with the remainder only when it lies outside.
inline int wrapIntoLevel(int v, int size) { return unsigned(v) < unsigned(size) ? v : wrapCoordinate(v, size); }

// The next coordinate after `v` (already inside 0..size-1), repeating.
inline int nextWrapped(int v, int size) { return v + 1 == size ? 0 : v + 1; }

// The four texels of the bilinear footprint at `base` (any coordinates):
// base, base + (1, 0), base + (0, 1), base + (1, 1), repeated into the level
// of `size`. `fetch(x, y)` reads one texel inside the level.
template <class Fetch>
inline void readBilinearQuad(const Vec2<int>& base, const Vec2<int>& size, Fetch&& fetch, Color* out) {
    const int x0 = wrapIntoLevel(base.x, size.x), y0 = wrapIntoLevel(base.y, size.y);
    const int x1 = nextWrapped(x0, size.x), y1 = nextWrapped(y0, size.y);
    out[0] = fetch(x0, y0);
    out[1] = fetch(x1, y0);
    out[2] = fetch(x0, y1);
    out[3] = fetch(x1, y1);
}

// The table index of Q x 4095 (`scaled`, single precision) over F, as the
// double division gives it: the product with 1/F differs from the quotient
// by a few units in the last place, so where the truncated float of the two
// ends of that interval agree it is the answer; elsewhere the division runs.
inline int ellipseWeightIndex(float scaled, double F, double inverseF, int tableSize) {
    const double approximate = double(scaled) * inverseF;
    const int low = truncateToTexel(float(approximate * (1.0 - 0x1p-49)));
    const int high = truncateToTexel(float(approximate * (1.0 + 0x1p-49)));
    const int index = low == high ? low : truncateToTexel(float(double(scaled) / F));
    // Rounding may push the index out of the table.
    return std::clamp(index, 0, tableSize - 1);
}

// The weighted sum of the texels under `f` into `acc` and their weights
// into `sum`; `fetch(x, y)` reads one texel inside the level of `size`. The
// quadratic form is advanced along each row with two additions per texel.
template <class Fetch>
inline void accumulateEllipse(const EllipseFootprint& f, const Vec2<int>& size, Fetch&& fetch, Color& acc,
                              float& sum) {
    const double inverseF = 1.0 / f.F;
    const float twoA = float(2.0 * f.A);
    // Local sums: the caller's may alias anything the fetch reads.
    Color total = acc;
    float weights = sum;
    const int firstU = f.inside ? f.uMin : wrapIntoLevel(f.uMin, size.x);
    for (int v = f.vMin; v <= f.vMax; ++v) {
        const double ddv = double(v) - f.centre.y, ddu = double(f.uMin) - f.centre.x;
        float Q = float(f.A * ddu * ddu + f.B * ddu * ddv + f.C * ddv * ddv);
        float dQ = float(f.A * (2.0 * ddu + 1.0) + f.B * ddv);
        const int y = f.inside ? v : wrapIntoLevel(v, size.y);
        int x = firstU;
        for (int u = f.uMin; u <= f.uMax; ++u) {
            if (Q < f.limit) {
                const float weight = f.table[ellipseWeightIndex(Q * 4095.0f, f.F, inverseF, f.tableSize)];
                const Color texel = fetch(x, y);
                total = colorAdd(total, colorScale(texel, weight));
                weights += weight;
            }
            Q += dQ;
            dQ += twoA;
            x = f.inside ? x + 1 : nextWrapped(x, size.x);
        }
    }
    acc = total;
    sum = weights;
}

} // namespace kx

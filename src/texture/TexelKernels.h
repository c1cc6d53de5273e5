// The inner loops of the filtered lookups, written once over a typed texel
// fetch: each kind of level runs them with its own inline fetch, so that a
// lookup makes one virtual call per footprint instead of one per texel.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "texture/TexelBuffer.h"
#include "texture/TexelValueRange.h"

#include <algorithm>
#include <cmath>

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

// The smallest float at or above `limit`: for a float q, q < limit exactly
// when q < the result, so that the per-texel test needs no conversion.
inline float floatAtLeast(double limit) {
    const float f = float(limit);
    return double(f) < limit ? std::nextafter(f, INFINITY) : f;
}

// The index of ellipseWeightIndex for one footprint's F, mostly from a
// float product: its relative error stays below 2^-22, and so does that of
// the division's float, so a product whose fraction lies more than 2^-19 of
// itself from either integer truncates as the division does; elsewhere (and
// where 1/F is no normal float) the double path runs.
class EllipseWeightIndexer {
public:
    EllipseWeightIndexer(double F, int tableSize)
        : F(F), inverseF(1.0 / F), inverseFloat(float(inverseF)), tableSize(tableSize),
          tableEnd(float(tableSize)), fast(std::isnormal(inverseFloat) && inverseFloat > 0.0f) {}

    // The table index of `scaled` (Q x 4095, single precision).
    [[nodiscard]] int operator()(float scaled) const {
        if (fast) {
            const float a = scaled * inverseFloat;
            if (a >= 0.0f && a < tableEnd) {
                const int k = int(a);
                const float fraction = a - float(k); // exact: k <= a < 2k, or k = 0
                const float margin = a * 0x1p-19f;
                if (fraction > margin && fraction < 1.0f - margin) return k;
            }
        }
        return ellipseWeightIndex(scaled, F, inverseF, tableSize);
    }

private:
    double F;
    double inverseF;
    float inverseFloat;
    int tableSize;
    float tableEnd;
    bool fast;
};

// The weighted sum of the texels under `f` into `acc` and their weights
// into `sum`, in rows from vMin, each from uMin. `rows` hands out runs of
// one row's texels of its `Texel` type:
//   int run(int x, int count): how many texels from x (inside the level)
//     on, at most count (at least 1), one pointer reaches;
//   const Texel* texels(int x, int y): the first of them, or null where
//     the level has none to read (they count as (0, 0, 0, 0)); asked only
//     for runs holding a texel inside the ellipse;
//   static Color toColor(const Texel&).
// The quadratic form is advanced along each row with two additions per
// texel; a level without size reads (0, 0, 0, 0) and repeats nothing.
template <class Rows>
inline void accumulateEllipse(const EllipseFootprint& f, const Vec2<int>& size, Rows& rows, Color& acc,
                              float& sum) {
    using Texel = typename Rows::Texel;
    const EllipseWeightIndexer weightIndex(f.F, f.tableSize);
    const float twoA = float(2.0 * f.A);
    const float limit = floatAtLeast(f.limit);
    // Local sums: the caller's may alias anything the rows read.
    Color total = acc;
    float weights = sum;
    const bool empty = size.x <= 0 || size.y <= 0;
    const bool asIs = f.inside || empty;
    const int firstU = asIs ? f.uMin : wrapIntoLevel(f.uMin, size.x);
    for (int v = f.vMin; v <= f.vMax; ++v) {
        const double ddv = double(v) - f.centre.y, ddu = double(f.uMin) - f.centre.x;
        float Q = float(f.A * ddu * ddu + f.B * ddu * ddv + f.C * ddv * ddv);
        float dQ = float(f.A * (2.0 * ddu + 1.0) + f.B * ddv);
        const int y = asIs ? v : wrapIntoLevel(v, size.y);
        const auto weightOf = [&] { return f.table[weightIndex(Q * 4095.0f)]; };
        const auto advance = [&] {
            Q += dQ;
            dQ += twoA;
        };
        int x = firstU;
        for (int u = f.uMin; u <= f.uMax;) {
            const int left = f.uMax - u + 1;
            const int n = empty ? left : rows.run(x, left);
            int i = 0;
            while (i < n && !(Q < limit)) {
                advance();
                ++i;
            }
            if (i < n) {
                const Texel* texels = empty ? nullptr : rows.texels(x, y);
                if (texels) {
                    for (; i < n; ++i) {
                        if (Q < limit) {
                            const float weight = weightOf();
                            total = colorAdd(total, colorScale(Rows::toColor(texels[i]), weight));
                            weights += weight;
                        }
                        advance();
                    }
                } else {
                    for (; i < n; ++i) {
                        if (Q < limit) {
                            const float weight = weightOf();
                            total = colorAdd(total, colorScale(Color(0, 0, 0, 0), weight));
                            weights += weight;
                        }
                        advance();
                    }
                }
            }
            u += n;
            x += n;
            if (x == size.x) x = 0;
        }
    }
    acc = total;
    sum = weights;
}

} // namespace kx

// The inner loops of the filtered lookups, written once over a typed texel
// fetch: each kind of level runs them with its own inline fetch, so that a
// lookup makes one virtual call per footprint instead of one per texel.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "texture/TexelBuffer.h"
#include "texture/TexelTypes.h"
#include "texture/TexelValueRange.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    if (!(double(f) < limit)) return f;
    // std::nextafter(f, INFINITY) without the library call, for the finite
    // f here (an infinite or NaN f never lies below the limit): the least
    // subnormal above a zero, else one unit in the last place up, which
    // is the next larger representation above zero and the next smaller
    // one below it.
    if (f == 0.0f) return std::numeric_limits<float>::denorm_min();
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    return std::bit_cast<float>(f > 0.0f ? bits + 1 : bits - 1);
}

// The index of ellipseWeightIndex for one footprint's F, mostly from two
// float products: `scaled` (or the form Q itself) times a float 1/F (or
// 4095/F) made 2^-19 smaller, and times one made 2^-19 larger. Each
// product errs from the exact quotient times its factor by less than
// 2^-22 of itself, and so does the division's float from the quotient, so
// the division's float lies strictly between the two products (beyond
// zero in the order of their signs); where both truncate to the same
// index inside the table, so does it. Elsewhere (and where the factors are
// no positive normal floats) the double path runs. Per texel: two
// products, two truncations and a comparison, no conversion back.
class EllipseWeightIndexer {
public:
    EllipseWeightIndexer(double F, int tableSize)
        : F(F), inverseF(1.0 / F), tableSize(tableSize),
          inverseLow(float(inverseF * (1.0 - 0x1p-19))), inverseHigh(float(inverseF * (1.0 + 0x1p-19))),
          formLow(float(4095.0 * inverseF * (1.0 - 0x1p-19))),
          formHigh(float(4095.0 * inverseF * (1.0 + 0x1p-19))),
          fast(positiveNormal(inverseLow) && positiveNormal(inverseHigh)),
          fastForm(positiveNormal(formLow) && positiveNormal(formHigh)) {}

    // The table index of `scaled` (Q x 4095, single precision).
    [[nodiscard]] int operator()(float scaled) const {
        if (fast) {
            const int low = int(truncated(scaled * inverseLow)), high = int(truncated(scaled * inverseHigh));
            if (low == high && unsigned(low) < unsigned(tableSize)) return low;
        }
        return exact(scaled);
    }

    // The table index of Q x 4095 for the quadratic form Q.
    [[nodiscard]] int ofForm(float Q) const {
        if (fastForm) {
            const int low = int(truncated(Q * formLow)), high = int(truncated(Q * formHigh));
            if (low == high && unsigned(low) < unsigned(tableSize)) return low;
        }
        return exact(Q * 4095.0f);
    }

    // The same index through the double path alone.
    [[nodiscard]] int exact(float scaled) const { return ellipseWeightIndex(scaled, F, inverseF, tableSize); }

private:
    static bool positiveNormal(float f) { return std::isnormal(f) && f > 0.0f; }

    // x truncated toward zero as the processor's conversion gives it: the
    // integer "indefinite" value (INT_MIN) for NaN and values out of range,
    // which no table index equals.
    static int32_t truncated(float x) {
#if defined(__SSE2__)
        return _mm_cvttss_si32(_mm_set_ss(x));
#else
        return x > -2147483648.0f && x < 2147483648.0f ? int32_t(x) : INT32_MIN;
#endif
    }

    double F;
    double inverseF;
    int tableSize;
    float inverseLow;
    float inverseHigh;
    float formLow;
    float formHigh;
    bool fast;
    bool fastForm;
};

// Running colour sum of the ellipse: total + colour x weight, channel by
// channel, as colorAdd(total, colorScale(colour, weight)) gives it.
#if defined(__SSE2__)
struct EllipseSum {
    __m128 value;
    explicit EllipseSum(const Color& c) : value(_mm_setr_ps(c.r, c.g, c.b, c.a)) {}
    void add(__m128 c, float weight) { value = _mm_add_ps(value, _mm_mul_ps(c, _mm_set1_ps(weight))); }
    [[nodiscard]] Color color() const {
        alignas(16) float v[4];
        _mm_store_ps(v, value);
        return Color(v[0], v[1], v[2], v[3]);
    }
};

// The four floats of a texel as the rows' toColor gives them; 8-bit RGBA
// texels as four correctly rounded quotients by 255, which are the byte
// table's entries (i / 255.0f), without its four loads.
template <class Rows>
inline __m128 ellipseTexelLanes(const typename Rows::Texel& texel) {
    if constexpr (std::is_same_v<typename Rows::Texel, ColorT<unsigned char, 4>>) {
        int32_t bytes;
        std::memcpy(&bytes, texel.channel, 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
        return _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)), _mm_set1_ps(255.0f));
    } else {
        const Color c = Rows::toColor(texel);
        return _mm_setr_ps(c.r, c.g, c.b, c.a);
    }
}
inline __m128 ellipseZeroLanes() { return _mm_setzero_ps(); }
#else
struct EllipseSum {
    Color value;
    explicit EllipseSum(const Color& c) : value(c) {}
    void add(const Color& c, float weight) { value = colorAdd(value, colorScale(c, weight)); }
    [[nodiscard]] Color color() const { return value; }
};

template <class Rows>
inline Color ellipseTexelLanes(const typename Rows::Texel& texel) {
    return Rows::toColor(texel);
}

inline Color ellipseZeroLanes() { return Color(0, 0, 0, 0); }
#endif

// The weighted sum of the texels under `f` into `acc` and their weights
// into `sum`, in rows from vMin, each from uMin. `rows` hands out runs of
// one row's texels of its `Texel` type:
//   int run(int x, int count): how many texels from x (inside the level)
//     on, at most count (at least 1), one pointer reaches;
//   const Texel* texels(int x, int y): the first of them, or null where
//     the level has none to read (they count as (0, 0, 0, 0)); asked only
//     for runs holding a texel inside the ellipse;
//   static Color toColor(const Texel&), the byte table's for 8-bit RGBA
//     texels, which ellipseTexelLanes converts itself.
// The quadratic form is advanced along each row with two additions per
// texel, from row starts whose row-invariant parts are made once; a level
// without size reads (0, 0, 0, 0) and repeats nothing.
template <class Rows>
inline void accumulateEllipse(const EllipseFootprint& f, const Vec2<int>& size, Rows& rows, Color& acc,
                              float& sum) {
    using Texel = typename Rows::Texel;
    const EllipseWeightIndexer weightIndex(f.F, f.tableSize);
    const float twoA = float(2.0 * f.A);
    const float limit = floatAtLeast(f.limit);
    const float* const table = f.table;
    const int uMin = f.uMin, uMax = f.uMax, vMax = f.vMax;
    // The row-invariant parts of the form at the row's first texel, in the
    // order of A du^2 + B du dv + C dv^2 and A (2 du + 1) + B dv.
    const double A = f.A, B = f.B, C = f.C, centreY = f.centre.y;
    const double ddu = double(uMin) - f.centre.x;
    const double formU = A * ddu * ddu, crossU = B * ddu, slopeU = A * (2.0 * ddu + 1.0);
    // Local sums: the caller's may alias anything the rows read.
    EllipseSum total(acc);
    float weights = sum;
    const bool empty = size.x <= 0 || size.y <= 0;
    const bool asIs = f.inside || empty;
    const int firstU = asIs ? uMin : wrapIntoLevel(uMin, size.x);
    for (int v = f.vMin; v <= vMax; ++v) {
        const double ddv = double(v) - centreY;
        float Q = float(formU + crossU * ddv + C * ddv * ddv);
        float dQ = float(slopeU + B * ddv);
        const int y = asIs ? v : wrapIntoLevel(v, size.y);
        const auto advance = [&] {
            Q += dQ;
            dQ += twoA;
        };
        int x = firstU;
        for (int u = uMin; u <= uMax;) {
            const int left = uMax - u + 1;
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
                            const float weight = table[weightIndex.ofForm(Q)];
                            total.add(ellipseTexelLanes<Rows>(texels[i]), weight);
                            weights += weight;
                        }
                        advance();
                    }
                } else {
                    for (; i < n; ++i) {
                        if (Q < limit) {
                            const float weight = table[weightIndex.ofForm(Q)];
                            total.add(ellipseZeroLanes(), weight);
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
    acc = total.color();
    sum = weights;
}

} // namespace kx

#include "texture/TextureLookups.h"

#include "texture/TexelKernels.h"
#include "texture/TexelValueRange.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace kx {

namespace {

using V2f = Vec2<float>;
using V2i = Vec2<int>;

// The colour a lookup gives where a level has no texels to sample.
constexpr Color kNoTexels(0, 0, 0, 1);

const float kInverseLn2 = 1.0f / std::log(2.0f);
inline float log2f(float x) { return std::log(x) * kInverseLn2; }

// x - trunc(x), plus 1 when negative.
inline float fractionalPart(float x) {
    float f = x - std::trunc(x);
    if (f < 0.0f) f += 1.0f;
    return f;
}

inline V2f clampDerivative(const V2f& d, float limit) {
    return V2f(std::clamp(d.x, -limit, limit), std::clamp(d.y, -limit, limit));
}

inline V2i wrapTexel(int x, int y, const V2i& size) { return V2i(wrapIntoLevel(x, size.x), wrapIntoLevel(y, size.y)); }

// Squared footprint lengths of the two derivatives in level-0 texels.
inline float longerSquaredLength(const V2f& d1, const V2f& d2, int w, int h) {
    const float ax = float(w) * d1.x, ay = float(h) * d1.y;
    const float bx = float(w) * d2.x, by = float(h) * d2.y;
    return std::max(ax * ax + ay * ay, bx * bx + by * by);
}

// Level choice of the trilinear lookups for footprint width `len` (texels).
struct LevelBlend {
    int first = 0;
    int second = 0;
    float t = 1.0f; // weight of the first level
    bool blend = false;
};

LevelBlend chooseLevels(float len, bool hasMipLevels, size_t levelCount) {
    LevelBlend choice;
    if (!(hasMipLevels && len >= 1.0f)) return choice;
    const float m = log2f(len);
    const int i0 = truncateToTexel(std::floor(m)), i1 = truncateToTexel(std::ceil(m));
    if (i0 >= int(levelCount) - 1) {
        choice.first = int(levelCount) - 1;
        return choice;
    }
    choice.first = i0;
    choice.second = i1;
    choice.t = 1.0f - fractionalPart(m);
    choice.blend = true;
    return choice;
}

} // namespace

const float* ewaWeightTable() {
    // Made once, by the first caller, and kept until the library unloads.
    static const std::array<float, kEwaTableSize> table = [] {
        std::array<float, kEwaTableSize> t{};
        const float k = -2.0f / 4095.0f;
        for (int i = 0; i < kEwaTableSize; ++i) t[size_t(i)] = std::exp(float(i) * k);
        return t;
    }();
    return table.data();
}

// max(0, trunc(log2f(x))) for x > 0, and 0 otherwise (NaN included). Below
// 1 log2f gives no more than 0. From 1 to 2^64, where the mantissa lies
// 2^-10 or more from both ends of its binade, the exponent: log2 x lies at
// least 7e-4 from an integer there, and log2f (logf times a rounded 1/ln 2,
// each a rounding or so off) errs by less than 3e-5, so it truncates to
// the exponent too. Elsewhere, and for infinity, log2f itself.
int ewaLevel(float x) {
    if (!(x > 0.0f)) return 0;
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int exponent = int(bits >> 23) - 127;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent < 0) return 0; // log2 x < 0: trunc gives 0 or less
    if (exponent < 64 && mantissa >= (1u << 13) && mantissa <= 0x7FFFFFu - (1u << 13)) return exponent;
    return std::max(truncateToTexel(log2f(x)), 0);
}

Color bilinearSample(TexelBuffer* level, const V2f& p, const V2i& size) {
    if (size.x <= 0 || size.y <= 0) return kNoTexels;
    const float fx = fractionalPart(p.x), fy = fractionalPart(p.y);
    const int x0 = truncateToTexel(std::floor(p.x)), y0 = truncateToTexel(std::floor(p.y));
    Color t[4]; // (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1)
    level->readBilinearTexels(V2i(x0, y0), t);
    const Color top = colorLerp(t[1], t[0], fx);
    const Color bottom = colorLerp(t[3], t[2], fx);
    return colorLerp(bottom, top, fy);
}

ChainTexture::ChainTexture(TexelBuffer* level0) : level0(level0) {
    level0->retain();
    const V2i size = level0->getSize();
    width = size.x;
    height = size.y;
    for (TexelBuffer* level = level0; level; level = level->getNextLevel()) {
        levels.push_back(level);
        levelSizes.push_back(level->getSize());
    }
    hasMipLevels = level0->getNextLevel() != nullptr;
}

ChainTexture::~ChainTexture() { level0->release(); }

bool ChainTexture::lookupMinMax(const V2f& lower, const V2f& upper, float& minimum,
                                float& maximum, bool alpha) const {
    return getTexelValueRange(level0, lower, upper, V2i(width, height), minimum, maximum, alpha);
}

bool ChainTexture::isHighPrecision() const { return unsigned(level0->getFormat().x) > 8u; }

Color SimpleTexture::lookup(Color& out, const V2f& uv, const V2f&, const V2f&) const {
    if (width <= 0 || height <= 0) return out = kNoTexels;
    const int x = truncateToTexel(float(width) * uv.x - 0.5f);
    const int y = truncateToTexel(float(height) * uv.y - 0.5f);
    TexelLevelLock hold(level0);
    return level0->readTexel(out, wrapTexel(x, y, V2i(width, height)));
}

Color MipMapTexture::lookup(Color& out, const V2f& uv, const V2f& du, const V2f& dv) const {
    const V2f d1 = clampDerivative(du, 2.0f), d2 = clampDerivative(dv, 2.0f);
    const float len = std::sqrt(longerSquaredLength(d1, d2, width, height));
    const LevelBlend choice = chooseLevels(len, hasMipLevels, levels.size());
    TexelBuffer* first = levels[size_t(choice.first)];
    const V2i size = first->getSize();
    const V2f p(float(size.x) * uv.x - 0.5f, float(size.y) * uv.y - 0.5f);
    if (!choice.blend || choice.t == 1.0f) return out = bilinearSample(first, p, size);
    TexelBuffer* second = levels[size_t(choice.second)];
    const Color c0 = bilinearSample(first, p, size);
    const Color c1 = bilinearSample(second, V2f(p.x * 0.5f, p.y * 0.5f), second->getSize());
    return out = colorLerp(c0, c1, choice.t);
}

Color PrepassMipMapTexture::lookup(Color& out, const V2f& uv, const V2f& du, const V2f& dv) const {
    const V2f d1 = clampDerivative(du, 2.0f), d2 = clampDerivative(dv, 2.0f);
    const float s = longerSquaredLength(d1, d2, width, height);
    size_t i = 0;
    if (hasMipLevels && s >= 1.0f) {
        const int chosen = truncateToTexel(std::floor(0.5f * log2f(s)));
        i = std::min(size_t(std::max(chosen, 0)), levels.size() - 1);
        if (i + 1 < levels.size()) {
            // Loads the next coarser level ahead of later trilinear lookups.
            TexelBuffer* next = levels[i + 1];
            TexelLevelLock hold(next);
            Color ignored;
            next->readTexel(ignored, V2i(0, 0));
        }
    }
    TexelBuffer* level = levels[i];
    const V2i size = level->getSize();
    return out = bilinearSample(level, V2f(float(size.x) * uv.x, float(size.y) * uv.y), size);
}

Color AnisoTexture::lookup(Color& out, const V2f& uv, const V2f& du, const V2f& dv) const {
    const V2f d1 = clampDerivative(du, 2.0f), d2 = clampDerivative(dv, 2.0f);
    const V2f a(float(width) * d1.x, float(height) * d1.y);
    const V2f b(float(width) * d2.x, float(height) * d2.y);
    const float a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y;
    const V2f major = b2 > a2 ? b : a, minor = b2 > a2 ? a : b;
    const float l2 = std::max(a2, b2);
    float ratio = 1.0f;
    if (l2 > 0.0f) {
        const float along = (major.x * minor.x + major.y * minor.y) / l2;
        const V2f perp(minor.x - major.x * along, minor.y - major.y * along);
        const float p2 = perp.x * perp.x + perp.y * perp.y;
        // Parallel derivatives have no perpendicular part: the most probes.
        ratio = p2 > 0.0f ? std::sqrt(l2 / p2) : 6.0f;
        if (!(ratio >= 1.0f)) ratio = 1.0f;
        ratio = std::min(ratio, 6.0f);
    }
    const int n = int(ratio);
    const float inverseN = 1.0f / float(n);
    const LevelBlend choice = chooseLevels(std::sqrt(l2) / float(n), hasMipLevels, levels.size());
    TexelBuffer* first = levels[size_t(choice.first)];
    TexelBuffer* second = levels[size_t(choice.second)];
    const V2i size = first->getSize(), secondSize = second->getSize();
    const float back = (1.0f - inverseN) * 0.5f;
    V2f start(float(size.x) * uv.x - major.x * back, float(size.y) * uv.y - major.y * back);
    Color acc(0, 0, 0, 0);
    // An exact level (t = 1) gives the second level no weight.
    const bool oneLevel = !choice.blend || choice.t == 1.0f;
    for (int k = 0; k < n; ++k) {
        if (oneLevel) {
            acc = colorAdd(acc, bilinearSample(first, start, size));
        } else {
            const Color c0 = bilinearSample(first, start, size);
            const Color c1 = bilinearSample(second, V2f(start.x * 0.5f, start.y * 0.5f), secondSize);
            acc = colorAdd(acc, colorLerp(c0, c1, choice.t));
        }
        start = V2f(start.x + major.x * inverseN, start.y + major.y * inverseN);
    }
    return out = colorScale(acc, inverseN);
}

EWATexture::EWATexture(TexelBuffer* level0) : ChainTexture(level0) { (void)ewaWeightTable(); }

Color EWATexture::lookup(Color& out, const V2f& uv, const V2f& du, const V2f& dv) const {
    // Step 1: the derivatives in level-0 texels.
    const V2f d1 = clampDerivative(du, 0.5f), d2 = clampDerivative(dv, 0.5f);
    const float ux = float(width) * d1.x, vx = float(height) * d1.y;
    const float uy = float(width) * d2.x, vy = float(height) * d2.y;
    // Steps 2-4: the ellipse, its axes and the cap on their ratio.
    double A = double(vx) * vx + double(vy) * vy + 1.0;
    double B = -2.0 * (double(ux) * vx + double(uy) * vy);
    double C = double(ux) * ux + double(uy) * uy + 1.0;
    double F = A * C - B * B * 0.25;
    const float root = std::sqrt(float((A - C) * (A - C) + B * B));
    float minor = std::sqrt(float(2.0 * F / (A + C + root)));
    if (float((A + C + root) / (A + C - root)) > 400.0f) {
        // The major axis matters only here.
        const float major = std::sqrt(float(2.0 * F / (A + C - root)));
        minor = 0.05f * major;
        const float theta = 0.5f * std::atan2(float(B), float(C - A));
        const float s = std::sin(theta), c = std::cos(theta);
        const double major2 = double(major) * major, minor2 = double(minor) * minor;
        A = major2 * s * s + minor2 * c * c;
        C = major2 * c * c + minor2 * s * s;
        B = (major2 - minor2) * std::sin(2.0f * theta);
        F = major2 * minor2;
    }
    // Step 5: the level where the minor axis spans about 1.5 to 3 texels.
    int L = ewaLevel(minor * 0.6666667f - 0.5f);
    TexelBuffer* level = level0;
    V2i size(width, height);
    if (hasMipLevels && L >= 1) {
        L = std::min(L, int(levels.size()) - 1);
        level = levels[size_t(L)];
        size = levelSizes[size_t(L)];
        // F / 4^L: the product with the exact power of two is the same
        // correctly rounded quotient, without the division's wait.
        F *= std::bit_cast<double>(uint64_t(1023 - 2 * std::min(L, 15)) << 52);
    } else {
        L = 0;
    }
    // Steps 6-8: centre, bounding box, acceptance.
    const int lw = size.x, lh = size.y;
    if (lw <= 0 || lh <= 0) return out = kNoTexels;
    const V2f centre(fractionalPart(uv.x) * float(lw) - 0.5f, fractionalPart(uv.y) * float(lh) - 0.5f);
    const double det = 4.0 * A * C - B * B;
    if (!(F > 0.0) || !(det > 0.0)) return out = bilinearSample(level, centre, size);
    const float ex = std::sqrt(float(4.0 * F * C / det)), ey = std::sqrt(float(4.0 * F * A / det));
    const int uMin = truncateToTexel(std::floor(centre.x - ex)), uMax = truncateToTexel(std::ceil(centre.x + ex));
    const int vMin = truncateToTexel(std::floor(centre.y - ey)), vMax = truncateToTexel(std::ceil(centre.y + ey));
    const double P = (L == 0 && std::min(uMax - uMin, vMax - vMin) < 8) ? 3.0 : 1.0;
    // Steps 9-11: the weighted sum, in the level's own typed loop.
    EllipseFootprint footprint;
    footprint.A = A;
    footprint.B = B;
    footprint.C = C;
    footprint.F = F;
    footprint.limit = P * F;
    footprint.centre = centre;
    footprint.uMin = uMin;
    footprint.uMax = uMax;
    footprint.vMin = vMin;
    footprint.vMax = vMax;
    footprint.inside = uMin >= 0 && uMax < lw && vMin >= 0 && vMax < lh;
    footprint.table = ewaWeightTable();
    footprint.tableSize = kEwaTableSize;
    Color acc(0, 0, 0, 0);
    float sum = 0.0f;
    level->accumulateEllipseTexels(footprint, acc, sum);
    if (sum >= 0.01f) return out = colorScale(acc, 1.0f / sum);
    return out = bilinearSample(level, centre, size);
}

} // namespace kx

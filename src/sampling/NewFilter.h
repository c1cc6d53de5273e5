// One-dimensional pixel filters on the domain [-2, 2] and the per-level
// weight tables that the edge samplers reconstruct from: how much of a
// target pixel's filter falls on every sub-pixel triangle of it and of its
// neighbours.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace kx {

class AASettingsBase;

// Sub-pixel triangles of level L: 4 quadrants at level 0, then 2 x 4^L
// (8, 32, 128, 512 for levels 1 to 4).
inline constexpr int32_t triangleCount(int32_t level) { return level == 0 ? 4 : 2 << (2 * level); }

// Weights are evaluated only while tables and kernels are built, never per
// sample, so the one virtual weight per class costs nothing that matters.
// Immutable after construction apart from the block count that the table
// build records.
class NewFilter {
public:
    // Stores `wide` (a filterSize component above 1) and the settings' filter.
    explicit NewFilter(const AASettingsBase& settings);
    virtual ~NewFilter() = default;

    // Fills `out` (cols x rows floats, row-major) with the kernel sampled
    // radially around the centre cell; the entries sum to 1.
    virtual void buildKernel(int32_t cols, int32_t rows, float* out) const;
    // The same for sub-pixel cells of `level`, with sx, sy the filter size in
    // pixels.
    virtual void buildScaledKernel(float sx, float sy, int32_t cols, int32_t rows, float* out,
                                   int32_t level) const;
    // The filter's weight at `x`, 0 outside its domain.
    [[nodiscard]] virtual float weight(float x) const = 0;

    // Sets tableBlocks (3 when wide, else 1) and fills tables[minLevel] to
    // tables[maxLevel] (lower entries are left empty). Table L holds
    // tableBlocks^2 blocks of triangleCount(L) floats, entry
    // (by * tableBlocks + bx) * triangleCount(L) + t: the share of the target
    // pixel's filter on triangle t of the source pixel offset by
    // (bx - (tableBlocks - 1) / 2, by - (tableBlocks - 1) / 2); each table
    // sums to 1. fw, fh: filter width and height in pixels (> 0). False, with
    // an ERROR and the tables untouched, unless 0 <= minLevel <= maxLevel,
    // 1 <= maxLevel <= kMaxTableLevel and the weights have a non-zero sum.
    [[nodiscard]] bool buildLevelTables(std::vector<std::vector<float>>& tables, float fw, float fh,
                                        int32_t minLevel, int32_t maxLevel);

    static constexpr int32_t kMaxTableLevel = 4;

    bool wide;
    int32_t filterType;
    int32_t tableBlocks = 1;
};

// A new filter for the edge samplers, owned by the caller: the box filter
// when both filterSize components are at most 1, else the class of `filter`
// (the box filter for Box and for values without a class).
[[nodiscard]] NewFilter* createPixelFilter(const AASettingsBase& settings);

class NewBoxFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    [[nodiscard]] float weight(float x) const override { return x >= -2.0f && x <= 2.0f ? 1.0f : 0.0f; }
};

class NewTriFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    [[nodiscard]] float weight(float x) const override {
        if (x < -2.0f || x >= 2.0f) return 0.0f;
        return x < 0.0f ? 1.0f + x / 2.0f : 1.0f - x / 2.0f;
    }
};

// The cubic B-spline.
class NewCubicFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    [[nodiscard]] float weight(float x) const override {
        if (x < -2.0f || x >= 2.0f) return 0.0f;
        const float a = std::fabs(x);
        if (a < 1.0f) return (3.0f * a * a * a - 6.0f * a * a + 4.0f) * 0.16666667f;
        const float b = 2.0f - a;
        return b * b * b * 0.16666667f;
    }
};

// Catmull-Rom.
class NewCatromFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    [[nodiscard]] float weight(float x) const override {
        if (x < -2.0f || x >= 2.0f) return 0.0f;
        const float a = std::fabs(x);
        if (a < 1.0f) return (3.0f * a * a * a - 5.0f * a * a + 2.0f) * 0.5f;
        return (-a * a * a + 5.0f * a * a - 8.0f * a + 4.0f) * 0.5f;
    }
};

// Mitchell-Netravali with B = C = 1/3.
class NewMitchellFilterr final : public NewFilter {
public:
    explicit NewMitchellFilterr(const AASettingsBase& settings);
    [[nodiscard]] float weight(float x) const override {
        if (x < -2.0f || x >= 2.0f) return 0.0f;
        const float a = std::fabs(x);
        if (a < 1.0f) return p0 + p2 * a * a + p3 * a * a * a;
        return q0 + q1 * a + q2 * a * a + q3 * a * a * a;
    }

    float p0, p2, p3, q0, q1, q2, q3;
};

class NewGaussFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    [[nodiscard]] float weight(float x) const override {
        if (x < -2.0f || x >= 2.0f) return 0.0f;
        return std::exp2(-x * x);
    }
};

// The two-lobe Lanczos kernel of 0.7 x, with pi taken as 3.1415.
class NewLanczosFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    [[nodiscard]] float weight(float x) const override {
        if (x < -2.0f || x >= 2.0f) return 0.0f;
        if (x == 0.0f) return 1.0f;
        return std::sin(1.099525f * x) * std::sin(6.283f * 0.35f * x) /
               (19.738045f * x * x * 0.35f * 0.35f);
    }
};

// 0 at the centre, rising linearly to 1 at the edge.
class NewDovraFilterr final : public NewFilter {
public:
    using NewFilter::NewFilter;
    [[nodiscard]] float weight(float x) const override {
        if (x < -2.0f || x >= 2.0f) return 0.0f;
        return std::fabs(x) / 2.0f;
    }
};

} // namespace kx

#include "sampling/NewFilter.h"

#include "config/AASettings.h"
#include "core/Log.h"

#include <cstdlib>
#include <utility>

namespace kx {

namespace {

constexpr float kThird = 0.33333334f;

// Vertices of the triangles of one sub-pixel square, in pixel units.
struct TriangleCorners {
    float x[3];
    float y[3];
};

// The two triangles of square (c, r) of a d x d pixel whose top-left corner
// is at (left, top); y grows downwards, with the rows. Even squares are cut
// from top-right to bottom-left, odd ones from top-left to bottom-right; the
// first triangle is the one that has the square's top edge.
void squareTriangles(float left, float top, float cell, int32_t c, int32_t r, TriangleCorners out[2]) {
    const float x0 = left + static_cast<float>(c) * cell;
    const float y0 = top + static_cast<float>(r) * cell;
    const float x1 = x0 + cell;
    const float y1 = y0 + cell;
    if ((c + r) % 2 == 0) {
        out[0] = {{x0, x1, x0}, {y0, y0, y1}};
        out[1] = {{x1, x1, x0}, {y0, y1, y1}};
    } else {
        out[0] = {{x0, x1, x1}, {y0, y0, y1}};
        out[1] = {{x0, x1, x0}, {y0, y1, y1}};
    }
}

// The finest table: the filter at each triangle's centroid, in filter units,
// divided by the sum of all entries. False when the sum is 0.
bool fillFinestTable(const NewFilter& filter, std::vector<float>& table, int32_t blocks, float fw, float fh,
                     int32_t level) {
    const int32_t d = 1 << level;
    const int32_t count = triangleCount(level);
    const float cell = 1.0f / static_cast<float>(d);
    const float scaleX = 4.0f / fw;
    const float scaleY = 4.0f / fh;
    table.assign(static_cast<size_t>(blocks * blocks * count), 0.0f);
    float sum = 0.0f;
    for (int32_t by = 0; by < blocks; ++by) {
        for (int32_t bx = 0; bx < blocks; ++bx) {
            const float left = static_cast<float>(bx - (blocks - 1) / 2) - 0.5f;
            const float top = static_cast<float>(by - (blocks - 1) / 2) - 0.5f;
            float* entry = &table[static_cast<size_t>((by * blocks + bx) * count)];
            for (int32_t r = 0; r < d; ++r) {
                for (int32_t c = 0; c < d; ++c) {
                    TriangleCorners tri[2];
                    squareTriangles(left, top, cell, c, r, tri);
                    for (int32_t k = 0; k < 2; ++k) {
                        const float u =
                            (tri[k].x[0] * scaleX + tri[k].x[1] * scaleX + tri[k].x[2] * scaleX) * kThird;
                        const float v =
                            (tri[k].y[0] * scaleY + tri[k].y[1] * scaleY + tri[k].y[2] * scaleY) * kThird;
                        const float w = filter.weight(u) * filter.weight(v);
                        entry[2 * (r * d + c) + k] = w;
                        sum += w;
                    }
                }
            }
        }
    }
    if (sum == 0.0f) return false;
    const float inverse = 1.0f / sum;
    for (float& w : table) w *= inverse;
    return true;
}

// Table `level` from table level + 1. Of the four finer squares of a square,
// one lies wholly above its diagonal, one wholly below, and the diagonal
// halves both triangles of the other two.
void fillCoarserTable(const std::vector<float>& finer, std::vector<float>& table, int32_t blocks, int32_t level) {
    const int32_t count = triangleCount(level);
    const int32_t finerCount = triangleCount(level + 1);
    table.assign(static_cast<size_t>(blocks * blocks * count), 0.0f);
    for (int32_t b = 0; b < blocks * blocks; ++b) {
        const float* fine = &finer[static_cast<size_t>(b * finerCount)];
        float* entry = &table[static_cast<size_t>(b * count)];
        if (level == 0) {
            for (int32_t q = 0; q < 4; ++q) entry[q] = fine[2 * q] + fine[2 * q + 1];
            continue;
        }
        const int32_t d = 1 << level;
        const int32_t fd = 2 * d;
        auto squareSum = [&](int32_t fc, int32_t fr) {
            return fine[2 * (fr * fd + fc)] + fine[2 * (fr * fd + fc) + 1];
        };
        for (int32_t r = 0; r < d; ++r) {
            for (int32_t c = 0; c < d; ++c) {
                const int32_t fc = 2 * c;
                const int32_t fr = 2 * r;
                float above, below, cut;
                if ((c + r) % 2 == 0) { // top-right to bottom-left
                    above = squareSum(fc, fr);
                    below = squareSum(fc + 1, fr + 1);
                    cut = squareSum(fc + 1, fr) + squareSum(fc, fr + 1);
                } else { // top-left to bottom-right
                    above = squareSum(fc + 1, fr);
                    below = squareSum(fc, fr + 1);
                    cut = squareSum(fc, fr) + squareSum(fc + 1, fr + 1);
                }
                entry[2 * (r * d + c)] = above + 0.5f * cut;
                entry[2 * (r * d + c) + 1] = below + 0.5f * cut;
            }
        }
    }
}

// Three radial evaluations per cell, around the cell's distance from the
// centre cell, with per-axis scales; the result is normalised.
void fillKernel(const NewFilter& filter, int32_t cols, int32_t rows, float scaleX, float scaleY, float* out) {
    if (cols <= 0 || rows <= 0) return;
    const int32_t n = cols * rows;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const auto u = static_cast<float>(std::abs(i % cols - cols / 2));
        const auto v = static_cast<float>(std::abs(i / cols - rows / 2));
        auto radial = [&](float offset) {
            const float a = (u + offset) * scaleX;
            const float b = (v + offset) * scaleY;
            return filter.weight(std::sqrt(a * a + b * b));
        };
        out[i] = radial(-0.3f) + radial(0.0f) + radial(0.3f);
        sum += out[i];
    }
    if (sum == 0.0f) return;
    const float inverse = 1.0f / sum;
    for (int32_t i = 0; i < n; ++i) out[i] *= inverse;
}

} // namespace

NewFilter::NewFilter(const AASettingsBase& settings)
    : wide(settings.filterSize.get().x > 1.0f || settings.filterSize.get().y > 1.0f),
      filterType(settings.filter.get()) {}

void NewFilter::buildKernel(int32_t cols, int32_t rows, float* out) const {
    fillKernel(*this, cols, rows, 4.0f / static_cast<float>(cols), 4.0f / static_cast<float>(rows), out);
}

void NewFilter::buildScaledKernel(float sx, float sy, int32_t cols, int32_t rows, float* out, int32_t level) const {
    const auto cells = static_cast<float>(1 << (level + 1));
    fillKernel(*this, cols, rows, 1.0f / (cells * sx * 0.25f), 1.0f / (cells * sy * 0.25f), out);
}

bool NewFilter::buildLevelTables(std::vector<std::vector<float>>& tables, float fw, float fh, int32_t minLevel,
                                 int32_t maxLevel) {
    if (minLevel < 0 || maxLevel < 1 || minLevel > maxLevel || maxLevel > kMaxTableLevel || !(fw > 0.0f) ||
        !(fh > 0.0f)) {
        printMessage(ERROR, kChannelGeneral, "Pixel filter tables: levels %d to %d or size %f x %f out of range",
                     minLevel, maxLevel, fw, fh);
        return false;
    }
    const int32_t blocks = wide ? 3 : 1;
    std::vector<std::vector<float>> built(static_cast<size_t>(maxLevel + 1));
    if (!fillFinestTable(*this, built[maxLevel], blocks, fw, fh, maxLevel)) {
        printMessage(ERROR, kChannelGeneral, "Pixel filter tables: the filter weights sum to 0");
        return false;
    }
    for (int32_t level = maxLevel - 1; level >= minLevel; --level)
        fillCoarserTable(built[level + 1], built[level], blocks, level);
    // Levels below minLevel were only needed on the way down.
    for (int32_t level = 0; level < minLevel; ++level) built[level].clear();
    tableBlocks = blocks;
    tables = std::move(built);
    return true;
}

NewMitchellFilterr::NewMitchellFilterr(const AASettingsBase& settings) : NewFilter(settings) {
    const float b = 0.33333334f;
    const float c = 0.33333334f;
    p0 = (6.0f - 2.0f * b) * 0.16666667f;
    p2 = (12.0f * b - 18.0f + 6.0f * c) * 0.16666667f;
    p3 = (12.0f - 9.0f * b - 6.0f * c) * 0.16666667f;
    q0 = (8.0f * b + 24.0f * c) * 0.16666667f;
    q1 = (-12.0f * b - 48.0f * c) * 0.16666667f;
    q2 = (6.0f * b + 30.0f * c) * 0.16666667f;
    q3 = (-b - 6.0f * c) * 0.16666667f;
}

NewFilter* createPixelFilter(const AASettingsBase& settings) {
    const Vec2<float> size = settings.filterSize.get();
    if (size.x <= 1.0f && size.y <= 1.0f) return new NewBoxFilterr(settings);
    switch (settings.filter.get()) {
    case FilterTriangle: return new NewTriFilterr(settings);
    case FilterCubic: return new NewCubicFilterr(settings);
    case FilterGauss: return new NewGaussFilterr(settings);
    case FilterCatmullRom: return new NewCatromFilterr(settings);
    case FilterLanczos: return new NewLanczosFilterr(settings);
    case FilterMitchell: return new NewMitchellFilterr(settings);
    case FilterDovra: return new NewDovraFilterr(settings);
    default: return new NewBoxFilterr(settings);
    }
}

} // namespace kx

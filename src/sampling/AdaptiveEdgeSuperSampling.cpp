/*
 * Antialiases a tile by sampling pixel corners and then subdividing squares whose samples differ
 * by more than the contrast. After beginTile() the caller repeats nextSamples(), addSample() for
 * the returned samples, and isTileDone() until that returns true; then the buffers can be read.
 * isTileDone() switches between refine(), which splits squares, and trace(), which follows edges
 * into neighbouring squares, and both leave new points in `pending` for the next batch. Grid
 * flags, values and depths are the shared state, which reconstruction walks again, square by
 * square, to form weighted splats and pixel depths.
 */
#include "sampling/AdaptiveEdgeSuperSampling.h"

#include "config/AASettings.h"
#include "core/Log.h"
#include "core/Region.h"
#include "sampling/NewFilter.h"
#include "sampling/RTree.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace kx {

namespace {

// Rates of 0 and below mean level 0, and the result is capped at 3, one below the highest level
// the maximum can reach.
int32_t minLevelOf(int32_t rate) { return rate <= 0 ? 0 : std::min(rate, 3); }
// The result is at least 1, so a pixel spans at least two grid units and its centre falls on a
// grid point.
int32_t maxLevelOf(int32_t rate) { return rate < 2 ? 1 : rate; }

// The running depth of a pixel: the smallest non-negative depth, -1 when there is none.
float combineDepth(float running, float next) {
    // Examples: (-1, 5) gives 5, (5, -1) gives 5 and (5, 3) gives 3. A miss therefore never hides
    // a depth already found.
    if (running < 0.0f || (next >= 0.0f && next < running)) return next;
    return running;
}

float magnitudeSquared(const float* m) { return m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3]; }

// A tile whose grid would not fit 32-bit point indices is refused.
constexpr int64_t kMaxGridPoints = int64_t{1} << 30;

} // namespace

// ---------------------------------------------------------------------------
// EdgeSampleGrid

void EdgeSampleGrid::reset(uint64_t valueChannels, int32_t minLevel, int32_t maxLevel, int32_t gridW,
                           int32_t gridH) {
    channels = valueChannels;
    // Grid units per pixel side. The grid holds two interleaved lattices, corners two units apart
    // and centres between them, so only about half of the integer positions are points. With
    // maxLevel 1 and 4 x 4 pixels the extent is 8 x 8, giving 25 corners and 16 centres.
    const int32_t s = 1 << maxLevel;
    extentX = s * gridW;
    extentY = s * gridH;
    cornersPerRow = extentX / 2 + 1;
    centresPerRow = extentX / 2;
    cornerCount = int64_t{cornersPerRow} * (extentY / 2 + 1);
    const auto points = static_cast<size_t>(cornerCount + int64_t{centresPerRow} * (extentY / 2));
    // One traced-pass entry covers a square of the minimum level, the coarsest square that
    // reconstruction starts from.
    squareSide = 1 << (maxLevel - minLevel);
    squaresPerRow = extentX / squareSide;
    squareRows = extentY / squareSide;
    // Only grows; the used part is cleared.
    if (flags.size() < points) {
        flags.resize(points);
        depths.resize(points);
        values.resize(points * channels);
    }
    std::fill_n(flags.begin(), points, uint8_t{0});
    std::fill_n(depths.begin(), points, -1.0f);
    std::fill_n(values.begin(), points * channels, 0.0f);
    const auto squares = static_cast<size_t>(squaresPerRow) * static_cast<size_t>(squareRows);
    // At least one entry is kept even for an empty grid, because squareOf() then returns 0 and
    // that index has to exist.
    if (tracedPass.size() < std::max<size_t>(squares, 1)) tracedPass.resize(std::max<size_t>(squares, 1));
    std::fill_n(tracedPass.begin(), squares, uint8_t{0});
}

size_t EdgeSampleGrid::squareOf(int32_t gx, int32_t gy) const {
    // Points on the far edges belong to the last square.
    const int32_t c = std::clamp(gx / squareSide, 0, std::max(squaresPerRow - 1, 0));
    const int32_t r = std::clamp(gy / squareSide, 0, std::max(squareRows - 1, 0));
    return static_cast<size_t>(r) * static_cast<size_t>(squaresPerRow) + static_cast<size_t>(c);
}

// ---------------------------------------------------------------------------
// Construction and the tile

AdaptiveEdgeSuperSampling::AdaptiveEdgeSuperSampling(uint64_t channels, bool wantDepth, bool wantMotion,
                                                     const AASettingsBase& settings)
    : AntialiasInterface(channels), settings(settings), contrast(settings.contrast.get()),
      edgeTracing(settings.edgeTracing.get()), diagnose(settings.diagnose.get()), clamp(settings.clamp.get()),
      minValue(settings.minValue.get()), maxValue(settings.maxValue.get()), wantDepth(wantDepth),
      wantMotion(wantMotion), random(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))) {
    // The maximum is raised to the minimum if it is lower. Rates -2 and 1 give levels 0 and 1;
    // rates 4 and 4 give levels 3 and 4. The minimum level thus never exceeds the maximum, which
    // the shifts by their difference rely on.
    const int32_t rMin = std::clamp(settings.minSampleRate.get(), -4, 4);
    const int32_t rMax = std::clamp(settings.maxSampleRate.get(), -4, 4);
    minLevel = minLevelOf(rMin);
    maxLevel = maxLevelOf(std::max(rMin, rMax));
    unitsPerPixel = 1 << maxLevel;
    const Vec2<float> size = settings.filterSize.get();
    // A filter wider than a pixel draws on samples of the neighbouring pixels, so the grid gets a
    // ring of one extra pixel and its origin moves out by one more pixel.
    wideFilter = size.x > 1.0f || size.y > 1.0f;
    border = wideFilter ? 1 : 0;
    borderOffset = wideFilter ? 1.5f : 0.5f;
}

AdaptiveEdgeSuperSampling::~AdaptiveEdgeSuperSampling() = default;

// Resets the state left by the previous tile. An empty tile succeeds with a grid of zero size,
// while a tile that is too large reports an error and returns false; in both cases the sizes stay
// 0, so the later loops have nothing to visit.
bool AdaptiveEdgeSuperSampling::beginTile(const Region& tile) {
    pass = 0;
    phase = 0;
    samplesTaken = 0;
    pending.clear();
    refinedCells.clear();
    traceCells.clear();
    tileW = tileH = gridW = gridH = 0;
    tileX0 = static_cast<float>(tile.x0);
    tileY0 = static_cast<float>(tile.y0);
    // Widened before subtracting, so extreme tile bounds cannot overflow 32 bits and slip past the
    // size test below.
    const int64_t w = int64_t{tile.x1} - tile.x0 + 1;
    const int64_t h = int64_t{tile.y1} - tile.y0 + 1;
    const int64_t s = unitsPerPixel;
    const bool refused = w >= 1 && h >= 1 && (w + 2 * border) * (h + 2 * border) * s * s > kMaxGridPoints;
    if (refused) {
        printMessage(ERROR, kChannelGeneral, "Tile (%d, %d)-(%d, %d) needs a sample grid too large to index",
                     tile.x0, tile.y0, tile.x1, tile.y1);
    } else if (w >= 1 && h >= 1) {
        tileW = static_cast<int32_t>(w);
        tileH = static_cast<int32_t>(h);
        gridW = tileW + 2 * border;
        gridH = tileH + 2 * border;
    }
    grid.reset(channels, minLevel, maxLevel, gridW, gridH);

    // The tables are built once, from the first tile's filter.
    if (weightTables.empty()) {
        const std::unique_ptr<NewFilter> filter(createPixelFilter(settings));
        const Vec2<float> size = settings.filterSize.get();
        // Widths are limited to 1 to 3 pixels, which matches the 3 x 3 block of pixels that
        // splat() spreads a sample over.
        const float fw = std::clamp(size.x, 1.0f, 3.0f);
        const float fh = std::clamp(size.y, 1.0f, 3.0f);
        if (!filter->buildLevelTables(weightTables, fw, fh, minLevel, maxLevel)) {
            // A filter whose weights sum to nothing would leave every pixel
            // 0; the box filter gives a usable image instead.
            printMessage(WARNING, kChannelGeneral, "Pixel filter %d unusable, using the box filter",
                         settings.filter.get());
            NewBoxFilterr box(settings);
            // If the box filter fails as well, the tables stay empty; collectSplats() then
            // produces nothing and the colours remain 0.
            if (!box.buildLevelTables(weightTables, fw, fh, minLevel, maxLevel)) weightTables.clear();
        }
    }
    // Twice the side of a minimum-level square: the nearest-sample searches insert offsets from 0
    // up to and including the side of the square.
    treeGridSide = 1 << (maxLevel - minLevel + 1);
    const auto pixels = static_cast<size_t>(tileW) * static_cast<size_t>(tileH);
    // -1 marks a pixel without a hit, and zero motion is what recordHit() compares the first
    // vector against.
    if (wantDepth) depth.assign(pixels, -1.0f);
    if (wantMotion) motion.assign(pixels * 4, 0.0f);
    return !refused;
}

// Pixel centres lie on whole image coordinates. With 4 units per pixel, tileX0 = 10 and no border,
// gx = 0 maps to 9.5, gx = 2 to 10 and gx = 4 to 10.5.
float AdaptiveEdgeSuperSampling::imageX(int32_t gx) const {
    return static_cast<float>(gx) / static_cast<float>(unitsPerPixel) + tileX0 - borderOffset;
}

float AdaptiveEdgeSuperSampling::imageY(int32_t gy) const {
    return static_cast<float>(gy) / static_cast<float>(unitsPerPixel) + tileY0 - borderOffset;
}

// Inverse of imageX(). Units per pixel is a power of two, so the scaling adds no rounding and
// truncation returns the original index while the coordinate fits a float exactly: 10 gives (10 -
// 10 + 0.5) * 4 = 2.
int32_t AdaptiveEdgeSuperSampling::gridX(float x) const {
    return static_cast<int32_t>((x - tileX0 + borderOffset) * static_cast<float>(unitsPerPixel));
}

int32_t AdaptiveEdgeSuperSampling::gridY(float y) const {
    return static_cast<int32_t>((y - tileY0 + borderOffset) * static_cast<float>(unitsPerPixel));
}

// ---------------------------------------------------------------------------
// Batches and samples

int32_t AdaptiveEdgeSuperSampling::nextSampleId() {
    // Maps a draw from [0, 1) to a whole number from 0 to 256. The factor just below 1 keeps a
    // draw close to 1 from rounding up to 257.
    auto q = [](float d) {
        return static_cast<int32_t>(std::round(257.0f * 0.9999994f * d - 0.5f + 3e-7f));
    };
    const float d1 = random.nextFloat();
    const float d2 = random.nextFloat();
    // Ids are not unique: steps of 256 and 0 give the same id as steps of 0 and 1, namely 256.
    return 256 * q(d2) + q(d1);
}

void AdaptiveEdgeSuperSampling::queueFirstPoints(bool centres, std::vector<Vec2<float>>& out) {
    const int32_t s = unitsPerPixel;
    // Corners need one more row and column than there are pixels, since the far edges are sampled
    // too; centres need one per pixel.
    const int32_t offset = centres ? s / 2 : 0;
    const int32_t rows = centres ? gridH : gridH + 1;
    const int32_t columns = centres ? gridW : gridW + 1;
    if (gridW == 0) return;
    for (int32_t j = 0; j < rows; ++j) {
        for (int32_t i = 0; i < columns; ++i) {
            const int32_t gx = offset + i * s;
            const int32_t gy = offset + j * s;
            // The point is marked before its value arrives, so a later step does not queue it
            // again. The caller must deliver the sample before isTileDone() compares values.
            grid.flagsAt(grid.indexOf(gx, gy)) |= EdgeSampleGrid::kHasValue;
            out.emplace_back(imageX(gx), imageY(gy));
        }
    }
}

// Emits what the last refine() or trace() queued, plus the corners in pass 0 and, when the minimum
// level is at least 1, the pixel centres in pass 1. It does not empty `pending`, so a second call
// without isTileDone() in between would repeat points. The batch can be empty, for instance in the
// tracing step of a pass below the minimum level.
bool AdaptiveEdgeSuperSampling::nextSamples(std::vector<ImageSample>& batch) {
    const size_t before = batch.size();
    auto emit = [&](float x, float y) { batch.push_back(ImageSample{x, y, 0.5f, 0.5f, 0.0f, 0, 0, nextSampleId()}); };
    // The first points go through `pending` too, which the next step empties.
    if (phase == 0 && (pass == 0 || (pass == 1 && minLevel >= 1))) queueFirstPoints(pass == 1, pending);
    for (const Vec2<float>& p : pending) emit(p.x, p.y);
    samplesTaken += static_cast<int64_t>(batch.size() - before);
    return true;
}

// Adds to the stored value, which reset() has set to 0, so a point that receives one sample of
// weight 1 holds exactly that sample. Clamping happens before the contrast test and the filter see
// the value.
void AdaptiveEdgeSuperSampling::accumulateValues(uint32_t point, const float* values, float weight) {
    grid.flagsAt(point) |= EdgeSampleGrid::kHasValue;
    float* stored = grid.valuesAt(point);
    for (uint64_t k = 0; k < channels; ++k) {
        float v = values[k];
        // Not comparable (NaN) counts as below the range.
        if (clamp) v = !(v >= minValue) ? minValue : (v >= maxValue ? maxValue : v);
        stored[k] += weight * v;
    }
}

void AdaptiveEdgeSuperSampling::addSample(const float* values, const ImageSample& sample, const SampleHit& hit) {
    // The sample is matched to its point by position alone, so its x and y must come back as
    // nextSamples() issued them.
    const uint32_t point = grid.indexOf(gridX(sample.x), gridY(sample.y));
    if (point == EdgeSampleGrid::kNoPoint) return;
    accumulateValues(point, values, 1.0f);
    recordHit(point, sample, hit);
}

void AdaptiveEdgeSuperSampling::recordHit(uint32_t point, const ImageSample& sample, const SampleHit& hit) {
    uint8_t& flags = grid.flagsAt(point);
    if (hit.hit) flags |= EdgeSampleGrid::kHit;
    else flags &= static_cast<uint8_t>(~EdgeSampleGrid::kHit);
    grid.depthAt(point) = hit.hit ? hit.distance : -1.0f;
    if (!hit.hit || !wantMotion) return;
    const auto px = static_cast<int32_t>(sample.x - tileX0);
    const auto py = static_cast<int32_t>(sample.y - tileY0);
    if (px < 0 || px >= tileW || py < 0 || py >= tileH) return;
    float* m = &motion[(static_cast<size_t>(py) * tileW + px) * 4];
    // Each pixel keeps the longest motion vector among its hits. Squared lengths suffice for
    // comparing, and on a tie the earlier vector stays.
    if (magnitudeSquared(hit.screenMotion) > magnitudeSquared(m)) std::copy_n(hit.screenMotion, 4, m);
}

// ---------------------------------------------------------------------------
// The pass machine

bool AdaptiveEdgeSuperSampling::isTileDone() {
    // Phase 0 is refinement and phase 1 is edge tracing. Tracing repeats within the same pass as
    // long as it queues points, because each new square may continue the edge; only when it finds
    // none does the pass advance. Without edge tracing, refinement alone advances the pass.
    if (phase == 1) {
        if (!trace()) phase = 0;
    } else {
        if (refine()) return true;
        if (edgeTracing) phase = 1;
    }
    if (phase == 0) ++pass;
    return false;
}

bool AdaptiveEdgeSuperSampling::differs(uint32_t a, uint32_t b) const {
    const float* va = grid.valuesAt(a);
    const float* vb = grid.valuesAt(b);
    for (uint64_t k = 0; k < channels; ++k) {
        // The threshold is absolute for values up to 1 and relative above. With contrast 0.1, 0.2
        // and 0.35 differ (0.15 > 0.1), but 10 and 10.5 do not (0.5 < 1.05). A NaN channel
        // compares false and so marks no difference.
        const float m = std::max({1.0f, std::fabs(va[k]), std::fabs(vb[k])});
        if (std::fabs(va[k] - vb[k]) > contrast * m) return true;
    }
    return false;
}

bool AdaptiveEdgeSuperSampling::differsAt(int32_t ax, int32_t ay, int32_t bx, int32_t by) const {
    const uint32_t a = grid.indexOf(ax, ay);
    const uint32_t b = grid.indexOf(bx, by);
    // A missing point counts as equal, so it cannot trigger a subdivision.
    if (a == EdgeSampleGrid::kNoPoint || b == EdgeSampleGrid::kNoPoint) return false;
    return differs(a, b);
}

void AdaptiveEdgeSuperSampling::queuePosition(int32_t gx, int32_t gy) { pending.emplace_back(imageX(gx), imageY(gy)); }

// Gives a point a value once, either by queueing a sample or by averaging the points a and b.
// Returns true only if a sample was queued; a point shared with a neighbouring square that already
// has its value is left alone.
bool AdaptiveEdgeSuperSampling::newPoint(int32_t gx, int32_t gy, bool sample, int32_t ax, int32_t ay, int32_t bx,
                                         int32_t by) {
    const uint32_t p = grid.indexOf(gx, gy);
    if (p == EdgeSampleGrid::kNoPoint) return false;
    uint8_t& flags = grid.flagsAt(p);
    if (flags & EdgeSampleGrid::kHasValue) return false;
    if (sample) {
        queuePosition(gx, gy);
        flags |= EdgeSampleGrid::kHasValue;
        return true;
    }
    const float* a = grid.valuesAt(grid.indexOf(ax, ay));
    const float* b = grid.valuesAt(grid.indexOf(bx, by));
    float* out = grid.valuesAt(p);
    // Only the values are filled in. The depth stays -1 and the hit flag unset, so interpolated
    // points add nothing to the depth buffer.
    for (uint64_t k = 0; k < channels; ++k) out[k] = 0.5f * a[k] + 0.5f * b[k];
    flags |= EdgeSampleGrid::kHasValue | EdgeSampleGrid::kInterpolated;
    return false;
}

// Subdivides the squares of the current pass and returns true when the tile is finished, either
// because the maximum level is reached or because no sample was queued.
bool AdaptiveEdgeSuperSampling::refine() {
    pending.clear();
    refinedCells.clear();
    traceCells.clear();
    const int32_t p = pass;
    if (p >= maxLevel) return true;
    // With a minimum level above 0 the pixel centres are sampled unconditionally in the next pass,
    // so testing the corners here would be pointless.
    if (p == 0 && minLevel > 0) return false;
    const int32_t S = unitsPerPixel;
    bool queued = false;

    if (p == 0) {
        for (int32_t j = 0; j < gridH; ++j) {
            for (int32_t i = 0; i < gridW; ++i) {
                const int32_t x = i * S;
                const int32_t y = j * S;
                // A pixel gets a centre sample if the ends of either diagonal differ.
                if (!differsAt(x, y, x + S, y + S) && !differsAt(x, y + S, x + S, y)) continue;
                grid.flagsAt(grid.indexOf(x + S / 2, y + S / 2)) |= EdgeSampleGrid::kHasValue;
                queuePosition(x + S / 2, y + S / 2);
                refinedCells.emplace_back(x, y);
                queued = true;
            }
        }
        return !queued;
    }

    // Squares of level p - 1, side c, row by row.
    const int32_t c = 1 << (maxLevel - p + 1);
    // Half and quarter of the side. The pass is below maxLevel here, so c is at least 4 and q at
    // least 1, which keeps the quadrant centres on the grid.
    const int32_t h = c / 2;
    const int32_t q = c / 4;
    // Below the minimum level each square with a centre value is split whatever its contrast.
    const bool forced = p < minLevel;
    // With edge tracing or forced splitting new points are real samples. Otherwise a point is
    // sampled only if the two points it lies between differ, and interpolated if they do not.
    const bool E = edgeTracing || forced;
    for (int32_t y = 0; y + c <= S * gridH; y += c) {
        for (int32_t x = 0; x + c <= S * gridW; x += c) {
            const int32_t cx = x + h;
            const int32_t cy = y + h;
            // A square without a centre value was not split in the previous pass, so it is not
            // split further now.
            if (!grid.hasValue(cx, cy)) continue;
            const bool eL = differsAt(x, y, x, y + c);
            const bool eT = differsAt(x, y, x + c, y);
            const bool eB = differsAt(x, y + c, x + c, y + c);
            const bool eR = differsAt(x + c, y + c, x + c, y);
            const bool kTL = differsAt(cx, cy, x, y);
            const bool kBL = differsAt(cx, cy, x, y + c);
            const bool kBR = differsAt(cx, cy, x + c, y + c);
            const bool kTR = differsAt(cx, cy, x + c, y);
            // Midpoints T, L, B, R and quadrant centres.
            const int32_t tx = x + h, ty = y;
            const int32_t lx = x, ly = y + h;
            const int32_t bx = x + h, by = y + c;
            const int32_t rx = x + c, ry = y + h;
            bool any = false;
            // A quadrant is refined if the centre differs from its outer corner or if one of the
            // square's two edges beside that corner shows a difference.
            if (kTL || forced || eL || eT) {
                any = newPoint(tx, ty, E || eT, x, y, x + c, y);
                // newPoint() stands before `|| any` because it has to run even when an earlier
                // point was queued; the other order would skip it.
                any = newPoint(x + q, y + q, E || kTL, x, y, cx, cy) || any;
                any = newPoint(lx, ly, E || eL, x, y, x, y + c) || any;
                // These cells are the starting points for trace(). Forced passes do not record
                // them, and trace() skips such passes as well.
                if (any && !forced) refinedCells.emplace_back(x, y);
                queued = queued || any;
            }
            // The left midpoint may already have been set by the top-left quadrant. newPoint()
            // then returns false for it, but the cell is still recorded if its centre or bottom
            // midpoint is new.
            if (kBL || forced || eL || eB) {
                any = newPoint(lx, ly, E || eL, x, y + c, x, y);
                any = newPoint(x + q, y + h + q, E || kBL, x, y + c, cx, cy) || any;
                any = newPoint(bx, by, E || eB, x, y + c, x + c, y + c) || any;
                if (any && !forced) refinedCells.emplace_back(x, y + h);
                queued = queued || any;
            }
            if (kBR || forced || eB || eR) {
                any = newPoint(bx, by, E || eB, x + c, y + c, x, y + c);
                any = newPoint(x + h + q, y + h + q, E || kBR, x + c, y + c, cx, cy) || any;
                any = newPoint(rx, ry, E || eR, x + c, y + c, x + c, y) || any;
                if (any && !forced) refinedCells.emplace_back(x + h, y + h);
                queued = queued || any;
            }
            if (kTR || forced || eT || eR) {
                any = newPoint(rx, ry, E || eR, x + c, y, x + c, y + c);
                any = newPoint(x + h + q, y + q, E || kTR, x + c, y, cx, cy) || any;
                any = newPoint(tx, ty, E || eT, x + c, y, x, y) || any;
                if (any && !forced) refinedCells.emplace_back(x + h, y);
                queued = queued || any;
            }
        }
    }
    return !queued;
}

// Follows edges out of the recently refined or traced cells into their neighbours. Returns true if
// new points were queued, which makes isTileDone() call it again for the cells collected here.
bool AdaptiveEdgeSuperSampling::trace() {
    pending.clear();
    const int32_t p = pass;
    if (p < minLevel) return false;
    // The cells to examine move to `traceCells`, so that traceSquare() can collect the next round
    // in `refinedCells` while this loop runs.
    traceCells.swap(refinedCells);
    refinedCells.clear();
    // Side of the cells recorded in this pass: a whole pixel in pass 0, half a pixel in pass 1.
    const int32_t a = 1 << (maxLevel - p);
    const int32_t w = unitsPerPixel * gridW;
    const int32_t hgt = unitsPerPixel * gridH;
    bool queued = false;
    for (const Vec2<int32_t>& cell : traceCells) {
        const int32_t x = cell.x;
        const int32_t y = cell.y;
        const int32_t cx = x + a / 2;
        const int32_t cy = y + a / 2;
        if (!grid.hasValue(cx, cy)) continue;
        // If the centre matches the four corners there is no edge inside the cell to follow.
        if (!differsAt(cx, cy, x, y) && !differsAt(cx, cy, x, y + a) && !differsAt(cx, cy, x + a, y + a) &&
            !differsAt(cx, cy, x + a, y))
            continue;
        const bool eL = differsAt(x, y, x, y + a);
        const bool eT = differsAt(x, y, x + a, y);
        const bool eB = differsAt(x, y + a, x + a, y + a);
        const bool eR = differsAt(x + a, y + a, x + a, y);
        // Neighbours outside the grid are skipped; the far sides are tested against the grid
        // extent in units.
        const bool up = y - a >= 0;
        const bool left = x - a >= 0;
        const bool right = x + a < w;
        const bool down = y + a < hgt;
        // A difference along a side means the edge crosses it, so the square beyond is sampled
        // too.
        if (eT && up) traceSquare(x, y - a, a, queued);
        if (eL && left) traceSquare(x - a, y, a, queued);
        if (eR && right) traceSquare(x + a, y, a, queued);
        if (eB && down) traceSquare(x, y + a, a, queued);
        // A diagonal neighbour shares only a corner, and a difference on either side meeting at
        // that corner is enough to visit it.
        if ((eT || eL) && up && left) traceSquare(x - a, y - a, a, queued);
        if ((eT || eR) && up && right) traceSquare(x + a, y - a, a, queued);
        if ((eB || eL) && down && left) traceSquare(x - a, y + a, a, queued);
        if ((eB || eR) && down && right) traceSquare(x + a, y + a, a, queued);
    }
    return queued;
}

void AdaptiveEdgeSuperSampling::traceSquare(int32_t x, int32_t y, int32_t side, bool& queuedAny) {
    // Records the latest pass that traced into this minimum-level square. Reconstruction reads it
    // to tell that finer samples lie inside a cell that was not split. Pass 0 writes 0, the same
    // as an untraced square.
    grid.tracedPassAt(x, y) = static_cast<uint8_t>(pass);
    const int32_t points[5][2] = {{x, y}, {x, y + side}, {x + side, y + side}, {x + side, y},
                                  {x + side / 2, y + side / 2}};
    bool queued = false;
    for (const auto& pt : points) {
        const uint32_t i = grid.indexOf(pt[0], pt[1]);
        if (i == EdgeSampleGrid::kNoPoint) continue;
        uint8_t& flags = grid.flagsAt(i);
        // Cells overlap at their corners, so the flag stops a point from being queued twice in one
        // round. As only squares with new points are kept, tracing ends once nothing new is
        // reached.
        if (flags & (EdgeSampleGrid::kHasValue | EdgeSampleGrid::kTraceQueued)) continue;
        queuePosition(pt[0], pt[1]);
        flags |= EdgeSampleGrid::kTraceQueued;
        queued = true;
    }
    if (queued) refinedCells.emplace_back(x, y);
    queuedAny = queuedAny || queued;
}

// ---------------------------------------------------------------------------
// Reconstruction

void AdaptiveEdgeSuperSampling::printSamplesPerPixel() const {
    // Samples on the border and far edges count too, so the figure exceeds the per-pixel rate: an
    // unrefined 4 x 4 tile without border takes 25 corners and reports 1.5625.
    const double pixels = static_cast<double>(tileW) * tileH;
    printMessage(VERBOSE, kChannelGeneral, "Samples taken per pixel: %f",
                 pixels > 0 ? static_cast<double>(samplesTaken) / pixels : 0.0);
}

void AdaptiveEdgeSuperSampling::collectSplats() {
    splats.clear();
    if (gridW == 0 || weightTables.empty()) return;
    // Starts from squares of the minimum level, since the weight tables are indexed from that
    // level.
    const int32_t m = 1 << (maxLevel - minLevel);
    for (int32_t y = 0; y + m <= unitsPerPixel * gridH; y += m)
        for (int32_t x = 0; x + m <= unitsPerPixel * gridW; x += m) resolveCell(x, y, m, minLevel);
}

void AdaptiveEdgeSuperSampling::resolveCell(int32_t x, int32_t y, int32_t s, int32_t level) {
    // Descends where the centre has a value. Three quadrants are handled by recursion and the
    // bottom-right one by continuing the loop with moved coordinates.
    while (level < maxLevel && grid.hasValue(x + s / 2, y + s / 2)) {
        const int32_t half = s / 2;
        resolveCell(x, y, half, level + 1);
        resolveCell(x + half, y, half, level + 1);
        resolveCell(x, y + half, half, level + 1);
        x += half;
        y += half;
        s = half;
        ++level;
    }
    // The cell was not split, but tracing in a later pass left finer samples in its square, so its
    // area is shared out among the nearest samples instead of just the corners.
    if (edgeTracing && level < maxLevel && level < grid.tracedPassAt(x, y)) {
        resolveNearest(x, y, s);
        return;
    }
    auto point = [this](int32_t gx, int32_t gy) { return grid.indexOf(gx, gy); };
    // An unsplit pixel has four weights, one for each corner. Finer cells are divided into two
    // triangles, each taking the value of one end of a diagonal.
    if (level == 0) {
        splat(x, y, 0, 0, 0, point(x, y));
        splat(x + s, y, 1, 0, 0, point(x + s, y));
        splat(x, y + s, 0, 1, 0, point(x, y + s));
        splat(x + s, y + s, 1, 1, 0, point(x + s, y + s));
        return;
    }
    // Uses the diagonal whose ends have values. At the finest level only one exists: in the unit
    // square at (0, 0) the points (0, 0) and (1, 1) are on the grid, while (1, 0) and (0, 1) are
    // not.
    if (grid.hasValue(x, y) && grid.hasValue(x + s, y + s)) {
        splat(x, y, 0, 0, level, point(x, y));
        splat(x + s, y + s, 1, 1, level, point(x + s, y + s));
    } else {
        splat(x + s, y, 1, 0, level, point(x + s, y));
        splat(x, y + s, 0, 1, level, point(x, y + s));
    }
}

void AdaptiveEdgeSuperSampling::resolveNearest(int32_t x, int32_t y, int32_t s) {
    // Tracing in pass p also samples the centres of its squares, half a side in, so the samples
    // lie on the lattice of level p + 1. For pass 1 and maxLevel 3, v is 2 and q is 2.
    const int32_t v = grid.tracedPassAt(x, y) + 1;
    const int32_t q = 1 << std::max(maxLevel - v, 0);
    RTree tree(4, treeGridSide);
    for (int32_t j = 0; j <= s; j += q)
        for (int32_t i = 0; i <= s; i += q)
            if (grid.hasValue(x + i, y + j)) tree.insert(i, j);
    for (int32_t j = 0; j <= s; j += q) {
        for (int32_t i = 0; i <= s; i += q) {
            // Visits alternate nodes like the dark fields of a chessboard, so each small square
            // has exactly one diagonal with visited ends and receives two triangles. With s / q =
            // 4, 13 of the 25 nodes cover 16 squares with 32 triangles.
            if ((i / q + j / q) % 2 != 0) continue;
            int32_t nx = 0;
            int32_t ny = 0;
            bool found = false;
            (void)tree.findNearest(i, j, nx, ny, found);
            // The square's sampled corners are always in the tree; without
            // any the triangles take nothing rather than a stray point.
            const uint32_t point = found ? grid.indexOf(x + nx, y + ny) : EdgeSampleGrid::kNoPoint;
            // Each test asks whether the small square on that side of the node lies within the
            // cell. The node is its bottom-right corner here, then its top-right, bottom-left and
            // top-left.
            if (i > 0 && j > 0) splat(x + i, y + j, 1, 1, v, point);
            if (i > 0 && j < s) splat(x + i, y + j, 1, 0, v, point);
            if (i < s && j > 0) splat(x + i, y + j, 0, 1, v, point);
            if (i < s && j < s) splat(x + i, y + j, 0, 0, v, point);
        }
    }
}

// Converts a cell corner into a pixel and a weight index. dx and dy tell which corner of its cell
// the point is, 1 meaning right or bottom.
void AdaptiveEdgeSuperSampling::splat(int32_t gx, int32_t gy, int32_t dx, int32_t dy, int32_t level,
                                      uint32_t point) {
    if (point == EdgeSampleGrid::kNoPoint) return;
    const int32_t S = unitsPerPixel;
    int32_t px = gx / S;
    int32_t py = gy / S;
    int32_t mx = gx % S;
    int32_t my = gy % S;
    // A point on a pixel boundary that is the right corner of its cell belongs to the pixel on the
    // left, where it sits at offset S instead of 0.
    if (mx == 0 && dx == 1) {
        --px;
        mx = S;
    }
    if (my == 0 && dy == 1) {
        --py;
        my = S;
    }
    int32_t triangle;
    if (level == 0) {
        triangle = 2 * dy + dx;
    } else {
        // Finds the cell's column and row within the pixel, two triangles per cell. With maxLevel
        // 2, level 1 and point (8, 4) as bottom-right corner, the pixel is (1, 0) and the offset
        // (4, 4); unit is 2, c and r are 1, and the triangle is 2 * (1 * 2 + 1) + 1 = 7.
        const int32_t unit = 1 << (maxLevel - level);
        const int32_t c = mx / unit - dx;
        const int32_t r = my / unit - dy;
        triangle = 2 * (r * (1 << level) + c) + dy;
    }
    const bool hit = (grid.flagsAt(point) & EdgeSampleGrid::kHit) != 0;
    const int32_t levelIndex = level - minLevel;
    if (!wideFilter) {
        if (px < 0 || px >= tileW || py < 0 || py >= tileH) return;
        splats.push_back(Splat{py * tileW + px, levelIndex, triangle, point, hit});
        return;
    }
    const int32_t count = triangleCount(level);
    for (int32_t oy = -1; oy <= 1; ++oy) {
        const int32_t ty = py + oy;
        // The outer ring of grid pixels only supplies samples and has no output pixel, hence the
        // range from 1 to gridH - 2.
        if (ty < 1 || ty > gridH - 2) continue;
        for (int32_t ox = -1; ox <= 1; ++ox) {
            const int32_t tx = px + ox;
            if (tx < 1 || tx > gridW - 2) continue;
            // The weight tables hold nine blocks, one per position of the sample's pixel relative
            // to the receiving one. For the receiver to the right (ox = 1, oy = 0) the sample lies
            // to its left, which is block 1 * 3 + 0 = 3.
            splats.push_back(Splat{(ty - 1) * tileW + (tx - 1), levelIndex,
                                   triangle + ((1 - oy) * 3 + (1 - ox)) * count, point, hit});
        }
    }
}

void AdaptiveEdgeSuperSampling::accumulatePixel(int32_t pixel, int32_t levelIndex, int32_t triangle, bool,
                                                const float* values) {
    const float w = weightOf(levelIndex, triangle);
    float* out = &colour[static_cast<size_t>(pixel) * channels];
    for (uint64_t k = 0; k < channels; ++k) out[k] += w * values[k];
}

void AdaptiveEdgeSuperSampling::resolveDiagnostic() {
    const int32_t S = unitsPerPixel;
    // A pixel owns S * S / 2 grid points, so a fully sampled pixel shows 1. With S = 4, a corner
    // and a centre alone give 2 / 8 = 0.25. Interpolated points count as well, as they carry the
    // value flag.
    const float inverse = 1.0f / (static_cast<float>(S * S) / 2.0f);
    for (int32_t py = 0; py < tileH; ++py) {
        for (int32_t px = 0; px < tileW; ++px) {
            const int32_t x0 = (px + border) * S;
            const int32_t y0 = (py + border) * S;
            int32_t n = 0;
            // The upper bounds are exclusive, so points on a shared edge are counted for one pixel
            // only.
            for (int32_t gy = y0; gy < y0 + S; ++gy)
                for (int32_t gx = x0; gx < x0 + S; ++gx)
                    if (grid.hasValue(gx, gy)) ++n;
            float* out = &colour[(static_cast<size_t>(py) * tileW + px) * channels];
            std::fill_n(out, channels, static_cast<float>(n) * inverse);
        }
    }
}

const float* AdaptiveEdgeSuperSampling::getColorBuffer() {
    // Starts from zero on each call, so calling twice does not add the splats twice. The returned
    // pointer refers to this buffer and is overwritten by the next call.
    colour.assign(static_cast<size_t>(tileW) * static_cast<size_t>(tileH) * channels, 0.0f);
    if (diagnose) {
        resolveDiagnostic();
        return colour.data();
    }
    printSamplesPerPixel();
    collectSplats();
    for (const Splat& s : splats)
        AdaptiveEdgeSuperSampling::accumulatePixel(s.pixel, s.levelIndex, s.triangle, s.hit, grid.valuesAt(s.point));
    // The weighted sums are returned as they are, without dividing by a total, so normalisation
    // rests on the weight tables.
    return colour.data();
}

// Depth counterpart of resolveNearest(): it looks up the same nodes and nearest samples, but keeps
// the smallest depth, or -1 if none of them hit.
float AdaptiveEdgeSuperSampling::nearestDepth(int32_t x, int32_t y, int32_t s) const {
    const int32_t v = grid.tracedPassAt(x, y) + 1;
    const int32_t q = 1 << std::max(maxLevel - v, 0);
    RTree tree(4, treeGridSide);
    for (int32_t j = 0; j <= s; j += q)
        for (int32_t i = 0; i <= s; i += q)
            if (grid.hasValue(x + i, y + j)) tree.insert(i, j);
    float d = -1.0f;
    for (int32_t j = 0; j <= s; j += q) {
        for (int32_t i = 0; i <= s; i += q) {
            if ((i / q + j / q) % 2 != 0) continue;
            int32_t nx = 0;
            int32_t ny = 0;
            bool found = false;
            (void)tree.findNearest(i, j, nx, ny, found);
            if (found) d = combineDepth(d, grid.depthAt(grid.indexOf(x + nx, y + ny)));
        }
    }
    return d;
}

// Follows the same splitting rules as resolveCell(), so a pixel's depth comes from the samples
// that also give its colour. A change to the choice of points in one has to be made in the other.
float AdaptiveEdgeSuperSampling::cellDepth(int32_t x, int32_t y, int32_t s, int32_t level) const {
    auto depthOf = [this](int32_t gx, int32_t gy) {
        const uint32_t i = grid.indexOf(gx, gy);
        return i == EdgeSampleGrid::kNoPoint ? -1.0f : grid.depthAt(i);
    };
    if (level < maxLevel && grid.hasValue(x + s / 2, y + s / 2)) {
        const int32_t h = s / 2;
        float d = cellDepth(x, y, h, level + 1);
        d = combineDepth(d, cellDepth(x + h, y, h, level + 1));
        d = combineDepth(d, cellDepth(x, y + h, h, level + 1));
        return combineDepth(d, cellDepth(x + h, y + h, h, level + 1));
    }
    if (edgeTracing && level < maxLevel && level < grid.tracedPassAt(x, y))
        return nearestDepth(x, y, s);
    if (level == 0) {
        float d = combineDepth(depthOf(x, y), depthOf(x + s, y));
        d = combineDepth(d, depthOf(x, y + s));
        return combineDepth(d, depthOf(x + s, y + s));
    }
    // The same choice of diagonal as for colour, so the two remaining corners do not take part.
    if (grid.hasValue(x, y) && grid.hasValue(x + s, y + s)) return combineDepth(depthOf(x, y), depthOf(x + s, y + s));
    return combineDepth(depthOf(x + s, y), depthOf(x, y + s));
}

const float* AdaptiveEdgeSuperSampling::getDepthBuffer() {
    if (!wantDepth) return nullptr;
    const int32_t S = unitsPerPixel;
    // For these level combinations the pixel's points are scanned directly instead of walking its
    // cells.
    const bool wholeSquare = maxLevel == minLevel || (maxLevel == minLevel + 1 && minLevel >= 2);
    for (int32_t py = 0; py < tileH; ++py) {
        for (int32_t px = 0; px < tileW; ++px) {
            const int32_t bx = (px + border) * S;
            const int32_t by = (py + border) * S;
            float d = -1.0f;
            if (wholeSquare) {
                // The far edges are included here, so neighbouring pixels both see the points on
                // their common edge.
                for (int32_t gy = by; gy <= by + S; ++gy) {
                    for (int32_t gx = bx; gx <= bx + S; ++gx) {
                        const uint32_t i = grid.indexOf(gx, gy);
                        if (i != EdgeSampleGrid::kNoPoint && (grid.flagsAt(i) & EdgeSampleGrid::kHasValue))
                            d = combineDepth(d, grid.depthAt(i));
                    }
                }
            } else {
                // Starts at level 0 whatever the minimum level is; the sampled pixel centres make
                // the recursion descend on its own.
                d = cellDepth(bx, by, S, 0);
            }
            depth[static_cast<size_t>(py) * tileW + px] = d;
        }
    }
    return depth.data();
}

const float* AdaptiveEdgeSuperSampling::getMotionBuffer() { return wantMotion ? motion.data() : nullptr; }

} // namespace kx

/*
 * Samples a tile on a regular lattice of points, coarse squares first, splits the squares whose
 * corners differ too much, fills the others by bilinear interpolation, and filters the points into
 * pixels. The caller runs beginTile, then repeats nextSamples, addSample for the whole batch and
 * isTileDone until that returns true. Only then is the lattice ready for getColorBuffer, and
 * getDepthBuffer comes after it because the filtering fills the depth. The point records and their
 * flags are the shared state: they tell refinement which points are taken, hard edges which ones
 * hit, and the diagnostic image which ones were sampled.
 */
#include "sampling/AdaptiveLDAA.h"

#include "config/AASettings.h"
#include "core/Log.h"
#include "core/Region.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>

namespace kx {

namespace {

// Records and accumulators are carved from blocks of this size.
constexpr uint64_t kPoolBlockSize = 65536;

// Both rates later serve as shift counts, so they are forced into range before any step or
// resolution is derived from them.
int32_t rateInRange(int32_t rate, const char* name) {
    const int32_t kept = std::clamp(rate, AdaptiveLDAA::kMinRate, AdaptiveLDAA::kMaxRate);
    if (kept != rate) printMessage(WARNING, kChannelGeneral, "%s %d is out of range, using %d", name, rate, kept);
    return kept;
}

// Lattice cells added on each side of a tile so that every pixel's filter
// finds its points; never negative, or the tile's own first pixels would
// fall outside the lattice under filters narrower than a pixel.
int32_t marginOf(float halfExtent, int32_t resolution) {
    // A pixel already owns the half pixel around its centre, so only the filter's reach beyond 0.5
    // needs extra cells: a half extent of 1.0 at resolution 4 gives ceil(0.5 * 4) = 2. Clamping in
    // double keeps the conversion to int32_t defined for very wide filters.
    const double cells = std::ceil(static_cast<double>(halfExtent - 0.5f) * resolution);
    return static_cast<int32_t>(std::clamp(cells, 0.0, static_cast<double>(std::numeric_limits<int32_t>::max())));
}

float magnitudeSquared(const float* m) { return m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + m[3] * m[3]; }

// Holds only for a step that is a power of two, since the mask depends on it: 68 with step 16
// becomes 83 & ~15 = 80.
int64_t roundUpToStep(int64_t value, int32_t step) { return (value + step - 1) & ~static_cast<int64_t>(step - 1); }

// The factor of offset `d` (pixels): the table's entry when d * h is a
// whole offset within its reach, which is the same float as d (h is a power
// of two), else the filter's own; the two give the same bits.
template <class FactorOf>
float offsetFactor(const std::vector<float>& table, int32_t reach, float h, float d, FactorOf&& factorOf) {
    const float scaled = d * h;
    // The reach is tested first because converting a float beyond the int32_t range would be
    // undefined.
    if (std::fabs(scaled) <= static_cast<float>(reach)) {
        const auto k = static_cast<int32_t>(scaled);
        if (static_cast<float>(k) == scaled) return table[static_cast<size_t>(k + reach)];
    }
    return factorOf(d);
}

} // namespace

AdaptiveLDAA::AdaptiveLDAA(uint64_t channels, bool depthChannel, bool motionChannel,
                           const AASettingsBase& settings)
    : AdaptiveLDAA(channels, depthChannel, motionChannel, settings, true) {}

// resolution and minStep come from the clamped maxSampleRate, which must therefore be declared
// before them, as members are initialised in declaration order. A maximum rate of 2 gives
// resolution 4 and minStep 1; a rate of -2 gives resolution 1 and minStep 4, so one point per 4 x
// 4 pixels at the finest.
AdaptiveLDAA::AdaptiveLDAA(uint64_t channels, bool depthChannel, bool motionChannel,
                           const AASettingsBase& settings, bool announce)
    : AntialiasInterface(channels), minSampleRate(rateInRange(settings.minSampleRate.get(), "minSampleRate")),
      maxSampleRate(rateInRange(settings.maxSampleRate.get(), "maxSampleRate")),
      contrast(settings.contrast.get()), diagnose(settings.diagnose.get()), hardEdges(settings.hardEdges.get()),
      clamp(settings.clamp.get()), minValue(settings.minValue.get()), maxValue(settings.maxValue.get()),
      depthChannel(depthChannel), motionChannel(motionChannel),
      resolution(maxSampleRate >= 1 ? 1 << maxSampleRate : 1),
      minStep(maxSampleRate < 0 ? 1 << -maxSampleRate : 1),
      stratifier(static_cast<uint32_t>(std::max(maxSampleRate, 0) + 5)), filter(createSampleFilter(settings)),
      generator(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this))), pool(kPoolBlockSize) {
    // Steps are counted in lattice cells. With rates -2 and 2 the resolution is 4 and maxStep is 4
    // << 2 = 16 cells, or four pixels; with rates 1 and 2 it is 1 << 1 = 2 cells, half a pixel. A
    // minimum that is not below the maximum leaves a single step and no adaptivity.
    if (minSampleRate < maxSampleRate)
        maxStep = minSampleRate >= 1 ? 1 << (maxSampleRate - minSampleRate) : resolution << -minSampleRate;
    else
        maxStep = minStep;

    // A count of 0 is raised to 1, or inverseTimeSamples would divide by zero.
    timeSamples = std::max(sampleCountInRange(settings.timeSamples.get(), "timeSamples"), 1u);
    sampletools::StrataGrid lens;
    sampletools::getStrataGrid(std::max(sampleCountInRange(settings.dofSamples.get(), "dofSamples"), 1u), lens);
    lensRows = lens.rows;
    lensColumns = lens.columns;
    samplesPerPoint = timeSamples * lensRows * lensColumns;
    inverseTimeSamples = 1.0f / static_cast<float>(timeSamples);
    inverseLensRows = 1.0f / static_cast<float>(lensRows);
    inverseLensColumns = 1.0f / static_cast<float>(lensColumns);

    halfWidth = filter->width / 2.0f;
    halfHeight = filter->height / 2.0f;
    marginX = marginOf(halfWidth, resolution);
    marginY = marginOf(halfHeight, resolution);

    if (!announce) return;
    // A negative minimum rate is a fraction of a sample per pixel; the line
    // shows its integer part.
    const int32_t minSamples = minSampleRate >= 0 ? 1 << (2 * minSampleRate) : 0;
    printMessage(DEBUG, kChannelGeneral, "Adaptive Image Sampler initialize");
    printMessage(DEBUG, kChannelGeneral, "Min Step      : %d", minStep);
    printMessage(DEBUG, kChannelGeneral, "Max Step      : %d", maxStep);
    printMessage(DEBUG, kChannelGeneral, "Min Samples   : %d", minSamples);
    printMessage(DEBUG, kChannelGeneral, "Max Samples   : %d", resolution * resolution);
    printMessage(DEBUG, kChannelGeneral, "Lens Samples  : %d", static_cast<int>(lensRows * lensColumns));
    printMessage(DEBUG, kChannelGeneral, "Time Samples  : %d", static_cast<int>(timeSamples));
    printMessage(DEBUG, kChannelGeneral, "Contrast      : %f", static_cast<double>(contrast));
    printMessage(DEBUG, kChannelGeneral, "Filter Type   : %s", filter->name.c_str());
    printMessage(DEBUG, kChannelGeneral, "Filter Width  : %f", static_cast<double>(filter->width));
    printMessage(DEBUG, kChannelGeneral, "Filter Height : %f", static_cast<double>(filter->height));
}

AdaptiveLDAA::~AdaptiveLDAA() { pool.clear(); }

// The extent is padded to whole squares of maxStep cells so that refine can read the far corners
// without bounds checks. A 16 pixel wide tile at resolution 4 with margin 2 and maxStep 16 needs
// 68 cells, is padded to 80 and gets 81 columns, the last one holding only corners.
void AdaptiveLDAA::latticeExtent(int64_t width, int64_t height, int64_t& columns, int64_t& rows) const {
    columns = roundUpToStep(int64_t{resolution} * width + 2 * int64_t{marginX}, maxStep);
    rows = roundUpToStep(int64_t{resolution} * height + 2 * int64_t{marginY}, maxStep);
    if (maxStep > 1) {
        // The last row and column of square corners.
        ++columns;
        ++rows;
    }
}

uint64_t AdaptiveLDAA::tileRecordBytes(int64_t tileWidth, int64_t tileHeight) const {
    int64_t columns = 0;
    int64_t rows = 0;
    latticeExtent(tileWidth, tileHeight, columns, rows);
    // The same three parts that beginTile allocates for a point: its entry in grid, its record,
    // and one float sum per channel.
    const auto perPoint = static_cast<double>(sizeof(GridPoint*) + sizeof(GridPoint) + channels * sizeof(float));
    // In double: a lattice too large for 64 bits is still reported as huge.
    const double bytes = static_cast<double>(columns) * static_cast<double>(rows) * perPoint;
    // The limit lies just under 2^64, about 1.845e19, so the conversion below it stays in range.
    return bytes >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

// Sets up the lattice, clears the buffers and queues the coarsest points. An inverted tile
// succeeds as an empty one; a lattice too large to index returns false, and in both cases the
// extents stay 0 and nothing is queued.
bool AdaptiveLDAA::beginTile(const Region& tile) {
    queue.clear();
    samplesTaken = 0;
    currentStep = maxStep;
    refining = false;
    width = height = gridWidth = gridHeight = 0;
    if (tile.x1 < tile.x0 || tile.y1 < tile.y0) return true;

    // Step 1-2: tile and lattice extents, in 64 bits until they are known to fit.
    const int64_t h = resolution;
    // Tile bounds are inclusive, hence the + 1: x0 = 0 and x1 = 15 make 16 pixels.
    const int64_t tileWidth = int64_t{tile.x1} - tile.x0 + 1;
    const int64_t tileHeight = int64_t{tile.y1} - tile.y0 + 1;
    const int64_t ox = h * tile.x0 - marginX;
    const int64_t oy = h * tile.y0 - marginY;
    int64_t gw = 0;
    int64_t gh = 0;
    latticeExtent(tileWidth, tileHeight, gw, gh);
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
    // Lattice positions reach ox + gw (and beyond by a step while refining).
    if (gw * gh > kLimit || std::abs(ox) + gw > kLimit || std::abs(oy) + gh > kLimit ||
        tileWidth * tileHeight > kLimit) {
        printMessage(ERROR, kChannelGeneral, "Tile (%d, %d)-(%d, %d) needs a sample lattice too large to index",
                     tile.x0, tile.y0, tile.x1, tile.y1);
        return false;
    }
    x0 = tile.x0;
    y0 = tile.y0;
    width = static_cast<int32_t>(tileWidth);
    height = static_cast<int32_t>(tileHeight);
    originX = static_cast<int32_t>(ox);
    originY = static_cast<int32_t>(oy);
    gridWidth = static_cast<int32_t>(gw);
    gridHeight = static_cast<int32_t>(gh);

    // Step 3: records only grow; a larger lattice replaces them all.
    const auto points = static_cast<size_t>(gw * gh);
    if (points > grid.size()) {
        // Clearing the pool invalidates the pointers held in grid, which is why every entry is
        // allocated again and not just the added ones.
        pool.clear();
        grid.resize(points);
        const uint64_t sumsBytes = channels * sizeof(float);
        for (GridPoint*& p : grid) {
            // This is raw pool memory on which no constructor runs; the position loop below must
            // set each field before a point is used.
            p = static_cast<GridPoint*>(pool.allocate(sizeof(GridPoint)));
            p->sums = static_cast<float*>(pool.allocate(sumsBytes));
        }
    }

    // Steps 4-5: pixel buffers only grow.
    const auto pixels = static_cast<size_t>(width) * height;
    if (pixels > pixelCapacity) {
        pixelCapacity = pixels;
        colour.resize(pixels * channels);
        if (depthChannel) depth.resize(pixels);
        if (motionChannel) motion.resize(pixels * 4);
    }
    // resolve adds weighted values straight into colour, so it depends on this zero fill once per
    // tile.
    std::fill_n(colour.begin(), pixels * channels, 0.0f);
    // FLT_MAX marks a pixel without a hit: it loses to a real distance in std::min, and
    // getDepthBuffer turns what is left into -1.
    if (depthChannel) std::fill_n(depth.begin(), pixels, FLT_MAX);
    if (motionChannel) std::fill_n(motion.begin(), pixels * 4, 0.0f);

    // Step 6: lattice positions. The sum is kept in single precision and
    // divided in double, so that pixel centres land exactly on points.
    const double inverseResolution = 1.0 / static_cast<double>(resolution);
    uint32_t index = 0;
    for (int32_t r = 0; r < gridHeight; ++r) {
        for (int32_t c = 0; c < gridWidth; ++c, ++index) {
            Vec2<float> offsets;
            uint32_t stratum = 0;
            stratifier.sample(static_cast<uint32_t>(c + h * x0), static_cast<uint32_t>(r + h * y0), offsets, stratum);
            GridPoint& p = *grid[index];
            p.index = index;
            p.sampleId = static_cast<int32_t>(stratum);
            // Pixel centres have whole coordinates. With resolution 4, x0 = 10 and margin 2,
            // originX is 38, so column 2 at an offset of 0.5 gives (2 + 38 + 0.5 - 0.5) / 4 = 10,
            // the centre of the first pixel.
            p.x = static_cast<float>(
                static_cast<double>(static_cast<float>(c) + static_cast<float>(originX) + offsets.x - 0.5f) *
                inverseResolution);
            p.y = static_cast<float>(
                static_cast<double>(static_cast<float>(r) + static_cast<float>(originY) + offsets.y - 0.5f) *
                inverseResolution);
            p.count = 0;
            p.flags = 0;
            p.minDist = FLT_MAX;
            std::fill_n(p.sums, channels, 0.0f);
        }
    }

    // Steps 7-9: the coarsest lattice.
    for (int32_t r = 0; r < gridHeight; r += currentStep)
        for (int32_t c = 0; c < gridWidth; c += currentStep) queuePoint(pointAt(c, r));
    // With a step of 1 the whole lattice has just been queued, so there is nothing to split or
    // interpolate and the first isTileDone ends the tile.
    refining = currentStep > 1;
    return true;
}

// Queues the full set of lens and time samples for one point. kQueued is set at once, so
// neighbouring squares that share the point can't queue it twice; the diagnostic image later
// counts the same flag.
void AdaptiveLDAA::queuePoint(GridPoint& point) {
    point.flags |= kQueued;
    const auto pointIndex = static_cast<int32_t>(point.index);
    // A single sample takes the middle of the lens and of the time interval, without jitter.
    if (samplesPerPoint <= 1) {
        queue.push_back(ImageSample{point.x, point.y, 0.5f, 0.5f, 0.5f, 0, pointIndex, point.sampleId});
        return;
    }
    for (uint32_t v = 0; v < lensColumns; ++v) {
        for (uint32_t u = 0; u < lensRows; ++u) {
            // Each lens cell is jittered within its own stratum, and each time slice within its
            // own below. Two time samples on a 2 x 2 lens grid make 8 samples, all adding to the
            // same point.
            const float lensU = (static_cast<float>(u) + generator.nextFloatClamped()) * inverseLensRows;
            const float lensV = (static_cast<float>(v) + generator.nextFloatClamped()) * inverseLensColumns;
            for (uint32_t t = 0; t < timeSamples; ++t) {
                const float time = (static_cast<float>(t) + generator.nextFloatClamped()) * inverseTimeSamples;
                queue.push_back(ImageSample{point.x, point.y, lensU, lensV, time, 0, pointIndex, point.sampleId});
            }
        }
    }
}

// An interpolated point is treated as taken too: a point on an edge shared with a square that
// already passed keeps its interpolated value even when this square splits.
void AdaptiveLDAA::queueIfFree(int32_t column, int32_t row) {
    GridPoint& p = pointAt(column, row);
    if ((p.flags & (kQueued | kInterpolated)) == 0) queuePoint(p);
}

// Emptying the queue here matters to isTileDone, which reads an empty queue after refining as
// proof that the pass asked for nothing new.
bool AdaptiveLDAA::nextSamples(std::vector<ImageSample>& batch) {
    batch.insert(batch.end(), queue.begin(), queue.end());
    samplesTaken += queue.size();
    queue.clear();
    return true;
}

// Adds one result to its point. Values of misses are summed as well, while the flag, distance and
// motion come from hits alone, so a single hit among the point's samples is enough to set kHit.
void AdaptiveLDAA::addSample(const float* values, const ImageSample& sample, const SampleHit& hit) {
    GridPoint& p = *grid[static_cast<size_t>(sample.pointIndex)];
    for (uint64_t k = 0; k < channels; ++k) {
        float v = values[k];
        if (clamp) {
            // Clamped before accumulation, so the contrast test sees it too.
            if (v < minValue) v = minValue;
            else if (v >= maxValue) v = maxValue;
        }
        p.sums[k] += v;
    }
    ++p.count;
    if (!hit.hit) return;
    p.flags |= kHit;
    p.minDist = std::min(p.minDist, hit.distance);
    // Motion is kept per pixel, not per point: the longest vector among the hits that fall to a
    // pixel wins, compared by squared length to avoid a root.
    if (motionChannel) {
        float* stored = &motion[static_cast<size_t>(pixelOf(p)) * 4];
        if (magnitudeSquared(hit.screenMotion) > magnitudeSquared(stored)) std::copy_n(hit.screenMotion, 4, stored);
    }
}

// Runs one refinement pass and halves the step. All results of the previous batch must have
// arrived, since refine reads the sums and divides by the counts of the square corners.
bool AdaptiveLDAA::isTileDone() {
    if (!refining) return true;
    refine(currentStep);
    currentStep >>= 1;
    // A finished tile stays finished: a further call must not refine with a
    // step of 0.
    if (queue.empty()) refining = false;
    // An empty queue means that the lattice is full. A split square finds its centre taken only if
    // an earlier pass interpolated the whole of a larger square around it, so no gaps remain.
    return queue.empty();
}

// Visits the squares of side `step`. Each is either split, queuing corners for the next pass, or
// filled completely by interpolation, so all corners of the next, smaller squares have a value
// once the new samples arrive. At minStep nothing splits, which ends the refinement.
void AdaptiveLDAA::refine(int32_t step) {
    const int32_t half = step / 2;
    // The last row and column are never the start of a square; they are only the far corners,
    // which keeps r + step and c + step inside the lattice.
    for (int32_t r = 0; r < gridHeight - 1; r += step) {
        for (int32_t c = 0; c < gridWidth - 1; c += step) {
            // The order (low, low), (low, high), (high, low), (high, high) in column and row must
            // match the weights in interpolate.
            const GridPoint* corners[4] = {&pointAt(c, r), &pointAt(c, r + step), &pointAt(c + step, r),
                                           &pointAt(c + step, r + step)};
            const GridPoint& a = *corners[0];
            const GridPoint& b = *corners[1];
            const GridPoint& cc = *corners[2];
            const GridPoint& d = *corners[3];
            // All six pairs are compared, both diagonals included, so a difference between any two
            // corners is enough to split.
            if (step > minStep && (contrastFails(a, b) || contrastFails(a, cc) || contrastFails(a, d) ||
                                   contrastFails(b, d) || contrastFails(cc, d) || contrastFails(b, cc))) {
                // Split: the corners of the four half-size squares, square by
                // square, each from its lower corner.
                const int32_t subColumns[4] = {c, c + half, c, c + half};
                const int32_t subRows[4] = {r, r, r + half, r + half};
                for (int32_t s = 0; s < 4; ++s) {
                    // The four squares ask for 16 corners but cover only 9 points; queueIfFree
                    // drops the repeats and the corners of the parent square.
                    queueIfFree(subColumns[s], subRows[s]);
                    queueIfFree(subColumns[s], subRows[s] + half);
                    queueIfFree(subColumns[s] + half, subRows[s]);
                    queueIfFree(subColumns[s] + half, subRows[s] + half);
                }
                continue;
            }
            // Both bounds are inclusive so that the square's edges are filled too. Its own corners
            // are already flagged and skipped, so they are not overwritten while they serve as
            // sources.
            for (int32_t i = 0; i <= step; ++i) {
                for (int32_t j = 0; j <= step; ++j) {
                    GridPoint& p = pointAt(c + j, r + i);
                    if (p.flags & (kQueued | kInterpolated)) continue;
                    interpolate(p, corners, static_cast<float>(j) / static_cast<float>(step),
                                static_cast<float>(i) / static_cast<float>(step));
                }
            }
        }
    }
}

// True when any channel differs by more than the threshold. With contrast 0.1, sums of 0.2 and
// 0.35 fail, as 0.15 > 0.1, while 4.0 and 4.3 pass, as the threshold is then 0.43.
bool AdaptiveLDAA::contrastFails(const GridPoint& a, const GridPoint& b) const {
    // Sums, not means: the threshold is relative only above 1.
    for (uint64_t k = 0; k < channels; ++k) {
        const float m = std::max(std::fabs(a.sums[k]), std::fabs(b.sums[k]));
        const float threshold = m > 1.0f ? m * contrast : contrast;
        if (std::fabs(a.sums[k] - b.sums[k]) > threshold) return true;
    }
    return false;
}

void AdaptiveLDAA::interpolate(GridPoint& p, const GridPoint* corners[4], float fx, float fy) {
    // Bilinear weights that sum to 1. Halfway along the edge of the first row, fx = 0.5 and fy = 0
    // give 0.5, 0, 0.5, 0, so only that edge's two corners contribute.
    const float weights[4] = {(1.0f - fx) * (1.0f - fy), (1.0f - fx) * fy, fx * (1.0f - fy), fx * fy};
    for (uint64_t k = 0; k < channels; ++k) {
        float v = 0.0f;
        for (int32_t n = 0; n < 4; ++n)
            v += weights[n] * corners[n]->sums[k] / static_cast<float>(corners[n]->count);
        p.sums[k] = v;
    }
    p.flags |= kInterpolated;
    // The sum holds a blend of corner means, so a count of 1 lets resolve divide sums by count for
    // sampled and interpolated points alike.
    p.count = 1;
    // Corners of zero weight are left out, or a point on an edge would count as a hit because of
    // the opposite side.
    for (int32_t n = 0; n < 4; ++n)
        if (weights[n] > 0.0f && (corners[n]->flags & kHit)) p.flags |= kHit;
    if (depthChannel) {
        // Corners that hit nothing hold FLT_MAX and lose to any that did; if all four missed, the
        // point keeps the FLT_MAX marker.
        p.minDist = std::min(std::min(corners[0]->minDist, corners[1]->minDist),
                             std::min(corners[2]->minDist, corners[3]->minDist));
    }
    if (motionChannel) {
        float* stored = &motion[static_cast<size_t>(pixelOf(p)) * 4];
        // Starts from the vector the pixel already has, so interpolation can only replace it with
        // a longer one. Several corners may fall to that same pixel, hence the local copy.
        float best[4];
        std::copy_n(stored, 4, best);
        for (int32_t n = 0; n < 4; ++n) {
            if (weights[n] <= 0.0f || !(corners[n]->flags & kHit)) continue;
            const float* candidate = &motion[static_cast<size_t>(pixelOf(*corners[n])) * 4];
            if (magnitudeSquared(candidate) > magnitudeSquared(best)) std::copy_n(candidate, 4, best);
        }
        std::copy_n(best, 4, stored);
    }
}

// Maps a lattice point to the tile pixel that keeps its motion. Points in the margin or the
// padding go to the nearest border pixel: at resolution 4 and margin 2, column 7 gives (7 - 2) / 4
// = 1, and column 0 gives pixel 0.
int32_t AdaptiveLDAA::pixelOf(const GridPoint& point) const {
    const auto column = static_cast<int32_t>(point.index % static_cast<uint32_t>(gridWidth));
    const auto row = static_cast<int32_t>(point.index / static_cast<uint32_t>(gridWidth));
    const int32_t px = std::clamp((column - marginX) / resolution, 0, width - 1);
    const int32_t py = std::clamp((row - marginY) / resolution, 0, height - 1);
    return py * width + px;
}

const float* AdaptiveLDAA::getColorBuffer() {
    if (diagnose) {
        resolveDiagnostic();
    } else {
        // visitFilter hands over the filter as its concrete type, so resolve is instantiated per
        // filter and needs no virtual call for each point.
        visitFilter(*filter, [this](const auto& pixelFilter) { resolve(pixelFilter); });
    }
    printAverageSamples();
    return colour.data();
}

// Tabulates the Gauss factors for whole lattice offsets from -reach to reach, with offset 0 at
// index reach. A half extent of 1.5 at resolution 4 gives a reach of 7 and 15 entries. The reach
// is capped at 65536 to bound the memory; offsetFactor asks the filter beyond that.
void AdaptiveLDAA::tabulateLatticeOffsets(const GaussFilter& gauss) {
    const auto h = static_cast<float>(resolution);
    const auto make = [h](float halfExtent, auto&& factorOf, std::vector<float>& table) {
        // One offset past the window's reach covers the truncation of the
        // window's bounds.
        const int32_t reach = static_cast<int32_t>(std::min(std::ceil(halfExtent * h) + 1.0f, 65536.0f));
        table.resize(static_cast<size_t>(2 * reach + 1));
        for (int32_t k = -reach; k <= reach; ++k)
            table[static_cast<size_t>(k + reach)] = factorOf(static_cast<float>(k) / h);
        return reach;
    };
    offsetReachX = make(halfWidth, [&gauss](float d) { return gauss.factorX(d); }, offsetFactorsX);
    offsetReachY = make(halfHeight, [&gauss](float d) { return gauss.factorY(d); }, offsetFactorsY);
}

// Splits the Gauss weight into a column and a row factor, so that resolve needs one multiplication
// per point. For each lattice column or row it stores the first pixel whose window covers it, then
// one factor per covering pixel in a row of slots.
void AdaptiveLDAA::tabulateFactors(const GaussFilter& gauss) {
    const auto h = static_cast<float>(resolution);
    // A negative reach means the offset tables are not built yet. They depend only on the filter
    // and the resolution, so later tiles reuse them.
    if (offsetReachX < 0) tabulateLatticeOffsets(gauss);
    const auto factorX = [&gauss](float d) { return gauss.factorX(d); };
    const auto factorY = [&gauss](float d) { return gauss.factorY(d); };
    // The windows of the resolve loop, the pixel positions as it steps them.
    std::vector<int32_t>& count = windowCounts;
    const auto windows = [h, &count](int32_t pixels, int32_t first, float reach, float origin, int32_t last,
                                     std::vector<int32_t>& firstPixel, std::vector<float>& centres) {
        // On an empty tile `last` is -1, and its conversion to size_t plus 1 wraps to 0 elements.
        firstPixel.assign(static_cast<size_t>(last) + 1, -1);
        count.assign(static_cast<size_t>(last) + 1, 0);
        centres.resize(static_cast<size_t>(std::max(pixels, 0)));
        float centre = static_cast<float>(first);
        int32_t slots = 0;
        // The centre is stepped by repeated addition exactly as in resolve, so both round alike
        // and arrive at the same windows; otherwise resolve could read a slot that was never
        // filled.
        for (int32_t p = 0; p < pixels; ++p, centre += 1.0f) {
            centres[static_cast<size_t>(p)] = centre;
            const int32_t from = std::max(static_cast<int32_t>((centre - reach) * h - origin), 0);
            const int32_t to = std::min(static_cast<int32_t>((centre + reach) * h - origin), last);
            for (int32_t c = from; c <= to; ++c) {
                // Both window bounds rise with the pixel, so the pixels covering a column are
                // consecutive, and the first one plus a count describe them. At resolution 4,
                // origin -2 and reach 1, column 6 lies in the windows of pixels 0, 1 and 2, which
                // makes 3 slots.
                if (firstPixel[static_cast<size_t>(c)] < 0) firstPixel[static_cast<size_t>(c)] = p;
                slots = std::max(slots, ++count[static_cast<size_t>(c)]);
            }
        }
        return slots;
    };
    std::vector<float>& columnsX = pixelColumns;
    std::vector<float>& rowsY = pixelRows;
    slotsX = windows(width, x0, halfWidth, static_cast<float>(originX), gridWidth - 1, firstPixelX, columnsX);
    slotsY = windows(height, y0, halfHeight, static_cast<float>(originY), gridHeight - 1, firstPixelY, rowsY);
    // Lattice x depends on the column alone and y on the row alone (the
    // stratifier places points on cell centres), so one table row per
    // lattice column and one per lattice row hold every point's factors.
    if (gridWidth <= 0 || gridHeight <= 0) return;
    factorsX.resize(static_cast<size_t>(gridWidth) * static_cast<size_t>(slotsX));
    factorsY.resize(static_cast<size_t>(gridHeight) * static_cast<size_t>(slotsY));
    for (int32_t c = 0; c < gridWidth; ++c) {
        const int32_t firstColumn = firstPixelX[static_cast<size_t>(c)];
        const float x = pointAt(c, 0).x;
        // A column of the padding may lie in no window; its slots stay unset, and resolve doesn't
        // read them because it walks the same windows.
        if (firstColumn >= 0)
            for (int32_t s = 0; s < slotsX && firstColumn + s < width; ++s)
                factorsX[static_cast<size_t>(c) * static_cast<size_t>(slotsX) + static_cast<size_t>(s)] =
                    offsetFactor(offsetFactorsX, offsetReachX, h, x - columnsX[static_cast<size_t>(firstColumn + s)],
                                 factorX);
    }
    for (int32_t r = 0; r < gridHeight; ++r) {
        const int32_t firstRow = firstPixelY[static_cast<size_t>(r)];
        const float y = pointAt(0, r).y;
        if (firstRow >= 0)
            for (int32_t s = 0; s < slotsY && firstRow + s < height; ++s)
                factorsY[static_cast<size_t>(r) * static_cast<size_t>(slotsY) + static_cast<size_t>(s)] =
                    offsetFactor(offsetFactorsY, offsetReachY, h, y - rowsY[static_cast<size_t>(firstRow + s)],
                                 factorY);
    }
}

// Builds each pixel as the weighted mean of the points within the filter's extent and takes the
// nearest distance among them. Pixels settled by the hard edge test skip the filtering, so their
// depth stays at the no-hit marker.
template <class FilterT>
void AdaptiveLDAA::resolve(const FilterT& pixelFilter) {
    constexpr bool kTabulated = std::is_same_v<FilterT, GaussFilter>;
    if constexpr (kTabulated) tabulateFactors(pixelFilter);
    const auto h = static_cast<float>(resolution);
    const auto ox = static_cast<float>(originX);
    const auto oy = static_cast<float>(originY);
    // Lattice columns (or rows) whose points may lie within `reach` of a centre.
    auto span = [h](float centre, float reach, float origin, int32_t last, int32_t& from, int32_t& to) {
        // Truncation can let in a column just outside the reach, so the loops still test the exact
        // distance of each point.
        from = std::max(static_cast<int32_t>((centre - reach) * h - origin), 0);
        to = std::min(static_cast<int32_t>((centre + reach) * h - origin), last);
    };
    float y = static_cast<float>(y0);
    for (int32_t py = 0; py < height; ++py, y += 1.0f) {
        float x = static_cast<float>(x0);
        for (int32_t px = 0; px < width; ++px, x += 1.0f) {
            const int32_t pixel = py * width + px;
            float* out = &colour[static_cast<size_t>(pixel) * channels];
            int32_t c0, c1, r0, r1;

            // Hard edges: a pixel that saw only background within half a
            // pixel copies one background point instead of blending in hits.
            if (hardEdges) {
                span(x, 0.5f, ox, gridWidth - 1, c0, c1);
                span(y, 0.5f, oy, gridHeight - 1, r0, r1);
                const GridPoint* background = nullptr;
                bool anyHit = false;
                for (int32_t r = r0; r <= r1 && !anyHit; ++r) {
                    for (int32_t c = c0; c <= c1; ++c) {
                        const GridPoint& p = pointAt(c, r);
                        if (std::fabs(p.x - x) > 0.5f || std::fabs(p.y - y) > 0.5f) continue;
                        if (p.flags & kHit) {
                            anyHit = true;
                            break;
                        }
                        // The last background point visited is the one that gets copied.
                        background = &p;
                    }
                }
                if (!anyHit && background) {
                    const float inverseCount = 1.0f / static_cast<float>(background->count);
                    for (uint64_t k = 0; k < channels; ++k) out[k] = background->sums[k] * inverseCount;
                    continue;
                }
            }

            // Filtering over every point inside the filter's extent.
            span(x, halfWidth, ox, gridWidth - 1, c0, c1);
            span(y, halfHeight, oy, gridHeight - 1, r0, r1);
            float total = 0.0f;
            for (int32_t r = r0; r <= r1; ++r) {
                for (int32_t c = c0; c <= c1; ++c) {
                    const GridPoint& p = pointAt(c, r);
                    const float dx = p.x - x;
                    const float dy = p.y - y;
                    if (std::fabs(dx) > halfWidth || std::fabs(dy) > halfHeight) continue;
                    // Past the test above, a hard edge pixel has a hit nearby, so background
                    // points are kept out of its mean altogether.
                    if (hardEdges && !(p.flags & kHit)) continue;
                    float w;
                    if constexpr (kTabulated) {
                        // The slot is the pixel's distance from the first pixel that covers this
                        // column; it stays below slotsX because the windows here are those counted
                        // in tabulateFactors.
                        w = factorsX[static_cast<size_t>(c) * static_cast<size_t>(slotsX) +
                                     static_cast<size_t>(px - firstPixelX[static_cast<size_t>(c)])] *
                            factorsY[static_cast<size_t>(r) * static_cast<size_t>(slotsY) +
                                     static_cast<size_t>(py - firstPixelY[static_cast<size_t>(r)])];
                    } else {
                        // The qualified name calls this filter's own weight directly, without
                        // virtual dispatch.
                        w = pixelFilter.FilterT::weight(dx, dy);
                    }
                    const auto count = static_cast<float>(p.count);
                    for (uint64_t k = 0; k < channels; ++k) out[k] += w * p.sums[k] / count;
                    total += w;
                    // The distance ignores the weight: each point that got this far takes part,
                    // and misses change nothing as they hold FLT_MAX.
                    if (depthChannel) depth[pixel] = std::min(depth[pixel], p.minDist);
                }
            }
            if (total != 0.0f) {
                const float inverseTotal = 1.0f / total;
                for (uint64_t k = 0; k < channels; ++k) out[k] *= inverseTotal;
                continue;
            }
            // No weight at all (hard edges under a filter narrower than the
            // hit points): the point on the pixel centre, rather than 0 / 0.
            const GridPoint& centre = pointAt(px * resolution + marginX, py * resolution + marginY);
            const float inverseCount = 1.0f / static_cast<float>(centre.count);
            for (uint64_t k = 0; k < channels; ++k) out[k] = centre.sums[k] * inverseCount;
        }
    }
}

// Writes to every channel the share of a pixel's lattice points that were really sampled and not
// interpolated: 4 of 16 points at resolution 4 give 0.25.
void AdaptiveLDAA::resolveDiagnostic() {
    const float inversePoints = 1.0f / static_cast<float>(resolution * resolution);
    for (int32_t py = 0; py < height; ++py) {
        for (int32_t px = 0; px < width; ++px) {
            int32_t sampled = 0;
            for (int32_t k = 0; k < resolution; ++k)
                for (int32_t n = 0; n < resolution; ++n)
                    if (pointAt(px * resolution + marginX + n, py * resolution + marginY + k).flags & kQueued)
                        ++sampled;
            float* out = &colour[(static_cast<size_t>(py) * width + px) * channels];
            std::fill_n(out, channels, static_cast<float>(sampled) * inversePoints);
        }
    }
}

void AdaptiveLDAA::printAverageSamples() const {
    // An empty tile has no pixels and reports 0. The sample count includes margin points and every
    // lens and time sample, so the average can exceed the points per pixel.
    const double pixels = static_cast<double>(width) * height;
    printMessage(VERBOSE, kChannelGeneral, "Average samples per pixel: %f",
                 pixels > 0 ? static_cast<double>(samplesTaken) / pixels : 0.0);
}

// Must follow getColorBuffer, whose filtering fills the depth; after a diagnostic image every
// pixel reads -1. The marker is replaced in place, and only for the current tile, as the buffer
// may be larger.
const float* AdaptiveLDAA::getDepthBuffer() {
    if (!depthChannel) return nullptr;
    const auto pixels = static_cast<size_t>(width) * height;
    std::replace(depth.begin(), depth.begin() + static_cast<std::ptrdiff_t>(pixels), FLT_MAX, -1.0f);
    return depth.data();
}

// Filled while samples arrive and squares are interpolated, so it doesn't depend on
// getColorBuffer; pixels without a moving hit hold zeros from beginTile.
const float* AdaptiveLDAA::getMotionBuffer() { return motionChannel ? motion.data() : nullptr; }

} // namespace kx

/*
 * Turns each point requested by the adaptive edge sampler into a set of lens and time samples and
 * brings the results back as an equal-weight mean. For each tile, the set first sizes its
 * counters, then expands the pending points and records how many samples each grid point got;
 * addSample weighs every result by the inverse of that count. With motion blur the first batch is
 * only a probe: its hits mark moving pixels, and points that need full sets go back into the
 * pending list before the base class may judge the tile.
 */
#include "sampling/TemporalAdaptiveEdgeAA.h"

#include "config/AASettings.h"
#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "core/Region.h"
#include "sampling/AntialiasInterface.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

uint32_t timeStrataOf(const AASettingsBase& settings) {
    if (!settings.motionBlur.get()) return 1;
    const uint32_t t = sampleCountInRange(settings.timeSamples.get(), "timeSamples");
    if (t >= 1) return t;
    // No time sample at all would leave every moving pixel black.
    printMessage(WARNING, kChannelGeneral, "timeSamples 0 with motion blur, using 1");
    return 1;
}

// The setting is a total, while strata are counted per lens axis, so the root is truncated: 10
// samples give a 3 x 3 grid, hence 9, and 0 still gives 1.
int32_t lensStrataOf(const AASettingsBase& settings) {
    const uint32_t samples = sampleCountInRange(settings.dofSamples.get(), "dofSamples");
    return std::max(static_cast<int32_t>(std::sqrt(static_cast<float>(samples))), 1);
}

} // namespace

MotionDofSampleSet::MotionDofSampleSet(const AASettingsBase& settings)
    : useMotionBlur(settings.motionBlur.get()), timeStrata(timeStrataOf(settings)),
      lensStrata(lensStrataOf(settings)) {
    useDof = lensStrata > 1;
    if (useMotionBlur)
        printMessage(INFO, kChannelGeneral, "Using Motion Blur with %d samples", static_cast<int>(timeStrata));
    if (useDof) printMessage(INFO, kChannelGeneral, "Using DOF with %d samples", lensStrata * lensStrata);
}

// Points lie on pixel corners as well as inside, so the count grid has one more column and row
// than its units. A tile 16 pixels wide with offset 0.5 gets a border of 0 (truncated), and at
// maxLevel 1 that makes 2 units per pixel and 33 columns.
void MotionDofSampleSet::startTile(const Region& tile, int32_t maxLevel, float offset) {
    tileX0 = tile.x0;
    tileY0 = tile.y0;
    borderOffset = offset;
    const auto border = static_cast<int32_t>(offset);
    gridW = std::max(tile.x1 - tile.x0 + 1, 0) + 2 * border;
    gridH = std::max(tile.y1 - tile.y0 + 1, 0) + 2 * border;
    unitsPerPixel = 1 << maxLevel;
    countW = unitsPerPixel * gridW + 1;
    countH = unitsPerPixel * gridH + 1;
    pointCounts.assign(static_cast<size_t>(countW) * static_cast<size_t>(countH), 0);
    movingPixels.assign(static_cast<size_t>(gridW) * static_cast<size_t>(gridH), false);
    probePending = useMotionBlur;
}

// Shifts by the border so that the grid's outer edge is 0, then truncates; positions outside are
// clamped to the edge. With offset 0.5 and 2 units per pixel, x = tileX0 + 0.25 gives 1.5, column
// 1.
size_t MotionDofSampleSet::countIndex(float x, float y) const {
    const auto s = static_cast<float>(unitsPerPixel);
    const int32_t gx = std::clamp(static_cast<int32_t>((x - static_cast<float>(tileX0) + borderOffset) * s), 0,
                                  std::max(countW - 1, 0));
    const int32_t gy = std::clamp(static_cast<int32_t>((y - static_cast<float>(tileY0) + borderOffset) * s), 0,
                                  std::max(countH - 1, 0));
    return static_cast<size_t>(gy) * static_cast<size_t>(countW) + static_cast<size_t>(gx);
}

size_t MotionDofSampleSet::pixelIndex(float x, float y) const {
    const size_t g = countIndex(x, y);
    const auto gx = static_cast<int32_t>(g % static_cast<size_t>(countW));
    const auto gy = static_cast<int32_t>(g / static_cast<size_t>(countW));
    // Corners on the far edges mark the last column or row.
    const int32_t px = std::min(gx / unitsPerPixel, std::max(gridW - 1, 0));
    const int32_t py = std::min(gy / unitsPerPixel, std::max(gridH - 1, 0));
    return static_cast<size_t>(py) * static_cast<size_t>(gridW) + static_cast<size_t>(px);
}

int32_t MotionDofSampleSet::globalRandomInt(int32_t lo, int32_t hi) {
    const float d = globalRandomFloat();
    return lo + static_cast<int32_t>(
                    std::round(static_cast<float>(hi - lo + 1) * d * 0.9999994f - 0.5f + 3e-7f));
}

void MotionDofSampleSet::expand(const std::vector<Vec2<float>>& positions, std::vector<ImageSample>& batch) {
    batch.clear();
    // Not unique: both draws include 256, so (256, 0) and (0, 1) give the same id.
    auto sampleId = [] {
        const int32_t a = globalRandomInt(0, 256);
        const int32_t b = globalRandomInt(0, 256);
        return a + 256 * b;
    };
    // Before the first startTile the count grid is empty and must not be indexed.
    if (gridW == 0) return;
    if (probePending) {
        for (const Vec2<float>& p : positions) {
            // The probe looks through the middle of the lens at mid-shutter. It is counted,
            // because in a still pixel without depth of field it stands as the point's value.
            batch.push_back(ImageSample{p.x, p.y, 0.5f, 0.5f, 0.5f, 0, 0, sampleId()});
            ++pointCounts[countIndex(p.x, p.y)];
        }
        probePending = false;
        return;
    }
    // Half the width of a lens cell: with 2 strata h is 0.25, the cell centres are 0.25 and 0.75,
    // and the jitter stays within its cell.
    const float h = 0.5f / static_cast<float>(lensStrata);
    const float inverseTime = 1.0f / static_cast<float>(timeStrata);
    for (const Vec2<float>& p : positions) {
        int32_t& count = pointCounts[countIndex(p.x, p.y)];
        // Drops the probe's count; otherwise a set of 4 would be weighted 1/5 each and come out
        // too dark.
        count = 0;
        const bool moving = movingPixels[pixelIndex(p.x, p.y)];
        for (int32_t i = 0; i < lensStrata; ++i) {
            for (int32_t m = 0; m < lensStrata; ++m) {
                // Jitters in (-h, h].
                const float ju = (-h - h) * globalRandomFloat() + h;
                const float jv = (-h - h) * globalRandomFloat() + h;
                const float lensU = static_cast<float>(i) * 2.0f * h + h + ju;
                const float lensV = static_cast<float>(m) * 2.0f * h + h + jv;
                if (!moving) {
                    batch.push_back(ImageSample{p.x, p.y, lensU, lensV, 0.0f, 0, 0, sampleId()});
                    ++count;
                    continue;
                }
                // All time strata share this cell's lens position, so 2 lens and 4 time strata
                // make 16 samples, each weighing 1/16.
                for (uint32_t j = 0; j < timeStrata; ++j) {
                    const float time = (static_cast<float>(j) + globalRandomFloat()) * inverseTime;
                    batch.push_back(ImageSample{p.x, p.y, lensU, lensV, time, 1, 0, sampleId()});
                }
                count += static_cast<int32_t>(timeStrata);
            }
        }
    }
}

float MotionDofSampleSet::weightOf(float x, float y) const {
    if (pointCounts.empty()) return 0.0f;
    const int32_t count = pointCounts[countIndex(x, y)];
    return count > 0 ? 1.0f / static_cast<float>(count) : 0.0f;
}

// Bits are only ever set within a tile, so one moving hit is enough for the whole pixel and a
// later still hit can't undo it.
void MotionDofSampleSet::markMoving(float x, float y, bool moving) {
    if (moving && !movingPixels.empty()) movingPixels[pixelIndex(x, y)] = true;
}

bool MotionDofSampleSet::isMoving(float x, float y) const {
    return !movingPixels.empty() && movingPixels[pixelIndex(x, y)];
}

TemporalAdaptiveEdgeAA::TemporalAdaptiveEdgeAA(uint64_t channels, bool wantDepth, bool wantMotion,
                                               const AASettingsBase& settings)
    : AdaptiveEdgeSuperSampling(channels, wantDepth, wantMotion, settings), sampleSet(settings),
      motionBlurOn(settings.motionBlur.get()), dofRequested(settings.dofSamples.get() != 0) {}

bool TemporalAdaptiveEdgeAA::beginTile(const Region& tile) {
    // The base goes first, since the set is sized from its maxLevel and borderOffset.
    const bool result = AdaptiveEdgeSuperSampling::beginTile(tile);
    sampleSet.startTile(tile, maxLevel, borderOffset);
    probing = motionBlurOn;
    return result;
}

bool TemporalAdaptiveEdgeAA::nextSamples(std::vector<ImageSample>& batch) {
    // Points put back by the probe are still pending here, which keeps the first points from being
    // queued a second time.
    if (pending.empty() && phase == 0 && (pass == 0 || (pass == 1 && minLevel >= 1)))
        queueFirstPoints(pass == 1, pending);
    sampleSet.expand(pending, batch);
    samplesTaken += static_cast<int64_t>(batch.size());
    pending.clear();
    return true;
}

void TemporalAdaptiveEdgeAA::addSample(const float* values, const ImageSample& sample, const SampleHit& hit) {
    const uint32_t point = grid.indexOf(gridX(sample.x), gridY(sample.y));
    if (point == EdgeSampleGrid::kNoPoint) return;
    if (probing) {
        sampleSet.markMoving(sample.x, sample.y, hit.movingGeometry);
        // Probed again in full: the probe itself counts for nothing.
        if (dofRequested || sampleSet.isMoving(sample.x, sample.y)) {
            pending.emplace_back(sample.x, sample.y);
            return;
        }
    }
    accumulateValues(point, values, sampleSet.weightOf(sample.x, sample.y));
    recordHit(point, sample, hit);
}

// After the probe round, repeated points postpone the base's decision until their full sets are
// in. If there are none, the probe values stand and the base decides at once.
bool TemporalAdaptiveEdgeAA::isTileDone() {
    if (probing) {
        probing = false;
        if (!pending.empty()) return false;
    }
    return AdaptiveEdgeSuperSampling::isTileDone();
}

} // namespace kx

/*
 * Turns a thresholded inside/outside signal on surfaces into a distance field around its boundary.
 * Shaded samples and interpolated points fill one surface record per lattice point, and the
 * inherited refinement works on the inside bits. The colour pass then looks for neighbouring
 * points with different bits and spreads each boundary midpoint outwards over the pixels, keeping
 * the nearest distance. Pixels start lazily as plain 0 or 1, with the mask marking which are done.
 * The mask doubles as the depth output, so colour has to be fetched before depth.
 */
#include "sampling/DistanceFieldSampler.h"

#include "config/AASettings.h"
#include "core/Log.h"
#include "core/Region.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kx {

namespace {

// The smallest dot product of two unit normals that still counts as one surface.
constexpr float kNormalThreshold = 0.707f;

// Runs inside the initialiser list because the base fixes the channel count at construction. Four
// is the minimum since pixels use channel 3 to count hits and later as coverage.
uint64_t atLeastFour(uint64_t channels) {
    if (channels >= 4) return channels;
    printMessage(ERROR, kChannelGeneral, "Distance field sampler needs 4 channels, not %d, using 4",
                 static_cast<int>(channels));
    return 4;
}

float dot(const Vec3<float>& a, const Vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

} // namespace

DistanceFieldSampler::DistanceFieldSampler(uint64_t channels, bool depthChannel, bool motionChannel,
                                           const AASettingsBase& settings, int32_t searchRange, float maxDistance)
    : AdaptiveLDAA(atLeastFour(channels), false, false, settings, false), searchRadius(searchRange / 2),
      maxDistance(maxDistance), wantDepth(depthChannel) {
    (void)motionChannel;
    const int32_t h = getLatticeResolution();
    // The margin lets boundaries outside the tile still reach its pixels. A range of 8 with h = 4
    // gives (4 - 0.5) * 4 = 14 lattice points. Clamping happens in double so that the cast stays
    // in range, and ranges of 0 or 1 give no margin instead of a negative one.
    const double margin = std::ceil((static_cast<double>(searchRange / 2) - 0.5) * h);
    marginX = marginY = static_cast<int32_t>(std::clamp(margin, 0.0, 1048576.0));
    if (!(maxDistance > 0.0f))
        printMessage(WARNING, kChannelGeneral,
                     "Distance field maximum distance %f is not positive, no distance is encoded",
                     static_cast<double>(maxDistance));
    const int32_t minSamples = minSampleRate >= 0 ? 1 << (2 * minSampleRate) : 0;
    printMessage(DEBUG, kChannelGeneral, "Distance Field Sampler initialize");
    printMessage(DEBUG, kChannelGeneral, "Min Step      : %d", minStep);
    printMessage(DEBUG, kChannelGeneral, "Max Step      : %d", maxStep);
    printMessage(DEBUG, kChannelGeneral, "Min Samples   : %d", minSamples);
    printMessage(DEBUG, kChannelGeneral, "Max Samples   : %d", h * h);
    printMessage(DEBUG, kChannelGeneral, "Time Samples  : %d", static_cast<int>(timeSamples));
    printMessage(DEBUG, kChannelGeneral, "Lens Samples  : %d", static_cast<int>(lensRows * lensColumns));
    printMessage(DEBUG, kChannelGeneral, "Contrast      : %f", static_cast<double>(contrast));
    printMessage(DEBUG, kChannelGeneral, "Filter Size   : %d", searchRange);
}

bool DistanceFieldSampler::beginTile(const Region& tile) {
    const bool result = AdaptiveLDAA::beginTile(tile);
    const auto points = static_cast<size_t>(gridWidth) * static_cast<size_t>(gridHeight);
    // Has to follow the base call, which sets the grid size. The array only grows, so just the
    // part this tile uses is reset; stale records would otherwise leak in from an earlier tile.
    if (surfaces.size() < points) surfaces.resize(points);
    std::fill_n(surfaces.begin(), points, Surface{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0});
    mask.assign(static_cast<size_t>(width) * static_cast<size_t>(height), FLT_MAX);
    return result;
}

void DistanceFieldSampler::addSample(const float* values, const ImageSample& sample, const SampleHit& hit) {
    GridPoint& p = *grid[static_cast<size_t>(sample.pointIndex)];
    // Interpolation divides by the count: a point that only missed counts
    // as one outside sample.
    p.count = 1;
    // A miss leaves the record as it was, so with several samples per point an earlier hit
    // survives. A later hit replaces the surface, while minDist keeps the nearest.
    if (!hit.hit) return;
    Surface& s = surfaces[p.index];
    s.inside = values[0] <= 0.5f ? 0 : 1;
    s.position = hit.position;
    s.normal = hit.geometricNormal;
    // The refinement's contrast test compares the inside bits.
    std::fill_n(p.sums, channels, 0.0f);
    p.sums[0] = static_cast<float>(s.inside);
    p.flags |= kHit;
    p.minDist = std::min(p.minDist, hit.distance);
}

void DistanceFieldSampler::interpolate(GridPoint& p, const GridPoint* corners[4], float fx, float fy) {
    // Corner order is (0,0), (0,1), (1,0), (1,1) in (fx, fy). With fx = 0.5 and fy = 0.25 the
    // weights are 0.375, 0.125, 0.375, 0.125; if only the first two corners are inside, the sum is
    // 0.5 and the point counts as outside.
    const float w[4] = {(1.0f - fx) * (1.0f - fy), (1.0f - fx) * fy, fx * (1.0f - fy), fx * fy};
    Surface& s = surfaces[p.index];
    const Surface* c[4];
    for (int32_t n = 0; n < 4; ++n) c[n] = &surfaces[corners[n]->index];
    // Corners A, B, C, D: the sum in this order.
    const float inside = w[1] * static_cast<float>(c[1]->inside) + w[0] * static_cast<float>(c[0]->inside) +
                         w[2] * static_cast<float>(c[2]->inside) + w[3] * static_cast<float>(c[3]->inside);
    s.inside = inside > 0.5f ? 1 : 0;
    s.position = c[0]->position * w[0] + c[1]->position * w[1] + c[2]->position * w[2] + c[3]->position * w[3];
    s.normal = c[0]->normal * w[0] + c[1]->normal * w[1] + c[2]->normal * w[2] + c[3]->normal * w[3];
    p.flags |= kInterpolated;
    p.count = 1;
    std::fill_n(p.sums, channels, 0.0f);
    p.sums[0] = static_cast<float>(s.inside);
    // Corners of zero weight are skipped, so a point on a side of the square is not marked as hit
    // by the opposite side.
    for (int32_t n = 0; n < 4; ++n)
        if (w[n] > 0.0f && (corners[n]->flags & kHit)) p.flags |= kHit;
}

void DistanceFieldSampler::initialisePixel(int32_t px, int32_t py) {
    if (px < 0 || py < 0 || px >= width || py >= height) return;
    const size_t pixel = static_cast<size_t>(py) * width + px;
    // FLT_MAX marks an untouched pixel. Running twice would add the counts again and wipe out
    // distances already written.
    if (mask[pixel] != FLT_MAX) return;
    const int32_t h = resolution;
    float m = 0.0f;
    float* out = &colour[pixel * channels];
    for (int32_t i = 0; i < h; ++i) {
        for (int32_t j = 0; j < h; ++j) {
            const GridPoint& p = pointAt(px * h + marginX + j, py * h + marginY + i);
            if (p.flags & kHit) {
                m += 1.0f;
                out[0] += static_cast<float>(surfaces[p.index].inside);
                out[3] += 1.0f;
            } else {
                m -= 1.0f;
            }
        }
    }
    // The majority is taken among hit points only: 3 inside of 4 hits gives 1, and 2 of 4 gives 0.
    if (out[3] > 0.0f) {
        const float v = out[0] / out[3] > 0.5f ? 1.0f : 0.0f;
        out[0] = out[1] = out[2] = v;
        out[3] = 1.0f;
    }
    // The sign tells whether hits outnumber misses; a tie gives -1, which keeps updatePixel from
    // writing the pixel.
    mask[pixel] = m <= 0.0f ? -1.0f : 1.0f;
}

bool DistanceFieldSampler::updatePixel(int32_t px, int32_t py, const Vec3<float>& edge, const Vec3<float>& normal,
                                       bool force) {
    initialisePixel(px, py);
    if (px < 0 || py < 0 || px >= width || py >= height) return false;
    const size_t pixel = static_cast<size_t>(py) * width + px;
    if (mask[pixel] < 0.0f) return false;
    float* out = &colour[pixel * channels];
    const float v = out[0];
    const bool inside = v > 0.5f;
    const int32_t h = resolution;
    const GridPoint& q = pointAt(px * h + marginX + h / 2, py * h + marginY + h / 2);
    // The point nearest the pixel centre stands for the pixel, but only if it hit and agrees with
    // the pixel's current side. Otherwise just the pixel holding the boundary, passed with force,
    // is set to 0.5.
    if ((q.flags & kHit) && insideOf(q) == inside) {
        const Surface& s = surfaces[q.index];
        if (dot(s.normal, normal) < kNormalThreshold) return false;
        const Vec3<float> diff = s.position - edge;
        const float d = std::sqrt(dot(diff, diff)) / maxDistance;
        // The pixel already holds a nearer boundary.
        if (d >= std::fabs((v - 0.5f) * 2.0f)) return false;
        // Distance is folded around 0.5: d = 0.25 gives 0.625 inside and 0.375 outside, and the
        // test above recovers 0.25 from either. A fresh 0 or 1 reads as distance 1, so anything at
        // or beyond maxDistance is rejected.
        out[0] = out[1] = out[2] = ((s.inside ? 1.0f : -1.0f) * d + 1.0f) * 0.5f;
        return true;
    }
    if (!force) return false;
    out[0] = out[1] = out[2] = 0.5f;
    return true;
}

void DistanceFieldSampler::propagate(int32_t j, int32_t i, const Vec3<float>& edge, const Vec3<float>& normal) {
    const int32_t col = (j - marginX) / resolution;
    const int32_t row = (i - marginY) / resolution;
    updatePixel(col, row, edge, normal, true);
    // Number of the first square ring that can touch the tile along one axis: column -3 gives 3,
    // and a position within the tile gives 1.
    auto reach = [](int32_t at, int32_t size) { return at < 0 ? -at : (at >= size ? at - size + 1 : 1); };
    const int32_t first = std::max(reach(col, width), reach(row, height));
    for (int32_t r = 1; r <= searchRadius; ++r) {
        bool changed = false;
        // The call stands before the || so that it runs for each pixel of the ring even after one
        // has changed.
        for (int32_t y = row - r; y <= row + r; ++y) changed = updatePixel(col - r, y, edge, normal, false) || changed;
        for (int32_t y = row - r; y <= row + r; ++y) changed = updatePixel(col + r, y, edge, normal, false) || changed;
        for (int32_t x = col - r + 1; x <= col + r - 1; ++x)
            changed = updatePixel(x, row + r, edge, normal, false) || changed;
        for (int32_t x = col - r + 1; x <= col + r - 1; ++x)
            changed = updatePixel(x, row - r, edge, normal, false) || changed;
        // An unchanged ring ends the search, but not before the rings have reached the tile; a
        // boundary in the margin would otherwise stop at once.
        if (!changed && r >= first) break;
    }
}

const float* DistanceFieldSampler::getColorBuffer() {
    if (diagnose) return AdaptiveLDAA::getColorBuffer();
    const int32_t h = resolution;
    const bool encode = maxDistance > 0.0f;
    for (int32_t i = 0; i < gridHeight; ++i) {
        for (int32_t j = 0; j < gridWidth; ++j) {
            // Visits each pixel at its first lattice point, so pixels that no boundary reaches
            // still get their plain value. Margin positions are turned away by initialisePixel.
            if ((j - marginX) % h == 0 && (i - marginY) % h == 0)
                initialisePixel((j - marginX) / h, (i - marginY) / h);
            const GridPoint& p = pointAt(j, i);
            if (!encode || !(p.flags & kHit)) continue;
            const Surface& ps = surfaces[p.index];
            // Looking only right and down meets each neighbouring pair once.
            const int32_t neighbours[2][2] = {{j + 1, i}, {j, i + 1}};
            const bool present[2] = {j + 1 < gridWidth, i + 1 < gridHeight};
            for (int32_t n = 0; n < 2; ++n) {
                if (!present[n]) continue;
                const GridPoint& q = pointAt(neighbours[n][0], neighbours[n][1]);
                if (!(q.flags & kHit)) continue;
                const Surface& qs = surfaces[q.index];
                if (qs.inside == ps.inside || dot(ps.normal, qs.normal) < kNormalThreshold) continue;
                // The boundary is placed halfway between the two points, so its precision follows
                // the lattice spacing.
                const Vec3<float> edge = ps.position + (qs.position - ps.position) * 0.5f;
                Vec3<float> normal = ps.normal + qs.normal;
                const float length = std::sqrt(dot(normal, normal));
                if (length > 0.0f) normal = normal * (1.0f / length);
                propagate(j, i, edge, normal);
            }
        }
    }
    return colour.data();
}

const float* DistanceFieldSampler::getDepthBuffer() {
    if (!wantDepth) return nullptr;
    // Pixels still untouched become -1, the no-hit value. With diagnose on that is all of them, as
    // the colour pass returns before filling the mask.
    std::replace(mask.begin(), mask.end(), FLT_MAX, -1.0f);
    return mask.data();
}

} // namespace kx

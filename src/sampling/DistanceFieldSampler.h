// A sampler that renders a tile as a signed distance field: samples are
// classified inside (first channel above 0.5) or outside, and pixels near
// the boundary get their world-space distance to it, encoded around 0.5.
#pragma once

#include "core/Vec.h"
#include "sampling/AdaptiveLDAA.h"

#include <cstdint>
#include <vector>

namespace kx {

// Shares the lattice, its lens and time strata and its refinement with the
// low-discrepancy sampler; the contrast test compares the points' inside
// bits. Output channels 0-2: 0.5 on the boundary, 0.5 + d/2 inside and
// 0.5 - d/2 outside (d the distance over maxDistance) within `searchRange`
// / 2 pixels, else 1 or 0; channel 3 is 1 where any lattice point of the
// pixel hit. The depth buffer, when asked for, is the per-pixel hit mask
// (+1 mostly hit, -1 otherwise). No motion buffer.
class DistanceFieldSampler final : public AdaptiveLDAA {
public:
    // `channels` below 4 become 4 (an ERROR): channel 3 carries the
    // coverage. `maxDistance` <= 0 (a WARNING) encodes no distance: pixels
    // keep their inside/outside coverage.
    DistanceFieldSampler(uint64_t channels, bool depthChannel, bool motionChannel, const AASettingsBase& settings,
                         int32_t searchRange, float maxDistance);

    bool beginTile(const Region& tile) override;
    void addSample(const float* values, const ImageSample& sample, const SampleHit& hit) override;
    const float* getColorBuffer() override;
    const float* getDepthBuffer() override;
    const float* getMotionBuffer() override { return nullptr; }

    [[nodiscard]] int32_t getSearchRadius() const { return searchRadius; }

private:
    // What a lattice point keeps of its last hit sample.
    struct Surface {
        Vec3<float> position;
        Vec3<float> normal;
        uint8_t inside;
    };

    void interpolate(GridPoint& p, const GridPoint* corners[4], float fx, float fy) override;
    [[nodiscard]] bool insideOf(const GridPoint& p) const { return surfaces[p.index].inside != 0; }
    void initialisePixel(int32_t px, int32_t py);
    void propagate(int32_t column, int32_t row, const Vec3<float>& edge, const Vec3<float>& normal);
    bool updatePixel(int32_t px, int32_t py, const Vec3<float>& edge, const Vec3<float>& normal, bool force);

    int32_t searchRadius;
    float maxDistance;
    bool wantDepth;
    std::vector<Surface> surfaces; // by lattice point index
    std::vector<float> mask;
};

} // namespace kx

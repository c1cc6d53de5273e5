// The edge super-sampler for motion blur and depth of field: every sample
// point becomes a set of samples stratified over the lens and, where a probe
// met moving geometry, over the shutter time; the point's value is the mean
// of its set.
#pragma once

#include "sampling/AdaptiveEdgeSuperSampling.h"

#include <cstdint>
#include <vector>

namespace kx {

// Makes the sample sets of one tile and weighs their results. All random
// draws come from the process-wide generator under its lock, so the values a
// thread receives depend on the interleaving of the render threads.
class MotionDofSampleSet {
public:
    // dofSamples and timeSamples are capped at kMaxSamplesPerSetting and a
    // timeSamples of 0 counts as 1 (a WARNING for each). Prints the INFO lines of the sample counts.
    explicit MotionDofSampleSet(const AASettingsBase& settings);

    // Sizes and clears the per-tile counts and moving-pixel bits.
    void startTile(const Region& tile, int32_t maxLevel, float borderOffset);
    // Replaces `batch` with the records of every position: one probe record
    // each for the tile's first expansion with motion blur, else the full
    // lens (and, in moving pixels, time) strata.
    void expand(const std::vector<Vec2<float>>& positions, std::vector<ImageSample>& batch);
    // 1 / the samples made for the position's grid point; 0 when none.
    [[nodiscard]] float weightOf(float x, float y) const;
    // Marks the position's pixel as moving when `moving`.
    void markMoving(float x, float y, bool moving);
    [[nodiscard]] bool isMoving(float x, float y) const;

    // lo + a rounded draw of the global generator scaled to hi - lo + 1.
    [[nodiscard]] static int32_t globalRandomInt(int32_t lo, int32_t hi);

    [[nodiscard]] uint32_t getTimeStrata() const { return timeStrata; }
    [[nodiscard]] int32_t getLensStrata() const { return lensStrata; }

private:
    // Grid position (row-major index into pointCounts) and pixel of a position.
    [[nodiscard]] size_t countIndex(float x, float y) const;
    [[nodiscard]] size_t pixelIndex(float x, float y) const;

    bool useMotionBlur;
    bool useDof;
    uint32_t timeStrata;
    int32_t lensStrata;
    int32_t tileX0 = 0;
    int32_t tileY0 = 0;
    float borderOffset = 0.5f;
    int32_t gridW = 0;
    int32_t gridH = 0;
    int32_t unitsPerPixel = 2;
    int32_t countW = 0;
    int32_t countH = 0;
    std::vector<int32_t> pointCounts;
    std::vector<bool> movingPixels;
    bool probePending = false;
};

class TemporalAdaptiveEdgeAA final : public AdaptiveEdgeSuperSampling {
public:
    TemporalAdaptiveEdgeAA(uint64_t channels, bool wantDepth, bool wantMotion, const AASettingsBase& settings);

    bool beginTile(const Region& tile) override;
    bool nextSamples(std::vector<ImageSample>& batch) override;
    void addSample(const float* values, const ImageSample& sample, const SampleHit& hit) override;
    bool isTileDone() override;

    [[nodiscard]] const MotionDofSampleSet& getSampleSet() const { return sampleSet; }

private:
    MotionDofSampleSet sampleSet;
    bool motionBlurOn;
    bool dofRequested;
    bool probing = false;
};

} // namespace kx

// The default anti-aliasing sampler: a regular sub-pixel lattice per tile,
// sampled coarsely first and refined by halving the spacing where corner
// values differ by more than the contrast threshold; unsampled lattice points
// are interpolated bilinearly, and pixels are filtered from all points.
#pragma once

#include "core/BlockPool.h"
#include "core/MersenneTwister.h"
#include "core/Stratifier.h"
#include "sampling/AntialiasInterface.h"
#include "sampling/Filter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

// Sample rates r are powers of two per pixel axis: h = 2^maxSampleRate
// lattice points per pixel side (1 for rates <= 0); steps are lattice-cell
// spacings, the maximum step the first one of a tile, the minimum step the
// finest that refinement reaches. With dofSamples or timeSamples above 1
// every queued point is sampled rows x columns x timeSamples times with
// stratified lens and time coordinates.
class AdaptiveLDAA : public AntialiasInterface {
public:
    // One lattice point; records and their `channels` accumulators come from
    // the sampler's block pool and persist from tile to tile.
    struct GridPoint {
        float x;          // image position in pixels
        float y;
        uint32_t index;   // row * grid width + column; the pointIndex of its samples
        int32_t sampleId; // the stratifier's sample number
        uint32_t count;   // samples accumulated, 1 once interpolated
        float* sums;      // channel sums
        float minDist;    // nearest hit distance; the largest float when none
        uint8_t flags;    // kQueued, kInterpolated, kHit
    };
    static constexpr uint8_t kQueued = 1;
    static constexpr uint8_t kInterpolated = 2;
    static constexpr uint8_t kHit = 4;

    // Rates are kept within [kMinRate, kMaxRate] and dofSamples and
    // timeSamples at most kMaxSamplesPerSetting (a WARNING names the setting
    // that was out of range), so that steps, the stratifier and the sample
    // counts per point stay representable.
    static constexpr int32_t kMinRate = -16;
    static constexpr int32_t kMaxRate = 11;

    // Reads `settings` once (copies are kept) and prints the configuration
    // as DEBUG lines on the general channel.
    AdaptiveLDAA(uint64_t channels, bool depthChannel, bool motionChannel, const AASettingsBase& settings);
    ~AdaptiveLDAA() override;

    // An inverted tile (x1 < x0 or y1 < y0), or one whose lattice would not
    // fit 32-bit indices (an ERROR), is an empty tile: no samples, done at
    // once, no pixels.
    bool beginTile(const Region& tile) override;
    // The lattice of the tile with its filter margins: a record, its pointer
    // and its channel sums per point.
    [[nodiscard]] uint64_t tileRecordBytes(int64_t width, int64_t height) const override;
    bool nextSamples(std::vector<ImageSample>& batch) override;
    void addSample(const float* values, const ImageSample& sample, const SampleHit& hit) override;
    bool isTileDone() override;
    // With `diagnose` on, every channel of a pixel is the fraction of its
    // lattice points that were sampled. Prints the average samples per pixel
    // (VERBOSE).
    const float* getColorBuffer() override;
    const float* getDepthBuffer() override;
    const float* getMotionBuffer() override;

    [[nodiscard]] int32_t getLatticeResolution() const { return resolution; }
    [[nodiscard]] int32_t getMinStep() const { return minStep; }
    [[nodiscard]] int32_t getMaxStep() const { return maxStep; }
    [[nodiscard]] uint32_t getSamplesPerPoint() const { return samplesPerPoint; }
    [[nodiscard]] const Filter& getFilter() const { return *filter; }
    // Lattice of the current tile, in points, margins included.
    [[nodiscard]] int32_t getGridWidth() const { return gridWidth; }
    [[nodiscard]] int32_t getGridHeight() const { return gridHeight; }
    // Samples handed out since beginTile.
    [[nodiscard]] uint64_t getSamplesTaken() const { return samplesTaken; }

protected:
    // Lattice columns and rows of a tile of width x height pixels.
    void latticeExtent(int64_t width, int64_t height, int64_t& columns, int64_t& rows) const;

    // For samplers that share the lattice and its refinement: `announce`
    // false leaves the configuration lines to the derived class.
    AdaptiveLDAA(uint64_t channels, bool depthChannel, bool motionChannel, const AASettingsBase& settings,
                 bool announce);

    GridPoint& pointAt(int32_t column, int32_t row) { return *grid[static_cast<size_t>(row) * gridWidth + column]; }
    void queuePoint(GridPoint& point);
    void queueIfFree(int32_t column, int32_t row);
    void refine(int32_t step);
    [[nodiscard]] bool contrastFails(const GridPoint& a, const GridPoint& b) const;
    // Fills an unsampled point from the corners of its square (bilinear
    // weights of fx, fy); once per interpolated point, not per sample.
    virtual void interpolate(GridPoint& p, const GridPoint* corners[4], float fx, float fy);
    // Pixel index of the tile pixel that holds a lattice point, clamped to the tile.
    [[nodiscard]] int32_t pixelOf(const GridPoint& point) const;
    template <class FilterT>
    void resolve(const FilterT& pixelFilter);
    // The Gauss filter's two factors of every lattice column and row for
    // each pixel column and row whose window reaches it, read from the
    // offset tables instead of two exp per point and pixel.
    void tabulateFactors(const GaussFilter& gauss);
    // The Gauss factors of the whole lattice offsets k / h within the
    // filter's reach, made on the first tile; lattice points sit on such
    // offsets from pixel centres, so tiles read them instead of calling exp.
    void tabulateLatticeOffsets(const GaussFilter& gauss);
    void resolveDiagnostic();
    void printAverageSamples() const;

    // Settings, as read by the constructor.
    int32_t minSampleRate;
    int32_t maxSampleRate;
    float contrast;
    bool diagnose;
    bool hardEdges;
    bool clamp;
    float minValue;
    float maxValue;
    bool depthChannel;
    bool motionChannel;

    // Derived configuration.
    int32_t resolution; // h
    int32_t minStep;
    int32_t maxStep;
    uint32_t timeSamples;
    uint32_t lensRows;
    uint32_t lensColumns;
    uint32_t samplesPerPoint;
    float inverseTimeSamples;
    float inverseLensRows;
    float inverseLensColumns;
    sampletools::SimpleStratifier stratifier;
    std::unique_ptr<Filter> filter;
    float halfWidth;  // hx
    float halfHeight; // hy
    int32_t marginX;  // mx
    int32_t marginY;  // my
    MersenneTwister generator;

    // The current tile.
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t originX = 0; // ox: lattice column of grid column 0
    int32_t originY = 0;
    int32_t gridWidth = 0;
    int32_t gridHeight = 0;
    int32_t currentStep = 1;
    uint64_t samplesTaken = 0;
    bool refining = false;
    BlockPool pool;
    std::vector<GridPoint*> grid;
    std::vector<ImageSample> queue;
    size_t pixelCapacity = 0;
    // Per tile: tabulateFactors' tables (lattice column or row x slots), and per
    // lattice column and row the first pixel column or row whose window
    // holds it (-1 for none).
    std::vector<float> factorsX;
    std::vector<float> factorsY;
    std::vector<int32_t> firstPixelX;
    std::vector<int32_t> firstPixelY;
    int32_t slotsX = 0;
    int32_t slotsY = 0;
    // tabulateFactors' working lists, kept so that tiles reuse them: the
    // pixel centres of the tile's columns and rows, and windows per point.
    std::vector<float> pixelColumns;
    std::vector<float> pixelRows;
    std::vector<int32_t> windowCounts;
    // Per sampler: tabulateLatticeOffsets' factors, entry k + reach for
    // offset k / h, reach = offsetReachX or offsetReachY (-1: not made).
    std::vector<float> offsetFactorsX;
    std::vector<float> offsetFactorsY;
    int32_t offsetReachX = -1;
    int32_t offsetReachY = -1;
    std::vector<float> colour;
    std::vector<float> depth;
    std::vector<float> motion;
};

} // namespace kx

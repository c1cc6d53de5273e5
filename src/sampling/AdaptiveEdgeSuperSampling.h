// The adaptive edge super-sampler: each tile is sampled on a hierarchy of
// sub-pixel squares (pixel corners first, then the centres, edge midpoints
// and quarter centres of squares whose corners disagree), contrast edges are
// optionally traced into neighbouring squares, and pixels are rebuilt from
// sub-pixel triangles through precomputed filter weight tables.
#pragma once

#include "core/MersenneTwister.h"
#include "sampling/AntialiasInterface.h"

#include <cstdint>
#include <vector>

namespace kx {

// The sample points of one bordered tile. Grid units: S = 2^maxLevel per
// pixel, measured from the bordered tile's top-left corner. Points with both
// coordinates even are corner points, both odd centre points; mixed parity
// is no point. Arrays only grow; reset clears them per tile.
class EdgeSampleGrid {
public:
    static constexpr uint8_t kHasValue = 1;
    static constexpr uint8_t kInterpolated = 2;
    static constexpr uint8_t kTraceQueued = 4;
    static constexpr uint8_t kHit = 8;
    static constexpr uint32_t kNoPoint = 0xFFFFFFFFu;

    // Sizes and clears the grid for a bordered tile of gridW x gridH pixels.
    void reset(uint64_t channels, int32_t minLevel, int32_t maxLevel, int32_t gridW, int32_t gridH);

    // The point at grid (gx, gy), or kNoPoint for mixed parity or outside.
    [[nodiscard]] uint32_t indexOf(int32_t gx, int32_t gy) const {
        if (gx < 0 || gy < 0 || gx > extentX || gy > extentY || ((gx ^ gy) & 1)) return kNoPoint;
        if ((gx & 1) == 0) return static_cast<uint32_t>((gy >> 1) * cornersPerRow + (gx >> 1));
        return static_cast<uint32_t>(cornerCount + (gy >> 1) * centresPerRow + (gx >> 1));
    }
    [[nodiscard]] bool hasValue(int32_t gx, int32_t gy) const {
        const uint32_t i = indexOf(gx, gy);
        return i != kNoPoint && (flags[i] & kHasValue);
    }
    uint8_t& flagsAt(uint32_t i) { return flags[i]; }
    [[nodiscard]] uint8_t flagsAt(uint32_t i) const { return flags[i]; }
    float* valuesAt(uint32_t i) { return &values[static_cast<size_t>(i) * channels]; }
    [[nodiscard]] const float* valuesAt(uint32_t i) const { return &values[static_cast<size_t>(i) * channels]; }
    float& depthAt(uint32_t i) { return depths[i]; }
    [[nodiscard]] float depthAt(uint32_t i) const { return depths[i]; }
    // The byte of the level-minLevel square that holds grid point (gx, gy).
    uint8_t& tracedPassAt(int32_t gx, int32_t gy) { return tracedPass[squareOf(gx, gy)]; }
    [[nodiscard]] uint8_t tracedPassAt(int32_t gx, int32_t gy) const { return tracedPass[squareOf(gx, gy)]; }

private:
    [[nodiscard]] size_t squareOf(int32_t gx, int32_t gy) const;

    uint64_t channels = 0;
    int32_t extentX = 0; // S * gridW
    int32_t extentY = 0;
    int32_t cornersPerRow = 0;
    int32_t centresPerRow = 0;
    int64_t cornerCount = 0;
    int32_t squareSide = 1; // grid units of a level-minLevel square
    int32_t squaresPerRow = 0;
    int32_t squareRows = 0;
    std::vector<uint8_t> flags;
    std::vector<float> depths;
    std::vector<float> values;
    std::vector<uint8_t> tracedPass;
};

// One sampler per render thread. Keeps a reference to `settings`, which it
// asks for a pixel filter at each tile: the settings must outlive it.
// Sample rates are clamped to [-4, 4] and turned into sub-pixel levels
// minLevel (0..3) and maxLevel (1..4).
class AdaptiveEdgeSuperSampling : public AntialiasInterface {
public:
    AdaptiveEdgeSuperSampling(uint64_t channels, bool wantDepth, bool wantMotion, const AASettingsBase& settings);
    ~AdaptiveEdgeSuperSampling() override;

    // False always (the caller ignores it). An inverted tile is an empty
    // tile: no samples, no pixels.
    bool beginTile(const Region& tile) override;
    // Appends the next batch; `pending` is emptied by the next isTileDone.
    bool nextSamples(std::vector<ImageSample>& batch) override;
    void addSample(const float* values, const ImageSample& sample, const SampleHit& hit) override;
    bool isTileDone() override;
    // Prints "Samples taken per pixel" (VERBOSE) and rebuilds the pixels;
    // with `diagnose`, the fraction of sampled points per pixel instead.
    const float* getColorBuffer() override;
    const float* getDepthBuffer() override;
    const float* getMotionBuffer() override;
    // Adds the table weight of `triangle` at `levelIndex` (level - minLevel)
    // times `values` to tile pixel `pixel`; `hit` is the point's hit flag.
    virtual void accumulatePixel(int32_t pixel, int32_t levelIndex, int32_t triangle, bool hit,
                                 const float* values);

    [[nodiscard]] int32_t getMinLevel() const { return minLevel; }
    [[nodiscard]] int32_t getMaxLevel() const { return maxLevel; }
    [[nodiscard]] int32_t getBorder() const { return border; }
    [[nodiscard]] int64_t getSamplesTaken() const { return samplesTaken; }
    [[nodiscard]] int32_t getPass() const { return pass; }
    [[nodiscard]] const EdgeSampleGrid& getGrid() const { return grid; }

protected:
    // One contribution of reconstruction: a grid point's value onto one
    // triangle of one tile pixel. Collected per tile, then accumulated in
    // order without a virtual call per splat.
    struct Splat {
        int32_t pixel;
        int32_t levelIndex;
        int32_t triangle;
        uint32_t point;
        bool hit;
    };

    // Image position of grid point (gx, gy).
    [[nodiscard]] float imageX(int32_t gx) const;
    [[nodiscard]] float imageY(int32_t gy) const;
    // The grid point of an image position.
    [[nodiscard]] int32_t gridX(float x) const;
    [[nodiscard]] int32_t gridY(float y) const;
    // Marks the point as having a value and adds weight x values to it,
    // each value first clamped into [minValue, maxValue] when `clamp` is on.
    void accumulateValues(uint32_t point, const float* values, float weight);
    // Sets the point's hit flag and depth and keeps the larger motion vector.
    void recordHit(uint32_t point, const ImageSample& sample, const SampleHit& hit);
    // Appends the corners (pass 0) or pixel centres (pass 1) to `out`,
    // marking them as having a value.
    void queueFirstPoints(bool centres, std::vector<Vec2<float>>& out);
    // Fills `splats` with every contribution of the tile, in resolve order.
    void collectSplats();
    // The table weight of a splat.
    [[nodiscard]] float weightOf(int32_t levelIndex, int32_t triangle) const {
        return weightTables[static_cast<size_t>(minLevel + levelIndex)][static_cast<size_t>(triangle)];
    }
    void printSamplesPerPixel() const;
    void resolveDiagnostic();

    const AASettingsBase& settings;
    float contrast;
    bool edgeTracing;
    bool diagnose;
    bool clamp;
    float minValue;
    float maxValue;
    bool wantDepth;
    bool wantMotion;
    int32_t minLevel = 0;
    int32_t maxLevel = 1;
    int32_t unitsPerPixel = 2; // S
    int32_t border = 0;
    float borderOffset = 0.5f;
    bool wideFilter = false;
    float tileX0 = 0.0f;
    float tileY0 = 0.0f;
    int32_t gridW = 0;
    int32_t gridH = 0;
    int32_t tileW = 0;
    int32_t tileH = 0;
    int32_t pass = 0;
    int32_t phase = 0;
    int64_t samplesTaken = 0;
    std::vector<Vec2<float>> pending;
    std::vector<Vec2<int32_t>> refinedCells;
    std::vector<Vec2<int32_t>> traceCells;
    int32_t treeGridSide = 4;
    EdgeSampleGrid grid;
    std::vector<float> colour;
    std::vector<float> depth;
    std::vector<float> motion;
    std::vector<std::vector<float>> weightTables; // by level; empty below minLevel
    std::vector<Splat> splats;
    MersenneTwister random;

private:
    [[nodiscard]] int32_t nextSampleId();
    [[nodiscard]] bool differs(uint32_t a, uint32_t b) const;
    [[nodiscard]] bool differsAt(int32_t ax, int32_t ay, int32_t bx, int32_t by) const;
    // One refinement step; true when the tile is done.
    bool refine();
    // One edge-tracing step; true when it queued something.
    bool trace();
    void traceSquare(int32_t x, int32_t y, int32_t side, bool& queuedAny);
    // Samples or interpolates the new point (gx, gy) of a refined quadrant;
    // true when it was queued for sampling.
    bool newPoint(int32_t gx, int32_t gy, bool sample, int32_t ax, int32_t ay, int32_t bx, int32_t by);
    void queuePosition(int32_t gx, int32_t gy);
    void resolveCell(int32_t x, int32_t y, int32_t s, int32_t level);
    void resolveNearest(int32_t x, int32_t y, int32_t s);
    void splat(int32_t gx, int32_t gy, int32_t dx, int32_t dy, int32_t level, uint32_t point);
    [[nodiscard]] float cellDepth(int32_t x, int32_t y, int32_t s, int32_t level) const;
    [[nodiscard]] float nearestDepth(int32_t x, int32_t y, int32_t s) const;
};

} // namespace kx

// One hemisphere gather over a distributor's cells: it hands out the next ray
// direction, takes back what the ray found, refines the cells whose colour
// differs most from their neighbours, and reads the results off its cells.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "gi/Distributor.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/HemisphereGatherInterface.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kx {

class FloatMatrix;
class MersenneTwister;

// One cell (a root, index = distributor cell) or sub-cell of a gather.
// Positions and sizes are in fine units: a root is 1024 wide both ways.
struct GatherNode {
    int32_t parent;
    int32_t firstChild;
    int32_t level;
    int32_t column; // left edge along the azimuth
    int32_t row;    // lower edge along the polar direction
    int32_t links[8];
    int32_t size;
    int32_t root;
    int32_t sampleCount;
    float colour[3];
    float value;
    float distance;
    float priority;
    uint8_t flags;
    int32_t sampleRow;
    int32_t sampleColumn;
    int32_t heapIndex; // 1-based position in the heap holding the node, -1 for none
    uint8_t stale;
};

// The arrays of one gather, kept in a pool buffer between gathers.
struct HemisphereGatherScratch final : GatherCellScratch {
    std::vector<GatherNode> nodes;
    std::vector<int32_t> globalHeap;             // root indices, 1-based
    std::vector<std::vector<int32_t>> rootHeaps; // leaf indices per root, 1-based
    std::vector<_RGB<float>> rootColours;        // the roots' colours, in cell order
    std::vector<int32_t> leaves;                 // adjacent leaves met by one priority evaluation
};

// The bytes one gather ray per shading point costs with `threads` render
// threads: its distributor cell with its tangents, shared, and each
// thread's node, heap and colour of that cell.
[[nodiscard]] double gatherBytesPerRay(unsigned threads);

// Built per shading point on the thread that owns `pool` and `random`, which
// outlive it; gathers nested on one thread end innermost first. The caller
// loops max(requested rays, cell count) times over sampleCellDirection, its
// trace and storeSample, stopping once isFinished.
class HemisphereGather final : public HemisphereGatherInterface {
public:
    // Over a distributor of the shared cache (getDistributor).
    HemisphereGather(const Distributor& distributor, MersenneTwister& random, GatherCellPool& pool);
    ~HemisphereGather() override;
    HemisphereGather(const HemisphereGather&) = delete;
    HemisphereGather& operator=(const HemisphereGather&) = delete;

    [[nodiscard]] const Distributor& getDistributor() const { return distributor; }
    [[nodiscard]] int32_t getCellCount() const { return distributor.cellCount; }
    [[nodiscard]] int32_t getCurrentCellIndex() const {
        if (currentNode < 0) return -1;
        if (currentChild < 0) return currentNode;
        return work.nodes[static_cast<size_t>(currentNode)].firstChild + currentChild;
    }
    // A random direction in the current node: local, or world through the frame.
    [[nodiscard]] Vec3<float> sampleCellDirection(bool inWorld);
    // The centre of root `cell`, local or world.
    [[nodiscard]] Vec3<float> cellDirection(int32_t cell, bool inWorld) const;
    // Records the ray sent along the last sampleCellDirection and moves on.
    void storeSample(const Vec3<float>& colour, float value, float distance, uint8_t flags);
    [[nodiscard]] bool isFinished() const override { return currentNode == -1; }
    [[nodiscard]] int32_t getSamplesStored() const { return samplesStored; }
    [[nodiscard]] const GatherNode& getNode(int32_t index) const { return work.nodes[static_cast<size_t>(index)]; }
    [[nodiscard]] int32_t getNodeCount() const { return static_cast<int32_t>(work.nodes.size()); }

    // ---- results, read off the roots
    // Weighted: sum of weight x colour over the solid angle; else the mean.
    [[nodiscard]] Vec3<float> averageRadiance(bool weighted) const;
    // x^exponent (exponent + 1) / 2 of the (cosine-)weighted mean value
    // times scale (x at most 1), in [0, 1]; 0 when nothing was gathered.
    [[nodiscard]] float occlusion(float scale, float exponent, bool weighted) const;
    // Nearest distance over roots with a flag in flagMask; the largest float
    // when none.
    [[nodiscard]] float minDistance(uint32_t flagMask) const;
    [[nodiscard]] float harmonicMeanDistance() const;
    // Irradiance gradients of the cosine-weighted hemisphere layout, divided
    // by `norm` (the gathered irradiance's luminance), in world space; zero
    // when norm < 1e-5. The rotational one is at most 1 long.
    void irradianceGradients(float norm, Vec3<float>& translational, Vec3<float>& rotational) const;
    // Coefficients of the roots' red, green and blue on `basis` (rows =
    // coefficients, one column per cell).
    void projectSH(const FloatMatrix& basis, std::vector<float>& red, std::vector<float>& green,
                   std::vector<float>& blue) const;
    // Luminance coefficients on `basis` of the gather's translational
    // radiance gradients along the frame's x and y (the upper cells of a
    // full-sphere equiareal gather), through two gathers of this one's pool.
    void translationalGradientsSH(const FloatMatrix& basis, std::vector<float>& gradX,
                                  std::vector<float>& gradY) const;
    // Averages a sample into the root the local direction falls in
    // (equiareal distributors only), bypassing refinement.
    void addSampleByDirection(const Vec3<float>& dir, const Vec3<float>& colour, float value, float distance,
                              uint8_t flags);
    [[nodiscard]] Vec3<float> getCellColour(int32_t cell) const;
    [[nodiscard]] float getCellWeight(int32_t cell) const;
    [[nodiscard]] float getCellCosine(int32_t cell) const;
    [[nodiscard]] float getSolidAngle() const;

    // ---- the shader context's sampler
    void setFrame(const Vec3<float>& u, const Vec3<float>& v, const Vec3<float>& w) override;
    [[nodiscard]] Vec3<float> nextDirection() override;
    [[nodiscard]] Vec3<float> currentDirection() const override { return lastDirection; }
    void currentDifferential(Vec3<float>& dDdx, Vec3<float>& dDdy) const override;
    void addSample(const Vec3<float>& value, float weight, float distance, uint32_t flags) override;
    [[nodiscard]] int32_t getMinimumSamples() const override { return getCellCount(); }
    [[nodiscard]] uint32_t beginSphere(uint32_t sampleCount) override;
    void sphereSample(uint32_t index, Vec3<float>& direction, Vec3<float>& dDdx, Vec3<float>& dDdy) override;
    [[nodiscard]] std::span<const _RGB<float>> getCellValues() const override;
    [[nodiscard]] Vec3<float> getCellDirection(uint32_t cell, bool world) const override {
        return cellDirection(static_cast<int32_t>(cell), world);
    }
    void getFrame(Vec3<float>& u, Vec3<float>& v, Vec3<float>& w) const override;

    Vec3<float> tangent{1, 0, 0};
    Vec3<float> bitangent{0, 1, 0};
    Vec3<float> normal{0, 0, 1};

private:
    [[nodiscard]] Vec3<float> toWorld(const Vec3<float>& d) const;
    void syncRootColour(int32_t root);
    [[nodiscard]] bool beginRefinement();
    void selectNextCell();
    void subdivideNode(int32_t n);
    void finishSubdivision(int32_t s);
    void evaluatePriority(int32_t node, bool raiseNeighbours);
    void updatePriority(int32_t node, float p);
    void refineLink(int32_t child, int k);
    void linkBack(int32_t node, int32_t child, int direction);

    const Distributor& distributor;
    int32_t phiCount;
    int32_t thetaCount;
    MersenneTwister& rng;
    int32_t samplesStored = 0;
    int32_t currentNode = 0;
    GatherCellBuffer& buffer;
    HemisphereGatherScratch& work;
    int32_t currentChild = -1;
    float duFine;
    float dvFine;
    GatherCellPool& pool;
    Vec3<float> lastDirection{0, 0, 1};
    const Distributor* sphere = nullptr; // beginSphere's distribution
};

} // namespace kx

// Smoothing of a vertex bake's results over each instance's surface: every
// vertex's values become a weighted mean of the results within a radius
// whose normals agree with its own.
#pragma once

#include "core/Vec.h"
#include "frontend/BakingThread.h"
#include "frontend/interfaces/CommandInterface.h"

#include <string>

namespace kx {

struct FloatArrayPointSample;
class VertexAccumulator;
class VertexBakeSettingsBase;
class VertexSampleSet;

// One radius query of the filter around a vertex.
struct VertexFilterQuery {
    Vec3<float> position; // world
    Vec3<float> normal;   // world, unit
    float normalLimit = 0.0f; // compared with 1 - cos of the normals' angle
    float radiusSquared = 0.0f;
    float shape = 1.0f;
    uint32_t valueCount = 0;
    float* row = nullptr; // the vertex's values, summed into
    float totalWeight = 0.0f;

    // Adds a sample found strictly within the radius: weight 1 at the
    // vertex falling linearly to 1 - 1/shape at the radius.
    void addSample(const FloatArrayPointSample& sample);
};

// Filters whole instances of `set` in place (each instance's accumulator is
// normalised first). A vertex with no accepted neighbour keeps its own
// result, and a shape of 0 or below leaves the instance unfiltered.
void filterVertexAccumulator(VertexAccumulator& accumulator, float filterSize, float filterShape,
                             float filterNormalDev);

// "Vertex Filtering Thread": takes instances from the set until none is left.
class VertexFilterThread final : public BakingThread {
public:
    VertexFilterThread(int32_t index, VertexSampleSet& set, const VertexBakeSettingsBase& vertexSettings);
    ~VertexFilterThread() override;
    void run() override;
    [[nodiscard]] static const char* getName() { return "Vertex Filtering Thread"; }
    [[nodiscard]] int32_t getIndex() const { return index; }

private:
    int32_t index;
    VertexSampleSet& set;
    const VertexBakeSettingsBase& vertexSettings;
};

// "Vertex Filter": runs after the bake command on the same set, on
// `threadCount` threads (at least 1), started on the run's `pool` (may be
// null: threads of their own). Borrowed set, settings and pool.
class VertexFilterCommand final : public CommandInterface {
public:
    VertexFilterCommand(VertexSampleSet& set, const VertexBakeSettingsBase& vertexSettings, unsigned threadCount,
                        ThreadPool* pool, std::string label);
    // False when the user stopped it (the threads finish the instances left).
    bool execute(RenderIOInterface& io) override;

private:
    VertexSampleSet& set;
    const VertexBakeSettingsBase& vertexSettings;
    unsigned threadCount;
    ThreadPool* pool;
    std::string label;
};

} // namespace kx

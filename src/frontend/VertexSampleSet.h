// The work list of a vertex bake: the instances sorted by sampling mode,
// handed out vertex by vertex or triangle by triangle to any number of bake
// threads, and, when it accumulates, one weighted sum of values per vertex.
#pragma once

#include "core/Mutex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kx {

class FloatArrayPointCloud;
class Instance;
class Triangle;
class VertexBakeSamplingOptionsBase;

// The per-vertex sums of one instance: vertex count x value count values,
// row-major by vertex, and one weight per vertex.
class VertexAccumulator {
public:
    VertexAccumulator(const Instance* instance, uint64_t vertexCount, uint64_t valueCount);

    // Per-triangle sampling: each of `triangleCount` triangles keeps its own
    // sums (per corner its weight, then its values) while the bake threads
    // add to it, so that the vertices' sums do not depend on which thread
    // took which triangle.
    void keepTriangleSums(uint64_t triangleCount);
    // weights[k] x values into corner k of the triangle's own sums; false
    // without them.
    [[nodiscard]] bool addToTriangle(uint64_t triangle, const float* values, const float weights[3]);
    // Adds the triangles' sums to their vertices in triangle order, once;
    // called before the rows are read.
    void settle();
    // Settles, then divides every row by its weight, which becomes 1. A row
    // nothing was added to (weight 0) stays at zero rather than turning into NaN.
    void normalize();
    // Normalises, then adds one point per host vertex of the instance's
    // vertex list (world position and normal, the host vertex's index, its
    // row); a host vertex without a row is a zero point. Nothing without a
    // host vertex map.
    void exportTo(FloatArrayPointCloud& cloud);

    const Instance* instance;
    uint64_t vertexCount;
    uint64_t valueCount;
    std::vector<float> values;
    std::vector<float> weights;
    std::vector<float> triangleSums; // 3 x (1 + valueCount) per triangle
};

struct VertexSample {
    const Instance* instance = nullptr;
    const Triangle* triangle = nullptr;
    int32_t corner = 0;
};

struct TriangleSample {
    const Instance* instance = nullptr;
    const Triangle* triangle = nullptr;
};

// Made by a front-end or a GI prepass for one target, used by one command at
// a time: every bake thread takes work under the work lock and adds results
// under the accumulation lock; the command's thread polls progress.
class VertexSampleSet {
public:
    // `instances` and `defaultOptions` (may be null) are borrowed. With
    // `noAccumulation` false the set keeps `valueCount` floats per vertex.
    VertexSampleSet(const std::vector<const Instance*>& instances, bool noAccumulation, uint64_t valueCount,
                    const VertexBakeSamplingOptionsBase* defaultOptions);
    ~VertexSampleSet();
    VertexSampleSet(const VertexSampleSet&) = delete;
    VertexSampleSet& operator=(const VertexSampleSet&) = delete;

    // The instance's "VertexBakeSamplingOptions" meta data, else `fallback`.
    [[nodiscard]] static const VertexBakeSamplingOptionsBase* findOptions(const Instance& instance,
                                                                          const VertexBakeSamplingOptionsBase* fallback);
    // Half the cross product of two edges of the triangle in world space.
    [[nodiscard]] static float worldArea(const Instance& instance, const Triangle& triangle);

    // Rewinds both queues and the done count; the aborted mark and the sums
    // stay.
    void reset();
    // Each vertex of the per-vertex instances once, through the first
    // triangle and corner that reference it; false when none is left.
    [[nodiscard]] bool getNextVertex(VertexSample& sample);
    // The next triangle of the per-triangle instances; false when none is left.
    [[nodiscard]] bool getNextTriangle(TriangleSample& sample);
    // The next instance's accumulator (per-triangle instances first), or
    // null when none is left or the set does not accumulate.
    [[nodiscard]] VertexAccumulator* getNextInstance();
    // True while work remains, with the done fraction; false (fraction
    // untouched) once aborted, and false with 1 when all is done.
    [[nodiscard]] bool getProgress(float& fraction);
    // Ends the progress reports; the queues still hand out the rest.
    void abort();
    void setTotal(int32_t count);

    [[nodiscard]] int32_t instanceCount() const {
        return static_cast<int32_t>(perVertex.instances.size() + perTriangle.instances.size());
    }
    [[nodiscard]] int64_t sampleEstimate() const { return estimate; }
    [[nodiscard]] float largestTriangleArea() const { return largestArea; }
    [[nodiscard]] float smallestTriangleArea() const { return smallestArea; }
    [[nodiscard]] bool accumulates() const { return accumulate; }
    // No lock: the caller owns the instance's sums at that time.
    [[nodiscard]] VertexAccumulator* findAccumulator(const Instance* instance) const;

    // Add weights[corner] x values to the sample's vertex, or weights[k] x
    // values to each corner k of the triangle; false without an accumulator.
    [[nodiscard]] bool accumulateVertex(const VertexSample& sample, const float* values, const float weights[3]);
    [[nodiscard]] bool accumulateTriangle(const TriangleSample& sample, const float* values, const float weights[3]);

    // Exports every accumulator in instance order; false when there is none.
    [[nodiscard]] bool exportTo(FloatArrayPointCloud& cloud);

private:
    struct Queue {
        std::vector<const Instance*> instances;
        int32_t instanceIndex = 0;
        int32_t triangleCount = 0;
        int32_t triangleIndex = 0;
        int32_t cornerIndex = 0;
        void rewind();
    };

    [[nodiscard]] VertexAccumulator* accumulatorFor(const Instance* instance) const;

    int32_t done = 0;
    int32_t total = 0;
    bool aborted = false;
    std::unique_ptr<KXMutex> workLock;
    std::unique_ptr<KXMutex> accumulationLock;
    const VertexBakeSamplingOptionsBase* defaultOptions;
    std::vector<const Instance*> instanceList;
    Queue perVertex;
    Queue perTriangle;
    std::vector<bool> vertexTaken;
    float smallestArea;
    float largestArea;
    int64_t estimate = 0;
    bool accumulate;
    std::map<const Instance*, std::unique_ptr<VertexAccumulator>> accumulators;
};

} // namespace kx

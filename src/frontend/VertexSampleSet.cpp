/*
 * Hands out a bake's vertices or triangles to its threads and gathers their weighted results into
 * one row per vertex. The constructor puts each instance into the vertex or the triangle queue by
 * its sampling type, and both queues advance under the work lock. Results return through the
 * accumulate calls under a separate lock, so adding sums does not hold up handing out work.
 * Triangle results wait in sums of their own until settle folds them into the vertices; normalize
 * then divides by the weights. Sampling leaves the queue indices at their end, so reset must come
 * before getNextInstance walks the same queues.
 */
#include "frontend/VertexSampleSet.h"

#include "config/VertexBakeSettings.h"
#include "core/Log.h"
#include "pointcloud/PointCloud.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"

#include <algorithm>
#include <limits>

namespace kx {

namespace {

constexpr int kChannel = 6;

// A missing instance or shape counts as zero triangles, so the queue loops step past it without
// touching the shape.
int32_t triangleCountOf(const Instance* instance) {
    return instance && instance->shape ? static_cast<int32_t>(instance->shape->triangles.size()) : 0;
}

uint64_t vertexCountOf(const Instance* instance) {
    return instance && instance->shape && instance->shape->vertexList ? instance->shape->vertexList->getVertexCount()
                                                                      : 0;
}

} // namespace

// Row v starts at v * valueCount: with 3 values, vertex 2 owns floats 6 to 8.
VertexAccumulator::VertexAccumulator(const Instance* instance, uint64_t vertexCount, uint64_t valueCount)
    : instance(instance), vertexCount(vertexCount), valueCount(valueCount), values(vertexCount * valueCount, 0.0f),
      weights(vertexCount, 0.0f) {}

void VertexAccumulator::keepTriangleSums(uint64_t triangleCount) {
    triangleSums.assign(triangleCount * 3 * (1 + valueCount), 0.0f);
}

// With 3 values the stride is 4, so triangle 2 starts at float 24 and needs 36 floats to exist.
// Nothing here guards the sums; accumulateTriangle holds the accumulation lock around the call.
bool VertexAccumulator::addToTriangle(uint64_t triangle, const float* sample, const float w[3]) {
    const uint64_t stride = 1 + valueCount;
    if ((triangle + 1) * 3 * stride > triangleSums.size()) return false;
    float* sums = triangleSums.data() + triangle * 3 * stride;
    for (unsigned k = 0; k < 3; ++k, sums += stride) {
        sums[0] += w[k];
        for (uint64_t i = 0; i < valueCount; ++i) sums[1 + i] += w[k] * sample[i];
    }
    return true;
}

// Float sums round differently in a different order, which is why the triangles are folded in by
// index. The weights move along with the values, so a vertex shared by several triangles ends up
// with the combined weight that normalize divides by.
void VertexAccumulator::settle() {
    if (triangleSums.empty() || !instance || !instance->shape) return;
    const uint64_t stride = 1 + valueCount;
    const std::vector<Triangle>& triangles = instance->shape->triangles;
    const uint64_t count = std::min<uint64_t>(triangles.size(), triangleSums.size() / (3 * stride));
    for (uint64_t t = 0; t < count; ++t) {
        const float* sums = triangleSums.data() + t * 3 * stride;
        for (unsigned k = 0; k < 3; ++k, sums += stride) {
            const uint32_t v = triangles[t].indices[k];
            if (v >= vertexCount) continue;
            weights[v] += sums[0];
            for (uint64_t i = 0; i < valueCount; ++i) values[v * valueCount + i] += sums[1 + i];
        }
    }
    // Emptying the sums turns a second settle into a no-op, so nothing is counted twice. From here
    // on addToTriangle refuses, and accumulateTriangle adds straight to the vertices.
    triangleSums.clear();
}

// A value of 0.2 with weight 1 and one of 0.8 with weight 3 sum to 2.6 over weight 4 and give
// 0.65. With the weights then at 1, a repeated call divides by 1 and changes nothing.
void VertexAccumulator::normalize() {
    settle();
    for (uint64_t i = 0; i < vertexCount; ++i) {
        const float w = weights[i];
        // A vertex no sample reached keeps its zero row.
        if (w != 0.0f) {
            for (uint64_t k = 0; k < valueCount; ++k) values[i * valueCount + k] /= w;
        }
        weights[i] = 1.0f;
    }
}

void VertexAccumulator::exportTo(FloatArrayPointCloud& cloud) {
    // Runs before the host map check, so the rows end up normalised even when no point is written.
    normalize();
    if (!instance || !instance->shape || !instance->shape->vertexList) return;
    const VertexList& list = *instance->shape->vertexList;
    const uint64_t hostCount = list.getSourceMapLength();
    // The cloud copies its own array size from the row; rows shorter than
    // that are padded from this zero row.
    const uint64_t width = std::max<uint64_t>(valueCount, cloud.getArraySize());
    std::vector<float> row(width, 0.0f);
    for (uint64_t i = 0; i < hostCount; ++i) {
        const int32_t r = list.getSourceVertex(i);
        std::fill(row.begin(), row.end(), 0.0f);
        // A negative or too large row number would read outside the values, so it is caught before
        // any lookup.
        if (r < 0 || static_cast<uint64_t>(r) >= vertexCount) {
            static_cast<void>(cloud.addPoint(Vec3<float>(), static_cast<int32_t>(i), Vec3<float>(), row.data()));
            continue;
        }
        const Vec3<float> position = instance->transformPoint(list.getPosition(static_cast<uint64_t>(r)));
        Vec3<float> normal = instance->transformNormal(list.getNormal(static_cast<uint64_t>(r)));
        // A zero normal has no direction to normalise and is exported as it is.
        if (normal.lengthSquared() > 0.0f) normal = vec3Normalized(normal);
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(static_cast<uint64_t>(r) * valueCount), valueCount,
                    row.begin());
        static_cast<void>(cloud.addPoint(position, static_cast<int32_t>(i), normal, row.data()));
    }
}

// The first triangle count has to be loaded here, because the queue loops load one only when they
// move on to a later instance.
void VertexSampleSet::Queue::rewind() {
    instanceIndex = 0;
    triangleIndex = 0;
    cornerIndex = 0;
    triangleCount = instances.empty() ? 0 : triangleCountOf(instances.front());
}

VertexSampleSet::VertexSampleSet(const std::vector<const Instance*>& instances, bool noAccumulation,
                                 uint64_t valueCount, const VertexBakeSamplingOptionsBase* defaultOptions)
    : workLock(KXMutex::create(true, true)), accumulationLock(KXMutex::create(true, true)),
      defaultOptions(defaultOptions), smallestArea(std::numeric_limits<float>::max()),
      largestArea(-std::numeric_limits<float>::max()), accumulate(!noAccumulation) {
    for (const Instance* instance : instances) {
        if (!instance) continue;
        const VertexBakeSamplingOptionsBase* options = findOptions(*instance, defaultOptions);
        const int32_t triangles = triangleCountOf(instance);
        // An instance without any options goes to the vertex queue. For the estimate, 200
        // subdivided triangles at MaxSamples 16 add 3200, while a per-vertex instance with 500
        // vertices adds 500.
        if (options && options->Type.get() == VertexSamplingTriangleSubdiv) {
            perTriangle.instances.push_back(instance);
            estimate += static_cast<int64_t>(triangles) * options->MaxSamples.get();
        } else {
            perVertex.instances.push_back(instance);
            estimate += static_cast<int64_t>(vertexCountOf(instance));
        }
        // Both sampling queues raise the done count once per triangle, so the total counts
        // triangles in either mode, not samples.
        total += triangles;
        for (int32_t t = 0; t < triangles; ++t) {
            const Triangle& triangle = instance->shape->triangles[static_cast<size_t>(t)];
            const float area = worldArea(*instance, triangle);
            // Areas of 2, 0.5 and 3 leave 0.5 as smallest and 3 as largest. Without any triangle
            // both keep their starting extremes, the smallest above the largest.
            if (!(area >= smallestArea)) smallestArea = area;
            if (largestArea < area) largestArea = area;
        }
        instanceList.push_back(instance);
        // The map is keyed by pointer, so an instance listed twice shares one accumulator.
        if (accumulate && accumulators.find(instance) == accumulators.end()) {
            auto accumulator = std::make_unique<VertexAccumulator>(instance, vertexCountOf(instance), valueCount);
            if (options && options->Type.get() == VertexSamplingTriangleSubdiv)
                accumulator->keepTriangleSums(static_cast<uint64_t>(triangles));
            accumulators.emplace(instance, std::move(accumulator));
        }
    }
    // Needs both queues filled, since it takes the triangle counts and the size of the taken flags
    // from their first instances.
    reset();
}

VertexSampleSet::~VertexSampleSet() = default;

// Meta data of another type fails the cast and gives the fallback, just as missing meta data does.
const VertexBakeSamplingOptionsBase* VertexSampleSet::findOptions(const Instance& instance,
                                                                  const VertexBakeSamplingOptionsBase* fallback) {
    const auto* own = dynamic_cast<const VertexBakeSamplingOptionsBase*>(instance.metaData.find("VertexBakeSamplingOptions"));
    return own ? own : fallback;
}

// The corners are transformed first so that the instance's scale counts: a right triangle with
// legs of 1 has area 0.5, and 2 under a uniform scale of 2.
float VertexSampleSet::worldArea(const Instance& instance, const Triangle& triangle) {
    const Vec3<float> p0 = instance.transformPoint(triangle.getPosition(0));
    const Vec3<float> p1 = instance.transformPoint(triangle.getPosition(1));
    const Vec3<float> p2 = instance.transformPoint(triangle.getPosition(2));
    return 0.5f * vec3Cross(p1 - p0, p2 - p0).length();
}

void VertexSampleSet::reset() {
    KXMutexLock lock(workLock.get());
    perVertex.rewind();
    perTriangle.rewind();
    // Vertex indices start over with each shape, so the flags cover one instance at a time;
    // getNextVertex renews them when it moves on.
    vertexTaken.assign(perVertex.instances.empty() ? 0 : vertexCountOf(perVertex.instances.front()), false);
    done = 0;
}

// For triangles (0,1,2) and (2,1,3) the calls give vertices 0, 1 and 2 through the first triangle,
// then vertex 3 through corner 2 of the second. The position lives in the queue, so any thread's
// next call resumes where the last one stopped.
bool VertexSampleSet::getNextVertex(VertexSample& sample) {
    KXMutexLock lock(workLock.get());
    Queue& q = perVertex;
    const auto count = static_cast<int32_t>(q.instances.size());
    while (q.instanceIndex < count) {
        const Instance* instance = q.instances[static_cast<size_t>(q.instanceIndex)];
        sample.instance = instance;
        while (q.triangleIndex < q.triangleCount) {
            const Triangle& triangle = instance->shape->triangles[static_cast<size_t>(q.triangleIndex)];
            sample.triangle = &triangle;
            while (q.cornerIndex < 3) {
                sample.corner = q.cornerIndex++;
                const uint32_t v = triangle.indices[sample.corner];
                // An index beyond the vertex count is passed over like a taken one, which also
                // keeps the flag lookup in range.
                if (v >= vertexTaken.size() || vertexTaken[v]) continue;
                vertexTaken[v] = true;
                return true;
            }
            q.cornerIndex = 0;
            ++q.triangleIndex;
            // A triangle counts as done once a call runs past its third corner, so the last one is
            // counted by a call that returns false.
            ++done;
        }
        ++q.instanceIndex;
        if (q.instanceIndex < count) {
            const Instance* next = q.instances[static_cast<size_t>(q.instanceIndex)];
            q.triangleCount = triangleCountOf(next);
            q.triangleIndex = 0;
            vertexTaken.assign(vertexCountOf(next), false);
        }
    }
    return false;
}

// The loop passes over instances with no triangles left. The sample points into the shape's
// triangle array, and accumulateTriangle recovers the index from that pointer, so the array must
// not be reallocated during the bake.
bool VertexSampleSet::getNextTriangle(TriangleSample& sample) {
    KXMutexLock lock(workLock.get());
    Queue& q = perTriangle;
    const auto count = static_cast<int32_t>(q.instances.size());
    while (q.instanceIndex < count) {
        sample.instance = q.instances[static_cast<size_t>(q.instanceIndex)];
        if (q.triangleIndex < q.triangleCount) break;
        ++q.instanceIndex;
        if (q.instanceIndex < count) {
            q.triangleCount = triangleCountOf(q.instances[static_cast<size_t>(q.instanceIndex)]);
            q.triangleIndex = 0;
        }
    }
    if (q.instanceIndex >= count) return false;
    sample.triangle = &sample.instance->shape->triangles[static_cast<size_t>(q.triangleIndex)];
    ++q.triangleIndex;
    ++done;
    return true;
}

// Settling happens after the work lock is released, so other threads can take their instances
// meanwhile. The done count rises by one per instance here, not per triangle, so the fraction fits
// only if setTotal was given a matching count.
VertexAccumulator* VertexSampleSet::getNextInstance() {
    const Instance* instance = nullptr;
    {
        KXMutexLock lock(workLock.get());
        if (perTriangle.instanceIndex < static_cast<int32_t>(perTriangle.instances.size())) {
            instance = perTriangle.instances[static_cast<size_t>(perTriangle.instanceIndex++)];
        } else if (perVertex.instanceIndex < static_cast<int32_t>(perVertex.instances.size())) {
            instance = perVertex.instances[static_cast<size_t>(perVertex.instanceIndex++)];
        } else {
            return nullptr;
        }
        ++done;
    }
    VertexAccumulator* accumulator = findAccumulator(instance);
    if (accumulator) accumulator->settle();
    return accumulator;
}

bool VertexSampleSet::getProgress(float& fraction) {
    KXMutexLock lock(workLock.get());
    if (aborted) return false;
    // With a total of 0 this test already fails, so the division never sees a zero.
    if (done < total) {
        fraction = static_cast<float>(done) / static_cast<float>(total);
        return true;
    }
    fraction = 1.0f;
    return false;
}

void VertexSampleSet::abort() {
    KXMutexLock lock(workLock.get());
    aborted = true;
}

void VertexSampleSet::setTotal(int32_t count) {
    KXMutexLock lock(workLock.get());
    total = count;
}

VertexAccumulator* VertexSampleSet::findAccumulator(const Instance* instance) const {
    const auto found = accumulators.find(instance);
    return found == accumulators.end() ? nullptr : found->second.get();
}

// Only the sampled corner's weight is used: with weights 0.5, 0.25, 0.25 and corner 0, the vertex
// gains half the values and a weight of 0.5.
bool VertexSampleSet::accumulateVertex(const VertexSample& sample, const float* values, const float weights[3]) {
    KXMutexLock lock(accumulationLock.get());
    VertexAccumulator* a = findAccumulator(sample.instance);
    if (!a || !sample.triangle) return false;
    const uint32_t v = sample.triangle->indices[sample.corner];
    if (v >= a->vertexCount) return false;
    const float w = weights[sample.corner];
    a->weights[v] += w;
    for (uint64_t i = 0; i < a->valueCount; ++i) a->values[v * a->valueCount + i] += w * values[i];
    return true;
}

bool VertexSampleSet::accumulateTriangle(const TriangleSample& sample, const float* values, const float weights[3]) {
    KXMutexLock lock(accumulationLock.get());
    VertexAccumulator* a = findAccumulator(sample.instance);
    if (!a || !sample.triangle) return false;
    const Triangle* first = sample.instance->shape ? sample.instance->shape->triangles.data() : nullptr;
    if (first && sample.triangle >= first &&
        a->addToTriangle(static_cast<uint64_t>(sample.triangle - first), values, weights))
        return true;
    // Reached when the instance keeps no triangle sums or has already settled them. The corners
    // then go straight to their vertices, in the order the threads arrive.
    for (unsigned k = 0; k < 3; ++k) {
        const uint32_t v = sample.triangle->indices[k];
        if (v >= a->vertexCount) continue;
        a->weights[v] += weights[k];
        for (uint64_t i = 0; i < a->valueCount; ++i) a->values[v * a->valueCount + i] += weights[k] * values[i];
    }
    return true;
}

bool VertexSampleSet::exportTo(FloatArrayPointCloud& cloud) {
    if (accumulators.empty()) return false;
    printMessage(INFO, kChannel, "Exporting vertex color data to point cloud...");
    // Walks the list, not the map, whose pointer order could differ between runs and reorder the
    // points.
    for (const Instance* instance : instanceList) {
        if (VertexAccumulator* a = findAccumulator(instance)) a->exportTo(cloud);
    }
    return true;
}

} // namespace kx

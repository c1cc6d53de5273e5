/*
 * Smooths baked vertex values in place, one instance at a time. The command rewinds the sample set
 * and starts threads that each pull whole instance accumulators from it. For each accumulator the
 * results are exported to a point cloud with an octree, and every vertex then queries its
 * surroundings and replaces its row with the weighted mean of the accepted samples. The bake must
 * have filled the set before this runs.
 */
#include "frontend/VertexFilterCommand.h"

#include "config/VertexBakeSettings.h"
#include "core/Log.h"
#include "frontend/VertexSampleSet.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSample.h"
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kx {

namespace {

constexpr float kPollPause = 0.01f;
// Degrees to radians as the filter has always computed it.
constexpr float kDegreesToRadians = 3.1415927f * 0.0055555557f;

} // namespace

void VertexFilterQuery::addSample(const FloatArrayPointSample& sample) {
    float a = 1.0f - sample.normal.dot(normal);
    // Rounding can lift the dot of two unit normals slightly above 1, which would make this
    // negative.
    if (a < 0.0f) a = 0.0f;
    // The comparison is strict, so a limit of 0 accepts nothing; written negated, it also turns
    // away a NaN.
    if (!(a < normalLimit)) return;
    // The distance as a fraction of the radius. With shape 2, a sample at half the radius weighs 1
    // - 0.5 / 2 = 0.75 and one near the edge about 0.5.
    const float d = std::sqrt((sample.position - position).lengthSquared() / radiusSquared);
    const float w = 1.0f - d / shape;
    const FloatArrayPointSample& array = sample;
    const uint32_t n = array.size > 0 ? std::min<uint32_t>(valueCount, static_cast<uint32_t>(array.size)) : 0;
    for (uint32_t j = 0; j < n; ++j) row[j] += w * array.values[j];
    totalWeight += w;
}

void filterVertexAccumulator(VertexAccumulator& a, float filterSize, float filterShape, float filterNormalDev) {
    if (a.vertexCount == 0 || !a.instance || !a.instance->shape || !a.instance->shape->vertexList) return;
    const auto n = static_cast<uint32_t>(a.valueCount);
    FloatArrayPointCloud cloud(n);
    // Comes before the shape test on purpose: the export normalises the accumulator, which an
    // unfiltered instance needs as well.
    a.exportTo(cloud);
    // A shape of 0 or less would divide by zero or weigh the far samples
    // above the near ones: the results stay as baked.
    if (!(filterShape > 0.0f)) return;
    cloud.buildOctree();
    const BBox& bounds = cloud.getBounds();
    // filterSize is relative to the diagonal of the cloud's bounds: bounds of 3 by 4 by 0 have a
    // diagonal of 5, so a size of 0.02 gives a radius of 0.1.
    const float radius = (bounds.max - bounds.min).length() * filterSize;
    const Instance& instance = *a.instance;
    const VertexList& list = *instance.shape->vertexList;
    std::vector<float> kept(n);
    for (uint64_t i = 0; i < a.vertexCount; ++i) {
        float* row = a.values.data() + i * a.valueCount;
        // The row is about to become the sum the query adds to, so the vertex's own result is
        // saved for the case where nothing usable is found.
        std::copy_n(row, n, kept.begin());
        std::fill_n(row, n, 0.0f);
        VertexFilterQuery query;
        query.position = instance.transformPoint(list.getPosition(i));
        query.normal = instance.transformNormal(list.getNormal(i));
        // A zero normal cannot be normalised and stays zero; its dot with any sample normal is
        // then 0.
        if (query.normal.lengthSquared() > 0.0f) query.normal = vec3Normalized(query.normal);
        query.normalLimit = filterNormalDev * kDegreesToRadians;
        query.radiusSquared = radius * radius;
        query.shape = filterShape;
        query.valueCount = n;
        query.row = row;
        // A radius of 0, as when all points coincide, would make addSample divide by zero; the
        // vertex keeps its result instead.
        if (radius > 0.0f) {
            static_cast<void>(cloud.collectInRadiusShared(
                query.position, radius, [&query](const PointSample* sample) { query.addSample(static_cast<const FloatArrayPointSample&>(*sample)); }));
        }
        // Also fails when negative weights, possible with a shape below 1, bring the total to 0 or
        // less.
        if (query.totalWeight > 0.0f) {
            for (uint32_t j = 0; j < n; ++j) row[j] /= query.totalWeight;
        } else {
            // No accepted neighbour: the vertex keeps its own result.
            std::copy_n(kept.begin(), n, row);
        }
    }
}

VertexFilterThread::VertexFilterThread(int32_t index, VertexSampleSet& set, const VertexBakeSettingsBase& vertexSettings)
    : index(index), set(set), vertexSettings(vertexSettings) {}

// Joins here because run() reads members that are already gone when the base destructor runs.
VertexFilterThread::~VertexFilterThread() { join(); }

void VertexFilterThread::run() {
    // The filter writes accumulators without a lock, so it relies on getNextInstance giving each
    // one to a single thread.
    const float normalDev = vertexSettings.filterNormalDev.get();
    const float shape = vertexSettings.filterShape.get();
    const float size = vertexSettings.filterSize.get();
    while (VertexAccumulator* accumulator = set.getNextInstance()) filterVertexAccumulator(*accumulator, size, shape, normalDev);
}

VertexFilterCommand::VertexFilterCommand(VertexSampleSet& set, const VertexBakeSettingsBase& vertexSettings,
                                         unsigned threadCount, ThreadPool* pool, std::string label)
    : CommandInterface("Vertex Filter", INFO, false), set(set), vertexSettings(vertexSettings),
      threadCount(threadCount), pool(pool), label(std::move(label)) {}

bool VertexFilterCommand::execute(RenderIOInterface& io) {
    io.setLabel(label);
    io.beginProgress();
    set.reset();
    // Progress counts instances here, the unit the threads take.
    set.setTotal(set.instanceCount());
    std::vector<std::unique_ptr<VertexFilterThread>> threads;
    const int32_t count = bakeThreadCount(threadCount);
    for (int32_t i = 0; i < count; ++i) {
        threads.push_back(std::make_unique<VertexFilterThread>(i, set, vertexSettings));
        threads.back()->start(pool);
    }
    const bool finished = pollBakeProgress(set, io, kPollPause, threads);
    const bool joined = joinBakeThreads(threads);
    threads.clear();
    io.endProgress();
    return finished && joined;
}

} // namespace kx

/*
 * Hands out the points of a list of instances one at a time and keeps a row of floats for each
 * when asked to. Bake threads alternate between getNext() and store(), which use separate locks,
 * so writing a row does not hold up the taking of points. After the threads have ended, exportTo()
 * turns the rows into world-space samples.
 */
#include "frontend/PointCloudBakeSampleSet.h"

#include "pointcloud/PointCloud.h"
#include "scene/Instance.h"
#include "scene/PointPrimitive.h"
#include "scene/Shape.h"

#include <algorithm>

namespace kx {

namespace {

int32_t pointsOf(const Instance* instance) {
    return instance && instance->shape ? static_cast<int32_t>(instance->shape->points.size()) : 0;
}

} // namespace

PointCloudBakeSampleSet::PointCloudBakeSampleSet(const std::vector<const Instance*>& instanceList,
                                                 bool storeResults, uint32_t floatsPerPoint)
    : workLock(KXMutex::create(true, true)), resultsLock(KXMutex::create(true, true)), instances(instanceList),
      storing(storeResults), floatsPerPoint(floatsPerPoint) {
    for (const Instance* instance : instances) {
        const int32_t points = pointsOf(instance);
        // An instance listed twice counts twice here but gets one block of rows: 10 points listed
        // twice make a total of 20 and 10 rows.
        total += points;
        if (storing && results.find(instance) == results.end()) {
            Result& r = results[instance];
            r.pointCount = static_cast<uint64_t>(points);
            r.values.assign(r.pointCount * floatsPerPoint, 0.0f);
        }
    }
    reset();
}

PointCloudBakeSampleSet::~PointCloudBakeSampleSet() = default;

void PointCloudBakeSampleSet::reset() {
    KXMutexLock lock(workLock.get());
    instanceIndex = 0;
    pointIndex = 0;
    // Loaded here because getNext() refreshes the count only when it moves on to another instance.
    currentPointCount = instances.empty() ? 0 : pointsOf(instances.front());
    handedOut = 0;
}

bool PointCloudBakeSampleSet::getNext(PointCloudBakeItem& item) {
    KXMutexLock lock(workLock.get());
    const auto count = static_cast<int32_t>(instances.size());
    // A loop rather than a single step, so that instances without points are passed over. With 2,
    // 0 and 1 points the calls give two points of the first, one of the third, then false.
    while (instanceIndex < count) {
        item.instance = instances[static_cast<size_t>(instanceIndex)];
        if (pointIndex < currentPointCount) break;
        ++instanceIndex;
        if (instanceIndex < count) {
            currentPointCount = pointsOf(instances[static_cast<size_t>(instanceIndex)]);
            pointIndex = 0;
        }
    }
    if (instanceIndex >= count) return false;
    item.point = &item.instance->shape->points[static_cast<size_t>(pointIndex)];
    ++pointIndex;
    ++handedOut;
    return true;
}

bool PointCloudBakeSampleSet::getProgress(float& fraction) {
    KXMutexLock lock(workLock.get());
    if (aborted) return false;
    // Counts points handed out, not points shaded, so the last ones may still be in work at 1. The
    // test also catches a total of 0 before the division.
    if (handedOut >= total) {
        fraction = 1.0f;
        return false;
    }
    fraction = static_cast<float>(handedOut) / static_cast<float>(total);
    return true;
}

void PointCloudBakeSampleSet::abort() {
    KXMutexLock lock(workLock.get());
    // getNext() does not look at this mark, so the threads still take the points that remain.
    aborted = true;
}

bool PointCloudBakeSampleSet::store(const PointCloudBakeItem& item, const float* values) {
    KXMutexLock lock(resultsLock.get());
    const auto found = results.find(item.instance);
    if (found == results.end() || !item.point) return false;
    Result& r = found->second;
    // A row beyond the instance's points would land in another's memory.
    const uint64_t row = item.point->index;
    if (row >= r.pointCount) return false;
    // With 4 floats per point, the point of index 3 fills floats 12 to 15.
    std::copy_n(values, floatsPerPoint, r.values.begin() + static_cast<std::ptrdiff_t>(row * floatsPerPoint));
    return true;
}

void PointCloudBakeSampleSet::exportTo(FloatArrayPointCloud& cloud) const {
    // Wide enough for the cloud's own row size too; floats beyond floatsPerPoint stay 0.
    std::vector<float> row(std::max<uint32_t>(floatsPerPoint, cloud.getArraySize()), 0.0f);
    std::vector<const Instance*> exported;
    for (const Instance* instance : instances) {
        const auto found = results.find(instance);
        if (found == results.end() || std::find(exported.begin(), exported.end(), instance) != exported.end())
            continue;
        exported.push_back(instance);
        const Result& r = found->second;
        const std::vector<Point>& points = instance->shape->points;
        // Row i is paired with points[i], which relies on a point's index being its position in
        // the list.
        for (uint64_t i = 0; i < r.pointCount && i < points.size(); ++i) {
            const Vec3<float> position = instance->transformPoint(points[i].getPosition());
            Vec3<float> normal = instance->transformNormal(points[i].getNormal());
            // A normal of length zero is passed on as it is, since it cannot be normalized.
            if (normal.lengthSquared() > 0.0f) normal = vec3Normalized(normal);
            std::copy_n(r.values.begin() + static_cast<std::ptrdiff_t>(i * floatsPerPoint), floatsPerPoint,
                        row.begin());
            static_cast<void>(cloud.addPoint(position, 0, normal, row.data()));
        }
    }
}

} // namespace kx

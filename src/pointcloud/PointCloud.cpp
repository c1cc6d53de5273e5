#include "pointcloud/PointCloud.h"

#include <algorithm>
#include <cfloat>

namespace kx {

PointCloud::PointCloud()
    : lock(KXRWLock::create(true)),
      bounds(Vec3<float>(FLT_MAX, FLT_MAX, FLT_MAX), Vec3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX)) {}

PointCloud::~PointCloud() {
    delete octree;
    for (PointSample* sample : samples) sampleFactory.destroy(sample);
}

void PointCloud::insert(PointSample* sample) {
    lock->lockExclusive();
    samples.push_back(sample);
    for (uint16_t i = 0; i < 3; ++i) {
        bounds.min[i] = std::min(bounds.min[i], sample->position[i]);
        bounds.max[i] = std::max(bounds.max[i], sample->position[i]);
    }
    if (octree) octree->insert(sample);
    lock->unlockExclusive();
}

void PointCloud::addVertexSample(const Vec3<float>& position, int index,
                                 const Vec3<float>& direction) {
    VertexSample* sample = sampleFactory.create(position);
    sample->index = static_cast<int32_t>(index);
    sample->direction = direction;
    insert(sample);
}

const PointSample* PointCloud::findNearestUnlocked(const Vec3<float>& point, float& bestDistance) const {
    return octree ? octree->findNearest(point, bestDistance) : nullptr;
}

const PointSample* PointCloud::findNearestShared(const Vec3<float>& point, float& bestDistance) const {
    lock->lockShared();
    const PointSample* nearest = findNearestUnlocked(point, bestDistance);
    lock->unlockShared();
    return nearest;
}

const PointSample* PointCloud::findNearestShared(const Vec3<float>& point) const {
    float bestDistance = FLT_MAX;
    return findNearestShared(point, bestDistance);
}

void PointCloud::buildOctree() {
    lock->lockExclusive();
    delete octree;
    octree = new PointOctree(bounds);
    for (PointSample* sample : samples) octree->insert(sample);
    lock->unlockExclusive();
}

void PointCloud::deleteOctree() {
    lock->lockExclusive();
    delete octree;
    octree = nullptr;
    lock->unlockExclusive();
}

} // namespace kx

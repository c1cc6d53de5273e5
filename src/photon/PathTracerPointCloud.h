// The cloud of the path-tracer cache's points, and the nearest-point search
// over its octree that merges new values into existing points.
#pragma once

#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSampleFactory.h"

#include <cmath>

namespace kx {

// The cache guards the cloud with its own mutex and hands in a no-op lock.
class PathTracerPointCloud final : public PointCloud {
public:
    // With known bounds and an octree over them, built at once.
    PathTracerPointCloud(const BBox& box, KXRWLock* lock) : PointCloud(box, lock) {}
    // Without bounds and octree (an empty display cloud).
    explicit PathTracerPointCloud(KXRWLock* lock) : PointCloud(lock) {}

    [[nodiscard]] const PointSampleFactory& getSampleFactory() const override { return factory; }
    [[nodiscard]] PointSampleFactory& getSampleFactory() override { return factory; }
    // A new zeroed sample from the factory's pool (thread-safe), or null.
    [[nodiscard]] PathTracerSample* newSample() { return static_cast<PathTracerSample*>(factory.createSample()); }

private:
    // Destroyed before the base, which frees the sample blocks with it.
    PathTracerSampleFactory factory;
};

// The nearest sample below `cell` strictly within `r` (in/out, shrunk to the
// found distance) that gather.accept(sample) accepts and that is nearer than
// gather.best (squared), recorded with gather.take(sample, d2). The own
// octant first, then the others in cyclic order while they can still hold a
// nearer point.
template <class Gather>
void findNearestAccepted(const PointOctreeNode& cell, const Vec3<float>& q, float& r, Gather& gather) {
    if (!cell.isLeaf()) {
        const int a = cell.childIndexOf(q);
        findNearestAccepted(cell.children[a], q, r, gather);
        for (int step = 1; step < 8; ++step) {
            const PointOctreeNode& child = cell.children[(a + step) % 8];
            if (child.reaches(q, r)) findNearestAccepted(child, q, r, gather);
        }
        return;
    }
    for (PointSample* sample : cell.samples) {
        const float d2 = (q - sample->position).lengthSquared();
        if (d2 < r * r && d2 < gather.best && gather.accept(*sample)) {
            gather.take(*sample, d2);
            r = std::sqrt(d2);
        }
    }
}

} // namespace kx

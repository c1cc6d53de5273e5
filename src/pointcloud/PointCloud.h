// A cloud of point samples with its bounding box and an optional octree,
// guarded by one read-write lock.
#pragma once

#include "core/RWLock.h"
#include "core/Vec.h"
#include "pointcloud/PointOctree.h"
#include "pointcloud/PointSample.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

// Owns its samples, made by its sample factory, and its octree. Any thread
// may insert; inserts and octree changes take the lock exclusively.
class PointCloud {
public:
    PointCloud();
    // Deletes the octree and every sample.
    ~PointCloud();
    PointCloud(const PointCloud&) = delete;
    PointCloud& operator=(const PointCloud&) = delete;

    // Takes `sample` (made by this cloud's factory, or with new): appends
    // it, widens the bounding box to its position and files it in the
    // octree if there is one.
    void insert(PointSample* sample);
    // Inserts a new vertex sample: a shape vertex's position, number and normal.
    void addVertexSample(const Vec3<float>& position, int index, const Vec3<float>& direction);

    // Replaces the octree by one over the current bounding box that holds
    // every sample so far.
    void buildOctree();
    // Deletes the octree, if any; the samples stay.
    void deleteOctree();

    // The nearest sample to `point` strictly within `bestDistance` (updated
    // to its distance), or null; also null without an octree. The first
    // takes no lock and may run only while nobody inserts; the others hold
    // the lock shared, the last with no distance limit.
    [[nodiscard]] const PointSample* findNearestUnlocked(const Vec3<float>& point, float& bestDistance) const;
    [[nodiscard]] const PointSample* findNearestShared(const Vec3<float>& point, float& bestDistance) const;
    [[nodiscard]] const PointSample* findNearestShared(const Vec3<float>& point) const;

    // Motion steps of a motion cloud, whose samples are
    // MotionVectorPointSamples with one vector per step; 0 for other clouds.
    void setMotionSteps(uint32_t steps) { motionSteps = steps; }
    [[nodiscard]] uint32_t getMotionSteps() const { return motionSteps; }

    // Read without the lock: only while no thread inserts.
    [[nodiscard]] const std::vector<PointSample*>& getSamples() const { return samples; }
    [[nodiscard]] const BBox& getBounds() const { return bounds; }
    [[nodiscard]] const PointOctree* getOctree() const { return octree; }

private:
    std::unique_ptr<KXRWLock> lock;
    PointOctree* octree = nullptr; // owned; null without an octree
    VertexSampleFactory sampleFactory;
    std::vector<PointSample*> samples;
    BBox bounds; // empty (min above max) until the first sample
    uint32_t motionSteps = 0;
};

} // namespace kx

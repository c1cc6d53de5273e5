// The container of point samples the renderer shares: samples in insertion
// order, their bounding box, an object-to-world matrix, the factory that
// makes and frees them, an optional octree, and one read-write lock.
#pragma once

#include "core/Matrix.h"
#include "core/RWLock.h"
#include "core/Vec.h"
#include "pointcloud/PointOctree.h"
#include "pointcloud/PointSampleFactory.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kx {

// Any thread may insert (exclusive lock) or search (shared lock). Samples
// are made through the factory outside the cloud's lock and inserted after;
// they live until clear() or the cloud's destruction.
class PointCloud {
public:
    // An empty cloud without an octree. The cloud takes over `lock`; with
    // none it makes a real one.
    explicit PointCloud(KXRWLock* lock = nullptr);
    // An empty cloud with an octree over `box` (not enlarged), which also
    // becomes its bounds.
    explicit PointCloud(const BBox& box, KXRWLock* lock = nullptr);
    // clear(), then deletes the octree and the lock.
    virtual ~PointCloud();
    PointCloud(const PointCloud&) = delete;
    PointCloud& operator=(const PointCloud&) = delete;

    // The factory of the cloud's sample class.
    [[nodiscard]] virtual const PointSampleFactory& getSampleFactory() const { return factory; }
    [[nodiscard]] virtual PointSampleFactory& getSampleFactory() { return factory; }

    // Appends `sample` (made by this cloud's factory), grows the bounds and
    // files it in the octree if there is one.
    void insert(PointSample* sample);
    // The same for a whole list under one lock.
    void insertSamples(const std::vector<PointSample*>& list);
    // Appends copies of `list` made by this cloud's factory. With an octree
    // the bounds end up padded and the octree is rebuilt over them.
    void insertCopies(const std::vector<PointSample*>& list);
    // Inserts a new sample of a shape vertex: its position, number and
    // normal. Only clouds of dough samples hold these: on any other cloud,
    // or when no sample can be made, nothing is inserted and false returned.
    [[nodiscard]] bool addVertexSample(const Vec3<float>& position, int index, const Vec3<float>& direction);

    // Replaces the octree by one over a padded copy of the bounds that holds
    // every sample so far.
    void buildOctree();
    // Deletes the octree, if any; the samples stay.
    void deleteOctree();
    // Pads the bounds themselves as buildOctree() pads its copy.
    void padBounds();
    // Empties the octree and frees every sample; the caller must be the
    // cloud's only user.
    void clear();

    // The nearest sample to `point` strictly within `bestDistance` (updated
    // to its distance), or null; null as well without an octree. The first
    // takes no lock and may run only while nobody inserts; the others hold
    // the lock shared, the last with no distance limit.
    [[nodiscard]] const PointSample* findNearestUnlocked(const Vec3<float>& point, float& bestDistance) const;
    [[nodiscard]] const PointSample* findNearestShared(const Vec3<float>& point, float& bestDistance) const;
    [[nodiscard]] const PointSample* findNearestShared(const Vec3<float>& point) const;
    // Calls `callback(PointSample*)` for every sample strictly within
    // `radius` of `point`, under the shared lock; false without an octree.
    template <class Callback>
    [[nodiscard]] bool collectInRadiusShared(const Vec3<float>& point, float radius, Callback&& callback) const {
        if (!octree) return false;
        lock->lockShared();
        octree->collectInRadius(point, radius, callback);
        lock->unlockShared();
        return true;
    }
    // Records the samples within `radius` of `point` under the shared lock;
    // false without an octree.
    [[nodiscard]] bool collectUniqueInRadius(const Vec3<float>& point, float radius, OverlapResult& result) const;
    // Gives `outA` copies (by a's factory) of b's samples within `radius` of
    // some sample of a, and `outB` copies (by b's factory) of those samples
    // of a; false, with nothing collected, when b has no octree.
    [[nodiscard]] static bool collectOverlappingSamples(PointCloud& a, PointCloud& b, std::vector<PointSample*>& outA,
                                                        std::vector<PointSample*>& outB, float radius);

    // Hands the cloud to the visitor's cloud visit (the file readers and writers).
    void accept(PointCloudVisitor& visitor);

    // Motion steps of a motion cloud (one vector per step in each sample); 0 otherwise.
    void setMotionSteps(uint32_t steps) { motionSteps = steps; }
    [[nodiscard]] uint32_t getMotionSteps() const { return motionSteps; }

    // The sample count and one sample, each read under the shared lock.
    [[nodiscard]] size_t getSampleCount() const;
    [[nodiscard]] PointSample* getSampleShared(size_t i) const;
    // Read without the lock: only while no thread inserts.
    [[nodiscard]] const std::vector<PointSample*>& getSamples() const { return samples; }
    [[nodiscard]] const BBox& getBounds() const { return bounds; }
    [[nodiscard]] const PointOctree* getOctree() const { return octree.get(); }
    [[nodiscard]] PointOctree* getOctree() { return octree.get(); }
    [[nodiscard]] const Mtx4<float>& getObjectToWorldMatrix() const { return objectToWorldMatrix; }
    void setObjectToWorldMatrix(const Mtx4<float>& matrix) { objectToWorldMatrix = matrix; }
    [[nodiscard]] KXRWLock& getLock() const { return *lock; }

private:
    void append(PointSample* sample); // with the lock held (or no other user)
    void rebuildOctree(const BBox& over);

    std::vector<PointSample*> samples;
    Mtx4<float> objectToWorldMatrix;
    BBox bounds;
    std::unique_ptr<PointOctree> octree;
    std::unique_ptr<KXRWLock> lock;
    PointSampleFactory factory;
    uint32_t motionSteps = 0;
};

// A cloud whose samples come from a factory of class Factory, made with
// `args`; the factory is destroyed (and so the samples) before the base.
template <class Factory>
class TypedPointCloud : public PointCloud {
public:
    template <class... Args>
    explicit TypedPointCloud(Args&&... args) : typedFactory(std::forward<Args>(args)...) {}
    [[nodiscard]] const PointSampleFactory& getSampleFactory() const override { return typedFactory; }
    [[nodiscard]] PointSampleFactory& getSampleFactory() override { return typedFactory; }
    [[nodiscard]] Factory& getTypedFactory() { return typedFactory; }

private:
    Factory typedFactory;
};

class FloatArrayPointCloud : public TypedPointCloud<FloatArrayPointSampleFactory> {
public:
    explicit FloatArrayPointCloud(uint32_t arrayLength)
        : TypedPointCloud<FloatArrayPointSampleFactory>(arrayLength), arrayLength(arrayLength) {}
    [[nodiscard]] uint32_t getArraySize() const { return arrayLength; }
    // Inserts a sample with arrayLength floats copied from `values`; false
    // when the factory makes none.
    [[nodiscard]] bool addPoint(const Vec3<float>& position, int32_t index, const Vec3<float>& normal,
                                const float* values);

private:
    uint32_t arrayLength;
};

class RGBArrayPointCloud : public TypedPointCloud<RGBArrayPointSampleFactory> {
public:
    explicit RGBArrayPointCloud(uint32_t arrayLength)
        : TypedPointCloud<RGBArrayPointSampleFactory>(arrayLength), arrayLength(arrayLength) {}
    [[nodiscard]] uint32_t getArraySize() const { return arrayLength; }

private:
    uint32_t arrayLength;
};

class DoughPointCloud : public TypedPointCloud<DoughPointSampleFactory> {};
class PhotonPointCloud : public TypedPointCloud<PhotonPointSampleFactory> {};

} // namespace kx

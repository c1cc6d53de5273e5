/*
 * Keeps a cloud's sample list, bounds and optional octree in step under one read-write lock. New
 * samples are made and filled before the exclusive lock is taken, then go through append(), which
 * updates all three. The shared searches hold the lock while they ask the octree, and without an
 * octree they find nothing. clear(), padBounds() and findNearestUnlocked() take no lock, so the
 * caller must keep other threads from changing the cloud meanwhile.
 */
#include "pointcloud/PointCloud.h"

#include "core/Log.h"
#include "pointcloud/PointCloudVisitor.h"

#include <algorithm>
#include <cfloat>

namespace kx {

namespace {

// The box is inside out, so the first sample's min and max replace both corners with its position
// and no test for an empty cloud is needed.
const BBox kEmptyBounds(Vec3<float>(FLT_MAX, FLT_MAX, FLT_MAX), Vec3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX));

// Octrees of a cloud pad its box: 0.1 % about the centre, and 0.0015 on both
// sides of a thin axis, so that flat, linear and one-point clouds still get
// a cube of positive size.
constexpr float kPadMinSize = 0.0015f;
constexpr float kPadScale = 1.001f;

} // namespace

PointCloud::PointCloud(KXRWLock* givenLock)
    : bounds(kEmptyBounds), lock(givenLock ? givenLock : KXRWLock::create(true)) {}

// The delegated constructor leaves empty bounds, which the box then replaces. Bounds only grow on
// insertion, so they keep covering the whole box even if the samples fill a small part of it.
PointCloud::PointCloud(const BBox& box, KXRWLock* givenLock) : PointCloud(givenLock) {
    bounds = box;
    octree = std::make_unique<PointOctree>(box, PointOctree::kCloudMaxDepth, PointOctree::kCloudMaxPerLeaf);
}

// By now any derived part is gone, so the virtual getSampleFactory() called in clear() gives this
// class's own factory, not that of a typed cloud.
PointCloud::~PointCloud() { clear(); }

// `sample` must not be null. The octree is optional here, which lets insertCopies() drop it first
// and add samples to the list and bounds alone.
void PointCloud::append(PointSample* sample) {
    samples.push_back(sample);
    for (uint16_t i = 0; i < 3; ++i) {
        bounds.min[i] = std::min(bounds.min[i], sample->position[i]);
        bounds.max[i] = std::max(bounds.max[i], sample->position[i]);
    }
    if (octree) octree->insert(sample);
}

void PointCloud::insert(PointSample* sample) {
    lock->lockExclusive();
    append(sample);
    lock->unlockExclusive();
}

void PointCloud::insertSamples(const std::vector<PointSample*>& list) {
    lock->lockExclusive();
    for (PointSample* sample : list) append(sample);
    lock->unlockExclusive();
}

void PointCloud::insertCopies(const std::vector<PointSample*>& list) {
    PointSampleFactory& own = getSampleFactory();
    if (octree) {
        // Copies are made before the lock is taken: the factory's mutex is
        // never held inside the cloud's lock.
        std::vector<PointSample*> copies;
        copies.reserve(list.size());
        for (const PointSample* sample : list)
            if (PointSample* copy = own.copySample(*sample)) copies.push_back(copy);
        lock->lockExclusive();
        // Dropped before the copies are appended, as filing them in a tree about to be replaced
        // would be wasted work.
        octree.reset();
        for (PointSample* copy : copies) append(copy);
        // This changes the stored bounds, so each further call pads a box that is already padded.
        // buildOctree() avoids that by padding a copy.
        bounds.scaleAndPad(kPadMinSize, kPadScale);
        rebuildOctree(bounds);
        lock->unlockExclusive();
        return;
    }
    // Without an octree each copy is inserted under its own lock, so other threads may insert or
    // search between two of them. A sample that can't be copied is skipped.
    for (const PointSample* sample : list)
        if (PointSample* copy = own.copySample(*sample)) insert(copy);
}

bool PointCloud::addVertexSample(const Vec3<float>& position, int index, const Vec3<float>& direction) {
    if (getSampleFactory().getTypeId() != PointSampleTypeDoughPoint) {
        printMessage(ERROR, kChannelGeneral, "Point cloud of type \"%s\" holds no vertex samples",
                     pointSampleTypeName(getSampleFactory().getTypeId()).c_str());
        return false;
    }
    // The type check above is what makes this cast valid. The sample is filled in completely
    // before insert(), so no search can meet it half set.
    auto* sample = static_cast<DoughPointSample*>(getSampleFactory().createSample());
    if (!sample) return false;
    sample->position = position;
    sample->index = static_cast<int32_t>(index);
    sample->normal = direction;
    insert(sample);
    return true;
}

// Files the samples directly and not through append(), since they are already in the list and the
// bounds. Packing comes last because a later insertion drops the packed copy.
void PointCloud::rebuildOctree(const BBox& over) {
    octree = std::make_unique<PointOctree>(over, PointOctree::kCloudMaxDepth, PointOctree::kCloudMaxPerLeaf);
    for (PointSample* sample : samples) octree->insert(sample);
    // A tree too large to pack is searched node by node.
    (void)octree->pack();
}

void PointCloud::buildOctree() {
    lock->lockExclusive();
    octree.reset();
    BBox padded = bounds;
    padded.scaleAndPad(kPadMinSize, kPadScale);
    rebuildOctree(padded);
    lock->unlockExclusive();
}

void PointCloud::deleteOctree() {
    lock->lockExclusive();
    octree.reset();
    lock->unlockExclusive();
}

void PointCloud::padBounds() { bounds.scaleAndPad(kPadMinSize, kPadScale); }

// The octree lets go of its pointers before the factory frees the samples they point to; the list
// and bounds follow, leaving the cloud ready for new insertions.
void PointCloud::clear() {
    if (octree) octree->clear();
    getSampleFactory().clearSamples();
    samples.clear();
    bounds = kEmptyBounds;
}

// `bestDistance` goes in as the search limit and comes back as the query's final distance. Without
// an octree it is left untouched.
const PointSample* PointCloud::findNearestUnlocked(const Vec3<float>& point, float& bestDistance) const {
    if (!octree) return nullptr;
    PointOctree::NearestQuery query{point, bestDistance};
    octree->findNearest(query);
    bestDistance = query.distance;
    return query.best;
}

// The pointer may be used after the lock is released, because insertions never free or move a
// sample; only clear() or destruction ends its life.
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

bool PointCloud::collectUniqueInRadius(const Vec3<float>& point, float radius, OverlapResult& result) const {
    if (!octree) return false;
    lock->lockShared();
    octree->collectUniqueInRadius(point, radius, result);
    lock->unlockShared();
    return true;
}

// Searches b once for each sample of a. The list of a is read without its lock, so no thread may
// insert into a meanwhile.
bool PointCloud::collectOverlappingSamples(PointCloud& a, PointCloud& b, std::vector<PointSample*>& outA,
                                           std::vector<PointSample*>& outB, float radius) {
    if (!b.getOctree()) return false;
    OverlapResult result;
    for (PointSample* sample : a.samples) {
        // Must come before the search, so that the samples of b it finds are recorded against this
        // sample of a.
        result.setQuerySample(sample);
        if (!b.collectUniqueInRadius(sample->position, radius, result)) return false;
    }
    // Copies are made only after all searches, outside b's lock. Using a's factory for outA lets
    // the caller insert those copies into a, and likewise outB into b.
    for (const PointSample* found : result.getFound())
        if (PointSample* copy = a.getSampleFactory().copySample(*found)) outA.push_back(copy);
    for (const PointSample* queried : result.getQueried())
        if (PointSample* copy = b.getSampleFactory().copySample(*queried)) outB.push_back(copy);
    return true;
}

void PointCloud::accept(PointCloudVisitor& visitor) { visitor.visit(*this); }

size_t PointCloud::getSampleCount() const {
    lock->lockShared();
    const size_t n = samples.size();
    lock->unlockShared();
    return n;
}

PointSample* PointCloud::getSampleShared(size_t i) const {
    lock->lockShared();
    // An index past the end gives null, so a caller need not hold the lock between asking for the
    // count and fetching a sample.
    PointSample* sample = i < samples.size() ? samples[i] : nullptr;
    lock->unlockShared();
    return sample;
}

bool FloatArrayPointCloud::addPoint(const Vec3<float>& position, int32_t index, const Vec3<float>& normal,
                                    const float* values) {
    auto* sample = static_cast<FloatArrayPointSample*>(getSampleFactory().createSample());
    if (!sample) return false;
    sample->position = position;
    sample->index = index;
    sample->normal = normal;
    // The length comes from the sample the factory made, so `values` must point to at least that
    // many floats.
    std::copy(values, values + sample->size, sample->values);
    insert(sample);
    return true;
}

} // namespace kx

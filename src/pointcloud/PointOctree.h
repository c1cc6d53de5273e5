// The spatial index of a point cloud: an octree of cubic cells over the
// sample positions, split where samples crowd, searched for the nearest
// sample and for the samples within a radius. It holds sample pointers and
// a copy of their positions, taken when they are filed (a sample's position
// must not change while it is filed), and takes no lock: the cloud's
// read-write lock guards it.
#pragma once

#include "core/Vec.h"
#include "pointcloud/PackedPointOctree.h"
#include "pointcloud/PointSample.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <unordered_set>
#include <vector>

namespace kx {

struct PointOctreeNode {
    Vec3<float> centre;
    float halfSize = 0; // half the edge of the cell's cube
    std::unique_ptr<PointOctreeNode[]> children; // eight, or none for a leaf
    std::vector<PointSample*> samples;            // leaves only
    // samples[i]->position, copied when the sample is filed: a search scans
    // one array instead of following a pointer per sample.
    std::vector<Vec3<float>> positions;

    [[nodiscard]] bool isLeaf() const { return !children; }
    // Child k lies on the positive side of axis a where bit a of k is set;
    // a coordinate equal to the centre goes to the negative side.
    [[nodiscard]] int childIndexOf(const Vec3<float>& p) const {
        return (p.x > centre.x ? 1 : 0) + (p.y > centre.y ? 2 : 0) + (p.z > centre.z ? 4 : 0);
    }
    [[nodiscard]] OctreeCube cube() const { return {centre, halfSize}; }
    // True when `p` lies in the cell's cube grown by `grow` on every axis,
    // both ends included.
    [[nodiscard]] bool reaches(const Vec3<float>& p, float grow) const { return cube().reaches(p, grow); }
    // The centre of child k, computed as the split places it (the same
    // floats), so that searches test children without reading them.
    [[nodiscard]] Vec3<float> childCentre(int k) const { return cube().child(k).centre; }
    [[nodiscard]] float childHalfSize() const { return halfSize * 0.5f; }
    // Fetches ahead the first positions of the children in `mask` (bit k
    // for child k) that are leaves, so that a search's cache misses overlap.
    void prefetchLeafPositions(unsigned mask) const {
        for (int k = 0; k < 8; ++k)
            if ((mask & (1u << k)) && children[k].isLeaf()) __builtin_prefetch(children[k].positions.data());
    }
    [[nodiscard]] bool childReaches(int k, const Vec3<float>& p, float grow) const {
        return cube().child(k).reaches(p, grow);
    }
};

// The samples found within a radius of the samples of another cloud: each
// sample is recorded once, in the order first found.
class OverlapResult {
public:
    // Starts the search around `sample`'s position.
    void setQuerySample(PointSample* sample) {
        current = sample;
        currentAdded = false;
    }
    // Records `sample` as found near the current query sample.
    void addFound(PointSample* sample);

    [[nodiscard]] const std::vector<PointSample*>& getFound() const { return found; }
    [[nodiscard]] const std::vector<PointSample*>& getQueried() const { return queried; }

private:
    std::vector<PointSample*> found;
    std::unordered_set<const PointSample*> foundSet;
    std::vector<PointSample*> queried;
    PointSample* current = nullptr;
    bool currentAdded = false;
};

class PointOctree {
public:
    // Limits of every octree a cloud builds.
    static constexpr uint64_t kCloudMaxDepth = 15;
    static constexpr uint64_t kCloudMaxPerLeaf = 50;

    // A nearest-sample search: `point` in, `distance` in (the largest of
    // interest) and out (that of the best sample), `best` out (null when
    // no sample lies strictly nearer than the distance given).
    struct NearestQuery {
        Vec3<float> point;
        float distance;
        const PointSample* best = nullptr;
    };

    // An empty root leaf over the cube that starts at `box`'s minimum
    // corner and is as long as its longest side on every axis.
    PointOctree(const BBox& box, uint64_t maxDepth, uint64_t maxPerLeaf);
    PointOctree(const PointOctree&) = delete;
    PointOctree& operator=(const PointOctree&) = delete;

    // Files `sample` below `cell`, which lies at `depth`; callers insert at
    // getRoot() with depth 0. A sample outside the cube goes to the
    // outermost cell the comparisons lead to. Drops the packed layout.
    void insert(PointOctreeNode& cell, PointSample* sample, uint64_t depth);
    void insert(PointSample* sample) { insert(root, sample, 0); }

    // The nearest sample below `cell`; of samples at the same distance the
    // one met first when the containing child is searched first and the
    // others in cyclic order. The search itself visits children nearest
    // first and compares squared distances, and falls back on that order
    // only when the best distance is shared.
    void findNearest(const PointOctreeNode& cell, NearestQuery& query) const;
    // The same below the root, through the packed layout when there is one
    // (and no sample strayed, and the point is finite): the same answers.
    void findNearest(NearestQuery& query) const;

    // Calls `callback(PointSample*)` for every sample below `cell` whose
    // squared distance to `point` is less than radius squared, children in
    // number order.
    template <class Callback>
    void collectInRadius(const PointOctreeNode& cell, const Vec3<float>& point, float radius, Callback&& callback) const {
        if (!cell.isLeaf()) {
            unsigned reached = 0;
            for (int k = 0; k < 8; ++k)
                if (cell.childReaches(k, point, radius)) {
                    reached |= 1u << k;
                    __builtin_prefetch(&cell.children[k]);
                }
            cell.prefetchLeafPositions(reached);
            for (int k = 0; k < 8; ++k)
                if (reached & (1u << k)) collectInRadius(cell.children[k], point, radius, callback);
            return;
        }
        const float r2 = radius * radius;
        for (size_t i = 0; i < cell.positions.size(); ++i)
            if ((cell.positions[i] - point).lengthSquared() < r2) callback(cell.samples[i]);
    }
    // The same below the root, through the packed layout when there is
    // one: the same samples in the same order.
    template <class Callback>
    void collectInRadius(const Vec3<float>& point, float radius, Callback&& callback) const {
        if (packed.isBuilt())
            packed.collectInRadius(point, radius, callback);
        else
            collectInRadius(root, point, radius, callback);
    }

    // Records in `result` the samples below `cell` within `radius` of
    // `point`, and the query sample once if any is found.
    void collectUniqueInRadius(const PointOctreeNode& cell, const Vec3<float>& point, float radius,
                               OverlapResult& result) const;
    void collectUniqueInRadius(const Vec3<float>& point, float radius, OverlapResult& result) const {
        collectUniqueInRadius(root, point, radius, result);
    }

    // Deletes every cell below the root and empties the root; the cube and
    // the limits stay. Drops the packed layout.
    void clear();

    // Lays the tree out for searching (PackedPointOctree), once every sample
    // is filed: the cloud does so after building its octree whole. Until
    // the next insertion, the root searches read the layout. False, with
    // none, when the tree is too large to pack.
    [[nodiscard]] bool pack();
    [[nodiscard]] bool isPacked() const { return packed.isBuilt(); }

    // Five lines on `out` (standard output by default): depth, cells,
    // leaves, samples and samples per leaf.
    void printStatistics(std::ostream& out) const;
    void printStatistics() const;

    [[nodiscard]] const PointOctreeNode& getRoot() const { return root; }
    [[nodiscard]] PointOctreeNode& getRoot() { return root; }
    [[nodiscard]] const BBox& getBox() const { return box; }
    [[nodiscard]] uint64_t getMaxDepth() const { return maxDepth; }
    [[nodiscard]] uint64_t getMaxPerLeaf() const { return maxPerLeaf; }
    // Samples filed in the whole tree.
    [[nodiscard]] size_t sampleCount() const;

    // How far a sample may lie outside the cube of the cell it is filed in
    // through the rounding of the cell centres alone.
    [[nodiscard]] float getRoundingReach() const { return roundingReach; }
    // True once a sample was filed in a cell whose cube it lies outside of
    // by more than that (a sample outside the root cube, or at a NaN
    // position): searches then prune by the grown cubes alone.
    [[nodiscard]] bool hasStraySamples() const { return straySamples; }

private:
    void split(PointOctreeNode& cell, uint64_t depth);
    // The nearest-first search below `cell`, or below the root through the
    // packed layout, then the in-order search when the best is tied.
    void searchNearest(const PointOctreeNode& cell, NearestQuery& query, bool throughPacked) const;
    // The search in containing-then-cyclic order with Euclidean distances.
    void findNearestInOrder(const PointOctreeNode& cell, NearestQuery& query) const;

    uint64_t maxDepth;
    uint64_t maxPerLeaf;
    PointOctreeNode root;
    BBox box;
    PackedPointOctree packed;
    float roundingReach = 0.0f;
    bool straySamples = false;
};

} // namespace kx

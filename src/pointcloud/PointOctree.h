// An octree over the samples of a point cloud. It holds sample pointers
// only; the samples belong to the cloud.
#pragma once

#include "core/Vec.h"
#include "pointcloud/PointSample.h"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace kx {

class PointOctree {
public:
    // A node splits into eight once it holds more samples than this,
    // unless it is this deep.
    static constexpr size_t kMaxLeafSamples = 16;
    static constexpr int kMaxDepth = 16;

    // An empty octree over `bounds`.
    explicit PointOctree(const BBox& bounds);
    // Destroys every node with its sample-pointer list; the samples stay.
    ~PointOctree();
    PointOctree(const PointOctree&) = delete;
    PointOctree& operator=(const PointOctree&) = delete;

    // Files `sample` under the leaf that holds its position; positions
    // outside the bounds go to the nearest border leaf.
    void insert(PointSample* sample);

    // The sample nearest to `point` strictly within `bestDistance`, which
    // becomes its distance; null, the distance untouched, when none lies
    // within it. The child holding the point is searched first. Any number of
    // threads may search while nobody inserts.
    [[nodiscard]] const PointSample* findNearest(const Vec3<float>& point, float& bestDistance) const;

    [[nodiscard]] const BBox& getBounds() const { return root.bounds; }
    // Samples filed in the whole tree.
    [[nodiscard]] size_t sampleCount() const { return root.sampleCount(); }

private:
    struct Node {
        BBox bounds;
        std::vector<PointSample*> samples; // leaves only
        std::array<std::unique_ptr<Node>, 8> children;

        [[nodiscard]] bool isLeaf() const { return !children[0]; }
        [[nodiscard]] int childIndexOf(const Vec3<float>& p) const;
        void split();
        [[nodiscard]] size_t sampleCount() const;
        void findNearest(const Vec3<float>& point, float& bestDistance, const PointSample*& best) const;
    };

    Node root;
};

} // namespace kx

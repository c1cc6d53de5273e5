// The octree of a scatter map: its samples near a shaded point one by one,
// and each group of distant samples as one luminance-weighted aggregate.
#pragma once

#include "core/Vec.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

// One irradiance sample of a scatter map, and the layout of an aggregate.
struct ScatterSample {
    Vec3<float> position; // world space
    Vec3<float> flux;     // irradiance times area, per channel
    float area = 0.0f;
};

// Built on one thread (inserts, then one finalize), then read by any number
// of threads at once. Holds pointers into its owner's sample array, which
// must neither move nor die before the tree.
class SSSOctree {
public:
    // A leaf holding this many samples splits on the next insertion...
    static constexpr size_t kLeafCapacity = 8;
    // ...unless it lies this deep; then it grows without bound.
    static constexpr int kMaxDepth = 20;

    struct Statistics {
        int depth = 0;       // the deepest node
        int voxels = 0;      // nodes, the root included
        int leafs = 0;
        uint64_t elements = 0; // samples held by leaves
    };

    // The root is the cube at `bounds.min` whose edge is the box's largest
    // extent.
    explicit SSSOctree(const BBox& bounds);
    virtual ~SSSOctree();
    SSSOctree(const SSSOctree&) = delete;
    SSSOctree& operator=(const SSSOctree&) = delete;

    void insert(const ScatterSample* sample);
    // Computes every node's aggregate; once, after the last insert.
    void finalize();
    // Appends to `out` what a lookup at `x` sums: the samples of every leaf
    // reached and the aggregates of the children not opened. A child is
    // opened when `x` lies in its box (faces included) or when `accuracy` is
    // below its aggregate area over its squared distance to `x`: the lower
    // the accuracy, the more samples are summed one by one. Children without
    // samples give nothing.
    void collect(const Vec3<float>& x, float accuracy, std::vector<const ScatterSample*>& out) const;

    [[nodiscard]] uint64_t size() const { return elements; }
    [[nodiscard]] Statistics getStatistics() const;
    // The statistics as DEBUG lines on channel 6.
    void printStatistics() const;

    // Opaque outside the tree's source.
    struct Node;

private:
    void insertFrom(Node& start, const ScatterSample* sample);
    void split(Node& node);

    std::unique_ptr<Node> root;
    uint64_t elements = 0;
};

} // namespace kx

// The lookup structure of the path-tracer cache: a kd-tree built with a
// surface-area heuristic over presorted lists, holding its own copies of the
// cached points in tree order. Its 16-byte nodes are also the cache file's
// node records.
#pragma once

#include "core/Vec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx {

class BoundedReader;
class ByteWriter;
struct PathTracerSample;
struct PointSample;

// One node: word 0 holds the axis (bits 0-1, 3 = leaf), the left-child bit
// (bit 2; the left child is always the next node) and the right child's
// index (bits 3-31, kNoNode for none).
struct PathTracerKdNode {
    static constexpr uint32_t kNoNode = 0x1FFFFFFF;
    static constexpr uint32_t kLeafAxis = 3;
    static constexpr uint32_t kLeafWord = 0xFFFFFFFB; // leaf, no children

    uint32_t word = kLeafWord;
    int32_t first = 0; // leaf: first point index; inner: 0
    int32_t count = 0; // leaf: point count; inner: 0
    float split = 0.0f;

    [[nodiscard]] uint32_t axis() const { return word & 3u; }
    [[nodiscard]] bool isLeaf() const { return axis() == kLeafAxis; }
    [[nodiscard]] bool hasLeft() const { return (word & 4u) != 0; }
    [[nodiscard]] uint32_t right() const { return word >> 3; }
};

struct PathTracerPointValue {
    int32_t numSamples = 0;
    Vec3<float> irradiance; // the radiance sum
};

struct PathTracerPointGeometry {
    Vec3<float> position;
    Vec3<float> normal;
};

// Built or read on the command thread while nobody queries; afterwards any
// number of threads query at once without locks (each gather is the
// caller's). Gathers are templates so the walk makes no virtual call.
class PathTracerKdTree {
public:
    // Replaces the tree by one over `samples` (the cloud's, in cloud order).
    void build(const std::vector<PointSample*>& samples);
    // Rebuilds the point copies from `samples` in tree order (the point order,
    // or the identity when it is empty). False, with nothing changed, when a
    // sample the tree names is missing.
    [[nodiscard]] bool refresh(const std::vector<PointSample*>& samples);

    // Calls gather.visit(geometry, value) for every point of every leaf whose
    // cell lies within `radius` of `q` along the split axes.
    template <class Gather>
    void rangeQuery(const Vec3<float>& q, float radius, Gather& gather) const {
        if (!nodes.empty()) rangeQuery(0, q, radius, gather);
    }
    // The nearest point accepted by gather.accept(geometry) and closer than
    // gather.best (squared), which it takes through gather.take(value, d2);
    // `r2` shrinks with every new best.
    template <class Gather>
    void nearestQuery(const Vec3<float>& q, float& r2, Gather& gather) const {
        if (!nodes.empty()) nearestQuery(0, q, r2, gather);
    }

    // int32 node count, then the nodes' four words each.
    void write(ByteWriter& out) const;
    // Reads what write wrote, refusing a count larger than the bytes left,
    // an unknown axis, a child index outside the nodes or not after its
    // parent, and a leaf range outside `pointCount` points. False, with the
    // tree empty, on refusal.
    [[nodiscard]] bool read(BoundedReader& in, size_t pointCount);
    void clear();

    [[nodiscard]] const std::vector<PathTracerKdNode>& getNodes() const { return nodes; }
    [[nodiscard]] const std::vector<uint64_t>& getPointOrder() const { return pointOrder; }
    [[nodiscard]] const std::vector<PathTracerPointValue>& getPointValues() const { return pointValues; }
    [[nodiscard]] const std::vector<PathTracerPointGeometry>& getPointGeometry() const { return pointGeometry; }
    [[nodiscard]] int32_t getMaxDepth() const { return maxDepth; }
    // Index in the source cloud of point i in tree order.
    [[nodiscard]] uint64_t sourceIndex(size_t i) const { return pointOrder.empty() ? i : pointOrder[i]; }

private:
    struct BuildItem;
    struct SplitCandidate;
    struct Builder;

    template <class Gather>
    void rangeQuery(uint32_t i, const Vec3<float>& q, float radius, Gather& gather) const {
        const PathTracerKdNode& node = nodes[i];
        if (!node.isLeaf()) {
            const float v = q[static_cast<uint16_t>(node.axis())];
            if (node.hasLeft() && !(v - radius > node.split)) rangeQuery(i + 1, q, radius, gather);
            if (node.right() != PathTracerKdNode::kNoNode && v + radius >= node.split)
                rangeQuery(node.right(), q, radius, gather);
        }
        visitLeaf(node, gather);
    }
    template <class Gather>
    void visitLeaf(const PathTracerKdNode& node, Gather& gather) const {
        const size_t end = static_cast<size_t>(node.first) + static_cast<size_t>(node.count);
        for (size_t p = static_cast<size_t>(node.first); p < end; ++p) gather.visit(pointGeometry[p], pointValues[p]);
    }
    template <class Gather>
    void nearestQuery(uint32_t i, const Vec3<float>& q, float& r2, Gather& gather) const {
        const PathTracerKdNode& node = nodes[i];
        if (!node.isLeaf()) {
            const float axisValue = q[static_cast<uint16_t>(node.axis())];
            const float d = node.split - axisValue;
            const bool hasRight = node.right() != PathTracerKdNode::kNoNode;
            // r2 is read after the first child, so a closer find prunes the second.
            if (node.split <= axisValue) {
                if (hasRight) nearestQuery(node.right(), q, r2, gather);
                if (node.hasLeft() && d * d <= r2) nearestQuery(i + 1, q, r2, gather);
            } else {
                if (node.hasLeft()) nearestQuery(i + 1, q, r2, gather);
                if (hasRight && d * d <= r2) nearestQuery(node.right(), q, r2, gather);
            }
        }
        const size_t end = static_cast<size_t>(node.first) + static_cast<size_t>(node.count);
        for (size_t p = static_cast<size_t>(node.first); p < end; ++p) {
            const float d2 = (q - pointGeometry[p].position).lengthSquared();
            if (d2 < gather.best && gather.accept(pointGeometry[p])) {
                gather.take(pointValues[p], d2);
                r2 = d2;
            }
        }
    }

    std::vector<uint64_t> pointOrder;
    std::vector<PathTracerKdNode> nodes;
    std::vector<PathTracerPointValue> pointValues;
    std::vector<PathTracerPointGeometry> pointGeometry;
    int32_t maxDepth = 0;
};

} // namespace kx

/*
 * Builds, refreshes, writes and reads a kd-tree over cached path-tracer samples. `build` sorts the
 * samples once per axis into linked lists, and the recursive `insert` splits those lists by a
 * surface-area cost, so no level sorts again. Nodes are stored parent first: a left child directly
 * follows its parent, a right child is reached by its stored index. Leaves name a range of slots
 * in `pointOrder`, and `refresh` copies sample data into arrays laid out by those slots. `read`
 * takes only the nodes and sizes these arrays, so their contents must be filled afterwards.
 */
#include "photon/PathTracerKdTree.h"

#include "core/Log.h"
#include "core/Timer.h"
#include "photon/PhotonFiles.h"
#include "pointcloud/PointSample.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

namespace kx {

namespace {

// Ends a linked list, and as a candidate's item means that no split was found.
constexpr size_t kEnd = std::numeric_limits<size_t>::max();
constexpr float kNoCost = 3.4028235e38f;
// Deeper subtrees become leaves, and deeper files are refused, so that the
// recursive walks stay within a thread's stack whatever the data.
constexpr int32_t kDepthLimit = 512;

// Half the surface area; only ratios are used.
float surfaceArea(const BBox& box) {
    const Vec3<float> e = box.max - box.min;
    return e.x * e.y + e.y * e.z + e.z * e.x;
}

// The low two bits hold the axis, bit 2 tells that a left child exists, and the bits above hold
// the right child's index, which `insert` fills in once it is known.
uint32_t innerWord(uint32_t axis) { return axis | (PathTracerKdNode::kNoNode << 3); }

} // namespace

// One sample during the build, a member of three lists at once: `next[a]` leads to the next item
// in ascending order along axis `a`. `right` carries the side chosen on the split axis over to the
// other two lists.
struct PathTracerKdTree::BuildItem {
    bool right = false;
    uint64_t index = 0;
    Vec3<float> position;
    size_t next[3] = {kEnd, kEnd, kEnd};
};

// The cheapest split seen so far for one node, collected while its lists are being made, so that
// choosing it needs no extra pass.
struct PathTracerKdTree::SplitCandidate {
    size_t item = kEnd;
    uint16_t axis = 0;
    size_t left = 0; // items before the candidate item in its axis's list
    float cost = kNoCost;

    // Keeps the earliest candidate on ties; a NaN cost never wins.
    void consider(const BBox& box, float area, size_t candidateItem, uint16_t a, float x, size_t j, size_t n) {
        BBox l = box;
        l.max[a] = x;
        BBox r = box;
        r.min[a] = x;
        // One step plus each side's count weighted by its share of the area. A unit cube with 100
        // items cut in the middle, 50 on each side, costs 1 + 2/3 * 50 + 2/3 * 50, about 67.7,
        // which beats the 100 of a leaf. With zero area the ratio is NaN, so coincident points end
        // in one leaf.
        const float c = 1.0f + surfaceArea(l) / area * static_cast<float>(j) +
                        surfaceArea(r) / area * static_cast<float>(n - j);
        if (c < cost) {
            cost = c;
            item = candidateItem;
            axis = a;
            left = j;
        }
    }
};

struct PathTracerKdTree::Builder {
    PathTracerKdTree& tree;
    std::vector<BuildItem> items;

    // Appends the subtree for `n` items and returns its node index, or `kNoNode` for none. The
    // three lists must hold the same items, each sorted on its axis, and `candidate` must have
    // been computed for this box and count.
    uint32_t insert(const size_t heads[3], size_t n, const SplitCandidate& candidate, const BBox& box, int32_t depth) {
        if (n == 0) return PathTracerKdNode::kNoNode;
        tree.maxDepth = std::max(tree.maxDepth, depth);
        const uint32_t k = static_cast<uint32_t>(tree.nodes.size());
        // A leaf costs `n`, so a split must not cost more. The negated comparison also turns a NaN
        // cost into a leaf.
        if (n < 28 || !(candidate.cost <= static_cast<float>(n)) || depth >= kDepthLimit ||
            candidate.item == kEnd) {
            PathTracerKdNode leaf;
            leaf.first = static_cast<int32_t>(tree.pointOrder.size());
            leaf.count = static_cast<int32_t>(n);
            tree.nodes.push_back(leaf);
            // Any of the three lists would do, as all hold the same items; the leaf's range starts
            // where `pointOrder` ended before.
            for (size_t i = heads[0]; i != kEnd; i = items[i].next[0]) tree.pointOrder.push_back(items[i].index);
            return k;
        }
        const uint16_t a = candidate.axis;
        const float s = items[candidate.item].position[a];
        const size_t j = candidate.left;
        PathTracerKdNode inner;
        inner.word = innerWord(a);
        inner.split = s;
        tree.nodes.push_back(inner);

        BBox boxes[2] = {box, box};
        boxes[0].max[a] = s;
        boxes[1].min[a] = s;
        const float areas[2] = {surfaceArea(boxes[0]), surfaceArea(boxes[1])};
        // The candidate itself goes right, so the right side is never empty. The left side is
        // empty when `j` is 0, a split that only cuts off empty space.
        const size_t counts[2] = {j, n - j};
        SplitCandidate best[2];
        size_t childHeads[2][3] = {{kEnd, kEnd, kEnd}, {kEnd, kEnd, kEnd}};

        // The split axis: the first j items go left, the list is cut there.
        {
            size_t position[2] = {0, 0};
            size_t tail[2] = {kEnd, kEnd};
            size_t index = 0;
            for (size_t i = heads[a]; i != kEnd; ++index) {
                const size_t next = items[i].next[a];
                // Sides go by rank, not by coordinate: with `j` = 40, ranks 0 to 39 go left and 40
                // onwards right. Items equal to the split value can therefore lie on both sides.
                const int side = index < j ? 0 : 1;
                items[i].right = side == 1;
                append(childHeads[side][a], tail[side], i, a);
                best[side].consider(boxes[side], areas[side], i, a, items[i].position[a], position[side]++,
                                    counts[side]);
                i = next;
            }
            // The last item of each side may still point at an item of the other side, so both
            // lists need a new end.
            for (int side = 0; side < 2; ++side)
                if (tail[side] != kEnd) items[tail[side]].next[a] = kEnd;
        }
        // The other axes: each list splits by side and stays sorted.
        for (uint16_t b = 0; b < 3; ++b) {
            if (b == a) continue;
            size_t position[2] = {0, 0};
            size_t tail[2] = {kEnd, kEnd};
            for (size_t i = heads[b]; i != kEnd;) {
                const size_t next = items[i].next[b];
                // Relies on the split axis having been handled first, which set `right` for every
                // item of this node.
                const int side = items[i].right ? 1 : 0;
                append(childHeads[side][b], tail[side], i, b);
                best[side].consider(boxes[side], areas[side], i, b, items[i].position[b], position[side]++,
                                    counts[side]);
                i = next;
            }
            for (int side = 0; side < 2; ++side)
                if (tail[side] != kEnd) items[tail[side]].next[b] = kEnd;
        }

        const uint32_t left = insert(childHeads[0], counts[0], best[0], boxes[0], depth + 1);
        // Without this bit the node at `k + 1` is the right child. Nodes are addressed by index
        // here because the recursion can reallocate the vector.
        if (left != PathTracerKdNode::kNoNode) tree.nodes[k].word |= 4u;
        const uint32_t right = insert(childHeads[1], counts[1], best[1], boxes[1], depth + 1);
        tree.nodes[k].word = (tree.nodes[k].word & 7u) | (right << 3);
        return k;
    }

    void append(size_t& head, size_t& tail, size_t i, uint16_t axis) {
        if (tail == kEnd)
            head = i;
        else
            items[tail].next[axis] = i;
        tail = i;
    }
};

void PathTracerKdTree::clear() {
    pointOrder.clear();
    nodes.clear();
    pointValues.clear();
    pointGeometry.clear();
    maxDepth = 0;
}

// Replaces any earlier tree. The samples must not be null, and `pointOrder` refers to them by
// their position in this vector.
void PathTracerKdTree::build(const std::vector<PointSample*>& samples) {
    clear();
    if (samples.empty()) {
        printMessage(DEBUG, kChannelGI, "Path Tracer KdTree Max Depth: %d", maxDepth);
        return;
    }
    Timer timer;
    timer.start(true);
    Builder builder{*this, std::vector<BuildItem>(samples.size())};
    BBox box(samples[0]->position, samples[0]->position);
    for (size_t i = 0; i < samples.size(); ++i) {
        builder.items[i].index = i;
        builder.items[i].position = samples[i]->position;
        for (uint16_t a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], samples[i]->position[a]);
            box.max[a] = std::max(box.max[a], samples[i]->position[a]);
        }
    }
    const size_t n = samples.size();
    const float area = surfaceArea(box);
    size_t heads[3] = {kEnd, kEnd, kEnd};
    SplitCandidate root;
    std::vector<size_t> order(n);
    for (uint16_t a = 0; a < 3; ++a) {
        std::iota(order.begin(), order.end(), size_t{0});
        std::sort(order.begin(), order.end(), [&](size_t l, size_t r) {
            return builder.items[l].position[a] < builder.items[r].position[a];
        });
        heads[a] = order[0];
        for (size_t j = 0; j < n; ++j) {
            builder.items[order[j]].next[a] = j + 1 < n ? order[j + 1] : kEnd;
            // The item's rank `j` is the number of items before it, hence the left count if the
            // split falls there.
            root.consider(box, area, order[j], a, builder.items[order[j]].position[a], j, n);
        }
    }
    timer.stop();
    printMessage(DEBUG, kChannelGI, "Path Tracer KdTree setup/sort time: %s", timer.toString().c_str());

    Timer insertTimer;
    insertTimer.start(true);
    builder.insert(heads, n, root, box, 0);
    insertTimer.stop();
    printMessage(DEBUG, kChannelGI, "Path Tracer KdTree insertion time: %s", insertTimer.toString().c_str());

    pointValues.resize(n);
    pointGeometry.resize(n);
    (void)refresh(samples);
    printMessage(DEBUG, kChannelGI, "Path Tracer KdTree Max Depth: %d", maxDepth);
}

// Copies the samples' current values into the slots without changing the tree's structure, so
// moved positions would no longer fit the splits.
bool PathTracerKdTree::refresh(const std::vector<PointSample*>& samples) {
    const size_t n = pointValues.size();
    // Checks all slots before the first write, so a failure leaves the arrays unchanged.
    for (size_t i = 0; i < n; ++i)
        if (sourceIndex(i) >= samples.size() || !samples[sourceIndex(i)]) return false;
    for (size_t i = 0; i < n; ++i) {
        // The cache's clouds hold only path-tracer samples.
        const auto& s = static_cast<const PathTracerSample&>(*samples[sourceIndex(i)]);
        pointValues[i].numSamples = s.numSamples;
        pointValues[i].irradiance = s.irradiance;
        pointGeometry[i].position = s.position;
        pointGeometry[i].normal = s.normal;
    }
    return true;
}

// Writes the node count and 16 bytes per node. Neither `pointOrder` nor the points are written,
// and the reader must be given the point count.
void PathTracerKdTree::write(ByteWriter& out) const {
    out.int32(static_cast<int32_t>(nodes.size()));
    for (const PathTracerKdNode& node : nodes) {
        out.bytes(&node.word, 4);
        out.int32(node.first);
        out.int32(node.count);
        out.float32(node.split);
    }
}

// Leaves the tree empty on failure. On success the point arrays have `pointCount` default entries
// and `pointOrder` stays empty.
bool PathTracerKdTree::read(BoundedReader& in, size_t pointCount) {
    clear();
    int32_t m = 0;
    // Bounds the count by the bytes left before allocating: 1000 nodes need at least 16000 bytes.
    if (!in.int32(m) || m < 0 || static_cast<uint64_t>(m) > in.remaining() / 16) return false;
    nodes.resize(static_cast<size_t>(m));
    // -1 marks a node no parent has claimed yet; the root starts at 0.
    std::vector<int32_t> depth(nodes.size(), -1);
    if (!nodes.empty()) depth[0] = 0;
    bool sound = true;
    for (size_t i = 0; i < nodes.size() && sound; ++i) {
        PathTracerKdNode& node = nodes[i];
        if (!in.bytes(&node.word, 4) || !in.int32(node.first) || !in.int32(node.count) || !in.float32(node.split))
            sound = false;
        else if (node.first < 0 || node.count < 0 ||
                 static_cast<uint64_t>(node.first) + static_cast<uint64_t>(node.count) > pointCount)
            sound = false;
        else if (!node.isLeaf()) {
            // Every child lies after its parent and has no other parent, so
            // the walks end; the depth stays within the walk's limit.
            const uint32_t children[2] = {node.hasLeft() ? static_cast<uint32_t>(i + 1) : PathTracerKdNode::kNoNode,
                                          node.right()};
            for (const uint32_t child : children) {
                if (child == PathTracerKdNode::kNoNode) continue;
                // A depth already set means a second parent, or a left and right child that are
                // the same node.
                if (child <= i || child >= nodes.size() || depth[child] != -1 || depth[i] >= kDepthLimit) {
                    sound = false;
                    break;
                }
                depth[child] = depth[i] + 1;
            }
        }
        // Parents come before children, so a node still unclaimed when its turn comes can't be
        // claimed later.
        if (sound && depth[i] < 0) sound = false; // not reached from the root
        if (sound) maxDepth = std::max(maxDepth, depth[i]);
    }
    if (!sound) {
        clear();
        return false;
    }
    pointValues.resize(pointCount);
    pointGeometry.resize(pointCount);
    return true;
}

} // namespace kx

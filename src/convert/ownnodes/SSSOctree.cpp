/*
 * Sorts scatter samples into an octree and answers a query point with a short list: single samples
 * from nearby and summed aggregates for distant groups. Samples are inserted first, splitting full
 * leaves; finalize then fills the aggregates from the leaves up, and collect reads them, so an
 * insert after finalize calls for another finalize. The tree keeps only pointers to the samples,
 * and collect returns pointers to samples and to aggregates inside the tree, so both must outlive
 * the list.
 */
#include "convert/ownnodes/SSSOctree.h"

#include "core/Log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace kx {

struct SSSOctree::Node {
    uint8_t depth = 0;
    Vec3<float> min{FLT_MAX, FLT_MAX, FLT_MAX};
    Vec3<float> max{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    std::unique_ptr<Node[]> children; // exactly 8, or null for a leaf
    std::vector<const ScatterSample*> samples;
    ScatterSample aggregate;

    [[nodiscard]] Vec3<float> center() const { return (min + max) * 0.5f; }
    // The coordinate equal to the centre goes to the lower child.
    [[nodiscard]] unsigned childIndex(const Vec3<float>& p) const {
        // Bits 0, 1 and 2 mark the upper half in x, y and z: a point above the centre in x and z
        // only gets 1 + 4 = 5. split lays out the child boxes by the same bits.
        const Vec3<float> c = center();
        return (p.x > c.x ? 1u : 0u) + (p.y > c.y ? 2u : 0u) + (p.z > c.z ? 4u : 0u);
    }
    [[nodiscard]] bool contains(const Vec3<float>& p) const {
        return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z && p.z <= max.z;
    }
    [[nodiscard]] bool isEmptyLeaf() const { return !children && samples.empty(); }
};

namespace {

// The absolute value keeps negative flux from cancelling weight in the mean position.
float fluxWeight(const Vec3<float>& flux) { return std::fabs(0.299f * flux.x + 0.587f * flux.y + 0.114f * flux.z); }

// Post-order: children first, then this node from its inputs.
void finalizeNode(SSSOctree::Node& node);

template <typename Inputs>
void aggregateOf(ScatterSample& out, const Inputs& inputs) {
    Vec3<float> position;
    Vec3<float> flux;
    float weight = 0.0f;
    float area = 0.0f;
    // The position is a mean weighted by flux, while area and flux are plain sums: weights 1 and 3
    // at x = 0 and x = 4 give x = 12 / 4 = 3.
    for (const ScatterSample* s : inputs) {
        const float w = fluxWeight(s->flux);
        position += s->position * w;
        weight += w;
        area += s->area;
        flux += s->flux;
    }
    // Without weight the position has no meaning; the record stays zero.
    if (!(weight > 0.000001f)) return;
    out.position = position * (1.0f / weight);
    out.flux = flux;
    out.area = area;
}

} // namespace

SSSOctree::SSSOctree(const BBox& bounds) : root(std::make_unique<Node>()) {
    const Vec3<float> e = bounds.getExtent();
    // The longest edge serves all three axes so that voxels stay cubes: an extent of (4, 2, 1)
    // gives a root of 4 x 4 x 4.
    const float edge = std::max({e.x, e.y, e.z});
    root->min = bounds.min;
    root->max = bounds.min + Vec3<float>(edge, edge, edge);
}

SSSOctree::~SSSOctree() = default;

void SSSOctree::insert(const ScatterSample* sample) { insertFrom(*root, sample); }

void SSSOctree::insertFrom(Node& start, const ScatterSample* sample) {
    Node* node = &start;
    for (;;) {
        while (node->children) node = &node->children[node->childIndex(sample->position)];
        // The loop goes on after a split, since all the samples may fall into the same child. At
        // kMaxDepth a leaf grows past its capacity instead, which ends the splitting for samples
        // at one position.
        if (node->samples.size() >= kLeafCapacity && node->depth < kMaxDepth) {
            split(*node);
            continue;
        }
        node->samples.push_back(sample);
        ++elements;
        return;
    }
}

void SSSOctree::split(Node& node) {
    node.children = std::make_unique<Node[]>(8);
    const Vec3<float> c = node.center();
    for (unsigned i = 0; i < 8; ++i) {
        Node& child = node.children[i];
        child.depth = static_cast<uint8_t>(node.depth + 1);
        child.min = Vec3<float>((i & 1) ? c.x : node.min.x, (i & 2) ? c.y : node.min.y, (i & 4) ? c.z : node.min.z);
        child.max = Vec3<float>((i & 1) ? node.max.x : c.x, (i & 2) ? node.max.y : c.y, (i & 4) ? node.max.z : c.z);
    }
    std::vector<const ScatterSample*> moved;
    moved.swap(node.samples);
    // Re-inserting counts the samples again; the total stays unchanged.
    elements -= moved.size();
    for (const ScatterSample* s : moved) insertFrom(node, s);
}

namespace {

void finalizeNode(SSSOctree::Node& node) {
    if (!node.children) {
        aggregateOf(node.aggregate, node.samples);
        return;
    }
    const ScatterSample* inputs[8];
    for (unsigned i = 0; i < 8; ++i) {
        finalizeNode(node.children[i]);
        inputs[i] = &node.children[i].aggregate;
    }
    aggregateOf(node.aggregate, inputs);
}

void collectFrom(const SSSOctree::Node& node, const Vec3<float>& x, float accuracy,
                 std::vector<const ScatterSample*>& out) {
    if (!node.children) {
        out.insert(out.end(), node.samples.begin(), node.samples.end());
        return;
    }
    for (unsigned i = 0; i < 8; ++i) {
        const SSSOctree::Node& child = node.children[i];
        // An empty child's zero aggregate would add nothing.
        if (child.isEmptyLeaf()) continue;
        const ScatterSample& a = child.aggregate;
        // A child is opened when it contains x or looks large from there. With area 2 and accuracy
        // 0.05, the ratio 0.02 at distance 10 keeps the aggregate, and 0.08 at distance 5 opens
        // the child; a smaller accuracy opens more.
        if (child.contains(x) || accuracy < a.area / (a.position - x).lengthSquared())
            collectFrom(child, x, accuracy, out);
        else
            out.push_back(&a);
    }
}

void gatherStatistics(const SSSOctree::Node& node, SSSOctree::Statistics& s) {
    ++s.voxels;
    s.depth = std::max(s.depth, static_cast<int>(node.depth));
    if (!node.children) {
        ++s.leafs;
        s.elements += node.samples.size();
        return;
    }
    for (unsigned i = 0; i < 8; ++i) gatherStatistics(node.children[i], s);
}

} // namespace

void SSSOctree::finalize() { finalizeNode(*root); }

// Results are appended; out is not cleared first.
void SSSOctree::collect(const Vec3<float>& x, float accuracy, std::vector<const ScatterSample*>& out) const {
    collectFrom(*root, x, accuracy, out);
}

SSSOctree::Statistics SSSOctree::getStatistics() const {
    Statistics s;
    gatherStatistics(*root, s);
    return s;
}

void SSSOctree::printStatistics() const {
    const Statistics s = getStatistics();
    printMessage(DEBUG, kChannelGeneral, "Depth             = %d", s.depth);
    printMessage(DEBUG, kChannelGeneral, "Voxels            = %d", s.voxels);
    printMessage(DEBUG, kChannelGeneral, "Leafs             = %d", s.leafs);
    printMessage(DEBUG, kChannelGeneral, "Elements          = %d", static_cast<int>(s.elements));
    // This is a whole-number division that counts empty leaves too: 10 samples in 8 leaves print
    // 1.
    printMessage(DEBUG, kChannelGeneral, "Elements per leaf = %d",
                 s.leafs > 0 ? static_cast<int>(s.elements / static_cast<uint64_t>(s.leafs)) : 0);
}

} // namespace kx

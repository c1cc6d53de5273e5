#include "pointcloud/PointOctree.h"

namespace kx {

PointOctree::PointOctree(const BBox& bounds) { root.bounds = bounds; }

PointOctree::~PointOctree() = default;

void PointOctree::insert(PointSample* sample) {
    Node* node = &root;
    int depth = 0;
    while (!node->isLeaf()) {
        node = node->children[node->childIndexOf(sample->position)].get();
        ++depth;
    }
    node->samples.push_back(sample);
    if (node->samples.size() > kMaxLeafSamples && depth < kMaxDepth) node->split();
}

// Octant bits: 1 for the upper half in x, 2 in y, 4 in z.
int PointOctree::Node::childIndexOf(const Vec3<float>& p) const {
    const Vec3<float> c = bounds.getCenter();
    return (p.x >= c.x ? 1 : 0) | (p.y >= c.y ? 2 : 0) | (p.z >= c.z ? 4 : 0);
}

void PointOctree::Node::split() {
    const Vec3<float> c = bounds.getCenter();
    for (int i = 0; i < 8; ++i) {
        auto child = std::make_unique<Node>();
        child->bounds.min = Vec3<float>(i & 1 ? c.x : bounds.min.x, i & 2 ? c.y : bounds.min.y,
                                        i & 4 ? c.z : bounds.min.z);
        child->bounds.max = Vec3<float>(i & 1 ? bounds.max.x : c.x, i & 2 ? bounds.max.y : c.y,
                                        i & 4 ? bounds.max.z : c.z);
        children[i] = std::move(child);
    }
    for (PointSample* sample : samples)
        children[childIndexOf(sample->position)]->samples.push_back(sample);
    samples.clear();
    samples.shrink_to_fit();
}

const PointSample* PointOctree::findNearest(const Vec3<float>& point, float& bestDistance) const {
    const PointSample* best = nullptr;
    root.findNearest(point, bestDistance, best);
    return best;
}

void PointOctree::Node::findNearest(const Vec3<float>& point, float& bestDistance,
                                    const PointSample*& best) const {
    if (!isLeaf()) {
        // The containing child first shrinks the distance early; the others
        // follow cyclically and are entered only while their box, grown by
        // the current best distance, still holds the point.
        const int first = childIndexOf(point);
        children[first]->findNearest(point, bestDistance, best);
        for (int step = 1; step < 8; ++step) {
            const Node& child = *children[(first + step) & 7];
            bool reachable = true;
            for (uint16_t a = 0; a < 3 && reachable; ++a)
                reachable = point[a] >= child.bounds.min[a] - bestDistance &&
                            point[a] <= child.bounds.max[a] + bestDistance;
            if (reachable) child.findNearest(point, bestDistance, best);
        }
        return;
    }
    for (const PointSample* sample : samples) {
        const float distance = (sample->position - point).length();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = sample;
        }
    }
}

size_t PointOctree::Node::sampleCount() const {
    size_t count = samples.size();
    if (!isLeaf())
        for (const auto& child : children) count += child->sampleCount();
    return count;
}

} // namespace kx

#include "pointcloud/PointOctree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <utility>

namespace kx {

void OverlapResult::addFound(PointSample* sample) {
    if (foundSet.insert(sample).second) found.push_back(sample);
    if (!currentAdded) {
        queried.push_back(current);
        currentAdded = true;
    }
}

PointOctree::PointOctree(const BBox& bounds, uint64_t maxDepth, uint64_t maxPerLeaf)
    : maxDepth(maxDepth), maxPerLeaf(maxPerLeaf) {
    const Vec3<float> extent = bounds.getExtent();
    const float a = std::max(extent.x, std::max(extent.y, extent.z));
    box.min = bounds.min;
    box.max = bounds.min + Vec3<float>(a, a, a);
    root.centre = box.getCenter();
    root.halfSize = a / 2;
    // Each level's centre is rounded once; 32 units of the largest
    // coordinate's last place cover the fifteen levels with room to spare.
    const float largest = std::max(std::fabs(root.centre.x), std::max(std::fabs(root.centre.y), std::fabs(root.centre.z)));
    roundingReach = 32.0f * FLT_EPSILON * (largest + root.halfSize);
}

void PointOctree::insert(PointOctreeNode& cell, PointSample* sample, uint64_t depth) {
    if (packed.isBuilt()) packed.clear();
    PointOctreeNode* node = &cell;
    while (!node->isLeaf()) {
        node = &node->children[node->childIndexOf(sample->position)];
        ++depth;
    }
    node->samples.push_back(sample);
    node->positions.push_back(sample->position);
    if (!node->reaches(sample->position, roundingReach)) straySamples = true;
    if (node->samples.size() > maxPerLeaf && depth < maxDepth) split(*node, depth);
}

void PointOctree::split(PointOctreeNode& cell, uint64_t depth) {
    cell.children = std::make_unique<PointOctreeNode[]>(8);
    for (int k = 0; k < 8; ++k) {
        PointOctreeNode& child = cell.children[k];
        child.halfSize = cell.childHalfSize();
        child.centre = cell.childCentre(k);
    }
    for (PointSample* sample : cell.samples) insert(cell.children[cell.childIndexOf(sample->position)], sample, depth + 1);
    cell.samples.clear(); // keeps its capacity
    std::vector<Vec3<float>>().swap(cell.positions);
}

namespace {

// The leaf scans compare squared distances with the squared bounds of the
// best distance D, bounds taken so that the answers are those of comparing
// rounded Euclidean distances: a squared distance s has sqrt(s) < D exactly
// when s < below, and sqrt(s) == D exactly when below <= s < above.
struct SquaredBounds {
    float below = 0.0f;
    float above = 0.0f;

    explicit SquaredBounds(float d) {
        if (!(d > 0.0f)) return; // no distance passes
        below = smallestWithRootAtLeast(d, [d](float root) { return root >= d; });
        above = smallestWithRootAtLeast(d, [d](float root) { return root > d; });
    }

    // The smallest float x >= 0 with test(sqrt(x)); the root is monotone,
    // so a few steps from d x d find it.
    template <class Test>
    static float smallestWithRootAtLeast(float d, Test test) {
        // Neighbouring non-negative floats are neighbouring bit patterns.
        const auto step = [](float x, int by) { return std::bit_cast<float>(std::bit_cast<int32_t>(x) + by); };
        float x = d * d;
        if (test(std::sqrt(x))) {
            while (x > 0.0f && test(std::sqrt(step(x, -1)))) x = step(x, -1);
        } else {
            while (x < INFINITY && !test(std::sqrt(x))) x = step(x, 1);
        }
        return x;
    }
};

// One nearest search in nearest-first child order. Samples at the same
// distance are answered by the first met in the containing-then-cyclic
// order; when the best distance found is shared by another sample, the
// search runs again in that order (`tied`).
struct NearestSearch {
    PointOctree::NearestQuery& query;
    SquaredBounds bounds;
    float tiedDistance = -1.0f;
    // Cells whose cube lies farther than the best distance (plus what
    // rounding may hide) hold no sample that could win or tie: skipped as
    // well as those the grown-cube test rejects, unless a sample strayed
    // from its cell.
    bool sphereTest;
    float slack;

    NearestSearch(PointOctree::NearestQuery& query, const PointOctree& tree)
        : query(query), bounds(query.distance), sphereTest(!tree.hasStraySamples()) {
        const Vec3<float>& q = query.point;
        const float largest = std::max(std::fabs(q.x), std::max(std::fabs(q.y), std::fabs(q.z)));
        slack = tree.getRoundingReach() + 32.0f * FLT_EPSILON * largest;
    }

    [[nodiscard]] bool mayHold(float gap2) const {
        if (!sphereTest) return true;
        const float reach = (query.distance + slack) * 1.00001f;
        return !(gap2 > reach * reach);
    }

    // The best so far as the slot of its sample pointer: the pointer is
    // read once, at the end, instead of a likely cache miss per improvement.
    PointSample* const* bestSlot = nullptr;

    [[nodiscard]] bool tied() const { return bestSlot && tiedDistance == query.distance; }

    void finish() {
        if (bestSlot) query.best = *bestSlot;
    }

    void consider(float s, PointSample* const* slot) {
        if (s >= bounds.below) {
            if (s < bounds.above) tiedDistance = query.distance;
            return;
        }
        query.distance = std::sqrt(s);
        bestSlot = slot;
        bounds = SquaredBounds(query.distance);
    }

    void scan(const PointOctreeNode& leaf) {
        for (size_t i = 0; i < leaf.positions.size(); ++i)
            consider((leaf.positions[i] - query.point).lengthSquared(), &leaf.samples[i]);
    }

    // A block at a time, with the outcome of consider() over its slots in
    // order: the smallest distance m decides. At or above the upper bound
    // nothing changes; below the lower one it becomes the best, taken at
    // the first slot whose root equals its root, and a second such slot is
    // a tie; in between it ties the best. One bounds update per block
    // instead of one per improving slot. Padding lies at infinity; the
    // points are finite, so no distance is NaN.
    void scan(const PackedPointOctree& tree, const PackedPointOctree::Cell& leaf) {
        constexpr uint32_t kBlock = PackedPointOctree::kBlock;
        const PackedPointOctree::Block* b = tree.leafBlocks(leaf);
        PointSample* const* slots = tree.leafSamples(leaf);
        const Vec3<float>& q = query.point;
        for (uint32_t base = 0; base < leaf.count; base += kBlock, ++b) {
            float s[kBlock];
            for (uint32_t j = 0; j < kBlock; ++j) {
                const float dx = b->x[j] - q.x, dy = b->y[j] - q.y, dz = b->z[j] - q.z;
                s[j] = dx * dx + dy * dy + dz * dz;
            }
            float m = s[0];
            for (uint32_t j = 1; j < kBlock; ++j) m = s[j] < m ? s[j] : m;
            if (!(m < bounds.above)) continue;
            if (m >= bounds.below) {
                tiedDistance = query.distance;
                continue;
            }
            query.distance = std::sqrt(m);
            bounds = SquaredBounds(query.distance);
            // At a distance of 0 the bounds are empty: the first zero wins
            // and no tie is seen, as consider() has it.
            int equal = 0;
            for (uint32_t j = std::min(kBlock, leaf.count - base); j-- > 0;) {
                if (s[j] == m || s[j] < bounds.above) bestSlot = slots + base + j;
                equal += s[j] < bounds.above;
            }
            if (equal > 1) tiedDistance = query.distance;
        }
    }

    // The children of `cube` by the squared distance from the point to
    // their cubes, nearest first; the children's cubes come from the
    // cell's own, so only the children entered are read.
    [[nodiscard]] std::array<std::pair<float, int>, 8> childrenByGap(const OctreeCube& cube) const {
        const float h = cube.halfSize * 0.5f;
        std::array<std::pair<float, int>, 8> order;
        for (int k = 0; k < 8; ++k) {
            const Vec3<float> offset = query.point - cube.child(k).centre;
            const float gx = std::max(std::fabs(offset.x) - h, 0.0f), gy = std::max(std::fabs(offset.y) - h, 0.0f),
                        gz = std::max(std::fabs(offset.z) - h, 0.0f);
            order[size_t(k)] = {gx * gx + gy * gy + gz * gz, k};
        }
        for (size_t i = 1; i < order.size(); ++i)
            for (size_t j = i; j > 0 && order[j].first < order[j - 1].first; --j) std::swap(order[j], order[j - 1]);
        return order;
    }

    [[nodiscard]] bool enters(const OctreeCube& cube, float gap2, int k) const {
        return mayHold(gap2) && cube.child(k).reaches(query.point, query.distance);
    }

    void visit(const PointOctreeNode& cell) {
        if (cell.isLeaf()) {
            scan(cell);
            return;
        }
        const OctreeCube cube = cell.cube();
        const auto order = childrenByGap(cube);
        // The cells likely entered are fetched ahead of the first descent,
        // then the positions of those that are leaves, so that the misses
        // overlap instead of coming one after the other.
        unsigned likely = 0;
        for (const auto& [gap2, k] : order)
            if (enters(cube, gap2, k)) {
                likely |= 1u << k;
                __builtin_prefetch(&cell.children[k]);
            }
        cell.prefetchLeafPositions(likely);
        for (const auto& [gap2, k] : order)
            if (enters(cube, gap2, k)) visit(cell.children[k]);
    }

    // The same walk over the packed layout: one line holds all eight
    // children, so only the leaves likely entered are fetched ahead.
    void visit(const PackedPointOctree& tree, const PackedPointOctree::Cell& cell, const OctreeCube& cube) {
        if (!cell.isInner()) {
            scan(tree, cell);
            return;
        }
        const PackedPointOctree::Group& g = tree.group(cell.first);
        const auto order = childrenByGap(cube);
        unsigned likely = 0;
        for (const auto& [gap2, k] : order)
            if (enters(cube, gap2, k)) likely |= 1u << k;
        tree.prefetchLeaves(g, likely);
        for (const auto& [gap2, k] : order)
            if (enters(cube, gap2, k)) visit(tree, g.child[k], cube.child(k));
    }
};

} // namespace

void PointOctree::findNearest(const PointOctreeNode& cell, NearestQuery& query) const {
    searchNearest(cell, query, false);
}

void PointOctree::findNearest(NearestQuery& query) const {
    // The block test of the packed scan skips what a NaN distance would
    // change, so strays (NaN positions among them) and points that are not
    // finite take the node walk.
    searchNearest(root, query, packed.isBuilt() && !straySamples && query.point.isFinite());
}

void PointOctree::searchNearest(const PointOctreeNode& cell, NearestQuery& query, bool throughPacked) const {
    const NearestQuery start = query;
    NearestSearch search(query, *this);
    if (throughPacked)
        search.visit(packed, packed.getRoot(), packed.getRootCube());
    else
        search.visit(cell);
    if (!search.tied()) {
        search.finish();
        return;
    }
    query = start;
    findNearestInOrder(cell, query);
}

bool PointOctree::pack() { return packed.build(root); }

void PointOctree::findNearestInOrder(const PointOctreeNode& cell, NearestQuery& query) const {
    if (!cell.isLeaf()) {
        // The containing child first shrinks the distance early, so that
        // the box tests of the others reject more.
        const int first = cell.childIndexOf(query.point);
        findNearestInOrder(cell.children[first], query);
        for (int step = 1; step < 8; ++step) {
            const int k = (first + step) & 7;
            if (cell.childReaches(k, query.point, query.distance)) findNearestInOrder(cell.children[k], query);
        }
    }
    for (const PointSample* sample : cell.samples) {
        const float d = (sample->position - query.point).length();
        if (d < query.distance) {
            query.distance = d;
            query.best = sample;
        }
    }
}

void PointOctree::collectUniqueInRadius(const PointOctreeNode& cell, const Vec3<float>& point, float radius,
                                        OverlapResult& result) const {
    if (!cell.isLeaf()) {
        const int first = cell.childIndexOf(point);
        for (int step = 0; step < 8; ++step) {
            const int k = (first + step) & 7;
            if (cell.childReaches(k, point, radius)) collectUniqueInRadius(cell.children[k], point, radius, result);
        }
        return;
    }
    const float r2 = radius * radius;
    for (size_t i = 0; i < cell.positions.size(); ++i)
        if ((cell.positions[i] - point).lengthSquared() < r2) result.addFound(cell.samples[i]);
}

void PointOctree::clear() {
    packed.clear();
    straySamples = false;
    root.children.reset();
    root.samples.clear();
    root.positions.clear();
}

namespace {

struct Shape {
    uint64_t depth = 0, nodes = 1, leaves = 0, elements = 0;
};

void walk(const PointOctreeNode& cell, uint64_t depth, Shape& shape) {
    if (cell.isLeaf()) {
        ++shape.leaves;
        shape.elements += cell.samples.size();
        return;
    }
    for (int k = 0; k < 8; ++k) {
        ++shape.nodes;
        shape.depth = std::max(shape.depth, depth + 1);
        walk(cell.children[k], depth + 1, shape);
    }
}

size_t countSamples(const PointOctreeNode& cell) {
    size_t n = cell.samples.size();
    if (!cell.isLeaf())
        for (int k = 0; k < 8; ++k) n += countSamples(cell.children[k]);
    return n;
}

} // namespace

void PointOctree::printStatistics(std::ostream& out) const {
    Shape shape;
    walk(root, 0, shape);
    out << "Depth    = " << shape.depth << std::endl;
    out << "Nodes    = " << shape.nodes << std::endl;
    out << "Leafs    = " << shape.leaves << std::endl;
    out << "Elements = " << shape.elements << std::endl;
    out << "Elements per leaf  = " << static_cast<float>(shape.elements) / static_cast<float>(shape.leaves)
        << std::endl;
}

void PointOctree::printStatistics() const { printStatistics(std::cout); }

size_t PointOctree::sampleCount() const { return countSamples(root); }

} // namespace kx

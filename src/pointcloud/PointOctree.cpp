#include "pointcloud/PointOctree.h"

#include <algorithm>
#include <iostream>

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
}

void PointOctree::insert(PointOctreeNode& cell, PointSample* sample, uint64_t depth) {
    PointOctreeNode* node = &cell;
    while (!node->isLeaf()) {
        node = &node->children[node->childIndexOf(sample->position)];
        ++depth;
    }
    node->samples.push_back(sample);
    if (node->samples.size() > maxPerLeaf && depth < maxDepth) split(*node, depth);
}

void PointOctree::split(PointOctreeNode& cell, uint64_t depth) {
    cell.children = std::make_unique<PointOctreeNode[]>(8);
    const float h = cell.halfSize * 0.5f;
    for (int k = 0; k < 8; ++k) {
        PointOctreeNode& child = cell.children[k];
        child.halfSize = h;
        child.centre = Vec3<float>(cell.centre.x + (k & 1 ? h : -h), cell.centre.y + (k & 2 ? h : -h),
                                   cell.centre.z + (k & 4 ? h : -h));
    }
    for (PointSample* sample : cell.samples) insert(cell.children[cell.childIndexOf(sample->position)], sample, depth + 1);
    cell.samples.clear(); // keeps its capacity
}

void PointOctree::findNearest(const PointOctreeNode& cell, NearestQuery& query) const {
    if (!cell.isLeaf()) {
        // The containing child first shrinks the distance early, so that
        // the box tests of the others reject more.
        const int first = cell.childIndexOf(query.point);
        findNearest(cell.children[first], query);
        for (int step = 1; step < 8; ++step) {
            const PointOctreeNode& child = cell.children[(first + step) & 7];
            if (child.reaches(query.point, query.distance)) findNearest(child, query);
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
            const PointOctreeNode& child = cell.children[(first + step) & 7];
            if (child.reaches(point, radius)) collectUniqueInRadius(child, point, radius, result);
        }
        return;
    }
    const float r2 = radius * radius;
    for (PointSample* sample : cell.samples)
        if ((sample->position - point).lengthSquared() < r2) result.addFound(sample);
}

void PointOctree::clear() {
    root.children.reset();
    root.samples.clear();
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

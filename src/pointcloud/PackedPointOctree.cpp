/*
 * Copies a finished point octree into flat arrays in two depth-first walks. measure() counts the
 * slots and groups, build() uses the counts to refuse a tree too large for 32-bit numbers and to
 * reserve the arrays, and place() fills them. Both walks must round a leaf up to whole blocks
 * alike, or the size check no longer covers what is written. place() numbers cells by the current
 * array sizes, so it must start from empty arrays.
 */
#include "pointcloud/PackedPointOctree.h"

#include "pointcloud/PointOctree.h"

#include <cmath>

namespace kx {

namespace {

struct Extent {
    uint64_t slots = 0;
    uint64_t groups = 0;
};

void measure(const PointOctreeNode& cell, Extent& e) {
    if (cell.isLeaf()) {
        const uint64_t n = cell.positions.size();
        // Rounds up to whole blocks: 9 samples take (9 + 7) / 8 * 8 = 16 slots, and an empty leaf
        // takes none.
        e.slots += (n + PackedPointOctree::kBlock - 1) / PackedPointOctree::kBlock * PackedPointOctree::kBlock;
        return;
    }
    ++e.groups;
    for (int k = 0; k < 8; ++k) measure(cell.children[k], e);
}

} // namespace

bool PackedPointOctree::build(const PointOctreeNode& top) {
    clear();
    Extent e;
    measure(top, e);
    // Slot and group numbers are 32 bits; kInner marks inner cells.
    if (e.slots >= kInner || e.groups >= kInner) return false;
    groups.reserve(size_t(e.groups));
    blocks.reserve(size_t(e.slots / kBlock));
    samples.reserve(size_t(e.slots));
    rootCube = {top.centre, top.halfSize};
    root = place(top);
    built = true;
    return true;
}

PackedPointOctree::Cell PackedPointOctree::place(const PointOctreeNode& cell) {
    if (cell.isLeaf()) {
        const Cell leaf{uint32_t(samples.size()), uint32_t(cell.positions.size())};
        for (size_t base = 0; base < cell.positions.size(); base += kBlock) {
            Block& b = blocks.emplace_back();
            for (size_t j = 0; j < kBlock; ++j) {
                const bool used = base + j < cell.positions.size();
                const Vec3<float> p = used ? cell.positions[base + j] : Vec3<float>(INFINITY, INFINITY, INFINITY);
                b.x[j] = p.x;
                b.y[j] = p.y;
                b.z[j] = p.z;
                // Padding slots get a null, which keeps eight pointers to each block, so one slot
                // number serves both arrays: slot 16 starts block 2.
                samples.push_back(used ? cell.samples[base + j] : nullptr);
            }
        }
        return leaf;
    }
    // The group is claimed before the children are placed, so that groups
    // lie in depth-first order; it is filled by index, as placing the
    // children may move the array.
    const auto g = uint32_t(groups.size());
    groups.emplace_back();
    for (int k = 0; k < 8; ++k) {
        const Cell child = place(cell.children[k]);
        groups[g].child[k] = child;
    }
    return {g, kInner};
}

void PackedPointOctree::clear() {
    built = false;
    root = {};
    // Swapping with an empty temporary releases the memory, which the vector's own clear() would
    // keep.
    std::vector<Group>().swap(groups);
    std::vector<Block>().swap(blocks);
    std::vector<PointSample*>().swap(samples);
}

} // namespace kx

// A built point octree laid out for searching: the cells in one flat array
// in depth-first visit order, the eight children of a cell on one cache
// line, and each leaf's positions contiguous, coordinate by coordinate in
// blocks of eight, with the sample pointers in a parallel array. A search
// then reads one line per cell group and streams a leaf's positions,
// instead of following a pointer per cell and per leaf array. It is a copy:
// the octree that made it drops it on the next insertion.
#pragma once

#include "core/Vec.h"
#include "pointcloud/PointSample.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kx {

struct PointOctreeNode;

// The cube of an octree cell and those of its children, computed the way a
// split places them (the same floats), so that a search walking down
// derives every cell's cube without storing it.
struct OctreeCube {
    Vec3<float> centre;
    float halfSize = 0; // half the edge of the cube

    // Child k lies on the positive side of axis a where bit a of k is set.
    [[nodiscard]] OctreeCube child(int k) const {
        const float h = halfSize * 0.5f;
        return {Vec3<float>(centre.x + (k & 1 ? h : -h), centre.y + (k & 2 ? h : -h), centre.z + (k & 4 ? h : -h)), h};
    }
    // True when `p` lies in the cube grown by `grow` on every axis, both
    // ends included.
    [[nodiscard]] bool reaches(const Vec3<float>& p, float grow) const {
        const float h = halfSize + grow;
        return p.x >= centre.x - h && p.x <= centre.x + h && p.y >= centre.y - h && p.y <= centre.y + h &&
               p.z >= centre.z - h && p.z <= centre.z + h;
    }
};

class PackedPointOctree {
public:
    static constexpr uint32_t kBlock = 8;
    static constexpr uint32_t kInner = UINT32_MAX;

    // A leaf: `count` samples from slot `first` (a multiple of kBlock). An
    // inner cell (count kInner): its children are group `first`.
    struct Cell {
        uint32_t first = 0;
        uint32_t count = 0;
        [[nodiscard]] bool isInner() const { return count == kInner; }
    };
    struct alignas(64) Group {
        Cell child[8];
    };
    // The positions of kBlock slots; slots past the end of a leaf hold
    // +infinity, which no distance test passes.
    struct alignas(32) Block {
        float x[kBlock];
        float y[kBlock];
        float z[kBlock];
    };

    // Lays out the tree below `top`, replacing any earlier layout; false,
    // leaving none, when the tree needs more than 32-bit indices.
    [[nodiscard]] bool build(const PointOctreeNode& top);
    // Frees the layout.
    void clear();
    [[nodiscard]] bool isBuilt() const { return built; }

    [[nodiscard]] const Cell& getRoot() const { return root; }
    [[nodiscard]] const OctreeCube& getRootCube() const { return rootCube; }
    [[nodiscard]] const Group& group(uint32_t i) const { return groups[i]; }
    // An empty leaf may point one past the end.
    [[nodiscard]] const Block* leafBlocks(const Cell& leaf) const { return blocks.data() + leaf.first / kBlock; }
    [[nodiscard]] PointSample* const* leafSamples(const Cell& leaf) const { return samples.data() + leaf.first; }

    // Fetches ahead the first positions of the children in `mask` (bit k
    // for child k) that are leaves, so that a search's misses overlap.
    void prefetchLeaves(const Group& g, unsigned mask) const {
        for (int k = 0; k < 8; ++k) {
            const Cell& c = g.child[k];
            if ((mask & (1u << k)) && !c.isInner() && c.count > 0) {
                const char* at = reinterpret_cast<const char*>(leafBlocks(c));
                __builtin_prefetch(at);
                __builtin_prefetch(at + 64);
            }
        }
    }

    // Calls `callback(PointSample*)` for every sample whose squared distance
    // to `point` is less than radius squared: children in number order, a
    // leaf's samples in the order they were filed, as the octree does.
    template <class Callback>
    void collectInRadius(const Vec3<float>& point, float radius, Callback&& callback) const {
        collectInRadius(root, rootCube, point, radius, radius * radius, callback);
    }

private:
    template <class Callback>
    void collectInRadius(const Cell& cell, const OctreeCube& cube, const Vec3<float>& point, float radius, float r2,
                         Callback& callback) const {
        if (!cell.isInner()) {
            const Block* b = leafBlocks(cell);
            PointSample* const* s = leafSamples(cell);
            for (uint32_t base = 0; base < cell.count; base += kBlock, ++b) {
                unsigned hits = 0;
                for (uint32_t j = 0; j < kBlock; ++j) {
                    const float dx = b->x[j] - point.x, dy = b->y[j] - point.y, dz = b->z[j] - point.z;
                    hits |= unsigned(dx * dx + dy * dy + dz * dz < r2) << j;
                }
                for (; hits != 0; hits &= hits - 1) callback(s[base + uint32_t(__builtin_ctz(hits))]);
            }
            return;
        }
        unsigned reached = 0;
        for (int k = 0; k < 8; ++k)
            if (cube.child(k).reaches(point, radius)) reached |= 1u << k;
        const Group& g = groups[cell.first];
        prefetchLeaves(g, reached);
        for (int k = 0; k < 8; ++k)
            if (reached & (1u << k)) collectInRadius(g.child[k], cube.child(k), point, radius, r2, callback);
    }

    Cell place(const PointOctreeNode& cell);

    Cell root;
    OctreeCube rootCube;
    std::vector<Group> groups;
    std::vector<Block> blocks;
    std::vector<PointSample*> samples; // one per slot; null in the padding
    bool built = false;
};

} // namespace kx

// Which target triangle covers a point of a texture bake's UV range: a
// quadtree over the (atlas-placed) UVs of every bake instance's triangles.
#pragma once

#include "core/Vec.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

class DisplacementShaderInterface;
class Instance;
class Triangle;
class UVTransform;

// One instance of an atlas, in the caller's order. Without a UV transform it
// contributes no triangles.
struct UVLookupInstance {
    const Instance* instance = nullptr;
    int32_t bakeUVSet = 0;
    int32_t tangentUVSet = 0;
    const UVTransform* uvTransform = nullptr; // borrowed; may be null
};

// A kept triangle, and a query's answer.
struct UVTriangleEntry {
    const Instance* instance = nullptr;
    // Render-time displacement of the triangle's material; null otherwise.
    const DisplacementShaderInterface* displacement = nullptr;
    int32_t bakeUVSet = 0;
    int32_t tangentUVSet = 0;
    // 1 when the triangle was found only through the footprint box.
    uint8_t nearMiss = 0;
    const UVTransform* uvTransform = nullptr;
    const Triangle* triangle = nullptr;

    // Corner UV of the bake set, placed by the UV transform when there is one.
    [[nodiscard]] Vec2<float> getUV(unsigned corner) const;
};

// One per render thread; answers neighbouring queries in the same triangle
// without a tree walk.
struct UVLookupCache {
    UVTriangleEntry entry;
    std::array<Vec2<float>, 3> corners{}; // entry's getUV(0 to 2)
    bool valid = false;
};

// UV-space predicates of the lookup (edges and corners count as inside).
[[nodiscard]] bool pointInUVTriangle(const Vec2<float>& p, const Vec2<float>& a, const Vec2<float>& b,
                                     const Vec2<float>& c);
[[nodiscard]] bool segmentsIntersect2D(const Vec2<float>& p1, const Vec2<float>& p2, const Vec2<float>& q1,
                                       const Vec2<float>& q2);
// Misses a box lying wholly inside the triangle; see uvBoxInsideTriangle.
[[nodiscard]] bool uvTriangleOverlapsBox(const Vec2<float>& boxMin, const Vec2<float>& boxMax, const Vec2<float>& t0,
                                         const Vec2<float>& t1, const Vec2<float>& t2);
[[nodiscard]] bool uvBoxInsideTriangle(const Vec2<float>& boxMin, const Vec2<float>& boxMax, const Vec2<float>& t0,
                                       const Vec2<float>& t1, const Vec2<float>& t2);

// Quadtree of entry indices. Two lists per leaf: list 0 (the preferred
// winding) is searched before list 1, so it wins where shells overlap.
class UVTriangleTree {
public:
    static constexpr int kMaxDepth = 12;

    UVTriangleTree();
    ~UVTriangleTree();
    UVTriangleTree(const UVTriangleTree&) = delete;
    UVTriangleTree& operator=(const UVTriangleTree&) = delete;

    // The root: a square at `min` whose side is the larger extent.
    void setBounds(const Vec2<float>& min, const Vec2<float>& max);
    // Drops triangles with zero raw UV area.
    void insert(const UVTriangleEntry& entry, int list);
    // Subdivides on up to `threads` threads; the tree is the same for any
    // count.
    void build(uint32_t threads = 1);
    // The first entry whose UV triangle holds `point`, with its corner UVs.
    [[nodiscard]] bool findPoint(const Vec2<float>& point, UVTriangleEntry& result,
                                 std::array<Vec2<float>, 3>& corners) const;
    [[nodiscard]] bool findBox(const Vec2<float>& boxMin, const Vec2<float>& boxMax, UVTriangleEntry& result) const;
    void printStatistics(int messageType) const;

    [[nodiscard]] int32_t getDepth() const { return built.depth; }
    [[nodiscard]] int32_t getInteriorCount() const { return built.interior; }
    [[nodiscard]] int32_t getLeafCount() const { return built.leaves; }
    [[nodiscard]] size_t getEntryCount() const { return entries.size(); }

private:
    struct Node;
    // The tree's counts; the parts built apart count their own, summed
    // into the tree's after.
    struct BuildCounts {
        int32_t interior = 0;
        int32_t leaves = 0;
        int32_t depth = 0;
        uint64_t refsPerDepth[2][kMaxDepth + 1] = {};
        void add(const BuildCounts& other);
    };
    void subdivide(Node& cell, int depth, BuildCounts& counts) const;
    // Hands the cell's references to its children; false, the cell a leaf,
    // where subdividing stops.
    bool split(Node& cell, int depth, BuildCounts& counts) const;
    static void countLeaf(const Node& cell, int depth, BuildCounts& counts);
    // Index of the first entry of `cell` (or below it) whose UV triangle
    // holds `p`; -1 for none.
    [[nodiscard]] int64_t findPointIn(const Node& cell, const Vec2<float>& p) const;
    [[nodiscard]] bool findBoxIn(const Node& cell, const Vec2<float>& lo, const Vec2<float>& hi,
                                 UVTriangleEntry& result) const;

    std::unique_ptr<Node> root;
    std::vector<UVTriangleEntry> entries;
    // Each entry's corner UVs, worked out once: the build and every query
    // read them many times.
    std::vector<std::array<Vec2<float>, 3>> corners;
    BuildCounts built;
    int32_t inserted[2] = {0, 0};
};

// Built completely by its constructor, then only read, by any number of
// threads at once (each with its own cache and result).
class UVLookup {
public:
    // `preferredWinding` is the "WindingOrder" value (0 clockwise, 1
    // counter-clockwise); `uvRange` and `searchRegion` are (uMin, vMin, uMax,
    // vMax). Warns (channel 6) about shapes whose triangles leave the range.
    // The tree is built on up to `threads` threads.
    UVLookup(const std::vector<UVLookupInstance>& instances, int preferredWinding, const Vec4& uvRange,
             const Vec4& searchRegion, uint32_t threads = 1);
    ~UVLookup();
    UVLookup(const UVLookup&) = delete;
    UVLookup& operator=(const UVLookup&) = delete;

    // `point` and the footprint corners are normalised over the range; the
    // footprint is used only when both corners are given. `result` is
    // written only on success; a footprint-only hit sets its near-miss flag
    // and leaves the cache alone.
    [[nodiscard]] bool findTriangle(const Vec2<float>& point, UVTriangleEntry& result, UVLookupCache& cache,
                                    const Vec2<float>* footprintMin = nullptr,
                                    const Vec2<float>* footprintMax = nullptr) const;

    // 1 inside, 2 fully outside the range, 4 outside the search region, 8
    // partially outside the range.
    [[nodiscard]] int classifyTriangle(const Triangle& triangle, int32_t uvSet, const UVTransform* transform) const;

    [[nodiscard]] const UVTriangleTree& getTree() const { return *tree; }
    [[nodiscard]] Vec2<float> getRangeMin() const { return rangeMin; }
    [[nodiscard]] Vec2<float> getRangeSize() const { return rangeSize; }

private:
    Vec2<float> rangeMin;
    Vec2<float> rangeSize;
    Vec2<float> regionMin;
    Vec2<float> regionSize;
    std::unique_ptr<UVTriangleTree> tree;
};

} // namespace kx

// A Hilbert R-tree over integer 2D points: children are kept in the order of
// their largest Hilbert value, and an overflowing node shares its children
// with a cooperating sibling before a new node is made. It answers one query,
// the stored point nearest to a point.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>

namespace kx {

// Built, queried and destroyed by one thread; no locks. The edge samplers
// build one per pixel square they resolve by nearest points.
class RTree {
public:
    // Leaf, internal node and point entry alike. A node owns its children.
    struct Node {
        explicit Node(int32_t capacity, int32_t isLeaf = 1) : isLeaf(isLeaf), capacity(capacity) {}

        int32_t isLeaf; // 1: children are point entries; 0: internal node or point entry
        int32_t maxX = -kBoxLimit;
        int32_t minX = kBoxLimit;
        int32_t maxY = -kBoxLimit;
        int32_t minY = kBoxLimit;
        std::map<int32_t, std::unique_ptr<Node>> children; // by the child's largest Hilbert value
        int32_t lhv = 0;
        int32_t capacity;
    };

    // The empty box's corners; also the squared distance from which no point is found.
    static constexpr int32_t kBoxLimit = 0x100000;

    // `capacity`: children per node (at least 2 are kept); `gridSide`: the
    // side n of the grid on which Hilbert values are computed, coordinates
    // in [0, 2^ceil(log2 n)).
    RTree(int32_t capacity, int32_t gridSide);
    ~RTree();
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    // Adds (x, y); a point already stored (same Hilbert value) is replaced.
    void insert(int32_t x, int32_t y);
    // The stored point nearest to (x, y) into nearestX, nearestY, with
    // `found` true; the result counts the node children examined. A tree
    // with no point closer than kBoxLimit squared leaves the outputs alone
    // and sets `found` false.
    int32_t findNearest(int32_t x, int32_t y, int32_t& nearestX, int32_t& nearestY, bool& found) const;
    // Removes every point.
    void clear();
    // Point entries in the tree.
    [[nodiscard]] int32_t size() const;
    // "RTree", every node depth first, then a dashed line and an empty line.
    void dump(std::ostream& out) const;

    [[nodiscard]] const Node& getRoot() const { return *root; }

private:
    using Child = std::unique_ptr<Node>;

    [[nodiscard]] Child redistribute(Node& parent, Child overflowed, Child sibling, Child extra);

    Child root;
    int32_t capacity;
    int32_t gridSide;
};

} // namespace kx

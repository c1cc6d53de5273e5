#include "sampling/RTree.h"

#include "sampling/HilbertCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using kx::RTree;
using Points = std::vector<std::pair<int, int>>;

std::vector<std::pair<int, int>> leafPoints(const RTree::Node& leaf) {
    std::vector<std::pair<int, int>> points;
    for (const auto& [key, entry] : leaf.children) points.emplace_back(entry->maxX, entry->maxY);
    return points;
}

int hilbert(int x, int y, int side) { return static_cast<int>(kx::hilbertIndex2D(x, y, static_cast<unsigned>(side))); }

struct Nearest {
    int x = -1;
    int y = -1;
    bool found = false;
    int count = 0;
};

Nearest nearest(const RTree& tree, int x, int y) {
    Nearest n;
    n.count = tree.findNearest(x, y, n.x, n.y, n.found);
    return n;
}

TEST(RTree, OnePointIsFoundFromAnyQueryWithinReach) {
    RTree tree(4, 8);
    tree.insert(3, 5);
    const std::pair<int, int> queries[] = {{3, 5}, {0, 0}, {7, 7}, {-500, 600}, {1026, 5}};
    for (const auto& [x, y] : queries) {
        const Nearest n = nearest(tree, x, y);
        EXPECT_TRUE(n.found) << x << "," << y;
        EXPECT_EQ(n.x, 3);
        EXPECT_EQ(n.y, 5);
        EXPECT_EQ(n.count, 1);
    }
}

// A query with no stored point within reach reports nothing instead of
// reading a point that is not there; so does an empty tree.
TEST(RTree, NothingWithinReachIsNotFound) {
    RTree empty(4, 8);
    Nearest n = nearest(empty, 1, 1);
    EXPECT_FALSE(n.found);
    EXPECT_EQ(n.x, -1);

    RTree far(4, 8);
    far.insert(0, 0);
    n = nearest(far, 1024, 0); // squared distance 2^20: beyond reach
    EXPECT_FALSE(n.found);
    n = nearest(far, 1023, 0);
    EXPECT_TRUE(n.found);
}

TEST(RTree, FiveEntriesSplitThreeAndTwoUnderANewRoot) {
    RTree tree(4, 4);
    const std::pair<int, int> points[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {3, 3}};
    for (const auto& [x, y] : points) tree.insert(x, y);
    const RTree::Node& root = tree.getRoot();
    ASSERT_EQ(root.isLeaf, 0);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(tree.size(), 5);
    // In Hilbert order: the overflowing leaf keeps the first three.
    std::vector<std::pair<int, int>> order(std::begin(points), std::end(points));
    std::sort(order.begin(), order.end(),
              [](auto a, auto b) { return hilbert(a.first, a.second, 4) < hilbert(b.first, b.second, 4); });
    auto leaf = root.children.begin();
    EXPECT_EQ(leafPoints(*leaf->second), Points(order.begin(), order.begin() + 3));
    ++leaf;
    EXPECT_EQ(leafPoints(*leaf->second), Points(order.begin() + 3, order.end()));
    // Each leaf is keyed by its largest Hilbert value and boxes its points.
    for (const auto& [key, child] : root.children) {
        EXPECT_EQ(key, child->lhv);
        EXPECT_EQ(child->lhv, child->children.rbegin()->first);
    }
    EXPECT_EQ(root.minX, 0);
    EXPECT_EQ(root.maxX, 3);
    EXPECT_EQ(root.minY, 0);
    EXPECT_EQ(root.maxY, 3);
}

// Points are inserted in Hilbert order of an 8 x 8 grid, so each new one goes
// to the last leaf: leaf sizes show whether the sibling shared or a third
// leaf was made.
TEST(RTree, OverflowSharesWithASiblingBeforeMakingANewLeaf) {
    struct Case {
        int points;
        std::vector<size_t> leafSizes;
    };
    const Case cases[] = {
        {5, {3, 2}},
        {6, {3, 3}},
        {7, {3, 4}},
        // The last leaf overflows with room in its sibling (the first): the
        // eight entries are spread over the two, the overflowing one taking
        // the larger half.
        {8, {4, 4}},
        // Both full: 9 entries over three leaves, 9 div 3 to the new one,
        // half the rest to the sibling, the remainder to the overflowing one.
        {9, {3, 3, 3}},
    };
    std::vector<std::pair<int, int>> order;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) order.emplace_back(x, y);
    std::sort(order.begin(), order.end(),
              [](auto a, auto b) { return hilbert(a.first, a.second, 8) < hilbert(b.first, b.second, 8); });
    for (const Case& c : cases) {
        RTree tree(4, 8);
        for (int i = 0; i < c.points; ++i) tree.insert(order[i].first, order[i].second);
        const RTree::Node& root = tree.getRoot();
        ASSERT_EQ(root.isLeaf, 0) << c.points;
        std::vector<size_t> sizes;
        std::vector<std::pair<int, int>> all;
        for (const auto& [key, leaf] : root.children) {
            sizes.push_back(leaf->children.size());
            for (const auto& p : leafPoints(*leaf)) all.push_back(p);
        }
        EXPECT_EQ(sizes, c.leafSizes) << c.points;
        // Every point once, in Hilbert order across the leaves.
        EXPECT_EQ(all, Points(order.begin(), order.begin() + c.points)) << c.points;
        EXPECT_EQ(tree.size(), c.points);
    }
}

TEST(RTree, NearestSearchAgreesWithBruteForceOnLargerTrees) {
    RTree tree(4, 64);
    std::vector<std::pair<int, int>> points;
    // A scattered, reproducible set: 200 distinct points of a 64 x 64 grid.
    unsigned state = 12345;
    while (points.size() < 200) {
        state = state * 1103515245u + 12345u;
        const int x = static_cast<int>((state >> 8) % 64);
        const int y = static_cast<int>((state >> 20) % 64);
        if (std::find(points.begin(), points.end(), std::make_pair(x, y)) != points.end()) continue;
        points.emplace_back(x, y);
        tree.insert(x, y);
    }
    EXPECT_EQ(tree.size(), 200);
    for (int qy = -3; qy < 67; qy += 5) {
        for (int qx = -3; qx < 67; qx += 7) {
            int best = 1 << 30;
            for (const auto& [x, y] : points) best = std::min(best, (x - qx) * (x - qx) + (y - qy) * (y - qy));
            const Nearest n = nearest(tree, qx, qy);
            ASSERT_TRUE(n.found);
            EXPECT_EQ((n.x - qx) * (n.x - qx) + (n.y - qy) * (n.y - qy), best) << qx << "," << qy;
            EXPECT_GT(n.count, 0);
        }
    }
}

TEST(RTree, EquallyNearPointsInOneLeafGiveTheSmallerHilbertValue) {
    RTree tree(4, 4);
    tree.insert(0, 1);
    tree.insert(2, 1);
    const Nearest n = nearest(tree, 1, 1);
    const bool firstSmaller = hilbert(0, 1, 4) < hilbert(2, 1, 4);
    EXPECT_EQ(n.x, firstSmaller ? 0 : 2);
    EXPECT_EQ(n.y, 1);
}

TEST(RTree, SamePointTwiceIsOneEntryAndClearEmptiesTheTree) {
    RTree tree(4, 8);
    // Also through a split: the duplicate arrives when its leaf is full.
    const std::pair<int, int> points[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {2, 2}, {1, 1}};
    for (const auto& [x, y] : points) tree.insert(x, y);
    EXPECT_EQ(tree.size(), 4);
    tree.clear();
    EXPECT_EQ(tree.size(), 0);
    EXPECT_FALSE(nearest(tree, 0, 0).found);
    tree.insert(5, 6);
    EXPECT_EQ(nearest(tree, 0, 0).x, 5);
}

TEST(RTree, DumpListsNodesDepthFirst) {
    RTree tree(4, 4);
    tree.insert(1, 0);
    std::ostringstream one;
    tree.dump(one);
    const int h = hilbert(1, 0, 4);
    std::ostringstream expected;
    expected << "RTree\nLevel: 0, Size: 1, LHV: " << h << "        [1, 1, 0, 0]\n(1, 0, " << h << "), \n"
             << "---------------\n\n";
    EXPECT_EQ(one.str(), expected.str());

    const std::pair<int, int> more[] = {{0, 0}, {1, 1}, {0, 1}, {3, 3}};
    for (const auto& [x, y] : more) tree.insert(x, y);
    std::ostringstream two;
    tree.dump(two);
    const std::string text = two.str();
    EXPECT_EQ(text.rfind("RTree\nLevel: 1, Size: 2, LHV: ", 0), 0u) << text;
    size_t leaves = 0;
    for (size_t at = text.find("Level: 0, Size: "); at != std::string::npos; at = text.find("Level: 0", at + 1))
        ++leaves;
    EXPECT_EQ(leaves, 2u);
}

} // namespace

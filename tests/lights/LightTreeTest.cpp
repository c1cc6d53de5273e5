/*
 * Sorts named boxes into a LightTree and checks both the nodes it builds and the lights an
 * iterator finds through them. The fixture needs its lights added first; build then registers
 * them, sets the scene box and rebuilds, and only after that are nodes and lookups worth reading.
 * A lookup at a point returns names in visiting order, while iterateAll covers the whole tree
 * without a point.
 */
#include "lights/LightTree.h"

#include "LightsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using lightstest::boxAround;
using lightstest::drain;
using lightstest::Names;
using lightstest::TestLight;
using lightstest::V3;

// Lights owned by the test, sorted into a tree over a scene box.
class TreeFixture : public ::testing::Test {
protected:
    // The returned pointer stays valid as more lights are added, since a growing vector moves only
    // the unique_ptrs.
    TestLight* add(const std::string& name, const BBox& box) {
        lights.push_back(std::make_unique<TestLight>(name, box));
        return lights.back().get();
    }
    // `count` lights L0, L1, ... of half-width 1 at x = 0, 10, 20, ...
    void addRow(int count) {
        for (int i = 0; i < count; ++i)
            add("L" + std::to_string(i), boxAround(V3(10.0f * static_cast<float>(i), 0, 0), 1.0f));
    }
    // The default box holds a row of up to ten lights, the last ending at x = 91; longer rows pass
    // a wider box.
    void build(const BBox& sceneBox = BBox(V3(-5, -5, -5), V3(95, 5, 5))) {
        for (const auto& light : lights) tree.addLight(light.get());
        tree.setBounds(sceneBox);
        tree.rebuild();
    }
    // TestLight accepts every point unless limitedReach is set, so with that off the result shows
    // which nodes were visited, not a choice among single lights.
    [[nodiscard]] Names at(const V3& p) {
        LightIterator it;
        it.iterateAt(tree, p, LightFilter{p, nullptr, nullptr});
        return drain(it);
    }
    [[nodiscard]] const LightTreeNode& root() const { return tree.getNodes()[0]; }

    // Declared before the tree and so destroyed after it, because the tree is handed raw pointers
    // to these lights.
    std::vector<std::unique_ptr<TestLight>> lights;
    LightTree tree;
};

bool contains(const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(TreeFixture, EightLightsOrFewerMakeOneLeaf) {
    addRow(8);
    build();
    EXPECT_EQ(tree.getNodesUsed(), 1);
    // The root is node 0 and cannot be a child, so 0 here marks a leaf.
    EXPECT_EQ(root().aboveChild, 0);
    EXPECT_EQ(root().lights.size(), 8u);
    EXPECT_EQ(tree.getLightCount(), 8u);
    // x = 1000 is far outside the scene box, yet a single leaf still offers all its lights.
    EXPECT_EQ(at(V3(1000, 0, 0)), (Names{"L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7"}));
}

TEST_F(TreeFixture, NineDisjointLightsSplitTheRootOnXAndPathsStayOnTheirSide) {
    addRow(9);
    build();
    ASSERT_NE(root().aboveChild, 0);
    // All nine boxes share the same y and z extents, so only a plane across x can part them.
    EXPECT_EQ(root().axis, 0);
    EXPECT_TRUE(root().lights.empty());
    const float split = root().split;
    for (const auto& light : lights) {
        const V3 centre = light->bounds.getCenter();
        const Names found = at(centre);
        EXPECT_TRUE(contains(found, light->name)) << light->name;
        // Nothing wholly on the far side of the root's plane is visited.
        for (const auto& other : lights) {
            const bool otherBelow = other->bounds.max.x < split;
            const bool otherAbove = other->bounds.min.x > split;
            // A centre on the plane counts as above. A light that touches or spans the plane is on
            // neither side, so nothing is asserted about it.
            if ((centre.x >= split && otherBelow) || (centre.x < split && otherAbove)) {
                EXPECT_FALSE(contains(found, other->name)) << other->name << " seen from " << light->name;
            }
        }
    }
}

TEST_F(TreeFixture, PointOnTheSplitPlaneFollowsTheUpperChild) {
    addRow(9);
    build();
    ASSERT_NE(root().aboveChild, 0);
    const float split = root().split;
    const Names onPlane = at(V3(split, 0, 0));
    // This is the nearest float below the plane, so the two lookups are one step apart and still
    // take different children.
    const Names justBelow = at(V3(std::nextafter(split, -1e9f), 0, 0));
    for (const auto& light : lights) {
        if (light->bounds.min.x > split) {
            EXPECT_TRUE(contains(onPlane, light->name)) << light->name;
        }
        if (light->bounds.max.x < split) {
            EXPECT_FALSE(contains(onPlane, light->name)) << light->name;
            EXPECT_TRUE(contains(justBelow, light->name)) << light->name;
        }
    }
}

TEST_F(TreeFixture, UnboundedLightsStayAtTheRootAndComeFirst) {
    addRow(9);
    add("sun", kx::LightSourceBase::unboundedBox());
    add("sky", kx::LightSourceBase::unboundedBox());
    build();
    ASSERT_NE(root().aboveChild, 0);
    ASSERT_EQ(root().lights.size(), 2u);
    // The points are both ends of the row and one far outside the scene box.
    for (const V3& p : {V3(0, 0, 0), V3(80, 0, 0), V3(-1e6f, 0, 0)}) {
        const Names found = at(p);
        ASSERT_GE(found.size(), 2u);
        EXPECT_EQ(found[0], "sun");
        EXPECT_EQ(found[1], "sky");
    }
}

TEST_F(TreeFixture, NoSplitPlaneInsideTheBoxMakesALeaf) {
    // Every edge lies just outside the box on all three axes.
    for (int i = 0; i < 9; ++i) add("L" + std::to_string(i), BBox(V3(0, 0, 0), V3(4, 4, 4)));
    build(BBox(V3(-10, -10, -10), V3(10, 10, 10)));
    EXPECT_EQ(tree.getNodesUsed(), 1);
    EXPECT_EQ(root().lights.size(), 9u);
}

TEST_F(TreeFixture, LightWithBrokenBoundsStaysAtTheRoot) {
    addRow(9);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares false with every number, so no comparison with a plane could place this light
    // on a side.
    add("nan", BBox(V3(nan, 0, 0), V3(1, 1, 1)));
    add("inverted", BBox(V3(50, 0, 0), V3(10, 1, 1)));
    build();
    ASSERT_NE(root().aboveChild, 0);
    EXPECT_EQ(root().lights.size(), 2u);
    LightIterator all;
    all.iterateAll(tree);
    // The nine of the row plus the two broken ones: keeping a light at the root must not lose it.
    EXPECT_EQ(drain(all).size(), 11u);
}

TEST_F(TreeFixture, AllNodesIterationYieldsEveryLightOnceThenNullForGood) {
    addRow(30);
    add("sun", kx::LightSourceBase::unboundedBox());
    build(BBox(V3(-5, -5, -5), V3(300, 5, 5)));
    ASSERT_GT(tree.getNodesUsed(), 3);
    LightIterator it;
    it.iterateAll(tree);
    Names found = drain(it);
    // drain has already consumed the first null, so these calls ask an iterator that is past its
    // end.
    EXPECT_EQ(it.next(), nullptr);
    EXPECT_EQ(it.next(), nullptr);
    ASSERT_EQ(found.size(), lights.size());
    std::sort(found.begin(), found.end());
    // Sorting brings equal names together. No duplicates, along with the matching count above,
    // means that no light is missing either.
    EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());
    EXPECT_EQ(found.front(), "L0");
}

TEST_F(TreeFixture, FilteredIterationWithoutInstanceAppliesOnlyReach) {
    addRow(3);
    lights[1]->limitedReach = true;
    build();
    // L1 spans x = 9 to 11, so it drops out at x = 5 and returns at x = 10. Three lights fit in
    // one leaf, so the tree itself hides none of them.
    EXPECT_EQ(at(V3(5, 0, 0)), (Names{"L0", "L2"}));
    EXPECT_EQ(at(V3(10, 0, 0)), (Names{"L0", "L1", "L2"}));
    LightIterator all;
    all.iterateAll(tree);
    // Without a point there is no reach to test, so L1 is yielded too.
    EXPECT_EQ(drain(all).size(), 3u);
}

TEST_F(TreeFixture, CopyIsRebuiltOverTheSameLights) {
    addRow(20);
    build(BBox(V3(-5, -5, -5), V3(200, 5, 5)));
    const std::unique_ptr<kx::LightHierarchy> copy = tree.copy();
    ASSERT_NE(dynamic_cast<const LightTree*>(copy.get()), nullptr);
    EXPECT_EQ(copy->getLightCount(), 20u);
    EXPECT_EQ(copy->getNodesUsed(), tree.getNodesUsed());
    for (int32_t i = 0; i < tree.getNodesUsed(); ++i) {
        const LightTreeNode& a = tree.getNodes()[static_cast<size_t>(i)];
        const LightTreeNode& b = copy->getNodes()[static_cast<size_t>(i)];
        EXPECT_EQ(a.aboveChild, b.aboveChild);
        EXPECT_EQ(a.split, b.split);
        EXPECT_EQ(a.lights, b.lights);
    }
    TestLight late("late");
    tree.addLight(&late);
    // A light added to the original afterwards must not appear in the copy, which keeps its own
    // list.
    EXPECT_EQ(copy->getLightCount(), 20u);
}

TEST_F(TreeFixture, DepthLimitStopsTheSplitting) {
    LightTree shallow(2.0f, 1.0f, 0.0f, 1, 0);
    addRow(9);
    for (const auto& light : lights) shallow.addLight(light.get());
    shallow.setBounds(BBox(V3(-5, -5, -5), V3(95, 5, 5)));
    shallow.rebuild();
    // The same nine lights and box do split in a default-constructed tree, so the single node here
    // is due to the constructor arguments.
    EXPECT_EQ(shallow.getNodesUsed(), 1);
}

} // namespace

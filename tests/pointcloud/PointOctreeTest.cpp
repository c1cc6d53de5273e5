/*
 * Checks how kx::PointOctree splits its cube, reports its statistics and answers nearest and
 * radius searches, against hand-worked numbers, brute force or a reference walk of the nodes.
 * Samples come from a factory and enter the tree as pointers, so results are compared by address.
 * Some tests run the same queries on the node tree and on the layout made by pack(), and both must
 * agree even on which of several equally near samples wins. Packing follows the insertions,
 * because a later insertion drops the layout.
 */
#include "pointcloud/PointOctree.h"

#include "core/MersenneTwister.h"
#include "pointcloud/PointSampleFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <sstream>
#include <vector>

namespace {

using kx::Vec3;

// Shared setup: a cube from 0 to 8, a depth limit of 15 and up to 50 samples in a leaf before it
// splits. The expected node counts below rest on these figures.
struct Octree {
    // Members are destroyed in reverse order, so the factory, declared first, outlives the tree
    // that points to its samples.
    kx::PointSampleFactory factory;
    kx::PointOctree tree{BBox(Vec3<float>(0, 0, 0), Vec3<float>(8, 8, 8)), 15, 50};

    // The position must be set before insert(), which chooses the leaf from it. The returned
    // pointer lets a test check identity rather than equal coordinates.
    kx::PointSample* add(const Vec3<float>& p) {
        kx::PointSample* s = factory.createSample();
        s->position = p;
        tree.insert(s);
        return s;
    }
    std::string statistics() const {
        std::ostringstream out;
        tree.printStatistics(out);
        return out.str();
    }
};

// Has to match printStatistics() character for character. The average is passed as text because it
// shows the stream's six significant digits: 60 / 106 prints as 0.566038.
std::string statisticsText(int depth, int nodes, int leaves, int elements, const char* perLeaf) {
    std::ostringstream out;
    out << "Depth    = " << depth << "\nNodes    = " << nodes << "\nLeafs    = " << leaves
        << "\nElements = " << elements << "\nElements per leaf  = " << perLeaf << "\n";
    return out.str();
}

TEST(PointOctree, CubeStartsAtTheMinimumCornerWithTheLongestSide) {
    // The sides are 4, 1 and 0.5, so the cube takes side 4 from the minimum corner: maximum (1 +
    // 4, 2 + 4, 3 + 4) = (5, 6, 7), centre (3, 4, 5), half size 2.
    kx::PointOctree tree(BBox(Vec3<float>(1, 2, 3), Vec3<float>(5, 3, 3.5f)), 15, 50);
    EXPECT_EQ(tree.getBox().min, Vec3<float>(1, 2, 3));
    EXPECT_EQ(tree.getBox().max, Vec3<float>(5, 6, 7));
    EXPECT_EQ(tree.getRoot().centre, Vec3<float>(3, 4, 5));
    EXPECT_EQ(tree.getRoot().halfSize, 2.0f);
}

TEST(PointOctree, SplitsPastFiftySamplesIntoEightChildren) {
    Octree o;
    kx::MersenneTwister random(3);
    // Braces make the three random draws run from left to right, so the points don't depend on the
    // compiler's choice of argument order.
    for (int i = 0; i < 50; ++i) o.add(Vec3<float>{random.nextFloat() * 8, random.nextFloat() * 8, random.nextFloat() * 8});
    EXPECT_TRUE(o.tree.getRoot().isLeaf());
    EXPECT_EQ(o.statistics(), statisticsText(0, 1, 1, 50, "50"));
    // The 51st sample passes the limit of 50. The root hands everything to its children: 1 + 8 = 9
    // nodes, 8 leaves and 51 / 8 = 6.375 samples per leaf.
    o.add(Vec3<float>(1, 1, 1));
    const kx::PointOctreeNode& root = o.tree.getRoot();
    ASSERT_FALSE(root.isLeaf());
    EXPECT_TRUE(root.samples.empty());
    EXPECT_EQ(o.tree.sampleCount(), 51u);
    // Children by the sign of each axis: bit 0 x, bit 1 y, bit 2 z.
    EXPECT_EQ(root.children[0].centre, Vec3<float>(2, 2, 2));
    EXPECT_EQ(root.children[1].centre, Vec3<float>(6, 2, 2));
    // 6 is binary 110: above the centre in y and z but not in x.
    EXPECT_EQ(root.children[6].centre, Vec3<float>(2, 6, 6));
    EXPECT_EQ(root.children[7].halfSize, 2.0f);
    EXPECT_EQ(o.statistics(), statisticsText(1, 9, 8, 51, "6.375"));
}

TEST(PointOctree, OnePositionSplitsDownToTheDepthLimit) {
    Octree o;
    // Equal positions can't be separated, so each split passes all samples to one child until
    // depth 15, where the leaf may exceed 50. Fifteen splits give 1 + 15 * 8 = 121 nodes; 15 of
    // them are split, which leaves 106 leaves.
    for (int i = 0; i < 60; ++i) o.add(Vec3<float>(1, 1, 1));
    EXPECT_EQ(o.statistics(), statisticsText(15, 121, 106, 60, "0.566038"));
    EXPECT_EQ(o.tree.sampleCount(), 60u);
    o.tree.clear();
    EXPECT_TRUE(o.tree.getRoot().isLeaf());
    EXPECT_EQ(o.statistics(), statisticsText(0, 1, 1, 0, "0"));
    EXPECT_EQ(o.tree.getRoot().centre, Vec3<float>(4, 4, 4)) << "the cube stays";
}

TEST(PointOctree, ACoordinateAtTheCentreGoesToTheNegativeSide) {
    const kx::PointOctree tree(BBox(Vec3<float>(0, 0, 0), Vec3<float>(2, 2, 2)), 15, 50);
    // With the centre at (1, 1, 1), a bit is set only by a strictly greater coordinate: (1, 1.5,
    // 1) sets the y bit alone and gives 2.
    const struct {
        Vec3<float> p;
        int child;
    } cases[] = {{{1, 1, 1}, 0}, {{1.5f, 1, 1}, 1}, {{1, 1.5f, 1}, 2}, {{1, 1, 1.5f}, 4}, {{1.5f, 1.5f, 1.5f}, 7}};
    for (const auto& c : cases) EXPECT_EQ(tree.getRoot().childIndexOf(c.p), c.child);
}

TEST(PointOctree, NearestMatchesABruteForceSearchAndKeepsTheFirstOfEqualDistances) {
    Octree o;
    kx::MersenneTwister random(11);
    std::vector<kx::PointSample*> all;
    // z covers only a quarter of the cube's height, which crowds the samples towards one face and
    // makes the tree uneven.
    for (int i = 0; i < 700; ++i)
        all.push_back(o.add(Vec3<float>{random.nextFloat() * 8, random.nextFloat() * 8, random.nextFloat() * 2}));
    for (int q = 0; q < 300; ++q) {
        // These ranges extend past the cube, so queries from outside it are covered too.
        const Vec3<float> point{random.nextFloat() * 12 - 2, random.nextFloat() * 12 - 2, random.nextFloat() * 4 - 1};
        const kx::PointSample* expected = nullptr;
        float best = FLT_MAX;
        for (const kx::PointSample* s : all) {
            const float d = (s->position - point).length();
            if (d < best) best = d, expected = s;
        }
        kx::PointOctree::NearestQuery query{point, FLT_MAX};
        o.tree.findNearest(query);
        ASSERT_EQ(query.best, expected) << q;
        EXPECT_EQ(query.distance, best);
    }

    Octree ties;
    // Both samples lie 0.5 from the query and share the unsplit root, so the one inserted first
    // must win.
    kx::PointSample* first = ties.add(Vec3<float>(1, 0.5f, 0.5f));
    ties.add(Vec3<float>(0, 0.5f, 0.5f));
    kx::PointOctree::NearestQuery between{Vec3<float>(0.5f, 0.5f, 0.5f), FLT_MAX};
    ties.tree.findNearest(between);
    EXPECT_EQ(between.best, first);
    // Both samples are farther away than the start distance of 1, so the query comes back
    // unchanged, with no sample.
    kx::PointOctree::NearestQuery tooFar{Vec3<float>(5, 5, 5), 1.0f};
    ties.tree.findNearest(tooFar);
    EXPECT_EQ(tooFar.best, nullptr);
    EXPECT_EQ(tooFar.distance, 1.0f);
}

// The search order the answers are defined by: the containing child first,
// then the others in cyclic order, Euclidean distances, the first met of
// equal ones kept.
void nearestInDefiningOrder(const kx::PointOctreeNode& cell, const Vec3<float>& q, float& d,
                            const kx::PointSample*& best) {
    // d is limit and result in one: it shrinks with each nearer sample, so the order of visits
    // decides both what is skipped and which of equal samples stays.
    if (!cell.isLeaf()) {
        const int first = cell.childIndexOf(q);
        nearestInDefiningOrder(cell.children[first], q, d, best);
        for (int step = 1; step < 8; ++step) {
            // The mask wraps the index: from child 6 the order goes on with 7, 0, 1 and so on up
            // to 5.
            const kx::PointOctreeNode& child = cell.children[(first + step) & 7];
            // Tested just before the descent, so d already includes what earlier siblings found.
            if (child.reaches(q, d)) nearestInDefiningOrder(child, q, d, best);
        }
    }
    // A split node holds no samples, so this loop matters only in leaves. Because the comparison
    // is strict, a start distance of 0 finds nothing, not even a sample at the query point.
    for (const kx::PointSample* s : cell.samples) {
        const float e = (s->position - q).length();
        if (e < d) d = e, best = s;
    }
}

// Grid points give many samples at one and the same distance, in different
// cells; the answers, start distances included, stay those of the defining
// order.
TEST(PointOctree, NearestAnswersAsTheDefiningOrderAlsoAmongEqualDistances) {
    Octree grid;
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 10; ++y)
            for (int z = 0; z < 8; ++z) grid.add(Vec3<float>(float(x) * 0.8f, float(y) * 0.8f, float(z) * 0.8f + 0.4f));
    kx::MersenneTwister random(5);
    // 0.8 is the grid spacing and 0.4 half of it, so samples often lie right around the limit,
    // where strict and non-strict comparisons would differ.
    const float starts[] = {FLT_MAX, 0.8f, 0.4f, 0.0f};
    // The unpacked round has to come first, since no insertion follows to drop the layout. The
    // reference walks the nodes in both rounds.
    for (const bool packed : {false, true}) {
        if (packed) {
            ASSERT_TRUE(grid.tree.pack());
        }
        for (int q = 0; q < 3000; ++q) {
            // Points on a quarter-spacing lattice sit at equal distances
            // from several grid points.
            const Vec3<float> point(float(int(random.nextFloat() * 40)) * 0.2f,
                                    float(int(random.nextFloat() * 40)) * 0.2f,
                                    float(int(random.nextFloat() * 40)) * 0.2f);
            for (const float start : starts) {
                const kx::PointSample* expected = nullptr;
                float expectedDistance = start;
                nearestInDefiningOrder(grid.tree.getRoot(), point, expectedDistance, expected);
                kx::PointOctree::NearestQuery query{point, start};
                grid.tree.findNearest(query);
                ASSERT_EQ(query.best, expected) << q << " from " << start << (packed ? " packed" : "");
                ASSERT_EQ(query.distance, expectedDistance) << q << " from " << start << (packed ? " packed" : "");
            }
        }
    }
}

// The packed layout answers as the node walk: the same nearest sample and
// distance, the same radius samples in the same order, also in leaves at
// the depth limit (one position many times), for points outside the cube
// and for any start distance or radius; an insertion drops it.
TEST(PointOctree, PackedLayoutAnswersAsTheNodeWalkUntilTheNextInsertion) {
    Octree o;
    kx::MersenneTwister random(23);
    for (int i = 0; i < 4000; ++i) o.add(Vec3<float>{random.nextFloat() * 8, random.nextFloat() * 8, random.nextFloat() * 8});
    // 70 equal positions exceed the leaf limit of 50, so they end up together in an overfull leaf
    // at depth 15.
    for (int i = 0; i < 70; ++i) o.add(Vec3<float>(5, 5, 5));
    ASSERT_TRUE(o.tree.pack());
    ASSERT_TRUE(o.tree.isPacked());
    const float distances[] = {FLT_MAX, 0.3f, 0.05f, 0.0f, -1.0f};
    // The flag only picks the overload: with a root argument the nodes are walked, without one the
    // tree may use its packed layout.
    const auto inRadius = [&](bool packed, const Vec3<float>& q, float r) {
        std::vector<kx::PointSample*> found;
        const auto add = [&found](kx::PointSample* s) { found.push_back(s); };
        if (packed)
            o.tree.collectInRadius(q, r, add);
        else
            o.tree.collectInRadius(o.tree.getRoot(), q, r, add);
        return found;
    };
    for (int q = 0; q < 2000; ++q) {
        // The first query sits on the repeated position, where at least 70 samples tie at distance
        // 0.
        const Vec3<float> point = q == 0 ? Vec3<float>(5, 5, 5)
                                         : Vec3<float>{random.nextFloat() * 10 - 1, random.nextFloat() * 10 - 1,
                                                       random.nextFloat() * 10 - 1};
        for (const float d : distances) {
            kx::PointOctree::NearestQuery walked{point, d}, packed{point, d};
            o.tree.findNearest(o.tree.getRoot(), walked);
            o.tree.findNearest(packed);
            ASSERT_EQ(packed.best, walked.best) << q << " from " << d;
            ASSERT_EQ(packed.distance, walked.distance) << q << " from " << d;
            // Comparing the vectors checks the order of the reports as well as their content.
            ASSERT_EQ(inRadius(true, point, d), inRadius(false, point, d)) << q << " radius " << d;
        }
    }
    // A layout left over from before this insertion would not contain the new sample, so both
    // searches below would miss it.
    kx::PointSample* late = o.add(Vec3<float>(0.5f, 0.5f, 0.5f));
    EXPECT_FALSE(o.tree.isPacked());
    kx::PointOctree::NearestQuery query{Vec3<float>(0.5f, 0.5f, 0.5f), FLT_MAX};
    o.tree.findNearest(query);
    EXPECT_EQ(query.best, late);
    EXPECT_EQ(inRadius(true, late->position, 1e-3f), std::vector<kx::PointSample*>{late});
}

TEST(PointOctree, RadiusSearchesReportSamplesStrictlyInsideOnce) {
    Octree o;
    kx::MersenneTwister random(5);
    std::vector<kx::PointSample*> all;
    for (int i = 0; i < 500; ++i)
        all.push_back(o.add(Vec3<float>{random.nextFloat() * 8, random.nextFloat() * 8, random.nextFloat() * 8}));
    // Exactly 1 from the centre, and left out of the list that the expected count is taken from.
    kx::PointSample* edge = o.add(Vec3<float>(3, 4, 4));
    const Vec3<float> centre(4, 4, 4);
    std::vector<kx::PointSample*> found;
    o.tree.collectInRadius(centre, 1.0f, [&](kx::PointSample* s) { found.push_back(s); });
    size_t expected = 0;
    for (const kx::PointSample* s : all) expected += (s->position - centre).lengthSquared() < 1.0f;
    EXPECT_EQ(found.size(), expected);
    EXPECT_EQ(std::count(found.begin(), found.end(), edge), 0) << "exactly at the radius";

    // The result gathers over several searches, and each search is recorded under the query sample
    // set before it.
    kx::OverlapResult result;
    result.setQuerySample(all[0]);
    o.tree.collectUniqueInRadius(centre, 1.0f, result);
    // Repeating the search adds no new sample, yet the query is still recorded because it met
    // some.
    result.setQuerySample(all[1]);
    o.tree.collectUniqueInRadius(centre, 1.0f, result);
    result.setQuerySample(all[2]);
    o.tree.collectUniqueInRadius(Vec3<float>(-50, -50, -50), 1.0f, result);
    EXPECT_EQ(result.getFound().size(), expected) << "each sample once";
    ASSERT_EQ(result.getQueried().size(), 2u) << "only queries that found something";
    EXPECT_EQ(result.getQueried()[1], all[1]);
}

TEST(PointOctree, ASampleOutsideTheCubeIsFoundOnlyWhenItsCellIsReached) {
    kx::PointSampleFactory factory;
    kx::PointOctree tree(BBox(Vec3<float>(0, 0, 0), Vec3<float>(1, 1, 1)), 15, 2);
    // The third sample passes the limit of 2 and splits the root: 0.1 and 0.2 go to child 0, 0.9
    // to child 1.
    for (float x : {0.1f, 0.2f, 0.9f}) {
        kx::PointSample* s = factory.createSample();
        s->position = Vec3<float>(x, 0.1f, 0.1f);
        tree.insert(s);
    }
    kx::PointSample* outside = factory.createSample();
    outside->position = Vec3<float>(5, 0.1f, 0.1f);
    tree.insert(outside); // filed in the (+x) border cell of half size 0.25
    for (const bool packed : {false, true}) {
        if (packed) {
            ASSERT_TRUE(tree.pack());
        }
        // The query lies in another child, 0.8 from the sample.
        kx::PointOctree::NearestQuery near{Vec3<float>(5, 0.9f, 0.1f), 1.0f};
        // The cell ends at x = 1; grown by 1 it reaches x = 2, short of the query at x = 5. The
        // sample is missed although 0.8 is below the limit. With 10 the cell is reached.
        tree.findNearest(near);
        EXPECT_EQ(near.best, nullptr) << "beyond the cell grown by the distance";
        kx::PointOctree::NearestQuery wide{Vec3<float>(5, 0.9f, 0.1f), 10.0f};
        tree.findNearest(wide);
        EXPECT_EQ(wide.best, outside);
    }
}

} // namespace

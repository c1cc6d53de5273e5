/*
 * Checks how a point cloud keeps its sample list, its bounds and its optional octree in step as
 * samples are added, copied, searched and cleared. Samples come from the cloud's own factory,
 * through the add calls or by hand, and searches give results only once buildOctree has run.
 * Inserts made after that must reach both the list and the tree, so the tests compare the two
 * counts. Two tests run threads against one cloud, and the last swaps in a counting lock to see
 * when exclusive access is taken.
 */
#include "pointcloud/PointCloud.h"

#include "core/MersenneTwister.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <thread>
#include <vector>

namespace {

using kx::Vec3;

TEST(PointCloud, NewCloudIsEmptyWithIdentityAndGrowsItsBoxPerSample) {
    kx::DoughPointCloud cloud;
    // The empty box is inside out, min at FLT_MAX and max at -FLT_MAX, so the first sample sets
    // both corners by plain min and max without a special case.
    EXPECT_EQ(cloud.getBounds().min.x, FLT_MAX);
    EXPECT_EQ(cloud.getBounds().max.x, -FLT_MAX);
    EXPECT_EQ(cloud.getOctree(), nullptr);
    EXPECT_TRUE(mtx4IsIdentity(cloud.getObjectToWorldMatrix()));
    EXPECT_EQ(cloud.getSampleFactory().getTypeId(), 6);

    ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(1, 2, 3), 7, Vec3<float>(0, 0, 1)));
    EXPECT_EQ(cloud.getBounds().min, Vec3<float>(1, 2, 3));
    EXPECT_EQ(cloud.getBounds().max, Vec3<float>(1, 2, 3));
    ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(-1, 5, 0), 8, Vec3<float>(0, 1, 0)));
    ASSERT_EQ(cloud.getSamples().size(), 2u);
    const auto* first = static_cast<const kx::DoughPointSample*>(cloud.getSamples()[0]);
    EXPECT_EQ(first->index, 7);
    EXPECT_EQ(first->normal, Vec3<float>(0, 0, 1));
    // Each axis grows separately: from (1, 2, 3) and (-1, 5, 0) the min takes x and z from the
    // second sample but y from the first.
    EXPECT_EQ(cloud.getBounds().min, Vec3<float>(-1, 2, 0));
    EXPECT_EQ(cloud.getBounds().max, Vec3<float>(1, 5, 3));

    // A cloud of plain samples holds no vertex samples.
    kx::PointCloud plain;
    EXPECT_FALSE(plain.addVertexSample(Vec3<float>(), 0, Vec3<float>()));
    EXPECT_TRUE(plain.getSamples().empty());
}

TEST(PointCloud, BuildOctreePadsACopyOfTheBoundsAndLaterInsertsUpdateIt) {
    kx::DoughPointCloud cloud;
    ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(1, 2, 3), 0, {}));
    cloud.buildOctree();
    ASSERT_NE(cloud.getOctree(), nullptr);
    EXPECT_EQ(cloud.getBounds().max, Vec3<float>(1, 2, 3)) << "the bounds stay";
    // A lone point has a box of zero size, so the whole half size of 0.0015 is padding. It goes on
    // the octree's copy, and the cloud's own bounds stay exact.
    EXPECT_NEAR(cloud.getOctree()->getRoot().halfSize, 0.0015f, 1e-6f);
    EXPECT_NEAR(cloud.getOctree()->getBox().min.x, 1 - 0.0015f, 1e-6f);
    EXPECT_EQ(cloud.getOctree()->getMaxDepth(), 15u);
    EXPECT_EQ(cloud.getOctree()->getMaxPerLeaf(), 50u);

    // These points lie at x from 0 to 9 with y and z at 0, all outside the tiny cube around (1, 2,
    // 3). The tree must still count them: 1 + 200 = 201.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(float(i % 10), 0, 0), i, {}));
    EXPECT_EQ(cloud.getOctree()->sampleCount(), 201u);
    cloud.deleteOctree();
    EXPECT_EQ(cloud.getOctree(), nullptr);
    EXPECT_EQ(cloud.getSamples().size(), 201u);

    // Far from the origin the pad is below one float step: the box still
    // grows around a lone point.
    kx::DoughPointCloud far;
    // Floats near 40000 are 1/256, about 0.0039, apart. A pad of 0.0015 is under half a step, so
    // 40000 + 0.0015 rounds back to 40000 and plain addition would leave a box of zero size.
    ASSERT_TRUE(far.addVertexSample(Vec3<float>(40000, 0, 0), 0, {}));
    far.buildOctree();
    EXPECT_GT(far.getOctree()->getRoot().halfSize, 0.0f);
    EXPECT_LT(far.getOctree()->getBox().min.x, 40000.0f);
    EXPECT_GT(far.getOctree()->getBox().max.x, 40000.0f);
}

TEST(PointCloud, BoundedCloudHasAnOctreeOverTheBoxUnchanged) {
    const BBox box(Vec3<float>(0, 0, 0), Vec3<float>(2, 1, 1));
    kx::PointCloud cloud(box);
    ASSERT_NE(cloud.getOctree(), nullptr);
    EXPECT_EQ(cloud.getBounds().max, Vec3<float>(2, 1, 1));
    // The cloud keeps its 2 by 1 by 1 box, but the octree's box is a cube: its longest edge, 2, is
    // used on y and z as well.
    EXPECT_EQ(cloud.getOctree()->getBox().max, Vec3<float>(2, 2, 2));
}

TEST(PointCloud, SearchesWithoutAnOctreeOrSamplesFindNothing) {
    kx::DoughPointCloud cloud;
    // The sample sits exactly on the query point, so a null result can come only from the missing
    // octree and not from distance.
    ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(), 0, {}));
    float distance = FLT_MAX;
    EXPECT_EQ(cloud.findNearestShared(Vec3<float>(), distance), nullptr) << "no octree";
    EXPECT_EQ(cloud.findNearestUnlocked(Vec3<float>(), distance), nullptr);
    kx::OverlapResult result;
    EXPECT_FALSE(cloud.collectUniqueInRadius(Vec3<float>(), 1, result));
    EXPECT_FALSE(cloud.collectInRadiusShared(Vec3<float>(), 1, [](kx::PointSample*) {}));

    kx::PointCloud empty;
    empty.buildOctree();
    EXPECT_EQ(empty.findNearestShared(Vec3<float>()), nullptr) << "no samples";
}

TEST(PointCloud, FindNearestWithinADistanceFindsNothingFartherAway) {
    kx::DoughPointCloud cloud;
    ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(3, 0, 0), 0, {}));
    ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(0, 2, 0), 1, {}));
    cloud.buildOctree();
    // The distance argument works both ways: it limits the search on entry and receives the
    // distance of the sample found. A search that finds nothing must leave it alone.
    float distance = 1.0f;
    EXPECT_EQ(cloud.findNearestUnlocked(Vec3<float>(), distance), nullptr);
    EXPECT_EQ(distance, 1.0f) << "left as it was";
    distance = 2.0f;
    EXPECT_EQ(cloud.findNearestUnlocked(Vec3<float>(), distance), nullptr) << "strictly within";
    distance = 2.5f;
    // The samples lie 3 and 2 away, so a limit of 2.5 admits only the second one, and the limit is
    // then replaced by 2.
    EXPECT_EQ(cloud.findNearestShared(Vec3<float>(), distance), cloud.getSamples()[1]);
    EXPECT_EQ(distance, 2.0f);
    std::vector<kx::PointSample*> found;
    EXPECT_TRUE(cloud.collectInRadiusShared(Vec3<float>(), 2.5f, [&](kx::PointSample* s) { found.push_back(s); }));
    EXPECT_EQ(found, std::vector<kx::PointSample*>{cloud.getSamples()[1]});
}

TEST(PointCloud, ConcurrentInsertsKeepEverySample) {
    kx::DoughPointCloud cloud;
    // These two corners give the octree a unit cube before the threads start. The threads insert
    // at x up to 0.998, y up to 0.75 and z 0.5, all inside it.
    ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(0, 0, 0), 0, {}));
    ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(1, 1, 1), 1, {}));
    cloud.buildOctree();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cloud, t] {
            for (int i = 0; i < 500; ++i)
                (void)cloud.addVertexSample(Vec3<float>(i * 0.002f, t * 0.25f, 0.5f), t * 1000 + i, {});
        });
    for (std::thread& thread : threads) thread.join();
    // The total is 2 + 4 * 500. The list and the tree are checked separately, because a lost
    // update could hit one and not the other.
    EXPECT_EQ(cloud.getSamples().size(), 2002u);
    EXPECT_EQ(cloud.getOctree()->sampleCount(), 2002u);
}

// A built cloud is searched through its packed layout; an insertion on
// another thread drops the layout under the lock, and no search in flight
// reads it after that.
TEST(PointCloud, SearchesWhileAnotherThreadInsertsFindEveryEarlierSample) {
    kx::DoughPointCloud cloud;
    // Lays out a flat grid of 20 by 20 points, 0.05 apart, from 0 to 0.95 on x and y. Sample 210
    // falls on (0.5, 0.5, 0), the point the readers ask for.
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(float(i % 20) * 0.05f, float(i / 20) * 0.05f, 0), i, {}));
    cloud.buildOctree();
    ASSERT_TRUE(cloud.getOctree()->isPacked());
    std::atomic<bool> done{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                // The limit is set again in each round because a successful search overwrites it
                // with the distance found. With a limit near 0 left over, the next strict search
                // would miss the same sample.
                float d = 0.01f;
                if (!cloud.findNearestShared(Vec3<float>(0.5f, 0.5f, 0), d)) ++misses;
                size_t n = 0;
                (void)cloud.collectInRadiusShared(Vec3<float>(0.5f, 0.5f, 0), 0.06f, [&n](kx::PointSample*) { ++n; });
                // Within 0.06 lie the grid point itself and its four neighbours at 0.05. The
                // diagonal ones are about 0.071 away, so fewer than 5 means a sample was missed.
                if (n < 5) ++misses;
            }
        });
    // The new samples are at least 0.56 from the query point, so they disturb the tree under the
    // readers without changing what the readers should find.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(0.9f, 0.9f, float(i) * 1e-3f), i, {}));
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_FALSE(cloud.getOctree()->isPacked());
    // Building again packs the tree once more, now over the 400 grid samples and the 300 inserted
    // ones.
    cloud.buildOctree();
    EXPECT_TRUE(cloud.getOctree()->isPacked());
    EXPECT_EQ(cloud.getOctree()->sampleCount(), 700u);
}

TEST(PointCloud, InsertSamplesAndInsertCopiesOnBothPaths) {
    kx::PhotonPointCloud source;
    std::vector<kx::PointSample*> list;
    for (int i = 0; i < 3; ++i) {
        auto* s = static_cast<kx::PhotonPointSample*>(source.getSampleFactory().createSample());
        s->position = Vec3<float>(float(i), 0, 0);
        s->flux = Vec3<float>(float(i), 1, 1);
        list.push_back(s);
    }
    source.insertSamples(list);
    EXPECT_EQ(source.getBounds().max, Vec3<float>(2, 0, 0));

    kx::PhotonPointCloud plainCopies;
    plainCopies.insertCopies(list);
    ASSERT_EQ(plainCopies.getSamples().size(), 3u);
    EXPECT_NE(plainCopies.getSamples()[2], list[2]);
    EXPECT_EQ(static_cast<const kx::PhotonPointSample*>(plainCopies.getSamples()[2])->flux, Vec3<float>(2, 1, 1));
    EXPECT_EQ(plainCopies.getBounds().max, Vec3<float>(2, 0, 0)) << "exact without an octree";

    kx::PhotonPointCloud indexed;
    // Building while the cloud is still empty is what sends the following insertCopies down the
    // octree path.
    indexed.buildOctree();
    indexed.insertCopies(list);
    // Here the cloud's own bounds are padded, unlike after buildOctree: x ends 0.001 past the last
    // sample at 2, and the flat y axis gets 0.0015.
    EXPECT_NEAR(indexed.getBounds().max.x, 2.001f, 1e-6f) << "padded with an octree";
    EXPECT_NEAR(indexed.getBounds().max.y, 0.0015f, 1e-6f);
    ASSERT_NE(indexed.getOctree(), nullptr);
    EXPECT_EQ(indexed.getOctree()->sampleCount(), 3u);
    // The octree is laid over the padded bounds themselves, so their min corners match exactly.
    EXPECT_EQ(indexed.getOctree()->getBox().min, indexed.getBounds().min);
}

TEST(PointCloud, OverlappingSamplesGoToEachCloudAsCopiesOfItsOwnFactory) {
    kx::DoughPointCloud a, b;
    ASSERT_TRUE(a.addVertexSample(Vec3<float>(0, 0, 0), 1, {}));
    ASSERT_TRUE(a.addVertexSample(Vec3<float>(10, 0, 0), 2, {}));
    ASSERT_TRUE(b.addVertexSample(Vec3<float>(0.5f, 0, 0), 3, {}));
    ASSERT_TRUE(b.addVertexSample(Vec3<float>(0, 0.5f, 0), 4, {}));
    ASSERT_TRUE(b.addVertexSample(Vec3<float>(5, 5, 5), 5, {}));
    std::vector<kx::PointSample*> outA, outB;
    EXPECT_FALSE(kx::PointCloud::collectOverlappingSamples(a, b, outA, outB, 1.0f)) << "b has no octree";
    b.buildOctree();
    ASSERT_TRUE(kx::PointCloud::collectOverlappingSamples(a, b, outA, outB, 1.0f));
    // The list for a receives samples of b: those with indices 3 and 4 lie 0.5 from a's sample at
    // the origin. The sum 3 + 4 = 7 checks both without relying on their order.
    ASSERT_EQ(outA.size(), 2u);
    EXPECT_EQ(static_cast<kx::DoughPointSample*>(outA[0])->index + static_cast<kx::DoughPointSample*>(outA[1])->index,
              7);
    ASSERT_EQ(outB.size(), 1u);
    EXPECT_EQ(static_cast<kx::DoughPointSample*>(outB[0])->index, 1);
    EXPECT_EQ(a.getSamples().size(), 2u) << "neither cloud changes";

    outA.clear();
    outB.clear();
    // At 0.1 no pair is close enough, yet the call returns true: false reports that the search
    // could not run, not that nothing overlapped.
    ASSERT_TRUE(kx::PointCloud::collectOverlappingSamples(a, b, outA, outB, 0.1f));
    EXPECT_TRUE(outA.empty());
    EXPECT_TRUE(outB.empty());
}

TEST(PointCloud, ClearFreesTheSamplesAndKeepsTheOctreeCube) {
    kx::FloatArrayPointCloud cloud(3);
    EXPECT_EQ(cloud.getArraySize(), 3u);
    const float values[] = {1, 2, 3, 4};
    // Four values are given to a cloud of array length 3, so the sample stores the first three and
    // reports size 3.
    ASSERT_TRUE(cloud.addPoint(Vec3<float>(1, 1, 1), 5, Vec3<float>(0, 0, 1), values));
    const auto* s = static_cast<const kx::FloatArrayPointSample*>(cloud.getSamples()[0]);
    EXPECT_EQ(s->size, 3);
    EXPECT_EQ(s->values[2], 3.0f);
    cloud.buildOctree();
    cloud.clear();
    EXPECT_TRUE(cloud.getSamples().empty());
    EXPECT_EQ(cloud.getBounds().min.x, FLT_MAX);
    // Clearing resets the list and the bounds but leaves an octree in place with no samples in it.
    ASSERT_NE(cloud.getOctree(), nullptr);
    EXPECT_EQ(cloud.getOctree()->sampleCount(), 0u);
    EXPECT_EQ(cloud.getSampleFactory().getTypeId(), 7);

    // Constructing with a length one past the maximum goes through, and the refusal shows when a
    // point is added.
    kx::FloatArrayPointCloud refused(kx::ArraySampleFactory::kMaxArrayLength + 1);
    EXPECT_FALSE(refused.addPoint(Vec3<float>(), 0, Vec3<float>(), values));
}

TEST(PointCloud, AGivenLockIsTakenOverAndUsed) {
    // A lock that blocks nobody, which is enough on a single thread. It counts exclusive requests,
    // and its destructor reports through a pointer because the object is gone by the time the test
    // looks.
    struct CountingLock : kx::KXRWLock {
        int* destroyed;
        int exclusive = 0;
        explicit CountingLock(int* d) : destroyed(d) {}
        ~CountingLock() override { ++*destroyed; }
        bool tryLockShared() override { return true; }
        bool tryLockExclusive() override { return true; }
        void lockShared() override {}
        void lockExclusive() override { ++exclusive; }
        void unlockShared() override {}
        void unlockExclusive() override {}
    };
    int destroyed = 0;
    {
        // The cloud takes ownership, so the test must not delete the lock, and may read it only
        // while the cloud lives.
        auto* lock = new CountingLock(&destroyed);
        kx::PointCloud cloud(lock);
        cloud.insert(cloud.getSampleFactory().createSample());
        cloud.buildOctree();
        // One exclusive lock for the insert and one for buildOctree.
        EXPECT_EQ(lock->exclusive, 2);
    }
    EXPECT_EQ(destroyed, 1);
}

} // namespace

#include "pointcloud/PointCloud.h"

#include "core/MersenneTwister.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <thread>
#include <vector>

namespace {

using kx::Vec3;

TEST(PointCloud, AddVertexSampleKeepsPositionIndexAndNormalAndWidensTheBox) {
    kx::PointCloud cloud;
    EXPECT_GT(cloud.getBounds().min.x, cloud.getBounds().max.x) << "empty box";
    cloud.addVertexSample(Vec3<float>(1, 2, 3), 7, Vec3<float>(0, 0, 1));
    cloud.addVertexSample(Vec3<float>(-1, 5, 0), 8, Vec3<float>(0, 1, 0));

    ASSERT_EQ(cloud.getSamples().size(), 2u);
    const auto* first = static_cast<const kx::VertexSample*>(cloud.getSamples()[0]);
    EXPECT_EQ(first->position.x, 1.0f);
    EXPECT_EQ(first->position.z, 3.0f);
    EXPECT_EQ(first->index, 7);
    EXPECT_EQ(first->direction.z, 1.0f);
    EXPECT_EQ(static_cast<const kx::VertexSample*>(cloud.getSamples()[1])->index, 8);

    const BBox& box = cloud.getBounds();
    EXPECT_EQ(box.min.x, -1.0f);
    EXPECT_EQ(box.min.y, 2.0f);
    EXPECT_EQ(box.min.z, 0.0f);
    EXPECT_EQ(box.max.x, 1.0f);
    EXPECT_EQ(box.max.y, 5.0f);
    EXPECT_EQ(box.max.z, 3.0f);
    EXPECT_EQ(cloud.getOctree(), nullptr);
}

TEST(PointCloud, OctreeFilesSamplesFromBeforeAndAfterItsBuildAndDiesAlone) {
    kx::PointCloud cloud;
    cloud.deleteOctree(); // none yet: nothing happens
    for (int i = 0; i < 200; ++i)
        cloud.addVertexSample(Vec3<float>(float(i % 10), float(i / 10 % 10), float(i / 100)), i,
                              {});
    cloud.buildOctree();
    ASSERT_NE(cloud.getOctree(), nullptr);
    EXPECT_EQ(cloud.getOctree()->sampleCount(), 200u);

    // Inside and outside the octree's bounds.
    cloud.addVertexSample(Vec3<float>(4.5f, 4.5f, 0.5f), 200, {});
    cloud.addVertexSample(Vec3<float>(-50, 80, 3), 201, {});
    EXPECT_EQ(cloud.getOctree()->sampleCount(), 202u);

    cloud.deleteOctree();
    EXPECT_EQ(cloud.getOctree(), nullptr);
    // The samples outlive the octree and still read back.
    ASSERT_EQ(cloud.getSamples().size(), 202u);
    EXPECT_EQ(static_cast<const kx::VertexSample*>(cloud.getSamples()[201])->index, 201);
    EXPECT_EQ(cloud.getBounds().min.x, -50.0f);
}

TEST(PointCloud, ConcurrentInsertsKeepEverySample) {
    kx::PointCloud cloud;
    cloud.addVertexSample(Vec3<float>(0, 0, 0), 0, {});
    cloud.addVertexSample(Vec3<float>(1, 1, 1), 1, {});
    cloud.buildOctree();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cloud, t] {
            for (int i = 0; i < 500; ++i)
                cloud.addVertexSample(Vec3<float>(i * 0.002f, t * 0.25f, 0.5f), t * 1000 + i, {});
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(cloud.getSamples().size(), 2002u);
    EXPECT_EQ(cloud.getOctree()->sampleCount(), 2002u);
}

TEST(PointCloud, FindNearestMatchesABruteForceSearchAcrossOctreeCells) {
    kx::PointCloud cloud;
    kx::MersenneTwister random(17);
    for (int i = 0; i < 600; ++i)
        cloud.addVertexSample(Vec3<float>{random.nextFloat() * 10, random.nextFloat() * 10, random.nextFloat()}, i, {});
    cloud.buildOctree();
    for (int q = 0; q < 200; ++q) {
        // Queries inside and well outside the octree's box.
        // Braces: the draws happen in order with every compiler.
        const Vec3<float> point{random.nextFloat() * 14 - 2, random.nextFloat() * 14 - 2, random.nextFloat() * 3 - 1};
        const kx::PointSample* expected = nullptr;
        float expectedDistance = FLT_MAX;
        for (const kx::PointSample* sample : cloud.getSamples()) {
            const float d = (sample->position - point).length();
            if (d < expectedDistance) {
                expectedDistance = d;
                expected = sample;
            }
        }
        float distance = FLT_MAX;
        EXPECT_EQ(cloud.findNearestShared(point, distance), expected) << q;
        EXPECT_EQ(distance, expectedDistance);
        EXPECT_EQ(cloud.findNearestShared(point), expected);
    }
}

TEST(PointCloud, FindNearestWithinADistanceFindsNothingFartherAway) {
    kx::PointCloud cloud;
    float distance = FLT_MAX;
    EXPECT_EQ(cloud.findNearestShared(Vec3<float>(), distance), nullptr) << "no octree";
    cloud.buildOctree();
    EXPECT_EQ(cloud.findNearestShared(Vec3<float>()), nullptr) << "no samples";

    cloud.addVertexSample(Vec3<float>(3, 0, 0), 0, {});
    cloud.addVertexSample(Vec3<float>(0, 2, 0), 1, {});
    distance = 1.0f;
    EXPECT_EQ(cloud.findNearestUnlocked(Vec3<float>(), distance), nullptr);
    EXPECT_EQ(distance, 1.0f) << "left as it was";
    distance = 2.0f;
    EXPECT_EQ(cloud.findNearestUnlocked(Vec3<float>(), distance), nullptr) << "strictly within";
    distance = 2.5f;
    EXPECT_EQ(cloud.findNearestUnlocked(Vec3<float>(), distance), cloud.getSamples()[1]);
    EXPECT_EQ(distance, 2.0f);
}

TEST(PointCloud, MotionSamplesCarryTheirVectorsAndDieWithTheCloud) {
    kx::PointCloud cloud;
    EXPECT_EQ(cloud.getMotionSteps(), 0u);
    cloud.setMotionSteps(3);
    auto* sample = new kx::MotionVectorPointSample;
    sample->position = Vec3<float>(1, 1, 1);
    sample->vector.assign(3, Vec3<float>(0, 0, 1));
    cloud.insert(sample);
    cloud.addVertexSample(Vec3<float>(5, 5, 5), 0, {});
    cloud.buildOctree();
    const auto* found = dynamic_cast<const kx::MotionVectorPointSample*>(cloud.findNearestShared(Vec3<float>()));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->vector.size(), 3u);
    EXPECT_EQ(cloud.getMotionSteps(), 3u);
}

} // namespace

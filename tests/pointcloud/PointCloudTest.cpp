#include "pointcloud/PointCloud.h"

#include <gtest/gtest.h>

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

} // namespace

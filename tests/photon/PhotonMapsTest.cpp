// The photon kd-tree and photon grid as density estimators: direction
// bytes, estimates on a uniformly lit plane against its analytic irradiance,
// the photon thresholds and merge rules, thinning, and the brightest photon
// over several lights.
#include "PhotonTestSupport.h"

#include "core/MersenneTwister.h"
#include "photon/PhotonGrid.h"
#include "photon/PhotonKDTree.h"
#include "photon/TracedPhoton.h"

#include <cmath>

namespace {

using phtest::V3;

// Stores `n` photons spread uniformly over the square [-1, 1]^2 at z = 0,
// facing +z and arriving from above, carrying `total` watts together, as one
// light (unscaled).
void lightSquare(kx::PhotonMap& map, int n, float total, uint32_t seed = 7) {
    kx::MersenneTwister random(seed);
    map.beginLight();
    const float each = total / static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
        const V3 p(2.0f * random.nextFloat() - 1.0f, 2.0f * random.nextFloat() - 1.0f, 0.0f);
        map.storePhoton(V3(each, each, each), p, V3(0, 0, 1), V3(0, 0, -1), V3(0, 0, -1));
    }
    map.endLight(1.0f);
}

struct MapFixture : testing::Test {
    MapFixture() : world(1.0f) { world.build(); }
    phtest::PhotonScene world;
};

using PhotonKDTreeTest = MapFixture;
using PhotonGridTest = MapFixture;

TEST(PhotonKDTreeDirections, BytesFollowTheAngles) {
    struct Case {
        V3 direction;
        int theta;
        int phi;
    };
    const Case cases[] = {
        {V3(0, -1, 0), 128, 192}, {V3(0, 0, 1), 0, 0},   {V3(0, 0, -1), 255, 0},
        {V3(1, 0, 0), 128, 0},    {V3(0, 1, 0), 128, 64}, {V3(-1, 0, 0), 255 /*pi*/, 128},
    };
    for (const Case& c : cases) {
        uint8_t theta = 0;
        uint8_t phi = 0;
        kx::PhotonKDTree::encodeDirection(c.direction, theta, phi);
        if (c.direction.x < 0) {
            // acos(0) is exactly half way: theta 128; phi of -x is 128.
            EXPECT_EQ(theta, 128);
        } else {
            EXPECT_EQ(theta, c.theta) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
        }
        EXPECT_EQ(phi, c.phi) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
    }
}

TEST_F(PhotonKDTreeTest, EstimateOnALitPlaneMatchesItsIrradiance) {
    kx::PhotonKDTree map(kx::PhotonGlobal, 200000);
    ASSERT_TRUE(map.init(world.scene, *world.handler));
    const float total = 400.0f; // 100 W per unit area
    lightSquare(map, 200000, total);
    map.precompute();
    const kx::PhotonMapSamplingOptions options(0.1f, 4999);
    for (const V3 at : {V3(0, 0, 0), V3(0.5f, -0.3f, 0), V3(-0.6f, 0.6f, 0)}) {
        const V3 e = map.estimate(at, V3(0, 0, 1), &options);
        EXPECT_NEAR(e.x, 100.0f, 100.0f * 0.05f) << at.x << " " << at.y;
        EXPECT_FLOAT_EQ(e.x, e.y);
    }
    // Seen from below, no photon arrives on the side the normal faces.
    const V3 below = map.estimate(V3(0, 0, 0), V3(0, 0, -1), &options);
    EXPECT_EQ(below.x, 0.0f);
}

TEST_F(PhotonKDTreeTest, FewerThanEightPhotonsGiveBlack) {
    for (const int n : {7, 8}) {
        kx::PhotonKDTree map(kx::PhotonGlobal, 100);
        ASSERT_TRUE(map.init(world.scene, *world.handler));
        map.beginLight();
        for (int i = 0; i < n; ++i)
            map.storePhoton(V3(1, 1, 1), V3(0.01f * static_cast<float>(i), 0, 0), V3(0, 0, 1), V3(0, 0, -1),
                            V3(0, 0, -1));
        map.endLight(1.0f);
        map.precompute();
        const kx::PhotonMapSamplingOptions options(1.0f, 50);
        const V3 e = map.estimate(V3(0, 0, 0), V3(0, 0, 1), &options);
        if (n == 7)
            EXPECT_EQ(e.x, 0.0f);
        else
            EXPECT_GT(e.x, 0.0f);
    }
}

TEST_F(PhotonKDTreeTest, SearchFindsEveryPhotonOfASmallTree) {
    // Ten photons on a line: with a bound covering all of them every record,
    // also those at the bottom of the heap, enters the estimate.
    kx::PhotonKDTree map(kx::PhotonGlobal, 10);
    ASSERT_TRUE(map.init(world.scene, *world.handler));
    map.beginLight();
    for (int i = 0; i < 10; ++i)
        map.storePhoton(V3(1, 1, 1), V3(0.1f * static_cast<float>(i), 0.05f * static_cast<float>(i % 3), 0),
                        V3(0, 0, 1), V3(0, 0, -1), V3(0, 0, -1));
    map.endLight(1.0f);
    map.precompute();
    const kx::PhotonMapSamplingOptions options(10.0f, 100);
    const V3 e = map.estimate(V3(0.45f, 0, 0), V3(0, 0, 1), &options);
    const double expected = 10.0 / (3.14159265358979 * 100.0);
    EXPECT_NEAR(e.x, expected, expected * 1e-5);
}

TEST_F(PhotonKDTreeTest, PrecomputedStepThinsAndKeepsIrradiance) {
    world.handler->globalPhotonMapPrecalcIrradiance.set(true);
    world.handler->globalPhotonMapPrecalcStep.set(4);
    kx::PhotonKDTree small(kx::PhotonGlobal, 10);
    ASSERT_TRUE(small.init(world.scene, *world.handler));
    lightSquare(small, 10, 4.0f);
    small.precompute();
    EXPECT_EQ(small.getCount(), 3);
    EXPECT_TRUE(small.isPrecomputed());

    kx::PhotonKDTree map(kx::PhotonGlobal, 100000);
    ASSERT_TRUE(map.init(world.scene, *world.handler));
    lightSquare(map, 100000, 400.0f);
    map.precompute();
    EXPECT_EQ(map.getCount(), 25000);
    kx::Intersection hit;
    hit.position = V3(0.1f, 0.2f, 0);
    hit.normal = V3(0, 0, 1);
    kx::Ray ray;
    kx::ShaderContext context(&hit, &ray, world.context.get());
    const kx::PhotonMapSamplingOptions options(0.1f, 4999);
    V3 e;
    map.evaluate(context, &options, e);
    // Precomputed with the handler's settings (radius from the brightest photon).
    EXPECT_NEAR(e.x, 100.0f, 100.0f * 0.15f);
}

TEST_F(PhotonGridTest, EstimateOnALitPlaneMatchesItsIrradiance) {
    kx::PhotonGrid map(0, 2000);
    ASSERT_TRUE(map.init(world.scene, *world.handler));
    ASSERT_GT(map.getCellsX(), 10u);
    EXPECT_EQ(map.getCellsZ(), 1u);
    lightSquare(map, 200000, 400.0f);
    const kx::PhotonMapSamplingOptions options(0.2f, 1000000);
    for (const V3 at : {V3(0, 0, 0), V3(0.4f, -0.3f, 0)}) {
        const V3 e = map.lookup(at, V3(0, 0, 1), &options);
        // The shading point's own cell is left out: a fraction below 1 %.
        EXPECT_NEAR(e.x, 100.0f, 100.0f * 0.04f) << at.x << " " << at.y;
    }
}

TEST_F(PhotonGridTest, PhotonsMergeByNormalAndOwnCellIsLeftOut) {
    kx::PhotonGrid map(0, 27);
    ASSERT_TRUE(map.init(world.scene, *world.handler));
    map.beginLight();
    const V3 centre(0, 0, 0);
    map.storePhoton(V3(1, 1, 1), centre, V3(0, 0, 1), V3(0, 0, -1), V3());
    map.storePhoton(V3(2, 2, 2), centre, V3(0.3f, 0, 0.954f), V3(0, 0, -1), V3());
    map.storePhoton(V3(4, 4, 4), centre, V3(0, 0, -1), V3(0, 0, 1), V3());
    map.endLight(1.0f);
    uint32_t ix = map.getCellsX() / 2;
    uint32_t iy = map.getCellsY() / 2;
    const kx::PhotonGrid::Node* head = map.getCell(ix, iy, 0);
    ASSERT_NE(head, nullptr);
    // Newest node first: the opposite normal made a node of its own.
    EXPECT_EQ(head->count, 1);
    EXPECT_FLOAT_EQ(head->power.x, 4.0f);
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->count, 2);
    EXPECT_FLOAT_EQ(head->next->power.x, 3.0f);
    EXPECT_EQ(head->next->next, nullptr);
    // Every photon sits in the looked-up cell, which does not count itself.
    const kx::PhotonMapSamplingOptions options(0.01f, 100);
    const V3 e = map.lookup(centre, V3(0, 0, 1), &options);
    EXPECT_EQ(e.x, 0.0f);
}

TEST_F(PhotonGridTest, BrightestPhotonCoversEveryLight) {
    kx::PhotonGrid grid(0, 1000);
    kx::PhotonKDTree tree(kx::PhotonGlobal, 100);
    ASSERT_TRUE(grid.init(world.scene, *world.handler));
    ASSERT_TRUE(tree.init(world.scene, *world.handler));
    for (kx::PhotonMap* map : {static_cast<kx::PhotonMap*>(&grid), static_cast<kx::PhotonMap*>(&tree)}) {
        map->beginLight();
        map->storePhoton(V3(10, 10, 10), V3(0, 0, 0), V3(0, 0, 1), V3(0, 0, -1), V3());
        map->endLight(0.5f);
        map->beginLight();
        map->storePhoton(V3(1, 1, 1), V3(0.5f, 0, 0), V3(0, 0, 1), V3(0, 0, -1), V3());
        map->endLight(0.5f);
        EXPECT_FLOAT_EQ(map->getMaxLuminance(), 5.0f) << map->getName();
    }
}

} // namespace

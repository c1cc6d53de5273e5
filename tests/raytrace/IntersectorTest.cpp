/*
 * Checks ray intersection at three levels: single elements (triangle, four-lane triangle pack,
 * tapered cylinder, moving triangle), a grid placed through an instance, and the coded bounds used
 * to reject lanes early. Each test builds its geometry, shoots rays with answers worked out by
 * hand, and compares the returned flag with the RayHit record. Expected distances follow from the
 * ray origin and the plane or radius it meets, so many comparisons are exact. Later tests rely on
 * ownership order: shapes outlive the instances, elements and grids that point into them.
 */
#include "raytrace/IntersectCylinder.h"
#include "raytrace/IntersectInstanceGrid.h"
#include "raytrace/IntersectMotionTriangle.h"
#include "raytrace/IntersectSSETriangle.h"
#include "raytrace/IntersectTriangle.h"
#include "raytrace/LaneTest.h"

#include "GridTestSupport.h"
#include "core/MersenneTwister.h"
#include "raytrace/base/RayCounter.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/CylinderPrimitive.h"
#include "scene/PerspectiveCamera.h"
#include "scene/motion/MotionBlurHandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using gridtest::makeRay;
using gridtest::V3;
using kx::RenderStats;

// The default flags with the double-sided bit cleared, so a triangle is hit from its front alone.
// The other default bits stay set, among them the one that lets shadow rays hit.
constexpr uint32_t kSingleSided = RenderStats::kDefault & ~RenderStats::kDoubleSided;

// The triangle (0,0,0), (1,0,0), (0,1,0) with front normal +z, on an
// instance with the given render flags.
struct UnitTriangle {
    // Takes the placement twice on purpose: the instance stores the matrix for the normal, while
    // the element is built with its corners already moved by it. The two must agree, or facing and
    // position would contradict each other.
    explicit UnitTriangle(uint32_t flags = RenderStats::kDefault, const kx::Mtx4<float>& m = kx::Mtx4<float>())
        : shape(gridtest::makeTriangleShape({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)})),
          instance("tri", m, shape.get(), nullptr, RenderStats(flags)),
          element(gridtest::makeElement(instance, 0, m)) {
        // The pack receives the same element that is tested alone, so both tests see identical
        // corners. Its other three lanes stay zero and must never answer a ray.
        pack.add(element);
    }
    // Members are initialised in this order, and each one needs those before it: the instance
    // points at the shape, the element at the instance, and the pack is filled from the element.
    std::unique_ptr<kx::Shape> shape;
    kx::Instance instance;
    kx::IntersectTriangle element;
    kx::IntersectSSETriangle pack;
};

// Float steps above 0.5 and 1.
float above(float x, int steps) {
    // Stepping toward 2 moves up for any start below 2. Floats from 0.5 to 1 lie half as far apart
    // as those from 1 to 2, so two steps above 0.5, added to 0.5, give exactly one step above 1.
    for (int i = 0; i < steps; ++i) x = std::nextafter(x, 2.0f);
    return x;
}

// One ray with its expected answer from both triangle tests. The two answers are kept apart
// because the tests use different tolerances.
struct ThresholdCase {
    const char* name;
    V3 origin; // the ray goes down -z: u = x, v = y, t = z exactly
    float maxDistance;
    bool single; // accepted by the one-triangle test
    bool lane;   // accepted by the 4-wide test
};

// Pins the exact borders where the one-triangle test and the pack test disagree, so that a change
// of tolerance in either shows up here.
TEST(TriangleIntersectors, AcceptanceThresholdsOfBothTests) {
    // The pack is looser at the edge and near the origin. It takes u + v up to two float steps
    // above 1, where the single test stops at 1, and it takes t = 3e-7, where the single test
    // still refuses 1e-6. For both, the maximum distance is exclusive: t = 1 with limit 1 misses,
    // and a limit one float step higher hits.
    const ThresholdCase cases[] = {
        {"inside", V3(0.25f, 0.25f, 1), 10, true, true},
        {"on the edge u = 0", V3(0, 0.5f, 1), 10, true, true},
        {"on the edge u + v = 1", V3(0.5f, 0.5f, 1), 10, true, true},
        {"u + v one step above 1", V3(0.5f, above(0.5f, 2), 1), 10, false, true},
        {"u + v two steps above 1", V3(0.5f, above(0.5f, 4), 1), 10, false, true},
        {"u + v three steps above 1", V3(0.5f, above(0.5f, 6), 1), 10, false, false},
        {"u slightly negative", V3(-1e-7f, 0.5f, 1), 10, false, false},
        {"outside", V3(0.6f, 0.6f, 1), 10, false, false},
        {"t = 1e-6", V3(0.25f, 0.25f, 1e-6f), 10, false, true},
        {"t = 2e-6", V3(0.25f, 0.25f, 2e-6f), 10, true, true},
        {"t = 2.5e-7", V3(0.25f, 0.25f, 2.5e-7f), 10, false, false},
        {"t = 3e-7", V3(0.25f, 0.25f, 3e-7f), 10, false, true},
        {"behind the origin", V3(0.25f, 0.25f, -1), 10, false, false},
        {"maximum distance equal to t", V3(0.25f, 0.25f, 1), 1.0f, false, false},
        {"maximum distance just above t", V3(0.25f, 0.25f, 1), above(1.0f, 1), true, true},
    };
    // Ties the table to the constant: the pack's edge limit is two float steps above 1 and is
    // itself accepted, which is why the case three steps above is the first to fail.
    ASSERT_EQ(above(1.0f, 2), kx::IntersectSSETriangle::kEdgeLimit);
    UnitTriangle scene;
    kx::RayCounter counter;
    for (const ThresholdCase& c : cases) {
        kx::Ray ray = makeRay(c.origin, V3(0, 0, -1));
        kx::RayHit hit;
        // A value that neither outcome can produce, so the checks below prove that the call wrote
        // the distance itself, on a hit as well as on a miss.
        hit.distance = 123.0f;
        EXPECT_EQ(scene.element.intersect(ray, counter, hit, c.maxDistance, nullptr), c.single) << c.name;
        if (c.single) {
            // Exact equality is intended. The ray runs along -z onto axis-aligned unit edges, so
            // t, u and v are the origin's coordinates with no rounding.
            EXPECT_EQ(hit.distance, c.origin.z) << c.name;
            EXPECT_EQ(hit.u, c.origin.x) << c.name;
            EXPECT_EQ(hit.v, c.origin.y) << c.name;
            EXPECT_EQ(hit.primitive, &scene.shape->triangles[0]) << c.name;
            EXPECT_EQ(hit.instance, &scene.instance) << c.name;
            EXPECT_EQ(hit.source, &scene.element) << c.name;
            EXPECT_EQ(hit.hasNormal, 0) << c.name;
        } else {
            // A miss overwrites the record with -1 and does not leave the earlier value standing.
            EXPECT_EQ(hit.distance, -1.0f) << c.name;
        }
        kx::RayHit laneHit;
        EXPECT_EQ(scene.pack.intersect(ray, counter, laneHit, c.maxDistance, nullptr), c.lane) << c.name;
        if (c.lane) {
            EXPECT_EQ(laneHit.distance, c.origin.z) << c.name;
            // A pack names itself as the source, while the primitive is still the triangle of the
            // winning lane.
            EXPECT_EQ(laneHit.source, &scene.pack) << c.name;
            EXPECT_EQ(laneHit.primitive, &scene.shape->triangles[0]) << c.name;
        } else {
            EXPECT_EQ(laneHit.distance, -1.0f) << c.name;
        }
    }
}

// Runs the same four shots for each flag set, from front and back, on the element and on the pack,
// since the two work out the facing by different means.
TEST(TriangleIntersectors, FacesAndRayTypesFollowTheRenderFlags) {
    struct Case {
        const char* name;
        uint32_t flags;
        kx::Mtx4<float> placement;
        bool front; // seen from +z
        bool back;  // seen from -z
    };
    kx::Mtx4<float> flipped;
    // Half a turn about x negates y and z. The triangle then covers y from -1 to 0 and faces -z.
    flipped.setRotationX(std::numbers::pi_v<float>);
    const Case cases[] = {
        {"single-sided", kSingleSided, kx::Mtx4<float>(), true, false},
        {"opposite", kSingleSided | RenderStats::kOpposite, kx::Mtx4<float>(), false, true},
        {"double-sided", RenderStats::kDefault, kx::Mtx4<float>(), true, true},
        // Turned over, the front faces -z: the pack sees it through the
        // instance's normal matrix, the world-space triangle directly.
        {"single-sided turned over", kSingleSided, flipped, false, true},
    };
    kx::RayCounter counter;
    for (const Case& c : cases) {
        UnitTriangle scene(c.flags, c.placement);
        // Follows the turned triangle to negative y. With +0.25 the ray would miss its area, and
        // the facing rule would not be tested at all.
        const float y = c.placement == flipped ? -0.25f : 0.25f;
        kx::Ray fromFront = makeRay(V3(0.25f, y, 5), V3(0, 0, -1));
        kx::Ray fromBack = makeRay(V3(0.25f, y, -5), V3(0, 0, 1));
        kx::RayHit hit;
        EXPECT_EQ(scene.element.intersect(fromFront, counter, hit, 100, nullptr), c.front) << c.name;
        EXPECT_EQ(scene.element.intersect(fromBack, counter, hit, 100, nullptr), c.back) << c.name;
        EXPECT_EQ(scene.pack.intersect(fromFront, counter, hit, 100, nullptr), c.front) << c.name << " (pack)";
        EXPECT_EQ(scene.pack.intersect(fromBack, counter, hit, 100, nullptr), c.back) << c.name << " (pack)";
    }

    // Without the casts-shadows bit, shadow rays pass; other rays still hit.
    UnitTriangle hidden(RenderStats::kDefault & ~RenderStats::kCastsShadows);
    // Three rays along one path that differ in type alone, so a different answer can come from
    // nothing but the flags.
    kx::Ray shadow = makeRay(V3(0.25f, 0.25f, 5), V3(0, 0, -1), kx::RayShadow);
    kx::Ray primary = makeRay(V3(0.25f, 0.25f, 5), V3(0, 0, -1), kx::RayPrimary);
    kx::Ray environment = makeRay(V3(0.25f, 0.25f, 5), V3(0, 0, -1), kx::RayEnvironment);
    kx::RayHit hit;
    EXPECT_FALSE(hidden.element.intersect(shadow, counter, hit, 100, nullptr));
    EXPECT_EQ(hit.distance, -1.0f);
    EXPECT_FALSE(hidden.pack.intersect(shadow, counter, hit, 100, nullptr));
    // An environment ray goes through just as the shadow ray does, so of the three types tried
    // here the primary ray alone is stopped.
    EXPECT_FALSE(hidden.element.intersect(environment, counter, hit, 100, nullptr));
    EXPECT_TRUE(hidden.element.intersect(primary, counter, hit, 100, nullptr));
    EXPECT_TRUE(hidden.pack.intersect(primary, counter, hit, 100, nullptr));
    // The override's flags decide, not the element's own instance.
    UnitTriangle visible;
    // The last argument replaces the element's instance for the whole call. Here a triangle that
    // casts shadows is passed over because the override's flags say so.
    EXPECT_FALSE(visible.element.intersect(shadow, counter, hit, 100, &hidden.instance));
    EXPECT_FALSE(visible.pack.intersect(shadow, counter, hit, 100, &hidden.instance));
    EXPECT_TRUE(visible.pack.intersect(primary, counter, hit, 100, &hidden.instance));
    // The override is also what the record names, so later lookups through the hit reach the
    // instance that was really placed.
    EXPECT_EQ(hit.instance, &hidden.instance);
}

// Stores three parallel triangles in an order that does not match their depth, so the pack has to
// compare distances and cannot simply answer with the first or last lane it accepts.
TEST(IntersectSSETriangle, PackTakesLanesInOrderAndAnswersTheNearest) {
    // The lanes lie at z = 3, 1 and 2. From z = 10 downward their distances are 7, 9 and 8, so
    // lane 0 wins; from z = -10 upward they are 13, 11 and 12, so lane 1 wins.
    const std::vector<V3> corners = {V3(0, 0, 3), V3(1, 0, 3), V3(0, 1, 3), V3(0, 0, 1), V3(1, 0, 1),
                                     V3(0, 1, 1), V3(0, 0, 2), V3(1, 0, 2), V3(0, 1, 2)};
    auto shape = gridtest::makeTriangleShape(corners);
    const kx::Instance instance("i", kx::Mtx4<float>(), shape.get(), nullptr, RenderStats());
    kx::IntersectSSETriangle pack;
    EXPECT_EQ(pack.count, 0);
    // Empty lanes must start as zeros, because the lane arithmetic runs over all four whatever the
    // count is.
    for (const auto& row : pack.lanes)
        for (float x : row) EXPECT_EQ(x, 0.0f);
    for (size_t i = 0; i < 3; ++i) pack.add(gridtest::makeElement(instance, i, kx::Mtx4<float>()));
    ASSERT_EQ(pack.count, 3);
    // Rows hold one component for all lanes: 0 to 2 the corner A, 3 to 5 the edge E1, 6 to 8 the
    // edge E2. The second index is the lane.
    EXPECT_EQ(pack.lanes[2][1], 1.0f) << "A.z of lane 1";
    EXPECT_EQ(pack.lanes[3][0], 1.0f) << "E1.x of lane 0";
    EXPECT_EQ(pack.triangles[2], &shape->triangles[2]);
    EXPECT_EQ(pack.instances[1], &instance);
    // The rays below are shot at the copy, so copying must carry over the count, the lanes and the
    // pointers in full.
    const kx::IntersectSSETriangle copy = pack;
    EXPECT_EQ(copy.count, 3);
    EXPECT_EQ(std::memcmp(copy.lanes, pack.lanes, sizeof(pack.lanes)), 0);

    kx::RayCounter counter;
    kx::Ray down = makeRay(V3(0.2f, 0.2f, 10), V3(0, 0, -1));
    kx::RayHit hit;
    ASSERT_TRUE(copy.intersect(down, counter, hit, 100, nullptr));
    EXPECT_EQ(hit.distance, 7.0f);
    EXPECT_EQ(hit.primitive, &shape->triangles[0]);
    kx::Ray up = makeRay(V3(0.2f, 0.2f, -10), V3(0, 0, 1));
    ASSERT_TRUE(copy.intersect(up, counter, hit, 100, nullptr));
    EXPECT_EQ(hit.distance, 11.0f);
    EXPECT_EQ(hit.primitive, &shape->triangles[1]);
    // The nearest lane lies at exactly 11, and a limit of 11 excludes it. The lanes behind it are
    // farther still, so nothing is left to report.
    EXPECT_FALSE(copy.intersect(up, counter, hit, 11.0f, nullptr)) << "the nearest lane is not below the limit";
    BBox box;
    copy.getBounds(box);
    // A pack gives no extent of its own: its box comes back inverted, and it overlaps nothing, not
    // even a box that holds all its lanes. Code that bins by bounds must work with the single
    // triangles.
    EXPECT_GT(box.min.x, box.max.x);
    EXPECT_FALSE(copy.overlapsBox(BBox(V3(-10, -10, -10), V3(10, 10, 10))));
}

// Both paths must give the same bits, degenerate lanes and NaNs included,
// so that a build without vector units renders the same image.
TEST(IntersectSSETriangle, VectorAndScalarLanesAgreeBitForBit) {
#if defined(__SSE2__)
    // Where SSE2 is compiled in, the vector path has to exist; without it the comparison below
    // would say nothing about vector code.
    EXPECT_TRUE(kx::IntersectSSETriangle::hasVectorPath());
#endif
    // The fixed seed makes each run repeat the same trials, so a failing trial number can be
    // reproduced.
    kx::MersenneTwister random(77);
    // Spreads a random value from 0 to 1 over the range from -scale to scale.
    const auto draw = [&](float scale) { return (random.nextFloat() * 2.0f - 1.0f) * scale; };
    // Any two NaNs count as equal, because their payload bits may differ between the paths.
    // Everything else is compared by its bits, so even +0 and -0 are told apart.
    const auto same = [](float a, float b) {
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(float)) == 0;
    };
    auto shape = gridtest::makeTriangleShape({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)});
    const kx::Instance instance("i", kx::Mtx4<float>(), shape.get(), nullptr, RenderStats());
    int hits = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        kx::IntersectSSETriangle pack;
        // Cycles through 1 to 4 filled lanes, so partly filled packs are compared as often as full
        // ones.
        const int lanes = 1 + trial % 4;
        for (int l = 0; l < lanes; ++l) {
            // Every seventh trial puts corners as far out as 1e6, where neighbouring floats are
            // 0.0625 apart and the unit-sized edges lose most of their digits. Rounding
            // differences between the paths would show there.
            const float scale = trial % 7 == 0 ? 1e6f : 2.0f;
            V3 a(draw(scale), draw(scale), draw(scale));
            V3 b = a + V3(draw(1), draw(1), draw(1));
            V3 c = trial % 11 == 0 ? b : a + V3(draw(1), draw(1), draw(1)); // some degenerate
            // The corners come from the random points. The shape's triangle and the instance only
            // fill the pointers an element needs.
            pack.add(kx::IntersectTriangle(a, b, c, &shape->triangles[0], &instance));
        }
        // Every other ray is aimed at a lane, so that accepted lanes are compared too.
        const V3 origin(draw(3), draw(3), draw(3));
        // Only odd trials use the aimed target, and for those the aim falls on the last filled
        // lane: trial 5 fills 2 lanes and aims at lane 1, trial 7 fills 4 and aims at lane 3.
        const int aim = trial % lanes;
        // The point A + 0.3 E1 + 0.3 E2 has u + v = 0.6, well inside the triangle, so rounding
        // does not push the aimed ray over an edge.
        const V3 target(pack.lanes[0][aim] + 0.3f * pack.lanes[3][aim] + 0.3f * pack.lanes[6][aim],
                        pack.lanes[1][aim] + 0.3f * pack.lanes[4][aim] + 0.3f * pack.lanes[7][aim],
                        pack.lanes[2][aim] + 0.3f * pack.lanes[5][aim] + 0.3f * pack.lanes[8][aim]);
        kx::Ray ray = makeRay(origin, vec3Normalized(trial % 2 ? target - origin : V3(draw(1), draw(1), draw(1))));
        alignas(16) unsigned char splat[kx::Ray::kSSEBufferBytes];
        // Every third trial leaves the ray without its prepared buffer, so computeLanes must give
        // the same bits with and without it. The buffer lives as long as this trial, which covers
        // both calls.
        if (trial % 3) ray.prepareSSE(splat);
        float t1[4], u1[4], v1[4], t2[4], u2[4], v2[4];
        pack.computeLanes(ray, t1, u1, v1);
        pack.computeLanesScalar(ray, t2, u2, v2);
        // All four lanes are compared, the unfilled ones too, since their zero edges lead to the
        // degenerate results that most easily differ.
        for (int l = 0; l < 4; ++l) {
            ASSERT_TRUE(same(t1[l], t2[l])) << "trial " << trial << " lane " << l << ": " << t1[l] << " " << t2[l];
            ASSERT_TRUE(same(u1[l], u2[l])) << "trial " << trial << " lane " << l;
            ASSERT_TRUE(same(v1[l], v2[l])) << "trial " << trial << " lane " << l;
            // Unfilled lanes are left out of the count, so the total below reflects real
            // triangles.
            if (l < lanes && t1[l] > 0.0f) ++hits;
        }
    }
    EXPECT_GT(hits, 1000) << "the comparison must cover accepted lanes too";
}

// Shows that a hit's distance does not depend on the local radius: it is the closest approach
// minus half the larger end radius. The local radius decides only whether the ray hits.
TEST(IntersectCylinder, HitsHalfTheLargerRadiusBeforeClosestApproach) {
    auto list = std::make_unique<kx::VertexList>(2, 1);
    list->setVertex(0, V3(0, 0, 0), V3(0, 0, 1));
    list->setVertex(1, V3(0, 0, 2), V3(0, 0, 1));
    const uint32_t ends[] = {0, 1};
    auto shape = kx::Shape::createCurves("hair", std::move(list), ends, nullptr);
    const kx::Instance instance("c", kx::Mtx4<float>(), shape.get(), nullptr, RenderStats());
    // The intersector gets its ends and radii as arguments; this segment serves as the identity
    // that the record must return.
    const kx::Cylinder* curve = &shape->curveSegments[0];
    // Radius 0.2 at the start tapering to 0 at the end; second values 0 to 1.
    const kx::IntersectCylinder taper(V3(0, 0, 0), V3(0, 0, 2), 0.2f, 0.0f, 0.0f, 1.0f, curve, &instance);

    struct Case {
        const char* name;
        V3 origin; // the ray goes along -x
        bool hits;
        float u;
    };
    // The local radius shrinks evenly from 0.2 at z = 0 to 0 at z = 2. An offset of 0.15 therefore
    // hits at z = 0.2, where the radius is 0.18, and misses at z = 1, where it is 0.1. The last
    // ray misses before the start even though the bounds reach down to -0.2.
    const Case cases[] = {
        {"through the middle", V3(5, 0, 1), true, 0.5f},
        {"near the start", V3(5, 0.15f, 0.2f), true, 0.1f},
        {"beside the taper", V3(5, 0.15f, 1), false, 0},
        {"within the taper", V3(5, 0.05f, 1), true, 0.5f},
        {"beyond the larger radius", V3(5, 0.25f, 0.2f), false, 0},
        {"before the start cap", V3(5, 0, -0.12f), false, 0},
    };
    kx::RayCounter counter;
    for (const Case& c : cases) {
        kx::Ray ray = makeRay(c.origin, V3(-1, 0, 0));
        kx::RayHit hit;
        EXPECT_EQ(taper.intersect(ray, counter, hit, 100, nullptr), c.hits) << c.name;
        if (!c.hits) {
            EXPECT_EQ(hit.distance, -1.0f) << c.name;
            continue;
        }
        // The ray passes the axis at 5 and the larger radius is 0.2, so every hit reports 4.9,
        // near the thick end and at the middle alike.
        EXPECT_NEAR(hit.distance, 5.0f - 0.1f, 1e-5f) << c.name;
        EXPECT_NEAR(hit.u, c.u, 1e-5f) << c.name;
        // The second values run from 0 to 1 along the segment, so the interpolated v equals the
        // position u.
        EXPECT_NEAR(hit.v, c.u, 1e-5f) << c.name;
        EXPECT_EQ(hit.primitive, curve) << c.name;
        EXPECT_EQ(hit.source, &taper) << c.name;
    }
    kx::Ray ray = makeRay(V3(5, 0, 1), V3(-1, 0, 0));
    kx::RayHit hit;
    EXPECT_FALSE(taper.intersect(ray, counter, hit, 4.5f, nullptr)) << "closest approach beyond the limit";

    // An invisible instance leaves the record as it was.
    const kx::Instance hidden("h", kx::Mtx4<float>(), shape.get(), nullptr, RenderStats(0));
    hit.distance = 42.0f;
    // Unlike a geometric miss, which writes -1, a call refused by the instance's flags returns
    // before it touches the record.
    EXPECT_FALSE(taper.intersect(ray, counter, hit, 100, &hidden));
    EXPECT_EQ(hit.distance, 42.0f);

    BBox box;
    taper.getBounds(box);
    // The box grows by the larger radius on every side of both ends, so it reaches z = 2.2
    // although the radius there is 0.
    EXPECT_EQ(box.min, V3(-0.2f, -0.2f, -0.2f));
    EXPECT_EQ(box.max, V3(0.2f, 0.2f, 2.2f));
}

// Checks the frame for directions that could break its construction, and then that overlapsBox
// follows the same box: nearly touching cells count, distant ones do not.
TEST(IntersectCylinder, OrientedBoxEnclosesTheSegmentWithItsRadius) {
    struct Case {
        const char* name;
        V3 p0, p1;
    };
    const Case cases[] = {
        {"along x", V3(0, 0, 0), V3(3, 0, 0)},
        {"diagonal", V3(0, 0, 0), V3(1, 2, 3)},
        {"along y, where the frame needs another reference", V3(1, -2, 1), V3(1, 2, 1)},
        {"a point", V3(1, 1, 1), V3(1, 1, 1)},
    };
    for (const Case& c : cases) {
        // The larger radius, 0.3, sets the width over the whole length. The null primitive and
        // instance are enough because only geometry is asked for.
        const kx::IntersectCylinder segment(c.p0, c.p1, 0.1f, 0.3f, 0, 0, nullptr, nullptr);
        const kx::OrientedBox o = segment.getOrientedBox();
        // The axes must be perpendicular unit vectors even for the point, whose direction has no
        // length to normalise.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(o.axes[i].length(), 1.0f, 1e-5f) << c.name;
            EXPECT_NEAR(o.axes[i].dot(o.axes[(i + 1) % 3]), 0.0f, 1e-5f) << c.name;
        }
        // Cells around points at the radius beside either end are touched;
        // a cell well away is not.
        const V3 side = o.axes[1] * 0.29f;
        // The probes sit 0.29 from the axis, just within the 0.3 half width. At the first end the
        // local radius is only 0.1, and the cell must still count.
        for (const V3& p : {c.p0 + side, c.p1 - side, (c.p0 + c.p1) * 0.5f + o.axes[2] * 0.29f}) {
            const BBox cell(p - V3(0.001f, 0.001f, 0.001f), p + V3(0.001f, 0.001f, 0.001f));
            EXPECT_TRUE(segment.overlapsBox(cell)) << c.name;
        }
        // At 0.5 from the axis a gap of 0.2 remains to the box, far more than the small cell can
        // bridge.
        const V3 far = (c.p0 + c.p1) * 0.5f + o.axes[1] * 0.5f;
        EXPECT_FALSE(segment.overlapsBox(BBox(far - V3(0.01f, 0.01f, 0.01f), far + V3(0.01f, 0.01f, 0.01f))))
            << c.name;
    }
}

// Two motion steps: the triangle at z = 0 moves to z = 1 at step 1 and to
// z = 3 at step 2.
class MotionTriangleTest : public ::testing::Test {
protected:
    // Sets the motion matrices before starting the handler with two steps. A failure is reported
    // with EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    MotionTriangleTest()
        : camera("cam", kx::Mtx4<float>(), kx::CameraEnvironment(), 1.5f, 1.5f, kx::Vec2<float>(0, 0), 0, 0, 1, 1),
          shape(gridtest::makeTriangleShape({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)})),
          instance("moving", kx::Mtx4<float>(), shape.get(), nullptr, RenderStats(kSingleSided)),
          primitive(&shape->triangles[0], &instance) {
        kx::Mtx4<float> one;
        one.setTranslation(0, 0, 1);
        kx::Mtx4<float> two;
        two.setTranslation(0, 0, 3);
        instance.setMotionMatrices({one, two});
        EXPECT_TRUE(kx::MotionBlurHandler::instance().init(2, &camera, 64, 64, true));
    }
    // The process-wide handler must not keep the camera past the test.
    ~MotionTriangleTest() override { kx::MotionBlurHandler::instance() = saved; }

    // Declared first, so it copies the process-wide handler before the constructor body changes
    // it. The destructor body puts it back while the camera member is still alive.
    const kx::MotionBlurHandler saved = kx::MotionBlurHandler::instance();
    kx::PerspectiveCamera camera;
    std::unique_ptr<kx::Shape> shape;
    kx::Instance instance;
    kx::MotionTriangle primitive;
};

// With two steps, step 0 covers times 0 to 0.5 and step 1 covers 0.5 to 1. Each intersector moves
// its corners by the fraction of its own interval that has passed.
TEST_F(MotionTriangleTest, EachStepTestsItsOwnTimeFromBothSides) {
    const kx::IntersectMotionTriangle first(&primitive, 0);
    const kx::IntersectMotionTriangle second(&primitive, 1);
    // Corners are stored as a start and a displacement for each step: step 0 moves by 1 in z, and
    // step 1 starts at z = 1 and moves by 2.
    EXPECT_EQ(first.delta[0], V3(0, 0, 1));
    EXPECT_EQ(second.start[1], V3(1, 0, 1));
    EXPECT_EQ(second.delta[2], V3(0, 0, 2));
    BBox box;
    second.getBounds(box);
    // The bounds enclose the whole sweep from z = 1 to z = 3, since a ray may carry any time in
    // the interval.
    EXPECT_EQ(box.min, V3(0, 0, 1));
    EXPECT_EQ(box.max, V3(1, 1, 3));
    EXPECT_TRUE(second.overlapsBox(BBox(V3(0.5f, 0.5f, 3), V3(2, 2, 4)))) << "touching counts";
    EXPECT_FALSE(second.overlapsBox(BBox(V3(0.5f, 0.5f, 3.01f), V3(2, 2, 4))));

    kx::RayCounter counter;
    kx::Ray parent = makeRay(V3(0, 0, 0), V3(0, 0, 1));
    struct Case {
        float time;
        V3 origin;
        V3 direction;
        bool first;
        bool second;
        float distance;
    };
    // At time 0.75 step 1 is half done, so z = 1 + 0.5 * 2 = 2: from z = 10 the distance is 8, and
    // from z = -10 it is 12. Moving triangles ignore the single-sided flag, so the second of these
    // also hits.
    const Case cases[] = {
        {0.25f, V3(0.25f, 0.25f, 10), V3(0, 0, -1), true, false, 9.5f},   // z = 0.5
        {0.75f, V3(0.25f, 0.25f, 10), V3(0, 0, -1), false, true, 8.0f},   // z = 2
        {0.75f, V3(0.25f, 0.25f, -10), V3(0, 0, 1), false, true, 12.0f},  // the back of a single-sided face
        {0.5f, V3(0.25f, 0.25f, 10), V3(0, 0, -1), true, true, 9.0f},     // on the boundary: both steps
        {0.25f, V3(0.25f, 0.25f, 0.5f + 5e-7f), V3(0, 0, -1), false, false, 0}, // t below 1e-6
    };
    for (const Case& c : cases) {
        kx::Ray ray = makeRay(c.origin, c.direction);
        ray.time = c.time;
        ray.parent = &parent;
        kx::RayHit hit;
        hit.distance = 77.0f;
        EXPECT_EQ(first.intersect(ray, counter, hit, 100, nullptr), c.first) << c.time;
        if (c.first) {
            EXPECT_NEAR(hit.distance, c.distance, 1e-5f);
            EXPECT_EQ(hit.primitive, &primitive) << "moving hits report the motion triangle";
            EXPECT_EQ(hit.instance, &instance);
            // A hit on moving geometry marks the ray as dynamic, so its result counts as valid for
            // one time only.
            EXPECT_TRUE(ray.flags & kx::Ray::kFlagDynamic);
            EXPECT_TRUE(parent.flags & kx::Ray::kFlagDynamic) << "the mark spreads to ancestors";
        } else if (c.time > 0.5f) {
            EXPECT_EQ(hit.distance, 77.0f) << "outside its interval a step leaves the record";
        }
        EXPECT_EQ(second.intersect(ray, counter, hit, 100, nullptr), c.second) << c.time;
        if (c.second) {
            EXPECT_NEAR(hit.distance, c.distance, 1e-5f);
        }
        // Cleared so that the next case has to set the mark again and cannot pass on a leftover
        // one.
        parent.flags = 0;
    }
}

// The shape's own grid in object space, placed by an instance that doubles
// it and moves it to z = -5. Its second triangle leaves empty cells between.
class InstanceGridTest : public ::testing::Test {
protected:
    // The placement scales first and then moves, so object z becomes 2z - 5. The grid is built
    // with the identity matrix, which keeps it in object space, and the element carries the
    // instance that places it.
    InstanceGridTest()
        : shape(gridtest::makeTriangleShape(
              {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(9, 0, 0), V3(10, 0, 0), V3(9, 1, 0)})),
          placement(kx::Mtx4<float>().setTranslation(0, 0, -5) * kx::Mtx4<float>().setScale(2, 2, 2)),
          instance("twice", placement, shape.get(), nullptr, RenderStats()),
          shapeGrid(gridtest::buildTriangleGrid(instance, kx::Mtx4<float>(), true, 4, 25, 10.0f)),
          element(shapeGrid.get(), &instance) {}

    std::unique_ptr<kx::Shape> shape;
    kx::Mtx4<float> placement;
    kx::Instance instance;
    std::unique_ptr<kx::Grid> shapeGrid;
    kx::IntersectInstanceGrid element;
};

TEST_F(InstanceGridTest, DistancesComeBackInWorldUnits) {
    kx::RayCounter counter;
    kx::Ray ray = makeRay(V3(0.5f, 0.5f, 10), V3(0, 0, -1));
    kx::RayHit hit;
    ASSERT_TRUE(element.intersect(ray, counter, hit, 100, nullptr));
    // The triangle's plane lies at world z = -5, 15 below the origin. In object space the distance
    // is 7.5 and has to be scaled back. World x = 0.5 becomes object x = 0.25, which is u.
    EXPECT_NEAR(hit.distance, 15.0f, 1e-5f);
    EXPECT_NEAR(hit.u, 0.25f, 1e-6f);
    EXPECT_NEAR(hit.v, 0.25f, 1e-6f);
    EXPECT_EQ(hit.instance, &instance);
    EXPECT_EQ(hit.primitive, &shape->triangles[0]);
    // A limit of 14.9 is 7.45 in object units, just short of the 7.5 to the triangle.
    EXPECT_FALSE(element.intersect(ray, counter, hit, 14.9f, nullptr));
    EXPECT_EQ(hit.distance, -1.0f);
    EXPECT_EQ(ray.origin, V3(0.5f, 0.5f, 10)) << "the caller's ray is not moved";
    EXPECT_EQ(ray.sseBuffer, nullptr);

    kx::Ray shadow = makeRay(V3(0.5f, 0.5f, 10), V3(0, 0, -1), kx::RayShadow);
    const kx::Instance hidden("hidden", placement, shape.get(), nullptr, RenderStats(0));
    // Two elements can share one grid; the flags of the element's own instance decide whether its
    // rays are tested.
    const kx::IntersectInstanceGrid hiddenElement(shapeGrid.get(), &hidden);
    EXPECT_FALSE(hiddenElement.intersect(shadow, counter, hit, 100, nullptr));
    EXPECT_EQ(hit.distance, -1.0f);
}

TEST_F(InstanceGridTest, SharedGridSeesTheLimitInObjectUnits) {
    std::vector<gridtest::ProbeCall> log;
    const BBox wide(V3(-100, -100, -100), V3(100, 100, 100));
    gridtest::ProbeElement probe(1, wide, &log);
    kx::Intersectable* const list[] = {&probe};
    // One cell encloses everything, so the probe is asked exactly once and its log holds the
    // single limit that the grid passed down.
    const kx::Grid probeGrid(list, wide, 1.0f, 25, 0, 4, true);
    ASSERT_EQ(probeGrid.getCellCount(), 1u);
    const kx::IntersectInstanceGrid probed(&probeGrid, &instance);
    kx::RayCounter counter;
    kx::Ray ray = makeRay(V3(0.5f, 0.5f, 10), V3(0, 0, -1));
    kx::RayHit hit;
    EXPECT_FALSE(probed.intersect(ray, counter, hit, 10.0f, nullptr));
    ASSERT_EQ(log.size(), 1u);
    // The instance doubles lengths, so a world limit of 10 must arrive below as 5. Passed on
    // unscaled, it would accept hits up to twice too far away.
    EXPECT_NEAR(log[0].limit, 5.0f, 1e-5f);
    EXPECT_EQ(probe.lastOverride, &instance) << "the element's instance is the override below it";
}

TEST_F(InstanceGridTest, BoundsAndBinningFollowTheInstance) {
    BBox box;
    element.getBounds(box);
    BBox shapeBox;
    shapeGrid->getBounds(shapeBox);
    EXPECT_NEAR(box.min.x, 2 * shapeBox.min.x, 1e-5f);
    EXPECT_NEAR(box.max.y, 2 * shapeBox.max.y, 1e-5f);
    EXPECT_NEAR(box.min.z, 2 * shapeBox.min.z - 5, 1e-5f);
    // In object space this box surrounds (0.25, 0.25, 0), a point on the first triangle.
    EXPECT_TRUE(element.overlapsBox(BBox(V3(0.4f, 0.4f, -5.1f), V3(0.6f, 0.6f, -4.9f))));
    // World x from 10 to 12 is object x from 5 to 6, between the triangles at 0 to 1 and 9 to 10.
    // The box lies within the overall bounds, so the answer must come from the cells.
    EXPECT_FALSE(element.overlapsBox(BBox(V3(10, 0.4f, -5.1f), V3(12, 0.6f, -4.9f)))) << "over empty cells";
    // The element's figure includes the grid it refers to as well as its own size.
    EXPECT_GT(element.getMemoryUsage(), shapeGrid->getMemoryUsage());
}

} // namespace

namespace {

// Pack bounds are a shortcut only: a ray that may meet them must pass, or a
// hit would be lost. Zero direction components, origins inside or on a face,
// and the distance limit.
TEST(PackBounds, RaysThatMayMeetTheBoundsAlwaysPass) {
    const kx::PackBounds bounds{{0, 0, 0}, {1, 1, 1}};
    struct Case {
        V3 origin;
        V3 direction;
        float limit;
        bool passes;
    };
    // The limit is inclusive: the near face is 2 away, so 2.0 passes and 1.9 does not. The last
    // ray only grazes an edge: x is within 0 to 1 for t from 1 to 2 and y for t from 1/3 to 1, so
    // the two share the single value t = 1.
    const Case cases[] = {
        {V3(0.5f, 0.5f, -2), V3(0, 0, 1), 100, true},   // zero x and y components, inside their slabs
        {V3(0.5f, 1.5f, -2), V3(0, 0, 1), 100, false},  // parallel, beside the box
        {V3(0.5f, 0.5f, 0.5f), V3(1, 0, 0), 100, true}, // from inside
        {V3(0, 0.5f, -2), V3(0, 0, 1), 100, true},      // in the plane of a face
        {V3(1, 1, -2), V3(0, 0, -1), 100, false},       // pointing away
        {V3(0.5f, 0.5f, -2), V3(0, 0, 1), 1.9f, false}, // the limit before the box
        {V3(0.5f, 0.5f, -2), V3(0, 0, 1), 2.0f, true},  // the limit at its face
        {V3(-1, -1, -1), V3(1, 1, 1), 100, true},       // through two corners
        {V3(2, -0.5f, 0.5f), V3(-1, 1.5f, 0), 100, true},
    };
    for (const Case& c : cases) {
        const kx::BoundsRay ray = kx::makeBoundsRay(c.origin, c.direction);
        EXPECT_EQ(kx::mayHitBounds(bounds, ray, c.limit), c.passes)
            << c.origin.x << "," << c.origin.y << " limit " << c.limit;
    }
}

// Coded reference bounds must hold the bounds they were made from, however
// the codes round, or the four-wide test could drop a lane a ray hits.
TEST(ReferenceBounds, CodesHoldTheirBounds) {
    kx::MersenneTwister mt(11);
    const auto uniform = [&mt](float lo, float hi) { return lo + (hi - lo) * mt.nextFloat(); };
    // Covers box sizes from tiny to large. Around a far offset the smallest reach spans few float
    // steps, so rounding in both the frame and the codes comes into play.
    for (const float reach : {1.0f, 3e-4f, 2e4f}) {
        const float offset = uniform(-100, 100);
        std::vector<kx::PackBounds> boxes;
        float lo[3] = {INFINITY, INFINITY, INFINITY};
        float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (int b = 0; b < 64; ++b) {
            kx::PackBounds box{};
            for (int a = 0; a < 3; ++a) {
                const float x = offset + uniform(-reach, reach);
                // Some boxes are flat, some touch the frame's ends.
                const float size = b % 4 == 0 ? 0.0f : uniform(0, reach * 0.1f);
                box.lo[a] = x;
                box.hi[a] = x + size;
                lo[a] = std::min(lo[a], box.lo[a]);
                hi[a] = std::max(hi[a], box.hi[a]);
            }
            boxes.push_back(box);
        }
        // The frame has to span all the boxes before any of them can be coded, hence the separate
        // second pass.
        const kx::BoundsFrame frame = kx::makeBoundsFrame(lo, hi);
        for (const kx::PackBounds& box : boxes) {
            kx::ReferenceBlock block{};
            // The codes go into lane 2 and are read back from index 2, which also shows that the
            // lane argument selects the slot.
            kx::encodeReferenceBounds(frame, box, block, 2);
            for (int a = 0; a < 3; ++a) {
                // Lower codes may only round down and upper codes only up. The decoded box can be
                // larger than the original, never smaller, and this holds for flat boxes too.
                EXPECT_LE(kx::decodeLowerBound(frame, a, block.lo[a][2]), box.lo[a]) << "reach " << reach;
                EXPECT_GE(kx::decodeUpperBound(frame, a, block.hi[a][2]), box.hi[a]) << "reach " << reach;
            }
        }
    }
    // An axis the codes cannot cover spans everything.
    const float lo[3] = {0, -INFINITY, 0};
    const float hi[3] = {1, 1, 0};
    const kx::BoundsFrame frame = kx::makeBoundsFrame(lo, hi);
    kx::ReferenceBlock block{};
    kx::encodeReferenceBounds(frame, kx::PackBounds{{0, -INFINITY, 0}, {1, 1, 0}}, block, 0);
    for (const int a : {1, 2}) {
        EXPECT_EQ(kx::decodeLowerBound(frame, a, block.lo[a][0]), -INFINITY) << a;
        EXPECT_EQ(kx::decodeUpperBound(frame, a, block.hi[a][0]), INFINITY) << a;
    }
}

// The four-wide test on coded bounds lets through every ray the one-box test
// lets through on the bounds they hold, lane by lane, and still rejects the
// rays that plainly miss.
TEST(ReferenceBounds, FourWideTestPassesWhatTheBoxTestPasses) {
    const kx::PackBounds lanes[4] = {
        {{0, 0, 0}, {1, 1, 1}},
        {{0.25f, 0.25f, 0.5f}, {0.75f, 0.75f, 0.5f}}, // flat in z
        {{2, 2, 2}, {2.001f, 2.001f, 2.001f}},       // tiny, at the frame's top
        {{-1, 0, 0}, {0, 0.1f, 0.1f}},                // at the frame's bottom
    };
    float lo[3] = {INFINITY, INFINITY, INFINITY};
    float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const kx::PackBounds& box : lanes)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], box.lo[a]);
            hi[a] = std::max(hi[a], box.hi[a]);
        }
    const kx::BoundsFrame frame = kx::makeBoundsFrame(lo, hi);
    kx::ReferenceBlock block{};
    for (int lane = 0; lane < 4; ++lane) kx::encodeReferenceBounds(frame, lanes[lane], block, lane);
    struct Case {
        V3 origin;
        V3 direction;
        float limit;
        uint32_t mustPass; // lanes the ray plainly meets
        uint32_t mustFail; // lanes it plainly misses
    };
    // Bit n of a mask stands for lane n, so 0x3 means lanes 0 and 1. A lane in neither mask is too
    // close to call: the diagonal ray touches lane 3 only at the corner (0, 0, 0), at t = 3.
    const Case cases[] = {
        {V3(0.5f, 0.5f, -2), V3(0, 0, 1), 100, 0x3, 0xC},   // zero x and y components
        {V3(0.5f, 0.5f, -2), V3(0, 0, 1), 2.0f, 0x1, 0xE},  // the limit at the first face
        {V3(0.5f, 0.5f, -2), V3(0, 0, 1), 1.9f, 0x0, 0xF},  // the limit before every box
        {V3(0.5f, 0.5f, 0.5f), V3(1, 0, 0), 100, 0x3, 0xC}, // from inside, along the flat lane's plane
        {V3(0, 0.05f, 0.05f), V3(0, 1, 0), 100, 0x9, 0x6},  // on the faces the first and last share
        {V3(-3, -3, -3), V3(1, 1, 1), 100, 0x7, 0x0},       // along the diagonal
        {V3(2.0005f, 2.0005f, 9), V3(0, 0, -1), 100, 0x4, 0xB},
        {V3(5, 5, 5), V3(1, 0, 0), 100, 0x0, 0xF},          // pointing away
    };
    for (const Case& c : cases) {
        const kx::BoundsRay ray = kx::makeBoundsRay(c.origin, c.direction);
        // The ray is brought into the frame once, and the block's codes are then tested against it
        // without decoding them into boxes.
        const uint32_t pass = kx::mayHitReferenceBounds(block, kx::makeLaneBoundsRay(ray, frame), c.limit);
        for (int lane = 0; lane < 4; ++lane) {
            const bool box = kx::mayHitBounds(lanes[lane], ray, c.limit);
            const bool passes = (pass >> lane) & 1u;
            // The coded test may let through more than the exact one but never less. The next
            // check holds the exact test to the hand-made mask, and the last keeps the coded
            // bounds from growing so loose that they reject nothing.
            EXPECT_TRUE(passes || !box) << "lane " << lane << " from " << c.origin.x;
            EXPECT_TRUE(box || !((c.mustPass >> lane) & 1u)) << "lane " << lane << " from " << c.origin.x;
            EXPECT_FALSE(passes && ((c.mustFail >> lane) & 1u)) << "lane " << lane << " from " << c.origin.x;
        }
    }
}

} // namespace

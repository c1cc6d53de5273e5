/*
 * Shoots rays at one render-time displaced triangle and checks the distances, barycentrics and
 * normals against heights known in advance or a brute-force tessellation. A HeightField supplies
 * the displacement, its bounds and the lattice settings; a DisplacedPlane ties it to a material,
 * shape and instance, from which most tests build their element. Field, plane and element are
 * declared in that order because each is given the address of the one before. The cache tests run
 * in threads of their own, since the cache is reached through per-thread data.
 */
#include "raytrace/DisplacedTriangle.h"

#include "config/ADSSettings.h"
#include "core/ThreadData.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/DisplacedHitCache.h"
#include "raytrace/DisplacementMethod.h"
#include "raytrace/DisplacementQuery.h"
#include "raytrace/MicroTriangleSettings.h"
#include "raytrace/base/Ray.h"
#include "raytrace/base/RayCounter.h"
#include "scene/Instance.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "shading/interfaces/DisplacementShaderInterface.h"
#include "shading/interfaces/MaterialInterface.h"
#include "GridTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using V3 = kx::Vec3<float>;
using gridtest::makeRay;

// A render-time displacement given as a height over the barycentric point.
class HeightField final : public kx::DisplacementShaderInterface,
                          public kx::DisplacementMethodInterface,
                          public kx::MicroTriangleSettingsInterface {
public:
    // The bounds are not checked against the function, so the caller must pass a low and high that
    // enclose its heights, such as 0.05 and 0.55 for 0.3 + 0.25 sin cos.
    HeightField(std::function<float(float, float)> height, float low, float high, kx::MicroTriangleSettings mt)
        : DisplacementShaderInterface("height"), height(std::move(height)), low(low), high(high), mt(mt) {}
    float displacementAtPoint(const kx::Vec2<float>&, const kx::Vec2<float>&, const kx::Vec2<float>&,
                              const V3&) const override {
        // Does not consult the height function: a lookup through this entry sees a flat surface.
        return 0;
    }
    float displacementAtHit(const kx::DisplacementQuery& q, const kx::Ray&) const override {
        // The height depends on the barycentrics alone, not on the ray, so bruteForce can evaluate
        // a lattice corner without one and still get the same value.
        return height(q.u, q.v);
    }
    void displacementBounds(float& minimum, float& maximum) const override { minimum = low, maximum = high; }
    void displacementBoundsForTriangle(float& minimum, float& maximum, const kx::Triangle&,
                                       const kx::Instance*) const override {
        minimum = low, maximum = high;
    }
    int32_t getDisplacementMethod() const override { return kRenderTime; }
    const kx::MicroTriangleSettings& getMicroTriangleSettings() const override { return mt; }

    std::function<float(float, float)> height;
    float low, high;
    kx::MicroTriangleSettings mt;
};

// With lod off the lattice size does not follow the ray's footprint. The brute-force comparison
// needs this, because it tessellates with a count of its own that has to match.
kx::MicroTriangleSettings fixedLattice(int32_t n) {
    kx::MicroTriangleSettings s;
    s.maxTriangles = n;
    s.lod = false;
    return s;
}

// One triangle (0,0,0) (4,0,0) (0,4,0) facing +z, placed by one instance.
struct DisplacedPlane {
    // The instance comes last because it is given the addresses of the shape and the material. For
    // the same reason a plane must not be moved once built: its material would then live
    // elsewhere.
    explicit DisplacedPlane(HeightField& field) : material("m", nullptr, nullptr, &field) {
        shape = gridtest::makeTriangleShape({V3(0, 0, 0), V3(4, 0, 0), V3(0, 4, 0)}, "plane");
        instance = std::make_unique<kx::Instance>("ground", kx::Mtx4<float>(), shape.get(), &material,
                                                  kx::RenderStats());
    }
    const kx::Triangle& triangle() const { return shape->triangles.front(); }

    kx::MaterialInterface material;
    std::unique_ptr<kx::Shape> shape;
    std::unique_ptr<kx::Instance> instance;
};

// The nearest crossing (t > 0.001) of the n x n micro-triangles of the
// field, built corner by corner: what the lattice walk must find.
float bruteForce(const HeightField& field, int n, const V3& o, const V3& d) {
    // u runs towards the second vertex, v towards the third, and the height is added along +z.
    // With n = 16, corner(8, 4) has u = 0.5 and v = 0.25 and lies at (2, 1, height).
    const auto corner = [&](int a, int b) {
        const float u = static_cast<float>(a) / n, v = static_cast<float>(b) / n;
        return V3(4 * u, 4 * v, field.height(u, v));
    };
    // Returned unchanged when nothing is crossed, so callers compare with FLT_MAX to recognize a
    // miss.
    float best = FLT_MAX;
    const auto test = [&](const V3& a, const V3& b, const V3& c) {
        float t, u, v;
        kx::triangleRayParameters(o, d, a, b - a, c - a, t, u, v);
        // The small slack on the barycentrics keeps a ray through a shared edge from slipping
        // between two neighbours. A NaN from a degenerate case fails the comparisons and leaves
        // the best distance alone.
        if (u >= -1e-6f && v >= -1e-6f && u + v <= 1 + 1e-6f && t > 0.001f && t < best) best = t;
    };
    // Row i holds n - i lower triangles and n - i - 1 upper ones, since the cell at the hypotenuse
    // has no upper half. For n = 16 that is 136 + 120 = 256 = n x n.
    for (int i = 0; i < n; ++i)
        for (int j = 0; i + j < n; ++j) {
            test(corner(j, i), corner(j + 1, i), corner(j, i + 1));
            if (i + j < n - 1) test(corner(j + 1, i), corner(j + 1, i + 1), corner(j, i + 1));
        }
    return best;
}

TEST(DisplacedTriangle, ConstantDisplacementHitsAtTheDisplacedHeight) {
    // The displaced surface is a plane, so the results must not depend on the lattice size, from a
    // single micro-triangle up to 100 per edge.
    for (const int32_t n : {1, 7, 100}) {
        HeightField field([](float, float) { return 0.5f; }, 0.5f, 0.5f, fixedLattice(n));
        DisplacedPlane plane(field);
        const kx::IntersectDisplaceTriangle element(&plane.triangle(), plane.instance.get());
        kx::RayCounter counter;
        for (const V3 start : {V3(1, 1, 3), V3(0.2f, 3.5f, 3), V3(2.5f, 0.3f, 3)}) {
            kx::Ray ray = makeRay(start, V3(0, 0, -1));
            kx::RayHit hit;
            ASSERT_TRUE(element.intersect(ray, counter, hit, FLT_MAX, nullptr)) << n;
            // From z = 3 down to the surface at 0.5 is 2.5. The barycentrics are x / 4 and y / 4,
            // so the start (0.2, 3.5) must give 0.05 and 0.875.
            EXPECT_NEAR(hit.distance, 2.5f, 1e-4f);
            EXPECT_NEAR(hit.u, start.x / 4, 1e-4f);
            EXPECT_NEAR(hit.v, start.y / 4, 1e-4f);
            EXPECT_EQ(hit.hasNormal, 1);
            EXPECT_NEAR(hit.normal.z, 1.0f, 1e-5f);
            EXPECT_EQ(hit.source, &element);
            // A limit at or before the hit turns it into a miss.
            EXPECT_FALSE(element.intersect(ray, counter, hit, 2.5f - 1e-3f, nullptr));
            // A miss overwrites the distance with -1, so a hit record used again does not keep the
            // distance of the earlier hit.
            EXPECT_EQ(hit.distance, -1.0f);
        }
        // Straight down through lattice vertices and edges: no cracks.
        for (int a = 1; a < 40; ++a) {
            // The points run along a slanted line that ends on the base edge near (3.9, 0). With n
            // = 100 the lattice lines are 0.04 apart, so each even a puts x on one of them, up to
            // rounding.
            const float x = 0.1f * static_cast<float>(a);
            const float y = 3.9f - x;
            kx::Ray ray = makeRay(V3(x, y * 0.5f, 3), V3(0, 0, -1));
            kx::RayHit hit;
            ASSERT_TRUE(element.intersect(ray, counter, hit, FLT_MAX, nullptr)) << n << " " << x;
            EXPECT_NEAR(hit.distance, 2.5f, 1e-4f);
        }
        kx::RayHit hit;
        // Beside the shell, and through one corner edge only (one crossing).
        kx::Ray beside = makeRay(V3(3, 3, 3), V3(0, 0, -1));
        // At (3, 3) the barycentrics add up to 1.5, beyond the hypotenuse, although each one alone
        // is in range.
        EXPECT_FALSE(element.intersect(beside, counter, hit, FLT_MAX, nullptr));
        EXPECT_EQ(hit.distance, -1.0f);
        // Leaving the shell before the origin.
        kx::Ray away = makeRay(V3(1, 1, 3), V3(0, 0, 1));
        EXPECT_FALSE(element.intersect(away, counter, hit, FLT_MAX, nullptr));
    }
}

// Compares the lattice walk with bruteForce on a wavy surface. The 16 given to the field and the
// 16 given to bruteForce must stay equal, or the two would trace different tessellations.
TEST(DisplacedTriangle, WalkMatchesABruteForceTessellation) {
    HeightField field([](float u, float v) { return 0.3f + 0.25f * std::sin(9 * u) * std::cos(7 * v); }, 0.05f,
                      0.55f, fixedLattice(16));
    DisplacedPlane plane(field);
    const kx::IntersectDisplaceTriangle element(&plane.triangle(), plane.instance.get());
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    kx::RayCounter counter;
    int hits = 0;
    for (int r = 0; r < 400; ++r) {
        // Steep and oblique rays, starting above or inside the shell.
        const float u = unit(rng) * 0.9f, v = unit(rng) * (0.9f - u);
        // u + v stays below 0.9, which keeps targets off the hypotenuse, and 0.3 is the middle of
        // the shell from 0.05 to 0.55.
        const V3 target(4 * u, 4 * v, 0.3f);
        V3 d(unit(rng) - 0.5f, unit(rng) - 0.5f, -0.3f - unit(rng));
        vec3Normalize(d);
        // Every fourth ray starts only 0.2 before its target, at a height of at most 0.3 + 0.2 =
        // 0.5 and so inside the shell. The others start 3 back, above it.
        const float back = r % 4 == 0 ? 0.2f : 3.0f;
        const V3 o = target - d * back;
        kx::Ray ray = makeRay(o, d);
        kx::RayHit hit;
        const float expected = bruteForce(field, 16, o, d);
        const bool found = element.intersect(ray, counter, hit, FLT_MAX, nullptr);
        if (expected == FLT_MAX) continue;
        ASSERT_TRUE(found) << r;
        EXPECT_NEAR(hit.distance, expected, 1e-3f) << r;
        ++hits;
    }
    // Rays without a brute-force crossing were skipped, so this count makes sure that enough real
    // comparisons took place.
    EXPECT_GT(hits, 300);
    // Nearly level rays from beside the triangle enter through the sides.
    int sideHits = 0;
    for (int r = 0; r < 200; ++r) {
        const float u = unit(rng) * 0.9f, v = unit(rng) * (0.9f - u);
        const V3 target(4 * u, 4 * v, 0.1f + 0.2f * unit(rng));
        const float angle = 6.2831853f * unit(rng);
        V3 d(std::cos(angle), std::sin(angle), -0.01f - 0.03f * unit(rng));
        vec3Normalize(d);
        // Stepping back 8 units puts the origin outside the triangle for any angle, because its
        // longest side is only about 5.66.
        const V3 o = target - d * 8.0f;
        kx::Ray ray = makeRay(o, d);
        kx::RayHit hit;
        const float expected = bruteForce(field, 16, o, d);
        const bool found = element.intersect(ray, counter, hit, FLT_MAX, nullptr);
        // Stricter than the loop above: where brute force finds nothing, the walk must report a
        // miss too.
        if (expected == FLT_MAX) {
            EXPECT_FALSE(found) << r;
            continue;
        }
        ASSERT_TRUE(found) << r;
        EXPECT_NEAR(hit.distance, expected, 1e-3f) << r;
        ++sideHits;
    }
    EXPECT_GT(sideHits, 100);
}

// The subdivision follows the ray's footprint but is held between 1 and maxTriangles. Maxima of 0
// and -3 must still give one micro-triangle, so that the surface does not vanish.
TEST(DisplacedTriangle, LatticeSizeIsClampedForBrokenFootprintsAndMaxima) {
    for (const int32_t maximum : {100, 0, -3}) {
        kx::MicroTriangleSettings lod;
        lod.maxTriangles = maximum;
        HeightField field([](float, float) { return 0.0f; }, 0, 0, lod);
        DisplacedPlane plane(field);
        const kx::IntersectDisplaceTriangle element(&plane.triangle(), plane.instance.get());
        kx::Ray ray = makeRay(V3(1, 1, 2), V3(0, 0, -1)); // no differentials: footprint 0
        // A zero footprint sets no limit to the detail, so the maximum itself is the answer: 100
        // for the first case.
        EXPECT_EQ(element.getSubdivision(ray, 2.0f), maximum < 1 ? 1 : maximum);
        // Offsets of 0.5 along x and along y span an area of 0.25, the divisor in the root below;
        // the result is cut down to 9, not rounded to 10.
        ray.dOdx = V3(0.5f, 0, 0);
        ray.dOdy = V3(0, 0.5f, 0);
        // sqrt(16 x 1.5 / 0.25) = 9.79...
        EXPECT_EQ(element.getSubdivision(ray, 2.0f), maximum < 1 ? 1 : 9);
        kx::RayCounter counter;
        kx::RayHit hit;
        ASSERT_TRUE(element.intersect(ray, counter, hit, FLT_MAX, nullptr));
        EXPECT_NEAR(hit.distance, 2.0f, 1e-4f);
    }
}

TEST(DisplacedTriangle, HitCacheServesOneRayAndNotAReusedOne) {
    HeightField field([](float, float) { return 0.5f; }, 0.5f, 0.5f, fixedLattice(8));
    DisplacedPlane plane(field);
    const kx::IntersectDisplaceTriangle element(&plane.triangle(), plane.instance.get());
    // Thread data belongs to the calling thread, so a separate thread keeps the cache away from
    // the other tests.
    std::thread([&] {
        kx::TLSData data;
        kx::DisplacedHitCache cache(64);
        data.displacementCache = &cache;
        kx::initThreadData(&data);
        kx::RayCounter counter;
        kx::RayHit hit;
        kx::Ray ray = makeRay(V3(1, 1, 3), V3(0, 0, -1));
        ASSERT_TRUE(element.intersect(ray, counter, hit, FLT_MAX, nullptr));
        ASSERT_TRUE(element.intersect(ray, counter, hit, 10.0f, nullptr));
        // The first trace looks the ray up in vain and the second is answered from the cache: two
        // lookups, one hit.
        EXPECT_EQ(cache.getLookups(), 2u);
        EXPECT_EQ(cache.getHits(), 1u);
        // The known hit at 2.5 lies beyond this limit of 2, so the limit must apply to cached
        // results as well.
        EXPECT_FALSE(element.intersect(ray, counter, hit, 2.0f, nullptr));
        // Assignment keeps the serial: the cache must still see a new ray.
        const int32_t serial = ray.serial;
        ray = makeRay(V3(3, 3, 3), V3(0, 0, -1));
        ASSERT_EQ(ray.serial, serial);
        // The new ray passes beside the triangle. An entry matched by serial alone would wrongly
        // return the hit of the old ray.
        EXPECT_FALSE(element.intersect(ray, counter, hit, FLT_MAX, nullptr));
        // Takes the thread data back before data and cache, both locals of this lambda, are
        // destroyed.
        kx::initThreadData(nullptr);
    }).join();
}

// A fresh thread has no thread data, so the element must do without the cache and still find 3 -
// 0.25 = 2.75.
TEST(DisplacedTriangle, ThreadWithoutCacheTracesUncached) {
    HeightField field([](float, float) { return 0.25f; }, 0.25f, 0.25f, fixedLattice(4));
    DisplacedPlane plane(field);
    const kx::IntersectDisplaceTriangle element(&plane.triangle(), plane.instance.get());
    std::thread([&] {
        EXPECT_EQ(kx::getThreadData(), nullptr);
        kx::RayCounter counter;
        kx::RayHit hit;
        kx::Ray ray = makeRay(V3(1, 1, 3), V3(0, 0, -1));
        ASSERT_TRUE(element.intersect(ray, counter, hit, FLT_MAX, nullptr));
        EXPECT_NEAR(hit.distance, 2.75f, 1e-4f);
    }).join();
}

TEST(DisplacedTriangle, MicroTrianglePointAndCurvedOffset) {
    HeightField field([](float u, float v) { return u + 2 * v; }, 0, 2, fixedLattice(10));
    DisplacedPlane plane(field);
    kx::Ray ray = makeRay(V3(0, 0, 5), V3(0, 0, -1));
    V3 position, normal;
    // The field is linear, so the lattice reproduces it exactly.
    getMicroTrianglePointNormal(ray, &field, *plane.instance, plane.triangle(), kx::Vec2<float>(0.33f, 0.21f),
                                position, normal);
    // x = 4 x 0.33 and y = 4 x 0.21, while the height is 0.33 + 2 x 0.21 = 0.75.
    EXPECT_NEAR(position.x, 1.32f, 1e-4f);
    EXPECT_NEAR(position.y, 0.84f, 1e-4f);
    EXPECT_NEAR(position.z, 0.75f, 1e-4f);
    EXPECT_NEAR(normal.length(), 1.0f, 1e-5f);
    // Normals along the face normal: the curved surface is the flat one.
    EXPECT_NEAR(kx::computePNTriangleOffset(kx::Vec2<float>(0.3f, 0.3f), plane.triangle(), *plane.instance), 0.0f,
                1e-6f);
}

TEST(DisplacedTriangle, CompleteGridTracesDisplacedInstancesAndTheirFlatVariants) {
    HeightField field([](float, float) { return 0.5f; }, 0.5f, 0.5f, fixedLattice(6));
    kx::MaterialInterface material("m", nullptr, nullptr, &field);
    kx::Scene scene;
    auto shape = gridtest::makeTriangleShape({V3(0, 0, 0), V3(4, 0, 0), V3(0, 4, 0)}, "plane");
    // The pointer is taken before the move hands ownership to the scene; the instance and the grid
    // use the same shape afterwards.
    kx::Shape* raw = shape.get();
    scene.addShape(std::move(shape));
    scene.addInstance(std::make_unique<kx::Instance>("ground", kx::Mtx4<float>(), raw, &material, kx::RenderStats()),
                      {}, 2);
    kx::ADSSettings settings;
    const kx::CompleteGrid grid(&scene, &settings, nullptr, true, nullptr, nullptr);
    // Once displaced, once flat.
    EXPECT_EQ(grid.getPrimitiveCount(), 2);
    kx::RayCounter counter;
    kx::RayHit hit;
    kx::Ray ray = makeRay(V3(1, 1, 3), V3(0, 0, -1));
    ASSERT_TRUE(grid.intersect(ray, hit, counter));
    EXPECT_NEAR(hit.distance, 2.5f, 1e-4f);
    // Same path as the first ray, but against the flat variant: the hit moves from 2.5 to 3, the
    // distance to the undisplaced plane at z = 0.
    kx::Ray flat = makeRay(V3(1, 1, 3), V3(0, 0, -1));
    ASSERT_TRUE(grid.intersectUndisplaced(flat, hit, FLT_MAX, counter));
    EXPECT_NEAR(hit.distance, 3.0f, 1e-4f);
}

} // namespace

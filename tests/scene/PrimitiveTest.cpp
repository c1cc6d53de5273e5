/*
 * Checks triangle, cylinder and point primitives on tiny shapes whose results can be worked out by
 * hand. A test fills a vertex list and moves it into a shape factory, then queries the primitives
 * the shape holds. Derivative tests also place the shape in an instance, which borrows the shape
 * and so must not outlive it. UV derivatives go through a plane cache found in the calling
 * thread's data, so the cache test runs its queries on threads with and without one.
 */
#include "core/Thread.h"
#include "core/ThreadData.h"
#include "raytrace/base/Ray.h"
#include "scene/BarycentricPlaneCache.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/PointPrimitive.h"
#include "scene/Primitive.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

void expectNear(const V3& actual, const V3& expected, const char* what, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

void expectNear(const V2& actual, const V2& expected, const char* what, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

// One triangle over three vertices with colours and two UV sets: set 0 is
// the position divided by the triangle's size (so u = x / size, v = y /
// size), set 1 puts every corner at (0.5, 0.5).
struct TriangleFixture {
    // The normals parameter accepts only an array of exactly three. Its default is a static member
    // declared further down, which is allowed because default arguments are resolved once the
    // class is complete.
    explicit TriangleFixture(float size = 3.0f, const V3 (&normals)[3] = kDefaultNormals) {
        // The list is sized up front for three vertices and two UV sets. The last argument is true
        // in the lists here that are given colours.
        auto list = std::make_unique<kx::VertexList>(3, 2, 0, true);
        const V3 positions[3] = {V3(0, 0, 0), V3(size, 0, 0), V3(0, size, 0)};
        // Tangents and bitangents hand out the axes in different orders, so reading the wrong
        // array or the wrong corner changes the interpolated sum.
        const V3 tangents[3] = {V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1)};
        const V3 bitangents[3] = {V3(0, 0, 1), V3(1, 0, 0), V3(0, 1, 0)};
        const kx::Color colors[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}};
        for (uint64_t i = 0; i < 3; ++i) {
            list->setVertex(i, positions[i], normals[i]);
            list->setUVTangent(i, 0, V2(positions[i].x / size, positions[i].y / size), tangents[i], bitangents[i]);
            list->setUVTangent(i, 1, V2(0.5f, 0.5f), V3(), V3());
            list->setColor(i, colors[i]);
        }
        const uint32_t indices[] = {0, 1, 2};
        // One material entry per triangle, and null is accepted.
        kx::MaterialInterface* const materials[] = {nullptr};
        shape = kx::Shape::createTriangles("tri", std::move(list), indices, materials);
    }
    [[nodiscard]] const kx::Triangle& triangle() const { return shape->triangles[0]; }
    // The shape stays owned by the fixture and the instance receives a bare pointer, so the
    // fixture must live as long as the result is used.
    [[nodiscard]] std::unique_ptr<kx::Instance> place(const kx::Mtx4<float>& m) const {
        return std::make_unique<kx::Instance>("inst", m, shape.get(), nullptr, kx::RenderStats());
    }

    static constexpr V3 kDefaultNormals[3] = {V3(0, 0, 1), V3(1, 0, 0), V3(0, 1, 0)};
    std::unique_ptr<kx::Shape> shape;
};

// Runs `body` on a thread of its own whose per-thread data holds `cache`
// (or no data at all when `cache` is null).
void onThreadWithCache(kx::BarycentricPlaneCache* cache, const std::function<void()>& body) {
    // The join at the end lets the lambda capture by reference, and lets the caller read the
    // cache's counters as soon as this function returns.
    std::thread([&] {
        if (!cache) {
            body();
            return;
        }
        kx::TLSData data;
        data.interpolationCache = cache;
        // Must exist before `body` runs: it makes `data` the current thread's data. Both live on
        // this thread's stack, so `body` must not keep pointers to them.
        kx::DummyThread self(&data);
        body();
    }).join();
}

TEST(Triangle, InterpolatesEveryPerVertexValueWithCornerZeroWeighingTheRest) {
    const TriangleFixture f;
    const kx::Triangle& t = f.triangle();
    // Corner 1 weighs 0.25, corner 2 weighs 0.5 and corner 0 the remaining 0.25. These weights are
    // exact in binary, so the results can be compared with `EXPECT_EQ`.
    const V2 b(0.25f, 0.5f);
    EXPECT_EQ(t.interpolatePosition(b), V3(0.75f, 1.5f, 0));
    EXPECT_EQ(t.interpolateNormal(b), V3(0.25f, 0.5f, 0.25f)); // not normalised
    EXPECT_EQ(t.interpolateUV(0, b), V2(0.25f, 0.5f));
    EXPECT_EQ(t.interpolateTangent(0, b), V3(0.25f, 0.25f, 0.5f));
    EXPECT_EQ(t.interpolateBitangent(0, b), V3(0.25f, 0.5f, 0.25f));
    const kx::Color c = t.interpolateColor(b);
    EXPECT_EQ(c.r, 0.25f);
    EXPECT_EQ(c.g, 0.25f);
    EXPECT_EQ(c.b, 0.5f);
    // Alpha is 1, 1 and 0 at the corners: 0.25 + 0.25 + 0 = 0.5.
    EXPECT_EQ(c.a, 0.5f);
    // Here the corner comes first and the UV set second, the reverse order of thinking from
    // `interpolateUV`, which takes the set first. Swapped, this call would return (0.5, 0.5).
    EXPECT_EQ(t.getUV(1, 0), V2(1, 0));
    EXPECT_EQ(t.getNormal(1), V3(1, 0, 0));
}

TEST(Triangle, CentroidUsesTheStoredThirdNotTheExactOne) {
    const TriangleFixture f;
    const V3 c = f.triangle().getCentroid();
    // The expected value is 0.999999. The tolerance of a few units in the last place is far
    // smaller than the gap to 1, so an exact third would fail.
    EXPECT_FLOAT_EQ(c.x, 3.0f * 0.333333f);
    EXPECT_FLOAT_EQ(c.y, 3.0f * 0.333333f);
    EXPECT_NE(c.x, 1.0f);
    EXPECT_EQ(c.z, 0.0f);
}

TEST(Triangle, FaceNormalAreaAndVertices) {
    const TriangleFixture f;
    const kx::Triangle& t = f.triangle();
    // The normal is the plain cross product of (3, 0, 0) and (0, 3, 0), not a unit vector. Half
    // its length is the area, 4.5.
    EXPECT_EQ(t.getFaceNormal(), V3(0, 0, 9));
    EXPECT_FLOAT_EQ(t.getArea(), 4.5f);
    kx::Mtx4<float> m;
    m.setScale(2, 2, 2);
    m.m[12] = 7; // translation does not change the area
    // Doubling both edges multiplies the area by four: 4.5 * 4 = 18.
    EXPECT_FLOAT_EQ(t.getArea(m), 18.0f);

    V3 p0, p1, p2;
    ASSERT_TRUE(t.getVertices(p0, p1, p2));
    EXPECT_EQ(p1, V3(3, 0, 0));
    EXPECT_EQ(p2, V3(0, 3, 0));
    EXPECT_EQ(t.getUVSetCount(), 2u);
    EXPECT_EQ(t.toString(), "Triangle: (0, 0, 0) (3, 0, 0) (0, 3, 0)");
}

TEST(Triangle, TangentsFollowTheUVLayoutAndFlipOnMirroredUVs) {
    struct Case {
        V2 uv1, uv2;
        bool oddUVFlipping;
        V3 tangent, bitangent;
    };
    // Corners (0,0,0), (2,0,0), (0,3,0); uv0 is (0, 0).
    const Case cases[] = {
        {V2(1, 0), V2(0, 1), true, V3(2, 0, 0), V3(0, 3, 0)},
        {V2(0, 1), V2(1, 0), false, V3(0, 3, 0), V3(2, 0, 0)},   // mirrored, kept
        {V2(0, 1), V2(1, 0), true, V3(0, -3, 0), V3(-2, 0, 0)},  // mirrored, flipped
        {V2(2, 0), V2(0, 0.5f), true, V3(1, 0, 0), V3(0, 6, 0)}, // scaled UVs
        {V2(1, 1), V2(2, 2), false, V3(0, 0, 0), V3(0, 0, 0)},   // degenerate
    };
    // The tangent is the position change per unit of u, the bitangent per unit of v. In the scaled
    // case u grows by 2 over 2 units of x, giving (1, 0, 0), and v by 0.5 over 3 units of y,
    // giving (0, 6, 0). Flipping negates both vectors, and only when the UV winding is mirrored.
    // The degenerate UVs have determinant 1 * 2 - 1 * 2 = 0 and yield zero vectors.
    for (const Case& c : cases) {
        V3 t, b;
        computeTriangleTangents(V3(0, 0, 0), V3(2, 0, 0), V3(0, 3, 0), V2(0, 0), c.uv1, c.uv2, t, b,
                                c.oddUVFlipping);
        expectNear(t, c.tangent, "tangent");
        expectNear(b, c.bitangent, "bitangent");
    }

    const TriangleFixture f;
    V3 t, b;
    // In set 0, u covers 0 to 1 over 3 units of x, hence a length of 3.
    f.triangle().computeTangentFrame(t, b, 0, true);
    expectNear(t, V3(3, 0, 0), "tangent of set 0");
    expectNear(b, V3(0, 3, 0), "bitangent of set 0");
}

TEST(Triangle, UVDerivativesFollowTheInstanceAndRefuseMissingSets) {
    const TriangleFixture f;
    const kx::Triangle& t = f.triangle();
    kx::Mtx4<float> scale;
    scale.setScale(2, 2, 2);
    const auto identity = f.place(kx::Mtx4<float>());
    const auto doubled = f.place(scale);

    V2 dx, dy;
    // The two directions are world-space steps and the results are the UV changes along them. With
    // u = x / 3, one unit along x changes u by a third.
    ASSERT_TRUE(t.getUVDerivatives(dx, dy, V3(1, 0, 0), V3(0, 1, 0), 0, *identity));
    expectNear(dx, V2(1.0f / 3, 0), "identity dx");
    expectNear(dy, V2(0, 1.0f / 3), "identity dy");
    // Under the doubled instance a world step of (1, 1, 0) is only (0.5, 0.5, 0) in object space,
    // so u and v each change by 0.5 / 3 = 1/6.
    ASSERT_TRUE(t.getUVDerivatives(dx, dy, V3(1, 1, 0), V3(0, 0, 1), 0, *doubled));
    expectNear(dx, V2(1.0f / 6, 1.0f / 6), "doubled dx");
    expectNear(dy, V2(0, 0), "doubled dy (along the normal)");
    // Equal UVs at every corner give no footprint.
    ASSERT_TRUE(t.getUVDerivatives(dx, dy, V3(1, 0, 0), V3(0, 1, 0), 1, *identity));
    expectNear(dx, V2(0, 0), "constant set");

    // Sets 0 and 1 exist, so 2 is the first index past the end and -1 lies below the range. The 7s
    // are markers: a refused call must leave both outputs as they were.
    for (const int32_t set : {2, -1}) {
        dx = dy = V2(7, 7);
        EXPECT_FALSE(t.getUVDerivatives(dx, dy, V3(1, 0, 0), V3(0, 1, 0), set, *identity)) << set;
        EXPECT_EQ(dx, V2(7, 7)) << set;
        EXPECT_EQ(dy, V2(7, 7)) << set;
    }
}

TEST(Triangle, DegenerateTriangleGivesZeroDerivatives) {
    auto list = std::make_unique<kx::VertexList>(3, 1);
    // u still differs from vertex to vertex (0, 1, 2), so the zero derivatives below come from the
    // collapsed geometry and not from constant UVs.
    for (uint64_t i = 0; i < 3; ++i)
        list->setUVTangent(i, 0, V2(static_cast<float>(i), 0), V3(), V3());
    // Vertices 1 and 2 lie on the diagonal through the origin. Vertex 0 is given no position, so
    // the collinear layout relies on the list starting it at zero.
    list->setVertex(1, V3(1, 1, 1), V3(0, 0, 1));
    list->setVertex(2, V3(2, 2, 2), V3(0, 0, 1));
    const uint32_t indices[] = {0, 1, 2};
    kx::MaterialInterface* const materials[] = {nullptr};
    auto shape = kx::Shape::createTriangles("line", std::move(list), indices, materials);
    const kx::Instance instance("i", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    V2 dx(7, 7), dy(7, 7);
    // A triangle without area is still answered with true and zeros; false is kept for a UV set
    // that does not exist.
    ASSERT_TRUE(shape->triangles[0].getUVDerivatives(dx, dy, V3(1, 0, 0), V3(0, 1, 0), 0, instance));
    EXPECT_EQ(dx, V2(0, 0));
    EXPECT_EQ(dy, V2(0, 0));
}

TEST(Triangle, PlaneCacheIsRebuiltForAnotherInstanceOrTriangle) {
    // Triangle A lies in z = 0 with u = x / 3, v = y / 3; triangle B in y = 0
    // with u = x / 3, v = z / 3. Along z only B's v changes.
    auto list = std::make_unique<kx::VertexList>(4, 1);
    const V3 positions[4] = {V3(0, 0, 0), V3(3, 0, 0), V3(0, 3, 0), V3(0, 0, 3)};
    const V2 uvs[4] = {V2(0, 0), V2(1, 0), V2(0, 1), V2(0, 1)};
    for (uint64_t i = 0; i < 4; ++i) {
        list->setVertex(i, positions[i], V3(0, 0, 1));
        list->setUVTangent(i, 0, uvs[i], V3(), V3());
    }
    // The triangles share vertices 0 and 1 and differ only in the third, which lies on y for A and
    // on z for B.
    const uint32_t indices[] = {0, 1, 2, 0, 1, 3};
    kx::MaterialInterface* const materials[] = {nullptr, nullptr};
    auto shape = kx::Shape::createTriangles("two", std::move(list), indices, materials);
    kx::Mtx4<float> scale;
    scale.setScale(2, 2, 2);
    const kx::Instance plain("plain", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    const kx::Instance doubled("doubled", scale, shape.get(), nullptr, kx::RenderStats());
    const kx::Triangle& a = shape->triangles[0];
    const kx::Triangle& b = shape->triangles[1];

    struct Step {
        const kx::Triangle* triangle;
        const kx::Instance* instance;
        V2 expectedDx, expectedDz;
    };
    // The order matters, since each step depends on what the one before left in the cache. Step 2
    // repeats the triangle under another instance: keeping the old planes would give 1/3 instead
    // of 1/6. Step 4 swaps the triangle: A's planes would report no change along z.
    const Step steps[] = {
        {&a, &plain, V2(1.0f / 3, 0), V2(0, 0)},
        {&a, &doubled, V2(1.0f / 6, 0), V2(0, 0)}, // same key, other instance
        {&a, &doubled, V2(1.0f / 6, 0), V2(0, 0)}, // reused
        {&b, &doubled, V2(1.0f / 6, 0), V2(0, 1.0f / 6)}, // other key, same instance
        {&a, &doubled, V2(1.0f / 6, 0), V2(0, 0)},
    };
    const auto run = [&] {
        for (const Step& s : steps) {
            V2 dx, dz;
            // A failed assertion here leaves only the lambda; the thread and the rest of the test
            // carry on.
            ASSERT_TRUE(s.triangle->getUVDerivatives(dx, dz, V3(1, 0, 0), V3(0, 0, 1), 0, *s.instance));
            expectNear(dx, s.expectedDx, "along x");
            expectNear(dz, s.expectedDz, "along z");
        }
    };
    // Size 1: both triangles share the one entry.
    kx::BarycentricPlaneCache cache(1);
    onThreadWithCache(&cache, run);
    // Every step looks the triangle up once. A hit means the triangle's key matched, even if the
    // planes are then rebuilt for a new instance, as on step 2. Steps 1, 4 and 5 miss; step 5 does
    // so because B took over the single entry.
    EXPECT_EQ(cache.getLookups(), 5u);
    EXPECT_EQ(cache.getHits(), 2u); // the key matched on steps 2 and 3

    // Without per-thread data the planes are built every time.
    onThreadWithCache(nullptr, [&] {
        // Confirms that the fresh thread really has no data, so the run that follows takes the
        // uncached route.
        ASSERT_EQ(kx::getThreadData(), nullptr);
        run();
    });
}

TEST(BarycentricPlaneCache, SizeIsRoundedUpToAPowerOfTwo) {
    // An exact power of two is kept (16 stays 16), anything between goes up (17 becomes 32), and a
    // request for 0 still yields one entry.
    const std::pair<uint32_t, uint64_t> cases[] = {{0, 1}, {1, 1}, {3, 4}, {16, 16}, {17, 32}};
    for (const auto& [requested, size] : cases) EXPECT_EQ(kx::BarycentricPlaneCache(requested).getSize(), size);
}

TEST(Triangle, PositionDerivativesMapUVDirectionsToTheMatrixSpace) {
    const TriangleFixture f;
    const kx::Triangle& t = f.triangle();
    kx::Mtx4<float> m;
    m.setScale(2, 2, 2);
    m.m[12] = 5; // positions are taken as directions: no translation
    V3 a, b;
    // The inverse question to the UV derivatives: a step in UV goes in, a step in position comes
    // out. (0.5, 1) gives 0.5 * 3 along x and 1 * 3 along y.
    ASSERT_TRUE(t.getPositionDerivatives(a, b, V2(1, 0), V2(0.5f, 1), 0, kx::Mtx4<float>()));
    expectNear(a, V3(3, 0, 0), "along u");
    expectNear(b, V3(1.5f, 3, 0), "along (0.5, 1)");
    ASSERT_TRUE(t.getPositionDerivatives(a, b, V2(1, 0), V2(0, 1), 0, m));
    // 3 units doubled. If the vector were transformed as a point, the shift would turn this into
    // 11.
    expectNear(a, V3(6, 0, 0), "along u, scaled");
    expectNear(b, V3(0, 6, 0), "along v, scaled");
    // Equal UVs: zero planes, zero vectors, still answered.
    ASSERT_TRUE(t.getPositionDerivatives(a, b, V2(1, 0), V2(0, 1), 1, m));
    EXPECT_EQ(a, V3(0, 0, 0));
    EXPECT_EQ(b, V3(0, 0, 0));
    EXPECT_FALSE(t.getPositionDerivatives(a, b, V2(1, 0), V2(0, 1), 2, m));
    EXPECT_FALSE(t.getPositionDerivatives(a, b, V2(1, 0), V2(0, 1), -1, m));
}

TEST(Triangle, ReflectDifferentialsBendWithTheNormalField) {
    // `shadingNormal` and `direction` are world-space inputs at the hit; `flip` says that the
    // normal field must be negated to match a hit from behind.
    struct Case {
        const char* name;
        V3 normals[3];
        bool flip;
        V3 shadingNormal, direction;
        V3 expectedDx, expectedDy;
    };
    // Corners (0,0,0), (1,0,0), (0,1,0) placed at x + 5; the hit is at corner
    // 0, the origin moves one unit along x per pixel in x and along y in y;
    // dD/dx = 0 and dD/dy = (0, 0.1, 0.2).
    const Case cases[] = {
        {"flat", {V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 1)}, false, V3(0, 0, 1), V3(0, 0, -1), V3(0, 0, 0),
         V3(0, 0.1f, -0.2f)},
        {"bent along x", {V3(0, 0, 1), V3(0.5f, 0, 1), V3(0, 0, 1)}, false, V3(0, 0, 1), V3(0, 0, -1), V3(1, 0, 0),
         V3(0, 0.1f, -0.2f)},
        {"unnormalised", {V3(0, 0, 2), V3(1, 0, 2), V3(0, 0, 2)}, false, V3(0, 0, 1), V3(0, 0, -1), V3(1, 0, 0),
         V3(0, 0.1f, -0.2f)},
        {"back side", {V3(0, 0, 1), V3(0.5f, 0, 1), V3(0, 0, 1)}, true, V3(0, 0, -1), V3(0, 0, 1), V3(-1, 0, 0),
         V3(0, 0.1f, -0.2f)},
    };
    // The results follow from differentiating R = D - 2(D.N)N. In the bent case N changes by (0.5,
    // 0, 0) per pixel and D.N is -1, so dR/dx = 2 * 0.5 = 1 along x. Normals of length 2 with
    // twice the slope give the same answer, because the change is taken on the unit normal. From
    // behind, the change of N flips sign and so does the result. In y, dD = (0, 0.1, 0.2) merely
    // has its z mirrored.
    for (const Case& c : cases) {
        const TriangleFixture f(1.0f, c.normals);
        kx::Mtx4<float> shift;
        // The shift makes world and object space differ: the hit (5, 0, 0) is corner 0 only after
        // it has been brought into object space.
        shift.setTranslation(5, 0, 0);
        const auto instance = f.place(shift);
        kx::Ray ray;
        ray.direction = c.direction;
        ray.dOdx = V3(1, 0, 0);
        ray.dOdy = V3(0, 1, 0);
        ray.dDdx = V3(0, 0, 0);
        ray.dDdy = V3(0, 0.1f, 0.2f);
        f.triangle().reflectDifferentials(ray, *instance, c.flip, V3(5, 0, 0), c.shadingNormal);
        expectNear(ray.dDdx, c.expectedDx, c.name);
        expectNear(ray.dDdy, c.expectedDy, c.name);
        // Only the direction differentials are rewritten. The ray still carries the incoming
        // direction afterwards, and its origin differential is unchanged.
        EXPECT_EQ(ray.direction, c.direction) << c.name;
        EXPECT_EQ(ray.dOdx, V3(1, 0, 0)) << c.name;
    }
}

// A primitive of `shape` that answers false to getUVDerivatives, leaving
// `derivatives` in both outputs (which start at (7, 7)), and to getVertices,
// writing nothing.
void expectNoFootprintNorVertices(const kx::Primitive& primitive, kx::Shape& shape, const V2& derivatives) {
    const kx::Instance instance("i", kx::Mtx4<float>(), &shape, nullptr, kx::RenderStats());
    // Starting at 7 tells apart the two ways of refusing: the cylinder sets both outputs to zero,
    // the point does not write them.
    V2 dx(7, 7), dy(7, 7);
    EXPECT_FALSE(primitive.getUVDerivatives(dx, dy, V3(1, 0, 0), V3(0, 1, 0), 0, instance));
    EXPECT_EQ(dx, derivatives);
    EXPECT_EQ(dy, derivatives);
    V3 p0(9, 9, 9), p1, p2;
    EXPECT_FALSE(primitive.getVertices(p0, p1, p2));
    EXPECT_EQ(p0, V3(9, 9, 9));
}

TEST(Cylinder, ReadsBothEndsFromTheVertexList) {
    auto list = std::make_unique<kx::VertexList>(2, 1, 0, true);
    list->setVertex(0, V3(0, 0, 0), V3(0, 1, 0));
    list->setVertex(1, V3(4, 0, 0), V3(0, 1, 0));
    // On a curve vertex the first UV component is the radius and the second the v coordinate, so
    // this end has radius 0.5 and v 0.25.
    list->setUVTangent(0, 0, V2(0.5f, 0.25f), V3(1, 0, 0), V3());
    list->setUVTangent(1, 0, V2(0.25f, 0.75f), V3(0, 0, 1), V3());
    list->setColor(0, kx::Color(1, 0, 0, 1));
    list->setColor(1, kx::Color(0, 0, 1, 0));
    const uint32_t indices[] = {0, 1};
    auto shape = kx::Shape::createCurves("curve", std::move(list), indices, nullptr);
    const kx::Cylinder& c = shape->curveSegments[0];

    EXPECT_EQ(c.getRadius(0), 0.5f);
    EXPECT_EQ(c.getRadius(1), 0.25f);
    EXPECT_EQ(c.getEndV(1), 0.75f);
    EXPECT_EQ(c.getEndTangent(1), V3(0, 0, 1));
    EXPECT_EQ(c.getEndColor(0).r, 1.0f);
    EXPECT_EQ(c.interpolatePosition(0.25f), V3(1, 0, 0));
    // The single parameter is the weight of end 1, and end 0 gets 0.75. The result blends the
    // stored tangents (1, 0, 0) and (0, 0, 1); both vertex normals are (0, 1, 0) and do not appear
    // in it.
    EXPECT_EQ(c.interpolateNormal(0.25f), V3(0.75f, 0, 0.25f));
    const kx::Color mid = c.interpolateColor(0.25f);
    EXPECT_EQ(mid.r, 0.75f);
    EXPECT_EQ(mid.b, 0.25f);
    EXPECT_EQ(mid.a, 0.75f);
    EXPECT_EQ(c.getCentroid(), V3(2, 0, 0));
    EXPECT_EQ(c.getUVSetCount(), 1u);
    EXPECT_EQ(c.toString(), "Cylinder: (0, 0, 0) (4, 0, 0)");

    expectNoFootprintNorVertices(c, *shape, V2(0, 0));
}

TEST(Point, HasOneUVSetAndNoFootprintWhateverItsList) {
    // Neither an empty nor a larger number of sets in the list shows through: the point reports
    // one set in both cases.
    for (const uint64_t sets : {0u, 3u}) {
        auto list = std::make_unique<kx::VertexList>(2, sets);
        list->setVertex(1, V3(1, 2, 3), V3(0, 0, 1));
        // The point refers to vertex 1, so it must follow its index instead of taking the first
        // vertex.
        const uint32_t indices[] = {1};
        auto shape = kx::Shape::createPoints("p", std::move(list), indices, nullptr);
        const kx::Point& p = shape->points[0];
        EXPECT_EQ(p.getUVSetCount(), 1u) << sets;
        EXPECT_EQ(p.getPosition(), V3(1, 2, 3));
        EXPECT_EQ(p.getNormal(), V3(0, 0, 1));
        EXPECT_EQ(p.getCentroid(), V3(1, 2, 3));
        expectNoFootprintNorVertices(p, *shape, V2(7, 7)); // outputs untouched
    }
}

// Records which visit ran and answers a chosen value.
class RecordingVisitor final : public kx::PrimitiveVisitor {
public:
    explicit RecordingVisitor(bool answer) : answer(answer) {}
    bool visitPoint(const kx::Point&) override { return record("point"); }
    bool visitCylinder(const kx::Cylinder&) override { return record("cylinder"); }
    bool visitMotionTriangle(const kx::MotionTriangle&) override { return record("motion"); }
    bool visitTriangle(const kx::Triangle&) override { return record("triangle"); }

    // Names are appended, not replaced, so a second visit would show up as "pointpoint".
    std::string visits;

private:
    bool record(const char* kind) {
        visits += kind;
        return answer;
    }
    bool answer;
};

TEST(PrimitiveVisitor, EachKindCallsItsOwnVisitAndPassesItsAnswerOn) {
    const TriangleFixture f;
    // Cylinder and point are built directly on the fixture's shape, using its vertices 0 to 2.
    // They borrow that shape, and `f` is declared first so that it is destroyed last.
    const kx::Cylinder cylinder(0, 1, nullptr, f.shape.get());
    const kx::Point point(2, nullptr, f.shape.get());
    const kx::Primitive* primitives[] = {&f.triangle(), &cylinder, &point};
    const char* kinds[] = {"triangle", "cylinder", "point"};
    // Both answers are tried, since an `accept` that returned a constant would pass with one of
    // them.
    for (const bool answer : {true, false}) {
        for (size_t i = 0; i < 3; ++i) {
            // A new visitor for each primitive keeps `visits` empty at the start, so the
            // comparison sees this one call alone.
            RecordingVisitor v(answer);
            EXPECT_EQ(primitives[i]->accept(v), answer);
            EXPECT_EQ(v.visits, kinds[i]);
        }
    }
}

} // namespace

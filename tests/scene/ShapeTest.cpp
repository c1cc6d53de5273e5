/*
 * Checks the kx::Shape factories for triangles, curves and points, and the queries and operations
 * on the finished shape. Most tests feed in a vertex list with predictable values from makeList(),
 * so the expected indices, boxes and UV ranges can be worked out by hand. The factories compute
 * the bounds themselves, whereas a shape made with the constructor keeps the empty box until
 * computeBounds() is called.
 */
#include "scene/CylinderPrimitive.h"
#include "scene/PointPrimitive.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "shading/interfaces/DummySurfaceShader.h"
#include "shading/interfaces/MaterialInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// An empty box runs from +kMax down to -kMax, so that the first vertex replaces both limits.
constexpr float kMax = std::numeric_limits<float>::max();

// A list of `count` vertices at (i, 2i, 3i) with `uvSets` UV sets whose UV in
// set s is (i + s, -i).
std::unique_ptr<kx::VertexList> makeList(uint64_t count, uint64_t uvSets) {
    auto list = std::make_unique<kx::VertexList>(count, uvSets);
    for (uint64_t i = 0; i < count; ++i) {
        const auto f = static_cast<float>(i);
        // In a list of four, the last vertex is (3, 6, 9), which is the maximum corner expected in
        // the triangle test.
        list->setVertex(i, kx::Vec3<float>(f, 2 * f, 3 * f), kx::Vec3<float>(0, 0, 1));
        for (uint64_t s = 0; s < uvSets; ++s)
            list->setUVTangent(i, s, kx::Vec2<float>(f + static_cast<float>(s), -f), kx::Vec3<float>(1, 0, 0),
                               kx::Vec3<float>(0, 1, 0));
    }
    return list;
}

// A material whose surface shader has the given secondary-ray flag.
struct TestMaterial {
    explicit TestMaterial(bool spawns)
        : surface("surface", std::make_unique<kx::ShadingSampleInterface>()),
          material("material", &surface, nullptr, nullptr) {
        // Set after the material has been built. The material was given a pointer to the surface
        // shader, so later queries see this value.
        surface.spawnsSecondaryRays = spawns;
    }
    // Must stay declared before the material: members are initialized in declaration order, and
    // the material takes this one's address.
    kx::DummySurfaceShader surface;
    kx::MaterialInterface material;
};

TEST(Shape, CreateTrianglesTakesThreeIndicesPerTriangleAndIgnoresTheRest) {
    TestMaterial a(true), b(true);
    // Seven indices give 7 / 3 = 2 whole triangles, and the trailing 0 is dropped. Triangle 1
    // takes entries 3 to 5, which are 2, 1 and 3.
    const uint32_t indices[] = {0, 1, 2, 2, 1, 3, 0};
    kx::MaterialInterface* const materials[] = {&a.material, &b.material};
    auto shape = kx::Shape::createTriangles("mesh", makeList(4, 1), indices, materials);

    ASSERT_EQ(shape->triangles.size(), 2u);
    const kx::Triangle& t = shape->triangles[1];
    EXPECT_EQ(t.indices[0], 2u);
    EXPECT_EQ(t.indices[1], 1u);
    EXPECT_EQ(t.indices[2], 3u);
    EXPECT_EQ(t.getMaterial(), &b.material);
    EXPECT_EQ(shape->triangles[0].getMaterial(), &a.material);
    // Primitives point back to their shape. It lives on the heap, so moving the unique_ptr doesn't
    // change this address.
    EXPECT_EQ(t.shape, shape.get());
    EXPECT_TRUE(shape->curveSegments.empty());
    EXPECT_TRUE(shape->points.empty());
    EXPECT_EQ(shape->getName(), "mesh");
    EXPECT_FALSE(shape->shadowBias);
    EXPECT_EQ(shape->displacementMargin, 0.0f);
    // The factory computed the bounds.
    EXPECT_EQ(shape->bounds.max, kx::Vec3<float>(3, 6, 9));
}

TEST(Shape, CreateCurvesPairsIndicesAndRunsTheParameterFromZeroToOne) {
    TestMaterial m(true);
    // Indices are read as separate pairs, not as a connected strip: (0, 1) and (1, 2), with the
    // unpaired 3 dropped.
    const uint32_t indices[] = {0, 1, 1, 2, 3};
    auto shape = kx::Shape::createCurves("hair", makeList(4, 1), indices, &m.material);

    ASSERT_EQ(shape->curveSegments.size(), 2u);
    // The second segment is checked because its parameter must start again at 0 instead of
    // continuing from the first.
    const kx::Cylinder& c = shape->curveSegments[1];
    EXPECT_EQ(c.indices[0], 1u);
    EXPECT_EQ(c.indices[1], 2u);
    EXPECT_EQ(c.getMaterial(), &m.material);
    EXPECT_EQ(c.shape, shape.get());
    // A hit's u coordinate is the parameter at the hit: it must be defined.
    EXPECT_EQ(c.interpolateParameter(0.0f), 0.0f);
    EXPECT_EQ(c.interpolateParameter(0.25f), 0.25f);
    EXPECT_EQ(c.interpolateParameter(1.0f), 1.0f);
    // Copies keep the parameters.
    const kx::Cylinder copy = c;
    EXPECT_EQ(copy.interpolateParameter(0.5f), 0.5f);
}

TEST(Shape, CreatePointsMakesOnePointPerIndexInOrder) {
    TestMaterial m(true);
    // Neither sorted nor complete, so the points must copy the given order and not simply run
    // through the vertex list.
    const uint32_t indices[] = {3, 0, 2};
    auto shape = kx::Shape::createPoints("cloud", makeList(4, 0), indices, &m.material);

    ASSERT_EQ(shape->points.size(), 3u);
    EXPECT_EQ(shape->points[0].index, 3u);
    EXPECT_EQ(shape->points[1].index, 0u);
    EXPECT_EQ(shape->points[2].index, 2u);
    EXPECT_EQ(shape->points[2].getMaterial(), &m.material);
    EXPECT_EQ(shape->points[2].shape, shape.get());
}

TEST(Shape, BoundsCoverEveryVertexOfTheListUsedOrNot) {
    auto list = makeList(3, 2);
    // No triangle uses vertex 2, yet it supplies the minimum in x and the maximum in y and z.
    list->setVertex(2, kx::Vec3<float>(-100, 50, 7), kx::Vec3<float>(0, 0, 1));
    list->setUVTangent(2, 1, kx::Vec2<float>(-4, 9), kx::Vec3<float>(), kx::Vec3<float>());
    const uint32_t indices[] = {0, 1, 0};
    TestMaterial m(true);
    kx::MaterialInterface* const materials[] = {&m.material};
    auto shape = kx::Shape::createTriangles("mesh", std::move(list), indices, materials);

    EXPECT_EQ(shape->bounds.min, kx::Vec3<float>(-100, 0, 0));
    EXPECT_EQ(shape->bounds.max, kx::Vec3<float>(1, 50, 7));
    ASSERT_EQ(shape->uvBounds.size(), 2u);
    kx::Vec2<float> lo, hi;
    shape->getUVBounds(0, lo, hi);
    EXPECT_EQ(lo, kx::Vec2<float>(0, -2));
    EXPECT_EQ(hi, kx::Vec2<float>(2, 0));
    // Set 1 holds (1, 0), (2, -1) and the replaced (-4, 9), which gives a minimum of (-4, -1) and
    // a maximum of (2, 9). Set 0 is untouched by the replacement.
    shape->getUVBounds(1, lo, hi);
    EXPECT_EQ(lo, kx::Vec2<float>(-4, -1));
    EXPECT_EQ(hi, kx::Vec2<float>(2, 9));
}

TEST(Shape, NaNPositionBecomesTheMinimumButNeverTheMaximum) {
    auto list = makeList(3, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN is in the last vertex, so no later value can displace it from the minimum. The
    // maximum stays at 1, from vertex 1.
    list->getPosition(2).x = nan;
    kx::Shape shape("nan", std::move(list));
    shape.computeBounds();
    EXPECT_TRUE(std::isnan(shape.bounds.min.x));
    EXPECT_EQ(shape.bounds.max.x, 1.0f);
    EXPECT_EQ(shape.bounds.min.y, 0.0f);
}

TEST(Shape, WithoutVerticesTheBoxStaysEmpty) {
    // The null material is never attached to anything, as there are no indices. The list has two
    // UV sets, but without vertices no UV bounds are stored for them.
    auto shape = kx::Shape::createPoints("none", makeList(0, 2), {}, nullptr);
    EXPECT_EQ(shape->bounds.min, kx::Vec3<float>(kMax, kMax, kMax));
    EXPECT_EQ(shape->bounds.max, kx::Vec3<float>(-kMax, -kMax, -kMax));
    EXPECT_TRUE(shape->uvBounds.empty());
    EXPECT_TRUE(shape->points.empty());

    // A shape whose bounds were never computed has the empty box too.
    kx::Shape fresh("fresh", makeList(2, 1));
    EXPECT_EQ(fresh.bounds.min, kx::Vec3<float>(kMax, kMax, kMax));
    EXPECT_TRUE(fresh.uvBounds.empty());
}

TEST(Shape, ExtraDataLayoutHoldsEveryUVSetButTheFirst) {
    struct Case {
        uint64_t uvSets;
        int32_t extraSets;
        int32_t bytes;
    };
    // The count of extra sets is one less than the UV sets but doesn't fall below zero: 0 and 1
    // both give 0. Each extra set adds 32 bytes.
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 32}, {3, 2, 64}};
    for (const Case& c : cases) {
        kx::Shape shape("s", makeList(1, c.uvSets));
        EXPECT_EQ(shape.extraDataLayout.getUVSetCount(), c.extraSets) << c.uvSets << " UV sets";
        EXPECT_EQ(shape.extraDataLayout.getTangentSetCount(), c.extraSets) << c.uvSets << " UV sets";
        EXPECT_EQ(shape.extraDataLayout.getTotalSize(), c.bytes) << c.uvSets << " UV sets";
    }
}

TEST(Shape, SmoothNormalsTakesTheAngleInRadians) {
    // Two coincident vertices (and a far third one) whose normals are
    // `degrees` apart; 0.5 radians is about 28.6 degrees.
    const auto smoothed = [](float degrees) {
        // 25 degrees is about 0.44 radians and 32 degrees about 0.56, on either side of the limit
        // of 0.5. Were the limit read as degrees, neither pair would be smoothed.
        const float r = degrees * std::numbers::pi_v<float> / 180.0f;
        auto list = std::make_unique<kx::VertexList>(3, 0);
        list->setVertex(0, kx::Vec3<float>(0, 0, 0), kx::Vec3<float>(0, 0, 1));
        list->setVertex(1, kx::Vec3<float>(0, 0, 0), kx::Vec3<float>(std::sin(r), 0, std::cos(r)));
        list->setVertex(2, kx::Vec3<float>(5, 0, 0), kx::Vec3<float>(0, 0, 1));
        kx::Shape shape("s", std::move(list));
        shape.smoothNormals(0.5f);
        // The normal of vertex 0 starts with x = 0, so a clearly positive x shows that it was
        // blended with the tilted normal of vertex 1.
        return shape.vertexList->getNormal(0).x > 0.01f;
    };
    EXPECT_TRUE(smoothed(25.0f));
    EXPECT_FALSE(smoothed(32.0f));
}

TEST(Shape, DefaultUVSetAndMotionGoToTheVertexList) {
    kx::Shape shape("s", makeList(2, 3));
    // With three UV sets, 2 is the last valid index.
    shape.setDefaultUVSet(2);
    EXPECT_EQ(shape.vertexList->getDefaultUVSet(), 2u);
    EXPECT_FALSE(shape.hasMotionVectors());
}

TEST(Shape, SecondaryRaysAreAskedOfTriangleAndCurveMaterialsOnly) {
    TestMaterial spawns(true), quiet(false);
    kx::MaterialInterface bare("bare", nullptr, nullptr, nullptr);
    const uint32_t indices[] = {0, 1, 2, 0, 2, 1};

    // Builds a shape of two triangles with one material each. The shape is a temporary that is
    // gone when the call returns, so just the answer leaves the lambda.
    const auto triangles = [&](kx::MaterialInterface* first, kx::MaterialInterface* second) {
        kx::MaterialInterface* const materials[] = {first, second};
        return kx::Shape::createTriangles("t", makeList(3, 1), indices, materials)->anyMaterialSpawnsSecondaryRays();
    };
    // The spawning material is on the second triangle, so the search can't stop after the first.
    EXPECT_TRUE(triangles(&quiet.material, &spawns.material));
    EXPECT_FALSE(triangles(&quiet.material, &quiet.material));
    // Neither a null material nor one without a surface shader may be dereferenced further; both
    // count as spawning nothing.
    EXPECT_FALSE(triangles(nullptr, &bare));

    EXPECT_TRUE(kx::Shape::createCurves("c", makeList(3, 1), indices, &spawns.material)
                    ->anyMaterialSpawnsSecondaryRays());
    EXPECT_FALSE(kx::Shape::createCurves("c", makeList(3, 1), indices, &quiet.material)
                     ->anyMaterialSpawnsSecondaryRays());
    // The same material that gives true for curves gives false here, because points are not asked.
    EXPECT_FALSE(kx::Shape::createPoints("p", makeList(3, 1), indices, &spawns.material)
                     ->anyMaterialSpawnsSecondaryRays());
}

} // namespace

/*
 * Checks the step that turns a raw hit (primitive, instance, distance, two surface coordinates)
 * into a world-space record for shading. The tests build small placed scenes, make a raw hit with
 * a matching ray, call convert() and compare the record with values worked out by hand. A
 * successful convert() fills the record and also rewrites the ray's origin differentials; a failed
 * one must change neither. Triangles, displaced or moving triangles, curves and points have
 * different rules for position, normals and offsets. The settings and the object-data source are
 * optional and may be null.
 */
#include "raytrace/hit/IntersectionConverter.h"

#include "config/RenderSettings.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/PointPrimitive.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/interfaces/DummySurfaceShader.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

void expectNear(const V3& actual, const V3& expected, const std::string& what, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Scale 2 about the origin, then move by (10, 0, 0).
const kx::Mtx4<float> kPlacement(2, 0, 0, 10, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1);

// Source, hasNormal and normal keep their defaults, so a test that needs them sets them
// afterwards. The hit holds only the addresses of the primitive and instance, so both must outlive
// it.
kx::IntersectionConverter::RawHit rawHit(const kx::Primitive& primitive, const kx::Instance& instance, float distance,
                                         float u, float v) {
    kx::IntersectionConverter::RawHit hit;
    hit.primitive = &primitive;
    hit.instance = &instance;
    hit.distance = distance;
    hit.u = u;
    hit.v = v;
    return hit;
}

// The direction is stored as given, not normalised. Callers here pass unit vectors, so a raw
// distance of 5 means 5 world units.
kx::Ray rayAlong(const V3& origin, const V3& direction) {
    kx::Ray ray;
    ray.origin = origin;
    ray.direction = direction;
    return ray;
}

// A material with an opaque dummy surface shader.
struct OpaqueMaterial {
    // The material is built with the address of `surface`, so `surface` must be declared first:
    // members are built in declaration order.
    OpaqueMaterial()
        : surface("lambert1", std::make_unique<kx::ShadingSampleInterface>()),
          material("mat", &surface, nullptr, nullptr) {
        surface.opaque = true;
    }
    kx::DummySurfaceShader surface;
    kx::MaterialInterface material;
};

// A thread's object-data cache reduced to one layout with one extra UV set.
class StackObjectData : public kx::ObjectDataSourceInterface {
public:
    // Notes the request before pushing, so a test can tell which instance was asked for and
    // whether the source was called at all.
    kx::ExtraDataFrame* pushObjectData(const kx::Instance& instance) override {
        lastInstance = &instance;
        ++pushes;
        return stack.push(layout);
    }
    V2 uvSet1(const kx::ExtraDataFrame* frame) const {
        V2 uv;
        std::memcpy(uv.data(), frame->getUVSet(1), sizeof(float) * 2);
        return uv;
    }

    kx::IntersectionExtraData layout{1, 1};
    kx::ExtraDataStack stack;
    const kx::Instance* lastInstance = nullptr;
    int pushes = 0;
};

// The triangle (0,0,0), (1,0,0), (0,1,0) with UV set 0 = (x, y) (or (-x, y)
// when mirrored), set 1 = (x + 0.5, 0.25), tangents (1, 0, 0.5) that lean
// out of the plane and colours; placed by kPlacement.
struct TriangleScene {
    // Mirroring negates only u. Positions, winding and normals stay the same while the UV triangle
    // changes orientation.
    explicit TriangleScene(const V3 (&normals)[3], bool mirrored = false) {
        auto list = std::make_unique<kx::VertexList>(3, 2, 0, true);
        const V3 positions[3] = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};
        const kx::Color colors[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
        for (uint64_t i = 0; i < 3; ++i) {
            const V3& p = positions[i];
            list->setVertex(i, p, normals[i]);
            list->setUVTangent(i, 0, V2(mirrored ? -p.x : p.x, p.y), V3(1, 0, 0.5f), V3(0, 1, 0));
            list->setUVTangent(i, 1, V2(p.x + 0.5f, 0.25f), V3(), V3());
            list->setColor(i, colors[i]);
        }
        const uint32_t indices[] = {0, 1, 2};
        kx::MaterialInterface* const materials[] = {&opaque.material};
        shape = kx::Shape::createTriangles("tri", std::move(list), indices, materials);
        // The instance has no material of its own, so the triangle's material applies.
        instance = std::make_unique<kx::Instance>("inst", kPlacement, shape.get(), nullptr, kx::RenderStats());
    }
    [[nodiscard]] const kx::Triangle& triangle() const { return shape->triangles[0]; }

    // A hit at b = (0.25, 0.5), world point (10.5, 1, 0), by a ray along z
    // from 5 units above (or below).
    kx::IntersectionConverter::RawHit hitAt(const kx::Primitive& primitive) const {
        // The corner weights are 0.25, 0.25 and 0.5, giving the local point (0.25, 0.5, 0).
        // Doubling it and adding 10 to x gives the world point.
        kx::IntersectionConverter::RawHit hit = rawHit(primitive, *instance, 5.0f, 0.25f, 0.5f);
        // The scene's own address is a marker that a test can look for in hitData.
        hit.source = this;
        return hit;
    }
    // Pass only 1 or -1: another value would change the length of the direction as well as the
    // starting height.
    static kx::Ray rayFrom(float side) { return rayAlong(V3(10.5f, 1, 5 * side), V3(0, 0, -side)); }

    // Members are destroyed in reverse order, so the instance goes before the shape it points to,
    // and the shape before the material its triangle uses.
    OpaqueMaterial opaque;
    std::unique_ptr<kx::Shape> shape;
    std::unique_ptr<kx::Instance> instance;
};

// Equal corner normals mean no curvature, so the interpolated normal is the same everywhere and
// the curved offsets must be zero.
constexpr V3 kFlat[3] = {V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 1)};

TEST(IntersectionConverter, TriangleHitFillsTheRecordInWorldSpace) {
    const TriangleScene scene(kFlat);
    StackObjectData objectData;
    kx::Ray ray = TriangleScene::rayFrom(1);
    // The z part lies along the ray and must vanish on transfer. Over distance 5 the differential
    // grows to (0.5, 0, 0.5), and sliding it along the ray onto the surface leaves (0.5, 0, 0).
    ray.dDdx = V3(0.1f, 0, 0.1f);
    ray.dDdy = V3(0, 0.1f, 0);
    const auto raw = scene.hitAt(scene.triangle());
    kx::Intersection hit;
    kx::IntersectionConverter converter(raw, ray, hit, nullptr, &objectData);
    // Ends the test on failure, since the checks below would otherwise read a record that was
    // never filled.
    ASSERT_TRUE(converter.convert());

    EXPECT_TRUE(hit.isValid());
    EXPECT_FALSE(hit.isFlipped());
    // Comparing the whole value also shows that no other bit, such as the flip bit, is set.
    EXPECT_EQ(hit.flags, kx::Intersection::kFlagValid);
    EXPECT_EQ(hit.material, &scene.opaque.material) << "the primitive's material without an override";
    EXPECT_EQ(hit.opaque, 1);
    EXPECT_EQ(hit.instance, scene.instance.get());
    EXPECT_EQ(hit.primitive, &scene.triangle());
    EXPECT_EQ(hit.hitData, &scene);
    EXPECT_EQ(hit.renderFlags, kx::RenderStats::kDefault);
    EXPECT_FLOAT_EQ(hit.distance, 5.0f);
    EXPECT_EQ(hit.barycentric, V2(0.25f, 0.5f));
    EXPECT_EQ(hit.rasterPosition, V2(0, 0));
    expectNear(hit.position, V3(10.5f, 1, 0), "position");
    expectNear(hit.normal, V3(0, 0, 1), "normal");
    expectNear(hit.geometricNormal, V3(0, 0, 1), "geometric normal");
    // The leaning tangent is made perpendicular to the normal and unit.
    expectNear(hit.tangent, V3(1, 0, 0), "tangent");
    expectNear(hit.bitangent, V3(0, 1, 0), "bitangent");
    // One unit of UV spans 2 world units here, so a length of 1 shows that the derivatives are
    // normalised.
    expectNear(hit.dPdu, V3(1, 0, 0), "dPdu");
    expectNear(hit.dPdv, V3(0, 1, 0), "dPdv");
    EXPECT_EQ(hit.uv, V2(0.25f, 0.5f));
    // Red, green and blue sit on corners 0, 1 and 2, so the colour reads out the three weights,
    // the first being 1 - 0.25 - 0.5.
    EXPECT_FLOAT_EQ(hit.color.r, 0.25f);
    EXPECT_FLOAT_EQ(hit.color.g, 0.25f);
    EXPECT_FLOAT_EQ(hit.color.b, 0.5f);
    EXPECT_FLOAT_EQ(hit.giBias, 0.0f) << "a flat mesh has no curved offset";
    EXPECT_FLOAT_EQ(hit.shadowBias, 0.0f);

    ASSERT_NE(hit.objectData, nullptr);
    EXPECT_EQ(objectData.lastInstance, scene.instance.get());
    EXPECT_EQ(objectData.uvSet1(hit.objectData), V2(0.75f, 0.25f)) << "UV set 1 goes into the object data";

    // The origin differentials now lie in the tangent plane at the hit.
    expectNear(ray.dOdx, V3(0.5f, 0, 0), "dOdx");
    expectNear(ray.dOdy, V3(0, 0.5f, 0), "dOdy");
    expectNear(ray.dDdx, V3(0.1f, 0, 0.1f), "direction differentials stay");
}

TEST(IntersectionConverter, BackHitIsTurnedToFaceTheRay) {
    const TriangleScene scene(kFlat);
    // This ray travels along +z, the same way as the face normal, so both normals must be negated.
    kx::Ray ray = TriangleScene::rayFrom(-1);
    const auto raw = scene.hitAt(scene.triangle());
    kx::Intersection hit;
    ASSERT_TRUE(kx::IntersectionConverter(raw, ray, hit, nullptr, nullptr).convert());
    EXPECT_TRUE(hit.isFlipped());
    expectNear(hit.normal, V3(0, 0, -1), "normal");
    expectNear(hit.geometricNormal, V3(0, 0, -1), "geometric normal");
    EXPECT_EQ(hit.objectData, nullptr) << "no object-data source, no frame";
}

TEST(IntersectionConverter, TangentOptionsDecideOrthogonalisationAndNormalisation) {
    struct Case {
        bool orthogonalise;
        bool normalise;
        V3 tangent;
    };
    // The stored tangent (1, 0, 0.5) becomes (2, 0, 1) in world space.
    const float s = 1.0f / std::sqrt(5.0f);
    // Removing the part along the normal takes (2, 0, 1) to (2, 0, 0); normalising alone divides
    // by its length, sqrt(5). The four combinations therefore give four different vectors.
    const Case cases[] = {
        {true, true, V3(1, 0, 0)},
        {true, false, V3(2, 0, 0)},
        {false, true, V3(2 * s, 0, s)},
        {false, false, V3(2, 0, 1)},
    };
    const TriangleScene scene(kFlat);
    for (const Case& c : cases) {
        kx::RenderSettings settings;
        settings.tsIntersectionOrthogonalization.get() = c.orthogonalise;
        settings.tsIntersectionNormalization.get() = c.normalise;
        kx::Ray ray = TriangleScene::rayFrom(1);
        const auto raw = scene.hitAt(scene.triangle());
        kx::Intersection hit;
        ASSERT_TRUE(kx::IntersectionConverter(raw, ray, hit, &settings, nullptr).convert());
        expectNear(hit.tangent, c.tangent,
                   "orthogonalise " + std::to_string(c.orthogonalise) + " normalise " + std::to_string(c.normalise));
    }
}

// With u = -x the point moves towards -x as u grows, so the plain derivatives are (-1, 0, 0) and
// (0, 1, 0). Flipping negates both of them, not just dPdu.
TEST(IntersectionConverter, MirroredUVsFlipTheSurfaceDerivativesOnlyWhenAsked) {
    const TriangleScene scene(kFlat, true);
    for (const bool flipping : {true, false}) {
        kx::RenderSettings settings;
        settings.tsOddUVFlipping.get() = flipping;
        kx::Ray ray = TriangleScene::rayFrom(1);
        const auto raw = scene.hitAt(scene.triangle());
        kx::Intersection hit;
        ASSERT_TRUE(kx::IntersectionConverter(raw, ray, hit, &settings, nullptr).convert());
        expectNear(hit.dPdu, V3(flipping ? 1.0f : -1.0f, 0, 0), flipping ? "flipped" : "kept");
        expectNear(hit.dPdv, V3(0, flipping ? -1.0f : 1.0f, 0), flipping ? "flipped" : "kept");
    }
}

TEST(IntersectionConverter, CurvedOffsetsGoToGIAndOnRequestToShadows) {
    // Normals spread outward, as on a convex mesh.
    const float k = 1.0f / std::sqrt(3.0f);
    // The first normal is already unit length. The other two have only two components of k, so
    // their length is sqrt(2/3), and the factor sqrt(1.5) brings it back to 1.
    const V3 spread[3] = {V3(-k, -k, k), V3(k, 0, k) * std::sqrt(1.5f), V3(0, k, k) * std::sqrt(1.5f)};
    struct Case {
        bool shapeAsks;
        uint32_t extraFlags;
        bool shadowed;
    };
    // Either the shape's flag or the instance bit 0x80000 is enough. That bit is not in the
    // default flags 0x4EDFF, so the first case really runs with both off.
    const Case cases[] = {{false, 0, false}, {true, 0, true}, {false, 0x80000, true}};
    for (const Case& c : cases) {
        // Built anew for each case, because the changes to the shape and instance below would
        // otherwise carry over to the next one.
        TriangleScene scene(spread);
        scene.shape->shadowBias = c.shapeAsks;
        scene.instance->renderFlags.flags |= c.extraFlags;
        kx::Ray ray = TriangleScene::rayFrom(1);
        auto raw = scene.hitAt(scene.triangle());
        // The centroid weights all corners equally and lies away from the corners, where the
        // offset falls to zero.
        raw.u = 1.0f / 3.0f;
        raw.v = 1.0f / 3.0f;
        kx::Intersection hit;
        ASSERT_TRUE(kx::IntersectionConverter(raw, ray, hit, nullptr, nullptr).convert());
        EXPECT_GT(hit.giBias, 0.01f);
        EXPECT_FLOAT_EQ(hit.shadowBias, c.shadowed ? hit.giBias : 0.0f);

        // At a corner the patch meets the flat triangle.
        raw.u = 0.0f;
        raw.v = 0.0f;
        ASSERT_TRUE(kx::IntersectionConverter(raw, ray, hit, nullptr, nullptr).convert());
        EXPECT_NEAR(hit.giBias, 0.0f, 1e-6f);
    }
}

TEST(IntersectionConverter, DisplacedAndMovingTrianglesTakeTheRayPointAndNoBias) {
    const float k = 1.0f / std::sqrt(3.0f);
    const V3 spread[3] = {V3(-k, -k, k), V3(k, -k, k), V3(-k, k, k)};
    TriangleScene scene(spread);
    // With spread normals and this flag a plain triangle would get both offsets, so the zeros
    // below must come from the kind of hit.
    scene.shape->shadowBias = true;
    const kx::MotionTriangle moving(&scene.triangle(), scene.instance.get());

    struct Case {
        const char* name;
        const kx::Primitive* primitive;
        bool displaced;
    };
    const Case cases[] = {{"displaced", &scene.triangle(), true}, {"moving", &moving, false}};
    for (const Case& c : cases) {
        kx::Ray ray = TriangleScene::rayFrom(1);
        auto raw = scene.hitAt(*c.primitive);
        // Stopping short of the flat triangle separates two ways of finding the position:
        // following the ray gives z = 5 - 4.5 = 0.5, while weighting the corners would give z = 0.
        raw.distance = 4.5f;
        // The normal below is set in both cases, so the moving case also shows that it is ignored
        // when hasNormal is 0.
        raw.hasNormal = c.displaced ? 1 : 0;
        raw.normal = V3(0, 0.6f, 0.8f);
        kx::Intersection hit;
        ASSERT_TRUE(kx::IntersectionConverter(raw, ray, hit, nullptr, nullptr).convert()) << c.name;
        expectNear(hit.position, V3(10.5f, 1, 0.5f), c.name);
        EXPECT_EQ(hit.primitive, c.primitive) << c.name;
        EXPECT_EQ(hit.giBias, 0.0f) << c.name;
        EXPECT_EQ(hit.shadowBias, 0.0f) << c.name;
        EXPECT_EQ(hit.uv, V2(0.25f, 0.5f)) << c.name;
        if (c.displaced) {
            // The dot product with the ray direction is -0.8, so the supplied normal already faces
            // the ray and is not turned.
            EXPECT_EQ(hit.normal, V3(0, 0.6f, 0.8f));
            EXPECT_EQ(hit.geometricNormal, V3(0, 0.6f, 0.8f));
        } else {
            expectNear(hit.geometricNormal, V3(0, 0, 1), c.name);
        }
    }
}

TEST(IntersectionConverter, InstanceMaterialOverridesThePrimitives) {
    const TriangleScene scene(kFlat);
    kx::MaterialInterface shaderless("bare", nullptr, nullptr, nullptr);
    kx::Instance overridden("over", kPlacement, scene.shape.get(), &shaderless, kx::RenderStats(0x7));
    kx::Ray ray = TriangleScene::rayFrom(1);
    auto raw = scene.hitAt(scene.triangle());
    // The triangle still has its opaque material, so the results below depend on the instance
    // named in the hit.
    raw.instance = &overridden;
    kx::Intersection hit;
    ASSERT_TRUE(kx::IntersectionConverter(raw, ray, hit, nullptr, nullptr).convert());
    EXPECT_EQ(hit.material, &shaderless);
    EXPECT_EQ(hit.opaque, 0) << "no surface shader, not opaque";
    EXPECT_EQ(hit.renderFlags, 0x7u);
}

TEST(IntersectionConverter, CurveHitUsesTheAxialParameterAndNoObjectData) {
    OpaqueMaterial opaque;
    auto list = std::make_unique<kx::VertexList>(2, 1, 0, true);
    list->setVertex(0, V3(0, 0, 0), V3(0, 0, 1));
    list->setVertex(1, V3(4, 0, 0), V3(0, 0, 1));
    // The expected normal comes from these tangent slots: 0.75 * (0, 0, 1) + 0.25 * (0, 1, 0) =
    // (0, 0.25, 0.75). The vertex normals, both (0, 0, 1), could not give the y part.
    list->setUVTangent(0, 0, V2(0.1f, 0), V3(0, 0, 1), V3());
    list->setUVTangent(1, 0, V2(0.1f, 1), V3(0, 1, 0), V3());
    list->setColor(0, kx::Color(1, 0, 0, 1));
    list->setColor(1, kx::Color(0, 0, 1, 1));
    const uint32_t indices[] = {0, 1};
    auto shape = kx::Shape::createCurves("hair", std::move(list), indices, &opaque.material);
    const kx::Instance instance("hairInst", kPlacement, shape.get(), nullptr, kx::RenderStats());

    StackObjectData objectData;
    // World x = 12 is local x = 1, a quarter of the way along the 4-unit segment, matching the
    // 0.25 in the raw hit.
    kx::Ray ray = rayAlong(V3(12, 0, -5), V3(0, 0, 1));
    const auto raw = rawHit(shape->curveSegments[0], instance, 5.0f, 0.25f, 0.25f);
    kx::Intersection hit;
    ASSERT_TRUE(kx::IntersectionConverter(raw, ray, hit, nullptr, &objectData).convert());
    expectNear(hit.position, V3(12, 0, 0), "position");
    // Normal (0, 0.25, 0.75) normalised, then turned towards the ray.
    const float n = 1.0f / std::sqrt(0.625f);
    expectNear(hit.normal, V3(0, -0.25f * n, -0.75f * n), "normal");
    EXPECT_TRUE(hit.isFlipped());
    EXPECT_EQ(hit.geometricNormal, hit.normal);
    expectNear(hit.tangent, V3(0, 0.25f * n, 0.75f * n), "tangent is the unflipped normal");
    EXPECT_EQ(hit.bitangent, V3());
    EXPECT_EQ(hit.dPdu, V3());
    EXPECT_EQ(hit.dPdv, V3());
    // This is not the blend of the stored UVs, which would be (0.1, 0.25) at this point.
    EXPECT_EQ(hit.uv, V2(0.25f, 1.0f));
    EXPECT_FLOAT_EQ(hit.color.r, 0.75f);
    EXPECT_FLOAT_EQ(hit.color.b, 0.25f);
    EXPECT_EQ(hit.objectData, nullptr);
    // A source was supplied, so the zero shows that curves never ask it for a frame.
    EXPECT_EQ(objectData.pushes, 0);
}

TEST(IntersectionConverter, PointHitKeepsItsNormalAndGetsAFrame) {
    OpaqueMaterial opaque;
    auto list = std::make_unique<kx::VertexList>(1, 0, 0, false);
    list->setVertex(0, V3(1, 1, 1), V3(0, 0, 1));
    const uint32_t indices[] = {0};
    auto shape = kx::Shape::createPoints("cloud", std::move(list), indices, &opaque.material);
    const kx::Instance instance("cloudInst", kPlacement, shape.get(), nullptr, kx::RenderStats());

    StackObjectData objectData;
    // The point (1, 1, 1) is placed at (12, 2, 2), 5 units from this origin. The ray runs along
    // the normal, which would flip a triangle.
    kx::Ray ray = rayAlong(V3(12, 2, -3), V3(0, 0, 1));
    const auto raw = rawHit(shape->points[0], instance, 5.0f, 0.0f, 0.0f);
    kx::Intersection hit;
    ASSERT_TRUE(kx::IntersectionConverter(raw, ray, hit, nullptr, &objectData).convert());
    expectNear(hit.position, V3(12, 2, 2), "position");
    EXPECT_FALSE(hit.isFlipped()) << "points are not turned";
    expectNear(hit.normal, V3(0, 0, 1), "normal");
    // A normal alone does not fix the rotation of the tangent around it, so only right angles and
    // unit length are checked, not a particular direction.
    EXPECT_NEAR(hit.tangent.dot(hit.normal), 0.0f, 1e-6f);
    EXPECT_NEAR(hit.bitangent.dot(hit.normal), 0.0f, 1e-6f);
    EXPECT_NEAR(hit.tangent.dot(hit.bitangent), 0.0f, 1e-6f);
    EXPECT_NEAR(hit.tangent.length(), 1.0f, 1e-6f);
    EXPECT_EQ(hit.uv, V2(0, 0));
    EXPECT_EQ(hit.dPdu, V3());
    EXPECT_EQ(objectData.pushes, 1);
}

// One hit has both pointers but a negative distance, one lacks only its instance, and one has a
// positive distance but neither pointer. Each fault alone must stop the conversion.
TEST(IntersectionConverter, MissesAndIncompleteHitsLeaveRecordAndRayAlone) {
    const TriangleScene scene(kFlat);
    auto miss = scene.hitAt(scene.triangle());
    miss.distance = -1.0f;
    auto noInstance = scene.hitAt(scene.triangle());
    noInstance.instance = nullptr;
    kx::IntersectionConverter::RawHit noPrimitive;
    noPrimitive.distance = 1.0f;
    for (const auto* raw : {&miss, &noInstance, &noPrimitive}) {
        kx::Ray ray = TriangleScene::rayFrom(1);
        // A successful conversion rewrites dOdx, so this recognisable value would be lost if the
        // ray were touched before the hit is rejected.
        ray.dOdx = V3(1, 2, 3);
        kx::Intersection hit;
        EXPECT_FALSE(kx::IntersectionConverter(*raw, ray, hit, nullptr, nullptr).convert());
        EXPECT_FALSE(hit.isValid());
        EXPECT_EQ(hit.renderFlags, kx::RenderStats::kDefault);
        EXPECT_EQ(ray.dOdx, V3(1, 2, 3));
    }
}

} // namespace

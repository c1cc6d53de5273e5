/*
 * Checks the visitors that measure a primitive or interpolate across it, on a triangle, a moving
 * triangle, a curve segment and a point, and then which UV sets IntersectionConverter carries
 * along. Primitives holds the shapes together with an identity and a stretching instance. The
 * helpers visitHit, areaOf and uvAreaOf make a visitor, let the primitive accept it and read its
 * result. Geometry comes from the primitive and placement from the instance, so the same triangle
 * gives different world values through the two instances.
 */
#include "sampling/IntersectionConverterVisitors.h"

#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/hit/IntersectionConverter.h"
#include "raytrace/hit/MotionTriangle.h"
#include "scene/CylinderPrimitive.h"
#include "scene/Instance.h"
#include "scene/PointPrimitive.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

// Compares component by component within 1e-5, which leaves room for float rounding in the
// transforms and square roots. The text tells the cases of one test apart.
void expectNear(const V3& actual, const V3& expected, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// Scale x by 2 and y by 4, then move by (10, 0, 0).
const kx::Mtx4<float> kStretch(2, 0, 0, 10, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

// One curve segment from the origin to `end` with end radii r0 and r1 and end
// tangents (normals) t0 and t1.
std::unique_ptr<kx::Shape> curveTo(const V3& end, float r0, float r1, const V3& t0, const V3& t1) {
    auto list = std::make_unique<kx::VertexList>(2, 1);
    list->setVertex(0, V3(0, 0, 0), t0);
    list->setVertex(1, end, t1);
    // The x of UV set 0 carries the radius of the curve at this end, and the tangent is stored in
    // the same set. Both have to be set, since the area depends on the radii and the curve's
    // normal on the tangents.
    list->setUVTangent(0, 0, V2(r0, 0), t0, V3());
    list->setUVTangent(1, 0, V2(r1, 0), t1, V3());
    const uint32_t indices[] = {0, 1};
    return kx::Shape::createCurves("curve", std::move(list), indices, nullptr);
}

// One primitive of each kind in its own shape, each placed by an identity and
// a stretching instance:
// - the unit right triangle (0,0,0), (1,0,0), (0,1,0) with UV set 0 = (x, y)
//   in its default set 1 (set 0 is doubled) and normals tilted towards +x at
//   corner 1;
// - a curve segment from (0,0,0) to (0,0,3) with end radii 1 and 2;
// - a point at (1, 2, 3) with normal (1, 1, 0).
struct Primitives {
    Primitives() {
        auto tri = std::make_unique<kx::VertexList>(3, 2);
        const V3 p[3] = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};
        // The normal of corner 1 has length sqrt(2) on purpose, so that an interpolater that
        // doesn't normalise gives a wrong result.
        const V3 n[3] = {V3(0, 0, 1), V3(1, 0, 1), V3(0, 0, 1)};
        for (uint64_t i = 0; i < 3; ++i) {
            tri->setVertex(i, p[i], n[i]);
            // Set 0 covers four times the area of set 1: reading it by mistake gives a UV area of
            // 2 instead of 0.5.
            tri->setUVTangent(i, 0, V2(p[i].x * 2, p[i].y * 2), V3(1, 0, 0), V3(0, 1, 0));
            tri->setUVTangent(i, 1, V2(p[i].x, p[i].y), V3(1, 0, 0), V3(0, 1, 0));
        }
        const uint32_t triIndices[] = {0, 1, 2};
        kx::MaterialInterface* const materials[] = {nullptr};
        triangleShape = kx::Shape::createTriangles("tri", std::move(tri), triIndices, materials);
        triangleShape->setDefaultUVSet(1);

        // Radii 1 and 2 over a length of 3 give a lateral area of pi * 3 * sqrt(1 + 9). The end
        // tangents along x and y make a blend half way easy to tell from either end.
        curveShape = curveTo(V3(0, 0, 3), 1, 2, V3(1, 0, 0), V3(0, 1, 0));

        auto point = std::make_unique<kx::VertexList>(1, 1);
        point->setVertex(0, V3(1, 2, 3), V3(1, 1, 0));
        const uint32_t pointIndices[] = {0};
        pointShape = kx::Shape::createPoints("point", std::move(point), pointIndices, nullptr);

        // Both instances are made for the triangle shape, but the tests place the curve and the
        // point through them too. That works because these visitors need just the transform from
        // the instance.
        identity = std::make_unique<kx::Instance>("identity", kx::Mtx4<float>(), triangleShape.get(), nullptr,
                                                  kx::RenderStats());
        stretched = std::make_unique<kx::Instance>("stretched", kStretch, triangleShape.get(), nullptr,
                                                   kx::RenderStats());
        // Holds pointers to the triangle and to the stretched instance, so both must exist by now.
        // As the last member it is also destroyed first.
        moving = std::make_unique<kx::MotionTriangle>(&triangle(), stretched.get());
    }

    // The three accessors return references into the shapes, valid as long as this object lives.
    [[nodiscard]] const kx::Triangle& triangle() const { return triangleShape->triangles[0]; }
    [[nodiscard]] const kx::Cylinder& curve() const { return curveShape->curveSegments[0]; }
    [[nodiscard]] const kx::Point& point() const { return pointShape->points[0]; }

    std::unique_ptr<kx::Shape> triangleShape;
    std::unique_ptr<kx::Shape> curveShape;
    std::unique_ptr<kx::Shape> pointShape;
    std::unique_ptr<kx::Instance> identity;
    std::unique_ptr<kx::Instance> stretched;
    std::unique_ptr<kx::MotionTriangle> moving;
};

// Stores the addresses of primitive and instance, so both must outlive the hit.
kx::RayHit hitOn(const kx::Primitive& primitive, const kx::Instance& instance, float u, float v) {
    kx::RayHit hit;
    hit.primitive = &primitive;
    hit.instance = &instance;
    // Matches the ray of the converter test, which starts at z = 1 and goes straight down to a
    // triangle at z = 0. The visitor tests expect nothing that depends on it.
    hit.distance = 1.0f;
    hit.u = u;
    hit.v = v;
    return hit;
}

// What a hit visitor of type Visitor finds for a hit at (u, v).
template <typename Visitor>
V3 visitHit(const kx::Primitive& primitive, const kx::Instance& instance, float u, float v) {
    // The hit goes in through the constructor; accept then picks the visitor's method for the
    // primitive's kind, and the answer is left in result.
    Visitor visitor(hitOn(primitive, instance, u, v));
    EXPECT_TRUE(primitive.accept(visitor));
    return visitor.result;
}

float areaOf(const kx::Primitive& primitive, const kx::Instance& instance) {
    kx::PrimitiveArea area(instance);
    EXPECT_TRUE(primitive.accept(area));
    return area.result;
}

float uvAreaOf(const kx::Primitive& primitive) {
    // Takes no instance, unlike PrimitiveArea: placing a shape in the world doesn't change its UV
    // coordinates.
    kx::PrimitiveUVArea area;
    EXPECT_TRUE(primitive.accept(area));
    return area.result;
}

TEST(PrimitiveArea, WorldAreasOfEveryKind) {
    const Primitives p;
    EXPECT_FLOAT_EQ(areaOf(p.triangle(), *p.identity), 0.5f);
    // The area 0.5 grows by 2 along x and 4 along y to 0.5 * 8 = 4; the shift by 10 has no effect.
    EXPECT_FLOAT_EQ(areaOf(p.triangle(), *p.stretched), 4.0f) << "scaled 2 x 4";
    EXPECT_FLOAT_EQ(areaOf(*p.moving, *p.stretched), 4.0f) << "a moving triangle measures its triangle";
    // The lateral area of the cone frustum: pi (r0 + r1) sqrt((r0 - r1)^2 + L^2).
    EXPECT_FLOAT_EQ(areaOf(p.curve(), *p.identity), static_cast<float>(std::numbers::pi * 3 * std::sqrt(10.0)));
    EXPECT_FLOAT_EQ(areaOf(p.point(), *p.identity), 0.0f);
}

TEST(PrimitiveArea, CylinderOfEqualRadiiIsTwoPiRL) {
    // Runs along y instead of z and has equal radii, where the frustum formula comes down to 2 *
    // pi * 1 * 3.
    const auto shape = curveTo(V3(0, 3, 0), 1, 1, V3(1, 0, 0), V3(1, 0, 0));
    const kx::Instance instance("c", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    EXPECT_FLOAT_EQ(areaOf(shape->curveSegments[0], instance), static_cast<float>(6 * std::numbers::pi));
}

TEST(PrimitiveUVArea, AreasInTheDefaultUVSet) {
    const Primitives p;
    EXPECT_FLOAT_EQ(uvAreaOf(p.triangle()), 0.5f) << "set 1, the default, not the doubled set 0";
    EXPECT_FLOAT_EQ(uvAreaOf(*p.moving), 0.5f);
    // A curve segment counts as a full unit of UV area here and a point as none.
    EXPECT_FLOAT_EQ(uvAreaOf(p.curve()), 1.0f);
    EXPECT_FLOAT_EQ(uvAreaOf(p.point()), 0.0f);
}

TEST(NormalInterpolater, InterpolatedWorldNormalsAreUnitAndNeverFlipped) {
    const Primitives p;
    // At corner 1 the normal is (1, 0, 1); the stretch's normal matrix
    // divides x by 2.
    const auto normalAt = visitHit<kx::NormalInterpolater>;
    // Scales (1, 0, 1) and (1, 1, 0) to unit length; both are sqrt(2) long.
    const float s = 1.0f / std::sqrt(2.0f);
    expectNear(normalAt(p.triangle(), *p.identity, 1, 0), V3(s, 0, s), "triangle corner 1");
    expectNear(normalAt(p.triangle(), *p.identity, 0, 0), V3(0, 0, 1), "triangle corner 0");
    // The normal matrix turns (1, 0, 1) into (0.5, 0, 1), whose squared length is 1.25. Using the
    // stretch itself would give (2, 0, 1), tilted the wrong way.
    const float t = 1.0f / std::sqrt(1.25f);
    expectNear(normalAt(p.triangle(), *p.stretched, 1, 0), V3(0.5f * t, 0, t), "through the normal matrix");
    expectNear(normalAt(*p.moving, *p.stretched, 1, 0), V3(0.5f * t, 0, t), "moving triangle");
    // Curves blend their end tangents of UV set 0: half way, (0.5, 0.5, 0).
    expectNear(normalAt(p.curve(), *p.identity, 0.5f, 0), V3(s, s, 0), "curve");
    expectNear(normalAt(p.point(), *p.identity, 0, 0), V3(s, s, 0), "point");
}

TEST(PositionInterpolater, InterpolatedWorldPositions) {
    const Primitives p;
    const auto positionAt = visitHit<kx::PositionInterpolater>;
    // u weighs corner 1 and v corner 2, the rest goes to corner 0. As these corners lie at unit
    // distance on the axes, the position is simply (u, v, 0).
    expectNear(positionAt(p.triangle(), *p.identity, 0.25f, 0.5f), V3(0.25f, 0.5f, 0), "triangle");
    // The stretch maps 0.25 to 0.25 * 2 + 10 = 10.5 and 0.5 to 0.5 * 4 = 2.
    expectNear(positionAt(p.triangle(), *p.stretched, 0.25f, 0.5f), V3(10.5f, 2, 0), "stretched triangle");
    expectNear(positionAt(*p.moving, *p.stretched, 0.25f, 0.5f), V3(10.5f, 2, 0), "moving triangle");
    // On a curve u runs from one end to the other: half of the length 3 is 1.5.
    expectNear(positionAt(p.curve(), *p.identity, 0.5f, 0), V3(0, 0, 1.5f), "curve");
    expectNear(positionAt(p.point(), *p.stretched, 0, 0), V3(12, 8, 3), "point");
}

// Frames of a layout with four extra UV sets, every byte preset to -7.
class PresetObjectData final : public kx::ObjectDataSourceInterface {
public:
    kx::ExtraDataFrame* pushObjectData(const kx::Instance&) override {
        // The frame belongs to the stack, so this object must live until the last read through
        // record.objectData.
        kx::ExtraDataFrame* frame = stack.push(layout);
        // Eight floats are four UV sets of two floats each, the extra sets that layout asks for.
        // The two must change together, or the copy below would run past the frame or leave part
        // of it unset.
        const float preset[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
        std::memcpy(frame->getData(), preset, sizeof(preset));
        return frame;
    }
    static V2 uv(const kx::ExtraDataFrame* frame, int32_t set) {
        V2 value;
        // Copies bytes instead of casting the pointer, so the frame's storage need not hold actual
        // float objects at that address.
        std::memcpy(value.data(), frame->getUVSet(set), sizeof(float) * 2);
        return value;
    }

    kx::IntersectionExtraData layout{4, 0};
    kx::ExtraDataStack stack;
};

// Of five UV sets, set 0 goes into the record and sets 1 to 3 into the
// object data; set 4 is not carried even where the layout has room.
TEST(IntersectionConverter, CarriesUVSetsOneToThreeInTheObjectData) {
    auto list = std::make_unique<kx::VertexList>(3, 5);
    const V3 p[3] = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};
    for (uint64_t i = 0; i < 3; ++i) {
        list->setVertex(i, p[i], V3(0, 0, 1));
        // Each set shifts u by its own number, so a value shows which set it came from: at the
        // hit, set 2 has u = 2.25.
        for (uint64_t s = 0; s < 5; ++s)
            list->setUVTangent(i, s, V2(p[i].x + s, p[i].y), V3(1, 0, 0), V3(0, 1, 0));
    }
    const uint32_t indices[] = {0, 1, 2};
    kx::MaterialInterface* const materials[] = {nullptr};
    const auto shape = kx::Shape::createTriangles("five", std::move(list), indices, materials);
    const kx::Instance instance("five", kx::Mtx4<float>(), shape.get(), nullptr, kx::RenderStats());
    kx::RayHit hit = hitOn(shape->triangles[0], instance, 0.25f, 0.5f);
    kx::Ray ray;
    // Straight above the point (0.25, 0.5, 0), so the ray agrees with the barycentrics and the
    // distance of the hit.
    ray.origin = V3(0.25f, 0.5f, 1);
    ray.direction = V3(0, 0, -1);
    kx::Intersection record;
    PresetObjectData objectData;
    ASSERT_TRUE(kx::IntersectionConverter(hit, ray, record, nullptr, &objectData).convert());
    EXPECT_EQ(record.uv, V2(0.25f, 0.5f));
    // A fatal check, because the lines below read through this pointer.
    ASSERT_NE(record.objectData, nullptr);
    for (int32_t s = 1; s <= 3; ++s) EXPECT_EQ(PresetObjectData::uv(record.objectData, s), V2(0.25f + s, 0.5f)) << s;
    EXPECT_EQ(PresetObjectData::uv(record.objectData, 4), V2(-7, -7)) << "set 4 is left alone";
}

} // namespace

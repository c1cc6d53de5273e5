/*
 * Covers placing a shape in the world: the instance's bounds, defaults and choice of displacement
 * shader, the bounding box transform beneath it, and the UV transforms an instance can hold per UV
 * set. Small shapes with known corners go in, and the results are compared with values worked out
 * by hand. Instances refer to shapes and materials by plain pointer, so the tests keep those alive
 * for as long as the instance is used.
 */
#include "scene/Instance.h"
#include "scene/Shape.h"
#include "scene/TrianglePrimitive.h"
#include "scene/UVTransform.h"
#include "shading/interfaces/DisplacementShaderInterface.h"
#include "shading/interfaces/MaterialInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

void expectNear(const V3& actual, const V3& expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

// A one-triangle shape whose bounds are (0,0,0)-(1,1,1), with
// `uvSets` UV sets and the given triangle material.
std::unique_ptr<kx::Shape> makeUnitShape(uint64_t uvSets, kx::MaterialInterface* material = nullptr) {
    // The second vertex reaches 1 in x and z and the third in y, so three points are enough to
    // span the unit box.
    auto list = std::make_unique<kx::VertexList>(3, uvSets);
    list->setVertex(0, V3(0, 0, 0), V3(0, 0, 1));
    list->setVertex(1, V3(1, 0, 1), V3(0, 0, 1));
    list->setVertex(2, V3(0, 1, 0), V3(0, 0, 1));
    const uint32_t indices[] = {0, 1, 2};
    // One material entry per triangle; null leaves the triangle without a material.
    kx::MaterialInterface* const materials[] = {material};
    return kx::Shape::createTriangles("unit", std::move(list), indices, materials);
}

// Needed only for its address, which the lookup test compares; its displacement is zero
// throughout.
class TestDisplacement final : public kx::DisplacementShaderInterface {
public:
    TestDisplacement() : kx::DisplacementShaderInterface("displace") {}
    float displacementAtPoint(const V2&, const V2&, const V2&, const V3&) const override { return 0; }
    float displacementAtHit(const kx::DisplacementQuery&, const kx::Ray&) const override { return 0; }
    void displacementBounds(float& minimum, float& maximum) const override { minimum = maximum = 0; }
    void displacementBoundsForTriangle(float& minimum, float& maximum, const kx::Triangle&,
                                       const kx::Instance*) const override {
        minimum = maximum = 0;
    }
};

TEST(Instance, WorldBoundsAreTheTransformedBoxWidenedByTheMargin) {
    auto shape = makeUnitShape(0);
    // Set before the instance is built, because the world bounds are filled in during
    // construction.
    shape->displacementMargin = 0.5f;
    kx::Mtx4<float> rotation;
    rotation.setRotationZ(std::numbers::pi_v<float> / 2);
    const kx::Instance instance("rotated", rotation, shape.get(), nullptr, kx::RenderStats());
    // The quarter turn takes (x, y) to (-y, x), so x covers -1 to 0 and y stays 0 to 1. The margin
    // of 0.5 then widens each side, giving -1.5 to 0.5 in x and -0.5 to 1.5 in y and z.
    expectNear(instance.worldBounds.min, V3(-1.5f, -0.5f, -0.5f), "min");
    expectNear(instance.worldBounds.max, V3(0.5f, 1.5f, 1.5f), "max");
}

TEST(Instance, StartsWithoutIndexAndWithOneEmptyUVTransformPerSet) {
    auto shape = makeUnitShape(3);
    kx::MaterialInterface material("m", nullptr, nullptr, nullptr);
    kx::Instance instance("inst", kx::Mtx4<float>(), shape.get(), &material, kx::RenderStats(0x5A11C));
    // The largest 32-bit signed integer stands for an index that has not been assigned yet.
    EXPECT_EQ(instance.index, 2147483647);
    instance.setIndex(4);
    EXPECT_EQ(instance.index, 4);
    EXPECT_EQ(instance.getName(), "inst");
    EXPECT_EQ(instance.shape, shape.get());
    EXPECT_EQ(instance.material, &material);
    EXPECT_EQ(instance.renderFlags.flags, 0x5A11Cu);
    EXPECT_EQ(instance.metaData.size(), 0u);
    ASSERT_EQ(instance.uvTransforms.size(), 3u);
    // The slots exist from the start, one per UV set of the shape, and null means that no
    // transform has been given for that set.
    for (const auto& slot : instance.uvTransforms) EXPECT_EQ(slot, nullptr);
    // The instance owns what is put in its slots.
    instance.uvTransforms[1] = std::make_unique<kx::UVTransform>(V2(2, 2), V2(0, 0), "map1");
}

TEST(Instance, WithoutAShapeHasEmptyBoundsAndNoUVTransforms) {
    const kx::Instance instance("empty", kx::Mtx4<float>(), nullptr, nullptr, kx::RenderStats());
    // Empty bounds are inverted, with the minimum above the maximum, so code that reads them must
    // not take them for a box of zero size.
    EXPECT_TRUE(instance.worldBounds.min.x > instance.worldBounds.max.x);
    EXPECT_TRUE(instance.uvTransforms.empty());
    EXPECT_EQ(instance.getDisplacementShader(), nullptr);
}

TEST(Instance, DisplacementShaderComesFromTheInstanceOrElseTheFirstTriangle) {
    TestDisplacement displacement;
    kx::MaterialInterface displacing("displacing", nullptr, nullptr, &displacement);
    kx::MaterialInterface flat("flat", nullptr, nullptr, nullptr);
    struct Case {
        const char* name;
        kx::MaterialInterface* instanceMaterial;
        kx::MaterialInterface* triangleMaterial;
        kx::DisplacementShaderInterface* expected;
    };
    // A material on the instance replaces that of the triangle completely: in the third case the
    // flat one yields no shader although the triangle's material displaces. The triangle is asked
    // only if the instance has no material.
    const Case cases[] = {
        {"from the triangle", nullptr, &displacing, &displacement},
        {"from the instance", &displacing, &flat, &displacement},
        {"instance material wins", &flat, &displacing, nullptr},
        {"no material at all", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto shape = makeUnitShape(1, c.triangleMaterial);
        const kx::Instance instance("i", kx::Mtx4<float>(), shape.get(), c.instanceMaterial, kx::RenderStats());
        EXPECT_EQ(instance.getDisplacementShader(), c.expected) << c.name;
    }

    const uint32_t indices[] = {0, 1};
    auto curves = kx::Shape::createCurves("c", std::make_unique<kx::VertexList>(2, 1), indices, &displacing);
    auto points = kx::Shape::createPoints("p", std::make_unique<kx::VertexList>(2, 1), indices, &displacing);
    // Curves and points never report a displacement shader, even with a displacing material on the
    // shape, the instance or both.
    EXPECT_EQ(kx::Instance("c", kx::Mtx4<float>(), curves.get(), &displacing, kx::RenderStats())
                  .getDisplacementShader(),
              nullptr);
    EXPECT_EQ(kx::Instance("p", kx::Mtx4<float>(), points.get(), nullptr, kx::RenderStats()).getDisplacementShader(),
              nullptr);
}

TEST(TransformBounds, BoxesTheEightMovedCorners) {
    BBox box(V3(0, 0, 0), V3(1, 2, 3));
    kx::Mtx4<float> m;
    m.setScale(-1, 2, 1);
    // Element 12 holds the x translation. The mirrored x range 0 to -1 moves to 10 to 9, so
    // minimum and maximum have to be found anew from the moved corners; y doubles from 2 to 4.
    m.m[12] = 10;
    transformBounds(box, m);
    EXPECT_EQ(box.min, V3(9, 0, 0));
    EXPECT_EQ(box.max, V3(10, 4, 3));

    // A NaN coordinate ends up as the minimum and never as the maximum.
    BBox unit(V3(0, 0, 0), V3(1, 1, 1));
    kx::Mtx4<float> poisoned;
    poisoned.m[12] = std::numeric_limits<float>::quiet_NaN();
    transformBounds(unit, poisoned);
    EXPECT_TRUE(std::isnan(unit.min.x));
    // The maximum keeps its starting value because comparisons with NaN are false. The other axes
    // are unaffected, as y shows.
    EXPECT_EQ(unit.max.x, -std::numeric_limits<float>::max());
    EXPECT_EQ(unit.max.y, 1.0f);
}

TEST(UVTransform, ScaleAndOffsetMapUVsBothWays) {
    const kx::UVTransform t(V2(2, 4), V2(0.5f, 0.25f), "map1");
    EXPECT_EQ(t.name, "map1");
    // Scale comes before offset: 0.25 * 2 + 0.5 = 1 and 0.25 * 4 + 0.25 = 1.25.
    EXPECT_EQ(t.transformUV(V2(0.25f, 0.25f)), V2(1, 1.25f));
    EXPECT_EQ(t.inverseTransformUV(V2(1, 1.25f)), V2(0.25f, 0.25f));
    // Vectors are differences between UVs, so the scale applies to them but the offset does not.
    EXPECT_EQ(t.transformUVVector(V2(1, 1)), V2(2, 4));
    EXPECT_EQ(t.inverseTransformUVVector(V2(2, 4)), V2(1, 1));
    EXPECT_FALSE(t.isIdentity());
}

TEST(UVTransform, GeneralMatrixRoundTripsThroughItsInverse) {
    // A quarter turn with a shear and an offset: u' = -v + 0.1 u + 3, v' = u - 2.
    const kx::UVTransform t(kx::Mtx3(0.1f, -1, 3, 1, 0, -2, 0, 0, 1), "map2");
    const V2 uv(0.3f, 0.7f);
    // The matrix arguments are given row by row, with the offset in the third column: u becomes
    // 0.03 - 0.7 + 3 = 2.33 and v becomes 0.3 - 2 = -1.7.
    const V2 moved = t.transformUV(uv);
    EXPECT_NEAR(moved.x, 0.03f - 0.7f + 3, 1e-6f);
    EXPECT_NEAR(moved.y, 0.3f - 2, 1e-6f);
    const V2 back = t.inverseTransformUV(moved);
    EXPECT_NEAR(back.x, uv.x, 1e-5f);
    EXPECT_NEAR(back.y, uv.y, 1e-5f);
}

TEST(UVTransform, NonInvertibleMatrixIsReportedAndGetsTheIdentityInverse) {
    // The message is printed while the transform is constructed, so capturing has to begin before
    // that.
    testing::internal::CaptureStdout();
    // A u scale of 0 sends all u values to 0.5, so there is nothing to recover them from.
    const kx::UVTransform t(V2(0, 1), V2(0.5f, 0.5f), "flat");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[ERROR]    UVTransform: Non-invertible matrix!\n");
    EXPECT_EQ(t.inverse, kx::Mtx3());
    EXPECT_EQ(t.inverseTransformUV(V2(0.3f, 0.4f)), V2(0.3f, 0.4f));
    // The forward mapping still uses the given matrix, so with the identity as inverse the two
    // directions no longer undo each other.
    EXPECT_EQ(t.transformUV(V2(0.25f, 0.25f)), V2(0.5f, 0.75f));
}

TEST(UVTransform, IdentityIsExact) {
    const kx::UVTransform identity;
    EXPECT_EQ(identity.name, "identity");
    EXPECT_TRUE(identity.isIdentity());
    EXPECT_EQ(identity.inverse, kx::Mtx3());
    EXPECT_TRUE(kx::UVTransform(V2(1, 1), V2(0, 0), "same").isIdentity());
    // The comparison has no tolerance: an offset of 1e-7 already counts as a real transform.
    EXPECT_FALSE(kx::UVTransform(V2(1, 1), V2(1e-7f, 0), "nudged").isIdentity());
}

} // namespace

/*
 * Checks how a transform derives its matrices from the one it is given, and how a meta-data map
 * owns its values. A Transform takes its name and matrix at construction, where the inverse and
 * the two normal matrices are settled and a singular matrix is reported on standard output; motion
 * matrices are set later and can be dropped again. The map tests use a value type that counts
 * destructions, so replacement and clean-up can be seen from outside the map.
 */
#include "scene/MetaDataMap.h"
#include "scene/Transform.h"

#include "config/ShapeGIOverrides.h"
#include "core/Log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

using kx::Mtx4;
using kx::Transform;
using kx::Vec3;

void expectNear(const Mtx4<float>& a, const Mtx4<float>& b, float tolerance = 1e-5f) {
    // Compares the raw storage, so both matrices must use the same element order. A tolerance of 0
    // demands equal values.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

// Takes its argument by value, so the caller's matrix is unchanged whatever transpose() does to
// the copy.
Mtx4<float> transposed(Mtx4<float> m) { return m.transpose(); }

// What a transform prints while it is built.
std::string messagesOf(const std::string& name, const Mtx4<float>& m) {
    // Capturing starts before the transform exists because the warning is printed by its
    // constructor.
    testing::internal::CaptureStdout();
    const Transform t(name, m);
    return testing::internal::GetCapturedStdout();
}

TEST(Transform, NearIdentityIsTreatedAsExactIdentityButKeptAsGiven) {
    Mtx4<float> m;
    // Both deviations are 5e-6, inside the tolerance; the 2e-5 used at the end of the test is
    // outside it.
    m(0, 3) = 5e-6f;
    m(1, 1) = 1.0f + 5e-6f;
    const Transform t("nearly", m);
    EXPECT_TRUE(t.isIdentity());
    EXPECT_FALSE(t.isDynamic());
    EXPECT_EQ(t.getTransformFlags(), Transform::kIsIdentity);
    EXPECT_EQ(t.getObjectToWorld(), m) << "the deviations are stored";
    EXPECT_EQ(t.getWorldToObject(), Mtx4<float>());
    EXPECT_EQ(t.getNormalMatrix(), Mtx4<float>());
    EXPECT_EQ(t.getInverseNormalMatrix(), Mtx4<float>());
    const Vec3<float> p(3, -4, 5);
    // Exact equality shows that the stored matrix is bypassed: multiplying by it would give x =
    // 3.000005 instead of 3.
    EXPECT_EQ(t.transformPoint(p), p);
    EXPECT_EQ(t.transformVector(p), p);
    EXPECT_EQ(t.transformNormal(p), p);
    EXPECT_EQ(t.getName(), "nearly");

    m(0, 3) = 2e-5f;
    EXPECT_FALSE(Transform("beyond", m).isIdentity());
}

TEST(Transform, TranslationAndScaleMovePointsVectorsAndNormalsApart) {
    const Transform moved("moved", Mtx4<float>().setTranslation(1, 2, 3));
    EXPECT_EQ(moved.getTransformFlags(), 0u);
    EXPECT_EQ(moved.transformPoint(Vec3<float>()), Vec3<float>(1, 2, 3));
    // Directions ignore the translation, unlike the point above.
    EXPECT_EQ(moved.transformVector(Vec3<float>(1, 0, 0)), Vec3<float>(1, 0, 0));
    EXPECT_EQ(mtx4TransformPoint(moved.getWorldToObject(), Vec3<float>(1, 2, 3)), Vec3<float>());

    const Transform scaled("scaled", Mtx4<float>().setScale(2, 2, 2));
    // Normals go through the inverse transpose, so a scale of 2 halves them while it doubles
    // vectors.
    EXPECT_EQ(scaled.transformNormal(Vec3<float>(0, 0, 1)), Vec3<float>(0, 0, 0.5f)) << "not renormalised";
    EXPECT_EQ(scaled.transformVector(Vec3<float>(0, 0, 1)), Vec3<float>(0, 0, 2));
}

TEST(Transform, DerivedMatricesAreInverseAndTransposes) {
    Mtx4<float> rotation;
    rotation.setRotationY(0.7f);
    // Rotation combined with an uneven scale makes the inverse differ from the transpose, so
    // mixing the two up would show.
    Mtx4<float> m = Mtx4<float>().setTranslation(4, -1, 2) * rotation * Mtx4<float>().setScale(1, 3, 0.5f);
    m(0, 1) += 0.25f; // a shear as well
    const Transform t("general", m);
    expectNear(t.getWorldToObject() * m, Mtx4<float>());
    // Zero tolerance: the normal matrix has to be the transposed inverse itself, not a separately
    // computed approximation.
    expectNear(t.getNormalMatrix(), transposed(t.getWorldToObject()), 0.0f);
    expectNear(t.getInverseNormalMatrix(), transposed(m));
    EXPECT_EQ(t.transformNormal(Vec3<float>(1, 2, 3)),
              mtx4TransformVector(t.getNormalMatrix(), Vec3<float>(1, 2, 3)));
    EXPECT_EQ(messagesOf("general", m), "");

    // A regular scale whose normal matrix is too small to invert still gets
    // the transpose of its matrix as inverse normal matrix.
    const Mtx4<float> big = Mtx4<float>().setScale(1000, 1000, 1000);
    const Transform large("large", big);
    // The entries are only 0.001, so the default tolerance of 1e-5 would let a one per cent error
    // through.
    expectNear(large.getWorldToObject(), Mtx4<float>().setScale(0.001f, 0.001f, 0.001f), 1e-8f);
    EXPECT_EQ(large.getInverseNormalMatrix(), transposed(big));
    EXPECT_EQ(messagesOf("large", big), "");
}

TEST(Transform, SingularMatrixIsReportedAndStandsInForItsInverse) {
    // Rows (1, 2, 0, 5), (0, 1, 0, 0), (0, 0, 0, 0), (0, 0, 0, 1).
    const Mtx4<float> flat(1, 2, 0, 5, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(messagesOf("pancake", flat),
              "[WARNING]  Transform pancake has a singular matrix, its inverse is not valid\n");
    const Transform t("pancake", flat);
    // With no inverse to be had, the matrix itself takes that place, and the normal matrix becomes
    // its transpose by the usual rule.
    EXPECT_EQ(t.getWorldToObject(), flat);
    EXPECT_EQ(t.getNormalMatrix(), transposed(flat));
    EXPECT_EQ(t.getInverseNormalMatrix(), transposed(flat));
    // Forward transforms still work: x = 1 + 2 + 5 = 8, y = 1, z = 0.
    EXPECT_EQ(t.transformPoint(Vec3<float>(1, 1, 1)), Vec3<float>(8, 1, 0));
}

TEST(Transform, MotionMatricesAreDroppedOnlyWhenAllEqualTheMatrix) {
    const Mtx4<float> m = Mtx4<float>().setTranslation(1, 0, 0);
    Transform t("mover", m);
    EXPECT_FALSE(t.hasMotion());
    // Dropping is harmless when no motion matrices are set.
    t.dropStaticMotion();
    EXPECT_FALSE(t.hasMotion());

    t.setMotionMatrices({m, Mtx4<float>().setTranslation(2, 0, 0)});
    ASSERT_TRUE(t.hasMotion());
    EXPECT_EQ(t.getMotionMatrix(1), Mtx4<float>().setTranslation(2, 0, 0)) << "step 2";
    // The first matrix equals the transform's own but the second does not, so both stay; matrices
    // are not removed one by one.
    t.dropStaticMotion();
    EXPECT_EQ(t.getMotionMatrices().size(), 2u);

    t.setMotionMatrices({m, m, m});
    t.dropStaticMotion();
    EXPECT_FALSE(t.hasMotion());

    // Equal values are not enough: -0 differs from 0 bit for bit.
    Mtx4<float> negativeZero = m;
    // The translation in y was +0, which compares equal to -0 as a float. Only a comparison of the
    // bits tells them apart.
    negativeZero(1, 3) = -0.0f;
    t.setMotionMatrices({negativeZero});
    t.dropStaticMotion();
    EXPECT_TRUE(t.hasMotion());
}

// A meta-data value that counts its destructions.
class CountedValue : public kx::KXCTypeBase {
public:
    // Keeps a reference to the caller's counter, which therefore has to outlive this value and its
    // clones.
    CountedValue(std::string name, int& deaths) : KXCTypeBase(std::move(name)), deaths(deaths) {}
    ~CountedValue() override { ++deaths; }
    std::string toString() const override { return name; }
    void accept(kx::KXCTypeVisitor&) override {}
    // A clone shares the counter, so its destruction is counted too.
    KXCTypeBase* clone() const override { return new CountedValue(name, deaths); }

private:
    int& deaths;
};

TEST(MetaDataMap, SetReplacesAndDeletesTheOldValueOfTheSameName) {
    // Declared outside the inner block so that it outlives the map and can be read after the map
    // is gone.
    int deaths = 0;
    {
        kx::MetaDataMap map;
        EXPECT_EQ(map.find("VertexBakeSamplingOptions"), nullptr);
        auto first = std::make_unique<CountedValue>("VertexBakeSamplingOptions", deaths);
        // No key is passed: the map files a value under the value's own name.
        map.set(std::move(first));
        auto second = std::make_unique<CountedValue>("VertexBakeSamplingOptions", deaths);
        // The raw pointer is taken before the move, which leaves second empty, and later
        // identifies the object held by the map.
        const kx::KXCTypeBase* kept = second.get();
        map.set(std::move(second));
        EXPECT_EQ(deaths, 1) << "the first value is deleted at once";
        EXPECT_EQ(map.size(), 1u);
        EXPECT_EQ(map.find("VertexBakeSamplingOptions"), kept);
        EXPECT_EQ(map.find("vertexbakesamplingoptions"), nullptr) << "case-sensitive";

        map.set(std::make_unique<kx::ShapeGIOverrides>());
        ASSERT_NE(map.find("ShapeGIOverrides"), nullptr);
        EXPECT_EQ(map.find("ShapeGIOverrides")->getName(), "ShapeGIOverrides");
        // A null value is ignored, so the size stays at two.
        map.set(nullptr);
        EXPECT_EQ(map.size(), 2u);
    }
    // One death from the replacement and one from the map's end; the ShapeGIOverrides value does
    // not count.
    EXPECT_EQ(deaths, 2) << "the map deletes what it holds";
}

} // namespace

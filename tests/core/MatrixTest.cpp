/*
 * Pins down the arithmetic of the 4x4 and 3x3 float matrices: element order, products, transforms,
 * inverses, rotations and projections. Constructors take the elements row by row, while the array
 * m holds them column by column, so a 4x4 element (row, col) sits at m[col * 4 + row]. Vectors are
 * treated as columns, which makes the right operand of a product act first. Exact comparison is
 * used where the results must be the same floats, and a tolerance where rounding comes in.
 */
#include "core/Matrix.h"

#include "ValueTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using M4 = kx::Mtx4<float>;
using M3 = kx::Mtx3;
using V3 = kx::Vec3<float>;

// Rounded to float, so the cosine of kPi / 2 is a tiny nonzero number; quarter turns are therefore
// compared with a tolerance.
constexpr float kPi = 3.14159265f;

// A matrix without special structure: translation (3, -2, 1), and a bottom row other than 0 0 0 1,
// so that code which ignores row 3 gives wrong results. It must stay invertible for the inverse
// test.
M4 sample4() { return M4(2, 0.5f, -1, 3, 0.25f, 3, 0.75f, -2, 1, -0.5f, 4, 1, 0.1f, 0.2f, -0.3f, 1); }

TEST(Mtx4, RowOrderConstructorStoresColumnByColumn) {
    const M4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const float expected[16] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], expected[i]) << i;
    // Element (0, 3) is stored at m[12]: the translation is the last column, and it lies
    // contiguous in memory.
    EXPECT_EQ(m(0, 3), 4);
    EXPECT_EQ(m(3, 0), 13);
    EXPECT_EQ(mtx4TransformPoint(m, V3(0, 0, 0)), V3(4, 8, 12));
    EXPECT_EQ(m.getTranslation(), V3(4, 8, 12));
    M4 s;
    s.set(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(s, m);
    EXPECT_NE(s, M4());
}

TEST(Mtx4, ProductAppliesTheRightOperandFirst) {
    M4 t;
    t.setTranslation(V3(1, 2, 3));
    M4 s;
    s.setScale(2, 2, 2);
    // (t * s) scales first, then translates.
    EXPECT_EQ(mtx4TransformPoint(mtx4Mul(t, s), V3(1, 1, 1)), V3(3, 4, 5));
    // The other order translates first, (1, 1, 1) to (2, 3, 4), and then doubles that to (4, 6,
    // 8).
    EXPECT_EQ(mtx4TransformPoint(s * t, V3(1, 1, 1)), V3(4, 6, 8));
    M4 c = t;
    c *= s;
    EXPECT_EQ(c, t * s);
    // Products by hand for a general pair.
    const M4 a = sample4();
    // Each column has at most two nonzero entries, so the order in which the rounded products are
    // added can't change a sum, and the loop below may compare exactly.
    const M4 b(1, 2, 0, 0, 0, 1, 0, 3, 1, 0, 1, 0, 0, 0, 0, 1);
    const M4 p = a * b;
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a(r, k) * b(k, col);
            EXPECT_EQ(p(r, col), sum);
        }
    // Exact only because of the chosen values: 0.1, 0.2 and -0.3 meet zeros in b, and the other
    // sums are free of rounding.
    EXPECT_EQ((a + b) - b, a);
    EXPECT_EQ(-a + a, M4(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

TEST(Mtx4, TransformsOfPointsDirectionsAndHomogeneousPoints) {
    const M4 a = sample4();
    const V3 p(1, -2, 0.5f);
    // A direction ignores the translation, so it must differ from the transformed point by just
    // that column.
    expectNear(mtx4TransformVector(a, p), mtx4TransformPoint(a, p) - a.getTranslation());
    const V3 projective = mtx4TransformProjective(a, p, 2.0f);
    // The last argument is the point's fourth coordinate. It scales the translation column, 3 * 2
    // = 6 in x, and enters w, which is 0.1 - 0.4 - 0.15 + 2 = 1.55 here.
    const float w = 0.1f * 1 + 0.2f * -2 + -0.3f * 0.5f + 1 * 2.0f;
    const V3 undivided(2 * 1 + 0.5f * -2 + -1 * 0.5f + 3 * 2.0f, 0.25f * 1 + 3 * -2 + 0.75f * 0.5f + -2 * 2.0f,
                       1 * 1 + -0.5f * -2 + 4 * 0.5f + 1 * 2.0f);
    expectNear(projective, undivided * (1.0f / w));
    // Row 3 all zero: no division.
    M4 flat = a;
    // With row 3 cleared w is 0, and dividing would give infinities; the undivided (6.5, -9.375,
    // 6) is returned instead.
    flat(3, 0) = flat(3, 1) = flat(3, 2) = flat(3, 3) = 0;
    EXPECT_EQ(mtx4TransformProjective(flat, p, 2.0f), undivided);
}

TEST(Mtx4, AxisRotationsTurnCounterClockwise) {
    M4 r;
    // The three quarter turns go round in a cycle: Z takes x to y, X takes y to z, Y takes z to x.
    // A flipped sign in one of them would land on the negative axis.
    r.setRotationZ(kPi / 2);
    expectNear(mtx4TransformPoint(r, V3(1, 0, 0)), V3(0, 1, 0));
    r.setRotationX(kPi / 2);
    expectNear(mtx4TransformPoint(r, V3(0, 1, 0)), V3(0, 0, 1));
    r.setRotationY(kPi / 2);
    expectNear(mtx4TransformPoint(r, V3(0, 0, 1)), V3(1, 0, 0));
    // The same matrix was set three times, so this also shows that the last setter leaves a proper
    // corner and no translation.
    EXPECT_EQ(r(3, 3), 1);
    EXPECT_EQ(r(0, 3), 0);
}

TEST(Mtx4, AxisAngleAndQuaternionAgreeWithAxisRotations) {
    const float angle = 0.7f;
    M4 byAxis;
    mtx4SetAxisRotation(byAxis, V3(0, 0, 1), angle);
    M4 z;
    z.setRotationZ(angle);
    expectNear(byAxis, z, 1e-6f);
    M4 q;
    // The quaternion is passed with its scalar part first and holds half the angle: cos 0.35 and
    // sin 0.35 for a turn of 0.7.
    mtx4FromQuaternion(q, std::cos(angle / 2), 0, 0, std::sin(angle / 2));
    expectNear(q, z, 1e-6f);
    // An arbitrary axis is left fixed and the result is a rotation.
    const V3 axis = vec3Normalized(V3(1, 2, -1));
    mtx4SetAxisRotation(byAxis, axis, 1.3f);
    expectNear(mtx4TransformVector(byAxis, axis), axis);
    EXPECT_NEAR(byAxis.determinant3x3(), 1.0f, 1e-5f);
    // The inverse of a rotation is its transpose, so the product below must be the identity.
    M4 inverse = byAxis;
    inverse.transpose();
    expectNear(inverse * byAxis, M4());
    // The 3x3 form gives the same rotation.
    M3 r3;
    r3.setAxisRotation(axis, 1.3f);
    expectNear(r3, byAxis.getMtx3(), 1e-6f);
}

TEST(Mtx4, InverseRefusesBelowTheThreshold) {
    M4 tiny;
    // The threshold lies between this determinant and the 1e-6 accepted below. A refused matrix
    // must come back unchanged, as a caller may go on using it.
    tiny.setScale(0.001f, 0.001f, 0.001f); // det 1e-9
    const M4 before = tiny;
    EXPECT_FALSE(mtx4Invert(tiny));
    EXPECT_EQ(tiny, before);
    M4 small;
    small.setScale(0.01f, 0.01f, 0.01f); // det 1e-6
    ASSERT_TRUE(mtx4Invert(small));
    // The wider tolerance allows for entries near 100, where rounding errors are larger too.
    expectNear(small, M4(100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 1), 1e-3f);
    M4 nan = sample4();
    // Comparisons with NaN are false, so a check that only asks whether the determinant is too
    // small would let this matrix through.
    nan.m[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(mtx4Invert(nan));
    // The second row is twice the first, which makes the determinant 0.
    M4 singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 5, 5, 5, 5);
    EXPECT_FALSE(mtx4Invert(singular));
}

TEST(Mtx4, InverseOfAGeneralMatrix) {
    const M4 a = sample4();
    M4 inverse = a;
    ASSERT_TRUE(mtx4Invert(inverse));
    expectNear(a * inverse, M4());
    expectNear(inverse * a, M4());
}

TEST(Mtx4, RigidInverseUndoesRotationAndTranslation) {
    M4 rotation;
    mtx4SetAxisRotation(rotation, vec3Normalized(V3(1, 1, 0)), 0.9f);
    M4 translation;
    translation.setTranslation(3, -1, 2);
    // The rotation acts first here, so the inverse can't simply negate the translation: it has to
    // rotate the negated translation back as well.
    const M4 rigid = translation * rotation;
    M4 inverse = rigid;
    inverse.invertRigid();
    expectNear(inverse * rigid, M4());
    expectNear(mtx4TransformPoint(inverse, mtx4TransformPoint(rigid, V3(0.5f, 2, -1))), V3(0.5f, 2, -1), 1e-5f);
}

TEST(Mtx4, IdentityAndDiagonalTests) {
    M4 m;
    EXPECT_TRUE(mtx4IsIdentity(m));
    // The identity test has a tolerance: an error of 0.00001 passes and 0.00002 doesn't, in the
    // translation as well as in the corner checked next.
    m.m[12] = 0.00001f;
    EXPECT_TRUE(mtx4IsIdentity(m));
    m.m[12] = 0.00002f;
    EXPECT_FALSE(mtx4IsIdentity(m));
    m.setIdentity();
    m.m[15] = 1.00002f;
    EXPECT_FALSE(mtx4IsIdentity(m));

    M4 d;
    d.setScale(1, 2, 3);
    d.m[12] = 5; // translation and row 3 do not count
    d.m[3] = 7;
    EXPECT_TRUE(d.isDiagonal3x3());
    EXPECT_EQ(d.determinant3x3(), 6);
    // Negative zero compares equal to zero and passes. Unlike the identity test, this one has no
    // tolerance, so even 1e-30 off the diagonal counts.
    d.m[9] = -0.0f;
    EXPECT_TRUE(d.isDiagonal3x3());
    d.m[9] = 1e-30f;
    EXPECT_FALSE(d.isDiagonal3x3());
}

TEST(Mtx4, TransposesAndConversions) {
    M4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    M4 t = m;
    t.transpose();
    EXPECT_EQ(t, M4(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16));
    M4 u = m;
    // Only the upper left block is turned over; the last column 4, 8, 12 and the bottom row stay
    // in place.
    u.transpose3x3();
    EXPECT_EQ(u, M4(1, 5, 9, 4, 2, 6, 10, 8, 3, 7, 11, 12, 13, 14, 15, 16));
    const M3 upper = m.getMtx3();
    EXPECT_EQ(upper, M3(1, 2, 3, 5, 6, 7, 9, 10, 11));
    // Widening to 4x4 fills the new row and column from the identity, so the result has no
    // translation.
    EXPECT_EQ(M4(upper), M4(1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 0, 0, 0, 1));
}

TEST(Mtx4, RotationBetweenVectors) {
    M4 r;
    // Equal vectors have a zero cross product, and the result must be exactly the identity,
    // without NaN from normalizing that product.
    mtx4SetRotationBetween(r, V3(1, 0, 0), V3(1, 0, 0));
    EXPECT_EQ(r, M4());
    mtx4SetRotationBetween(r, V3(1, 0, 0), V3(0, 1, 0));
    expectNear(mtx4TransformVector(r, V3(1, 0, 0)), V3(0, 1, 0));
    // Opposite vectors have a zero cross product as well and so don't determine an axis. For x the
    // expected result is a half turn about y, for z below one about x, both with a tolerance of 0.
    mtx4SetRotationBetween(r, V3(1, 0, 0), V3(-1, 0, 0));
    expectNear(r, M4(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1), 0);
    mtx4SetRotationBetween(r, V3(0, 0, 1), V3(0, 0, -1));
    expectNear(r, M4(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1), 0);
    const V3 a = vec3Normalized(V3(0.2f, -0.7f, 0.4f));
    const V3 b = vec3Normalized(V3(-0.5f, 0.1f, 0.9f));
    mtx4SetRotationBetween(r, a, b);
    expectNear(mtx4TransformVector(r, a), b);
    EXPECT_NEAR(r.determinant3x3(), 1.0f, 1e-5f);
    mtx4SetRotationBetween(r, a, -a);
    expectNear(mtx4TransformVector(r, a), -a);
    // Negating all three axes would also take a to -a, but with determinant -1; the value 1 rules
    // out such a reflection.
    EXPECT_NEAR(r.determinant3x3(), 1.0f, 1e-5f);
}

TEST(Mtx4, ProjectionsMapTheirBoxToTheUnitCube) {
    M4 p;
    // The view looks along -z with a 90 degree vertical angle, so at distance 1 the half height is
    // 1 and, with aspect 2, the half width is 2. That gives the scales 1 and 0.5, and the corner
    // (2, 1, -1) lands on (1, 1, -1).
    mtx4SetPerspective(p, kPi / 2, 2.0f, 1.0f, 10.0f);
    EXPECT_NEAR(p(0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(p(1, 1), 1.0f, 1e-6f);
    EXPECT_EQ(p(0, 2), 0.0f);
    // This entry makes w equal to -z, so the later division shrinks things with distance.
    EXPECT_EQ(p(3, 2), -1.0f);
    EXPECT_EQ(p(3, 3), 0.0f);
    expectNear(mtx4TransformProjective(p, V3(2, 1, -1), 1), V3(1, 1, -1));
    expectNear(mtx4TransformProjective(p, V3(0, 0, -10), 1), V3(0, 0, 1), 1e-5f);

    M4 o;
    // Near and far are distances along -z, so 0.5 and 5 correspond to z = -0.5 and z = -5. Here w
    // stays 1 and no division is needed.
    mtx4SetOrtho(o, -2, 4, -1, 1, 0.5f, 5);
    expectNear(mtx4TransformPoint(o, V3(-2, -1, -0.5f)), V3(-1, -1, -1));
    expectNear(mtx4TransformPoint(o, V3(4, 1, -5)), V3(1, 1, 1));
    EXPECT_EQ(o(3, 3), 1);
}

TEST(Mtx4, AlignFramesMapsOneFrameOntoTheOther) {
    const V3 a = vec3Normalized(V3(1, 1, 0));
    // Taking away the part along a makes b perpendicular to it, so a and b form a proper frame
    // like c and d.
    const V3 b = vec3Normalized(V3(-1, 1, 0.5f) - a * a.dot(V3(-1, 1, 0.5f)));
    const V3 c(0, 0, 1);
    const V3 d(1, 0, 0);
    M4 m;
    mtx4AlignFrames(m, a, b, c, d);
    expectNear(mtx4TransformVector(m, a), c);
    expectNear(mtx4TransformVector(m, b), d);
    // The third axis of each frame follows from the cross product, so this fails if the mapping
    // mirrors the frame.
    expectNear(mtx4TransformVector(m, vec3Cross(a, b)), vec3Cross(c, d));
}

TEST(Mtx4, TextFormIsFourRowLines) {
    EXPECT_EQ(mtx4ToString(M4()), "(1, 0, 0, 0)\n(0, 1, 0, 0)\n(0, 0, 1, 0)\n(0, 0, 0, 1)\n");
    EXPECT_EQ(mtx4ToString(M4(1, 2, 3, 4.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0.1f, 0, 0, -1)),
              "(1, 2, 3, 4.5)\n(0, 0, 0, 0)\n(0, 0, 0, 0)\n(0.1, 0, 0, -1)\n");
}

TEST(Mtx3, RowOrderStorageAndAccess) {
    M3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(m.m[1], 4);
    EXPECT_EQ(m.m[3], 2);
    EXPECT_EQ(mtx3GetRow(m, 1), V3(2, 5, 8)); // storage 3..5: column 1
    // setElement counts the column first, and operator() the row, so the value written at (2, 0)
    // is read at (0, 2).
    m.setElement(2, 0, 30);                    // storage index 6
    EXPECT_EQ(m(0, 2), 30);
    EXPECT_EQ(mtx3Transform(M3(1, 2, 3, 4, 5, 6, 7, 8, 9), V3(1, 0, -1)), V3(-2, -2, -2));
    const M3 a(1, 2, 3, 4, 5, 6, 7, 8, 10);
    // Multiplying by b from the right swaps the first two columns of a and doubles the third, so
    // row 1 2 3 becomes 2 1 6.
    const M3 b(0, 1, 0, 1, 0, 0, 0, 0, 2);
    EXPECT_EQ(mtx3Mul(a, b), M3(2, 1, 6, 5, 4, 12, 8, 7, 20));
    M3 c = a;
    c *= b;
    EXPECT_EQ(c, a * b);
    EXPECT_EQ((a + b) - b, a);
    EXPECT_EQ(-a + a, M3(0, 0, 0, 0, 0, 0, 0, 0, 0));
    M3 t = a;
    EXPECT_EQ(t.transpose(), M3(1, 4, 7, 2, 5, 8, 3, 6, 10));
    // 1 * (50 - 48) - 2 * (40 - 42) + 3 * (32 - 35) = -3. With 9 in place of 10 it would be 0, and
    // the inverse test on the same numbers would fail.
    EXPECT_EQ(a.determinant(), -3);
    M3 s;
    EXPECT_EQ(s.setScale(2, 3, 4), M3(2, 0, 0, 0, 3, 0, 0, 0, 4));
    EXPECT_EQ(s.setIdentity(), M3());
}

TEST(Mtx3, InverseThresholdAndResult) {
    M3 m;
    m.setScale(0.001f, 0.001f, 1); // det 1e-6
    ASSERT_TRUE(mtx3Invert(m));
    expectNear(m, M3(1000, 0, 0, 0, 1000, 0, 0, 0, 1), 1e-2f);
    M3 tooSmall;
    tooSmall.setScale(0.0001f, 0.001f, 1); // det 1e-7
    // The 3x3 threshold lies between 1e-7 and 1e-6, and here too a refusal leaves the matrix as it
    // was.
    const M3 before = tooSmall;
    EXPECT_FALSE(mtx3Invert(tooSmall));
    EXPECT_EQ(tooSmall, before);
    const M3 a(1, 2, 3, 4, 5, 6, 7, 8, 10);
    M3 inverse = a;
    ASSERT_TRUE(mtx3Invert(inverse));
    expectNear(a * inverse, M3());
}

TEST(Mtx3, RotationsAndRotationBetween) {
    M3 r;
    r.setRotationZ(kPi / 2);
    expectNear(mtx3Transform(r, V3(1, 0, 0)), V3(0, 1, 0));
    r.setRotationX(kPi / 2);
    expectNear(mtx3Transform(r, V3(0, 1, 0)), V3(0, 0, 1));
    r.setRotationY(kPi / 2);
    expectNear(mtx3Transform(r, V3(0, 0, 1)), V3(1, 0, 0));
    mtx3SetRotationBetween(r, V3(1, 0, 0), V3(-1, 0, 0));
    expectNear(r, M3(-1, 0, 0, 0, 1, 0, 0, 0, -1), 0);
    const V3 a = vec3Normalized(V3(0.3f, 0.3f, -0.9f));
    const V3 b = vec3Normalized(V3(1, 0, 0.2f));
    mtx3SetRotationBetween(r, a, b);
    expectNear(mtx3Transform(r, a), b);
    M4 r4;
    mtx4SetRotationBetween(r4, a, b);
    // Compared exactly: the two sizes must do the same arithmetic, not merely agree within a
    // tolerance.
    EXPECT_EQ(r4.getMtx3(), r);
}

} // namespace

/*
 * Checks vector, sampling and rounding helpers against values worked out by hand, and against
 * properties such as unit length, orthogonality and staying inside the disk. Incident directions
 * point towards the surface, against the normal, so a mirrored direction leaves with its normal
 * component reversed. The tests are independent of each other.
 */
#include "core/Geometry.h"

#include "ValueTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

TEST(Reflect, MirrorsAboutTheNormalAndNormalises) {
    const float h = std::sqrt(0.5f);
    expectNear(vec3Reflect(V3(1, -1, 0), V3(0, 1, 0)), V3(h, h, 0));
    const V3 n = vec3Normalized(V3(1, 2, 3));
    expectNear(vec3Reflect(n, n), -n);
    // A zero direction has no length to divide by, and must come back as zero rather than NaN.
    EXPECT_EQ(vec3Reflect(V3(0, 0, 0), V3(0, 1, 0)), V3(0, 0, 0));
    // Unnormalised input comes out of unit length.
    EXPECT_NEAR(vec3Reflect(V3(3, -4, 0), V3(0, 1, 0)).length(), 1.0f, 1e-6f);
}

TEST(Refract, EqualIndicesPassStraightThrough) {
    bool flag = false;
    const V3 d(1, -2, 0.5f);
    expectNear(vec3Refract(d, V3(0, 1, 0), 1.3f, 1.3f, &flag), vec3Normalized(d));
    EXPECT_FALSE(flag);
}

TEST(Refract, BendsTowardsTheNormalBySnell) {
    bool flag = false;
    const V3 d = vec3Normalized(V3(1, -1, 0));
    const V3 t = vec3Refract(d, V3(0, 1, 0), 1.0f, 1.5f, &flag);
    EXPECT_FALSE(flag);
    EXPECT_NEAR(t.length(), 1.0f, 1e-6f);
    EXPECT_LT(t.y, 0.0f);
    // With unit vectors and the normal along y, x is the sine of the angle: 0.7071 / 1.5 gives
    // about 0.4714.
    EXPECT_NEAR(t.x * 1.5f, d.x * 1.0f, 1e-6f); // sin(theta_t) * eta2 = sin(theta_i) * eta1
}

TEST(Refract, TotalInternalReflectionSetsTheFlagAndReflects) {
    bool flag = false;
    const V3 d = vec3Normalized(V3(0.9f, -0.1f, 0));
    const V3 n(0, 1, 0);
    // The incident sine is about 0.994, and 1.5 times that exceeds 1, so no transmitted direction
    // exists and the mirrored one is returned.
    expectNear(vec3Refract(d, n, 1.5f, 1.0f, &flag), vec3Normalized(V3(0.9f, 0.1f, 0)));
    EXPECT_TRUE(flag);
    // The flag is only ever set: a later transmission leaves it true.
    (void)vec3Refract(V3(0, -1, 0), n, 1.5f, 1.0f, &flag);
    // Callers that reuse a flag must therefore clear it before each query.
    EXPECT_TRUE(flag);
}

TEST(OrthonormalBasis, AxesAndTheAuxiliaryAxisChoice) {
    V3 t1, t2;
    // x is 0 and qualifies first: t1 = x cross n = (0, -1, 0), then t2 = n cross t1 = (1, 0, 0).
    vec3OrthonormalBasis(V3(0, 0, 1), t1, t2);
    EXPECT_EQ(t1, V3(0, -1, 0));
    EXPECT_EQ(t2, V3(1, 0, 0));
    vec3OrthonormalBasis(V3(1, 0, 0), t1, t2);
    EXPECT_EQ(t1, V3(0, 0, -1));
    EXPECT_EQ(t2, V3(0, 1, 0));
    // x is exactly 0.6 (not strictly inside), y = 0.8 is outside: z is chosen,
    // so t1 = normalise(z x n) = (-0.8, 0.6, 0).
    vec3OrthonormalBasis(V3(0.6f, 0.8f, 0), t1, t2);
    expectNear(t1, V3(-0.8f, 0.6f, 0));
    // No component inside (-0.6, 0.6): zero vectors.
    vec3OrthonormalBasis(V3(1, 1, 1), t1, t2);
    EXPECT_EQ(t1, V3(0, 0, 0));
    EXPECT_EQ(t2, V3(0, 0, 0));
}

TEST(OrthonormalBasis, RightHandedForArbitraryNormals) {
    for (const V3& v : {V3(0.3f, -0.5f, 0.8f), V3(-1, 0.01f, 0), V3(0.577f, 0.577f, -0.577f), V3(0, -1, 0)}) {
        // A unit vector has at least one component no larger than about 0.577 in magnitude, so
        // after normalising some axis lies inside the 0.6 limit and the zero-vector case cannot
        // occur.
        const V3 n = vec3Normalized(v);
        V3 t1, t2;
        vec3OrthonormalBasis(n, t1, t2);
        EXPECT_NEAR(t1.length(), 1.0f, 1e-6f);
        EXPECT_NEAR(t2.length(), 1.0f, 1e-6f);
        EXPECT_NEAR(t1.dot(n), 0.0f, 1e-6f);
        EXPECT_NEAR(t2.dot(t1), 0.0f, 1e-6f);
        expectNear(vec3Cross(t1, t2), n);
    }
}

TEST(CrossLength, TwiceTheTriangleArea) {
    const V3 edges[2] = {V3(1, 0, 0), V3(0, 2, 0)};
    EXPECT_EQ(vec3CrossLength(edges), 2.0f);
}

TEST(ConcentricDisk, SquareCornersAndEdgesLandOnTheCircle) {
    struct Case {
        float u, v, x, y;
    };
    const float c = std::cos(0.7853982f);
    const float s = std::sin(0.7853982f);
    // The unit square is centred on the origin first, so (0.5, 0.5) maps to the centre and the
    // corner (1, 1) to the circle at 45 degrees.
    const Case cases[] = {
        {0.5f, 0.5f, 0, 0}, {1, 0.5f, 1, 0}, {1, 1, c, s}, {0, 0.5f, -1, 0}, {0.5f, 0, 0, -1},
        {0.5f, 1, 0, 1},    {0, 0, -c, -s},  {1, 0, c, -s},
    };
    for (const Case& k : cases) {
        const V2 p = concentricSampleDisk(V2(k.u, k.v));
        EXPECT_NEAR(p.x, k.x, 1e-6f) << k.u << ", " << k.v;
        EXPECT_NEAR(p.y, k.y, 1e-6f) << k.u << ", " << k.v;
    }
    // The step is a power of two, so the sums are exact and the loops do reach the edge at 1.
    for (float u = 0; u <= 1.0f; u += 0.0625f)
        for (float v = 0; v <= 1.0f; v += 0.0625f) ASSERT_LE(concentricSampleDisk(V2(u, v)).length(), 1.0f + 1e-6f);
}

TEST(DotProducts, ArraysOffsetsAndShorterVector) {
    const float a[] = {1, 2, 3, 4};
    const float b[] = {10, 20, 30, 40, 50};
    EXPECT_EQ(dotProduct(a, b, 3), 140.0f);
    EXPECT_EQ(dotProduct(a, b, 0), 0.0f);
    // The offset applies to the second array only: 1 * 30 + 2 * 40 + 3 * 50.
    EXPECT_EQ(dotProductOffset(a, b, 3, 2), 30 + 80 + 150.0f);
    EXPECT_EQ(vectorDotProduct({1, 2, 3}, {1, 1, 1, 100, 100}), 6.0f);
    EXPECT_EQ(vectorDotProduct({}, {1, 2}), 0.0f);
}

TEST(RoundToInt, HalvesAwayFromZeroInSinglePrecision) {
    struct Case {
        float x;
        int32_t expected;
    };
    // 0.49999997f gives 1 because adding 0.5 in single precision already rounds up to 1.0;
    // rounding the exact value would give 0.
    const Case cases[] = {{2.5f, 3},         {-2.5f, -3},        {1.4999999f, 1}, {-0.5f, -1},
                          {0.49999997f, 1}, {-0.49999997f, -1}, {0.0f, 0},       {-1.2f, -1},
                          {7.0f, 7},         {1e6f + 0.5f, 1000001}};
    for (const Case& c : cases) EXPECT_EQ(roundToInt(c.x), c.expected) << c.x;
}

TEST(Finite, InfinityAndNaNAreNot) {
    EXPECT_TRUE(isFiniteFloat(1e30f));
    EXPECT_FALSE(isFiniteFloat(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(isFiniteFloat(-std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(isFiniteFloat(std::numeric_limits<float>::quiet_NaN()));
}

} // namespace

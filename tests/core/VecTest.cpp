/*
 * Exercises the vector types, the bounding box, the test of a plane against a box, and deletion
 * through a polymorphic base. Many expectations compare floats exactly, which makes the order of
 * operations and the place of rounding in the tested functions part of what they promise;
 * expectNear serves where closeness is enough. The tests build their own values and share no
 * state, so they can run in any order.
 */
#include "core/Vec.h"
#include "core/Wastable.h"

#include "ValueTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

TEST(Vec3, NormalisationLeavesZeroAndScalesByTheReciprocalLength) {
    V3 zero(0, 0, 0);
    EXPECT_EQ(vec3Normalize(zero), V3(0, 0, 0));
    EXPECT_EQ(vec3Normalized(V3(0, 0, 0)), V3(0, 0, 0));
    // The length is 5, so the components become 3/5 and 4/5.
    V3 v(3, 0, 4);
    EXPECT_EQ(vec3Normalized(v), V3(0.6f, 0, 0.8f));
    EXPECT_EQ(vec3Normalize(v), V3(0.6f, 0, 0.8f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN component makes the length NaN as well; the expected answer is the zero vector, so the
    // NaN does not spread to the caller.
    EXPECT_EQ(vec3Normalized(V3(nan, 1, 0)), V3(0, 0, 0));
    // The reciprocal comes from double precision and is then rounded once.
    V3 w(1, 1, 1);
    // The root is taken in float and only the division is done in double. Computing 1.0f /
    // std::sqrt(3.0f) or a double root instead may differ in the last bit, which the exact
    // comparison below would notice.
    const auto r = static_cast<float>(1.0 / static_cast<double>(std::sqrt(3.0f)));
    EXPECT_EQ(vec3Normalize(w), V3(r, r, r));
}

TEST(Vec3, PerpendicularZeroesTheSmallestComponent) {
    const float s5 = 1.0f / std::sqrt(5.0f);
    // With z dropped, the other two components swap and one changes sign: (2, 1, 0) becomes (-1,
    // 2, 0) over the root of 5, and the dot product is -2 + 2 = 0.
    expectNear(vec3Perpendicular(V3(2, 1, 0)), V3(-1 * s5, 2 * s5, 0));
    // Ties go to the later component: for (0, 0, 1) y is zeroed rather than x, giving (-z, 0, x),
    // and for (0, 1, 0) z is zeroed, giving (-y, x, 0).
    EXPECT_EQ(vec3Perpendicular(V3(0, 0, 1)), V3(-1, 0, 0));
    EXPECT_EQ(vec3Perpendicular(V3(0, 1, 0)), V3(-1, 0, 0));
    expectNear(vec3Perpendicular(V3(0, 1, 2)), V3(0, -2 * s5, s5));
    for (const V3& v : {V3(0.3f, -0.9f, 0.1f), V3(-1, 1, 1), V3(0.2f, 0.2f, -3)}) {
        const V3 p = vec3Perpendicular(v);
        EXPECT_NEAR(p.dot(v), 0.0f, 1e-6f);
        EXPECT_NEAR(p.length(), 1.0f, 1e-6f);
    }
}

TEST(Vec3, CoordinateSystemOfAxesAndFrames) {
    V3 q, r;
    // The two outputs complete a right-handed frame, r being the cross product of the vector and
    // q: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
    V3(0, 0, 1).coordinateSystem(q, r);
    EXPECT_EQ(q, V3(0, 1, 0));
    EXPECT_EQ(r, V3(-1, 0, 0));
    V3(1, 0, 0).coordinateSystem(q, r);
    EXPECT_EQ(q, V3(0, 0, 1));
    EXPECT_EQ(r, V3(0, -1, 0));
    const V3 n = vec3Normalized(V3(0.3f, -0.5f, 0.8f));
    const kx::NormalFrame frame(n);
    EXPECT_EQ(frame.n, n);
    EXPECT_NEAR(frame.s.dot(n), 0.0f, 1e-6f);
    EXPECT_NEAR(frame.t.dot(n), 0.0f, 1e-6f);
    EXPECT_NEAR(frame.s.dot(frame.t), 0.0f, 1e-6f);
    expectNear(vec3Cross(n, frame.s), frame.t);
}

TEST(Vec3, ArithmeticAndNamedOperations) {
    const V3 a(1, 2, 3);
    const V3 b(4, -5, 0.5f);
    EXPECT_EQ(vec3Add(a, b), V3(5, -3, 3.5f));
    EXPECT_EQ(vec3Sub(a, b), V3(-3, 7, 2.5f));
    EXPECT_EQ(vec3Mul(a, b), V3(4, -10, 1.5f));
    EXPECT_EQ(vec3Div(a, b), V3(0.25f, -0.4f, 6));
    EXPECT_EQ(vec3Scale(a, 2.0f), V3(2, 4, 6));
    EXPECT_EQ(vec3DivScalar(a, 4.0f), V3(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(vec3Cross(V3(1, 0, 0), V3(0, 1, 0)), V3(0, 0, 1));
    EXPECT_EQ(vec3Copy(a), a);
    EXPECT_EQ(a.dot(b), 4 - 10 + 1.5f);
    const V3 negZero = vec3Negate(V3(0, 1, -2));
    // Equality treats -0 and 0 as the same, so only the sign bit shows that the component was
    // negated and not subtracted from zero.
    EXPECT_TRUE(std::signbit(negZero.x));
    EXPECT_EQ(negZero, V3(0, -1, 2));
    // The chained update below works on c only if += returns a reference; (1, 2, 3) goes to (5,
    // -3, 3.5) and then to (4, -4, 2.5).
    V3 c = a;
    (c += b) -= V3(1, 1, 1);
    EXPECT_EQ(c, V3(4, -4, 2.5f));
    EXPECT_EQ(c *= 2.0f, V3(8, -8, 5));
    EXPECT_EQ(vec3iSub(kx::Vec3<int>(1, 2, 3), kx::Vec3<int>(3, 2, 1)), kx::Vec3<int>(-2, 0, 2));
    EXPECT_EQ(kx::Vec3<int>(3, 4, 0).length(), 5);
    EXPECT_EQ(kx::Vec3<int>(1, 1, 0).length(), 1); // truncated root
}

TEST(Vec3, ElementAccessAndConsecutiveComponents) {
    V3 v(1, 2, 3);
    v[uint16_t{1}] = 7;
    EXPECT_EQ(v.y, 7);
    EXPECT_EQ(v[uint16_t{2}], 3);
    const V3 edges[2] = {V3(1, 2, 3), V3(4, 5, 6)};
    // Index 4 is y of the second vector. This holds only while the type is exactly three floats
    // without padding or further members.
    EXPECT_EQ(edges[0].data()[4], 5); // arrays of vectors read as arrays of floats
    EXPECT_NE(V3(1, 2, 3), V3(1, 2, 3.0000005f));
    EXPECT_EQ(V3(0.0f, 1, 1), V3(-0.0f, 1, 1));
}

TEST(Vec3, BlendFractionFinitenessAndBand) {
    // The fraction weighs the vector the method is called on: 0.25 * 1 + 0.75 * 0.
    EXPECT_EQ(V3(1, 1, 1).blend(V3(0, 0, 0), 0.25f), V3(0.25f, 0.25f, 0.25f));
    // The fraction is taken from the floor, so -0.25 gives 0.75 and not -0.25. Floats near 1e10
    // are 1024 apart and thus whole numbers, which leaves 0.
    V3 f(-0.25f, 2.0f, 1e10f);
    EXPECT_EQ(f.frac(), V3(0.75f, 0, 0));
    V3 g(3.75f, -2.5f, -7);
    EXPECT_EQ(g.frac(), V3(0.75f, 0.5f, 0));
    EXPECT_TRUE(V3(1, 2, 3).isFinite());
    EXPECT_FALSE(V3(1, std::numeric_limits<float>::infinity(), 3).isFinite());
    EXPECT_FALSE(V3(std::numeric_limits<float>::quiet_NaN(), 0, 0).isFinite());
    // The edge of the band is outside it: a length of 1 fails for width 0, and 1.5 fails for 1
    // with width 0.5.
    EXPECT_FALSE(V3(0, 0, 1).isLengthInBand(1, 0));
    EXPECT_TRUE(V3(0, 0, 1).isLengthInBand(1, 0.001f));
    EXPECT_FALSE(V3(0, 0, 1.5f).isLengthInBand(1, 0.5f));
}

TEST(Vec2, OperationsOfTheFloatDoubleAndIntInstances) {
    EXPECT_EQ(vec2Add(V2(1, 2), V2(3, 4)), V2(4, 6));
    EXPECT_EQ(vec2Sub(V2(1, 2), V2(3, 4)), V2(-2, -2));
    EXPECT_EQ(vec2Mul(V2(1, 2), V2(3, 4)), V2(3, 8));
    EXPECT_EQ(vec2Scale(V2(1, 2), 0.5f), V2(0.5f, 1));
    EXPECT_EQ(vec2iAdd(kx::Vec2<int>(1, 2), kx::Vec2<int>(-3, 4)), kx::Vec2<int>(-2, 6));
    EXPECT_EQ(vec2iSub(kx::Vec2<int>(1, 2), kx::Vec2<int>(-3, 4)), kx::Vec2<int>(4, -2));
    V2 zero;
    EXPECT_EQ(zero.normalize(), V2(0, 0));
    V2 v(3, 4);
    EXPECT_EQ(v.normalize(), V2(0.6f, 0.8f));
    kx::Vec2<double> d(1, 1);
    d.normalize();
    EXPECT_EQ(d.x, 1.0 / std::sqrt(2.0)); // double throughout
    EXPECT_EQ(V2(-0.25f, 2.0f).frac(), V2(0.75f, 0));
    EXPECT_EQ(V2(1, 1).blend(V2(3, 5), 0.5f), V2(2, 3));
    EXPECT_EQ(V2(2, 3).dot(V2(4, 5)), 23);
    EXPECT_EQ(kx::Vec2<int>(3, 4).length(), 5);
}

TEST(Vec4, ElementsDotNormaliseAndQuotient) {
    kx::Vec4 v(1, 2, 3, 4);
    v.swapElements(0, 3);
    EXPECT_EQ(v[uint16_t{0}], 4);
    EXPECT_EQ(v.e3, 1);
    // The second argument stands in for the missing fourth component: 1 + 2 + 3 + 4 * 2 = 14.
    EXPECT_EQ(kx::Vec4(1, 2, 3, 4).dot(V3(1, 1, 1), 2), 14);
    EXPECT_EQ(kx::Vec4(1, 2, 2, 4).lengthSquared(), 25);
    EXPECT_EQ(kx::Vec4(1, 2, 2, 4).length(), 5);
    kx::Vec4 zero;
    zero.normalize();
    EXPECT_EQ(zero.e0, 0);
    kx::Vec4 n(0, 3, 0, 4);
    n.normalize();
    EXPECT_EQ(n.e1, 0.6f);
    EXPECT_EQ(n.e3, 0.8f);
    const kx::Vec4 q = kx::Vec4(1, 2, 3, 4) / kx::Vec4(2, 4, 6, 8);
    EXPECT_EQ(q.e0, 0.5f);
    EXPECT_EQ(q.e3, 0.5f);
    EXPECT_EQ((-q).e2, -0.5f);
}

TEST(VecText, SixSignificantDigitsWithoutTrailingZeros) {
    EXPECT_EQ(vec2ToString(V2(0.5f, 1)), "(0.5, 1)");
    EXPECT_EQ(vec3ToString(V3(0.1f, -2.5f, 1.0f / 3.0f)), "(0.1, -2.5, 0.333333)");
    EXPECT_EQ(vec3ToString(V3(0.1f, 0, 100)), "(0.1, 0, 100)");
    // Seven digits before the point, or a value below 0.0001, switch the text to exponent form, as
    // with %g.
    EXPECT_EQ(vec3ToString(V3(1234567, 1e-5f, 0)), "(1.23457e+06, 1e-05, 0)");
    EXPECT_EQ(vec2iToString(kx::Vec2<int>(-3, 7)), "(-3, 7)");
    EXPECT_EQ(vec3ToString(kx::Vec3<int>(1, -2, 3)), "(1, -2, 3)");
    EXPECT_EQ(vec2ToString(kx::Vec2<double>(0.25, 2.0 / 3.0)), "(0.25, 0.666667)");
}

TEST(BBox, ExtentCentreAndScaleAndPad) {
    BBox box(V3(0, 0, 0), V3(2, 2, 0));
    EXPECT_EQ(box.getExtent(), V3(2, 2, 0));
    EXPECT_EQ(box.getCenter(), V3(1, 1, 0));
    EXPECT_EQ(box.getHalfExtent(), V3(1, 1, 0));
    // The first argument is the least thickness, the second the scale. The flat z axis is thinner
    // than 0.5 and gains 0.5 on both sides, while x and y are only scaled, here by 1.
    box.scaleAndPad(0.5f, 1.0f);
    EXPECT_EQ(box.min, V3(0, 0, -0.5f));
    EXPECT_EQ(box.max, V3(2, 2, 0.5f));

    // Scaled about the centre; an axis exactly minSize thick is not padded.
    BBox scaled(V3(-1, 0, 10), V3(1, 0.5f, 12));
    // Half extents double around the centres: x keeps centre 0 and goes from 1 to 2, y keeps 0.25
    // and goes from 0.25 to 0.5, z keeps 11 and goes from 1 to 2.
    scaled.scaleAndPad(0.5f, 2.0f);
    EXPECT_EQ(scaled.min, V3(-2, -0.25f, 9));
    EXPECT_EQ(scaled.max, V3(2, 0.75f, 13));

    // The point clouds' call on a single point.
    BBox point(V3(1, 2, 3), V3(1, 2, 3));
    point.scaleAndPad(0.0015f, 1.001f);
    expectNear(point.getExtent(), V3(0.003f, 0.003f, 0.003f));
    expectNear(point.getCenter(), V3(1, 2, 3));

    // Where the pad is below one float step of the coordinate, a thin axis
    // still grows by at least one step on each side; thick axes are untouched.
    for (const float c : {32768.0f, 40000.0f, -1e5f, 3e7f}) {
        SCOPED_TRACE(c);
        BBox far(V3(c, 0, c), V3(c, 4, c));
        far.scaleAndPad(0.0015f, 1.001f);
        for (const float bound : {far.min.x, far.min.z}) EXPECT_LE(bound, std::nextafter(c, -INFINITY));
        for (const float bound : {far.max.x, far.max.z}) EXPECT_GE(bound, std::nextafter(c, INFINITY));
        EXPECT_NEAR(far.min.y, -0.002f, 1e-6f);
        EXPECT_NEAR(far.max.y, 4.002f, 1e-6f);
    }
}

// Faces are inside; a corner on a face still counts.
TEST(BBox, ContainmentIsInclusive) {
    const BBox box(V3(0, 0, 0), V3(1, 2, 3));
    const struct {
        V3 point;
        bool inside;
    } points[] = {{V3(0.5f, 1, 1.5f), true}, {V3(0, 0, 0), true}, {V3(1, 2, 3), true},
                  {V3(1.0001f, 1, 1), false}, {V3(0.5f, -0.001f, 1), false}, {V3(0.5f, 1, 3.5f), false}};
    for (const auto& p : points) EXPECT_EQ(box.contains(p.point), p.inside) << p.point.x << " " << p.point.z;
    EXPECT_TRUE(box.containsBox(BBox(V3(0, 0, 0), V3(1, 1, 3))));
    EXPECT_FALSE(box.containsBox(BBox(V3(0.5f, 0.5f, 0.5f), V3(1.5f, 1, 1))));
    // The two boxes share just the corner (1, 2, 3), and that is enough to overlap.
    EXPECT_TRUE(box.overlaps(BBox(V3(1, 2, 3), V3(4, 4, 4))));
    EXPECT_FALSE(box.overlaps(BBox(V3(1, 2, 3.01f), V3(4, 4, 4))));
}

// A later axis wins only when strictly longer.
TEST(BBox, LargestAxisPrefersTheEarlierOnTies) {
    const struct {
        V3 max;
        int axis;
    } cases[] = {{V3(1, 1, 1), 0}, {V3(1, 2, 1), 1}, {V3(1, 2, 2), 1}, {V3(3, 1, 3), 0}, {V3(1, 1, 2), 2},
                 {V3(1, 2, 3), 2}};
    // The boxes start at the origin, so max is also the extent; (3, 1, 3) yields 0 because z
    // equals x and is not longer.
    for (const auto& c : cases) EXPECT_EQ(BBox(V3(0, 0, 0), c.max).getLargestAxis(), c.axis);
}

// The unit cube's half sides against planes x . n + d = 0.
TEST(PlaneBoxOverlap, NearestAndFarthestCorners) {
    // The box is centred on the origin and normals need not have unit length. For (1, 1, 1) the
    // products of corner and normal run from -3 to 3, so d = -2.9 still meets the box and -3.1
    // does not.
    const float half[3] = {1, 1, 1};
    const struct {
        float normal[3];
        float d;
        bool overlaps;
    } cases[] = {
        {{0, 0, 1}, 0.0f, true},      // through the centre
        {{0, 0, 1}, -1.0f, true},     // touching the top face
        {{0, 0, 1}, -1.01f, false},   // above it
        {{0, 0, -1}, -1.01f, false},  // below the bottom, normal reversed
        {{1, 1, 1}, -2.9f, true},     // cutting the far corner
        {{1, 1, 1}, -3.1f, false},    // beyond it
        {{-1, 0, 0}, 1.0f, true},     // touching a face from the negative side
    };
    for (const auto& c : cases) EXPECT_EQ(planeBoxOverlap(c.normal, c.d, half), c.overlaps) << c.d;
}

// Adds one to the caller's counter when destroyed, so the counter must outlive the object.
class CountedWastable : public kx::Wastable {
public:
    explicit CountedWastable(int* deaths) : deaths(deaths) {}
    ~CountedWastable() override { ++*deaths; }

private:
    int* deaths;
};

TEST(Wastable, DeletedThroughTheBase) {
    int deaths = 0;
    {
        // The list holds base pointers, so leaving this scope reaches the counting destructor only
        // through the virtual one of Wastable.
        std::vector<std::unique_ptr<kx::Wastable>> list;
        list.emplace_back(new CountedWastable(&deaths));
        list.emplace_back(new CountedWastable(&deaths));
    }
    EXPECT_EQ(deaths, 2);
}

} // namespace

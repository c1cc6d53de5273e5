/*
 * Checks the vertex storage class: which arrays it creates, how precisely it keeps them, what it
 * returns for absent data, and how it copies, transforms and smooths them. Positions and UVs stay
 * floats while normals and tangent frames are rounded to half floats, so many expected values are
 * rounded or compared loosely. The later tests take motion vectors from a point cloud, which is
 * filled first, then gets its octree built, and only then is handed to fillMotionVectors(). Small
 * helpers build directions, read angles back and capture debug messages.
 */
#include "scene/VertexList.h"

#include "core/Log.h"
#include "pointcloud/PointCloud.h"
#include "MotionSampleCloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

using kx::Vec2;
using kx::Vec3;
using kx::VertexList;

constexpr float kPi = 3.14159265358979f;

// Runs `action` with DEBUG messages of the geometry channel shown and
// returns what it printed.
template <typename F>
std::string geometryMessagesOf(F&& action) {
    kx::MessageLog& log = kx::MessageLog::instance();
    // Saved so that the DEBUG setting can be put back afterwards; the log is a single shared
    // instance, and a changed mask would carry over into other tests.
    const uint32_t saved = log.channelMask(kx::kChannelGeometry);
    log.setChannelTypeEnabled(kx::kChannelGeometry, kx::DEBUG, true);
    testing::internal::CaptureStdout();
    action();
    std::string out = testing::internal::GetCapturedStdout();
    // Restores only the DEBUG bit, the one bit changed above.
    log.setChannelTypeEnabled(kx::kChannelGeometry, kx::DEBUG, (saved & kx::DEBUG) != 0);
    return out;
}

// Unit vector in the xy plane at the given angle from the x axis; angleOf() is its inverse for
// angles between -180 and 180 degrees.
Vec3<float> direction(float degrees) {
    const float a = degrees * kPi / 180.0f;
    return Vec3<float>(std::cos(a), std::sin(a), 0.0f);
}

void expectColor(const kx::Color& c, float r, float g, float b, float a) {
    EXPECT_EQ(c.r, r);
    EXPECT_EQ(c.g, g);
    EXPECT_EQ(c.b, b);
    EXPECT_EQ(c.a, a);
}

float angleOf(const Vec3<float>& v) { return std::atan2(v.y, v.x) * 180.0f / kPi; }

TEST(VertexList, ZeroVerticesMakeNothingWhateverElseIsAsked) {
    // The arguments are the vertex count, the UV sets, the source map length and whether there are
    // colours. A count of zero overrides the other three.
    VertexList list(0, 3, 5, true);
    EXPECT_EQ(list.getVertexCount(), 0u);
    EXPECT_EQ(list.getUVSetCount(), 0u);
    EXPECT_FALSE(list.hasColors());
    EXPECT_EQ(list.getSourceMapLength(), 0u);
    EXPECT_EQ(list.getMemoryUsage(), 0u);
    list.setSourceVertex(0, 1); // no map: nothing happens
}

TEST(VertexList, InitReplacesEverythingItHeld) {
    VertexList list(4, 2, 6, true);
    ASSERT_EQ(list.getUVSetCount(), 2u);
    EXPECT_TRUE(list.hasColors());
    EXPECT_EQ(list.getPosition(3), Vec3<float>());
    ASSERT_EQ(list.getSourceMapLength(), 6u);
    // -1 marks an entry that has no source vertex yet.
    for (uint64_t j = 0; j < 6; ++j) EXPECT_EQ(list.getSourceVertex(j), -1);
    list.setSourceVertex(5, 2);
    EXPECT_EQ(list.getSourceVertex(5), 2);
    list.setUVSetName(1, "map1");
    list.setColor(0, kx::Color(1, 2, 3, 4));

    // Smaller than before and without colours or a map, so anything left over from the first
    // layout would show up below.
    list.init(3, 1, 0, false);
    EXPECT_EQ(list.getVertexCount(), 3u);
    EXPECT_EQ(list.getUVSetCount(), 1u);
    EXPECT_FALSE(list.hasColors());
    EXPECT_EQ(list.getSourceMapLength(), 0u);
    EXPECT_TRUE(list.getUVSetNames().empty());
    EXPECT_EQ(list.findUVSet("map1"), -1);
    // A UV set takes 20 bytes per vertex: 8 for the float UV and 6 each for the half-float tangent
    // and bitangent. The other 18 are 12 for the position and 6 for the normal, so three vertices
    // take 38 * 3 = 114 bytes.
    EXPECT_EQ(list.getMemoryUsage(), (1u * 20 + 18) * 3);
}

// A half has 10 fraction bits, so values between 1 and 2 are 1/1024 apart and 1 + 1/2048 falls
// exactly between two of them. Near 0.1 the spacing is 1/16384, which makes 0.1 become 1638/16384.
// Values too large turn into infinity, and 1e-8 is less than half the smallest subnormal, so it
// becomes zero.
TEST(VertexList, NormalsAndTangentFramesRoundToHalvesTiesToEven) {
    struct Case {
        float in;
        float out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.1f, 0.0999755859375f},
        {1.0f + 1.0f / 2048, 1.0f},            // tie: down to the even neighbour
        {1.0f + 3.0f / 2048, 1.0f + 4.0f / 2048}, // tie: up to the even neighbour
        {65504.0f, 65504.0f},                   // largest half
        {70000.0f, inf},
        {-70000.0f, -inf},
        {1e-8f, 0.0f},
    };
    VertexList list(1, 1, 0, false);
    for (const Case& c : cases) {
        list.setVertex(0, Vec3<float>(c.in, 2, 3), Vec3<float>(c.in, -c.in, 0.5f));
        // The tangent carries the value in y and the bitangent in z, so swapping the two arrays
        // would be noticed.
        list.setUVTangent(0, 0, Vec2<float>(c.in, 0), Vec3<float>(0, c.in, 0), Vec3<float>(0, 0, c.in));
        EXPECT_EQ(list.getPosition(0).x, c.in) << "positions stay floats";
        EXPECT_EQ(list.getUV(0, 0).x, c.in) << "UVs stay floats";
        EXPECT_EQ(list.getNormal(0), Vec3<float>(c.out, -c.out, 0.5f)) << c.in;
        EXPECT_EQ(list.getTangent(0, 0), Vec3<float>(0, c.out, 0)) << c.in;
        EXPECT_EQ(list.getBitangent(0, 0), Vec3<float>(0, 0, c.out)) << c.in;
    }
    list.setVertex(0, Vec3<float>(), Vec3<float>(-0.0f, 0, 0));
    // An ordinary comparison cannot tell -0 from 0, hence the look at the sign bit.
    EXPECT_TRUE(std::signbit(list.getNormal(0).x)) << "zero keeps its sign";
}

TEST(VertexList, MissingSetsFallBackWithDebugMessagesOnlyWhenSetsExist) {
    VertexList twoSets(2, 2, 0, false);
    // Only set 0 is filled, so the UV read back below can have come from nowhere else.
    twoSets.setUVTangent(1, 0, Vec2<float>(0.25f, 0.5f), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
    Vec2<float> uv;
    // Starting at 9 proves that the zero vectors were really returned by the getters.
    Vec3<float> tangent(9, 9, 9);
    Vec3<float> bitangent(9, 9, 9);
    const std::string out = geometryMessagesOf([&] {
        // A missing UV set falls back to set 0, while missing tangents and bitangents read as zero
        // vectors.
        uv = twoSets.getUV(1, 5);
        tangent = twoSets.getTangent(1, 2);
        bitangent = twoSets.getBitangent(1, 7);
    });
    EXPECT_EQ(uv, Vec2<float>(0.25f, 0.5f)) << "set 0's UV";
    EXPECT_EQ(tangent, Vec3<float>());
    EXPECT_EQ(bitangent, Vec3<float>());
    EXPECT_EQ(out, "[DEBUG]    Accessing uvset 5 on vertexlist with only 2 sets!\n"
                   "[DEBUG]    Accessing tangentset 2 on vertexlist with only 2 sets!\n"
                   "[DEBUG]    Accessing bitangentset 7 on vertexlist with only 2 sets!\n");

    const VertexList noSets(2, 0, 0, false);
    const VertexList otherNoSets(1, 0, 0, false);
    const std::string silent = geometryMessagesOf([&] {
        // With no sets at all there is nothing to fall back on, so the getters return zeros and
        // print nothing, even with DEBUG messages on.
        uv = noSets.getUV(1, 0);
        tangent = noSets.getTangent(1, 3);
        bitangent = noSets.getBitangent(0, 0);
    });
    EXPECT_EQ(silent, "");
    EXPECT_EQ(uv, Vec2<float>(0, 0));
    EXPECT_EQ(tangent, Vec3<float>());
    EXPECT_EQ(bitangent, Vec3<float>());
    // Every list hands out the one shared (0, 0), so it must not be writable.
    EXPECT_EQ(&noSets.getUV(0, 4), &otherNoSets.getUV(0, 1));
    static_assert(std::is_const_v<std::remove_reference_t<decltype(twoSets.getUV(0, 0))>>);
}

TEST(VertexList, ColoursReadBlackWhenAbsent) {
    const VertexList plain(2, 0, 0, false);
    expectColor(plain.getColor(1), 0, 0, 0, 0);
    VertexList coloured(2, 0, 0, true);
    coloured.setColor(1, kx::Color(0.5f, 0.25f, 1, 0.75f));
    expectColor(coloured.getColor(1), 0.5f, 0.25f, 1, 0.75f);
    // Colours never set in a list that has them also read as zero, alpha included.
    expectColor(coloured.getColor(0), 0, 0, 0, 0);
}

TEST(VertexList, UVSetNamesGrowToTheSetsAndAreFoundCaseSensitively) {
    VertexList list(1, 3, 0, false);
    EXPECT_EQ(list.findUVSet("map1"), -1) << "no names stored";
    list.setUVSetName(1, "map1");
    // Naming set 1 creates entries for all three sets at once; the ones not named yet are empty.
    ASSERT_EQ(list.getUVSetNames().size(), 3u);
    EXPECT_EQ(list.getUVSetNames()[0], "");
    list.setUVSetName(2, "map1");
    list.setUVSetName(0, "Map1");
    EXPECT_EQ(list.findUVSet("map1"), 1) << "the first of two equal names";
    EXPECT_EQ(list.findUVSet("Map1"), 0);
    EXPECT_EQ(list.findUVSet("MAP1"), -1);
    EXPECT_EQ(list.findUVSet(""), -1);

    // An index past the last set throws and leaves the names as they were: still three entries,
    // none of them the rejected one.
    EXPECT_THROW(list.setUVSetName(3, "beyond"), std::out_of_range);
    EXPECT_EQ(list.getUVSetNames().size(), 3u);
    EXPECT_EQ(list.findUVSet("beyond"), -1);
    VertexList noSets(4, 0, 0, false);
    EXPECT_THROW(noSets.setUVSetName(0, "map1"), std::out_of_range);
}

TEST(VertexList, CopiesCarryEveryArrayMotionStepsAndNames) {
    scenetest::MotionSampleCloud motion(2);
    kx::PointCloud& cloud = motion.cloud;
    // There is a single sample, so it is the nearest one for each vertex, and all three vertices
    // receive its two vectors.
    motion.add(Vec3<float>(), {Vec3<float>(1, 2, 3), Vec3<float>(4, 5, 6)});
    // The octree is built after the last sample is added and before the cloud is searched.
    cloud.buildOctree();

    VertexList source(3, 2, 4, true);
    source.setVertex(2, Vec3<float>(7, 8, 9), Vec3<float>(0, 0, 1));
    source.setUVTangent(2, 1, Vec2<float>(0.5f, 0.75f), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
    source.setColor(1, kx::Color(1, 0, 0, 1));
    source.setSourceVertex(3, 2);
    source.setUVSetName(1, "second");
    source.setDefaultUVSet(1);
    ASSERT_TRUE(source.fillMotionVectors(cloud));

    // Shared by the copy constructor, the assignment and the self-assignment. The fatal check
    // inside leaves only this lambda, not the test.
    auto expectLikeSource = [](const VertexList& copy) {
        EXPECT_EQ(copy.getVertexCount(), 3u);
        EXPECT_EQ(copy.getPosition(2), Vec3<float>(7, 8, 9));
        EXPECT_EQ(copy.getNormal(2), Vec3<float>(0, 0, 1));
        EXPECT_EQ(copy.getUV(2, 1), Vec2<float>(0.5f, 0.75f));
        EXPECT_EQ(copy.getTangent(2, 1), Vec3<float>(1, 0, 0));
        EXPECT_EQ(copy.getBitangent(2, 1), Vec3<float>(0, 1, 0));
        expectColor(copy.getColor(1), 1, 0, 0, 1);
        EXPECT_EQ(copy.getSourceVertex(3), 2);
        EXPECT_EQ(copy.findUVSet("second"), 1);
        EXPECT_EQ(copy.getDefaultUVSet(), 1u);
        ASSERT_EQ(copy.getMotionStepCount(), 2u);
        // The first index is the vertex and the second the step, so (0, 1) is the second vector of
        // the sample.
        EXPECT_EQ(copy.getMotionVector(0, 1), Vec3<float>(4, 5, 6));
        EXPECT_EQ(copy.getMotionVector(2, 0), Vec3<float>(1, 2, 3));
    };
    const VertexList constructed(source);
    expectLikeSource(constructed);

    // Has a different vertex count, fewer sets and a name of its own, so the assignment must
    // replace the layout as well as the values.
    VertexList assigned(5, 1, 0, false);
    assigned.setUVSetName(0, "old");
    assigned = source;
    expectLikeSource(assigned);
    EXPECT_EQ(assigned.findUVSet("old"), -1) << "the target's names are discarded";

    VertexList& alias = assigned;
    // Assigning a list to itself must keep its data; an assignment that freed the target's arrays
    // first would destroy its own source.
    assigned = alias;
    expectLikeSource(assigned);
}

TEST(VertexList, TransformMovesPositionsNormalsAndTangentsEachTheirWay) {
    VertexList list(2, 1, 0, false);
    list.setVertex(0, Vec3<float>(1, 1, 1), Vec3<float>(1, 1, 0));
    list.setVertex(1, Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 0));
    list.setUVTangent(0, 0, Vec2<float>(0.5f, 0.5f), Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));

    // Scale (2, 1, 1), then translate by (10, 0, 0).
    list.transform(kx::Mtx4<float>(2, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    // x is scaled before it is moved: 1 * 2 + 10 = 12.
    EXPECT_EQ(list.getPosition(0), Vec3<float>(12, 1, 1));
    EXPECT_EQ(list.getPosition(1), Vec3<float>(10, 0, 0));
    // The normal goes through the inverse transpose, diag(0.5, 1, 1), and
    // is renormalised: (0.5, 1, 0) / sqrt(1.25).
    const Vec3<float> n = list.getNormal(0);
    // The wide tolerance leaves room for the rounding to halves.
    EXPECT_NEAR(n.x, 0.4472136f, 1e-3f);
    EXPECT_NEAR(n.y, 0.8944272f, 1e-3f);
    EXPECT_EQ(list.getNormal(1), Vec3<float>()) << "a zero normal stays zero";
    EXPECT_EQ(list.getTangent(0, 0), Vec3<float>(2, 0, 0)) << "tangents are not normalised";
    EXPECT_EQ(list.getBitangent(0, 0), Vec3<float>(0, 1, 0));
    EXPECT_EQ(list.getUV(0, 0), Vec2<float>(0.5f, 0.5f));

    // A singular, non-symmetric matrix: rows (1, 2, 0), (0, 1, 0), (0, 0, 0).
    // Positions and tangents take it, normals its transpose.
    list.setVertex(0, Vec3<float>(1, 1, 1), Vec3<float>(1, 0, 0));
    list.setUVTangent(0, 0, Vec2<float>(), Vec3<float>(0, 1, 0), Vec3<float>(1, 0, 0));
    list.transform(kx::Mtx4<float>(1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1));
    // The first row gives x = 1 + 2 * 1 = 3, and the zero third row flattens z.
    EXPECT_EQ(list.getPosition(0), Vec3<float>(3, 1, 0));
    // The transpose takes (1, 0, 0) to (1, 2, 0), of length sqrt(5). The untransposed matrix would
    // leave it at (1, 0, 0).
    const Vec3<float> m = list.getNormal(0);
    EXPECT_NEAR(m.x, 1.0f / std::sqrt(5.0f), 1e-3f);
    EXPECT_NEAR(m.y, 2.0f / std::sqrt(5.0f), 1e-3f);
    EXPECT_EQ(m.z, 0.0f);
    // The matrix itself gives (2, 1, 0); its transpose would return (0, 1, 0) unchanged.
    EXPECT_EQ(list.getTangent(0, 0), Vec3<float>(2, 1, 0));
    EXPECT_EQ(list.getBitangent(0, 0), Vec3<float>(1, 0, 0));
}

// Three vertices: two at the origin with the given normals, one far away.
VertexList pairAtOrigin(const Vec3<float>& a, const Vec3<float>& b) {
    // Three vertices, because smoothNormals() leaves shorter lists alone.
    VertexList list(3, 0, 0, false);
    list.setVertex(0, Vec3<float>(), a);
    list.setVertex(1, Vec3<float>(), b);
    // The length of 2 reveals whether the list was processed, since smoothing brings even a lone
    // vertex to length 1.
    list.setVertex(2, Vec3<float>(5, 0, 0), Vec3<float>(0, 0, 2));
    return list;
}

TEST(VertexList, SmoothNormalsAveragesCloseNormalsAtSharedPositions) {
    // 60 degrees apart: averaged under a 70 degree threshold, kept under 50.
    VertexList wide = pairAtOrigin(direction(0), direction(60));
    // The threshold is a cosine, and normals are averaged when their dot product is above it. At
    // 60 degrees the product is 0.5, above cos 70 = 0.342 but below the cos 50 = 0.643 used
    // further down.
    wide.smoothNormals(std::cos(70.0f * kPi / 180.0f));
    EXPECT_NEAR(angleOf(wide.getNormal(0)), 30.0f, 0.1f);
    EXPECT_NEAR(angleOf(wide.getNormal(1)), 30.0f, 0.1f);
    EXPECT_NEAR(wide.getNormal(0).length(), 1.0f, 2e-3f);
    EXPECT_EQ(wide.getNormal(2), Vec3<float>(0, 0, 1)) << "a lone vertex is renormalised";

    VertexList narrow = pairAtOrigin(direction(0), direction(60));
    narrow.smoothNormals(std::cos(50.0f * kPi / 180.0f));
    EXPECT_NEAR(angleOf(narrow.getNormal(0)), 0.0f, 0.1f);
    EXPECT_NEAR(angleOf(narrow.getNormal(1)), 60.0f, 0.1f);

    // Half arithmetic: sum (1, 1, 0), length rounded to 1.4140625, its
    // reciprocal to 0.70703125.
    VertexList square = pairAtOrigin(Vec3<float>(1, 0, 0), Vec3<float>(0, 1, 0));
    // -0.5 is the cosine of 120 degrees, so perpendicular normals, with a product of 0, are
    // averaged.
    square.smoothNormals(-0.5f);
    EXPECT_EQ(square.getNormal(0), Vec3<float>(0.70703125f, 0.70703125f, 0));
    EXPECT_EQ(square.getNormal(1), Vec3<float>(0.70703125f, 0.70703125f, 0));

    // Just above the limit nothing happens, not even renormalising.
    VertexList above = pairAtOrigin(direction(0), direction(1));
    above.smoothNormals(0.9999995f);
    // The far vertex keeps its length of 2, which shows that the call returned without touching
    // the list.
    EXPECT_EQ(above.getNormal(2), Vec3<float>(0, 0, 2));
    EXPECT_NEAR(angleOf(above.getNormal(1)), 1.0f, 0.05f);

    // Two vertices are too few.
    VertexList two(2, 0, 0, false);
    two.setVertex(0, Vec3<float>(), Vec3<float>(0, 0, 3));
    two.setVertex(1, Vec3<float>(), Vec3<float>(0, 0, 3));
    two.smoothNormals(0.0f);
    // Still of length 3, so neither averaging nor renormalising took place.
    EXPECT_EQ(two.getNormal(0), Vec3<float>(0, 0, 3));
}

TEST(VertexList, SmoothNormalsGroupsOnlyAdjacentVerticesNearTheRunsFirst) {
    // Same position, not adjacent: never averaged.
    VertexList apart(3, 0, 0, false);
    apart.setVertex(0, Vec3<float>(), direction(0));
    apart.setVertex(1, Vec3<float>(1, 0, 0), direction(90));
    apart.setVertex(2, Vec3<float>(), direction(10));
    // A threshold of 0 allows up to 90 degrees, so normals 10 degrees apart would both end at 5 if
    // the vertices were grouped.
    apart.smoothNormals(0.0f);
    EXPECT_NEAR(angleOf(apart.getNormal(0)), 0.0f, 0.05f);
    EXPECT_NEAR(angleOf(apart.getNormal(2)), 10.0f, 0.05f);

    // A chain 0.0008 apart is cut where the distance to the run's first
    // vertex exceeds 0.001: runs {0, 1} and {2, 3}. Chained neighbour to
    // neighbour it would be one run and vertex 1 would stay at 20 degrees.
    VertexList chain(4, 0, 0, false);
    for (int i = 0; i < 4; ++i)
        chain.setVertex(static_cast<uint64_t>(i), Vec3<float>(0.0008f * static_cast<float>(i), 0, 0),
                        direction(20.0f * static_cast<float>(i)));
    // Neighbouring normals are 20 degrees apart and pass the 30 degree limit. The third vertex is
    // 0.0016 from the first and starts a new run, so the pairs average to 10 and 50 degrees.
    chain.smoothNormals(std::cos(30.0f * kPi / 180.0f));
    EXPECT_NEAR(angleOf(chain.getNormal(0)), 10.0f, 0.1f);
    EXPECT_NEAR(angleOf(chain.getNormal(1)), 10.0f, 0.1f);
    EXPECT_NEAR(angleOf(chain.getNormal(2)), 50.0f, 0.1f);
    EXPECT_NEAR(angleOf(chain.getNormal(3)), 50.0f, 0.1f);
}

TEST(VertexList, FillMotionVectorsTakesTheNearestSamplesVectors) {
    scenetest::MotionSampleCloud motion(2);
    kx::PointCloud& cloud = motion.cloud;
    const Vec3<float> where[] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    for (int s = 0; s < 3; ++s) {
        const auto f = static_cast<float>(s + 1);
        // Sample s holds (s + 1, 0, 0) for step 0 and (0, s + 1, 0) for step 1, so a vector read
        // back names both its sample and its step.
        std::vector<Vec3<float>> vectors = {Vec3<float>(f, 0, 0), Vec3<float>(0, f, 0)};
        // The third sample has a vector for step 0 only.
        if (s == 2) vectors.resize(1); // fewer vectors than steps
        motion.add(where[s], vectors);
    }
    cloud.buildOctree();

    VertexList list(3, 0, 0, false);
    // Closest to the sample at (10, 0, 0), which is why vertex 0 is expected to read (2, 0, 0) and
    // (0, 2, 0).
    list.setVertex(0, Vec3<float>(9, 1, 0), Vec3<float>());
    list.setVertex(1, Vec3<float>(0.5f, 0.5f, 0.5f), Vec3<float>());
    // Closest to the sample at (0, 10, 0), the one with the missing second vector.
    list.setVertex(2, Vec3<float>(1, 8, 0), Vec3<float>());
    EXPECT_FALSE(list.hasMotionVectors());
    ASSERT_TRUE(list.fillMotionVectors(cloud));
    ASSERT_EQ(list.getMotionStepCount(), 2u);
    EXPECT_EQ(list.getMotionVector(0, 0), Vec3<float>(2, 0, 0));
    EXPECT_EQ(list.getMotionVector(0, 1), Vec3<float>(0, 2, 0));
    EXPECT_EQ(list.getMotionVector(1, 1), Vec3<float>(0, 1, 0));
    EXPECT_EQ(list.getMotionVector(2, 0), Vec3<float>(3, 0, 0));
    EXPECT_EQ(list.getMotionVector(2, 1), Vec3<float>()) << "missing vector stays zero";

    // A cloud without motion steps replaces the steps by none.
    kx::DoughPointCloud still;
    ASSERT_TRUE(still.addVertexSample(Vec3<float>(), 0, Vec3<float>(0, 0, 1)));
    still.buildOctree();
    // The call succeeds even though the cloud has no steps, and the two steps from before are gone
    // afterwards.
    ASSERT_TRUE(list.fillMotionVectors(still));
    EXPECT_FALSE(list.hasMotionVectors());
}

} // namespace

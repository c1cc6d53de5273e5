/*
 * Checks a curved patch's signed offset from its flat triangle, then the leaves a tessellator
 * makes from one base triangle. The tessellator tests share one path: settings and a value
 * function build a fake displacement shader, the tessellator takes that shader, and `run` appends
 * leaf nodes to a vector. The fake also records the positions it was queried at, so a test can
 * tell a displaced point from an interpolated one by counting. Nodes are read while their
 * tessellator is still in scope.
 */
#include "scene/PNTriangle.h"
#include "scene/PreTessellator.h"
#include "scene/Transform.h"

#include "DisplacementFake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using kx::Vec2;
using kx::Vec3;
using Node = kx::PreTessellator::Node;

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// `polar` is measured from +z, so 0 gives the pole (0, 0, 1). The result has length 1 and
// therefore doubles as the sphere's normal at that point.
Vec3<float> onUnitSphere(float polar, float azimuth) {
    return Vec3<float>(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar));
}

// An equilateral triangle on the unit sphere around the pole, with the
// sphere's normals.
kx::PNTriangle sphericalPatch(float polar, float normalSign) {
    // Azimuths 0, 120 and 240 degrees run counter-clockwise seen from +z, so the facet faces away
    // from the sphere's centre. For `polar` 0.2 all three corners sit at z = cos 0.2, about 0.980.
    const Vec3<float> p[3] = {onUnitSphere(polar, 0.0f), onUnitSphere(polar, kTwoPi / 3.0f),
                              onUnitSphere(polar, 2.0f * kTwoPi / 3.0f)};
    // A sign of -1 turns the normals into the sphere but leaves positions and winding alone, so
    // two patches can differ in nothing but their normals.
    return kx::PNTriangle(p[0], p[1], p[2], p[0] * normalSign, p[1] * normalSign, p[2] * normalSign);
}

// Each pair has x >= 0, y >= 0 and x + y <= 1, so it lies in the triangle. The set covers the
// three corners, two edge midpoints, the centre and two other interior points.
const Vec2<float> kPlaces[] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {0.25f, 0.25f},
                               {0.5f, 0.5f}, {0.5f, 0.0f}, {0.1f, 0.7f}, {1.0f / 3.0f, 1.0f / 3.0f}};

TEST(PNTriangle, IsFlatWhenEveryNormalIsTheFaceNormal) {
    const Vec3<float> n(0.0f, 0.0f, 1.0f);
    // The triangle lies in the plane z = 2, not z = 0: an `evaluate` that returned a height
    // instead of an offset from the facet would give 2 here.
    const kx::PNTriangle patch(Vec3<float>(0, 0, 2), Vec3<float>(3, 0, 2), Vec3<float>(1, 2, 2), n, n, n);
    for (const Vec2<float>& b : kPlaces) EXPECT_NEAR(patch.evaluate(b), 0.0f, 1e-6f) << b.x << ", " << b.y;
}

TEST(PNTriangle, FollowsTheSphereItsNormalsComeFrom) {
    const kx::PNTriangle outward = sphericalPatch(0.2f, 1.0f);
    for (const Vec2<float>& corner : {Vec2<float>(0, 0), Vec2<float>(1, 0), Vec2<float>(0, 1)})
        EXPECT_NEAR(outward.evaluate(corner), 0.0f, 1e-6f);

    // The flat centroid lies 1 - |centroid| below the sphere; the cubic patch
    // gets within a few per cent of that.
    const Vec3<float> centroid = (outward.P1 + outward.P2 + outward.P3) / 3.0f;
    // In numbers: x and y of the three corners cancel, the centroid's length is cos 0.2 = 0.9801
    // and the bulge about 0.0199, which leaves a tolerance of roughly 0.001.
    const float bulge = 1.0f - centroid.length();
    const Vec2<float> centre(1.0f / 3.0f, 1.0f / 3.0f);
    EXPECT_NEAR(outward.evaluate(centre), bulge, 0.05f * bulge);
    EXPECT_GT(outward.evaluate(Vec2<float>(0.5f, 0.0f)), 0.0f);

    // Reversed normals bend the patch the same way, which now lies behind
    // them: the same distance with the opposite sign.
    const kx::PNTriangle inward = sphericalPatch(0.2f, -1.0f);
    // The comparison allows only a few units in the last place, so the two offsets must be almost
    // exact negatives. At the corners, 0 and -0 count as equal.
    for (const Vec2<float>& b : kPlaces) EXPECT_FLOAT_EQ(inward.evaluate(b), -outward.evaluate(b));
}

// The tests' triangle: the right triangle (0,0,0), (1,0,0), (0,1,0) facing +z,
// with UVs equal to x and y.
kx::PreTessTriangle unitTriangle() {
    kx::PreTessTriangle t;
    t.positions[0] = Vec3<float>(0, 0, 0);
    t.positions[1] = Vec3<float>(1, 0, 0);
    t.positions[2] = Vec3<float>(0, 1, 0);
    for (int k = 0; k < 3; ++k) {
        t.normals[k] = Vec3<float>(0, 0, 1);
        // UVs equal to x and y make them coincide with the barycentric pair as well, so a single
        // table of expected positions can check all three.
        t.uvs[k] = Vec2<float>(t.positions[k].x, t.positions[k].y);
    }
    return t;
}

// The lambda copies `d`, so the returned function stays valid after this call ends.
fakes::Displacement::Value constant(float d) {
    return [d](const Vec2<float>&, const Vec3<float>&) { return d; };
}

void expectVec(const Vec3<float>& v, float x, float y, float z, const char* what) {
    EXPECT_NEAR(v.x, x, 1e-6f) << what;
    EXPECT_NEAR(v.y, y, 1e-6f) << what;
    EXPECT_NEAR(v.z, z, 1e-6f) << what;
}

TEST(PreTessellator, NoSubdivisionDisplacesTheCornersAndGivesFlatNormals) {
    // Tilted corner normals: the displacement follows them, the leaf's
    // normals are its facet's.
    kx::PreTessTriangle t = unitTriangle();
    // This normal becomes (0.707, 0, 0.707), so a displacement of 0.5 moves corner 1 by 0.354
    // along both x and z.
    t.normals[1] = vec3Normalized(Vec3<float>(1, 0, 1));
    // Depth 0 rules out any split, although every edge is far longer than the edge length of
    // 0.001.
    fakes::Displacement shader(fakes::preTessellation(0, 0.001f, 0.0f), constant(0.5f));
    kx::PreTessellator tessellator(shader);
    std::vector<Node*> leaves;
    tessellator.run(t, leaves, 1, nullptr);

    ASSERT_EQ(leaves.size(), 1u);
    const kx::PreTessTriangle& leaf = leaves[0]->triangle;
    expectVec(leaf.positions[0], 0, 0, 0.5f, "corner 0");
    const float s = 0.5f / std::sqrt(2.0f);
    expectVec(leaf.positions[1], 1 + s, 0, s, "corner 1");
    expectVec(leaf.positions[2], 0, 1, 0.5f, "corner 2");
    // The expected normal comes from the displaced corners: edges (1.354, 0, -0.146) and (0, 1, 0)
    // give (0.146, 0, 1.354) before normalising, which matches none of the input normals.
    const Vec3<float> face =
        vec3Normalized(vec3Cross(leaf.positions[1] - leaf.positions[0], leaf.positions[2] - leaf.positions[0]));
    for (const Vec3<float>& n : leaf.normals) expectVec(n, face.x, face.y, face.z, "facet normal");
    EXPECT_EQ(leaf.uvs[1], Vec2<float>(1, 0));
    ASSERT_EQ(shader.positions.size(), 3u) << "one query per corner";
    EXPECT_EQ(shader.lastDerivatives[0], Vec2<float>(0.01f, 0.0f));
    EXPECT_EQ(shader.lastDerivatives[1], Vec2<float>(0.0f, 0.01f));
}

TEST(PreTessellator, EdgesShorterThanTheEdgeLengthAreNotSplit) {
    // Depth 4 would allow 256 leaves, but the longest edge is 1.41, well under the edge length of
    // 10, so the root itself becomes the leaf.
    fakes::Displacement shader(fakes::preTessellation(4, 10.0f, 0.0f), constant(0.0f));
    kx::PreTessellator tessellator(shader);
    std::vector<Node*> leaves;
    tessellator.run(unitTriangle(), leaves, 1, nullptr);
    EXPECT_EQ(leaves.size(), 1u);
}

TEST(PreTessellator, OneSplitGivesTheCornerChildrenThenTheCentre) {
    fakes::Displacement shader(fakes::preTessellation(1, 0.001f, 0.0f), constant(0.0f));
    kx::PreTessellator tessellator(shader);
    std::vector<Node*> leaves;
    leaves.push_back(nullptr); // leaves are appended
    tessellator.run(unitTriangle(), leaves, 1, nullptr);

    ASSERT_EQ(leaves.size(), 5u);
    // Child k keeps corner k of the parent in its own slot k; the centre child lists the midpoints
    // of edges 01, 12 and 20. Halves of 0 and 1 are exact in float, which permits exact
    // comparison.
    const Vec3<float> expected[4][3] = {{{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}},
                                        {{0.5f, 0, 0}, {1, 0, 0}, {0.5f, 0.5f, 0}},
                                        {{0, 0.5f, 0}, {0.5f, 0.5f, 0}, {0, 1, 0}},
                                        {{0.5f, 0, 0}, {0.5f, 0.5f, 0}, {0, 0.5f, 0}}};
    for (int c = 0; c < 4; ++c) {
        const Node& leaf = *leaves[1 + c];
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(leaf.triangle.positions[k], expected[c][k]) << "child " << c << " corner " << k;
            EXPECT_EQ(leaf.triangle.uvs[k], Vec2<float>(expected[c][k].x, expected[c][k].y));
            // Barycentrics refer to the root triangle, not to the child, whose own corners would
            // be (0, 0), (1, 0) and (0, 1) in every leaf.
            EXPECT_EQ(leaf.barycentrics[k], Vec2<float>(expected[c][k].x, expected[c][k].y));
        }
    }
    // The centre child is the only one turned around: its facet still faces +z.
    expectVec(leaves[4]->triangle.normals[0], 0, 0, 1, "centre child normal");
}

TEST(PreTessellator, ShortEdgesAreInterpolatedInsteadOfDisplaced) {
    // A long edge 01 and two edges of about 2.06: only edge 01 is at least
    // the edge length, so only its midpoint asks the shader.
    kx::PreTessTriangle t = unitTriangle();
    t.positions[1] = Vec3<float>(4, 0, 0);
    t.positions[2] = Vec3<float>(2, 0.5f, 0);
    // With x as the displacement along +z, the displaced corners reach z = 0, 4 and 2.
    fakes::Displacement shader(fakes::preTessellation(1, 3.0f, 0.0f),
                               [](const Vec2<float>&, const Vec3<float>& p) { return p.x; });
    kx::PreTessellator tessellator(shader);
    std::vector<Node*> leaves;
    tessellator.run(t, leaves, 1, nullptr);

    ASSERT_EQ(leaves.size(), 4u);
    // Three corners plus m01. This count separates the two paths: the displacement is linear in x,
    // so querying the shader at m12 would give height 3 too.
    EXPECT_EQ(shader.positions.size(), 4u);
    expectVec(leaves[3]->triangle.positions[0], 2, 0, 2, "m01 displaced by its own x");
    // m12 averages the displaced corners (z 4 and 2), not displacement 3.
    expectVec(leaves[3]->triangle.positions[1], 3, 0.25f, 3, "m12 interpolated");
    expectVec(leaves[3]->triangle.positions[2], 1, 0.25f, 1, "m20 interpolated");
}

TEST(PreTessellator, FlatRefinementsCollapseOnlyWithAnEdgeHeight) {
    struct Case {
        float edgeHeight;
        size_t leaves;
    };
    // Two levels give 4 * 4 = 16 leaves. The constant displacement lifts everything equally, so
    // each midpoint stays on its edge and falls below a height of 1e-4; an edge height of 0
    // switches the collapse off.
    for (const Case& c : {Case{0.0f, 16u}, Case{1e-4f, 1u}}) {
        fakes::Displacement shader(fakes::preTessellation(2, 0.001f, c.edgeHeight), constant(0.25f));
        kx::PreTessellator tessellator(shader);
        std::vector<Node*> leaves;
        tessellator.run(unitTriangle(), leaves, 1, nullptr);
        ASSERT_EQ(leaves.size(), c.leaves) << "edge height " << c.edgeHeight;
        for (const Node* leaf : leaves)
            for (const Vec3<float>& p : leaf->triangle.positions) EXPECT_NEAR(p.z, 0.25f, 1e-6f);
    }
}

TEST(PreTessellator, LowMidpointsAreSnappedBackOntoTheirEdges) {
    // m01 rises 0.5 above its edge, m12 and m20 only 0.05: with an edge
    // height of 0.1 the split stays, and the two low midpoints are put back
    // on their edges in all three children that hold them.
    const auto bump = [](const Vec2<float>&, const Vec3<float>& p) {
        // Exact comparison works because the shader gets undisplaced positions, and the midpoints
        // of coordinates 0 and 1 have no rounding error.
        if (p == Vec3<float>(0.5f, 0, 0)) return 0.5f;
        if (p == Vec3<float>(0.5f, 0.5f, 0) || p == Vec3<float>(0, 0.5f, 0)) return 0.05f;
        return 0.0f;
    };
    fakes::Displacement shader(fakes::preTessellation(1, 0.001f, 0.1f), bump);
    kx::PreTessellator tessellator(shader);
    std::vector<Node*> leaves;
    tessellator.run(unitTriangle(), leaves, 1, nullptr);

    ASSERT_EQ(leaves.size(), 4u);
    struct Holder {
        int child;
        int corner;
    };
    // m01 is corner 1 of child 0 and corner 0 of children 1 and 3. Every copy must agree, or
    // neighbouring leaves would part along the shared edge.
    for (const Holder& h : {Holder{0, 1}, Holder{1, 0}, Holder{3, 0}})
        EXPECT_FLOAT_EQ(leaves[h.child]->triangle.positions[h.corner].z, 0.5f) << h.child << "/" << h.corner;
    // The first three entries hold m12, the last three m20. Both edges end in undisplaced corners,
    // so snapping gives exactly 0.
    for (const Holder& h : {Holder{1, 2}, Holder{2, 1}, Holder{3, 1}, Holder{0, 2}, Holder{2, 0}, Holder{3, 2}})
        EXPECT_EQ(leaves[h.child]->triangle.positions[h.corner].z, 0.0f) << h.child << "/" << h.corner;
}

TEST(PreTessellator, SmoothingAddsThePatchOffsetAndBoundsTheSum) {
    struct Case {
        bool autoBounds;
        float shaderValue;
        float expectedZ;
    };
    // Flat normals: the patch adds nothing, so only the bounds act.
    for (const Case& c :
         {Case{false, -1.0f, 0.2f}, Case{true, -1.0f, -1.0f}, Case{false, 3.0f, 0.7f}, Case{false, 0.5f, 0.5f}}) {
        kx::DisplacementSettings settings = fakes::preTessellation(0, 0.001f, 0.0f);
        settings.smoothBaseMesh = true;
        // With bounds 0.2 and 0.7, a value of -1 is raised to 0.2, 3 is cut to 0.7 and 0.5 passes.
        // Automatic bounds ignore both limits, so -1 comes through unchanged.
        settings.autoBounds = c.autoBounds;
        settings.lowerBound = 0.2f;
        settings.upperBound = 0.7f;
        fakes::Displacement shader(settings, constant(c.shaderValue));
        kx::PreTessellator tessellator(shader);
        std::vector<Node*> leaves;
        tessellator.run(unitTriangle(), leaves, 1, nullptr);
        ASSERT_EQ(leaves.size(), 1u);
        for (const Vec3<float>& p : leaves[0]->triangle.positions)
            EXPECT_FLOAT_EQ(p.z, c.expectedZ) << "auto " << c.autoBounds << " value " << c.shaderValue;
    }
}

TEST(PreTessellator, SmoothingRaisesTheMidpointsOfACurvedTriangle) {
    // Normals spread outward: the edge midpoints rise onto the curved patch.
    kx::PreTessTriangle t = unitTriangle();
    const Vec3<float> centre(1.0f / 3.0f, 1.0f / 3.0f, 0.0f);
    // Each normal leans away from the centroid; the added 2 along z keeps it mostly upright.
    // Corner 0, for example, gets (-1/3, -1/3, 2) before normalising.
    for (int k = 0; k < 3; ++k) t.normals[k] = vec3Normalized(t.positions[k] - centre + Vec3<float>(0, 0, 2));
    kx::DisplacementSettings settings = fakes::preTessellation(1, 0.001f, 0.0f);
    settings.smoothBaseMesh = true;
    fakes::Displacement shader(settings, constant(0.0f));
    kx::PreTessellator tessellator(shader);
    std::vector<Node*> leaves;
    tessellator.run(t, leaves, 1, nullptr);
    ASSERT_EQ(leaves.size(), 4u);
    // The centre child consists of the three midpoints alone, so its corners are exactly the
    // points that should rise.
    for (const Vec3<float>& m : leaves[3]->triangle.positions) EXPECT_GT(m.z, 0.01f);
    // Child c holds root corner c in slot c. The patch passes through its corners and the shader
    // adds 0, so these stay put.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(leaves[c]->triangle.positions[c].z, 0.0f, 1e-6f) << "corner " << c;
}

TEST(PreTessellator, WorksInWorldSpaceAndHandsBackObjectSpace) {
    // Scale 2 and a shift of 10 along x: a world displacement of 1 along +z
    // is half a unit in object space.
    const kx::Transform transform("xf", kx::Mtx4<float>(2, 0, 0, 10, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1));
    fakes::Displacement shader(fakes::preTessellation(0, 0.001f, 0.0f), constant(1.0f));
    kx::PreTessellator tessellator(shader);
    std::vector<Node*> leaves;
    tessellator.run(unitTriangle(), leaves, 1, &transform);

    ASSERT_EQ(shader.positions.size(), 3u);
    // Corner 1 starts at x = 1 and becomes 2 * 1 + 10 = 12 before the shader is asked.
    expectVec(shader.positions[1], 12, 0, 0, "the shader sees world positions");
    ASSERT_EQ(leaves.size(), 1u);
    expectVec(leaves[0]->triangle.positions[1], 1, 0, 0.5f, "object space");
    expectVec(leaves[0]->triangle.normals[0], 0, 0, 1, "object-space unit normal");

    std::vector<Node*> worldLeaves;
    // The third argument selects the output space: 0 skips the way back, so the full displacement
    // of 1 and the shifted x of 12 remain.
    tessellator.run(unitTriangle(), worldLeaves, 0, &transform);
    expectVec(worldLeaves[0]->triangle.positions[1], 12, 0, 1, "kept in world space");
}

} // namespace

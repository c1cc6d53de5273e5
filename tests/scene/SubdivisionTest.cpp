/*
 * Checks mesh subdivision against values worked out by hand. The tests turn small polygon meshes
 * into linked faces, split them through subdivide() on one face or subdivideFaces() on a whole
 * mesh, and then read positions, UVs and links from the children. Child i sits at corner i of its
 * parent, and its own corners are turned by i modulo 4: vertex point, edge point, face point,
 * previous edge point. Children come from the static SubdivFacePool, so each check that reads them
 * has to run before release().
 */
#include "scene/SubdivFace.h"

#include "core/Vec.h"
#include "support/SubdivMeshFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

using kx::Vec2;
using kx::Vec3;
using testsupport::buildFaces;
using testsupport::cube;
using testsupport::PolyMesh;
using testsupport::strip;

void expectPoint(const SubdivPoint& p, const Vec3<float>& position, const std::string& what) {
    EXPECT_NEAR(p.x, position.x, 1e-6f) << what;
    EXPECT_NEAR(p.y, position.y, 1e-6f) << what;
    EXPECT_NEAR(p.z, position.z, 1e-6f) << what;
}

void expectUV(const SubdivPoint& p, float u, float v, const std::string& what) {
    EXPECT_NEAR(p.u, u, 1e-6f) << what;
    EXPECT_NEAR(p.v, v, 1e-6f) << what;
}

// Every link below `face` is answered from the other side.
void expectSymmetricLinks(SubdivFace& face) {
    // Walks the tree depth first; for each linked edge k the face across must name this face and
    // this edge.
    for (int k = 0; k < face.count; ++k) {
        const SubdivCorner& c = face.corners[k];
        // An edge without a neighbour is a border, so there is no other side to ask.
        if (!c.neighbour) continue;
        // neighbourEdge counts from 1. The fatal check leaves this call before a 0 could turn into
        // index -1 on the next line; callers carry on.
        ASSERT_GE(c.neighbourEdge, 1);
        const SubdivCorner& back = c.neighbour->corners[c.neighbourEdge - 1];
        EXPECT_EQ(back.neighbour, &face);
        EXPECT_EQ(back.neighbourEdge, k + 1);
    }
    // A face has one child per corner, so count also bounds the children. A null children pointer
    // marks a leaf and ends the recursion.
    if (face.children)
        for (int i = 0; i < face.count; ++i) expectSymmetricLinks(face.children[i]);
}

// The pool is static and outlives a single test, which is why the tests share this fixture.
class Subdivision : public testing::Test {
protected:
    // Runs even when a fatal assertion ends a test body early, so the next test does not inherit
    // its children.
    void TearDown() override { SubdivFacePool::release(); }
};

// Subdivides a lone triangle, quad and pentagon, made from the first 3, 4 and 5 ring points, whose
// centroids are (5/3, 2/3, 0), (1.5, 1.25, 0) and (1, 1.4, 0).
TEST_F(Subdivision, EveryCornerGetsAQuadChildAroundTheCentroid) {
    const Vec3<float> ring[5] = {{0, 0, 0}, {2, 0, 0}, {3, 2, 0}, {1, 3, 0}, {-1, 2, 0}};
    for (int n = 3; n <= 5; ++n) {
        PolyMesh m;
        m.points.assign(ring, ring + n);
        m.polygons = {{}};
        // Corner k of the polygon is point k, which lets the checks below index ring by corner
        // number.
        for (int k = 0; k < n; ++k) m.polygons[0].push_back(k);
        std::vector<SubdivFace> faces = buildFaces(m);
        SubdivFace& face = faces[0];
        EXPECT_EQ(face.subdivide(true), n + 1);
        // Fatal, because the loop below indexes the children.
        ASSERT_NE(face.children, nullptr);

        Vec3<float> centroid;
        for (int k = 0; k < n; ++k) centroid += ring[k];
        centroid = centroid / static_cast<float>(n);
        for (int i = 0; i < n; ++i) {
            const SubdivFace& child = face.children[i];
            const std::string what = std::to_string(n) + " corners, child " + std::to_string(i);
            EXPECT_EQ(child.count, 4) << what;
            // The face point lies opposite the vertex point in the child. For child 4 of the
            // pentagon, 4 % 4 = 0 puts the vertex point at corner 0 and the face point at corner
            // 2.
            expectPoint(child.corners[(i + 2) % 4].point, centroid, what + " face point");
            // A lone face: its corners stay (corner rule), its edges split in half.
            expectPoint(child.corners[i % 4].point, ring[i], what + " vertex point");
            // For child 4 of the pentagon this is corner 1, halfway between ring[4] and ring[0]:
            // (-0.5, 1, 0).
            expectPoint(child.corners[(i + 1) % 4].point, (ring[i] + ring[(i + 1) % n]) * 0.5f, what + " edge point");
            // Adding n - 1 instead of subtracting 1 keeps the index from going negative for child
            // 0, whose previous corner is n - 1.
            expectPoint(child.corners[(i + 3) % 4].point, (ring[i] + ring[(i + n - 1) % n]) * 0.5f,
                        what + " previous edge point");
        }
        expectSymmetricLinks(face);
        // The children meet each other around the face point.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(face.children[i].corners[(i + 1) % 4].neighbour, &face.children[(i + 1) % n]);
    }
}

// Without the corner rule a corner that belongs to one face is smoothed like any border vertex;
// with it the corner stays exactly where it was.
TEST_F(Subdivision, TheCornerRuleKeepsTheCornersOfALoneQuad) {
    // The last point is lifted to z = 1, so the z component takes part in the smoothing as well.
    const Vec3<float> q[4] = {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 1}};
    for (bool rule : {true, false}) {
        PolyMesh m;
        m.points.assign(q, q + 4);
        m.polygons = {{0, 1, 2, 3}};
        std::vector<SubdivFace> faces = buildFaces(m);
        faces[0].subdivide(rule);
        for (int k = 0; k < 4; ++k) {
            // Smoothed corner 0 is 0.75 (0,0,0) + 0.125 ((0,2,1) + (4,0,0)) = (0.5, 0.25, 0.125).
            const Vec3<float> expected = rule ? q[k] : q[k] * 0.75f + (q[(k + 3) % 4] + q[(k + 1) % 4]) * 0.125f;
            // With k below 4, child k has its vertex point at corner k and needs no modulo.
            expectPoint(faces[0].children[k].corners[k].point, expected, "corner " + std::to_string(k));
        }
    }
}

TEST_F(Subdivision, ACubeBecomesTwentyFourQuadsWithTheInteriorRules) {
    const PolyMesh m = cube();
    std::vector<SubdivFace> faces = buildFaces(m);
    // The arguments after the faces are the corner rule, UV smoothing and the depth; the result is
    // the number of steps taken.
    EXPECT_EQ(subdivideFaces(faces, true, false, 1), 1);

    size_t quads = 0;
    std::vector<SubdivFace*> leaves;
    for (SubdivFace& face : faces) {
        face.collectLeaves(leaves);
        // The sum relies on collectLeaves() replacing the list's contents. Six faces with four
        // leaves each give 24, whereas an appending call would add up to 4 + 8 + ... + 24 = 84.
        quads += leaves.size();
        for (const SubdivFace* leaf : leaves) {
            EXPECT_EQ(leaf->count, 4);
            // A closed surface: every edge of every child has a face across it.
            for (int k = 0; k < 4; ++k) EXPECT_NE(leaf->corners[k].neighbour, nullptr);
        }
        expectSymmetricLinks(face);
    }
    EXPECT_EQ(quads, 24u);

    // Corner (1,1,1) of the +z face (polygon 1, corner 2): V/3 + sum R/9 +
    // sum F/9 = 5/9 (1,1,1). Its edge to (1,-1,1): (Va + Vb + F + F')/4.
    const SubdivFace& top = faces[1];
    // The three edge neighbours add up to (1,1,1) and so do the three face centres, so each
    // component is 3/9 + 1/9 + 1/9 = 5/9. The corner rule is on but does not hold this corner,
    // since a closed cube has no border.
    expectPoint(top.children[2].corners[2].point, Vec3<float>(5, 5, 5) / 9.0f, "vertex point");
    // Child 1 has its edge point at corner 2. The ends add up to (2,0,2) and the face centres
    // (0,0,1) and (1,0,0) to (1,0,1), which gives (3,0,3) / 4.
    expectPoint(top.children[1].corners[2].point, Vec3<float>(0.75f, 0, 0.75f), "edge point");
    expectPoint(top.children[0].corners[2].point, Vec3<float>(0, 0, 1), "face point");
    // Every face around the corner holds the same vertex point.
    const SubdivFace& right = faces[5]; // (1,1,1) is its corner 2
    expectPoint(right.children[2].corners[2].point, Vec3<float>(5, 5, 5) / 9.0f, "shared vertex point");

    // The normal at that corner averages its three faces: the diagonal.
    const float d = 1.0f / std::sqrt(3.0f);
    // The three quads around this corner map onto each other when the axes are rotated, so their
    // average has equal components and, at unit length, each is 1 / sqrt(3).
    const Vec3<float> n = top.children[2].getVertexNormal(2);
    EXPECT_NEAR(n.x, d, 1e-5f);
    EXPECT_NEAR(n.y, d, 1e-5f);
    EXPECT_NEAR(n.z, d, 1e-5f);
}

TEST_F(Subdivision, StepsFollowTheDepthBetweenOneAndFive) {
    struct Case {
        int32_t depth;
        int32_t steps;
    };
    // Depths are clamped to 1..5: 0 is raised to one step and 7 is cut to five.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{7, 5}}) {
        // Faces are rebuilt for each depth because subdividing hangs children on them.
        std::vector<SubdivFace> faces = buildFaces(cube());
        EXPECT_EQ(subdivideFaces(faces, true, false, c.depth), c.steps) << "depth " << c.depth;
        size_t quads = 0;
        std::vector<SubdivFace*> leaves;
        for (SubdivFace& face : faces) {
            face.collectLeaves(leaves);
            quads += leaves.size();
        }
        // Each step multiplies the quads by four, so the six cube faces become 6 * 4^steps: 24 for
        // one step, 96 for two and 6144 for five.
        EXPECT_EQ(quads, 6u << (2 * c.steps)) << "depth " << c.depth;
        // Released between passes so that children do not pile up; five steps alone produce 24 +
        // 96 + 384 + 1536 + 6144 = 8184 of them.
        SubdivFacePool::release();
    }
}

// Uses two quads side by side, left (p0, p1, p4, p3) and right (p1, p2, p5, p4), which share the
// edge p1-p4; the remaining edges are border.
TEST_F(Subdivision, BordersFollowTheBorderAndCornersOfOneFaceMayStay) {
    for (bool rule : {true, false}) {
        const PolyMesh m = strip();
        std::vector<SubdivFace> faces = buildFaces(m);
        subdivideFaces(faces, rule, true, 1);
        const auto& p = m.points;
        const SubdivFace& left = faces[0];
        // (1,0,0) is shared by both quads: its neighbours along the border
        // are (0,0,0) and (2,0.5,0), not the interior edge's (1,1,0).
        expectPoint(left.children[1].corners[1].point, p[1] * 0.75f + (p[0] + p[2]) * 0.125f, "border vertex");
        // Both quads must arrive at the same point, or the surface would tear at the shared
        // vertex: 0.75 (1,0,0) + 0.125 (2,0.5,0) = (1, 0.0625, 0).
        expectPoint(faces[1].children[0].corners[0].point, p[1] * 0.75f + (p[0] + p[2]) * 0.125f,
                    "border vertex, right quad");
        // (0,0,0) belongs to the left quad alone.
        const Vec3<float> corner = rule ? p[0] : p[0] * 0.75f + (p[1] + p[3]) * 0.125f;
        // When smoothed, the corner moves to 0.125 ((1,0,0) + (0,1,0)) = (0.125, 0.125, 0).
        expectPoint(left.children[0].corners[0].point, corner, rule ? "kept corner" : "smoothed corner");
        // Border edges split in half; the shared edge takes both face points.
        expectPoint(left.children[0].corners[1].point, (p[0] + p[1]) * 0.5f, "border edge point");
        const Vec3<float> fl = (p[0] + p[1] + p[4] + p[3]) * 0.25f;
        const Vec3<float> fr = (p[1] + p[2] + p[5] + p[4]) * 0.25f;
        // The face points are (0.5, 0.5, 0) and (1.5, 0.75, 0), so the result is (4, 2.25, 0) / 4
        // = (1, 0.5625, 0). A plain midpoint would be (1, 0.5, 0).
        expectPoint(left.children[1].corners[2].point, (p[1] + p[4] + fl + fr) * 0.25f, "interior edge point");
        expectSymmetricLinks(faces[0]);
        expectSymmetricLinks(faces[1]);
        // Left child 1 and right child 0 both sit at p1 and share the lower half of the split
        // edge, so the link has to cross from one parent's children to the other's.
        EXPECT_EQ(left.children[1].corners[1].neighbour, &faces[1].children[0]) << "halves linked across";
        SubdivFacePool::release();
    }
}

TEST_F(Subdivision, UVsAreSmoothedOnlyWhereAskedAndNotAlongSeams) {
    struct Case {
        const char* what;
        bool smoothUV;
        bool seams; // at both ends of the shared edge
        // Expected UV in the middle of the shared edge; topVertex is the one at its upper end,
        // (1,1,0).
        Vec2<float> sharedEdge;
        Vec2<float> topVertex;
    };
    // Smoothed: (Va + Vb + F + F')/4 and 0.75 V + 0.125 (B1 + B2) on the
    // UVs; linear: the averages of the ends and the vertex's own UV.
    const Case cases[] = {
        {"linear", false, false, {0.65f, 0.5f}, {0.8f, 1}},
        {"smoothed", true, false, {0.6125f, 0.5f}, {0.725f, 1}},
        {"smoothed with seams", true, true, {0.65f, 0.5f}, {0.8f, 1}},
    };
    for (const Case& c : cases) {
        std::vector<SubdivFace> faces = buildFaces(strip());
        if (c.seams) {
            // The shared edge runs between corners 1 and 2 of the left quad but corners 0 and 3 of
            // the right one, and both faces must carry the marks.
            for (int k : {1, 2}) faces[0].corners[k].seam = 1;
            for (int k : {0, 3}) faces[1].corners[k].seam = 1;
        }
        subdivideFaces(faces, true, c.smoothUV, 1);
        // The ends have u = 0.5 and 0.8, so the linear value is 0.65. Smoothing adds the face
        // averages 0.325 and 0.825: (0.5 + 0.8 + 0.325 + 0.825) / 4 = 0.6125.
        expectUV(faces[0].children[1].corners[2].point, c.sharedEdge.x, c.sharedEdge.y, std::string(c.what) + " edge");
        // The border neighbours have u = 0 and 1, so smoothing gives 0.75 * 0.8 + 0.125 * 1 =
        // 0.725.
        expectUV(faces[0].children[2].corners[2].point, c.topVertex.x, c.topVertex.y, std::string(c.what) + " vertex");
        // Positions never depend on the UV rules.
        expectPoint(faces[0].children[2].corners[2].point,
                    Vec3<float>(1, 1, 0) * 0.75f + (Vec3<float>(0, 1, 0) + Vec3<float>(2, 1.5f, 0)) * 0.125f, c.what);
        SubdivFacePool::release();
    }
}

// The leaf corners of `faces` at `position`, exactly.
std::vector<SubdivPoint> leafPointsAt(std::vector<SubdivFace>& faces, const Vec3<float>& position) {
    // Holds one entry per leaf corner, so a vertex shared by three leaves is found three times.
    std::vector<SubdivPoint> found;
    std::vector<SubdivFace*> leaves;
    for (SubdivFace& face : faces) {
        face.collectLeaves(leaves);
        for (const SubdivFace* leaf : leaves)
            for (int k = 0; k < 4; ++k)
                if (leaf->corners[k].point.getPosition() == position) found.push_back(leaf->corners[k].point);
    }
    return found;
}

TEST_F(Subdivision, LaterStepsKeepSeamUVsAndFixedVertices) {
    // Seam at the top vertex of the shared edge: its UV survives two smoothed
    // steps. Without the seam it drifts.
    for (bool seam : {true, false}) {
        std::vector<SubdivFace> faces = buildFaces(strip());
        // The top vertex is corner 2 of the left quad and corner 3 of the right, and the mark is
        // set on both.
        faces[0].corners[2].seam = seam ? 1 : 0;
        faces[1].corners[3].seam = seam ? 1 : 0;
        subdivideFaces(faces, true, true, 2);
        // Taking child 2 and then corner 2 at each level follows the same mesh vertex down,
        // because child 2 keeps its vertex point at corner 2.
        const SubdivPoint& p = faces[0].children[2].children[2].corners[2].point;
        if (seam) {
            expectUV(p, 0.8f, 1.0f, "seam");
        } else {
            // One smoothed step already takes u from 0.8 to 0.725, far beyond this margin.
            EXPECT_GT(std::fabs(p.u - 0.8f), 0.01f) << "no seam";
        }
        SubdivFacePool::release();
    }

    // A fixed cube corner stays put through five steps; the first step also
    // takes a mark of 2.
    for (int32_t mark : {SubdivFace::kFixed, 2}) {
        std::vector<SubdivFace> faces = buildFaces(cube());
        // (1,1,1) is a corner of polygons 1, 3 and 5.
        for (int f : {1, 3, 5})
            for (int k = 0; k < 4; ++k)
                if (faces[static_cast<size_t>(f)].corners[k].point.getPosition() == Vec3<float>(1, 1, 1))
                    faces[static_cast<size_t>(f)].corners[k].fixed = mark;
        subdivideFaces(faces, true, false, 5);
        // The comparison is exact, so even a rounding error gathered over five steps would fail
        // here. Three leaves meet at the corner, one from each cube face.
        EXPECT_EQ(leafPointsAt(faces, Vec3<float>(1, 1, 1)).size(), 3u) << "mark " << mark;
        // An unmarked corner is pulled inwards by the first step, to -5/9 in each component.
        EXPECT_TRUE(leafPointsAt(faces, Vec3<float>(-1, -1, -1)).empty()) << "unfixed corners move";
        SubdivFacePool::release();
    }
}

// Two corners lie outside the supported range of 3 to 5. The error is printed, yet the average of
// the corners is still returned and no children are made.
TEST_F(Subdivision, FacesOfOtherSizesAreRefused) {
    SubdivFace face;
    face.count = 2;
    face.corners[0].point = SubdivPoint(0, 0, 0, 0, 0);
    face.corners[1].point = SubdivPoint(2, 4, 0, 1, 1);
    // Capturing has to start before the call, since the message goes to standard output while the
    // face point is computed.
    testing::internal::CaptureStdout();
    const SubdivPoint p = face.computeFacePoint();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR]    Linking children failed - only triangle, quad & penta mesh supported"),
              std::string::npos)
        << out;
    expectPoint(p, Vec3<float>(1, 2, 0), "average");
    EXPECT_EQ(face.children, nullptr);
}

TEST_F(Subdivision, ThePoolServesRunsFromBlocksOf8192) {
    // Leaves exactly two of the block's 8192 faces, which the next request uses up.
    SubdivFace* first = SubdivFacePool::allocate(8190);
    ASSERT_NE(first, nullptr);
    SubdivFace* next = SubdivFacePool::allocate(2);
    // Runs are contiguous and follow one another within a block.
    EXPECT_EQ(next, first + 8190) << "the block's last two faces";
    SubdivFace* fresh = SubdivFacePool::allocate(1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh < first || fresh >= first + 8192) << "a new block";
    // Checks the starting state of a face from the pool: no children, zeroed corners, corner rule
    // off and FLT_MAX in the normal.
    EXPECT_EQ(fresh->children, nullptr);
    EXPECT_EQ(fresh->normal.x, FLT_MAX);
    EXPECT_FALSE(fresh->cornerRule);
    EXPECT_EQ(fresh->corners[3].point.x, 0.0f);
    // An empty run yields null, and so does one larger than a block, since a run has to fit into a
    // single block.
    EXPECT_EQ(SubdivFacePool::allocate(0), nullptr);
    EXPECT_EQ(SubdivFacePool::allocate(8193), nullptr);
}

TEST_F(Subdivision, PointsCountAsSetAwayFromTheLargestFloat) {
    EXPECT_FALSE(SubdivPoint::unset().isSet());
    EXPECT_TRUE(SubdivPoint().isSet());
    // Two coordinates at FLT_MAX do not make a point unset while the third is an ordinary number.
    EXPECT_TRUE(SubdivPoint(FLT_MAX, FLT_MAX, 0, 0, 0).isSet());
    // The operators work on all five values: (4, 4, 4, 4, 6) / 2 = (2, 2, 2, 2, 3), with u and v
    // last.
    const SubdivPoint half = (SubdivPoint(1, 2, 3, 4, 5) + SubdivPoint(3, 2, 1, 0, 1)) / 2.0f;
    expectPoint(half, Vec3<float>(2, 2, 2), "sum and division");
    expectUV(half, 2, 3, "sum and division");
}

} // namespace

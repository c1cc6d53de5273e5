// Shapes found by name with their instances, host polygons fed to the mesh
// builder in the host's triangulation order with a UV block per set, and
// refined subdivision triangles checked before they reach the builder.
#include "translate/TriangleFeeding.h"

#include "core/Color.h"
#include "core/Log.h"
#include "support/CapturedOutput.h"

#include "HostTestSupport.h"

#include <vexa/VDag.h>
#include <vexa/VMesh.h>
#include <vexa/VSelection.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

// One triangle as the builder callback received it, copied so that a test can look at it after the
// feeding is over.
struct FedTriangle {
    V3 positions[3];
    V3 normals[3];
    // Three entries per UV set, set after set: corner c of set s is at 3 * s + c.
    std::vector<V2> uvs;
    // Face-vertex indices, which count polygon corners over the whole mesh and include the feed's
    // first offset. They are not mesh vertex numbers.
    int32_t ids[3];
};

class TriangleFeedingTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        kx::MessageLog::instance().setTypeEnabled(kx::DEBUG, true);
    }
    void TearDown() override {
        kx::MessageLog::instance().setTypeEnabled(kx::DEBUG, false);
        HostTest::TearDown();
    }

    // Takes the first match of `name`. A failed lookup is only recorded as a test failure, so the
    // caller still gets a path back and carries on with it.
    static VDagPath pathOf(const std::string& name) {
        VSelectionList selection;
        EXPECT_TRUE(selection.add(VString(name.c_str())));
        VDagPath path;
        EXPECT_TRUE(selection.getDagPath(0, path));
        return path;
    }

    // Every polygon of the mesh `shape`, fed with face-vertex offsets
    // counted from `firstOffset`.
    static std::vector<FedTriangle> feed(const std::string& shape, int firstOffset) {
        const VDagPath path = pathOf(shape);
        VFnMesh mesh(path);
        VStringArray sets;
        EXPECT_TRUE(mesh.getUVSetNames(sets));
        VFloatVectorArray normals;
        EXPECT_TRUE(mesh.getNormals(normals));
        // The feed holds pointers to the mesh, set names and normals above, so these locals have
        // to outlive the loop. The null last member means no colours, which the callback checks
        // for.
        kx::PolygonFeed polygonFeed{&mesh, firstOffset, &sets, &normals, nullptr};
        std::vector<FedTriangle> fed;
        for (VItMeshPolygon polygon(path); !polygon.isDone(); polygon.next()) {
            kx::addPolygonTriangles(polygonFeed, polygon,
                                    [&](const V3 p[3], const V3 n[3], const V2* uvs, const kx::Color* colours,
                                        const int32_t* ids) {
                                        EXPECT_EQ(colours, nullptr);
                                        // Everything is copied out of the callback's pointers, so
                                        // the list does not depend on them after the call returns.
                                        FedTriangle t{{p[0], p[1], p[2]}, {n[0], n[1], n[2]},
                                                      std::vector<V2>(uvs, uvs + 3 * sets.length()),
                                                      {ids[0], ids[1], ids[2]}};
                                        fed.push_back(t);
                                    });
            // Moves on by the polygon's corners, not by its triangles' corners: a quad adds 4,
            // although its two triangles have 6. Without this step each polygon would repeat the
            // indices of the first.
            polygonFeed.faceVertexOffset += static_cast<int>(polygon.polygonVertexCount());
        }
        return fed;
    }
};

// Uses the host's own triangulation of the quad as the reference. The offset of 7 shows that it is
// added to the indices: the four corners must come out as 7 to 10, and taking 7 off gives the
// corner's place in the polygon, 0 to 3.
TEST_F(TriangleFeedingTest, AQuadGivesTwoTrianglesWithOffsetCornerIndicesInTheHostsOrder) {
    vel("polyPlane -w 2 -h 2 -sx 1 -sy 1 -n quad;");
    const VDagPath path = pathOf("quadShape");
    VItMeshPolygon polygon(path);
    VPointArray points;
    VIntArray vertices;
    ASSERT_TRUE(polygon.getTriangles(points, vertices));
    ASSERT_EQ(vertices.length(), 6u);

    const std::vector<FedTriangle> fed = feed("quadShape", 7);
    ASSERT_EQ(fed.size(), 2u);
    for (unsigned t = 0; t < 2; ++t) {
        for (unsigned c = 0; c < 3; ++c) {
            // The host lists its triangle corners flat, three per triangle, so corner 1 of
            // triangle 1 is entry 4.
            const unsigned at = 3 * t + c;
            // The corner's place in the polygon is where its mesh vertex sits.
            EXPECT_EQ(polygon.vertexIndex(fed[t].ids[c] - 7), vertices[at]) << t << c;
            EXPECT_FLOAT_EQ(fed[t].positions[c].x, static_cast<float>(points[at].x));
            EXPECT_FLOAT_EQ(fed[t].positions[c].z, static_cast<float>(points[at].z));
            EXPECT_NEAR(fed[t].normals[c].length(), 1.0f, 1e-6f);
        }
    }
    // Packs the three indices into one number to show that the triangles differ. For instance 7,
    // 8, 9 gives 789 and 7, 9, 10 gives 800.
    EXPECT_NE(fed[0].ids[0] * 100 + fed[0].ids[1] * 10 + fed[0].ids[2],
              fed[1].ids[0] * 100 + fed[1].ids[1] * 10 + fed[1].ids[2]);
}

// Two quads give four triangles, each with six UVs: entries 0 to 2 from the plane's own set and 3
// to 5 from "empty". A set without UVs must still fill its block, or the blocks of later sets
// would shift.
TEST_F(TriangleFeedingTest, ASetWithoutUVsGivesZerosWhileTheOtherKeepsItsUVs) {
    vel("polyPlane -w 2 -h 2 -sx 2 -sy 1 -n strip; polyUVSet -create -uvSet empty stripShape;");
    const std::vector<FedTriangle> fed = feed("stripShape", 0);
    ASSERT_EQ(fed.size(), 4u);
    bool someNonZero = false;
    for (const FedTriangle& t : fed) {
        ASSERT_EQ(t.uvs.size(), 6u);
        for (unsigned c = 0; c < 3; ++c) {
            EXPECT_EQ(t.uvs[3 + c].x, 0.0f);
            EXPECT_EQ(t.uvs[3 + c].y, 0.0f);
            someNonZero = someNonZero || t.uvs[c].x != 0.0f || t.uvs[c].y != 0.0f;
            // The plane's UVs follow its positions across the unit square.
            EXPECT_NEAR(t.uvs[c].x, (t.positions[c].x + 1.0f) / 2.0f, 1e-5f);
        }
    }
    EXPECT_TRUE(someNonZero);
    // Triangle 2 is the first of the second quad. The first quad used indices 0 to 3, so at least
    // one index here must be 4 or more.
    EXPECT_EQ(fed[2].ids[0] >= 4 || fed[2].ids[1] >= 4 || fed[2].ids[2] >= 4, true)
        << "the second polygon counts on from the first one's corners";
}

// Like the triangle record above but with colours, which stay empty when the callback was given
// none.
struct ListedTriangle {
    V3 positions[3];
    V3 normals[3];
    std::vector<V2> uvs;
    std::vector<kx::Color> colours;
    int32_t ids[3];
};

// Compares floats exactly, with no tolerance, so both ways of feeding must arrive at the same
// values. A NaN anywhere makes two triangles unequal.
bool operator==(const ListedTriangle& a, const ListedTriangle& b) {
    const auto same = [](const V3& x, const V3& y) { return x.x == y.x && x.y == y.y && x.z == y.z; };
    for (int c = 0; c < 3; ++c) {
        if (!same(a.positions[c], b.positions[c]) || !same(a.normals[c], b.normals[c]) || a.ids[c] != b.ids[c])
            return false;
    }
    // Sizes are compared first because the loops below index both lists by the length of `a`.
    if (a.uvs.size() != b.uvs.size() || a.colours.size() != b.colours.size()) return false;
    for (size_t i = 0; i < a.uvs.size(); ++i) {
        if (a.uvs[i].x != b.uvs[i].x || a.uvs[i].y != b.uvs[i].y) return false;
    }
    for (size_t i = 0; i < a.colours.size(); ++i) {
        const kx::Color& x = a.colours[i];
        const kx::Color& y = b.colours[i];
        if (x.r != y.r || x.g != y.g || x.b != y.b || x.a != y.a) return false;
    }
    return true;
}

// Feeds each mesh twice, once read as a whole and once polygon by polygon, and expects the same
// triangles in the same order. A few fixed values of the handmade mesh are then checked, since two
// equal results could both be wrong.
TEST_F(TriangleFeedingTest, AWholeMeshReadGivesTheTrianglesOfItsPolygonsFedOneByOne) {
    // A pentagon and a triangle made through the API, their UVs in a set of
    // their own and none in "map1", a colour per corner; a sphere, whose
    // poles are triangles, with a set holding no UVs; a cube coloured alike.
    VPointArray points;
    for (auto p : {VPoint(0, 0, 0), VPoint(2, 0, 0), VPoint(3, 1, 0), VPoint(1, 2, 0), VPoint(-1, 1, 0),
                   VPoint(3, -1, 0.5)})
        points.append(p);
    VIntArray counts, connects;
    for (int c : {5, 3}) counts.append(c);
    // Corners 0 to 4 are the pentagon and 5 to 7 the triangle, which shares vertices 1 and 2 with
    // it.
    for (int c : {0, 1, 2, 3, 4, 1, 5, 2}) connects.append(c);
    VFloatArray u, v;
    for (float x : {0.0f, 0.5f, 0.75f, 0.25f, 0.1f, 0.9f}) u.append(x);
    for (float x : {0.0f, 0.1f, 0.4f, 0.8f, 0.3f, 0.05f}) v.append(x);
    VFnMesh made;
    VStatus status;
    const VObject madeTransform = made.create(6, 2, points, counts, connects, VObject::kNullObj, &status);
    ASSERT_TRUE(status) << status.errorString();
    const VString own = made.createUVSet("own");
    ASSERT_TRUE(made.setUVs(u, v, &own));
    // Reuses the vertex list as UV indices, so vertex 1 has UV (0.5, 0.1) in both faces. The UVs
    // have to be set before they can be assigned by index.
    ASSERT_TRUE(made.assignUVs(counts, connects, &own));
    VColorArray cornerColours;
    VIntArray faces;
    for (int f : {0, 0, 0, 0, 0, 1, 1, 1}) faces.append(f);
    // Red grows by 0.1 per corner, so it tells which corner a colour came from. Vertex 1 has red
    // 0.1 in the pentagon and 0.5 in the triangle, so a lookup by vertex alone would show up.
    for (int i = 0; i < 8; ++i) cornerColours.append(VColor(0.1f * static_cast<float>(i), 0.5f, 1.0f, 0.25f));
    ASSERT_TRUE(made.setFaceVertexColors(cornerColours, faces, connects));
    vel("polySphere -sx 6 -sy 4 -n ball; polyUVSet -create -uvSet empty ballShape;"
        "polyCube -n box; polyColorSet -create -colorSet tint boxShape;"
        "polyColorSet -currentColorSet -colorSet tint boxShape; polyColorPerVertex -rgb 0.2 0.5 0.9 -a 0.7 boxShape;");

    for (const std::string& shape : {made.fullPathName().str(), std::string("ballShape"), std::string("boxShape")}) {
        const VDagPath path = pathOf(shape);
        VFnMesh mesh(path);
        VStringArray sets;
        ASSERT_TRUE(mesh.getUVSetNames(sets));
        VColorArray colours;
        const bool withColours = mesh.numColorSets() > 0 && mesh.getFaceVertexColors(colours) && colours.length() > 0;
        // Makes a callback that appends to `into`. It refers to the list and to `sets`, so it must
        // not be kept beyond this pass of the loop.
        const auto lister = [&](std::vector<ListedTriangle>& into) {
            return [&into, &sets, withColours](const V3 p[3], const V3 n[3], const V2* uvs, const kx::Color* c,
                                               const int32_t* ids) {
                EXPECT_EQ(c != nullptr, withColours);
                ListedTriangle t{{p[0], p[1], p[2]},
                                 {n[0], n[1], n[2]},
                                 std::vector<V2>(uvs, uvs + 3 * sets.length()),
                                 c ? std::vector<kx::Color>(c, c + 3) : std::vector<kx::Color>(),
                                 {ids[0], ids[1], ids[2]}};
                into.push_back(t);
            };
        };

        std::vector<ListedTriangle> whole;
        kx::HostMeshData data;
        ASSERT_TRUE(kx::readHostMeshData(mesh, sets, withColours ? &colours : nullptr, data)) << shape;
        // One null material per polygon, filled in by hand between the read and the feeding.
        data.materials.assign(data.cornerCounts.size(), nullptr);
        kx::addMeshTriangles(data, lister(whole));

        std::vector<ListedTriangle> byPolygon;
        VFloatVectorArray normals;
        ASSERT_TRUE(mesh.getNormals(normals));
        kx::PolygonFeed polygonFeed{&mesh, 0, &sets, &normals, withColours ? &colours : nullptr};
        for (VItMeshPolygon polygon(path); !polygon.isDone(); polygon.next()) {
            kx::addPolygonTriangles(polygonFeed, polygon, lister(byPolygon));
            polygonFeed.faceVertexOffset += static_cast<int>(polygon.polygonVertexCount());
        }
        EXPECT_EQ(data.triangleCount(), byPolygon.size()) << shape;
        // Must stop the test on a mismatch, as the loop below indexes both lists by the length of
        // `whole`.
        ASSERT_EQ(whole.size(), byPolygon.size()) << shape;
        for (size_t t = 0; t < whole.size(); ++t) EXPECT_TRUE(whole[t] == byPolygon[t]) << shape << " triangle " << t;
        // Pins which shapes have colours, so that the comparison cannot pass with the colour path
        // never taken.
        EXPECT_EQ(withColours, shape != "ballShape") << shape;
        if (shape != made.fullPathName().str()) continue;
        // The pentagon's fan, then the triangle; "map1" (set 0) has no UVs,
        // "own" (set 1) those of the vertices.
        ASSERT_EQ(whole.size(), 4u);
        ASSERT_EQ(sets.length(), 2u);
        EXPECT_EQ(whole[0].ids[1], 1);
        EXPECT_EQ(whole[0].uvs[1].x, 0.0f);
        // Entry 3 + 1 is corner 1 of set 1, which is vertex 1 with UV (0.5, 0.1).
        EXPECT_EQ(whole[0].uvs[3 + 1].x, 0.5f);
        EXPECT_EQ(whole[0].uvs[3 + 1].y, 0.1f);
        // The pentagon makes triangles 0 to 2 and uses corners 0 to 4, so triangle 3 starts at
        // corner 5, whose red is 0.1 * 5. Its second corner is vertex 5, the only point with z
        // 0.5.
        EXPECT_EQ(whole[3].ids[0], 5);
        EXPECT_FLOAT_EQ(whole[3].colours[0].r, 0.5f);
        EXPECT_EQ(whole[3].positions[1].z, 0.5f);
    }
    EXPECT_FALSE(madeTransform.isNull());
}

TEST_F(TriangleFeedingTest, SubdivisionTrianglesDropDegeneratesAndRepairShortNormals) {
    // Three points on one line span no area, so the repair must return false and log the skip.
    kx::SubdivTriangle flat{{V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0)}, {V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 1)}, {}};
    const std::string log = testsupport::captureOutput([&] { EXPECT_FALSE(kx::repairSubdivTriangle(flat)); });
    EXPECT_NE(log.find("Degenerated triangle found, skipping it"), std::string::npos) << log;

    // Normals of length 0.05, 0.2 and 0: the first and last count as too short and are replaced in
    // place, the middle one is kept as it is.
    kx::SubdivTriangle triangle{{V3(0, 0, 0), V3(2, 0, 0), V3(0, 3, 0)},
                                {V3(0, 0, 0.05f), V3(0, 0, 0.2f), V3(0, 0, 0)},
                                {}};
    ASSERT_TRUE(kx::repairSubdivTriangle(triangle));
    // (2, 0, 0) x (0, 3, 0) gives (0, 0, 6), so a replaced normal is not of unit length.
    const V3 faceNormal(0, 0, 6); // (p1 - p0) x (p2 - p0), not normalised
    for (const auto& [corner, expected] : {std::pair{0, faceNormal}, {1, V3(0, 0, 0.2f)}, {2, faceNormal}}) {
        EXPECT_FLOAT_EQ(triangle.normals[corner].z, expected.z) << corner;
        EXPECT_FLOAT_EQ(triangle.normals[corner].x, 0.0f) << corner;
    }
}

// The last argument asks for templated shapes to be left out. The cube and its two instances give
// three paths.
TEST_F(TriangleFeedingTest, ShapePathsListEveryInstanceAndHideTemplatedShapes) {
    vel("polyCube -n box; instance box; instance box;");
    VDagPathArray paths;
    ASSERT_TRUE(kx::findShapePaths("boxShape", paths, true));
    EXPECT_EQ(paths.length(), 3u);

    // The attribute sits on the one shape that all three instances share, so every path is hidden
    // at once.
    vel("setAttr boxShape.template 1;");
    VDagPathArray hidden;
    const std::string log = testsupport::captureOutput([&] { EXPECT_FALSE(kx::findShapePaths("boxShape", hidden, true)); });
    // A hidden shape fails silently, unlike a name that is not found, which is logged below.
    EXPECT_EQ(log, "");
    EXPECT_TRUE(kx::findShapePaths("boxShape", hidden, false));
    EXPECT_EQ(hidden.length(), 3u);

    VDagPathArray none;
    const std::string missing =
        testsupport::captureOutput([&] { EXPECT_FALSE(kx::findShapePaths("noSuchShape", none, false)); });
    EXPECT_NE(missing.find("Could not find shape noSuchShape"), std::string::npos) << missing;
}

} // namespace

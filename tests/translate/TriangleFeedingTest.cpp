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

struct FedTriangle {
    V3 positions[3];
    V3 normals[3];
    std::vector<V2> uvs;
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
        kx::PolygonFeed polygonFeed{&mesh, firstOffset, &sets, &normals, nullptr};
        std::vector<FedTriangle> fed;
        for (VItMeshPolygon polygon(path); !polygon.isDone(); polygon.next()) {
            kx::addPolygonTriangles(polygonFeed, polygon,
                                    [&](const V3 p[3], const V3 n[3], const V2* uvs, const kx::Color* colours,
                                        const int32_t* ids) {
                                        EXPECT_EQ(colours, nullptr);
                                        FedTriangle t{{p[0], p[1], p[2]}, {n[0], n[1], n[2]},
                                                      std::vector<V2>(uvs, uvs + 3 * sets.length()),
                                                      {ids[0], ids[1], ids[2]}};
                                        fed.push_back(t);
                                    });
            polygonFeed.faceVertexOffset += static_cast<int>(polygon.polygonVertexCount());
        }
        return fed;
    }
};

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
            const unsigned at = 3 * t + c;
            // The corner's place in the polygon is where its mesh vertex sits.
            EXPECT_EQ(polygon.vertexIndex(fed[t].ids[c] - 7), vertices[at]) << t << c;
            EXPECT_FLOAT_EQ(fed[t].positions[c].x, static_cast<float>(points[at].x));
            EXPECT_FLOAT_EQ(fed[t].positions[c].z, static_cast<float>(points[at].z));
            EXPECT_NEAR(fed[t].normals[c].length(), 1.0f, 1e-6f);
        }
    }
    EXPECT_NE(fed[0].ids[0] * 100 + fed[0].ids[1] * 10 + fed[0].ids[2],
              fed[1].ids[0] * 100 + fed[1].ids[1] * 10 + fed[1].ids[2]);
}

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
    EXPECT_EQ(fed[2].ids[0] >= 4 || fed[2].ids[1] >= 4 || fed[2].ids[2] >= 4, true)
        << "the second polygon counts on from the first one's corners";
}

TEST_F(TriangleFeedingTest, SubdivisionTrianglesDropDegeneratesAndRepairShortNormals) {
    kx::SubdivTriangle flat{{V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0)}, {V3(0, 0, 1), V3(0, 0, 1), V3(0, 0, 1)}, {}};
    const std::string log = testsupport::captureOutput([&] { EXPECT_FALSE(kx::repairSubdivTriangle(flat)); });
    EXPECT_NE(log.find("Degenerated triangle found, skipping it"), std::string::npos) << log;

    kx::SubdivTriangle triangle{{V3(0, 0, 0), V3(2, 0, 0), V3(0, 3, 0)},
                                {V3(0, 0, 0.05f), V3(0, 0, 0.2f), V3(0, 0, 0)},
                                {}};
    ASSERT_TRUE(kx::repairSubdivTriangle(triangle));
    const V3 faceNormal(0, 0, 6); // (p1 - p0) x (p2 - p0), not normalised
    for (const auto& [corner, expected] : {std::pair{0, faceNormal}, {1, V3(0, 0, 0.2f)}, {2, faceNormal}}) {
        EXPECT_FLOAT_EQ(triangle.normals[corner].z, expected.z) << corner;
        EXPECT_FLOAT_EQ(triangle.normals[corner].x, 0.0f) << corner;
    }
}

TEST_F(TriangleFeedingTest, ShapePathsListEveryInstanceAndHideTemplatedShapes) {
    vel("polyCube -n box; instance box; instance box;");
    VDagPathArray paths;
    ASSERT_TRUE(kx::findShapePaths("boxShape", paths, true));
    EXPECT_EQ(paths.length(), 3u);

    vel("setAttr boxShape.template 1;");
    VDagPathArray hidden;
    const std::string log = testsupport::captureOutput([&] { EXPECT_FALSE(kx::findShapePaths("boxShape", hidden, true)); });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(kx::findShapePaths("boxShape", hidden, false));
    EXPECT_EQ(hidden.length(), 3u);

    VDagPathArray none;
    const std::string missing =
        testsupport::captureOutput([&] { EXPECT_FALSE(kx::findShapePaths("noSuchShape", none, false)); });
    EXPECT_NE(missing.find("Could not find shape noSuchShape"), std::string::npos) << missing;
}

} // namespace

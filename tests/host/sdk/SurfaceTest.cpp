// NURBS surfaces and subdivision surfaces turned into meshes: nurbsToPoly
// and VFnSubd::tesselate against bounds and points worked out by hand.
#include "HostTestSupport.h"

#include "vexa/VGeometry.h"
#include "vexa/VGlobal.h"
#include "vexa/VSelection.h"

#include <string>

namespace {

using hosttest::HostTest;

VObject nodeNamed(const std::string& name) {
    VSelectionList list;
    VObject node;
    if (list.add(name.c_str())) (void)list.getDependNode(0, node);
    return node;
}

// A bicubic Bézier patch over x, z in 0..3 whose four inner control
// vertices are raised to y = 1: y(u, v) = 3u(1 − u) · 3v(1 − v), highest
// (0.5625) at the centre.
std::string patchScript() {
    std::string text = "surface -du 3 -dv 3 -ku 0 -ku 0 -ku 0 -ku 1 -ku 1 -ku 1 -kv 0 -kv 0 -kv 0 -kv 1 -kv 1 -kv 1";
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            bool inner = i > 0 && i < 3 && j > 0 && j < 3;
            text += " -p " + std::to_string(i) + " " + (inner ? "1" : "0") + " " + std::to_string(j);
        }
    }
    return text + " -n patch; setAttr patch.translate 10 0 0;";
}

TEST_F(HostTest, NurbsPatchTessellatesToAMeshInWorldSpace) {
    vel(patchScript());
    VStatus status;
    VFnNurbsSurface surface(nodeNamed("patchShape"), &status);
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_EQ(surface.numCVsInU(), 4);
    EXPECT_EQ(surface.degreeV(), 3);
    VFnNurbsSurface(nodeNamed("patch"), &status);
    EXPECT_FALSE(status);
    // The shape's own box is the control hull.
    EXPECT_DOUBLE_EQ(surface.boundingBox().max().y, 1);

    vexahost::VelValue made;
    ASSERT_TRUE(vexahost::Session::run("nurbsToPoly -mrt 1 -un 4 -vn 4 -name patchShape |patch|patchShape", &made));
    ASSERT_EQ(made.strings.size(), 1u);
    VDagPath path;
    ASSERT_TRUE(VDagPath::getAPathTo(nodeNamed(made.strings[0]), path));
    ASSERT_TRUE(path.extendToShape());
    VFnMesh mesh(path, &status);
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_EQ(mesh.numVertices(), 25);
    EXPECT_EQ(mesh.numPolygons(), 16);
    VBoundingBox box = mesh.boundingBox();
    EXPECT_NEAR(box.min().x, 10, 1e-12);
    EXPECT_NEAR(box.max().x, 13, 1e-12);
    EXPECT_NEAR(box.min().y, 0, 1e-12);
    EXPECT_NEAR(box.max().y, 0.5625, 1e-12);
    EXPECT_NEAR(box.max().z, 3, 1e-12);
    // The centre vertex (u = v = 0.5) carries the normalised parameters.
    int triangles = 0;
    bool centreFound = false;
    for (VItMeshPolygon it(path); !it.isDone(); it.next()) {
        int n = 0;
        ASSERT_TRUE(it.numTriangles(n));
        triangles += n;
        for (int k = 0; k < 4; ++k) {
            VPoint p = it.point(k);
            if (std::abs(p.y - 0.5625) > 1e-12) continue;
            int id = 0;
            float u = 0, v = 0;
            ASSERT_TRUE(it.getUVIndex(k, id, u, v));
            EXPECT_FLOAT_EQ(u, 0.5f);
            EXPECT_FLOAT_EQ(v, 0.5f);
            EXPECT_NEAR(p.x, 11.5, 1e-12);
            centreFound = true;
        }
    }
    EXPECT_EQ(triangles, 32);
    EXPECT_TRUE(centreFound);
    // The new mesh joins the default shading group; the render tessellation moves it.
    EXPECT_EQ(vel("sets -isMember initialShadingGroup " + path.partialPathName().str()), "1");

    // A plane made by the host: flat, 2 × 4 after the ratio.
    std::string plane = vel("nurbsPlane -w 2 -lr 2 -u 2 -v 1 -n flat");
    EXPECT_EQ(plane, "flat flatShape");
    ASSERT_TRUE(vexahost::Session::run("nurbsToPoly -mrt 1 -name flatShape flatShape", &made));
    ASSERT_TRUE(VDagPath::getAPathTo(nodeNamed(made.strings[0]), path));
    ASSERT_TRUE(path.extendToShape());
    VFnMesh flat(path);
    EXPECT_EQ(flat.numPolygons(), 8 * 4);
    EXPECT_NEAR(flat.boundingBox().width(), 2, 1e-12);
    EXPECT_NEAR(flat.boundingBox().depth(), 4, 1e-12);
    EXPECT_NEAR(flat.boundingBox().height(), 0, 1e-12);
}

TEST_F(HostTest, NurbsCommandsRefuseBadInput) {
    vel("polyCube -n box");
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case& c : {Case{"nurbsToPoly -mrt 1 -name x box", "not a NURBS surface"},
                          Case{"nurbsToPoly -mrt 1 -name x nothing", "No object matches name"},
                          Case{"surface -du 3 -dv 3 -ku 0 -ku 1 -kv 0 -kv 1 -p 0 0 0", "too few knots"},
                          Case{"surface -du 1 -dv 1 -ku 0 -ku 1 -kv 0 -kv 1 -p 0 0 0 -p 1 0 0 -p 0 0 1", "fill the grid"},
                          Case{"surface -du 1 -dv 1 -ku 1 -ku 0 -kv 0 -kv 1 -p 0 0 0 -p 1 0 0 -p 0 0 1 -p 1 0 1",
                               "must not decrease"},
                          Case{"nurbsPlane -d 0", "whole number"}}) {
        EXPECT_NE(velError(c.text).find(c.message), std::string::npos) << c.text;
    }
    EXPECT_EQ(vel("ls -type nurbsSurface"), "");
}

// A unit cube cage: one Catmull–Clark level gives 24 quads; a corner moves
// to (Q + 2R)/3 = 5/18 on each axis, an edge point to (0, ∓0.375, 0.375),
// and the face points stay on the cube's faces.
TEST_F(HostTest, SubdivisionCageTessellates) {
    vel("polyCube -n cage; polyToSubdiv -n smooth cage");
    VStatus status;
    VFnSubd subd(nodeNamed("smoothShape"), &status);
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_EQ(subd.polygonBaseMeshCount(), 6);
    VFnSubd(nodeNamed("cageShape"), &status);
    EXPECT_FALSE(status);

    VObject parent = VFnDagNode(nodeNamed("smoothShape")).parent(0);
    VObject result = subd.tesselate(true, 1, 4, parent, &status);
    ASSERT_TRUE(status) << status.errorString();
    VFnMesh mesh(result, &status);
    ASSERT_TRUE(status);
    EXPECT_TRUE(VFnDagNode(result).parent(0) == parent);
    EXPECT_EQ(mesh.numPolygons(), 24);
    EXPECT_EQ(mesh.numVertices(), 26);
    VBoundingBox box = mesh.boundingBox();
    EXPECT_NEAR(box.min().x, -0.5, 1e-12);
    EXPECT_NEAR(box.max().z, 0.5, 1e-12);
    VPoint corner, edge;
    ASSERT_TRUE(mesh.getPoint(3, corner));
    EXPECT_NEAR(corner.x, 5.0 / 18, 1e-12);
    EXPECT_NEAR(corner.y, 5.0 / 18, 1e-12);
    EXPECT_NEAR(corner.z, 5.0 / 18, 1e-12);
    // Edge 0 joins vertices 0 and 1 (y = −0.5, z = 0.5).
    ASSERT_TRUE(mesh.getPoint(8, edge));
    EXPECT_NEAR(edge.x, 0, 1e-12);
    EXPECT_NEAR(edge.y, -0.375, 1e-12);
    EXPECT_NEAR(edge.z, 0.375, 1e-12);
    VFloatVectorArray normals;
    ASSERT_TRUE(mesh.getNormals(normals));
    EXPECT_EQ(normals.length(), 96u);

    // Two levels: four times the faces, V − E + F = 2, strictly inside the cage.
    VObject deeper = subd.tesselate(true, 2, 4, VObject::kNullObj, &status);
    ASSERT_TRUE(status);
    EXPECT_TRUE(deeper.hasFn(VFn::kTransform));
    VDagPath path;
    ASSERT_TRUE(VDagPath::getAPathTo(deeper, path));
    ASSERT_TRUE(path.extendToShape());
    VFnMesh fine(path);
    EXPECT_EQ(fine.numPolygons(), 96);
    EXPECT_EQ(fine.numVertices() - fine.numEdges() + fine.numPolygons(), 2);
    EXPECT_LT(fine.boundingBox().max().x, 0.5);
    EXPECT_GT(fine.boundingBox().max().x, 5.0 / 18);

    VObjectArray sets, components;
    ASSERT_TRUE(subd.getConnectedSetsAndMembers(0, sets, components, true));
    ASSERT_EQ(sets.length(), 1u);
    EXPECT_EQ(VFnDependencyNode(sets[0]).name().str(), "initialShadingGroup");

    subd.tesselate(true, 9, 4, parent, &status);
    EXPECT_FALSE(status);
    velError("polyToSubdiv nothing");
    vel("createNode subdiv -n empty");
    VFnSubd(nodeNamed("empty")).tesselate(true, 1, 4, VObject::kNullObj, &status);
    EXPECT_FALSE(status);
}

} // namespace

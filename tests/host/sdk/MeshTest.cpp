// Meshes through the plug-in API: the mesh function set, the polygon,
// vertex and edge iterators, UV and colour sets, shading per instance and
// per face, and the VEL commands that make and edit meshes.
#include "HostTestSupport.h"

#include "vexa/VGlobal.h"
#include "vexa/VMesh.h"
#include "vexa/VSelection.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using hosttest::HostTest;

// A name the selection list does not accept gives back a default VObject. The lookup's status is
// dropped, so a test learns of a wrong name from the function set or iterator it builds on the
// result.
VObject nodeNamed(const char* name) {
    VSelectionList list;
    VObject node;
    if (list.add(name)) (void)list.getDependNode(0, node);
    return node;
}

// Used where the instance matters: "|box|boxShape" and "|big|boxShape" are the same shape under
// different transforms, which only a path can tell apart.
VDagPath pathNamed(const char* name) {
    VSelectionList list;
    VDagPath path;
    if (list.add(name)) (void)list.getDagPath(0, path);
    return path;
}

std::vector<int> ints(const VIntArray& a) { return a.items(); }

// Keeps the order of the array, so comparing the result also checks the order in which sets and
// shaders are listed.
std::vector<std::string> names(const VObjectArray& objects) {
    std::vector<std::string> out;
    for (const VObject& o : objects.items()) out.push_back(VFnDependencyNode(o).name().str());
    return out;
}

// The tolerance takes up rounding from square roots and rotations. EXPECT rather than ASSERT lets
// one failure show all three components.
void expectVector(const VVector& v, double x, double y, double z, const char* what) {
    EXPECT_NEAR(v.x, x, 1e-9) << what;
    EXPECT_NEAR(v.y, y, 1e-9) << what;
    EXPECT_NEAR(v.z, z, 1e-9) << what;
}

// A 2×2×2 cube: vertices 0..7 at (±1, ±1, ±1); faces front, top, back,
// bottom, right, left.
class CubeTest : public HostTest {
protected:
    // This override replaces the fixture's own SetUp, so that one is called by hand, ahead of the
    // command that makes box and boxShape.
    void SetUp() override {
        HostTest::SetUp();
        vel("polyCube -w 2 -h 2 -d 2 -n box");
    }
};

TEST_F(CubeTest, CountsBoundsAndTriangles) {
    VStatus status;
    VFnMesh mesh(nodeNamed("boxShape"), &status);
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_EQ(mesh.numVertices(), 8);
    EXPECT_EQ(mesh.numPolygons(), 6);
    // Six faces of four corners give 24 face-vertices. Each edge is shared by two faces, which
    // leaves 24 / 2 = 12 edges.
    EXPECT_EQ(mesh.numFaceVertices(), 24);
    EXPECT_EQ(mesh.numEdges(), 12);
    VBoundingBox box = mesh.boundingBox();
    EXPECT_DOUBLE_EQ(box.min().x, -1);
    EXPECT_DOUBLE_EQ(box.max().y, 1);
    EXPECT_DOUBLE_EQ(box.depth(), 2);
    // The transform's box holds the shape's.
    EXPECT_DOUBLE_EQ(VFnDagNode(nodeNamed("box")).boundingBox().width(), 2);

    VItMeshPolygon it(nodeNamed("boxShape"), &status);
    ASSERT_TRUE(status);
    int triangles = 0;
    for (; !it.isDone(); it.next()) {
        int n = 0;
        ASSERT_TRUE(it.numTriangles(n));
        triangles += n;
    }
    // Six quads of two triangles each. The loop leaves the iterator at its end, so it has to be
    // reset before the front face is read.
    EXPECT_EQ(triangles, 12);

    // The front face (0 1 3 2) as a fan from corner 0.
    ASSERT_TRUE(it.reset());
    VPointArray points;
    VIntArray ids;
    ASSERT_TRUE(it.getTriangles(points, ids));
    EXPECT_EQ(ints(ids), (std::vector<int>{0, 1, 3, 0, 3, 2}));
    ASSERT_EQ(points.length(), 6u);
    // Point 2 is the last corner of the first triangle 0 1 3, so it is vertex 3 at (1, 1, 1).
    EXPECT_DOUBLE_EQ(points[2].x, 1);
    EXPECT_DOUBLE_EQ(points[2].y, 1);
    EXPECT_DOUBLE_EQ(points[2].z, 1);
    double area = 0;
    ASSERT_TRUE(it.getArea(area));
    EXPECT_DOUBLE_EQ(area, 4);
}

TEST_F(HostTest, WholeMeshCallsGiveWhatThePolygonIteratorGives) {
    // A cube, a strip with a second UV set holding no UVs, and a sphere,
    // whose poles are triangles: every whole-mesh list against the
    // iterator's answers polygon by polygon.
    vel("polyCube -n box; polyPlane -w 2 -h 1 -sx 2 -sy 1 -n strip; polyUVSet -create -uvSet empty stripShape;"
        "polySphere -sx 5 -sy 4 -n ball;");
    for (const char* name : {"boxShape", "stripShape", "ballShape"}) {
        VFnMesh mesh(nodeNamed(name));
        VIntArray counts, corners, triangleCounts, triangleVertices, normalCounts, normalIds;
        ASSERT_TRUE(mesh.getVertices(counts, corners)) << name;
        ASSERT_TRUE(mesh.getTriangles(triangleCounts, triangleVertices)) << name;
        ASSERT_TRUE(mesh.getNormalIds(normalCounts, normalIds)) << name;
        VStringArray sets;
        ASSERT_TRUE(mesh.getUVSetNames(sets));
        // One count list and one id list for each UV set, at the same index s as the set's name.
        std::vector<VIntArray> uvCounts(sets.length()), uvIds(sets.length());
        for (unsigned s = 0; s < sets.length(); ++s) ASSERT_TRUE(mesh.getAssignedUVs(uvCounts[s], uvIds[s], &sets[s]));
        ASSERT_EQ(counts.length(), static_cast<unsigned>(mesh.numPolygons())) << name;
        // Each corner has its own normal id, so the counts per polygon match the vertex counts.
        EXPECT_EQ(ints(normalCounts), ints(counts)) << name;

        std::vector<int> expectedCorners, expectedTriangles, expectedNormals;
        std::vector<std::vector<int>> expectedUVIds(sets.length());
        bool someSetWithout = false;
        for (VItMeshPolygon it(nodeNamed(name)); !it.isDone(); it.next()) {
            const auto p = static_cast<unsigned>(it.index());
            VIntArray vertices;
            ASSERT_TRUE(it.getVertices(vertices));
            EXPECT_EQ(counts[p], static_cast<int>(vertices.length())) << name << p;
            // The whole-mesh lists run on without separators. Appending in the iterator's order
            // builds the same flat form, and only the counts tell where a polygon starts.
            expectedCorners.insert(expectedCorners.end(), vertices.items().begin(), vertices.items().end());
            VPointArray points;
            VIntArray ids;
            ASSERT_TRUE(it.getTriangles(points, ids));
            // The mesh counts triangles while the iterator returns three vertex ids for each, so a
            // quad gives 2 on one side and 6 on the other.
            EXPECT_EQ(3 * triangleCounts[p], static_cast<int>(ids.length())) << name << p;
            expectedTriangles.insert(expectedTriangles.end(), ids.items().begin(), ids.items().end());
            for (int k = 0; k < counts[p]; ++k) expectedNormals.push_back(it.normalIndex(k));
            for (unsigned s = 0; s < sets.length(); ++s) {
                const bool has = it.hasUVs(sets[s]);
                someSetWithout = someSetWithout || !has;
                // A polygon without UVs counts 0 in that set and adds nothing to the id list,
                // which can therefore be shorter than the corner list.
                EXPECT_EQ(uvCounts[s][p], has ? counts[p] : 0) << name << p << sets[s].str();
                // Testing has in the loop condition skips such polygons, as getUVIndex is asserted
                // to succeed.
                for (int k = 0; has && k < counts[p]; ++k) {
                    int id = -1;
                    float u = 0, v = 0;
                    ASSERT_TRUE(it.getUVIndex(k, id, u, v, &sets[s]));
                    expectedUVIds[s].push_back(id);
                }
            }
        }
        EXPECT_EQ(ints(corners), expectedCorners) << name;
        EXPECT_EQ(ints(triangleVertices), expectedTriangles) << name;
        EXPECT_EQ(ints(normalIds), expectedNormals) << name;
        for (unsigned s = 0; s < sets.length(); ++s) EXPECT_EQ(ints(uvIds[s]), expectedUVIds[s]) << name << s;
        // Makes sure the branch without UVs was really taken: the strip's second set must reach
        // it, and the other two meshes must not.
        EXPECT_EQ(someSetWithout, std::string(name) == "stripShape") << name;
    }
}

TEST_F(CubeTest, HardNormalsPerFaceVertex) {
    VFnMesh mesh(nodeNamed("boxShape"));
    VFloatVectorArray normals;
    ASSERT_TRUE(mesh.getNormals(normals));
    ASSERT_EQ(normals.length(), 24u);
    VItMeshPolygon it(nodeNamed("boxShape"));
    // The expected normal of each face, in the order front, top, back, bottom, right, left.
    struct Face {
        int index;
        double x, y, z;
    };
    // Normal indices run through the face-vertices in face order.
    for (const Face& f : {Face{0, 0, 0, 1}, Face{1, 0, 1, 0}, Face{2, 0, 0, -1}, Face{3, 0, -1, 0}, Face{4, 1, 0, 0},
                          Face{5, -1, 0, 0}}) {
        int previous = 0;
        ASSERT_TRUE(it.setIndex(f.index, previous));
        for (int k = 0; k < 4; ++k) {
            // Four corners a face make the index 4 * face + corner: corner 2 of the right face, 4,
            // reads normal 18. No normal is shared between faces, which is what keeps the edges
            // hard.
            EXPECT_EQ(it.normalIndex(k), 4 * f.index + k);
            expectVector(normals[static_cast<unsigned>(4 * f.index + k)], f.x, f.y, f.z, "face normal");
        }
    }
    // A corner's vertex normal averages its three faces.
    VVector n;
    ASSERT_TRUE(mesh.getVertexNormal(3, false, n));
    // Vertex 3 at (1, 1, 1) touches front, top and right. Their normals add up to (1, 1, 1), whose
    // length is √3, so each component becomes 1 / √3, about 0.577.
    double s = 1 / std::sqrt(3.0);
    expectVector(n, s, s, s, "vertex 3");
    // Vertex ids end at 7, so 8 is the first one refused.
    EXPECT_FALSE(mesh.getVertexNormal(8, false, n));
}

TEST_F(CubeTest, EdgesFacesAndVerticesConnect) {
    VItMeshPolygon it(nodeNamed("boxShape"));
    VIntArray edges, faces;
    // Edge k leaves corner k; ids are given in first-seen order.
    ASSERT_TRUE(it.getEdges(edges));
    EXPECT_EQ(ints(edges), (std::vector<int>{0, 1, 2, 3}));
    ASSERT_TRUE(it.getConnectedFaces(faces));
    // The neighbours come in edge order. The front face 0 1 3 2 meets the bottom over 0-1, the
    // right over 1-3, the top over 3-2 and the left over 2-0.
    EXPECT_EQ(ints(faces), (std::vector<int>{3, 4, 1, 5}));
    ASSERT_TRUE(it.next());
    ASSERT_TRUE(it.getEdges(edges));
    // The top face 2 3 5 4 starts with edge 2-3, which the front already numbered 2. Its other
    // three edges are new and take 4, 5 and 6.
    EXPECT_EQ(ints(edges), (std::vector<int>{2, 4, 5, 6}));

    VItMeshVertex vertices(nodeNamed("boxShape"));
    std::vector<int> uvCounts;
    for (; !vertices.isDone(); vertices.next()) {
        int nf = 0, ne = 0, nuv = 0;
        ASSERT_TRUE(vertices.numConnectedFaces(nf));
        ASSERT_TRUE(vertices.numConnectedEdges(ne));
        ASSERT_TRUE(vertices.numUVs(nuv));
        EXPECT_EQ(nf, 3);
        EXPECT_EQ(ne, 3);
        uvCounts.push_back(nuv);
    }
    // The cross layout keeps only the two vertices inside the strip whole.
    EXPECT_EQ(uvCounts, (std::vector<int>{2, 2, 1, 1, 2, 2, 2, 2}));

    VItMeshEdge edge(nodeNamed("boxShape"));
    EXPECT_EQ(edge.count(), 12);
    // index(0) and index(1) are the vertices at the edge's two ends. Edge 0 runs from vertex 0 to
    // 1, between the front and the bottom, and having two faces keeps it off the boundary.
    EXPECT_EQ(edge.index(0), 0);
    EXPECT_EQ(edge.index(1), 1);
    EXPECT_EQ(edge.getConnectedFaces(faces), 2);
    EXPECT_EQ(ints(faces), (std::vector<int>{0, 3}));
    EXPECT_FALSE(edge.onBoundary());
}

TEST_F(CubeTest, UVSetsAndPolyMoveUV) {
    VFnMesh mesh(nodeNamed("boxShape"));
    VString current;
    ASSERT_TRUE(mesh.getCurrentUVSetName(current));
    EXPECT_EQ(current.str(), "map1");
    EXPECT_EQ(mesh.numUVs(), 14);
    VItMeshPolygon it(nodeNamed("boxShape"));
    int previous = 0;
    // The iterator stays on the bottom face for the rest of the test. Its calls without a set name
    // read whichever UV set is current at that moment.
    ASSERT_TRUE(it.setIndex(3, previous));
    int id = 0;
    float u = 0, v = 0;
    ASSERT_TRUE(it.getUVIndex(2, id, u, v));
    EXPECT_EQ(id, 9);
    EXPECT_FLOAT_EQ(u, 0.625f);
    EXPECT_FLOAT_EQ(v, 1.0f);

    // Making the copy current matters: the polyMoveUV commands below name no set and so work on
    // bake.
    vel("polyUVSet -copy -uvSet map1 -nuv bake box; polyUVSet -currentUVSet -uvSet bake box");
    EXPECT_EQ(vel("polyUVSet -q -allUVSets box"), "map1 bake");
    EXPECT_EQ(vel("getAttr boxShape.uvSet[1].uvSetName"), "bake");
    EXPECT_EQ(vel("getAttr boxShape.currentUVSet"), "bake");
    // Scaled about the pivot, then moved: UV 9 (0.625, 1) → (0.3, 0.45).
    vel("polyMoveUV -t 0.05 0.05 -s 0.4 0.4 -pvt 0 0 |box|boxShape.map[0:13];");
    // The iterator was built before the copy existed, yet it must now read from bake. For u, 0.625
    // * 0.4 + 0.05 = 0.3, and for v, 1 * 0.4 + 0.05 = 0.45.
    ASSERT_TRUE(it.getUVIndex(2, id, u, v));
    EXPECT_FLOAT_EQ(u, 0.3f);
    EXPECT_FLOAT_EQ(v, 0.45f);
    // Asking for map1 by name shows that the move left the source of the copy alone.
    VString map1("map1");
    ASSERT_TRUE(it.getUVIndex(2, id, u, v, &map1));
    EXPECT_FLOAT_EQ(u, 0.625f);
    // A pivot inside the range and a part of the UVs.
    vel("polyMoveUV -s 2 2 -pvt 0.3 0.45 box.map[9]");
    ASSERT_TRUE(it.getUVIndex(2, id, u, v));
    // UV 9 lies on the pivot itself, so doubling the scale does not shift it.
    EXPECT_FLOAT_EQ(u, 0.3f);
    ASSERT_TRUE(it.getUVIndex(1, id, u, v));
    EXPECT_EQ(id, 7);
    // UV 7 is not in map[9], so it keeps the u from the first move: 0.05 + 0.25 = 0.3.
    EXPECT_FLOAT_EQ(u, 0.05f + 0.625f * 0.4f);

    // The 14 UVs are numbered 0 to 13, so a range ending at 14 is one too long.
    EXPECT_NE(velError("polyMoveUV -t 1 1 box.map[0:14]").find("out of bounds"), std::string::npos);
    EXPECT_NE(velError("polyMoveUV -t 1 1 nothing.map[0]").find("No object matches name"), std::string::npos);
    velError("polyMoveUV -t 1 box.map[0]");
}

TEST_F(HostTest, CreateWithNormalsAndUVs) {
    // Two triangles of a unit square in XY, made the way a tessellating command does.
    VPointArray points;
    for (auto p : {VPoint(0, 0, 0), VPoint(1, 0, 0), VPoint(1, 1, 0), VPoint(0, 1, 0)}) points.append(p);
    VIntArray counts, connects;
    for (int c : {3, 3}) counts.append(c);
    for (int c : {0, 1, 2, 0, 2, 3}) connects.append(c);
    VFloatArray u, v;
    for (float x : {0.f, 1.f, 1.f, 0.f}) u.append(x);
    for (float x : {0.f, 0.f, 1.f, 1.f}) v.append(x);
    VFnMesh mesh;
    VStatus status;
    // With a null parent, create returns a new transform, while the function set itself is left on
    // the new shape, as the later mesh.object() calls rely on.
    VObject transform = mesh.create(4, 2, points, counts, connects, u, v, VObject::kNullObj, &status);
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_TRUE(transform.hasFn(VFn::kTransform));
    EXPECT_EQ(mesh.numPolygons(), 2);
    VItMeshPolygon it(mesh.object());
    // Passing u and v to create only stores the values. No corner has a UV until assignUVs links
    // them.
    EXPECT_FALSE(it.hasUVs());
    // The four UVs are listed in the same order as the four points, so the vertex ids can serve as
    // UV ids too.
    ASSERT_TRUE(mesh.assignUVs(counts, connects));
    EXPECT_TRUE(it.hasUVs());
    VIntArray badCounts;
    // One polygon of 6 corners adds up to the six ids given, but the mesh has two polygons of 3.
    // The total alone is not enough.
    badCounts.append(6);
    EXPECT_FALSE(mesh.assignUVs(badCounts, connects));

    VFloatVectorArray normals;
    VIntArray faces;
    for (int f : {0, 0, 0}) faces.append(f);
    VIntArray corners;
    // The three arrays run in parallel: normal i goes to vertex corners[i] of face faces[i]. The
    // entries are vertex ids, not positions within the face.
    for (int c : {0, 1, 2}) corners.append(c);
    for (int i = 0; i < 3; ++i) normals.append(VVector(0, 0, -1));
    ASSERT_TRUE(mesh.setFaceVertexNormals(normals, faces, corners));
    VFloatVectorArray read;
    ASSERT_TRUE(it.getNormals(read));
    expectVector(read[1], 0, 0, -1, "set normal");
    ASSERT_TRUE(it.next());
    ASSERT_TRUE(it.getNormals(read));
    // Face 1 shares vertices 0 and 2 with face 0 but keeps the (0, 0, 1) of its winding 0 2 3,
    // because a set normal belongs to a face and vertex together.
    expectVector(read[2], 0, 0, 1, "own normal");
    // Vertex 3 is no corner of face 0: nothing changes.
    corners[2] = 3;
    EXPECT_FALSE(mesh.setFaceVertexNormals(normals, faces, corners));

    // Under a given transform the new shape itself comes back; a shape is no parent.
    VFnMesh underParent;
    // The same arrays are used again, now under the transform made by the first create.
    VObject shape = underParent.create(4, 2, points, counts, connects, u, v, transform, &status);
    ASSERT_TRUE(status) << status.errorString();
    EXPECT_TRUE(shape.hasFn(VFn::kMesh));
    EXPECT_TRUE(VFnDagNode(shape).parent(0) == transform);
    EXPECT_TRUE(underParent.create(4, 2, points, counts, connects, u, v, shape, &status).isNull());
    EXPECT_FALSE(status);

    VIntArray wrong;
    // The counts ask for six ids, and this list holds one, which is also past the last point, 3.
    wrong.append(7);
    EXPECT_FALSE(mesh.create(4, 2, points, counts, wrong, u, v, VObject::kNullObj, &status).hasFn(VFn::kTransform));
    EXPECT_FALSE(status);
    // The transform does have mesh shapes below it, but the function set must not step down to
    // them.
    EXPECT_FALSE(VFnMesh(transform, &status).object().hasFn(VFn::kMesh));
    EXPECT_FALSE(status);
}

TEST_F(HostTest, InstancesReadInWorldSpace) {
    vel("polyCube -w 2 -h 2 -d 2 -n box; setAttr box.translate 1 2 3; setAttr box.rotateY 90;"
        "createNode transform -n big; setAttr big.scale 2 2 2; parent -add boxShape big");
    // Both paths lead to one shape, since parent -add keeps the first parent. World-space answers
    // must differ by path even though the points are shared.
    VFnMesh first(pathNamed("|box|boxShape")), second(pathNamed("|big|boxShape"));
    EXPECT_TRUE(first.isInstanced());
    VPoint p;
    ASSERT_TRUE(second.getPoint(3, p, VSpace::kWorld));
    // Vertex 3 is (1, 1, 1) in the shape, and the scale of 2 on big makes it (2, 2, 2). The
    // translation of box must not leak in.
    EXPECT_DOUBLE_EQ(p.x, 2);
    EXPECT_DOUBLE_EQ(p.z, 2);
    VVector n;
    ASSERT_TRUE(first.getPolygonNormal(0, n, VSpace::kWorld));
    // A turn of 90 degrees about Y takes the front's +Z to +X. The translation has no effect on a
    // direction.
    expectVector(n, 1, 0, 0, "front turned by 90 degrees");
    VItMeshPolygon it(pathNamed("|big|boxShape"));
    double area = 0;
    ASSERT_TRUE(it.getArea(area, VSpace::kWorld));
    // Scaling by 2 doubles both sides of the 2 by 2 face, so its area grows from 4 to 16.
    EXPECT_DOUBLE_EQ(area, 16);
    // World normals set on the turned instance come back in object space.
    VFloatVectorArray normals;
    normals.append(VVector(0, 0, 1));
    VIntArray faces, vertices;
    faces.append(0);
    vertices.append(0);
    ASSERT_TRUE(first.setFaceVertexNormals(normals, faces, vertices, VSpace::kWorld));
    VFloatVectorArray object;
    ASSERT_TRUE(first.getFaceVertexNormals(0, object));
    // The stored normal has the turn undone: world +Z, taken back by 90 degrees about Y, is -X in
    // the shape.
    expectVector(object[0], -1, 0, 0, "object-space normal");
}

TEST_F(HostTest, ShadersPerInstanceAndFace) {
    // The shape ends up with two instances, 0 under box and 1 under other. Blue is forced on face
    // 5 and picked is joined through the second path only.
    vel("polyCube -n box; createNode transform -n other; parent -add boxShape other;"
        "sets -renderable true -empty -name redSG; sets -renderable true -empty -name blueSG;"
        "sets -empty -name picked;"
        "sets -fe redSG box.f[0:1]; sets -fe blueSG |other|boxShape.f[5]; sets -add picked |other|boxShape");
    VFnMesh mesh(nodeNamed("boxShape"));
    VObjectArray shaders;
    VIntArray indices;
    ASSERT_TRUE(mesh.getConnectedShaders(0, shaders, indices));
    EXPECT_EQ(names(shaders), (std::vector<std::string>{"initialShadingGroup", "redSG"}));
    // There is one entry per face, and it points into shaders: faces 0 and 1 use entry 1, redSG,
    // and the rest use entry 0.
    EXPECT_EQ(ints(indices), (std::vector<int>{1, 1, 0, 0, 0, 0}));
    ASSERT_TRUE(mesh.getConnectedShaders(1, shaders, indices));
    EXPECT_EQ(names(shaders), (std::vector<std::string>{"initialShadingGroup", "redSG", "blueSG"}));
    // The red faces show on this instance as well, while blue on face 5 shows only here, because
    // it was assigned through the |other| path.
    EXPECT_EQ(ints(indices), (std::vector<int>{1, 1, 0, 0, 0, 2}));
    // The instances are numbered 0 and 1, so 2 is refused.
    EXPECT_FALSE(mesh.getConnectedShaders(2, shaders, indices));

    // Forcing faces into another engine takes them out of the first.
    vel("sets -fe blueSG box.f[1]");
    ASSERT_TRUE(mesh.getConnectedShaders(0, shaders, indices));
    EXPECT_EQ(names(shaders), (std::vector<std::string>{"initialShadingGroup", "redSG", "blueSG"}));
    // Face 1 moves from entry 1 to entry 2, while face 0 stays red, so redSG remains in the list.
    EXPECT_EQ(ints(indices), (std::vector<int>{1, 2, 0, 0, 0, 0}));

    VObjectArray sets, components;
    ASSERT_TRUE(mesh.getConnectedSetsAndMembers(1, sets, components, false));
    // Unlike getConnectedShaders, this call also lists picked, a plain set and not a shading
    // engine.
    EXPECT_EQ(names(sets), (std::vector<std::string>{"initialShadingGroup", "redSG", "blueSG", "picked"}));
    // Each set has its component at the same index.
    EXPECT_EQ(components.length(), sets.length());
    ASSERT_TRUE(mesh.getConnectedSetsAndMembers(0, sets, components, true));
    EXPECT_EQ(names(sets), (std::vector<std::string>{"initialShadingGroup", "redSG", "blueSG"}));

    // An instance joins a set alone through its path.
    VFnSet picked(nodeNamed("picked"));
    VSelectionList members;
    ASSERT_TRUE(picked.getMembers(members, false));
    ASSERT_EQ(members.length(), 1u);
    VDagPath member;
    ASSERT_TRUE(members.getDagPath(0, member));
    EXPECT_EQ(member.fullPathName().str(), "|other|boxShape");
    ASSERT_TRUE(picked.removeMember(pathNamed("|other|boxShape")));
    ASSERT_TRUE(mesh.getConnectedSetsAndMembers(1, sets, components, false));
    // With picked gone, the three shading engines remain.
    EXPECT_EQ(sets.length(), 3u);

    EXPECT_NE(velError("sets -fe redSG box.f[6]").find("out of bounds"), std::string::npos);
    vel("delete boxShape");
    // Forcing had put faces 1 and 5 into blueSG. Deleting the shape must take them out, leaving no
    // members that point to a missing node.
    ASSERT_TRUE(VFnSet(nodeNamed("blueSG")).getMembers(members, false));
    EXPECT_EQ(members.length(), 0u);
}

TEST_F(HostTest, ColourSetsPerInstance) {
    vel("polyCube -n box; createNode transform -n other; parent -add boxShape other");
    VFnMesh mesh(nodeNamed("boxShape"));
    VColorArray colors;
    // No colour set exists yet, but the call still succeeds and fills all 24 face-vertices with
    // opaque black.
    ASSERT_TRUE(mesh.getFaceVertexColors(colors));
    ASSERT_EQ(colors.length(), 24u);
    EXPECT_FLOAT_EQ(colors[5].a, 1.0f);
    EXPECT_FLOAT_EQ(colors[5].r, 0.0f);

    VStatus status;
    VString plain = mesh.createColorSet("paint", false, -1, &status);
    ASSERT_TRUE(status);
    // A set for one instance may share the base name of a plain one. The returned name carries the
    // instance number, "paint(1)", and later calls must use that name.
    VString second = mesh.createColorSet("paint", true, 1, &status);
    ASSERT_TRUE(status);
    EXPECT_EQ(plain.str(), "paint");
    EXPECT_EQ(second.str(), "paint(1)");
    // A second plain set cannot share the name, so it gets a number and becomes paint1.
    EXPECT_EQ(mesh.createColorSet("paint").str(), "paint1");
    // The shape has instances 0 and 1 only, so a set for instance 2 fails.
    mesh.createColorSet("paint", true, 2, &status);
    EXPECT_FALSE(status);
    EXPECT_TRUE(mesh.isColorSetPerInstance(second));
    EXPECT_FALSE(mesh.isColorSetPerInstance(plain));
    VIntArray instances;
    ASSERT_TRUE(mesh.getAssociatedColorSetInstances(second, instances));
    EXPECT_EQ(ints(instances), (std::vector<int>{1}));
    // A set that is not per instance has no instance list to give.
    EXPECT_FALSE(mesh.getAssociatedColorSetInstances(plain, instances));

    // Corner 2 of face 1 (top: 2 3 5 4) is vertex 5.
    ASSERT_TRUE(mesh.setCurrentColorSetName(second));
    VColorArray one;
    one.append(VColor(0.25f, 0.5f, 0.75f, 0.5f));
    VIntArray faces, vertices;
    faces.append(1);
    vertices.append(5);
    ASSERT_TRUE(mesh.setFaceVertexColors(one, faces, vertices));
    int index = -1;
    ASSERT_TRUE(mesh.getFaceVertexColorIndex(1, 2, index));
    // Face 1 starts after the four corners of face 0, so its corner 2 is 4 + 2 = 6.
    EXPECT_EQ(index, 6);
    ASSERT_TRUE(mesh.getFaceVertexColors(colors));
    EXPECT_FLOAT_EQ(colors[6].g, 0.5f);
    // The next corner was given no colour and reads back opaque, as it did before any set existed.
    EXPECT_FLOAT_EQ(colors[7].a, 1.0f);
    ASSERT_TRUE(mesh.getFaceVertexColors(colors, &plain));
    // The colour went into the current set alone, so paint still reads 0 at the same corner.
    EXPECT_FLOAT_EQ(colors[6].g, 0.0f);
    // Vertex 0 is not a corner of the top face 2 3 5 4, so the pair names no face-vertex.
    vertices[0] = 0;
    EXPECT_FALSE(mesh.setFaceVertexColors(one, faces, vertices));

    ASSERT_TRUE(mesh.deleteColorSet(second));
    VStringArray list;
    ASSERT_TRUE(mesh.getColorSetNames(list));
    // paint and paint1 are left, and deleting the same name a second time must fail.
    EXPECT_EQ(list.length(), 2u);
    EXPECT_FALSE(mesh.deleteColorSet(second));

    // baked is made current before polyColorPerVertex, which names no set of its own.
    vel("polyColorSet -create -colorSet baked box; polyColorSet -currentColorSet -colorSet baked box;"
        "polyColorPerVertex -rgb 1 0.5 0 box");
    VString baked("baked");
    ASSERT_TRUE(mesh.getFaceVertexColors(colors, &baked));
    // Corner 23 is the last of the 24, so the command must have coloured the whole mesh.
    EXPECT_FLOAT_EQ(colors[23].g, 0.5f);
    EXPECT_EQ(vel("polyColorSet -q -acs box"), "paint paint1 baked");
}

TEST_F(HostTest, PrimitiveCommands) {
    struct Case {
        const char* command;
        int vertices, polygons, triangles;
        double maxY;
    };
    // The counts follow from the divisions. The plane has 5 * 3 = 15 vertices and 4 * 2 = 8 quads.
    // The sphere has 3 rings of 8 plus 2 poles, 26 vertices; its 16 pole triangles and 16 quads
    // make 16 + 32 = 48 triangles.
    for (const Case& c : {Case{"polyPlane -w 4 -h 2 -sx 4 -sy 2 -n floor", 15, 8, 16, 0.0},
                          Case{"polySphere -r 2 -sx 8 -sy 4 -n ball", 26, 32, 48, 2.0},
                          Case{"polyCube -w 1 -h 3 -d 1 -n tall", 8, 6, 12, 1.5},
                          Case{"polyPyramid -w 2 -h 3 -n peak", 5, 5, 6, 1.5}}) {
        std::string made = vel(c.command);
        // The command returns the transform's name, a space, then the shape's name. Only the part
        // after the space is kept.
        std::string shape = made.substr(made.find(' ') + 1);
        VFnMesh mesh(nodeNamed(shape.c_str()));
        EXPECT_EQ(mesh.numVertices(), c.vertices) << c.command;
        EXPECT_EQ(mesh.numPolygons(), c.polygons) << c.command;
        int triangles = 0;
        for (VItMeshPolygon it(mesh.object()); !it.isDone(); it.next()) {
            int n = 0;
            (void)it.numTriangles(n);
            triangles += n;
            VVector normal, centre;
            VPointArray points;
            (void)it.getNormal(normal);
            (void)it.getPoints(points);
            // The points are added up but not divided by their number, since only the sign of the
            // product with the normal is used.
            for (const VPoint& p : points.items()) centre = VVector(centre.x + p.x, centre.y + p.y, centre.z + p.z);
            // Every face looks away from the centre (the plane's up).
            double facing = shape == "floorShape" ? normal.y : normal.x * centre.x + normal.y * centre.y + normal.z * centre.z;
            EXPECT_GT(facing, 0) << c.command << " face " << it.index();
            EXPECT_TRUE(it.hasUVs()) << c.command;
        }
        EXPECT_EQ(triangles, c.triangles) << c.command;
        EXPECT_NEAR(mesh.boundingBox().max().y, c.maxY, 1e-9) << c.command;
        // A new primitive must already belong to the default shading group.
        EXPECT_EQ(vel("sets -isMember initialShadingGroup " + shape), "1");
    }
    VFnMesh plane(nodeNamed("floorShape"));
    VFloatArray u, v;
    ASSERT_TRUE(plane.getUVs(u, v));
    // Vertex 14 is the last of the 15 and carries the last UV. It lies at x = 4 / 2 and z = -2 /
    // 2, so v grows towards negative z.
    EXPECT_FLOAT_EQ(u[14], 1.0f);
    EXPECT_FLOAT_EQ(v[14], 1.0f);
    VPoint last;
    ASSERT_TRUE(plane.getPoint(14, last));
    EXPECT_DOUBLE_EQ(last.x, 2);
    EXPECT_DOUBLE_EQ(last.z, -1);
    // One unusable value for each command: a negative width, too few divisions around the sphere,
    // and a count that is not whole.
    velError("polyCube -w -1");
    velError("polySphere -sx 2");
    velError("polyPlane -sx 1.5");
}

// The finest sphere the command makes: two million edges, each found
// again from its other face (the build once took seconds per sphere).
TEST_F(HostTest, FinestSphereIsClosed) {
    const std::string made = vel("polySphere -sx 1000 -sy 1000 -n fine");
    VFnMesh mesh(nodeNamed("fineShape"));
    const int vertices = mesh.numVertices();
    const int faces = mesh.numPolygons();
    // 1000 divisions from pole to pole leave 999 rings of 1000 vertices, and the two poles are
    // added.
    ASSERT_EQ(vertices, 999 * 1000 + 2) << made;
    ASSERT_EQ(faces, 1000 * 1000);
    int edges = 0;
    int open = 0;
    for (VItMeshEdge edge(mesh.object()); !edge.isDone(); edge.next()) {
        ++edges;
        int around = 0;
        (void)edge.numConnectedFaces(around);
        // The comparison adds 1 for each edge that does not have exactly two faces.
        open += around != 2;
    }
    // The 999 rings have 1000 edges each, and 1000 lines from pole to pole have 1000 each: 999000
    // + 1000000 = 1999000.
    EXPECT_EQ(edges, 1000 * (2 * 1000 - 1));
    // Euler's formula for a closed surface without holes: 999002 - 1999000 + 1000000 = 2. A missed
    // or doubled edge would change the sum.
    EXPECT_EQ(vertices - edges + faces, 2);
    EXPECT_EQ(open, 0);
}

TEST_F(HostTest, ListConnectionsFindsTheMeshOfASwitch) {
    // The link is made to a child of one element, sw.input[0].inShape, but the queries name the
    // whole array sw.input, so they must look below the plug they are given.
    vel("polyCube -n box; createNode singleShadingSwitch -n sw;"
        "connectAttr boxShape.instObjGroups[0] sw.input[0].inShape");
    // With -sh on, the answer is the shape itself and not its transform box. The type filter
    // applies to that node, so asking for nurbsSurface finds no match.
    EXPECT_EQ(vel("listConnections -sh on -type mesh sw.input"), "boxShape");
    EXPECT_EQ(vel("listConnections -type nurbsSurface sw.input"), "");
}

} // namespace

// Plug-in shapes in the 3D view: registration with their UI objects, bounds,
// the host's change record, and the draw loop over their draw requests.
#include "HostTestSupport.h"
#include "plugin/HostDrawRecord.h"

#include "vexa/VImage.h"
#include "vexa/VMesh.h"
#include "vexa/VPxHwShaderNode.h"
#include "vexahost/Session.h"

#include <GL/gl.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>

namespace {

using hosttest::HostRun;
using hosttest::HostTest;
using vexahost::Session;

// Four bytes per pixel, rows packed without padding: in a view 32 wide, pixel (16, 14) starts at
// byte (14 * 32 + 16) * 4 = 1856. The caller must pass the width the image was drawn with.
const unsigned char* pixel(const std::vector<unsigned char>& rgba, unsigned width, unsigned x, unsigned y) {
    return rgba.data() + (size_t(y) * width + x) * 4;
}

// The draw plug-in loaded, and its record.
class DrawPluginTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string error;
        ASSERT_TRUE(plugin.load(HOST_DRAW_PLUGIN, error)) << error;
        // The library is loaded: this only finds it.
        void* handle = dlopen(HOST_DRAW_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD gives a handle only for a library already in the process, so null would mean
        // the load above did not map this file.
        ASSERT_NE(handle, nullptr);
        // The record lives inside the plug-in, so it is reached through the exported function and
        // not by linking a second copy into the test.
        auto get = reinterpret_cast<hostdraw::Record* (*)()>(dlsym(handle, "hostDrawRecord"));
        // This only drops the reference taken by the dlopen above; the loaded plug-in keeps the
        // library mapped, so the function pointer stays usable.
        dlclose(handle);
        ASSERT_NE(get, nullptr);
        record = get();
        record->clear();
    }
    // The order matters. The record is plug-in memory and the scene's nodes run plug-in code, so
    // both are dealt with while the library is still loaded. Assigning a fresh Record also undoes
    // the answers a test set for the shader's queries.
    void TearDown() override {
        Session::setViewDisplayStyle(V3dView::kGouraudShaded);
        Session::setViewHwShaderGlCalls(false);
        *record = hostdraw::Record();
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        HostTest::TearDown();
    }
    // Null when the node has no user object or is not a surface shape.
    VPxSurfaceShape* shapeNamed(const std::string& name) {
        return dynamic_cast<VPxSurfaceShape*>(VFnDependencyNode(hosttest::nodeNamed(name)).userNode());
    }
    // Draws a square view into image, replacing the last one. A failed ASSERT here leaves this
    // helper only, so the calling test goes on to its own checks.
    void draw(unsigned size = 32) {
        std::string error;
        ASSERT_TRUE(Session::drawView(size, size, image, error)) << error;
    }
    vexahost::LoadedPlugin plugin;
    // Points into the plug-in's own data and is invalid once it is unloaded.
    hostdraw::Record* record = nullptr;
    std::vector<unsigned char> image;
};

TEST_F(DrawPluginTest, ShapeComesWithItsUIAndAnswersItsBounds) {
    // The shape must be the first thing the plug-in registers.
    const vexahost::RegistryCall& call = Session::registryCalls().front();
    EXPECT_EQ(call.call, "registerShape");
    EXPECT_EQ(call.kind, VPxNode::kSurfaceShape);
    EXPECT_TRUE(call.status);

    vel("createNode transform -n dt; createNode hostDrawShape -n ds -p dt; setAttr ds.size 0.5");
    VPxSurfaceShape* shape = shapeNamed("ds");
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->type(), VPxNode::kSurfaceShape);
    EXPECT_FALSE(shape->isRenderable()); // its postConstructor says so
    EXPECT_EQ(record->uiObjects, 1);
    ASSERT_NE(Session::shapeUI("ds"), nullptr);
    EXPECT_EQ(Session::shapeUI("ds")->surfaceShape(), shape);
    // Only the shape has a UI object; its transform has none.
    EXPECT_EQ(Session::shapeUI("dt"), nullptr);
    EXPECT_TRUE(hosttest::nodeNamed("ds").hasFn(VFn::kPluginShape));

    // The size is the half extent: 0.5 gives a box from -0.5 to 0.5.
    VBoundingBox box = VFnDagNode(hosttest::pathNamed("ds")).boundingBox();
    EXPECT_EQ(box.min().x, -0.5);
    EXPECT_EQ(box.max().y, 0.5);
    vel("setAttr ds.size 2");
    // Asked of the parent this time, whose box takes in the child. It must follow the new size, so
    // a box kept from before the setAttr would fail.
    box = VFnDagNode(hosttest::nodeNamed("dt")).boundingBox();
    EXPECT_EQ(box.min().x, -2.0);
    EXPECT_EQ(box.max().y, 2.0);

    shape->childChanged(VPxSurfaceShape::kBoundingBoxChanged);
    shape->childChanged();
    // The calls are kept in order with their argument: 1 for the bounding box, 0 for the call that
    // passes none.
    EXPECT_EQ(shape->childChangedCalls(), (std::vector<int>{1, 0}));

    // A shape without a parent gets a transform; deleting a shape deletes its UI.
    vel("createNode hostDrawShape -n loose");
    EXPECT_EQ(record->uiObjects, 2);
    EXPECT_EQ(vel("listRelatives -p loose"), "transform1");
    vel("delete ds");
    // The count is of live UI objects: it was 2 with both shapes, and the reset below takes the
    // last one.
    EXPECT_EQ(record->uiObjects, 1);
    Session::resetScene();
    EXPECT_EQ(record->uiObjects, 0);
}

// The default camera sits at (28, 21, 28) looking down -z: the triangle is
// 10 units in front of it.
const char* const kShapeScene =
    "createNode transform -n dt; setAttr dt.translate 28 21 18; createNode hostDrawShape -n ds -p dt;"
    "createNode lambert -n lm; setAttr lm.color 0 0 1;"
    "sets -renderable true -noSurfaceShader true -empty -name lmSG;"
    "connectAttr lm.outColor lmSG.surfaceShader; sets -fe lmSG ds;";

TEST_F(DrawPluginTest, ShadedShapeIsDrawnFromItsRequestsInTheViewContext) {
    vel(kShapeScene);
    draw(32);
    // A dormant shape in shaded style makes a single request.
    ASSERT_EQ(record->requests.size(), 1u);
    EXPECT_EQ(record->requests[0].path, "|dt|ds");
    EXPECT_EQ(record->requests[0].style, V3dView::kGouraudShaded);
    EXPECT_EQ(record->requests[0].status, V3dView::kDormant);
    EXPECT_FALSE(record->requests[0].objectAndActiveOnly);
    ASSERT_EQ(record->draws.size(), 1u);
    const hostdraw::DrawCall& d = record->draws[0];
    // The plug-in's tokens tell its draws apart: 2 is the shaded surface, 1 the wireframe and 3 an
    // active component.
    EXPECT_EQ(d.token, 2);
    EXPECT_TRUE(d.materialEvaluated);
    EXPECT_FALSE(d.transparent);
    EXPECT_NE(d.geometry, nullptr);
    // Checked fatally, because the matrix below can only be read from a current context.
    ASSERT_TRUE(d.glCurrent);
    // The path's matrix after the camera's: the shape 10 units ahead.
    EXPECT_NEAR(d.modelview[12], 0, 1e-9);
    EXPECT_NEAR(d.modelview[13], 0, 1e-9);
    // OpenGL matrices are column-major, so 12 to 14 hold the translation: 18 - 28 = -10 along z,
    // while x and y cancel out.
    EXPECT_NEAR(d.modelview[14], -10, 1e-9);
    // Lit head-on by the default headlight: the material's blue.
    const unsigned char* centre = pixel(image, 32, 16, 14);
    // The lambert's colour 0 0 1 should come out as 0, 0, 255; the tolerance of 4 leaves room for
    // shading and rounding.
    EXPECT_NEAR(centre[0], 0, 4);
    EXPECT_NEAR(centre[1], 0, 4);
    EXPECT_NEAR(centre[2], 255, 4);
}

// Style and selection status decide the requests; a transparent request
// is drawn after every opaque one; an active component adds a request.
TEST_F(DrawPluginTest, RequestsFollowStyleStatusTransparencyAndComponents) {
    vel(kShapeScene);
    // This shape gets its own transform, transform1, and no shading engine.
    vel("createNode hostDrawShape -n opaque");
    Session::setViewDisplayStyle(V3dView::kWireFrame);
    struct Case {
        const char* select;
        int status;
        short colorIndex;
        int table;
    };
    // Selecting the parent dt makes ds the lead. When opaque is added after ds, ds is only active.
    // Both states take colour 15 from the active table, while dormant takes 4 from the dormant
    // one.
    const Case cases[] = {{"select -cl", V3dView::kDormant, 4, V3dView::kDormantColors},
                          {"select -r dt", V3dView::kLead, 15, V3dView::kActiveColors},
                          {"select -r ds; select -add opaque", V3dView::kActive, 15, V3dView::kActiveColors}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        // Emptied for each case, so the counts and index 0 belong to this draw alone.
        record->clear();
        vel(c.select);
        draw(8);
        ASSERT_EQ(record->draws.size(), 2u);
        EXPECT_EQ(record->requests[0].status, c.status);
        EXPECT_EQ(record->draws[0].path, "|dt|ds");
        EXPECT_EQ(record->draws[0].token, 1);
        EXPECT_EQ(record->draws[0].colorIndex, c.colorIndex);
        EXPECT_EQ(record->draws[0].colorTable, c.table);
    }

    Session::setViewDisplayStyle(V3dView::kGouraudShaded);
    vel("select -cl; setAttr lm.transparency 0.5 0.5 0.5");
    record->clear();
    draw(8);
    // In wireframe ds came first; now that its material is half transparent it has to wait until
    // opaque is drawn.
    ASSERT_EQ(record->draws.size(), 2u);
    EXPECT_EQ(record->draws[0].path, "|transform1|opaque");
    EXPECT_FALSE(record->draws[0].materialEvaluated); // no shading engine
    EXPECT_EQ(record->draws[1].path, "|dt|ds");
    EXPECT_TRUE(record->draws[1].transparent);

    // The test only needs the list to be non-empty, so a plain node serves as the component.
    VObjectArray components;
    components.append(hosttest::nodeNamed("lm"));
    shapeNamed("opaque")->setActiveComponents(components);
    record->clear();
    draw(8);
    // Two surfaces and one component make three draws. The component is opaque, so it comes at
    // index 1, ahead of the transparent ds.
    ASSERT_EQ(record->draws.size(), 3u);
    EXPECT_EQ(record->draws[1].token, 3);
    EXPECT_TRUE(record->draws[1].hasComponent);
    EXPECT_EQ(record->draws[1].colorIndex, 16);
}

TEST_F(DrawPluginTest, ViewPaletteGivesColoursByIndexAndTable) {
    V3dView view = V3dView::active3dView();
    VStatus s;
    // The same index means different colours in the two tables: 16 is full white among the active
    // colours and darker among the dormant ones.
    VColor white = view.colorAtIndex(16, V3dView::kActiveColors, &s);
    ASSERT_TRUE(s);
    EXPECT_EQ(white.r, 1.0f);
    EXPECT_LT(view.colorAtIndex(16, V3dView::kDormantColors).r, 1.0f);
    (void)view.colorAtIndex(32, V3dView::kActiveColors, &s);
    // Index 32 is past the end of the table, and a negative index is refused as well.
    EXPECT_FALSE(s);
    EXPECT_FALSE(view.setDrawColor(-1));
}

// A mesh with two UV sets (the second mirrored in u) and a colour set,
// shaded by the test shader.
const char* const kShadedPlane =
    "polyPlane -w 2 -h 2 -sx 1 -sy 1 -n pl;"
    "polyUVSet -copy -uvSet map1 -newUVSet mirrored pl; polyUVSet -currentUVSet -uvSet mirrored pl;"
    "polyMoveUV -s -1 1 -pvt 0.5 0.5 pl.map[0:3];"
    "polyColorSet -create -colorSet tint pl; polyColorPerVertex -rgb 1 0.5 0.25 pl;"
    "createNode hostDrawShader -n hs;"
    "sets -renderable true -noSurfaceShader true -empty -name hsSG;"
    "connectAttr hs.outColor hsSG.surfaceShader; sets -fe hsSG pl;";

// Reads value i of a vertex from a packed array: with 3 values per vertex, vertex 2, i 1 is
// element 7.
float component(const std::vector<float>& v, size_t vertex, size_t size, size_t i) { return v[vertex * size + i]; }

TEST_F(DrawPluginTest, HardwareShaderGetsTheMeshArraysInContractOrder) {
    vel(kShadedPlane);
    // Set before drawing, since the host asks the shader during the draw which arrays it wants.
    record->colorsPerVertex = 1;
    draw();
    EXPECT_EQ(record->shaderCalls,
              (std::vector<std::string>{"bind |pl|plShape", "geometry |pl|plShape", "unbind |pl|plShape"}));
    ASSERT_EQ(record->geometry.size(), 1u);
    const hostdraw::GeometryCall& g = record->geometry[0];
    EXPECT_TRUE(g.glCurrent);
    EXPECT_GE(g.lightsEnabled, 1);
    EXPECT_EQ(g.primitive, GL_TRIANGLES);
    EXPECT_EQ(g.dirtyMask, unsigned(VPxHwShaderNode::kDirtyAll));

    VFnMesh mesh(hosttest::pathNamed("plShape"));
    // The arrays run per face corner, not per mesh vertex, and this list gives the mesh vertex
    // behind each corner. The plane is one quad, so n is 4.
    VIntArray corners;
    ASSERT_TRUE(mesh.getPolygonVertices(0, corners));
    const size_t n = corners.length();
    ASSERT_EQ(g.vertices.size(), 3 * n);
    EXPECT_EQ(g.vertexIds, corners.items());
    // The quad is split as a fan from corner 0. The indices point into the corner arrays, not at
    // mesh vertices.
    EXPECT_EQ(g.indices, (std::vector<unsigned>{0, 1, 2, 0, 2, 3}));
    VPointArray points;
    ASSERT_TRUE(mesh.getPoints(points));
    VStringArray sets;
    ASSERT_TRUE(mesh.getUVSetNames(sets));
    ASSERT_EQ(sets.length(), 2u);
    ASSERT_EQ(g.texCoords.size(), 2u);
    // Arrays 0 to 2 belong to the first UV set and 3 to 5 to the mirrored one.
    ASSERT_EQ(g.normals.size(), 6u); // normal, tangent, binormal per UV set
    ASSERT_EQ(g.colors.size(), 1u);
    for (size_t c = 0; c < n; ++c) {
        SCOPED_TRACE(c);
        EXPECT_FLOAT_EQ(component(g.vertices, c, 3, 0), float(points[unsigned(corners[unsigned(c)])].x));
        for (unsigned set = 0; set < 2; ++set) {
            float u = 0, v = 0;
            ASSERT_TRUE(mesh.getPolygonUV(0, int(c), u, v, &sets[set]));
            EXPECT_FLOAT_EQ(component(g.texCoords[set], c, 2, 0), u);
            EXPECT_FLOAT_EQ(component(g.texCoords[set], c, 2, 1), v);
        }
        for (size_t i = 0; i < 3; ++i) {
            // The plane faces +y; both sets' frames share normal and binormal,
            // and the mirrored set's tangent points the other way.
            EXPECT_FLOAT_EQ(component(g.normals[0], c, 3, i), i == 1 ? 1.0f : 0.0f);
            EXPECT_FLOAT_EQ(component(g.normals[3], c, 3, i), component(g.normals[0], c, 3, i));
            // Mirroring u turns the tangent around, so the two sets' values must be exact
            // opposites.
            EXPECT_FLOAT_EQ(component(g.normals[4], c, 3, i), -component(g.normals[1], c, 3, i));
            EXPECT_FLOAT_EQ(component(g.normals[5], c, 3, i), component(g.normals[2], c, 3, i));
        }
        // The tangent lies along the x axis; its sign is settled after the loop.
        EXPECT_FLOAT_EQ(std::fabs(component(g.normals[1], c, 3, 0)), 1.0f);
        // Colours have four values per corner, and element 1 is the green 0.5 painted on the
        // plane.
        EXPECT_FLOAT_EQ(component(g.colors[0], c, 4, 1), 0.5f);
    }
    // The tangent of set 0 points where its u grows.
    auto uOf = [&](size_t c) { return component(g.texCoords[0], c, 2, 0); };
    auto xOf = [&](size_t c) { return component(g.vertices, c, 3, 0); };
    // Of two neighbouring edges one runs along x and the other along z, where the x difference is
    // 0 and adds nothing. On the x edge, a step of 2 with u growing by 1 and tangent 1 gives 2;
    // with u falling and tangent -1 it is 2 again. A wrong sign makes the sum negative.
    EXPECT_GT((xOf(1) - xOf(0)) * (uOf(1) - uOf(0)) * component(g.normals[1], 0, 3, 0) +
                  (xOf(2) - xOf(1)) * (uOf(2) - uOf(1)) * component(g.normals[1], 0, 3, 0),
              0.0f);
}

// What the shader asks for decides the arrays it gets.
TEST_F(DrawPluginTest, ShaderQueriesDecideTheArrays) {
    vel(kShadedPlane);
    struct Case {
        int normalsPerVertex, texCoordsPerVertex;
        bool ids;
        size_t normalArrays, texCoordArrays;
    };
    // With two UV sets, asking for 3 gives 3 * 2 = 6 normal arrays and 2 gives 4, but 1 gives the
    // normal just once. Texture arrays stop at the sets the mesh has, so asking for 16 gives 2.
    const Case cases[] = {{3, 16, true, 6, 2}, {2, 1, false, 4, 1}, {1, 0, true, 1, 0}, {0, 16, false, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.normalsPerVertex);
        record->clear();
        record->normalsPerVertex = c.normalsPerVertex;
        record->texCoordsPerVertex = c.texCoordsPerVertex;
        record->provideVertexIds = c.ids;
        draw(8);
        ASSERT_EQ(record->geometry.size(), 1u);
        EXPECT_EQ(record->geometry[0].normals.size(), c.normalArrays);
        EXPECT_EQ(record->geometry[0].texCoords.size(), c.texCoordArrays);
        // One id per corner of the quad, or none when the shader does not want them.
        EXPECT_EQ(record->geometry[0].vertexIds.size(), c.ids ? 4u : 0u);
        // No case asks for colours, so the plane's colour set is not passed.
        EXPECT_TRUE(record->geometry[0].colors.empty());
    }
}

// Bit 8 (texture coordinates changed) is set on a shape's first draw with
// the node and again only when its UVs change.
TEST_F(DrawPluginTest, DirtyMaskMarksFirstDrawsAndChangedArrays) {
    vel(kShadedPlane);
    draw(8);
    draw(8);
    vel("polyMoveUV -t 0.25 0 pl.map[0:3]"); // the current, mirrored set
    draw(8);
    Session::setViewHwShaderGlCalls(true);
    // The new plane shares the shader node with pl, which shows that first draws are tracked per
    // shape and not per node.
    vel("polyPlane -w 2 -h 2 -sx 1 -sy 1 -n second; sets -fe hsSG second");
    draw(8);
    // Three draws of pl alone, then a fourth that draws both planes: entry 3 is pl and entry 4 is
    // second.
    ASSERT_EQ(record->geometry.size(), 5u);
    // Moving UVs marks only the texture arrays, and switching to the gl calls marks nothing for
    // pl.
    const unsigned masks[] = {VPxHwShaderNode::kDirtyAll, VPxHwShaderNode::kDirtyNone,
                              VPxHwShaderNode::kDirtyTexCoordArrays, VPxHwShaderNode::kDirtyNone,
                              VPxHwShaderNode::kDirtyAll};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(record->geometry[i].dirtyMask, masks[i]) << i;
    EXPECT_EQ(record->geometry[0].dirtyMask & 8u, 8u);
    // The last draw went through the gl* calls.
    EXPECT_TRUE(record->geometry[3].glVariant);
    EXPECT_EQ(record->geometry[4].path, "|second|secondShape");
    // The last three calls are those of the second plane, as it is drawn last.
    const std::vector<std::string> tail(record->shaderCalls.end() - 3, record->shaderCalls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"glBind |second|secondShape", "glGeometry |second|secondShape",
                                              "glUnbind |second|secondShape"}));
}

TEST(VexaHost, ViewPngDrawsPluginShapesAndHardwareShaders) {
    std::string path = ::testing::TempDir() + "hwshaded.png";
    // Removes an older picture, so the one read below can only come from this run.
    std::remove(path.c_str());
    HostRun run = hosttest::runHost(std::string(HOST_DRAW_PLUGIN) + " " + HOST_SCENES_DIR + "/hwshaded.vel --view-png " + path);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    VImage image;
    ASSERT_TRUE(image.readFromFile(path.c_str()));
    unsigned w = 0, h = 0;
    ASSERT_TRUE(image.getSize(w, h));
    size_t red = 0, blue = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const unsigned char* p = image.pixels() + 4 * i;
        // Each test adds 0 or 1. Only nearly pure colours count, so blended edge pixels and the
        // background stay out, and the totals do not depend on row order.
        red += p[0] > 240 && p[1] < 16 && p[2] < 16;
        blue += p[0] < 16 && p[1] < 16 && p[2] > 240;
    }
    // Each covers a few thousand pixels of the 640 x 480 view.
    EXPECT_GT(red, 1000u);
    EXPECT_GT(blue, 1000u);
}

} // namespace

// The translation of a host scene built in VEL: its steps and what stops
// it, the scene walk, shapes of every kind, instances and their overrides.
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "config/ShapeGIOverrides.h"
#include "convert/BlockClassRegistry.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "scene/Scene.h"
#include "scene/TrianglePrimitive.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"
#include "support/ConvertTestBlocks.h"
#include "translate/VexaSceneTranslator.h"

#include "TranslateTest.h"

#include <vexa/VMesh.h>
#include <vexa/VSelection.h>

#include "support/IffTestImage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Counts its abort questions and answers yes from the given one on.
class TestProgress : public kx::RenderIOInterface {
public:
    // With `abortAt` 1 the first question makes `asked` 1 and is answered no, the second makes it
    // 2 and is answered yes, and so is each one after it. Short-circuiting leaves `asked` alone
    // while `abortAt` is negative or `aborted` is set.
    bool isAborted() override { return aborted || (abortAt >= 0 && ++asked > abortAt); }
    void setLabel(const std::string& title) override {
        labels.push_back(title);
        // The flag latches: once the label has matched, later labels cannot clear it. An empty
        // `abortFrom` would only match an empty label.
        aborted = aborted || title == abortFrom;
    }
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}

    int abortAt = -1; // questions answered no before the first yes; -1 never
    int asked = 0;
    std::string abortFrom; // every question after this label is answered yes
    bool aborted = false;
    std::vector<std::string> labels;
};

// A displacement node publishing a constant "displacement"; its settings
// come from the host node's own attributes.
class TestDisplacementBlock : public kx::VexaShaderBlock {
public:
    // The base class gets the host node first, then the constant is published under the name
    // "displacement", so the value 0.25 does not depend on anything set on the node.
    TestDisplacementBlock(const VFnDependencyNode& node, float gamma) : VexaShaderBlock(node, gamma) {
        addNode("displacement", kx::FloatConstantNode::create(0.25f));
    }
};
constexpr int kDisplacementShaderCode = 42;

// One translation: the settings, the scene and the translator, torn down
// translator first, then the scene, then the block classes it used.
struct Translation {
    Translation() {
        // Both registrations happen before run(), since the translator looks up block classes
        // through the pointer it was given to this registry.
        converttest::registerTestBlocks(blocks);
        blocks.add(kDisplacementShaderCode, converttest::make<TestDisplacementBlock>);
    }

    // Keeps the outcome in `ok` and the captured output in `log`, which the tests search through
    // count(). A second run would replace the log, not add to it.
    bool run() {
        log = testsupport::captureOutput(
            [&] { ok = translator.translate(&progress, scene, render, frame, environment, gi, nullptr); });
        return ok;
    }
    // Counts substrings, so a short text also matches inside longer messages: "A default light"
    // finds "A default light has been created". The search resumes one character after each hit,
    // so overlapping hits count separately.
    [[nodiscard]] size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // Instances go by the full path of the host, such as "|box|boxShape", while shapes go by the
    // node name alone. The tests check the result for null before using it.
    [[nodiscard]] const kx::Instance* instance(const std::string& name) const { return scene.findInstance(name); }
    // Collapses the triangles to the distinct material names. "(none)" stands for a missing
    // material and differs from "nullMaterialInterface", which is the name of a real material
    // object.
    [[nodiscard]] std::set<std::string> materialsOf(const kx::Shape& shape) const {
        std::set<std::string> names;
        for (const kx::Triangle& t : shape.triangles) names.insert(t.getMaterial() ? t.getMaterial()->name : "(none)");
        return names;
    }

    // Members are destroyed in reverse order of declaration, so the order of these three is what
    // keeps the registry and the scene alive until the translator is gone. The registry must also
    // come first because the translator takes its address.
    kx::BlockClassRegistry blocks;
    kx::Scene scene;
    kx::VexaSceneTranslator translator{&blocks};
    TestProgress progress;
    kx::RenderSettings render;
    kx::FrameSettings frame;
    kx::EnvironmentSettings environment;
    kx::GISettings gi;
    std::string log;
    bool ok = false;
};

class SceneTranslatorTest : public translatetest::TranslateTest {
protected:
    void SetUp() override {
        TranslateTest::SetUp();
        kx::MessageLog& log = kx::MessageLog::instance();
        // The tests look for messages of several types in the captured log, so the types are
        // switched on here. The log is a single shared instance, which is why a test does not rely
        // on what an earlier one left enabled.
        for (int type : {kx::DEBUG, kx::INFO, kx::BENCH, kx::WARNING, kx::ERROR}) log.setTypeEnabled(type, true);
        options();
    }
};

// Two lambert shading groups, "redSG" and "blueSG".
const char* const kTwoGroups =
    "createNode lambert -n red; createNode lambert -n blue;"
    "sets -renderable true -noSurfaceShader true -empty -name redSG;"
    "sets -renderable true -noSurfaceShader true -empty -name blueSG;"
    "connectAttr red.outColor redSG.surfaceShader; connectAttr blue.outColor blueSG.surfaceShader;";

// Zero asks for a computed bias. The edge of 577.35 times the square root of 3 is a diagonal of
// 1000, and the expected 0.01 is a hundred-thousandth of that. A bias of 0.5 has to come through
// unchanged and without the message.
TEST_F(SceneTranslatorTest, ABiasOfZeroIsSizedByTheSceneAndAnyOtherIsKept) {
    // A cube whose diagonal is 1000.
    vel("polyCube -w 577.35 -h 577.35 -d 577.35 -n big;");
    Translation sized;
    sized.render.bias.set(0.0f);
    ASSERT_TRUE(sized.run()) << sized.log;
    EXPECT_NEAR(sized.render.bias.get(), 0.01f, 1e-5f);
    EXPECT_EQ(sized.count("Ray tracing bias: 0.010000"), 1u) << sized.log;
    // These are the timing lines of the translation's steps; finding each one once shows that the
    // run went through them all without repeating any.
    for (const char* bench : {"Scene graph traversal: ", "Creating shapes: ", "Creating instances: ",
                              "Creating lights: ", "Post linking shaders: "}) {
        EXPECT_EQ(sized.count(bench), 1u) << bench;
    }

    Translation kept;
    kept.render.bias.set(0.5f);
    ASSERT_TRUE(kept.run());
    EXPECT_EQ(kept.render.bias.get(), 0.5f);
    EXPECT_EQ(kept.count("Ray tracing bias"), 0u);
}

TEST_F(SceneTranslatorTest, NothingVisibleGivesAFiniteBiasWithAWarning) {
    vel("polyCube -n unseen; setAttr unseenShape.primaryVisibility 0; setAttr unseenShape.visibleInReflections 0;"
        "setAttr unseenShape.visibleInRefractions 0;");
    Translation t;
    t.render.bias.set(0.0f);
    ASSERT_TRUE(t.run());
    // The cube is still placed although no kind of ray may see it. It just does not count towards
    // the size of the scene, so the bias falls back on the fixed 0.005 of the warning.
    EXPECT_EQ(t.scene.getInstances().size(), 1u);
    EXPECT_TRUE(std::isfinite(t.render.bias.get()));
    EXPECT_GT(t.render.bias.get(), 0.0f);
    EXPECT_EQ(t.count("No visible geometry to size the ray tracing bias, using 0.005000"), 1u) << t.log;
}

// The scene holds no lights of its own in the three runs, so the light count shows directly what
// the translator adds: 1 by default, 2 with indirect light, 0 with the default light switched off.
TEST_F(SceneTranslatorTest, TheDefaultLightComesOnceAndOnlyWhenAsked) {
    Translation lit;
    ASSERT_TRUE(lit.run()) << lit.log;
    EXPECT_EQ(lit.scene.getLightManager()->getLights().size(), 1u);
    EXPECT_EQ(lit.count("A default light has been created"), 1u);

    Translation withGI;
    withGI.gi.enableGI.set(true);
    ASSERT_TRUE(withGI.run());
    // The indirect light comes after the test, so the default one is still made.
    EXPECT_EQ(withGI.scene.getLightManager()->getLights().size(), 2u);
    EXPECT_EQ(withGI.count("A default light has been created"), 1u);

    Translation dark;
    dark.render.defaultLight.set(false);
    ASSERT_TRUE(dark.run());
    EXPECT_TRUE(dark.scene.getLightManager()->getLights().empty());
    EXPECT_EQ(dark.count("A default light"), 0u);
}

// An empty scene is a valid one: the run succeeds and still delivers the host's own camera. Only
// the missing render camera makes the second run fail.
TEST_F(SceneTranslatorTest, AnUnknownRenderCameraFailsAndNoShapesStillSucceed) {
    Translation empty;
    ASSERT_TRUE(empty.run()) << empty.log;
    EXPECT_TRUE(empty.scene.getInstances().empty());
    EXPECT_NE(empty.scene.findCamera("persp"), nullptr);

    Translation lost;
    lost.frame.cameraName.set("nobody");
    EXPECT_FALSE(lost.run());
    EXPECT_EQ(lost.count("Can't find render camera nobody"), 1u) << lost.log;
    // The default light is on in these settings, so an empty list shows that the run stopped
    // before it came to the lights.
    EXPECT_TRUE(lost.scene.getLightManager()->getLights().empty());
}

TEST_F(SceneTranslatorTest, AnAbortWhileCollectingShapesStopsBeforeCameras) {
    vel("polyCube -n a; polyCube -n b;");
    Translation t;
    // The question for the first cube is answered no and the next one yes, so exactly one of the
    // two cubes has been collected when the walk stops.
    t.progress.abortAt = 1;
    EXPECT_FALSE(t.run());
    EXPECT_EQ(t.translator.shapeInstances.size(), 1u);
    EXPECT_TRUE(t.translator.cameraPaths.empty());
    EXPECT_TRUE(t.translator.lightPaths.empty());
    // The timing line is printed when the walk is complete, so an aborted walk must not print it.
    EXPECT_EQ(t.count("Scene graph traversal"), 0u);
}

TEST_F(SceneTranslatorTest, AnAbortWhilePlacingKeepsTheUnplacedShapesOwned) {
    vel("polyCube -n a; polyCube -n b;");
    Translation t;
    // The abort starts when the placing step announces its label. By then both shapes have been
    // built, but neither has been handed to the scene.
    t.progress.abortFrom = "Creating Instances";
    EXPECT_FALSE(t.run());
    EXPECT_TRUE(t.scene.getShapes().empty());
    EXPECT_TRUE(t.scene.getInstances().empty());
    // Until a shape is placed, its entry here is the owner, so the scene lists are empty while
    // both shapes are still alive.
    ASSERT_EQ(t.translator.createdShapes.size(), 2u);
    // They die with the translator (the leak check of the test build sees it).
    for (const kx::CreatedShapeEntry& e : t.translator.createdShapes) EXPECT_EQ(e.owned.get(), e.shape);
}

// One cube is left out for each reason: hidden transform, template, and hidden display layer. The
// camera is the exception, as a hidden one can still be rendered through.
TEST_F(SceneTranslatorTest, TheWalkLeavesOutWhatIsNotRenderedAndCollectsHiddenCameras) {
    vel("polyCube -n shown; instance shown -n twin;"
        "polyCube -n hidden; setAttr hidden.visibility 0;"
        "polyCube -n ghost; setAttr ghost.template 1;"
        "polyCube -n layered; createNode displayLayer -n off; setAttr off.visibility 0;"
        "connectAttr off.drawInfo layered.drawOverride;"
        "setAttr persp.visibility 0;");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    std::vector<std::string> paths;
    for (const kx::ShapeInstanceEntry& e : t.translator.shapeInstances) {
        paths.push_back(e.path.fullPathName().str());
        // Both paths lead to the same node, so they share index 0 in the list of unique shapes,
        // and the shape is built just once.
        EXPECT_EQ(e.shapeIndex, 0);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"|shown|shownShape", "|twin|shownShape"}));
    ASSERT_EQ(t.translator.uniqueShapes.size(), 1u);
    EXPECT_EQ(t.scene.getShapes().size(), 1u);
    ASSERT_EQ(t.scene.getInstances().size(), 2u);
    EXPECT_EQ(t.scene.getInstances()[0]->shape, t.scene.getInstances()[1]->shape);
    // After a complete run the ownership has moved to the scene and nothing waits here any more,
    // in contrast to the aborted run above.
    EXPECT_TRUE(t.translator.createdShapes.empty());
    EXPECT_NE(t.scene.findCamera("persp"), nullptr);
}

// The two cubes differ in nothing but their membership of the current layer, so the layer alone
// decides which is placed.
TEST_F(SceneTranslatorTest, PathsOutsideTheCurrentRenderLayerAreLeftOut) {
    vel("polyCube -n inside; polyCube -n outside; createRenderLayer -n mine inside;"
        "editRenderLayerGlobals -currentRenderLayer mine;");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    ASSERT_EQ(t.scene.getInstances().size(), 1u);
    EXPECT_EQ(t.scene.getInstances()[0]->getName(), "|inside|insideShape");
}

TEST_F(SceneTranslatorTest, AMeshKeepsItsGroupsUVSetsAndRenderAttributes) {
    vel(std::string(kTwoGroups) +
        "polyPlane -w 2 -h 2 -sx 3 -sy 1 -n strip;"
        "sets -e -forceElement redSG strip.f[0]; sets -e -forceElement blueSG strip.f[1];"
        "sets -renderable true -noSurfaceShader true -empty -name goneSG; sets -e -forceElement goneSG strip.f[2];"
        "delete goneSG;"
        "polyUVSet -create -uvSet second stripShape; polyUVSet -currentUVSet -uvSet second stripShape;"
        "addAttr -ln kxrShadowBias -at bool stripShape; setAttr stripShape.kxrShadowBias 1;");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    ASSERT_EQ(t.scene.getShapes().size(), 1u);
    const kx::Shape& shape = *t.scene.getShapes()[0];
    // Face 2 loses its group when goneSG is deleted. It is kept with the null material instead of
    // being dropped, which is why three quads still give six triangles.
    EXPECT_EQ(t.materialsOf(shape), (std::set<std::string>{"redSG", "blueSG", "nullMaterialInterface"}));
    EXPECT_EQ(shape.triangles.size(), 6u);
    ASSERT_EQ(shape.vertexList->getUVSetCount(), 2u);
    // Index 1 is the set "second", made current above. The default follows the host's current set,
    // not the first one.
    EXPECT_EQ(shape.vertexList->getDefaultUVSet(), 1u);
    EXPECT_TRUE(shape.shadowBias);
    EXPECT_EQ(shape.displacementMargin, 0.0f);
}

// Every triangle of every shape, in order: its material and its corners'
// positions, normals, UVs of every set and colours, bit for bit.
std::vector<std::string> shapeListing(const kx::Scene& scene) {
    std::vector<std::string> rows;
    for (const auto& shape : scene.getShapes()) {
        const kx::VertexList& v = *shape->vertexList;
        // This heading row makes a difference in the number of vertices or sources visible even
        // where the triangles themselves agree.
        rows.push_back(shape->name + " " + std::to_string(v.getVertexCount()) + " vertices, " +
                       std::to_string(v.getSourceMapLength()) + " sources, UV set " +
                       std::to_string(v.getDefaultUVSet()));
        for (const kx::Triangle& t : shape->triangles) {
            std::string row = t.getMaterial() ? t.getMaterial()->name : "(none)";
            for (unsigned c = 0; c < 3; ++c) {
                const kx::Vec3<float> p = t.getPosition(c);
                const kx::Vec3<float> n = t.getNormal(c);
                const kx::Color colour = v.getColor(t.indices[c]);
                // Writing the bits as integers keeps differences that decimal text would round
                // away, and tells -0 from 0.
                for (float f : {p.x, p.y, p.z, n.x, n.y, n.z, colour.r, colour.g, colour.b, colour.a})
                    row += " " + std::to_string(std::bit_cast<uint32_t>(f));
                for (uint64_t s = 0; s < v.getUVSetCount(); ++s) {
                    const kx::Vec2<float> uv = t.getUV(c, s);
                    row += " " + std::to_string(std::bit_cast<uint32_t>(uv.x)) + " " +
                           std::to_string(std::bit_cast<uint32_t>(uv.y));
                }
            }
            rows.push_back(row);
        }
    }
    return rows;
}

TEST_F(SceneTranslatorTest, MeshesBuiltOnFourThreadsInBatchesAreThoseOfOneThread) {
    // Meshes with groups, a second UV set, vertex colours and smoothed
    // normals, a NURBS surface and an empty mesh among them, and batches of
    // a few dozen triangles: several batches are built while the next is
    // read and while the surface is tessellated.
    vel(std::string(kTwoGroups) +
        "polyPlane -w 2 -h 2 -sx 3 -sy 2 -n strip;"
        "sets -e -forceElement redSG strip.f[0:2]; sets -e -forceElement blueSG strip.f[3:5];"
        "polyUVSet -create -uvSet second stripShape; polyUVSet -currentUVSet -uvSet second stripShape;"
        "polySphere -r 1 -sx 12 -sy 6 -n ball; sets -e -forceElement blueSG ballShape;"
        "addAttr -ln kxrSmoothNormals -at bool ballShape; setAttr ballShape.kxrSmoothNormals 1;"
        "addAttr -ln kxrNormalThreshold -at double ballShape; setAttr ballShape.kxrNormalThreshold 30;"
        "nurbsPlane -w 3 -n patch;"
        "polyCube -n box; polyColorSet -create -colorSet tint boxShape;"
        "polyColorSet -currentColorSet -colorSet tint boxShape; polyColorPerVertex -rgb 0.2 0.5 0.9 -a 0.7 boxShape;"
        "polySphere -r 2 -sx 20 -sy 10 -n globe; polyPlane -sx 1 -sy 1 -n tile;"
        "createNode transform -n hollow; createNode mesh -n hollowShape -p hollow;"
        "polyPyramid -n spire;");
    std::vector<std::string> listings[2];
    for (const int threads : {1, 4}) {
        Translation t;
        // The thread count goes in through the frame settings, and the scene stays the same for
        // both rounds, so any difference between the listings comes from the threading.
        t.frame.renderThreads.set(static_cast<unsigned>(threads));
        // A limit this low splits the scene: the globe alone has 360 triangles, 20 x 8 quads and
        // two caps of 20, whereas the tile has 2.
        t.translator.shapeBatchTriangles = 40;
        ASSERT_TRUE(t.run()) << t.log;
        // Eight surfaces are made, but the empty hollowShape gives no shape, so seven remain.
        EXPECT_EQ(t.scene.getShapes().size(), 7u) << t.log;
        listings[threads == 1 ? 0 : 1] = shapeListing(t.scene);
    }
    // The lengths are compared first so that the loop can index both listings. It then stops at
    // the first row that differs.
    ASSERT_EQ(listings[0].size(), listings[1].size());
    for (size_t i = 0; i < listings[0].size(); ++i) ASSERT_EQ(listings[0][i], listings[1][i]) << "row " << i;
}

TEST_F(SceneTranslatorTest, NormalsAreSmoothedOnlyWhenTheShapeAsks) {
    // Neighbouring faces of a cube stand at 90 degrees, so a threshold of 180 joins them and one
    // of 0 does not. The second row shows that the threshold has no effect while smoothing is off.
    const struct {
        const char* what;
        const char* attributes;
        bool smoothed;
    } cases[] = {
        {"no attributes", "", false},
        {"smoothing off", "setAttr cubeShape.kxrSmoothNormals 0; setAttr cubeShape.kxrNormalThreshold 180;", false},
        {"within 180 degrees", "setAttr cubeShape.kxrSmoothNormals 1; setAttr cubeShape.kxrNormalThreshold 180;", true},
        {"within 0 degrees", "setAttr cubeShape.kxrSmoothNormals 1; setAttr cubeShape.kxrNormalThreshold 0;", false},
    };
    for (const auto& c : cases) {
        // A fresh scene frees the name "cube" and drops the attributes of the previous case. The
        // options have to be set up again, as the reset takes them along.
        vexahost::Session::resetScene();
        options();
        vel("polyCube -n cube;");
        // In the first case the attributes are not merely off but absent, which covers shapes that
        // never had them.
        if (*c.attributes) {
            vel(std::string("addAttr -ln kxrSmoothNormals -at bool cubeShape;"
                            "addAttr -ln kxrNormalThreshold -at double cubeShape;") +
                c.attributes);
        }
        Translation t;
        ASSERT_TRUE(t.run()) << c.what;
        ASSERT_EQ(t.scene.getShapes().size(), 1u) << c.what;
        // A corner normal of the cube: along an axis, or averaged over the
        // three faces that meet there.
        const kx::Vec3<float> n = t.scene.getShapes()[0]->vertexList->getNormal(0);
        const float largest = std::max({std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)});
        // Averaging three perpendicular unit normals gives (1, 1, 1) / sqrt(3), so each component
        // is 0.57735; an unsmoothed normal has one component of 1.
        EXPECT_NEAR(largest, c.smoothed ? 0.57735f : 1.0f, 2e-3f) << c.what;
    }
}

// The shape carries the material of its first path, redSG. An instance in the same group leaves
// its own material null and uses the shape's; only the one moved to blueSG needs an override, and
// it still shares the geometry.
TEST_F(SceneTranslatorTest, InstancesGetAMaterialOnlyWhereTheirGroupDiffers) {
    vel(std::string(kTwoGroups) +
        "polyCube -n box; sets -e -forceElement redSG box;"
        "instance box -n same; instance box -n other; sets -e -forceElement blueSG other|boxShape;");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    ASSERT_EQ(t.scene.getShapes().size(), 1u);
    const kx::Instance* first = t.instance("|box|boxShape");
    const kx::Instance* same = t.instance("|same|boxShape");
    const kx::Instance* other = t.instance("|other|boxShape");
    ASSERT_TRUE(first && same && other) << t.log;
    EXPECT_EQ(first->material, nullptr);
    EXPECT_EQ(same->material, nullptr);
    ASSERT_NE(other->material, nullptr);
    EXPECT_EQ(other->material->name, "blueSG");
    EXPECT_EQ(first->shape, other->shape);
}

TEST_F(SceneTranslatorTest, IdentityTransformsPlaceEveryInstanceAtTheOrigin) {
    vel("polyCube -n box; setAttr box.translate 3 4 5;");
    Translation t;
    // The switch is a member of the translator, not a setting, so it has to be set before run().
    t.translator.identityTransforms = true;
    ASSERT_TRUE(t.run());
    ASSERT_EQ(t.scene.getInstances().size(), 1u);
    // A default-constructed matrix is the identity expected here, although the cube itself was
    // moved to (3, 4, 5).
    EXPECT_EQ(t.scene.getInstances()[0]->getObjectToWorld(), kx::Mtx4<float>());
}

// Losing the material of the whole mesh drops the shape, unlike the mesh above that lost the group
// of just one face. The run as a whole still succeeds.
TEST_F(SceneTranslatorTest, ShapesThatCannotConvertAreSkippedPerPath) {
    vel("polyCube -n bare; instance bare -n bare2;"
        "sets -renderable true -noSurfaceShader true -empty -name goneSG; sets -e -forceElement goneSG bare;"
        "delete goneSG;");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    EXPECT_TRUE(t.scene.getShapes().empty());
    EXPECT_TRUE(t.scene.getInstances().empty());
    // The conversion is tried once, for the first path, and reports once. The missing shape is
    // then reported for both paths that would have placed it.
    EXPECT_EQ(t.count("Shape has no material assigned, skipping it (|bare|bareShape)"), 1u) << t.log;
    EXPECT_EQ(t.count("convertMeshToShape failed"), 1u);
    EXPECT_EQ(t.count("Instance has no valid shape, skipping it (|bare|bareShape)"), 1u);
    EXPECT_EQ(t.count("Instance has no valid shape, skipping it (|bare2|bareShape)"), 1u);
}

TEST_F(SceneTranslatorTest, OneOverrideSwitchAttachesEveryOverride) {
    vel("polyCube -n plain; polyCube -n special;"
        "addAttr -ln kxrCausticsOverride -at bool specialShape; setAttr specialShape.kxrCausticsOverride 1;"
        "addAttr -ln kxrCausticsRadius -at double specialShape; setAttr specialShape.kxrCausticsRadius 2.5;");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    const kx::Instance* plain = t.instance("|plain|plainShape");
    const kx::Instance* special = t.instance("|special|specialShape");
    ASSERT_TRUE(plain && special);
    EXPECT_EQ(plain->shape->metaData.find("ShapeGIOverrides"), nullptr);
    // The metadata is looked up by name and comes back as a base pointer. The cast also yields
    // null when the entry is missing, so the next check covers both cases.
    const auto* o = dynamic_cast<const kx::ShapeGIOverridesBase*>(special->shape->metaData.find("ShapeGIOverrides"));
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->causticsPhotonMapOverride.get());
    EXPECT_EQ(o->causticsPhotonMapRadius.get(), 2.5f);
    // Only the caustics switch was set, yet the other overrides are attached with it, switched off
    // and holding values.
    EXPECT_FALSE(o->fgOverride.get());
    // Missing attributes read as their attribute defaults, not the settings'.
    EXPECT_EQ(o->fgContrastThreshold.get(), 0.1f);
    EXPECT_EQ(o->fgRays.get(), 1000);
    EXPECT_EQ(o->pathTracerFilterType.get(), 1);
}

// "dispSG" over "disp", a render-time displacement bounded to (-0.2, 0.5).
const char* const kDisplacedGroup =
    "createNode lambert -n stone; createNode displacementShader -n disp;"
    "addAttr -ln kxrDisplacementMethod -at long disp; setAttr disp.kxrDisplacementMethod 0;"
    "addAttr -ln kxrAutoBounds -at bool disp; setAttr disp.kxrAutoBounds 0;"
    "addAttr -ln kxrLowerBound -at double disp; setAttr disp.kxrLowerBound -0.2;"
    "addAttr -ln kxrUpperBound -at double disp; setAttr disp.kxrUpperBound 0.5;"
    "sets -renderable true -noSurfaceShader true -empty -name dispSG;"
    "connectAttr stone.outColor dispSG.surfaceShader; connectAttr disp.displacement dispSG.displacementShader;";

// Displacement works on a copy of the shape, and both instances have to end up on the same copy
// rather than each getting its own.
TEST_F(SceneTranslatorTest, InstancesOfADisplacedShapeShareOneDisplacedCopy) {
    vel(std::string(kDisplacedGroup) + "polyCube -n rock; sets -e -forceElement dispSG rock; instance rock -n rock2;");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    // The undisplaced shape is used by no instance and is gone.
    ASSERT_EQ(t.scene.getShapes().size(), 1u) << t.log;
    const kx::Shape* copy = t.scene.getShapes()[0].get();
    // The margin is the larger distance of the two bounds from zero: max(|-0.2|, 0.5) = 0.5.
    EXPECT_EQ(copy->displacementMargin, 0.5f);
    ASSERT_EQ(t.scene.getInstances().size(), 2u);
    for (const auto& instance : t.scene.getInstances()) EXPECT_EQ(instance->shape, copy);
}

TEST_F(SceneTranslatorTest, TwoDisplacedGroupsPadByTheLargerBound) {
    vel(std::string(kDisplacedGroup) +
        "createNode displacementShader -n deep;"
        "addAttr -ln kxrDisplacementMethod -at long deep; setAttr deep.kxrDisplacementMethod 0;"
        "addAttr -ln kxrAutoBounds -at bool deep; setAttr deep.kxrAutoBounds 0;"
        "addAttr -ln kxrLowerBound -at double deep; setAttr deep.kxrLowerBound -0.8;"
        "addAttr -ln kxrUpperBound -at double deep; setAttr deep.kxrUpperBound 0.1;"
        "sets -renderable true -noSurfaceShader true -empty -name deepSG;"
        "connectAttr stone.outColor deepSG.surfaceShader; connectAttr deep.displacement deepSG.displacementShader;"
        "polyPlane -sx 2 -sy 1 -n slab; sets -e -forceElement dispSG slab.f[0]; sets -e -forceElement deepSG slab.f[1];");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    ASSERT_EQ(t.scene.getShapes().size(), 1u);
    // The first group needs 0.5 and the second max(|-0.8|, 0.1) = 0.8. A shape has one margin, so
    // it takes the larger, here from a lower bound.
    EXPECT_EQ(t.scene.getShapes()[0]->displacementMargin, 0.8f);
}

TEST_F(SceneTranslatorTest, ANurbsSurfaceConvertsInItsObjectSpaceAndLeavesNoTessellation) {
    vel("nurbsPlane -w 3 -n patch; setAttr patch.translate 0 3 -4;");
    // The surface is tessellated through a temporary mesh in the host, and comparing the mesh list
    // before and after shows that it was removed again.
    const std::string meshesBefore = vel("ls -type mesh");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    EXPECT_EQ(vel("ls -type mesh"), meshesBefore);
    ASSERT_EQ(t.scene.getShapes().size(), 1u) << t.log;
    const kx::Shape& shape = *t.scene.getShapes()[0];
    EXPECT_FALSE(shape.triangles.empty());
    EXPECT_EQ(t.materialsOf(shape), (std::set<std::string>{"initialShadingGroup"}));
    // Back in the surface's own space: centred on its origin, then placed.
    const kx::Vec3<float> centre = shape.bounds.getCenter();
    EXPECT_NEAR(centre.x, 0.0f, 1e-4f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-4f);
    EXPECT_NEAR(centre.z, 0.0f, 1e-4f);
    // The move to (0, 3, -4) must come from the instance alone. Had the shape kept world
    // positions, its centre would already be there and placing it would have moved it twice, to
    // (0, 6, -8).
    const kx::Instance* placed = t.instance("|patch|patchShape");
    ASSERT_NE(placed, nullptr);
    EXPECT_NEAR(placed->worldBounds.getCenter().y, 3.0f, 1e-4f);
    EXPECT_NEAR(placed->worldBounds.getCenter().z, -4.0f, 1e-4f);
}

TEST_F(SceneTranslatorTest, ANurbsSurfaceWithoutAGroupGivesNoShapeAndNoNode) {
    vel("nurbsPlane -w 3 -n patch;"
        "sets -renderable true -noSurfaceShader true -empty -name goneSG; sets -e -forceElement goneSG patch;"
        "delete goneSG;");
    // The whole node list is compared, not just the meshes, so a transform left behind by the
    // failed conversion would show up as well.
    const std::string before = vel("ls");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    EXPECT_EQ(vel("ls"), before);
    EXPECT_TRUE(t.scene.getShapes().empty());
    EXPECT_EQ(t.count("Cannot find a shading group for object patchShape"), 1u) << t.log;
}

TEST_F(SceneTranslatorTest, ANurbsSurfaceWhoseNameCouldEndTheCommandIsNotTessellated) {
    // The host accepts the name; spliced into the tessellation command it
    // would end it and run the rest.
    vel("nurbsPlane -n \"pa;tch\";");
    const std::string before = vel("ls");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    // The name is refused before any command is built from it, so the surface is skipped, the
    // host's nodes stay as they were and the run still succeeds.
    EXPECT_EQ(vel("ls"), before);
    EXPECT_TRUE(t.scene.getShapes().empty());
    EXPECT_EQ(t.count("The name \"pa;tchShape\" is not passed to VEL"), 1u) << t.log;
}

TEST_F(SceneTranslatorTest, ASubdivisionSurfaceConvertsThroughItsTessellation) {
    // The cage is hidden, so the one shape expected below can only come from the subdivision
    // surface.
    vel("polyCube -n cage; polyToSubdiv -n smooth cage; setAttr cage.visibility 0;");
    const std::string meshesBefore = vel("ls -type mesh");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    EXPECT_EQ(vel("ls -type mesh"), meshesBefore);
    ASSERT_EQ(t.scene.getShapes().size(), 1u) << t.log;
    // Two levels of refinement of six quads, two triangles each.
    EXPECT_EQ(t.scene.getShapes()[0]->triangles.size(), 6u * 16u * 2u);
}

// Calls createShape directly with a camera shape, as the walk would not offer it one. The result
// is declared outside the lambda so that it can be checked after the log has been captured.
TEST_F(SceneTranslatorTest, AnUnsupportedNodeGivesNoShape) {
    Translation t;
    std::unique_ptr<kx::Shape> shape;
    const std::string log = logOf([&] {
        shape = t.translator.createShape(hosttest::nodeNamed("perspShape"), t.render, t.scene, nullptr, nullptr);
    });
    EXPECT_EQ(shape, nullptr);
    EXPECT_NE(log.find("Ignoring shape (not a supported geometry type)"), std::string::npos) << log;
}

} // namespace

namespace {

// A camera at the origin looking down -z, up +y, focal length 35, with
// image planes connected to it.
const char* const kPlaneCamera = "createNode transform -n cam; createNode camera -n camShape -p cam;";

// The index picks the slot in the camera's list, so planes on one camera need different ones.
// camShape has to exist before this text runs, which is why the tests put kPlaneCamera in front.
std::string connectPlane(const std::string& plane, int index) {
    return "createNode imagePlane -n " + plane + "; connectAttr " + plane + ".message camShape.imagePlane[" +
           std::to_string(index) + "];";
}

// A 4 x 2 image (aspect 2) in the temporary folder.
std::string writeWideImage() {
    // One file per test: the suite's tests run as parallel processes.
    const std::string path = ::testing::TempDir() + "nimbal-wide-plane-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(getpid()) + ".iff";
    // The pixel data is 4 x 2 pixels of four bytes each, hence the 32 bytes.
    EXPECT_TRUE(testsupport::writeIffImage(path, 4, 2, std::vector<uint8_t>(32, 200)));
    return path;
}

// The VEL texts received since the records were last cleared that hold `part`.
size_t velTextsWith(const std::string& part) {
    // Counts texts, not hits: a text that holds `part` twice still counts once, unlike in
    // Translation::count.
    const std::vector<std::string>& texts = vexahost::Session::velLog();
    return static_cast<size_t>(std::count_if(texts.begin(), texts.end(),
                                             [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

// Returns the first match or null. The scene keeps ownership, so the pointer is good only as long
// as the Translation it came from.
const kx::Shape* shapeNamed(const kx::Scene& scene, const std::string& name) {
    for (const auto& shape : scene.getShapes())
        if (shape->getName() == name) return shape.get();
    return nullptr;
}

void expectBounds(const kx::Shape& shape, kx::Vec3<float> min, kx::Vec3<float> max) {
    const float tolerance = 1e-3f;
    EXPECT_NEAR(shape.bounds.min.x, min.x, tolerance);
    EXPECT_NEAR(shape.bounds.min.y, min.y, tolerance);
    EXPECT_NEAR(shape.bounds.min.z, min.z, tolerance);
    EXPECT_NEAR(shape.bounds.max.x, max.x, tolerance);
    EXPECT_NEAR(shape.bounds.max.y, max.y, tolerance);
    EXPECT_NEAR(shape.bounds.max.z, max.z, tolerance);
}

} // namespace

TEST_F(SceneTranslatorTest, CameraLockedImagePlanesCoverTheFilmAtTheirDepth) {
    const std::string image = writeWideImage();
    vel(std::string(kPlaneCamera) + connectPlane("tex", 0) + connectPlane("pic", 1) + connectPlane("off", 2) +
        "setAttr tex.type 1; setAttr tex.visibleInReflections 1; setAttr tex.visibleInRefractions 1;"
        "setAttr pic.fit 2; setAttr pic.imageName -type \"string\" \"" + image + "\";"
        "setAttr off.displayMode 0;");
    // Setting up the planes sends texts such as "tex.type" as well, so the records are cleared
    // here to leave only what the translation sends.
    vexahost::Session::clearRecords();
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    // Turns a film size in inches into half a size at depth 100: 12.7 mm is half an inch, and 100
    // / 35 is depth over focal length. With k about 36.29, a width of 1.417 reaches from -51.4 to
    // 51.4.
    const float k = 12.7f * 100.0f / 35.0f;
    // A texture plane keeps its size; the image of aspect 2 fitted
    // horizontally halves the height.
    const kx::Shape* tex = shapeNamed(t.scene, "tex");
    ASSERT_NE(tex, nullptr);
    expectBounds(*tex, {-1.417f * k, -0.945f * k, -100.0f}, {1.417f * k, 0.945f * k, -100.0f});
    const kx::Shape* pic = shapeNamed(t.scene, "pic");
    ASSERT_NE(pic, nullptr);
    expectBounds(*pic, {-1.417f * k, -0.7085f * k, -100.0f}, {1.417f * k, 0.7085f * k, -100.0f});
    EXPECT_EQ(shapeNamed(t.scene, "off"), nullptr);

    std::vector<uint32_t> words;
    for (const auto& instance : t.scene.getInstances()) {
        // Image planes are placed under the path of their camera, so the instances share this name
        // and are told apart by their order and flags.
        EXPECT_EQ(instance->getName(), "|cam|camShape");
        words.push_back(instance->renderFlags.flags);
    }
    // The first word, for tex, has two more bits than the second, 0x60. That plane is the one set
    // visible in reflections and refractions. The switched-off plane adds no entry.
    EXPECT_EQ(words, (std::vector<uint32_t>{0x62179, 0x62119}));
    EXPECT_EQ(t.translator.uniqueShapes.size(), 2u);
    // Only the picture's plane runs the texture procedure; the texture's
    // plane runs no VEL of its own.
    EXPECT_EQ(velTextsWith("kxrCreateImageTexture"), 1u);
    // The temporary texture is named after the plane, "pic" followed by "kxrTexFile".
    EXPECT_EQ(velTextsWith("kxrCreateImageTexture \"pickxrTexFile\""), 1u);
    for (const char* part : {"texkxrTexFile", "tex.", "offkxrTexFile", "off."})
        EXPECT_EQ(velTextsWith(part), 0u) << part;
}

TEST_F(SceneTranslatorTest, AFreeImagePlaneIsFittedAndFacesTheCamera) {
    const std::string image = writeWideImage();
    vel(std::string(kPlaneCamera) + connectPlane("free", 0) +
        "setAttr free.lockedToCamera 0; setAttr free.centerX 1; setAttr free.centerY 2; setAttr free.centerZ -30;"
        "setAttr free.imageName -type \"string\" \"" + image + "\";");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    const kx::Shape* free = shapeNamed(t.scene, "free");
    ASSERT_NE(free, nullptr);
    // The plane's box of 10 x 10 around (1, 2) is fitted to the image's aspect of 2: the width
    // stays 10 and the height becomes 5, so y runs from 2 - 2.5 to 2 + 2.5.
    expectBounds(*free, {-4.0f, -0.5f, -30.0f}, {6.0f, 4.5f, -30.0f});
    // Its front (the quad's +z) faces the camera at the origin.
    EXPECT_NEAR(free->vertexList->getNormal(0).z, 1.0f, 1e-3f);
}

TEST_F(SceneTranslatorTest, ImagePlanesLeaveTheHostSceneAsItWas) {
    const std::string image = writeWideImage();
    // A user node already holds the temporary texture's name; the file name
    // tries to end the command and start another.
    vel(std::string(kPlaneCamera) + connectPlane("pic", 0) +
        "createNode checker -n mine; connectAttr mine.outColor pic.sourceTexture;"
        "createNode file -n pickxrTexFile; setAttr pickxrTexFile.fileTextureName -type \"string\" \"keep.iff\";"
        "setAttr pic.imageName -type \"string\" \"" + image + "\";"
        "createNode imagePlane -n odd; connectAttr odd.message camShape.imagePlane[1];"
        "setAttr odd.imageName -type \"string\" \"a\\\\b\\\"; createNode lambert -n injected; \\\"\";");
    // Taken after the set-up, so the user's own pickxrTexFile is part of the list that has to come
    // back unchanged.
    const std::string before = vel("ls");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    EXPECT_EQ(vel("ls"), before);
    // The node that already had the temporary name must keep its file, so the translation may
    // neither reuse nor delete it. The plane's type and its texture connection are checked for the
    // same reason.
    EXPECT_EQ(vel("getAttr pickxrTexFile.fileTextureName"), "keep.iff");
    EXPECT_EQ(vel("getAttr pic.type"), "0");
    EXPECT_EQ(vel("listConnections -p true pic.sourceTexture"), "mine.outColor");
    // The stored file name contains a quote, a semicolon and a createNode command. This node would
    // exist if the name had ended the string it was passed in.
    EXPECT_EQ(vel("ls injected"), "");
    // The image's aspect still reached the plane.
    const kx::Shape* pic = shapeNamed(t.scene, "pic");
    ASSERT_NE(pic, nullptr);
    // The locked plane is centred on the camera's axis, so its largest x over its largest y is
    // width over height.
    EXPECT_NEAR(pic->bounds.max.x / pic->bounds.max.y, 2.0f, 1e-3f);
}

TEST_F(SceneTranslatorTest, ImagePlanesWithZeroSizesStayFinite) {
    // No image (aspect undefined), a zero height and a zero free height.
    vel(std::string(kPlaneCamera) + connectPlane("flat", 0) + connectPlane("thin", 1) +
        "setAttr flat.sizeY 0; setAttr thin.lockedToCamera 0; setAttr thin.height 0;");
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    // Zero is treated like a negative size: the plane is kept with a replacement value and a
    // warning that names the plane and the attribute.
    EXPECT_EQ(t.count("Image plane flat: sizeY 0 is not positive, using 1"), 1u) << t.log;
    EXPECT_EQ(t.count("Image plane thin: height 0 is not positive, using 10"), 1u) << t.log;
    for (const char* name : {"flat", "thin"}) {
        const kx::Shape* shape = shapeNamed(t.scene, name);
        ASSERT_NE(shape, nullptr) << name;
        for (float v : {shape->bounds.min.x, shape->bounds.min.y, shape->bounds.max.x, shape->bounds.max.y})
            EXPECT_TRUE(std::isfinite(v)) << name;
    }
}

namespace {

const char* const kSubdivAttributes =
    "addAttr -ln kxrSubdivEnable -at bool %1; setAttr %1.kxrSubdivEnable 1;"
    "addAttr -ln kxrSubdivDepth -at long %1; addAttr -ln kxrSmoothUV -at bool -dv 1 %1;";

// Fills in the shape's name at each %1. The search resumes where the name was inserted, so the
// name itself must not contain %1. The text ends in a semicolon, so more VEL can follow directly.
std::string subdivAttributes(const std::string& shape) {
    std::string text = kSubdivAttributes;
    for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) text.replace(at, 2, shape);
    return text;
}

// A mesh of one hexagon and one quad beside it, in the default shading group.
void makeHexagonMesh() {
    VPointArray points;
    for (int i = 0; i < 6; ++i) {
        // Steps of 60 degrees put point 0 at (1, 0) and point 1 at (0.5, 0.866), the edge the quad
        // is attached to.
        const double a = i * 3.141592653589793 / 3.0;
        points.append(VPoint(std::cos(a), std::sin(a), 0.0));
    }
    points.append(VPoint(2.0, 0.0, 0.0));
    points.append(VPoint(2.0, 1.0, 0.0));
    VIntArray counts, connects;
    counts.append(6);
    counts.append(4);
    // The first six indices are the hexagon, the last four the quad. The hexagon runs along the
    // shared edge from 0 to 1 and the quad from 1 to 0, so both faces have the same orientation.
    for (int i : {0, 1, 2, 3, 4, 5, 0, 6, 7, 1}) connects.append(i);
    VFnMesh mesh;
    VStatus status;
    (void)mesh.create(8, 2, points, counts, connects, VObject::kNullObj, &status);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(status) << status.errorString();
    (void)mesh.setName("hexShape");
}

// A mesh named `name` of quads over `points`.
void makeQuadMesh(const std::string& name, const std::vector<std::array<double, 3>>& points,
                  const std::vector<int>& connects) {
    VPointArray at;
    for (const auto& p : points) at.append(VPoint(p[0], p[1], p[2]));
    VIntArray counts, corners;
    // Each face takes four entries of `connects`, so its length has to be a multiple of four.
    for (size_t f = 0; f < connects.size() / 4; ++f) counts.append(4);
    for (int i : connects) corners.append(i);
    VFnMesh mesh;
    VStatus status;
    (void)mesh.create(static_cast<int>(points.size()), static_cast<int>(counts.length()), at, counts, corners,
                      VObject::kNullObj, &status);
    ASSERT_TRUE(status) << status.errorString();
    (void)mesh.setName(name.c_str());
}

// A 2 x 2 grid of quads, "gridShape", on z = 0 with its middle vertex moved
// to (1.4, 1.2); every UV is half its vertex's position, except that with
// `seam` the upper two faces give the middle vertex a UV of its own,
// (0.7, 0.9).
void makeGridMesh(bool seam) {
    // Points are listed row by row from the bottom, so index 4 is the middle one.
    const double at[9][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1.4, 1.2}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
    VPointArray points;
    VFloatArray u, v;
    for (const auto& p : at) {
        points.append(VPoint(p[0], p[1], 0.0));
        u.append(static_cast<float>(p[0] / 2));
        v.append(static_cast<float>(p[1] / 2));
    }
    // This tenth UV has index 9 and belongs to no point of its own; it is used only with the seam.
    u.append(0.7f);
    v.append(0.9f);
    VIntArray counts, connects, uvIds;
    const int faces[4][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};
    for (int f = 0; f < 4; ++f) {
        counts.append(4);
        for (int i : faces[f]) {
            connects.append(i);
            // Faces 2 and 3 are the upper two. With the seam their corner at point 4 takes UV 9,
            // while the lower faces keep UV 4, so one point carries two UVs.
            uvIds.append(seam && f >= 2 && i == 4 ? 9 : i);
        }
    }
    VFnMesh mesh;
    VStatus status;
    (void)mesh.create(9, 4, points, counts, connects, u, v, VObject::kNullObj, &status);
    ASSERT_TRUE(status) << status.errorString();
    ASSERT_TRUE(mesh.assignUVs(counts, uvIds));
    (void)mesh.setName("gridShape");
}

} // namespace

// One step over the grid: the middle vertex's point moves to
// (1.225, 1.1125); its UV is smoothed like the position, stays linear with
// "kxrSmoothUV" off, and keeps each face's own UV on a seam. The grid's
// corners, on one face only, keep their UVs as their points move inwards.
TEST_F(SceneTranslatorTest, SubdividedUVsFollowTheSmoothingSwitchAndTheSeams) {
    using UV = std::pair<float, float>;
    struct Case {
        const char* name;
        bool smoothUV;
        bool seam;
        std::vector<UV> middle;
    };
    // The face centres around the middle average (1.1, 1.05) and its edge midpoints (1.2, 1.1), so
    // x becomes (1.1 + 2 * 1.2 + 1.4) / 4 = 1.225. The smoothed UV is half the new point; the
    // linear one is half the old point, (1.4, 1.2).
    const std::vector<Case> cases = {
        {"smoothed", true, false, {{0.6125f, 0.55625f}}},
        {"linear", false, false, {{0.7f, 0.6f}}},
        {"seam", true, true, {{0.7f, 0.6f}, {0.7f, 0.9f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexahost::Session::resetScene();
        options();
        makeGridMesh(c.seam);
        vel("sets -e -forceElement initialShadingGroup gridShape;" + subdivAttributes("gridShape") +
            "setAttr gridShape.kxrSubdivDepth 1; setAttr gridShape.kxrSmoothUV " + (c.smoothUV ? "1;" : "0;"));
        Translation t;
        ASSERT_TRUE(t.run()) << t.log;
        const kx::Shape* grid = shapeNamed(t.scene, "gridShape");
        ASSERT_NE(grid, nullptr);
        // The distinct UVs of the vertices at (x, y).
        const auto uvsAt = [&](float x, float y) {
            std::vector<UV> found;
            for (uint64_t i = 0; i < grid->vertexList->getVertexCount(); ++i) {
                const kx::Vec3<float>& p = grid->vertexList->getPosition(i);
                // Several vertices can lie at one position, since a vertex is split where its UVs
                // differ. The position is the only way to find them after refinement.
                if (std::abs(p.x - x) > 1e-4f || std::abs(p.y - y) > 1e-4f) continue;
                const kx::Vec2<float>& uv = grid->vertexList->getUV(i, 0);
                const bool known = std::any_of(found.begin(), found.end(), [&](const UV& f) {
                    return std::abs(f.first - uv.x) < 1e-4f && std::abs(f.second - uv.y) < 1e-4f;
                });
                if (!known) found.emplace_back(uv.x, uv.y);
            }
            // Sorting makes the result independent of the vertex order, so it can be compared
            // entry by entry with a list written in the same order.
            std::sort(found.begin(), found.end());
            return found;
        };
        const auto expectUVs = [](const std::vector<UV>& got, const std::vector<UV>& want) {
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_NEAR(got[i].first, want[i].first, 1e-4f) << i;
                EXPECT_NEAR(got[i].second, want[i].second, 1e-4f) << i;
            }
        };
        expectUVs(uvsAt(1.225f, 1.1125f), c.middle);
        // A border corner moves by the weights 6, 1, 1: with neighbours (1, 0) and (0, 1), the one
        // at the origin goes to 1/8 = 0.125 in x and y, and the opposite one from 2 to 15/8 =
        // 1.875.
        expectUVs(uvsAt(0.125f, 0.125f), {{0.0f, 0.0f}});
        expectUVs(uvsAt(1.875f, 1.875f), {{1.0f, 1.0f}});
    }
}

TEST_F(SceneTranslatorTest, SubdividedMeshesAreSmoothedInsideTheirCage) {
    // The refined cube lies inside its cage and shrinks as the depth grows.
    std::vector<float> extents;
    size_t lastTriangles = 0;
    for (int depth : {1, 2, 3}) {
        SCOPED_TRACE(depth);
        vexahost::Session::resetScene();
        options();
        vel("polyCube -n cube;" + subdivAttributes("cubeShape") + "setAttr cubeShape.kxrSubdivDepth " +
            std::to_string(depth) + ";");
        Translation t;
        ASSERT_TRUE(t.run()) << t.log;
        const kx::Shape* cube = shapeNamed(t.scene, "cubeShape");
        ASSERT_NE(cube, nullptr);
        // Six quads, four children each per level, two triangles each.
        const size_t expected = 6u * 2u * (1u << (2 * depth));
        // Depths 1, 2 and 3 give 48, 192 and 768 triangles.
        EXPECT_EQ(cube->triangles.size(), expected);
        EXPECT_EQ(t.count("Subdivision results: " + std::to_string(expected) + " triangles"), 1u) << t.log;
        EXPECT_GT(cube->triangles.size(), lastTriangles);
        lastTriangles = cube->triangles.size();
        // Corners of three faces are not sharp: they move inwards.
        for (uint64_t i = 0; i < cube->vertexList->getVertexCount(); ++i) {
            const kx::Vec3<float>& p = cube->vertexList->getPosition(i);
            // At a corner of the cage the three add up to 1.5, so a vertex left in place there
            // would fail.
            EXPECT_LT(std::abs(p.x) + std::abs(p.y) + std::abs(p.z), 1.5f - 1e-3f) << i;
        }
        EXPECT_LE(cube->bounds.max.x, 0.5f + 1e-4f);
        EXPECT_GE(cube->bounds.min.x, -0.5f - 1e-4f);
        extents.push_back(cube->bounds.max.x - cube->bounds.min.x);
    }
    // The first step is allowed to keep the extent, but the next one has to shrink it.
    EXPECT_GE(extents[0], extents[1]);
    EXPECT_GT(extents[1], extents[2]);
}

TEST_F(SceneTranslatorTest, FacesOfMoreThanFiveCornersFallBackOnPolygons) {
    makeHexagonMesh();
    vel("sets -e -forceElement initialShadingGroup hexShape;" + subdivAttributes("hexShape"));
    Translation t;
    // An unsuitable face does not fail the translation: the mesh is kept, unrefined, and the
    // reason is reported once.
    ASSERT_TRUE(t.run()) << t.log;
    for (const char* line : {"Nimbal's render as subd only supports faces with less than six edges",
                             "Objects containing larger faces are rendered as polygons",
                             "Triangulate faces that has more than five edges to use this feature"})
        EXPECT_EQ(t.count(line), 1u) << line << "\n" << t.log;
    const kx::Shape* hex = shapeNamed(t.scene, "hexShape");
    ASSERT_NE(hex, nullptr);
    EXPECT_EQ(hex->triangles.size(), 6u); // the host's triangulation: 4 + 2
    // The absence of this line shows that no refinement ran at all, not even for the quad.
    EXPECT_EQ(t.count("Subdivision results"), 0u);
}

TEST_F(SceneTranslatorTest, AVertexWhereFacesTouchOnlyThereStaysInPlace) {
    // Two quads sharing only vertex 2 at (1, 1, 0): marked sharp, it is kept
    // at every level, while the other border corners move.
    makeQuadMesh("bowShape", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}},
                 {0, 1, 2, 3, 2, 4, 5, 6});
    vel("sets -e -forceElement initialShadingGroup bowShape;" + subdivAttributes("bowShape"));
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    const kx::Shape* bow = shapeNamed(t.scene, "bowShape");
    ASSERT_NE(bow, nullptr);
    // The two flags work in opposite ways: `kept` needs one vertex at (1, 1), while `cornerMoved`
    // is lost as soon as any vertex is still at (0, 0). Comparing x and y is enough because the
    // mesh lies on z = 0.
    bool kept = false, cornerMoved = true;
    for (uint64_t i = 0; i < bow->vertexList->getVertexCount(); ++i) {
        const kx::Vec3<float>& p = bow->vertexList->getPosition(i);
        kept = kept || (std::abs(p.x - 1.0f) < 1e-5f && std::abs(p.y - 1.0f) < 1e-5f);
        cornerMoved = cornerMoved && !(std::abs(p.x) < 1e-5f && std::abs(p.y) < 1e-5f);
    }
    EXPECT_TRUE(kept);
    EXPECT_TRUE(cornerMoved);
}

TEST_F(SceneTranslatorTest, BothEndsOfAnEdgeOfThreeFacesStayInPlace) {
    // Three quads fanned around the edge from (0, 0, 0) to (0, 1, 0): both
    // its ends are marked sharp and kept, while the fan's outer corners move.
    VPointArray points;
    // The fan is lopsided, so no symmetry keeps an unmarked end in place.
    makeQuadMesh("fanShape", {{0, 0, 0}, {0, 1, 0}, {2, 1, 0}, {2, 0, 0}, {-1, 1, 0}, {-1, 0, 0}, {0, 1, 1.5}, {0, 0, 1.5}},
                 {0, 3, 2, 1, 0, 1, 4, 5, 0, 1, 6, 7});
    vel("sets -e -forceElement initialShadingGroup fanShape;" + subdivAttributes("fanShape"));
    Translation t;
    ASSERT_TRUE(t.run()) << t.log;
    const kx::Shape* fan = shapeNamed(t.scene, "fanShape");
    ASSERT_NE(fan, nullptr);
    // Looks for a vertex within 1e-5 on each axis, so a point that moved even slightly counts as
    // gone.
    const auto has = [&](float x, float y, float z) {
        for (uint64_t i = 0; i < fan->vertexList->getVertexCount(); ++i) {
            const kx::Vec3<float>& p = fan->vertexList->getPosition(i);
            if (std::abs(p.x - x) < 1e-5f && std::abs(p.y - y) < 1e-5f && std::abs(p.z - z) < 1e-5f) return true;
        }
        return false;
    };
    EXPECT_TRUE(has(0, 0, 0));
    EXPECT_TRUE(has(0, 1, 0));
    // The outer corners must be gone. Without this, a mesh that was never refined would also pass
    // the two checks above.
    EXPECT_FALSE(has(2, 1, 0));
    EXPECT_FALSE(has(-1, 0, 0));
}

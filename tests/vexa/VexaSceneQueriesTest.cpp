/*
 * Tests the kx helpers that answer questions about a whole scene: render flags, node lookup,
 * visibility, animation, shading groups, render scripts and subdivision. Tests set up a small
 * scene with VEL, look up the path or node, and compare the answer with the log or with the
 * commands the helper itself sent. The host session and the subdivision face pool are shared
 * state. Table tests therefore rebuild the scene or undo their changes between cases, and pool
 * memory is released once its faces have been read.
 */
#include "vexa/VexaHelpers.h"

#include "VexaTest.h"

#include "scene/SubdivFace.h"
#include "support/SubdivMeshFixture.h"

#include "vexa/VAnim.h"
#include "vexa/VGeometry.h"
#include "vexa/VGlobal.h"
#include "vexa/VMesh.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using kx::RenderStats;
using vexatest::VexaTest;

class VexaSceneQueries : public VexaTest {
protected:
    // Releases the pool even when a test stopped early at a failed assertion, so no faces carry
    // over into the next test. The base class takes down its part last.
    void TearDown() override {
        SubdivFacePool::release();
        VexaTest::TearDown();
    }
    // A fresh scene built by `script`.
    void rebuild(const std::string& script) {
        // The reset lets each case use the same node names again. Nodes and paths have to be
        // looked up after this call, not kept from the scene before.
        vexahost::Session::resetScene();
        vel(script);
    }
    // The texts VEL received since `from`.
    static std::vector<std::string> sentSince(size_t from) {
        // The log is a live reference that grows with each command, so the tail is copied out. The
        // start index must come from an earlier size of the same log, with no reset of it in
        // between.
        const auto& log = vexahost::Session::velLog();
        return std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(from), log.end());
    }
    // A null object becomes the text "null", so tables can expect a miss by name and no function
    // set is built on an empty object.
    std::string nameOf(const VObject& node) { return node.isNull() ? "null" : VFnDependencyNode(node).name().str(); }
};

TEST_F(VexaSceneQueries, RenderFlagsFollowTheShapesAttributes) {
    struct Case {
        const char* what;
        const char* script;
        uint32_t flags;
    };
    // The expected values can be followed bit by bit. Turning doubleSided off and opposite on
    // moves 0x4EDF7 to 0x4EEF7: bit 0x100 goes and 0x200 comes. The five host switches set to 0
    // clear five bits, 0x67 in all, giving 0x4ED90. In the last case eight added attributes are
    // off and clear eight bits, while kxrStaticGI defaults to 1 and sets 0x1000, which gives
    // 0x01167.
    const Case cases[] = {
        {"no render attributes at all", "createNode transform -n s", 0x4EDF7},
        {"a mesh at its defaults", "polyCube -n s", 0x4EDF7},
        {"one-sided, opposite", "polyCube -n s; setAttr sShape.doubleSided 0; setAttr sShape.opposite 1", 0x4EEF7},
        {"double-sided: opposite is not read", "polyCube -n s; setAttr sShape.opposite 1", 0x4EDF7},
        {"host switches off",
         "polyCube -n s; setAttr sShape.primaryVisibility 0; setAttr sShape.castsShadows 0;"
         "setAttr sShape.receiveShadows 0; setAttr sShape.visibleInReflections 0; setAttr sShape.visibleInRefractions 0;"
         "setAttr sShape.motionBlur 1",
         0x4ED90},
        {"renderer switches flipped",
         "polyCube -n s; addAttr -ln kxrVisibleInFG -at bool sShape; addAttr -ln kxrCastGI -at bool sShape;"
         "addAttr -ln kxrReceiveGI -at bool sShape; addAttr -ln kxrStaticGI -at bool -dv 1 sShape;"
         "addAttr -ln kxrSmoothGI -at bool sShape; addAttr -ln kxrCastOcclusion -at bool sShape;"
         "addAttr -ln kxrSelfOcclusion -at bool sShape; addAttr -ln kxrReceiveOcclusion -at bool sShape;"
         "addAttr -ln smoothShading -at bool sShape",
         0x01167},
    };
    for (const Case& c : cases) {
        rebuild(c.script);
        // polyCube makes a transform s with a shape sShape, and the attributes sit on the shape.
        // The script without a cube has only the transform to ask.
        const bool mesh = std::string(c.script).find("polyCube") != std::string::npos;
        RenderStats stats;
        (void)logOf([&] { stats = kx::readRenderStats(node(mesh ? "sShape" : "s")); });
        EXPECT_EQ(stats.flags, c.flags) << c.what;
    }
}

TEST_F(VexaSceneQueries, NodesAreFoundByNameThenByWildcard) {
    vel("createNode transform -n \"rig:leftarm\"; createNode lambert -n mat");
    struct Case {
        const char* name;
        const char* found;
        int wildcardLines;
    };
    // An exact name is found without a retry, and an attribute after the dot is ignored. For
    // rig:arm to reach rig:leftarm, the wildcard has to stand between the namespace and the name;
    // in front of the whole text it would not match. A name that matches nothing even then gives a
    // null object after the same single message.
    const Case cases[] = {
        {"mat", "mat", 0},
        {"mat.color", "mat", 0},
        {"rig:arm", "rig:leftarm", 1},
        {"arm", "rig:leftarm", 1},
        {"nothing", "null", 1},
    };
    for (const Case& c : cases) {
        VObject node;
        const std::string log = logOf([&] { node = kx::findNodeByName(c.name); });
        EXPECT_EQ(nameOf(node), c.found) << c.name;
        EXPECT_EQ(testsupport::countOf(log, std::string("[ERROR]    ") + c.name +
                                                " is not found, or not unique, adding wildcard.\n"),
                  c.wildcardLines)
            << c.name;
        // Counting line breaks counts all lines, so an extra message of any wording would be
        // noticed.
        EXPECT_EQ(testsupport::countOf(log, "\n"), c.wildcardLines) << c.name << ": nothing else is logged";
    }
}

TEST_F(VexaSceneQueries, FullPathNamesPickTheInstanceThatHoldsTheName) {
    // boxShape gets two paths, |box|boxShape and |other|boxShape, and the joint-like name
    // rig:leftarm also hangs in two places.
    vel("polyCube -n box; createNode transform -n other; parent -add boxShape other; createNode lambert -n mat;"
        "createNode transform -n \"rig:leftarm\"; createNode transform -n side; parent -add \"rig:leftarm\" side");
    struct Case {
        const char* name;
        bool found;
        const char* path;
    };
    // The bare boxShape fits both instances and yields the first, while other|boxShape singles out
    // the second. mat exists but has no DAG path, so it fails as a missing name does.
    const Case cases[] = {
        {"box", true, "|box"},
        {"boxShape", true, "|box|boxShape"},
        {"other|boxShape", true, "|other|boxShape"},
        {"missing", false, ""},
        {"mat", false, ""},
        {"rig:arm", false, ""},
    };
    for (const Case& c : cases) {
        std::string path, error;
        bool found = false;
        (void)logOf([&] { found = kx::findFullPathName(c.name, path, &error); });
        EXPECT_EQ(found, c.found) << c.name;
        // The path is checked only on success. After a failure only the presence of a reason
        // counts here; two exact texts follow below.
        if (c.found) EXPECT_EQ(path, c.path) << c.name;
        else EXPECT_FALSE(error.empty()) << c.name;
    }
    std::string path, error;
    (void)logOf([&] {
        EXPECT_FALSE(kx::findFullPathName("missing", path, &error));
        // The reason is optional, and leaving it out must not change the answer.
        EXPECT_FALSE(kx::findFullPathName("missing", path)) << "no place for the reason";
    });
    EXPECT_EQ(error, "Can't find object missing");
    // Found by wildcard, but no instance's path holds the name asked for.
    (void)logOf([&] { EXPECT_FALSE(kx::findFullPathName("rig:arm", path, &error)); });
    EXPECT_EQ(error, "No DAG path of object rig:arm holds its name");
}

TEST_F(VexaSceneQueries, TheOptionsNodeMustHaveTheOptionsType) {
    // Starts true, so the helper has to clear it.
    bool found = true;
    VObject options;
    const std::string missing = logOf([&] { found = kx::findOptionsNode(options); });
    EXPECT_FALSE(found);
    // Only the first line is compared in full, since a debug line accompanies it; the next check
    // counts that one.
    EXPECT_EQ(missing.substr(0, missing.find('\n')), "[ERROR]    Node NimbalRenderOptions not found");
    EXPECT_EQ(testsupport::countOf(missing, "[DEBUG]    "), 1) << missing;

    // Now the name exists on a transform. Nothing is logged, because the lookup itself worked; the
    // refusal rests on the node's type alone.
    vel("createNode transform -n NimbalRenderOptions");
    EXPECT_EQ(logOf([&] { found = kx::findOptionsNode(options); }), "");
    EXPECT_FALSE(found) << "a node of another type";
}

TEST_F(VexaSceneQueries, ProjectPathsAreResolvedAgainstTheProjectFolder) {
    // The backslash is escaped twice, once for C++ and once for VEL: four in this source are two
    // in the VEL literal and one in the returned path. The assertion below confirms this before
    // the cases depend on it.
    vel("global proc string kxrGetProjectDir() { return \"C:\\\\proj\"; }");
    ASSERT_EQ(vel("kxrGetProjectDir"), "C:\\proj");
    struct Case {
        const char* path;
        bool slash;
        const char* resolved;
    };
    // Two leading slashes or backslashes stand for the project folder, and backslashes become
    // slashes everywhere. "//maps" with a final slash wanted thus becomes C:/proj, /maps and /. A
    // slash already at the end is not doubled, and "//" alone or an empty path comes back as it
    // was.
    const Case cases[] = {
        {"//textures\\wood.tif", false, "C:/proj/textures/wood.tif"},
        {"\\\\textures\\wood.tif", false, "C:/proj/textures/wood.tif"},
        {"//maps", true, "C:/proj/maps/"},
        {"//", false, "//"},
        {"C:\\a\\b", true, "C:/a/b/"},
        {"C:\\a\\b", false, "C:/a/b"},
        {"/abs/x/", true, "/abs/x/"},
        {"", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(kx::resolveProjectPath(c.path, c.slash), c.resolved) << c.path;

    // When the procedure fails the path is kept.
    vel("global proc string kxrGetProjectDir() { return `noSuchCommand`; }");
    std::string resolved;
    const std::string log = logOf([&] { resolved = kx::resolveProjectPath("//textures\\wood.tif", false); });
    // Only the project folder is left out after the failure: the backslash is still turned into a
    // slash and the two leading slashes remain.
    EXPECT_EQ(resolved, "//textures/wood.tif");
    EXPECT_EQ(log.substr(0, log.find('\n')), "[ERROR]    kxrGetProjectDir failed");
}

TEST_F(VexaSceneQueries, FramesPerSecondFollowTheTimeUnit) {
    struct Case {
        int unit;
        float fps;
    };
    // Units 0 and 99 give 24, the same as unit 6, so a unit without a rate of its own falls back
    // to 24. The comparison is exact, which means that the fractions must be computed in float as
    // they are written here.
    const Case cases[] = {{6, 24}, {8, 30}, {99, 24}, {0, 24}, {1, 1.0f / 3600.0f}, {2, 1.0f / 60.0f},
                          {12, 2}, {23, 75}, {33, 375}, {42, 6000}};
    for (const Case& c : cases) {
        // The helper takes no argument and learns the unit from the host's time settings. If the
        // host refused the time, the previous case's unit would still apply, hence the assertion.
        ASSERT_TRUE(VAnimControl::setCurrentTime(VTime(1.0, c.unit)));
        EXPECT_EQ(kx::getFramesPerSecond(), c.fps) << "unit " << c.unit;
    }
}

TEST_F(VexaSceneQueries, TimeAndProcessors) {
    kx::setViewFrame(12.5f);
    // 12.5 is exact in float and in double, so the frame can be compared without a tolerance.
    EXPECT_EQ(VAnimControl::currentTime().value(), 12.5);
    // The standard lets hardware_concurrency return 0 when the count is unknown; the helper must
    // still report at least one processor.
    EXPECT_EQ(kx::getProcessorCount(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

TEST_F(VexaSceneQueries, APathIsVisibleWhenEveryLevelAndItsLayerShowIt) {
    // The finished path is |gp|parent|box|boxShape. layer1 affects nothing until a case connects
    // its drawInfo.
    const std::string scene = "createNode transform -n gp; createNode transform -n parent -p gp; polyCube -n box;"
                              "parent box parent; createNode displayLayer -n layer1;";
    struct Case {
        const char* what;
        const char* script;
        bool visible;
    };
    // Hiding any level hides the shape, and so does a hidden layer attached as high up as gp. Of
    // the layer display types tried, 1 hides and 2 does not. In the last case drawOverride is
    // driven by a transform, not a display layer, so that connection has no say.
    const Case cases[] = {
        {"everything shown", "", true},
        {"hidden grandparent", "setAttr gp.visibility 0", false},
        {"parent out of its level of detail", "setAttr parent.lodVisibility 0", false},
        {"a templated node still counts as shown", "setAttr parent.template 1", true},
        {"in a shown layer", "connectAttr layer1.drawInfo box.drawOverride", true},
        {"in a template layer", "connectAttr layer1.drawInfo box.drawOverride; setAttr layer1.displayType 1", false},
        {"in a reference layer", "connectAttr layer1.drawInfo box.drawOverride; setAttr layer1.displayType 2", true},
        {"in a hidden layer", "connectAttr layer1.drawInfo gp.drawOverride; setAttr layer1.visibility 0", false},
        {"driven by another kind of node", "connectAttr parent.message box.drawOverride", true},
    };
    for (const Case& c : cases) {
        rebuild(scene + c.script);
        EXPECT_EQ(kx::isPathVisible(hosttest::pathNamed("|gp|parent|box|boxShape")), c.visible) << c.what;
    }
}

TEST_F(VexaSceneQueries, ANodeIsVisibleUnlessHiddenOrTemplated) {
    struct Case {
        const char* script;
        bool visible;
    };
    // The template case differs from isPathVisible: there a templated parent still counts as
    // shown, here a templated node does not.
    const Case cases[] = {{"", true},
                          {"setAttr t.visibility 0", false},
                          {"setAttr t.lodVisibility 0", false},
                          {"setAttr t.template 1", false}};
    for (const Case& c : cases) {
        rebuild(std::string("createNode transform -n t;") + c.script);
        EXPECT_EQ(kx::isNodeVisible(node("t")), c.visible) << c.script;
    }
}

TEST_F(VexaSceneQueries, AnimationIsTheHostsAnswerOrComesFromParentsRigidBodiesAndTweaks) {
    struct Case {
        const char* what;
        const char* script;
        const char* path;
        bool animated;
    };
    // The third case expects true with nothing keyed: a transform that has a parent and inherits
    // from it counts as animated. Switching inheritsTransform off on child turns the answer
    // around. In the last case the curve is on box, and the shape is reported because its parents
    // are checked.
    const Case cases[] = {
        {"a still top transform", "", "|top", false},
        {"a keyed transform", "createNode animCurveTL -n curve; connectAttr curve.outColorR top.tx", "|top", true},
        {"a child transform inherits its parent's", "", "|top|child", true},
        {"unless it does not inherit", "setAttr child.inheritsTransform 0", "|top|child", false},
        {"a still mesh", "", "|top|child|box|boxShape", false},
        {"a shape under a keyed parent, parents checked",
         "setAttr child.inheritsTransform 0; createNode animCurveTL -n curve; connectAttr curve.outColorR box.tx",
         "|top|child|box|boxShape", true},
    };
    // box is set not to inherit. As a transform with a parent it would otherwise count as
    // animated, just as child does, and the still mesh could not be expected to answer false.
    const std::string scene = "createNode transform -n top; createNode transform -n child -p top; polyCube -n box;"
                              "parent box child; setAttr box.inheritsTransform 0;";
    for (const Case& c : cases) {
        rebuild(scene + c.script);
        EXPECT_EQ(kx::isPathAnimated(hosttest::pathNamed(c.path), true), c.animated) << c.what;
    }
    rebuild(scene);
    const size_t from = vexahost::Session::velLog().size();
    EXPECT_TRUE(kx::isObjectAnimated(hosttest::nodeNamed("child"), false));
    // One query is enough here. Once the parent has settled the answer, the rigid body and tweak
    // questions are not sent.
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{"listRelatives -ap |top|child"}));
    EXPECT_FALSE(kx::isObjectAnimated(hosttest::nodeNamed("boxShape"), false));
    vel("createNode lambert -n mat");
    EXPECT_FALSE(kx::isObjectAnimated(hosttest::nodeNamed("mat"), true)) << "not a DAG node";

    vel("createNode animCurveTL -n curve; connectAttr curve.outColorR mat.diffuse");
    // The test is per attribute: the curve on diffuse leaves color unaffected, and a missing
    // attribute answers false with the usual debug line.
    EXPECT_TRUE(kx::isAttributeAnimated(node("mat"), "diffuse"));
    EXPECT_FALSE(kx::isAttributeAnimated(node("mat"), "color"));
    EXPECT_EQ(logOf([&] { EXPECT_FALSE(kx::isAttributeAnimated(node("mat"), "nope")); }),
              "[DEBUG]    mat has no attribute nope!\n");
    // mat answered false as an object before the curve was connected. With the curve on diffuse, a
    // selection that holds it now counts as animated.
    VSelectionList list;
    ASSERT_TRUE(list.add("mat"));
    EXPECT_TRUE(kx::isSelectionAnimated(list, false));
}

TEST_F(VexaSceneQueries, TheAnimationTestsAskVelInTheirOwnWords) {
    vel("polyCube -n box");
    size_t from = vexahost::Session::velLog().size();
    EXPECT_FALSE(kx::isPathAnimated(hosttest::pathNamed("|box"), false));
    // When every answer is no, all three questions are asked, in this order: the parents, rigid
    // bodies on the transform, and tweaks on the shape below it.
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{"listRelatives -ap |box", "listConnections -type rigidBody |box",
                                                         "listConnections -type tweak |box|boxShape"}));

    vel("createNode transform -n top; parent box top");

    from = vexahost::Session::velLog().size();
    EXPECT_FALSE(kx::isVisibilityAnimated(hosttest::pathNamed("|top|box|boxShape"), 1, 10));
    // The path given is the shape's, but the questions go to its transform |top|box. The times 1
    // and 10 are written with six decimals, and without a shatter attribute the list ends after
    // three commands.
    EXPECT_EQ(sentSince(from),
              (std::vector<std::string>{"attributeExists(\"shatter\", \"|top|box\");",
                                        "keyframe -time \"1.000000:10.000000\" -attribute visibility -query "
                                        "-keyframeCount |top|box;",
                                        "listConnections -s 1 |top|box.visibility;"}));

    vel("addAttr -ln shatter -at bool box");
    from = vexahost::Session::velLog().size();
    EXPECT_FALSE(kx::isVisibilityAnimated(hosttest::pathNamed("|top|box|boxShape"), 2, 3.5f));
    EXPECT_EQ(sentSince(from).size(), 5u) << "the shatter attribute is asked too";
    // A curve on the transform's visibility is enough for a yes.
    vel("createNode animCurveTU -n fade; connectAttr fade.outColorR box.visibility");
    EXPECT_TRUE(kx::isVisibilityAnimated(hosttest::pathNamed("|top|box|boxShape"), 1, 10));
}

TEST_F(VexaSceneQueries, VisibilityAnimationIsNotTestedOnNamesOverTheLimit) {
    // The transform's full name, "|" + group + "|box", is 7,801 characters.
    const std::string group(7796, 'g');
    vel("polyCube -n box; createNode transform -n " + group + "; parent box " + group);
    size_t from = vexahost::Session::velLog().size();
    bool animated = true;
    EXPECT_EQ(logOf([&] { animated = kx::isVisibilityAnimated(hosttest::pathNamed("boxShape"), 1, 2); }),
              "[WARNING]  Object name too long. Object could not be visibility animation tested.\n");
    EXPECT_FALSE(animated);
    // No command may go out for such a name. The false above then means "not tested", and the
    // warning is the only sign of that.
    EXPECT_TRUE(sentSince(from).empty());

    // One shorter, the commands are built.
    vel("rename " + group + " " + group.substr(1));
    from = vexahost::Session::velLog().size();
    EXPECT_EQ(logOf([&] { animated = kx::isVisibilityAnimated(hosttest::pathNamed("boxShape"), 1, 2); }), "");
    EXPECT_FALSE(animated);
    EXPECT_EQ(sentSince(from).size(), 3u);
}

TEST_F(VexaSceneQueries, ShadingGroupsOfMeshInstancesAndOtherShapes) {
    // The mesh has two instances, with woodSG on |box|boxShape and redSG on |other|boxShape. The
    // set called picked is no shading group and must not be mistaken for one. Taking the shape out
    // of initialShadingGroup leaves only the two groups under test.
    vel("polyCube -n box; createNode transform -n other; parent -add boxShape other;"
        "sets -renderable true -empty -name woodSG; sets -renderable true -empty -name redSG;"
        "sets -empty -name picked; sets -add picked box; sets -fe redSG |other|boxShape; sets -add woodSG |box|boxShape;"
        "sets -rm initialShadingGroup boxShape");
    const VFnMesh mesh(hosttest::nodeNamed("boxShape"));
    EXPECT_EQ(nameOf(kx::findMeshShadingGroup(mesh, 0)), "woodSG");
    EXPECT_EQ(nameOf(kx::findMeshShadingGroup(mesh, 1)), "redSG");
    VObject none;
    // The mesh has instances 0 and 1 only, so index 2 finds nothing: a null object comes back and
    // the error names the shape.
    EXPECT_EQ(logOf([&] { none = kx::findMeshShadingGroup(mesh, 2); }),
              "[ERROR]    Cannot find a shading group for object boxShape\n");
    EXPECT_TRUE(none.isNull());

    VObjectArray shaders;
    kx::getConnectedShaders(hosttest::pathNamed("|other|boxShape"), shaders);
    ASSERT_EQ(shaders.length(), 1u) << "instance 0 is asked";
    EXPECT_EQ(nameOf(shaders[0]), "woodSG");

    // Other shapes reach their engine through "instObjGroups".
    vel("nurbsPlane -n patch; sets -fe redSG patchShape");
    // Confirms the wiring that the next lookup depends on, so a failure there can be told from a
    // faulty set-up.
    EXPECT_TRUE(hosttest::plugNamed("patchShape.instObjGroups[0]").isConnected());
    EXPECT_EQ(nameOf(kx::findInstanceShadingGroup(node("patchShape"), 0)), "redSG");
    kx::getConnectedShaders(hosttest::pathNamed("patchShape"), shaders);
    // getConnectedShaders does not clear the array. A caller that reuses one must expect earlier
    // results to stay in front.
    ASSERT_EQ(shaders.length(), 2u) << "appended";
    EXPECT_EQ(nameOf(shaders[1]), "redSG");
    vel("createNode transform -n empty");
    EXPECT_EQ(logOf([&] { none = kx::findInstanceShadingGroup(node("empty"), 0); }),
              "[ERROR]    Cannot find a shading group for object empty\n");
    EXPECT_TRUE(none.isNull());
}

TEST_F(VexaSceneQueries, SubdivisionSurfacesFindTheirShadingGroup) {
    vel("polyCube -n box; polyToSubdiv -n smooth box; sets -renderable true -empty -name subSG;"
        "sets -fe subSG smoothShape");
    const VFnSubd subd(hosttest::nodeNamed("smoothShape"));
    EXPECT_EQ(nameOf(kx::findSubdivShadingGroup(subd, 0)), "subSG");
}

TEST_F(VexaSceneQueries, RenderScriptsRunWhenSetAndAFailureOnlyLogs) {
    // Completes the attribute name: "preRender" becomes defaultRenderGlobals.preRenderVel.
    auto attribute = [](const char* base) { return std::string(base) + "Vel"; };
    struct Case {
        const char* attribute;
        void (*run)();
        const char* failure;
    };
    const Case cases[] = {
        {"preRender", kx::runPreRenderFrameCommand, "Pre Render Frame"},
        {"postRender", kx::runPostRenderFrameCommand, "Post Render Frame"},
        {"preRenderLayer", kx::runPreRenderLayerCommand, "Pre Render Layer"},
        {"postRenderLayer", kx::runPostRenderLayerCommand, "Post Render Layer"},
    };
    for (const Case& c : cases) {
        const std::string plug = "defaultRenderGlobals." + attribute(c.attribute);
        size_t from = vexahost::Session::velLog().size();
        EXPECT_EQ(logOf(c.run), "") << c.attribute;
        EXPECT_TRUE(sentSince(from).empty()) << c.attribute << ": nothing runs without a script";

        // The script leaves a node behind as proof that it ran. The node is deleted again so that
        // the next command's proof starts from nothing.
        vel("setAttr -type \"string\" " + plug + " \"createNode transform -n ran\"");
        from = vexahost::Session::velLog().size();
        EXPECT_EQ(logOf(c.run), "") << c.attribute;
        EXPECT_EQ(vel("objExists ran"), "1") << c.attribute;
        vel("delete ran");

        vel("setAttr -type \"string\" " + plug + " \"noSuchCommand\"");
        // A failing script costs one error line and nothing more; the call returns normally.
        EXPECT_EQ(logOf(c.run), std::string("[ERROR]    Error executing ") + c.failure + " VEL Command\n")
            << c.attribute;
        // Clears the failing script so that it does not stay set while the remaining commands are
        // tested.
        vel("setAttr -type \"string\" " + plug + " \"\"");
    }
}

TEST_F(VexaSceneQueries, RenderLayersAreListed) {
    vel("createRenderLayer -n lit; createRenderLayer -n shadowOnly");
    VStringArray layers;
    kx::listRenderLayers(layers);
    std::vector<std::string> names;
    for (unsigned i = 0; i < layers.length(); ++i) names.push_back(layers[i].str());
    // The layer that is always present comes first, followed by the others in the order they were
    // created.
    EXPECT_EQ(names, (std::vector<std::string>{"defaultRenderLayer", "lit", "shadowOnly"}));
}

TEST_F(VexaSceneQueries, TheSubdivisionDriverRefinesLevelsUpToFive) {
    struct Case {
        int32_t depth;
        int32_t levels;
    };
    // The requested depth is held between 1 and 5: 9 is cut to 5, and 0 still refines once.
    for (const Case& c : {Case{2, 2}, Case{9, 5}, Case{0, 1}}) {
        std::vector<SubdivFace> faces = testsupport::buildFaces(testsupport::cube());
        kx::refineSubdivisionPatches(faces.data(), static_cast<int32_t>(faces.size()), c.depth, true, false);
        size_t leaves = 0;
        std::vector<SubdivFace*> found;
        for (SubdivFace& face : faces) {
            // found is passed again for each face without being cleared here, so collectLeaves has
            // to start it afresh. If it appended, earlier leaves would be counted twice.
            face.collectLeaves(found);
            leaves += found.size();
            for (const SubdivFace* leaf : found) EXPECT_EQ(leaf->level, c.levels) << "depth " << c.depth;
        }
        // Each level splits a face into four. The cube's six faces therefore give 6 * 4 = 24
        // leaves at level 1, 96 at level 2 and 6,144 at level 5.
        EXPECT_EQ(leaves, 6u << (2 * c.levels)) << "depth " << c.depth;
        SubdivFacePool::release();
    }
    // Without faces the driver must return at once, even though the count says 4.
    kx::refineSubdivisionPatches(nullptr, 4, 2, true, false);
}

TEST_F(VexaSceneQueries, TheSubdivisionDriverKeepsUVsLinearWhenAsked) {
    // The shared edge's point: the middle of its ends' UVs when linear, the
    // smoothed UV otherwise.
    for (bool linear : {true, false}) {
        std::vector<SubdivFace> faces = testsupport::buildFaces(testsupport::strip());
        kx::refineSubdivisionPatches(faces.data(), 2, 1, true, linear);
        // The point belongs to a child made by the refinement, so it is read before the pool is
        // released below.
        const SubdivPoint& edge = faces[0].children[1].corners[2].point;
        // The two expected values lie 0.0375 apart, far more than the tolerance, so one mode
        // cannot pass for the other.
        EXPECT_NEAR(edge.u, linear ? 0.65f : 0.6125f, 1e-6f) << (linear ? "linear" : "smoothed");
        SubdivFacePool::release();
    }
}

} // namespace

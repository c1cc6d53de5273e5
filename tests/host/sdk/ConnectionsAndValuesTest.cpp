// What connectAttr and setAttr refuse, cycles, instances of the world
// matrices, render layers and the plug-in's user-interface procedures.
#include "HostTestSupport.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

using hosttest::HostTest;
using hosttest::PluginTest;

// Searches all the messages the session currently holds for one of this kind that contains the
// text. A message left by an earlier step matches too, so a test for absence has to start from
// cleared records.
bool messageContains(vexahost::HostMessage::Kind kind, const std::string& text) {
    const auto& messages = vexahost::Session::messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const auto& m) { return m.kind == kind && m.text.find(text) != std::string::npos; });
}

TEST_F(HostTest, ConnectionsAndValuesTheHostRefuses) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A compound plug and its children exclude each other as destinations: with mat.color
    // connected, mat.colorR is refused, and the reverse holds too. These errors name plugs by
    // their short names, such as mat.cr. In the last case the box and two instances give the shape
    // three world matrices, so index 7 names none of them.
    const Case cases[] = {
        {"connectAttr tex.fileTextureName mat.diffuse", "are not compatible"},
        {"connectAttr mat.diffuse tex.fileTextureName", "are not compatible"},
        {"connectAttr box.worldMatrix[0] mat.diffuse", "are not compatible"},
        {"connectAttr box.matrix tex.fileTextureName", "are not compatible"},
        {"connectAttr lambert1.outColor mat.color; connectAttr lambert1.outColorR mat.colorR",
         "its parent 'mat.c' already has an incoming connection from 'lambert1.oc'"},
        {"connectAttr lambert1.outColorG mat.colorR; connectAttr lambert1.outColor mat.color",
         "its child 'mat.cr' already has an incoming connection from 'lambert1.ocg'"},
        {"setAttr box.rotateOrder 9", "9 is not a value of the enum attribute 'box.ro' (xyz=0, yzx=1"},
        {"setAttr box.rotateOrder 1.5", "1.5 is not a value of the enum attribute"},
        {"instance box; instance box; getAttr boxShape.worldMatrix[7]", "boxShape has 3 instance(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vexahost::Session::resetScene();
        vel("polyCube -n box; createNode lambert -n mat; createNode file -n tex");
        std::string error = velError(c.text);
        // The whole error is streamed out on a mismatch, since the check looks for just a fragment
        // of it.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(HostTest, ConnectionsValuesAndLayersTheHostAccepts) {
    struct Case {
        const char* text;
        const char* result;
    };
    // With -f the new connection takes the place of the one that conflicts with it. After
    // lambert1.outColorB is forced into mat.colorR, the connection into the parent is gone, and
    // listing mat.color reports the source of its child. Deleting the current render layer makes
    // the default layer current again.
    const Case cases[] = {
        {"instance box; instance box; getAttr -s boxShape.worldMatrix", "3"},
        {"connectAttr lambert1.outColor mat.color; connectAttr -f lambert1.outColorB mat.colorR;"
         "listConnections -p true mat.colorR", "lambert1.outColorB"},
        {"connectAttr lambert1.outColor mat.color; connectAttr -f lambert1.outColorB mat.colorR;"
         "listConnections -p true mat.color", "lambert1.outColorB"},
        {"createRenderLayer -n second box; editRenderLayerGlobals -crl second; editRenderLayerGlobals -q -crl", "second"},
        {"createRenderLayer -n second box; editRenderLayerGlobals -crl second; delete second;"
         "editRenderLayerGlobals -q -currentRenderLayer", "defaultRenderLayer"},
    };
    // What the host accepted before and still accepts (the loop's read
    // stops at the plug being read).
    const Case kept[] = {
        {"instance box; getAttr boxShape.worldMatrix[1]", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},
        {"setAttr box.rotateOrder 5; getAttr box.rotateOrder", "5"},
        {"connectAttr box.translateX mat.diffuse; connectAttr mat.diffuse box.translateX; getAttr box.translateX", "0.8"},
    };
    // Both tables run through the same loop, with the kept cases last. The cycle case is the final
    // one, so no later scene reset comes between its warning and the check after the loop. In that
    // case the read goes from box.translateX to mat.diffuse, finds its source already being read,
    // and falls back on the diffuse value 0.8.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(kept), std::end(kept));
    for (const Case& c : all) {
        SCOPED_TRACE(c.text);
        vexahost::Session::resetScene();
        vel("polyCube -n box; createNode lambert -n mat");
        EXPECT_EQ(vel(c.text), c.result);
    }
    // The loop is made and named in a warning.
    EXPECT_TRUE(messageContains(vexahost::HostMessage::kWarning,
                                "The connection from 'mat.dc' to 'box.tx' closes a cycle"));
}

TEST_F(HostTest, PluginUserInterfaceComesAndGoesWithIt) {
    {
        vexahost::LoadedPlugin plugin;
        std::string error;
        ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
        EXPECT_TRUE(messageContains(vexahost::HostMessage::kInfo, "hostTestUI 1"));
        // The closing message must not appear while the plug-in is still loaded, so its absence is
        // checked before the unload.
        EXPECT_FALSE(messageContains(vexahost::HostMessage::kInfo, "hostTestUI 0"));
        ASSERT_TRUE(plugin.unload(error)) << error;
        EXPECT_TRUE(messageContains(vexahost::HostMessage::kInfo, "hostTestUI 0"));
    }
    // Batch runs have no user interface to make.
    vexahost::Session::clearRecords();
    // Batch mode belongs to the session and not to the plug-in, so it is set before the load and
    // switched off again at the end for the tests that follow.
    vexahost::Session::setBatch(true);
    vexahost::LoadedPlugin plugin;
    std::string error;
    ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
    EXPECT_FALSE(messageContains(vexahost::HostMessage::kInfo, "hostTestUI"));
    ASSERT_TRUE(plugin.unload(error));
    vexahost::Session::setBatch(false);
}

// Each node's output feeds the other's input, so the second connection closes the loop. The result
// of the final read is discarded: what counts is that evaluation returns at all.
TEST_F(PluginTest, CycleThroughComputedPlugsIsWarnedAndReadsFinish) {
    vel("createNode hostTestNode -n a; createNode hostTestNode -n b; connectAttr a.output b.input");
    vel("connectAttr b.output a.input");
    EXPECT_TRUE(messageContains(vexahost::HostMessage::kWarning, "The connection from 'b.out' to 'a.in' closes a cycle"));
    (void)vexahost::Session::run("getAttr a.output");
}

TEST_F(HostTest, StartupScriptHasTheUserInterfaceStub) {
    // The script has to be sourced first, as it defines the procedure called next. An empty result
    // means that both calls ran and returned nothing.
    vel(std::string("sourceFile(\"") + HOST_STARTUP_SCRIPT + "\")");
    EXPECT_EQ(vel("kxrUserInterface(true); kxrUserInterface(false)"), "");
}

} // namespace

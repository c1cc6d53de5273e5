// Set membership as connections: the set commands, connectAttr and
// disconnectAttr, sets -q, VFnSet, VFnMesh::getConnectedShaders and
// listConnections all read and write the same connections.
#include "HostTestSupport.h"

#include "vexa/VMesh.h"

#include <iterator>
#include <vector>

namespace {

using hosttest::HostTest;
using hosttest::nodeNamed;

// The engine of every face of an instance: "redSG redSG - initialShadingGroup ...".
std::string faceEngines(const std::string& shape, unsigned instance) {
    VFnMesh mesh(nodeNamed(shape));
    VObjectArray shaders;
    VIntArray indices;
    if (!mesh.getConnectedShaders(instance, shaders, indices)) return "failed";
    std::string text;
    for (unsigned i = 0; i < indices.length(); ++i) {
        if (!text.empty()) text += ' ';
        text += indices[i] < 0 ? std::string("-") : VFnDependencyNode(shaders[static_cast<unsigned>(indices[i])]).name().str();
    }
    return text;
}

TEST_F(HostTest, SetMembershipIsMadeOfConnections) {
    struct Case {
        const char* script;  // after a cube "box" and two empty engines redSG, blueSG
        const char* query;
        const char* result;
    };
    const Case cases[] = {
        // The default engine holds a new shape through its instObjGroups.
        {"", "getAttr -s boxShape.instObjGroups", "1"},
        {"", "listConnections -p true boxShape.instObjGroups[0]", "initialShadingGroup.dagSetMembers[0]"},
        // Forcing into another engine moves the connection.
        {"sets -e -forceElement redSG boxShape", "listConnections boxShape.instObjGroups", "redSG"},
        {"sets -fe redSG boxShape", "listConnections -type shadingEngine boxShape", "redSG"},
        // connectAttr and disconnectAttr are membership.
        {"disconnectAttr boxShape.instObjGroups[0] initialShadingGroup.dagSetMembers[0];"
         "connectAttr boxShape.instObjGroups[0] blueSG.dagSetMembers[0]", "sets -q blueSG", "boxShape"},
        {"disconnectAttr boxShape.instObjGroups[0] initialShadingGroup.dagSetMembers[0]",
         "sets -isMember initialShadingGroup boxShape", "0"},
        // Faces are object groups of the instance; the rest stays where it was.
        {"sets -fe redSG box.f[0:3]", "listConnections boxShape.instObjGroups[0].objectGroups", "initialShadingGroup redSG"},
        {"sets -fe redSG box.f[0:3]", "sets -q redSG", "boxShape.f[0:3]"},
        {"sets -fe redSG box.f[0:3]", "sets -q initialShadingGroup", "boxShape.f[4:5]"},
        // An instance made later shares its first instance's sets.
        {"sets -fe redSG box.f[0]; instance -n copy box", "sets -q redSG", "box|boxShape.f[0] copy|boxShape.f[0]"},
        {"createNode transform -n other; parent -add boxShape other", "getAttr -s boxShape.instObjGroups", "2"},
        // A transform given to a shading engine stands for its shapes.
        {"sets -fe redSG box", "listConnections -type shadingEngine boxShape.instObjGroups", "redSG"},
        {"instance -n copy box; sets -fe redSG |copy", "sets -q redSG", "copy|boxShape"},
        // Other kinds of shape hold membership the same way.
        {"nurbsPlane -n patch", "listConnections -type shadingEngine patchShape.instObjGroups", "initialShadingGroup"},
        {"sets -empty -name picked; sets -add picked lambert1", "listConnections -p true lambert1.message", "picked.dnSetMembers[0]"},
    };
    // What the set commands answered before and still answer.
    const Case kept[] = {
        {"", "sets -q initialShadingGroup", "boxShape"},
        {"sets -fe redSG boxShape", "sets -q initialShadingGroup", ""},
        {"sets -remove initialShadingGroup boxShape", "listConnections boxShape.instObjGroups[0]", ""},
        {"sets -fe redSG box.f[1]; sets -fe blueSG box.f[1:2]", "sets -q redSG", ""},
        {"sets -fe redSG box.f[5]; sets -fe redSG boxShape", "sets -q redSG", "boxShape"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(kept), std::end(kept));
    for (const Case& c : all) {
        SCOPED_TRACE(std::string(c.script) + " / " + c.query);
        vexahost::Session::resetScene();
        vel("polyCube -n box; sets -renderable true -empty -name redSG; sets -renderable true -empty -name blueSG");
        if (*c.script) vel(c.script);
        EXPECT_EQ(vel(c.query), c.result);
    }
}

TEST_F(HostTest, ShaderLookupReadsTheMembershipConnections) {
    vel("polyCube -n box; sets -renderable true -empty -name redSG; sets -renderable true -empty -name blueSG");
    EXPECT_EQ(faceEngines("boxShape", 0), "initialShadingGroup initialShadingGroup initialShadingGroup "
                                          "initialShadingGroup initialShadingGroup initialShadingGroup");
    vel("connectAttr -f boxShape.instObjGroups[0] redSG.dagSetMembers[3]");
    // Two whole memberships: the later engine wins, as the commands never make.
    EXPECT_EQ(faceEngines("boxShape", 0), "redSG redSG redSG redSG redSG redSG");
    vel("disconnectAttr boxShape.instObjGroups[0] initialShadingGroup.dagSetMembers[0]");
    EXPECT_EQ(faceEngines("boxShape", 0), "redSG redSG redSG redSG redSG redSG");
    vel("sets -fe blueSG box.f[2]");
    EXPECT_EQ(faceEngines("boxShape", 0), "redSG redSG blueSG redSG redSG redSG");
    // VFnSet sees what the commands made, and its changes are connections.
    VFnSet blue(nodeNamed("blueSG"));
    VSelectionList members;
    ASSERT_TRUE(blue.getMembers(members, false));
    EXPECT_EQ(members.length(), 1u);
    ASSERT_TRUE(blue.addMember(nodeNamed("boxShape")));
    EXPECT_EQ(vel("listConnections boxShape.instObjGroups[0]"), "redSG blueSG");
    ASSERT_TRUE(VFnSet(nodeNamed("redSG")).removeMember(nodeNamed("boxShape")));
    EXPECT_EQ(faceEngines("boxShape", 0), "blueSG blueSG blueSG blueSG blueSG blueSG");
    vel("delete blueSG");
    EXPECT_EQ(faceEngines("boxShape", 0), "- - - - - -");
}

} // namespace

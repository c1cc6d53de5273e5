/*
 * Checks the point-cloud bake settings, a tree made of a list of bake targets and one components
 * record that holds the Lua settings. Each target nests its own light links. The tests first check
 * every record against a table of members and defaults, then follow a filled tree through
 * assignment to see that nested values arrive and that the result shares nothing with its source.
 */
#include "config/PointCloudBakeSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using settingstest::expectMembers;
using settingstest::MemberRow;

TEST(PointCloudBakeSettings, MembersDefaultsAndHelpTexts) {
    const MemberRow settings[] = {{"targets", ""}, {"PointCloudBakeComponents", ""}};
    const MemberRow components[] = {{"lua", "1"}, {"LUASettings", "", "LUA settings. Only valid if lua = true"}};
    const MemberRow target[] = {
        {"input", ""}, {"outputFile", ""}, {"sourceType", "PointCloudFile"}, {"LightLinks", ""}};
    kx::PointCloudBakeSettings s;
    expectMembers(s, "PointCloudBakeSettings", settings);
    // Comparing addresses shows that the registered name leads to the object's own field, although
    // the name and the field are spelled with different capitals.
    EXPECT_EQ(s.findMember("PointCloudBakeComponents"), &s.pointCloudBakeComponents);
    EXPECT_TRUE(s.targets.empty());
    // The prototype tells which element type the list holds even while the list is empty.
    EXPECT_EQ(s.targets.getPrototype()->getName(), "PCBakeTarget");
    expectMembers(s.pointCloudBakeComponents, "PointCloudBakeComponents", components);
    EXPECT_EQ(s.pointCloudBakeComponents.findMember("LUASettings"), &s.pointCloudBakeComponents.luaSettings);
    kx::PCBakeTarget t;
    expectMembers(t, "PCBakeTarget", target);
    EXPECT_EQ(t.findMember("LightLinks"), &t.lightLinks);
    EXPECT_FALSE(t.lightLinks.enabled.value);
}

TEST(PointCloudBakeSettings, LuaSettingsKeepTheBaseTypeNameAndRepeatItsHelp) {
    // The expected text is taken from the base record, so the two help entries cannot drift apart
    // unnoticed. It needs a named string because the row keeps only the c_str() pointer, which
    // must stay valid until expectMembers has run.
    const std::string scriptHelp = kx::LuaSettings().helpTexts().at("scriptFile");
    const MemberRow rows[] = {
        {"scriptFile", "", scriptHelp.c_str()},
        {"outputType", "Mono", "Whether LUA output is monocrome or RGB (determines how the data is stored to file)"},
    };
    expectMembers(kx::PCLuaSettings(), "LUASettings", rows);
}

TEST(PointCloudBakeSettings, EnumTables) {
    const settingstest::EnumRow sources[] = {{"PointCloudFile", 0}, {"Shape", 1}};
    const settingstest::EnumRow outputs[] = {{"Mono", 0}, {"RGB", 1}};
    settingstest::expectEnumTable<kx::PCSourceEnum>("PCSource", sources);
    settingstest::expectEnumTable<kx::PCOutputTypeEnum>("PCOutputType", outputs);
}

TEST(PointCloudBakeSettings, AssignmentAppendsTargetsWithTheirLightLinks) {
    kx::PCBakeTarget target;
    target.input.value = "|pSphere1";
    target.sourceType.set(kx::PCSourceShape);
    target.lightLinks.enabled.value = true;
    target.lightLinks.lights.addClone(kx::KXCType<std::string>("element", "|key"));
    kx::PointCloudBakeSettings source;
    source.targets.addClone(target);
    source.pointCloudBakeComponents.luaSettings.outputType.set(kx::PCOutputRGB);
    source.pointCloudBakeComponents.luaSettings.scriptFile.value = "points.lua";

    kx::PointCloudBakeSettings destination;
    kx::PCBakeTarget own;
    own.outputFile.value = "own.pc";
    destination.targets.addClone(own);
    // Lists are appended to and single values overwritten. The destination's own target stays at
    // index 0, the source's arrives at index 1, and the Lua settings take the source's values.
    kx::assignSetting(destination, source);

    ASSERT_EQ(destination.targets.size(), 2);
    EXPECT_EQ(destination.targets.typedAt(0).outputFile.value, "own.pc");
    kx::PCBakeTarget& copied = destination.targets.typedAt(1);
    EXPECT_EQ(copied.input.value, "|pSphere1");
    EXPECT_EQ(copied.sourceType.toString(), "Shape");
    EXPECT_TRUE(copied.lightLinks.enabled.value);
    EXPECT_EQ(copied.lightLinks.lights.toString(), "|key\n");
    EXPECT_EQ(destination.pointCloudBakeComponents.luaSettings.outputType.toString(), "RGB");
    EXPECT_EQ(destination.pointCloudBakeComponents.luaSettings.scriptFile.value, "points.lua");

    // The appended target is a clone: the source's links are untouched.
    copied.lightLinks.lights.addClone(kx::KXCType<std::string>("element", "|rim"));
    // If the nested list were shared, the light just added to the copy would make this 2.
    EXPECT_EQ(source.targets.typedAt(0).lightLinks.lights.size(), 1);
}

} // namespace

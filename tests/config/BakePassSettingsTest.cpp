/*
 * Pins down the bake pass settings classes through tables of expected text. Each row gives a
 * member's name, its default as printed text and, where present, its help text; a second set of
 * tables pairs enum names with their numbers. Both kinds go to the shared helpers expectMembers
 * and expectEnumTable, so a renamed member or changed default has to be changed here too. The last
 * test checks that cloning a light pass entry copies its lists element by element.
 */
#include "config/BakePassSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using settingstest::EnumRow;
using settingstest::expectEnumTable;
using settingstest::expectMembers;
using settingstest::MemberRow;

TEST(BakePassSettings, MembersDefaultsAndHelpTexts) {
    const MemberRow rnm[] = {
        {"samples", "300", "Number of samples to take for indirect light. Not valid if components = DirectLight"},
        {"adaptive", "0",
         "If true, the radiance cache is used, which lowers the render times and improves the result"},
        {"adjustIntensity", "0"},
        {"includeNormalComponent", "0",
         "Include a 4th component containing the light contribution in the normal direction"},
        {"allowNegative", "DisallowCullHorizon",
         "Don't clamp light contributions behind the RNM base vectors and allow result values to have "
         "negative intensities"},
        {"basis", "HL2"},
        {"components", "DirectLight"},
        {"enableLambertianClamp", "0"},
        {"lambertianClamp", "2"},
        {"cosLobeExponent", "1", ""},
        {"monochrome", "0",
         "Create an monochrome RNM. It will contain the average color for the basis, and a max component for "
         "each basis. This modes uses one less texture than a standard rnm, but will only alter intensity "
         "when combined with the normal map."},
    };
    const MemberRow lua[] = {{"scriptFile", ""}};
    const MemberRow entry[] = {{"lights", ""}, {"affectedTargets", ""}, {"bakeType", "ShadowMap"}};
    const MemberRow pass[] = {
        {"signedDistanceField", "0"},
        {"signedDistanceFieldPixelFilterSize", "20", "Sets the maximum search range in pixels in the image"},
        {"signedDistanceFieldMaxWorldDistance", "1",
         "Set maximum world distance to be stored in the signed distance field image"},
    };
    expectMembers(kx::RNMSettings(), "RNMSettings", rnm);
    expectMembers(kx::LuaSettings(), "LUASettings", lua);
    expectMembers(kx::LightPassEntry(), "LightPassEntry", entry);
    expectMembers(kx::LightPassSettings(), "LightPassSettings", pass);
}

TEST(BakePassSettings, EnumTables) {
    // AllowNegative is built with 2 first; lookups must not depend on that.
    const EnumRow allowNegative[] = {{"DisallowCullHorizon", 2}, {"Allow", 0}, {"Disallow", 1}};
    const EnumRow basis[] = {{"HL2", 0}, {"UnrealEngine", 1}, {"UnrealEngineFlipped", 2}};
    const EnumRow components[] = {{"DirectLight", 0}, {"IndirectLight", 1}, {"DirectAndIndirectLight", 2}};
    const EnumRow passType[] = {{"LightMap", 0}, {"ShadowMap", 1}, {"FullShading", 2}};
    expectEnumTable<kx::AllowNegative>("AllowNegative", allowNegative);
    expectEnumTable<kx::RNMBasis>("RNMBasis", basis);
    expectEnumTable<kx::RNMComponents>("RNMComponents", components);
    expectEnumTable<kx::LightPassType>("LightPassType", passType);

    // set takes the stored number, not a position in the table: 0 gives "Allow", although the
    // first row above is DisallowCullHorizon with 2.
    kx::RNMSettings s;
    s.allowNegative.set(0);
    EXPECT_EQ(s.allowNegative.toString(), "Allow");
    // Name lookup is case sensitive. A failed setByName returns false and leaves the value alone,
    // so the basis is still the default HL2.
    EXPECT_FALSE(s.basis.setByName("hl2"));
    EXPECT_EQ(s.basis.get(), kx::RNMBasisHL2);
}

TEST(BakePassSettings, LightPassEntryCopyIsDeep) {
    kx::LightPassEntry source;
    // One scratch element serves for all three additions. addClone stores a copy, so changing
    // name.value afterwards does not touch the entries already in a list.
    kx::KXCType<std::string> name("element", "keyLight");
    source.lights.addClone(name);
    name.value = "fillLight";
    source.lights.addClone(name);
    name.value = "pCube1";
    source.affectedTargets.addClone(name);
    source.bakeType.set(kx::LightPassFullShading);

    // clone hands back an owning base pointer, hence the unique_ptr. The downcast holds because
    // the clone has the same class as its source.
    std::unique_ptr<kx::KXCTypeBase> cloned(source.clone());
    auto& copy = static_cast<kx::LightPassEntry&>(*cloned);
    ASSERT_EQ(copy.lights.size(), 2);
    EXPECT_EQ(copy.lights.stringAt(0), "keyLight");
    EXPECT_EQ(copy.lights.stringAt(1), "fillLight");
    ASSERT_EQ(copy.affectedTargets.size(), 1);
    EXPECT_EQ(copy.affectedTargets.stringAt(0), "pCube1");
    EXPECT_EQ(copy.bakeType.toString(), "FullShading");
    // Equal text would also result from shared elements, so the addresses are compared as well.
    EXPECT_NE(copy.lights.at(0), source.lights.at(0));

    // Writing through the copy proves the separation in use: the source must still read
    // "keyLight".
    static_cast<kx::KXCType<std::string>*>(copy.lights.at(0))->value = "changed";
    EXPECT_EQ(source.lights.stringAt(0), "keyLight");
}

} // namespace

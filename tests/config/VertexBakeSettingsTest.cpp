/*
 * Pins down the settings record for vertex baking together with its two nested records, one for
 * sampling and one for the components to bake. The row tables fix names, defaults and help texts
 * through the shared checks; the address comparisons tie keys to fields where the spelling
 * differs. The last test fills nested records and lists at several depths, clones the whole
 * record, and edits the clone to show that nothing is shared with the source.
 */
#include "config/VertexBakeSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::expectMembers;
using settingstest::MemberRow;

// Colours are compared as printed text with four decimals, and alpha is 0 here too.
constexpr const char* kBlack = "(0.0000, 0.0000, 0.0000, 0.0000)";

TEST(VertexBakeSettings, MembersDefaultsAndHelpTexts) {
    // Some defaults differ from the texture bake record although the names agree: alpha is "1" and
    // alphaScale "0" here, against "0" and "1" there. Don't copy rows from one table to the other.
    const MemberRow rows[] = {
        {"normalDirection", "Front"},
        {"shadows", "0"},
        {"orthoRefl", "1"},
        {"viewDependent", "0", "Selects if vertices not facing the camera should be baked or not"},
        {"alpha", "1"},
        {"vertexBias", "0.001"},
        {"saveToColorSet", "1"},
        {"overwriteColorSet", "1",
         "If true, existing color set will be used, otherwise a new color set will be created (Vexa)"},
        {"colorSet", "", "Sets the name of the color set to bake, empty to use default set (Vexa)"},
        {"saveToFile", "0"},
        {"directory", ""},
        {"fileName", ""},
        {"filter", "0"},
        {"filterSize", "0.05", "The size of the filter relative to the object bounding box"},
        {"filterShape", "1.1", "A high value gives a wider filter. Only useful when filtering is enabled"},
        {"filterNormalDev", "6",
         "The amount of which the normal can deviate and still be used in the filtering. Given in degrees "
         "and only used when filtering is enabled"},
        {"clamp", "0"},
        {"colorMin", kBlack, "Min values for clamping. Only valid if clamping is enabled"},
        {"colorMax", "(1.0000, 1.0000, 1.0000, 1.0000)", "Max values for clamping. Only valid if clamping is enabled"},
        {"rgbScale", "1"},
        {"alphaScale", "0"},
        {"useBlending", "1",
         "Controls how to blend existing colors and/or render passes. 0=Disable blending, 1=Blend with old "
         "colors, 2=Blend between passes creating a single new color set."},
        {"rgbBlend", "0"},
        {"alphaBlend", "0"},
        {"normalizeValues", "0"},
        {"bgColor", kBlack},
        {"VertexBakeSamplingOptions", ""},
        {"VertexBakeComponents", ""},
        {"targetSurfaces", ""},
    };
    kx::VertexBakeSettings s;
    expectMembers(s, "VertexBakeSettings", rows);
    // The nested records are registered under their type names, while the fields start with a
    // small letter. The address comparison shows that the lookup leads to the fields of s
    // themselves.
    EXPECT_EQ(s.findMember("VertexBakeSamplingOptions"), &s.vertexBakeSamplingOptions);
    EXPECT_EQ(s.findMember("VertexBakeComponents"), &s.vertexBakeComponents);
    EXPECT_TRUE(s.targetSurfaces.empty());
}

TEST(VertexBakeSamplingOptions, MembersDefaultsAndHelpTexts) {
    // The keys of this record start with a capital, and so does the field Type. The lookups
    // further down show that the small-letter spellings find nothing.
    const MemberRow rows[] = {
        {"Type", "TriangleSubdiv"},
        {"MinSamples", "2", "Sets the minimum number of samples to use per triangle if triangles sampling is used"},
        {"MaxSamples", "8", "Sets the maximum number of samples to use per triangle if triangles sampling is used"},
        {"SubDivStepSize", "0",
         "If set to >0 uses a new vertex subdivision measure based on triangle area in world space"},
        {"FootPrintScale", "1"},
    };
    kx::VertexBakeSamplingOptions s;
    expectMembers(s, "VertexBakeSamplingOptions", rows);
    // The default text "TriangleSubdiv" stands for the value 1, the second entry of the enum table
    // below.
    EXPECT_EQ(s.Type.get(), 1);
    EXPECT_EQ(s.findMember("type"), nullptr);
    EXPECT_EQ(s.findMember("minSamples"), nullptr);
    const settingstest::EnumRow sampling[] = {{"PerVertex", 0}, {"TriangleSubdiv", 1}};
    settingstest::expectEnumTable<kx::VertexSamplingType>("VertexSamplingType", sampling);
}

TEST(VertexBakeComponents, MembersDefaultsAndHelpTexts) {
    const MemberRow rows[] = {
        {"fullShading", "0"},
        {"illumination", "0"},
        {"indirectIllumination", "0"},
        {"rnm", "0"},
        {"lua", "0"},
        {"RNMSettings", ""},
        {"LUASettings", "", "LUA settings. Only valid if lua = true"},
        {"customPasses", ""},
        {"lightPass", ""},
    };
    kx::VertexBakeComponents s;
    expectMembers(s, "VertexBakeComponents", rows);
    // The keys write RNM and LUA in capitals, while the fields are rnmSettings and luaSettings.
    // "LuaSettings", a mix of both, must find nothing.
    EXPECT_EQ(s.findMember("RNMSettings"), &s.rnmSettings);
    EXPECT_EQ(s.findMember("LUASettings"), &s.luaSettings);
    EXPECT_EQ(s.findMember("LuaSettings"), nullptr);
    // The list of light passes is empty by default, so its element type is read from the
    // prototype.
    EXPECT_EQ(s.lightPass.getPrototype()->getName(), "LightPassEntry");
}

TEST(VertexBakeSettings, CloneCopiesNestedRecordsAndListsDeeply) {
    kx::VertexBakeSettings source;
    source.targetSurfaces.addClone(kx::KXCType<std::string>("element", "pSphere1"));
    // PerVertex is not the default, so finding it in the clone proves that the value was copied
    // and not just set up afresh. The 64 samples and the script name do the same for the two
    // settings records one level further down.
    source.vertexBakeSamplingOptions.Type.set(kx::VertexSamplingPerVertex);
    source.vertexBakeComponents.rnmSettings.samples.value = 64;
    source.vertexBakeComponents.luaSettings.scriptFile.value = "bake.lua";
    // A light pass holds a list of its own, which gives a list within a list inside a nested
    // record.
    kx::LightPassEntry entry;
    entry.lights.addClone(kx::KXCType<std::string>("element", "|key"));
    source.vertexBakeComponents.lightPass.addClone(entry);

    // The caller owns what clone() returns. It comes back as the base type, hence the cast to
    // reach the fields.
    std::unique_ptr<kx::KXCTypeBase> cloned(source.clone());
    auto& copy = static_cast<kx::VertexBakeSettings&>(*cloned);
    EXPECT_EQ(copy.targetSurfaces.toString(), "pSphere1\n");
    EXPECT_EQ(copy.vertexBakeSamplingOptions.Type.toString(), "PerVertex");
    EXPECT_EQ(copy.vertexBakeComponents.rnmSettings.samples.value, 64);
    EXPECT_EQ(copy.vertexBakeComponents.luaSettings.scriptFile.value, "bake.lua");
    // Stops the test when the list is empty, since typedAt(0) on the next line needs an element.
    ASSERT_EQ(copy.vertexBakeComponents.lightPass.size(), 1);
    EXPECT_EQ(copy.vertexBakeComponents.lightPass.typedAt(0).lights.toString(), "|key\n");

    // Adds a second light to the clone's inner list and lowers its sample count to 1. The source
    // must still show one light and 64 samples.
    copy.vertexBakeComponents.lightPass.typedAt(0).lights.addClone(kx::KXCType<std::string>("element", "|rim"));
    copy.vertexBakeComponents.rnmSettings.samples.value = 1;
    EXPECT_EQ(source.vertexBakeComponents.lightPass.typedAt(0).lights.size(), 1);
    EXPECT_EQ(source.vertexBakeComponents.rnmSettings.samples.value, 64);
}

} // namespace

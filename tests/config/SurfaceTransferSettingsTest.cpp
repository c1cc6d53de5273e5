/*
 * Checks the settings for transferring surface detail between meshes, a three-level tree: the
 * settings hold a list of textures, a texture holds a list of targets, and a target lists its
 * source and envelope surfaces. Textures and targets also nest a UV packing record each. The tests
 * compare the levels with tables of members, defaults and help, and pin the enum names and
 * numbers. A shared helper then fills one branch of the tree, which is used to show that cloning
 * is deep and that assignment appends.
 */
#include "config/SurfaceTransferSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::EnumRow;
using settingstest::expectEnumTable;
using settingstest::expectMembers;
using settingstest::kNoHelp;
using settingstest::MemberRow;

TEST(SurfaceTransferSettings, MembersDefaultsAndHelpTexts) {
    // Rows with two columns only require that some help text exists; a third column must match
    // word for word. The order of the rows counts too, since expectMembers compares the members'
    // addresses.
    const MemberRow settings[] = {
        {"frontRange", "100"},
        {"backRange", "100"},
        {"frontBias", "0"},
        {"backBias", "0"},
        {"selectionMode", "Distance"},
        {"mismatchMode", "Target"},
        {"envelopeMode", "Closest", "How to treat envelope surfaces, Only valid if usingEnvelopes = true"},
        {"usingEnvelopes", "0"},
        {"ignoreInconsistentNormals", "1"},
        {"transferSpace", "WorldSpace"},
        {"considerTransparency", "0"},
        {"transparencyThreshold", "0.001",
         "Decides when to stop the surface sampling, a low value will cause more accurate transparency "
         "sampling. Only useful when Consider Transparency is set to true."},
        {"normalsCoordSys", "TangentSpace", "Coordinate system for normal map generation (Vexa only)"},
        {"normalsFlipChannel", "Default"},
        {"normalsUseFaceTangents", "0"},
        {"normalsUseBump", "0"},
        {"stencilBake", "0"},
        {"displacementAlpha", "0"},
        {"rangeRemapLayers", ""},
        {"targets", ""},
    };
    const MemberRow texture[] = {
        {"textureName", ""},
        {"hasResolutionOverride", "0"},
        {"resolutionOverride", "(0, 0)", "Sets bake resolution. Only valid if hasResolutionOverride = true"},
        {"UVPackSettings", ""},
        {"targetSurfaces", ""},
    };
    // The same UVPackSettings member has a help entry in the texture record but none here, so this
    // row has to ask for its absence.
    const MemberRow target[] = {
        {"target", ""},
        {"sourceSurfaces", ""},
        {"envelopeSurfaces", ""},
        {"hasUVSetOverride", "0"},
        {"UVSetOverride", "", "String representing a changed uv set, only used if hasUVSetOverride is true"},
        {"UVScale", "(1, 1)"},
        {"UVBias", "(0, 0)"},
        {"UVPackSettings", "", kNoHelp},
        {"name", "",
         "Sets a unique name for the shape, can be accessed from the render passes (i.e the light pass)"},
    };
    kx::SurfaceTransferSettings s;
    expectMembers(s, "SurfaceTransferSettings", settings);
    EXPECT_TRUE(s.rangeRemapLayers.empty());
    EXPECT_TRUE(s.targets.empty());
    // The lists are empty by default, so their element types are checked through the prototypes.
    EXPECT_EQ(s.rangeRemapLayers.getPrototype()->getName(), "RangeRemapSettings");
    EXPECT_EQ(s.targets.getPrototype()->getName(), "SurfaceTransferTexture");
    kx::SurfaceTransferTexture t;
    expectMembers(t, "SurfaceTransferTexture", texture);
    EXPECT_EQ(t.targetSurfaces.getPrototype()->getName(), "SurfaceTransferTarget");
    kx::SurfaceTransferTarget g;
    expectMembers(g, "SurfaceTransferTarget", target);
}

TEST(SurfaceTransferSettings, EachLevelNestsItsOwnUVPackRecord) {
    kx::SurfaceTransferTexture texture;
    kx::SurfaceTransferTarget target;
    // The name must lead to the record inside this very object. Texture and target register the
    // same name, and each has to find its own.
    EXPECT_EQ(texture.findMember("UVPackSettings"), &texture.uvPackSettings);
    EXPECT_EQ(target.findMember("UVPackSettings"), &target.uvPackSettings);
    EXPECT_NE(texture.uvPackSettings.findMember("spatial"), nullptr);
    EXPECT_NE(target.uvPackSettings.findMember("ratioScale"), nullptr);
}

TEST(SurfaceTransferSettings, DocumentationCheckReportsOnlyTheTargetsPackRecord) {
    // Captures what checkDocumentation() prints for one record. Start and collection of the
    // capture stay together here, so one report cannot run into the next.
    const auto report = [](const kx::KXCComplexType& s) {
        testing::internal::CaptureStdout();
        s.checkDocumentation();
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(report(kx::SurfaceTransferTarget()),
              "Attribute UVPackSettings in type SurfaceTransferTarget is undocumented\n");
    // An empty string means there is nothing undocumented to report.
    EXPECT_EQ(report(kx::SurfaceTransferTexture()), "");
    EXPECT_EQ(report(kx::SurfaceTransferSettings()), "");
}

TEST(SurfaceTransferSettings, EnumTables) {
    const EnumRow selection[] = {{"Distance", 0}, {"Normal", 1}, {"FlippedNormal", 2}};
    const EnumRow mismatch[] = {{"Background", 0}, {"Target", 1}};
    const EnumRow envelope[] = {
        {"Closest", 0}, {"InsideOnly", 1}, {"OutsideOnly", 2}, {"InsideFirst", 3}, {"OutsideFirst", 4}};
    // The two space enums share names but not numbers: ObjectSpace is 0 here and 1 in
    // CoordSystemType, and WorldSpace is 1 here and 2 there. Copying a raw value from one setting
    // to the other would therefore select a different space.
    const EnumRow transfer[] = {{"ObjectSpace", 0}, {"WorldSpace", 1}};
    const EnumRow coords[] = {{"TangentSpace", 0}, {"ObjectSpace", 1}, {"WorldSpace", 2}, {"CameraSpace", 3}};
    const EnumRow flip[] = {{"Default", 0}, {"InvertRed", 1}, {"InvertGreen", 2}, {"FlipRedGreen", 3}};
    expectEnumTable<kx::SurfTransSelectionMode>("SurfTransSelectionMode", selection);
    expectEnumTable<kx::SurfTransMismatchMode>("SurfTransMismatchMode", mismatch);
    expectEnumTable<kx::SurfTransEnvelopeMode>("SurfTransEnvelopeMode", envelope);
    expectEnumTable<kx::TransferCoordSystemType>("TransferCoordSystemType", transfer);
    expectEnumTable<kx::CoordSystemType>("CoordSystemType", coords);
    expectEnumTable<kx::NormalMapFlipChannelType>("NormalMapFlipChannelType", flip);
}

TEST(SurfaceTransferSettings, SpaceNamesBelongToTheirOwnTables) {
    kx::SurfaceTransferSettings s;
    struct Case {
        // The base pointer lets one table drive two settings with different enum types.
        kx::KXCEnumBase* setting;
        const char* name;
        bool accepted;
        int value;
    };
    // The rows run in order on one object, and a refused name must keep the value set before it.
    // transferSpace starts at WorldSpace (1), goes to 0 with ObjectSpace, stays 0 through
    // TangentSpace and CameraSpace, returns to 1, and keeps that 1 when offered "worldspace". The
    // last three rows show that normalsCoordSys takes the same names with its own numbers.
    const Case cases[] = {
        {&s.transferSpace, "ObjectSpace", true, 0},  {&s.transferSpace, "TangentSpace", false, 0},
        {&s.transferSpace, "CameraSpace", false, 0}, {&s.transferSpace, "WorldSpace", true, 1},
        {&s.transferSpace, "worldspace", false, 1},  {&s.normalsCoordSys, "ObjectSpace", true, 1},
        {&s.normalsCoordSys, "WorldSpace", true, 2}, {&s.normalsCoordSys, "CameraSpace", true, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.setting->setByName(c.name), c.accepted) << c.setting->getName() << " " << c.name;
        EXPECT_EQ(c.setting->get(), c.value) << c.setting->getName() << " " << c.name;
    }
}

// A transfer with one remap and one texture holding one target, every level
// changed from its defaults.
void fill(kx::SurfaceTransferSettings& s) {
    s.frontRange.value = 2.5f;
    s.normalsFlipChannel.set(kx::NormalMapFlipRedGreen);
    kx::RangeRemapSettings remap;
    remap.layer.value = "normals";
    remap.remapRGB.value = false;
    s.rangeRemapLayers.addClone(remap);

    // The tree is built from the inside out. addClone() stores a copy, so the target must be
    // complete before it goes into the texture, and the texture before it goes into the settings.
    // A change made to either local afterwards would not reach the list.
    kx::SurfaceTransferTarget target;
    target.target.value = "lowPoly";
    target.sourceSurfaces.addClone(kx::KXCType<std::string>("element", "highPoly"));
    target.uvPackSettings.ratioScale.value = 2.0f;
    kx::SurfaceTransferTexture texture;
    texture.textureName.value = "shapes";
    texture.uvPackSettings.padding.value = 4;
    texture.targetSurfaces.addClone(target);
    s.targets.addClone(texture);
}

TEST(SurfaceTransferSettings, CloneCopiesEveryLevelDeeply) {
    kx::SurfaceTransferSettings source;
    fill(source);
    // clone() hands over ownership through a base pointer. The object behind it has the source's
    // class, which is what makes the static_cast below valid.
    std::unique_ptr<kx::KXCTypeBase> cloned(source.clone());
    auto& copy = static_cast<kx::SurfaceTransferSettings&>(*cloned);

    EXPECT_EQ(copy.frontRange.value, 2.5f);
    EXPECT_EQ(copy.normalsFlipChannel.toString(), "FlipRedGreen");
    // The size checks on the lists are ASSERTs because the following lines index into them.
    ASSERT_EQ(copy.rangeRemapLayers.size(), 1);
    EXPECT_EQ(copy.rangeRemapLayers.typedAt(0).layer.value, "normals");
    EXPECT_FALSE(copy.rangeRemapLayers.typedAt(0).remapRGB.value);
    ASSERT_EQ(copy.targets.size(), 1);
    // This is a reference into the copy, as is the target reference below, so the later edits
    // change the cloned tree itself and not a local.
    kx::SurfaceTransferTexture& texture = copy.targets.typedAt(0);
    EXPECT_EQ(texture.textureName.value, "shapes");
    EXPECT_EQ(texture.uvPackSettings.padding.value, 4);
    ASSERT_EQ(texture.targetSurfaces.size(), 1);
    kx::SurfaceTransferTarget& target = texture.targetSurfaces.typedAt(0);
    EXPECT_EQ(target.target.value, "lowPoly");
    // A list's text form ends every element with a newline, even when there is only one.
    EXPECT_EQ(target.sourceSurfaces.toString(), "highPoly\n");
    EXPECT_EQ(target.uvPackSettings.ratioScale.value, 2.0f);

    // Changing the copy at every level leaves the source as it was.
    target.sourceSurfaces.addClone(kx::KXCType<std::string>("element", "other"));
    target.uvPackSettings.ratioScale.value = 3.0f;
    texture.uvPackSettings.padding.value = 8;
    copy.rangeRemapLayers.typedAt(0).layer.value = "beauty";
    // The source must still show the values from fill(). Any sharing would surface as two source
    // surfaces instead of one, a ratio scale of 3 instead of 2, a padding of 8 instead of 4, or
    // "beauty" in place of "normals".
    const kx::SurfaceTransferTarget& sourceTarget = source.targets.typedAt(0).targetSurfaces.typedAt(0);
    EXPECT_EQ(sourceTarget.sourceSurfaces.size(), 1);
    EXPECT_EQ(sourceTarget.uvPackSettings.ratioScale.value, 2.0f);
    EXPECT_EQ(source.targets.typedAt(0).uvPackSettings.padding.value, 4);
    EXPECT_EQ(source.rangeRemapLayers.typedAt(0).layer.value, "normals");
}

TEST(SurfaceTransferSettings, AssignmentAppendsTargetsAfterExistingOnes) {
    kx::SurfaceTransferSettings source;
    fill(source);
    kx::SurfaceTransferSettings target;
    kx::SurfaceTransferTexture existing;
    existing.textureName.value = "first";
    target.targets.addClone(existing);
    // Assignment adds the source's textures behind those already present: "first" keeps index 0
    // and "shapes" follows at 1. Assigning the same source a second time would append its entries
    // again.
    kx::assignSetting(target, source);
    ASSERT_EQ(target.targets.size(), 2);
    EXPECT_EQ(target.targets.typedAt(0).textureName.value, "first");
    EXPECT_EQ(target.targets.typedAt(1).textureName.value, "shapes");
    // The target had no remaps of its own, so the count is 0 + 1.
    EXPECT_EQ(target.rangeRemapLayers.size(), 1);
}

} // namespace

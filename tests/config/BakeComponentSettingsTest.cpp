/*
 * Checks the settings that describe a texture bake: the targets, the shapes in them, the
 * components to render and the normalization. Tables cover names, defaults, help texts and enum
 * numbers. The remaining tests deal with structure: settings nested in other settings, lists that
 * know a default element, and copies made by clone or by copy constructor. The copy tests fill a
 * source, copy it, compare the values, and only then change the copy to show that the source stays
 * as it was.
 */
#include "config/BakeComponentSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using settingstest::EnumRow;
using settingstest::expectEnumTable;
using settingstest::expectMembers;
using settingstest::kNoHelp;
using settingstest::MemberRow;

TEST(BakeComponentSettings, MembersDefaultsAndHelpTexts) {
    const MemberRow target[] = {
        {"textureName", "default"},
        {"hasResolutionOverride", "0"},
        {"resolutionOverride", "(512, 512)", "Sets bake resolution. Only valid if hasResolutionOverride = true"},
        {"targetSurfaces", ""},
    };
    const MemberRow shape[] = {
        {"target", ""},
        {"hasUVSetOverride", "0"},
        {"UVSetOverride", "", "String representing a changed uv set, only used if hasUVSetOverride is true"},
        {"UVScale", "(1, 1)"},
        {"UVBias", "(0, 0)"},
        {"name", "",
         "Sets a unique name for the shape, can be accessed from the render passes (i.e the light pass)"},
    };
    // Nested settings objects stand in this table beside plain values, under their type names and
    // with an empty default text. LightPassSettings is the one marked as having no help, which is
    // what the documentation report in a later test prints.
    const MemberRow components[] = {
        {"fullShading", "0"},
        {"illumination", "0"},
        {"indirectIllumination", "0"},
        {"albedo", "0"},
        {"diffuse", "0"},
        {"specular", "0"},
        {"ambient", "0"},
        {"incandescence", "0"},
        {"sss", "0"},
        {"reflections", "0"},
        {"refractions", "0"},
        {"rnm", "0"},
        {"lua", "0"},
        {"normals", "0"},
        {"RNMSettings", "", "Radiosity Normal Map settings. Only valid if rnm = true"},
        {"LUASettings", "", "LUA settings. Only valid if lua = true"},
        {"customPasses", "", "Vector, add ambientOcclusion to it if you want an AO pass"},
        {"lightPass", ""},
        {"LightPassSettings", "", kNoHelp},
    };
    const MemberRow normalize[] = {
        {"normalizeValues", "0",
         "Normalizes the color values to between 1 and 0 per shape and outputs an xml file with the min and "
         "max values"},
        {"normalizeRange", "Max",
         "Defines which range in the output is remapped to 0.0 - 1.0. 'Max' remaps [0, max] -> [0, 1], "
         "'MinMax' remaps [min, max] -> [0, 1]"},
        {"normalizeOutput", "PerChannel"},
        {"normalizeComponent", "Shape",
         "Defines on which part of the content in the image the normalization is done. Shape will normalize "
         "each shape separately, Image will remap all shapes together"},
    };
    expectMembers(kx::BakeTextureTarget(), "BakeTextureTarget", target);
    expectMembers(kx::BakeShape(), "BakeShape", shape);
    expectMembers(kx::RenderComponents(), "RenderComponents", components);
    expectMembers(kx::Normalization(), "Normalize", normalize);
}

TEST(BakeComponentSettings, EnumTables) {
    const EnumRow range[] = {{"Max", 0}, {"MinMax", 1}};
    const EnumRow output[] = {{"PerChannel", 0}, {"Linked", 1}};
    const EnumRow component[] = {{"Shape", 0}, {"Image", 1}};
    expectEnumTable<kx::NormalizeRange>("NormalizeRange", range);
    expectEnumTable<kx::NormalizeOutput>("NormalizeOutput", output);
    expectEnumTable<kx::NormalizeComponent>("NormalizeComponent", component);
}

TEST(BakeComponentSettings, NestedSettingsAreFoundUnderTheirTypeNames) {
    kx::RenderComponents c;
    // Comparing addresses shows that the lookup returns the member itself and not a copy, so a
    // change made through the result reaches these settings.
    EXPECT_EQ(c.findMember("RNMSettings"), &c.rnmSettings);
    EXPECT_EQ(c.findMember("LUASettings"), &c.luaSettings);
    EXPECT_EQ(c.findMember("LightPassSettings"), &c.lightPassSettings);
    // The nested members stay in their own maps.
    EXPECT_EQ(c.findMember("samples"), nullptr);
    // Reaching a nested value takes two steps: first the nested object, then the member in it.
    EXPECT_NE(c.rnmSettings.findMember("samples"), nullptr);

    // Only the undocumented nested light-pass settings are reported.
    testing::internal::CaptureStdout();
    // The report goes to standard output and is compared as a whole, so one more undocumented
    // member would fail the test.
    c.checkDocumentation();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Attribute LightPassSettings in type RenderComponents is undocumented\n");
}

TEST(BakeComponentSettings, PrototypesAreDefaultElements) {
    kx::BakeTextureTarget t;
    // The list is still empty here, so the prototype exists without any element having been added.
    // The cast gives null if it is of another type, hence the assertion before it is used.
    const auto* shape = dynamic_cast<const kx::BakeShape*>(t.targetSurfaces.getPrototype());
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->UVScale.toString(), "(1, 1)");
    kx::RenderComponents c;
    const auto* entry = dynamic_cast<const kx::LightPassEntry*>(c.lightPass.getPrototype());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->bakeType.get(), kx::LightPassShadowMap);
    // String elements carry the name "element", the same name the clone test gives to the strings
    // it adds.
    EXPECT_EQ(c.customPasses.getPrototype()->getName(), "element");
}

// A filled texture-bake description: nested settings, string lists and a list
// of light-pass entries that holds lists itself.
TEST(BakeComponentSettings, CloneCopiesNestedSettingsAndListsDeeply) {
    kx::RenderComponents source;
    source.albedo.value = true;
    source.rnm.value = true;
    source.rnmSettings.samples.value = 64;
    source.rnmSettings.allowNegative.set(kx::AllowNegativeAllow);
    source.luaSettings.scriptFile.value = "bake.lua";
    source.lightPassSettings.signedDistanceField.value = true;
    kx::KXCType<std::string> pass("element", "ambientOcclusion");
    // The list stores a clone, so the local `pass` stays separate from the stored element.
    source.customPasses.addClone(pass);
    kx::LightPassEntry entry;
    kx::KXCType<std::string> light("element", "sun");
    entry.lights.addClone(light);
    entry.bakeType.set(kx::LightPassLightMap);
    source.lightPass.addClone(entry);
    // The same entry is changed and added again. The first stored element has to keep LightMap,
    // which holds only if addClone copied the entry at the time of the call.
    entry.bakeType.set(kx::LightPassFullShading);
    source.lightPass.addClone(entry);

    // clone returns a plain base pointer that the caller must delete, so the unique_ptr takes it
    // over at once. The downcast is valid because the source is a RenderComponents.
    std::unique_ptr<kx::KXCTypeBase> cloned(source.clone());
    auto& copy = static_cast<kx::RenderComponents&>(*cloned);
    EXPECT_TRUE(copy.albedo.value);
    EXPECT_TRUE(copy.rnm.value);
    EXPECT_EQ(copy.rnmSettings.samples.value, 64);
    EXPECT_EQ(copy.rnmSettings.allowNegative.toString(), "Allow");
    EXPECT_EQ(copy.luaSettings.scriptFile.value, "bake.lua");
    EXPECT_TRUE(copy.lightPassSettings.signedDistanceField.value);
    ASSERT_EQ(copy.customPasses.size(), 1);
    EXPECT_EQ(copy.customPasses.stringAt(0), "ambientOcclusion");
    ASSERT_EQ(copy.lightPass.size(), 2);
    EXPECT_EQ(copy.lightPass.typedAt(0).bakeType.get(), kx::LightPassLightMap);
    EXPECT_EQ(copy.lightPass.typedAt(1).bakeType.get(), kx::LightPassFullShading);
    // This list lies inside an element of another list, so the clone has to copy through both
    // levels to get here.
    ASSERT_EQ(copy.lightPass.typedAt(1).lights.size(), 1);
    EXPECT_EQ(copy.lightPass.typedAt(1).lights.stringAt(0), "sun");

    // Nothing is shared with the source.
    EXPECT_NE(&copy.lightPass.typedAt(0), &source.lightPass.typedAt(0));
    // One change in a nested object and one in a list within a list: storage shared at either
    // level would show up in the source.
    copy.rnmSettings.samples.value = 1;
    // at gives a base pointer, so it is cast to the string type the element was created with
    // before its value can be written.
    static_cast<kx::KXCType<std::string>*>(copy.lightPass.typedAt(0).lights.at(0))->value = "moon";
    EXPECT_EQ(source.rnmSettings.samples.value, 64);
    EXPECT_EQ(source.lightPass.typedAt(0).lights.stringAt(0), "sun");
}

TEST(BakeComponentSettings, TargetCloneCopiesItsShapes) {
    kx::BakeTextureTarget source;
    source.textureName.value = "lightmap";
    source.hasResolutionOverride.value = true;
    source.resolutionOverride.value = kx::Vec2<int>(1024, 256);
    kx::BakeShape shape;
    shape.target.value = "pPlane1";
    shape.UVScale.value = kx::Vec2<float>(0.5f, 2.0f);
    shape.name.value = "floor";
    source.targetSurfaces.addClone(shape);
    // Only the target changes before the second add, so both elements have the scale (0.5, 2) and
    // the name "floor".
    shape.target.value = "pCube1";
    source.targetSurfaces.addClone(shape);

    // Uses the copy constructor where the previous test went through clone; the list must be
    // copied just as deeply.
    kx::BakeTextureTarget copy(source);
    EXPECT_EQ(copy.textureName.value, "lightmap");
    EXPECT_EQ(copy.resolutionOverride.toString(), "(1024, 256)");
    ASSERT_EQ(copy.targetSurfaces.size(), 2);
    EXPECT_EQ(copy.targetSurfaces.typedAt(0).target.value, "pPlane1");
    EXPECT_EQ(copy.targetSurfaces.typedAt(1).target.value, "pCube1");
    // The default scale is (1, 1), so this text shows that the element's own values were copied
    // and not those of a fresh prototype.
    EXPECT_EQ(copy.targetSurfaces.typedAt(1).UVScale.toString(), "(0.5, 2)");
    EXPECT_EQ(copy.targetSurfaces.typedAt(1).name.value, "floor");
    // Comes after the comparisons, which need the copy unchanged; the source must still name its
    // first shape pPlane1.
    copy.targetSurfaces.typedAt(0).target.value = "other";
    EXPECT_EQ(source.targetSurfaces.typedAt(0).target.value, "pPlane1");
}

} // namespace

/*
 * Pins down the settings record for texture baking: the names its members are found under, their
 * defaults in text form, the help texts, the enum tables and the way copies behave. The row tables
 * go to the shared checks in settingstest, and the single expectations after them cover what a row
 * can't express, such as which object a name leads to. A renamed key or changed default in the
 * record has to be matched here. The last test is one sequence on a source and its clone, so its
 * later counts rest on the earlier edits.
 */
#include "config/TextureBakeSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::EnumRow;
using settingstest::expectEnumTable;
using settingstest::MemberRow;

// Alpha is 0 as well, so this is transparent black. The text must keep four decimals, because
// colours are compared in their printed form.
constexpr const char* kBlack = "(0.0000, 0.0000, 0.0000, 0.0000)";

TEST(TextureBakeSettings, MembersDefaultsAndHelpTexts) {
    // A row holds the member name, the default as text and, where one is given, the help text.
    // Numbers and flags are written as they print, so a flag that is on reads "1".
    const MemberRow rows[] = {
        {"useRenderView", "0", "Not Relevant in Ovrim"},
        {"saveToFile", "1"},
        {"saveToRenderView", "0"},
        {"conservativeRasterization", "0", "Solves baking problems for triangles thinner than 1 pixel"},
        {"directory", ""},
        {"fileName", ""},
        {"imageFormat", "TGA"},
        {"edgeDilation", "5"},
        {"bilinearFilter", "1"},
        {"bgColor", kBlack},
        {"normalDirection", "Front", "Selects whether to bake the front or the back of the vertex"},
        {"shadows", "0"},
        {"orthoRefl", "1", "Selects if to bake orthogonal reflections or reflections from the camera"},
        {"viewDependent", "0", "Selects if vertices not facing the camera should be baked or not"},
        {"alpha", "0"},
        {"edgeBias", "0",
         "Bias texture samples away from triangle edges (avoid e.g. gather artifacts at triangle edges)"},
        {"windingOrder", "CounterClockwise"},
        {"visualize", "0", "Not Relevant in Ovrim"},
        {"clamp", "0"},
        {"colorMin", kBlack, "Min values for clamping. Only valid if clamping is enabled"},
        {"colorMax", "(1.0000, 1.0000, 1.0000, 1.0000)", "Max values for clamping. Only valid if clamping is enabled"},
        {"rgbScale", "1"},
        {"alphaScale", "1"},
        {"uvSet", ""},
        {"tangentUvSet", ""},
        {"uvRange", "Default"},
        {"uMin", "0", "Minimum U. Only valid if uvRange = Specified"},
        {"vMin", "0", "Minimum V. Only valid if uvRange = Specified"},
        {"uMax", "1", "Maximum U. Only valid if uvRange = Specified"},
        {"vMax", "1", "Maximum V. Only valid if uvRange = Specified"},
        {"Normalize", ""},
        {"RenderComponents", ""},
        {"targets", "",
         "Targets to baked. Ignored if doing surface transfer (use targets in surface transfer settings "
         "instead)"},
    };
    kx::TextureBakeSettings s;
    settingstest::expectMembers(s, "TextureBakeSettings", rows);
    // The key is capitalised while the C++ field is not. Comparing addresses shows that the lookup
    // leads to the record inside s and not to a copy of it.
    EXPECT_EQ(s.findMember("Normalize"), &s.normalize);
    EXPECT_EQ(s.findMember("RenderComponents"), &s.renderComponents);
    EXPECT_TRUE(s.targets.empty());
    // The list starts empty, so the prototype is what tells which element type it is meant to
    // hold.
    EXPECT_EQ(s.targets.getPrototype()->getName(), "BakeTextureTarget");
}

TEST(TextureBakeSettings, EnumTables) {
    const EnumRow direction[] = {{"Front", 0}, {"Back", 1}, {"Camera", 2}};
    const EnumRow winding[] = {{"Clockwise", 0}, {"CounterClockwise", 1}};
    const EnumRow range[] = {{"Default", 0}, {"Entire", 1}, {"Specified", 2}};
    expectEnumTable<kx::NormalDirectionType>("NormalDirectionType", direction);
    expectEnumTable<kx::WindingOrder>("WindingOrder", winding);
    expectEnumTable<kx::UVRangeType>("UVRangeType", range);
}

TEST(TextureBakeSettings, NamesAreCaseSensitive) {
    kx::TextureBakeSettings s;
    // The keys are "Normalize" and "RenderComponents", so the spelling of the C++ fields finds
    // nothing.
    EXPECT_EQ(s.findMember("normalize"), nullptr);
    EXPECT_EQ(s.findMember("renderComponents"), nullptr);
    // The nested records' own members stay in their own maps and help texts.
    EXPECT_EQ(s.findMember("normalizeValues"), nullptr);
    EXPECT_EQ(s.helpTexts().count("normalizeValues"), 0u);
    // A refused name must leave the value alone: the default CounterClockwise is still there on
    // the next line. The accepted name after it shows that the setter does change the value.
    EXPECT_FALSE(s.windingOrder.setByName("counterclockwise"));
    EXPECT_EQ(s.windingOrder.get(), kx::WindingCounterClockwise);
    EXPECT_TRUE(s.windingOrder.setByName("Clockwise"));
    EXPECT_EQ(s.windingOrder.get(), kx::WindingClockwise);
}

TEST(TextureBakeSettings, CopyIsDeepAndAssignmentAppendsTargets) {
    kx::TextureBakeSettings source;
    source.bgColor.value = kx::Color(0.25f, 0.5f, 0.75f, 1.0f);
    source.normalize.normalizeValues.value = true;
    source.renderComponents.customPasses.addClone(kx::KXCType<std::string>("element", "ambientOcclusion"));
    // Builds a list inside a list, a shape within a bake target, so that the clone has to go two
    // levels down to be independent.
    kx::BakeShape shape;
    shape.target.value = "pPlane1";
    kx::BakeTextureTarget bakeTarget;
    bakeTarget.textureName.value = "lightmap";
    bakeTarget.targetSurfaces.addClone(shape);
    source.targets.addClone(bakeTarget);

    // clone() hands back an owning raw pointer to the base type, which the unique_ptr takes over.
    // The cast down holds because the clone of a TextureBakeSettings has that same type.
    std::unique_ptr<kx::KXCTypeBase> cloned(source.clone());
    auto& copy = static_cast<kx::TextureBakeSettings&>(*cloned);
    EXPECT_EQ(copy.bgColor.toString(), "(0.2500, 0.5000, 0.7500, 1.0000)");
    EXPECT_TRUE(copy.normalize.normalizeValues.value);
    EXPECT_EQ(copy.renderComponents.customPasses.toString(), "ambientOcclusion\n");
    // The sizes are asserted, not just expected, because typedAt(0) below needs an element to be
    // there.
    ASSERT_EQ(copy.targets.size(), 1);
    ASSERT_EQ(copy.targets.typedAt(0).targetSurfaces.size(), 1);
    EXPECT_EQ(copy.targets.typedAt(0).targetSurfaces.typedAt(0).target.value, "pPlane1");

    // Edits the copy in a nested list and in a nested record. The source must keep "pPlane1" and
    // true, which fails if either part were shared.
    copy.targets.typedAt(0).targetSurfaces.typedAt(0).target.value = "changed";
    copy.normalize.normalizeValues.value = false;
    EXPECT_EQ(source.targets.typedAt(0).targetSurfaces.typedAt(0).target.value, "pPlane1");
    EXPECT_TRUE(source.normalize.normalizeValues.value);

    // Assigning into an object that has targets keeps them in front.
    kx::assignSetting(copy, source);
    // One target already in the copy plus one from the source makes 2. Plain members are
    // overwritten instead: normalizeValues was set to false on the copy above and is true again
    // after the assignment.
    ASSERT_EQ(copy.targets.size(), 2);
    EXPECT_EQ(copy.targets.typedAt(0).targetSurfaces.typedAt(0).target.value, "changed");
    EXPECT_EQ(copy.targets.typedAt(1).targetSurfaces.typedAt(0).target.value, "pPlane1");
    EXPECT_TRUE(copy.normalize.normalizeValues.value);
}

} // namespace

/*
 * Pins down the three small records for UV packing and range remapping: names, defaults, help
 * texts and enum tables. The texture and target records both have members called resolution and
 * type, with different defaults and, for type, different enums, so the tests keep the two apart.
 */
#include "config/UVPackSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

namespace {

using settingstest::EnumRow;
using settingstest::expectMembers;
using settingstest::MemberRow;

TEST(UVPackSettings, MembersDefaultsAndHelpTexts) {
    const MemberRow texture[] = {
        {"enabled", "0"},
        {"resolution", "(1024, 1024)",
         "Set a maximum target resolution for the UV-map. Resulting size may be smaller."},
        {"ratio", "1", "Set texels per world unit ratio, can be overriden on target level."},
        {"padding", "0", "Set padding between block in pixels"},
        {"alignment", "1"},
        {"alignShape", "TexelCenter"},
        {"type", "Texel"},
        {"spatial", "1"},
    };
    // The same member names as in the texture table carry other defaults here: resolution is (0,
    // 0) instead of (1024, 1024), and type is "Ratio" instead of "Texel".
    const MemberRow target[] = {
        {"ratioScale", "1", "Scales the texel ratio for this target, a value of 2.0 doubles the resolution"},
        {"resolution", "(0, 0)"},
        {"type", "Ratio"},
    };
    const MemberRow remap[] = {
        {"layer", "", "Reserved"},       {"remapRGB", "1", "Reserved"},    {"remapAlpha", "1", "Reserved"},
        {"newRangeMin", "0", "Reserved"}, {"newRangeMax", "1", "Reserved"},
    };
    // The two packing classes share one type name.
    expectMembers(kx::UVPackTextureSettings(), "UVPackSettings", texture);
    expectMembers(kx::UVPackTargetSettings(), "UVPackSettings", target);
    expectMembers(kx::RangeRemapSettings(), "RangeRemapSettings", remap);
}

TEST(UVPackSettings, EnumTables) {
    const EnumRow align[] = {{"Keep", 0}, {"TexelLowerLeft", 1}, {"TexelCenter", 2}};
    // This table starts at 1, unlike the other two, so a zero value has no name in it.
    const EnumRow algorithm[] = {{"Block", 1}, {"Texel", 2}};
    const EnumRow size[] = {{"Ratio", 0}, {"Resolution", 1}};
    settingstest::expectEnumTable<kx::UVPackAlignType>("UVPackAlignType", align);
    settingstest::expectEnumTable<kx::UVPackAlgorithmType>("UVPackAlgorithmType", algorithm);
    settingstest::expectEnumTable<kx::UVPackSizeType>("UVPackSizeType", size);
}

TEST(UVPackSettings, TheTwoTypeEnumsKeepTheirOwnNames) {
    kx::UVPackTextureSettings texture;
    kx::UVPackTargetSettings target;
    // Each record refuses a name that belongs to the other's enum and keeps its default, Texel or
    // Ratio. Swapping the two enum types would make these calls succeed.
    EXPECT_FALSE(texture.type.setByName("Ratio"));
    EXPECT_EQ(texture.type.get(), kx::UVPackAlgorithmTexel);
    EXPECT_FALSE(target.type.setByName("Texel"));
    EXPECT_EQ(target.type.get(), kx::UVPackSizeRatio);
    EXPECT_TRUE(texture.type.setByName("Block"));
    EXPECT_EQ(texture.type.get(), 1);
    // The algorithm table names no 0.
    texture.type.set(0);
    // The number is stored although no name fits it, and the text form comes out empty.
    EXPECT_EQ(texture.type.toString(), "");
}

} // namespace

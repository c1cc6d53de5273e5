/*
 * Pins down the settings record for the texture cache: member names, defaults, the absence of help
 * texts, and two enums whose numbers matter as well as their names. The rows go through the shared
 * settingstest checks, while the printed documentation report is compared as a whole, so a new
 * member without help text changes that expected output too.
 */
#include "config/TextureCacheSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

namespace {

using settingstest::EnumRow;
using settingstest::kNoHelp;
using settingstest::MemberRow;

TEST(TextureCacheSettings, MembersDefaultsAndNoHelpTexts) {
    const MemberRow rows[] = {
        {"enable", "0", kNoHelp},  {"readOnly", "0", kNoHelp},         {"tileSize", "32", kNoHelp},
        {"cacheSize", "100", kNoHelp}, {"minSize", "1", kNoHelp}, {"compressionType", "ZIP", kNoHelp},
        {"path", "", kNoHelp},
    };
    kx::TextureCacheSettings s;
    settingstest::expectMembers(s, "TextureCacheSettings", rows);
    // The rows above compare text; these two check the numbers behind it. "32" is stored as 32,
    // while "ZIP" is stored as 3, its place in the compression table.
    EXPECT_EQ(s.tileSize.get(), 32);
    EXPECT_EQ(s.compressionType.get(), 3);

    // Without help texts the documentation check lists every member, in key order.
    testing::internal::CaptureStdout();
    s.checkDocumentation();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Attribute cacheSize in type TextureCacheSettings is undocumented\n"
              "Attribute compressionType in type TextureCacheSettings is undocumented\n"
              "Attribute enable in type TextureCacheSettings is undocumented\n"
              "Attribute minSize in type TextureCacheSettings is undocumented\n"
              "Attribute path in type TextureCacheSettings is undocumented\n"
              "Attribute readOnly in type TextureCacheSettings is undocumented\n"
              "Attribute tileSize in type TextureCacheSettings is undocumented\n");
}

TEST(TextureCacheSettings, EnumTables) {
    // The tile size names are the decimal text of their values, so these values are not
    // consecutive and can't serve as indices.
    const EnumRow tileSizes[] = {{"16", 16}, {"32", 32}, {"64", 64}, {"128", 128}, {"256", 256}};
    const EnumRow compressions[] = {{"None", 0}, {"LRE", 1}, {"PIZ", 2}, {"ZIP", 3}};
    settingstest::expectEnumTable<kx::TextureCacheTileSize>("TextureCacheTileSize", tileSizes);
    settingstest::expectEnumTable<kx::TextureCacheCompressionType>("TextureCacheCompressionType", compressions);
}

TEST(TextureCacheSettings, TileSizeValueIsTheEdgeLength) {
    kx::TextureCacheSettings s;
    struct Case {
        const char* name;
        bool accepted;
        int value;
    };
    // The cases share one object and run in order. "256" is accepted, so the refused "512" and
    // "016" must both leave 256 behind. "016" also shows that names are matched as text and not
    // read as numbers.
    const Case cases[] = {{"64", true, 64}, {"256", true, 256}, {"512", false, 256}, {"016", false, 256}};
    for (const Case& c : cases) {
        EXPECT_EQ(s.tileSize.setByName(c.name), c.accepted) << c.name;
        EXPECT_EQ(s.tileSize.get(), c.value) << c.name;
    }
    s.tileSize.set(kx::TextureCacheTile64);
    EXPECT_EQ(s.tileSize.toString(), "64");
    // set() takes a number outside the table without complaint; 48 has no name, so its text is
    // empty.
    s.tileSize.set(48);
    EXPECT_EQ(s.tileSize.toString(), "");
}

} // namespace

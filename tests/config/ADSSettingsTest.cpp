/*
 * Pins down the acceleration structure settings: member names, default texts, help texts and the
 * numbers of both enums, checked through the shared settingstest helpers. A second test covers how
 * useInstancing treats names in the wrong case.
 */
#include "config/ADSSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

namespace {

using settingstest::EnumRow;
using settingstest::MemberRow;

constexpr const char* kNotRelevant = "Not relevant for Ovrim";

TEST(ADSSettings, MembersDefaultsAndHelpTexts) {
    const MemberRow rows[] = {
        {"adsAlgorithm", "CompleteGrid", "ADSAlgorithm to use. Currently only CompleteGrid is enabled"},
        {"memLimitEnabled", "0", kNotRelevant},
        {"memLimit", "400", kNotRelevant},
        {"gridMaxDepth", "4"},
        {"gridThreshold", "25"},
        {"gridDensity", "1"},
        {"useSSE", "1"},
        {"useInstancing", "AutoDetect"},
        {"instancingThreshold", "500",
         "Specifies the minimum number of triangles that an instance is allowed to have in order "
         "for geometry instancing to be used."},
    };
    kx::ADSSettings s;
    settingstest::expectMembers(s, "ADSSettings", rows);

    const EnumRow algorithms[] = {{"CompleteGrid", 0}};
    settingstest::expectEnumTable<kx::AdsType>("AdsType", algorithms);
    const EnumRow instancing[] = {{"Never", 0}, {"AutoDetect", 1}, {"Always", 2}};
    settingstest::expectEnumTable<kx::InstancingType>("UseInstancing", instancing);
}

TEST(ADSSettings, InstancingNamesAreCaseSensitive) {
    kx::ADSSettings s;
    EXPECT_TRUE(s.useInstancing.setByName("Always"));
    // The value was just set to Always, which is not the default. A rejected name that reset the
    // member to AutoDetect, or that was matched regardless of case, would therefore fail the check
    // on the value.
    for (const char* wrongCase : {"always", "NEVER", "autodetect"}) {
        EXPECT_FALSE(s.useInstancing.setByName(wrongCase)) << wrongCase;
        EXPECT_EQ(s.useInstancing.get(), kx::InstancingAlways) << wrongCase;
    }
}

} // namespace

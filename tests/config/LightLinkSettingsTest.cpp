/*
 * Checks the light-link record: an on/off flag, a list of light names and an Including/Excluding
 * mode. The tests cover its defaults and enum table, how the mode reacts to a name it does not
 * know, and how assignment treats the list differently from the single values.
 */
#include "config/LightLinkSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

namespace {

using settingstest::EnumRow;
using settingstest::MemberRow;

TEST(LightLinks, MembersDefaultsAndHelpTexts) {
    const MemberRow rows[] = {
        {"enabled", "0",
         "Should these light-links be used for this bake target? If false, light-links can still be "
         "inherited from the input shape if sourceType is a Shape."},
        {"lights", ""},
        {"mode", "Including"},
    };
    kx::LightLinks s;
    settingstest::expectMembers(s, "LightLinks", rows);
    EXPECT_EQ(s.mode.get(), 0);
    EXPECT_TRUE(s.lights.empty());
    const EnumRow modes[] = {{"Including", 0}, {"Excluding", 1}};
    settingstest::expectEnumTable<kx::LightLinkMode>("LightLinkMode", modes);
}

TEST(LightLinks, ModeNamesAreExactAndLeaveTheListAlone) {
    kx::LightLinks s;
    s.lights.addClone(kx::KXCType<std::string>("element", "|key"));
    s.mode.set(kx::LightLinkExcluding);
    EXPECT_EQ(s.mode.toString(), "Excluding");
    EXPECT_EQ(s.lights.size(), 1);
    // A rejected name returns false and leaves the stored value alone, so the mode is still 1 from
    // the set() above.
    EXPECT_FALSE(s.mode.setByName("including"));
    EXPECT_EQ(s.mode.get(), 1);
}

TEST(LightLinks, AssignmentAppendsLightsAndCopiesTheRest) {
    kx::LightLinks source;
    source.enabled.value = true;
    source.mode.set(kx::LightLinkExcluding);
    source.lights.addClone(kx::KXCType<std::string>("element", "|fill"));
    source.lights.addClone(kx::KXCType<std::string>("element", "|rim"));

    kx::LightLinks target;
    target.lights.addClone(kx::KXCType<std::string>("element", "|key"));
    kx::assignSetting(target, source);
    EXPECT_TRUE(target.enabled.value);
    EXPECT_EQ(target.mode.get(), 1);
    ASSERT_EQ(target.lights.size(), 3);
    // One existing light plus two from the source makes three, with the target's own entry kept
    // first.
    EXPECT_EQ(target.lights.toString(), "|key\n|fill\n|rim\n");
    // Both entries read "|fill", so they can differ only as objects: the target holds its own
    // clone.
    EXPECT_NE(target.lights.at(1), source.lights.at(0));
}

} // namespace

/*
 * Checks the environment settings against a table of names, default texts and help texts, and the
 * environment enum against its names and numbers. A second test covers the two members that share
 * this enum: they use one name table but hold separate values, and both survive a copy.
 */
#include "config/EnvironmentSettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using settingstest::EnumRow;
using settingstest::MemberRow;

// The text of a colour whose four channels, alpha included, are all zero, in the fixed
// four-decimal form.
constexpr const char* kNoColour = "(0.0000, 0.0000, 0.0000, 0.0000)";

TEST(EnvironmentSettings, MembersDefaultsAndHelpTexts) {
    const MemberRow rows[] = {
        {"rtEnvironment", "Camera",
         "Selects what environment to use for primary, reflection, refraction etc rays missing "
         "geometry or reaching the maximum ray depth"},
        {"rtEnvironmentIntensity", "1"},
        {"rtEnvironmentEye", "1"},
        {"rtEnvironmentRefl", "1"},
        {"rtEnvironmentRefr", "1"},
        {"giEnvironment", "Camera"},
        {"giEnvironmentIntensity", "1"},
        {"giPrimaryScale", "1"},
        {"giSecondaryScale", "1"},
        {"globalAmbientColor", kNoColour},
        {"skyLightShader", ""},
        {"skyLightColor", kNoColour,
         "Sets a skylight color, only valid if rtEnvironment or giEnvironment == SkyLight"},
        {"iblSamples", "300", "Number of virtual light sources per pixel for the IBL"},
        {"iblImageFile", "-"},
        {"iblIntensity", "1"},
        {"iblBandingVsNoise", "1"},
        {"iblTurnDome", "0", "Rotation angle for the IBL (in degrees)"},
        {"iblSpecularBoost", "1"},
        {"iblSwapYZ", "0"},
        {"iblEmitLight", "0"},
        {"iblEmitDiffuse", "1"},
        {"iblEmitSpecular", "0"},
        {"iblShadows", "1"},
        {"iblEmitPhotons", "0"},
        {"iblCausticsPhotons", "10000"},
        {"iblGlobalPhotons", "10000"},
        {"iblPhotonEnergy", "10000"},
        {"iblGIEnvBlur", "0.05",
         "Sets a blur factor for the IBL for GI uses. 1.0 means it uses the average color, 0.0 uses "
         "the image unchanged"},
    };
    kx::EnvironmentSettings s;
    settingstest::expectMembers(s, "EnvironmentSettings", rows);

    const EnumRow environments[] = {{"None", 0}, {"Camera", 1}, {"SkyLight", 2}, {"IBL", 3}};
    settingstest::expectEnumTable<kx::EnvironmentType>("EnvironmentType", environments);
}

TEST(EnvironmentSettings, TwoEnvironmentsShareOneTableButNotTheirValues) {
    kx::EnvironmentSettings s;
    // Only the ray environment is changed; giEnvironment must stay at its default, Camera.
    EXPECT_TRUE(s.rtEnvironment.setByName("IBL"));
    EXPECT_EQ(s.rtEnvironment.get(), kx::EnvironmentIBL);
    EXPECT_EQ(s.giEnvironment.get(), kx::EnvironmentCamera);
    // The lower-case spelling is refused, so the next line starts from an unchanged value.
    EXPECT_FALSE(s.giEnvironment.setByName("ibl"));
    EXPECT_TRUE(s.giEnvironment.setByName("SkyLight"));
    EXPECT_EQ(s.rtEnvironment.get(), kx::EnvironmentIBL);
    // Pointer equality shows that the table is held once per enum type, not once per member.
    EXPECT_EQ(s.rtEnvironment.getNameTable(), s.giEnvironment.getNameTable());

    // The two members hold different values at this point, so a copy that mixed them up would be
    // noticed.
    kx::EnvironmentSettings copy(s);
    EXPECT_EQ(copy.rtEnvironment.toString(), "IBL");
    EXPECT_EQ(copy.giEnvironment.toString(), "SkyLight");
}

} // namespace

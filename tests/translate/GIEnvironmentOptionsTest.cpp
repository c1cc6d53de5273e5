/*
 * Writes values into the render options node by script, reads them back through the options
 * readers and compares the resulting settings. The node has to be set up before the reader runs,
 * and it keeps its values between the cases of a loop, so each case sets again what it varies.
 * Settings objects are made afresh for each read, and some members are filled beforehand to tell a
 * value the reader wrote from one it left alone. The last test needs no node: it fills the
 * environment settings directly and checks the yes-or-no questions derived from them.
 */
#include "translate/OptionsReaders.h"

#include "TranslateTest.h"

#include <string>

namespace {

using translatetest::TranslateTest;

class GIOptions : public TranslateTest {
protected:
    // The project directory the start-up procedure answers from now on.
    void project(const std::string& dir) {
        // Defining the global procedure again replaces the earlier one, so a test can change the
        // directory from case to case. The text goes between quotes as it is, so dir must not
        // contain quotes or backslashes.
        vel("global proc string kxrGetProjectDir() { return \"" + dir + "\"; }");
    }
};

TEST_F(GIOptions, CacheFilesLandInTheProjectFolders) {
    options("setAttr -type \"string\" NimbalRenderOptions.fgFile \"scene.fg\";"
            "setAttr -type \"string\" NimbalRenderOptions.globalPhotonMapFile \"g.pm\";"
            "setAttr -type \"string\" NimbalRenderOptions.causticsPhotonMapFile \"maps/c.pm\";"
            "setAttr -type \"string\" NimbalRenderOptions.dynamicPhotonMapFile \"d.pm\"");
    // A directory gets a closing slash only if it lacks one, so "P/" stays "P/" and "/work/proj"
    // becomes "/work/proj/".
    struct Case {
        const char* project;
        const char* prefix; // before each folder; null: names stay as read
    } const cases[] = {{"P/", "P/"}, {"/work/proj", "/work/proj/"}, {"", nullptr}};
    for (const Case& c : cases) {
        project(c.project);
        kx::GISettings gi;
        // No script here sets this file on the node. The leftover name shows that an empty option
        // is written over the member and gets no folder put in front of it.
        gi.ptFile.value = "stale.pt";
        ASSERT_TRUE(kx::readGIOptions(gi));
        // A std::string must not be built from a null pointer, hence the fallback to an empty one.
        const std::string p = c.prefix ? c.prefix : "";
        const std::string photons = c.prefix ? p + "nimbal/photonMaps/" : "";
        EXPECT_EQ(gi.fgFile.value, (c.prefix ? p + "nimbal/fgMaps/" : "") + "scene.fg") << c.project;
        EXPECT_EQ(gi.ptFile.value, "") << "an empty name means no file";
        EXPECT_EQ(gi.globalPhotonMapFile.value, photons + "g.pm");
        // A subfolder in the option is kept below the photon map folder: for "/work/proj" the
        // result is "/work/proj/nimbal/photonMaps/maps/c.pm".
        EXPECT_EQ(gi.causticsPhotonMapFile.value, photons + "maps/c.pm");
        EXPECT_EQ(gi.dynamicPhotonMapFile.value, photons + "d.pm");
    }
}

TEST_F(GIOptions, SpecialRowsConvertWhatTheNodeHolds) {
    // The attributes are declared with types other than those of the members, floats for whole
    // numbers and a long for a flag, so the reader has to convert.
    plainOptions({"dynamicPhotonMapSHBands float", "dynamicPhotonMapSHGatherCells float",
                  "globalPhotonMapOverrideMinDepth long"});
    struct Case {
        const char* bands;
        int storedBands;
        int overrideMinDepth;
        bool storedOverride;
    } const cases[] = {{"3.9", 3, 7, true}, {"-0.5", 0, 0, false}, {"-2.7", -2, -1, true}, {"12", 12, 1, true}};
    // Fractions are cut off towards zero: 3.9 gives 3, -0.5 gives 0 and -2.7 gives -2, where
    // rounding down would give -1 and -3. The flag is true for any depth but 0, so -1 counts as
    // set.
    for (const Case& c : cases) {
        vel(std::string("setAttr NimbalRenderOptions.dynamicPhotonMapSHBands ") + c.bands +
            "; setAttr NimbalRenderOptions.dynamicPhotonMapSHGatherCells " + c.bands +
            "; setAttr NimbalRenderOptions.globalPhotonMapOverrideMinDepth " + std::to_string(c.overrideMinDepth));
        kx::GISettings gi;
        ASSERT_TRUE(kx::readGIOptions(gi));
        EXPECT_EQ(gi.dynamicPhotonMapSHBands.value, c.storedBands) << c.bands;
        EXPECT_EQ(gi.dynamicPhotonMapSHGatherCells.value, c.storedBands) << c.bands;
        EXPECT_EQ(gi.globalPhotonMapOverrideMinDepth.value, c.storedOverride) << c.overrideMinDepth;
    }
    vel("setAttr NimbalRenderOptions.dynamicPhotonMapSHBands 1e20");
    kx::GISettings huge;
    // One value that cannot be stored does not fail the read as a whole; the member just keeps its
    // default of 4.
    ASSERT_TRUE(kx::readGIOptions(huge));
    EXPECT_EQ(huge.dynamicPhotonMapSHBands.value, 4) << "no int holds it: the member stays";
}

TEST_F(GIOptions, MembersAreReadUnderTheirOwnNamesAndTheFrameFollowsTheHost) {
    options("setAttr NimbalRenderOptions.enableGI 1; setAttr NimbalRenderOptions.primaryIntegrator 5;"
            "setAttr NimbalRenderOptions.fgRays 1000; setAttr NimbalRenderOptions.fgAccuracy 0.5;"
            "setAttr NimbalRenderOptions.mcMaxRayLength 12.5; setAttr NimbalRenderOptions.ptDefaultColor 0.1 0.2 0.3;"
            "setAttr NimbalRenderOptions.dynamicPhotonMapPreviewLightDirection 0 -1 0.5; currentTime 17");
    kx::GISettings gi;
    // The script sets neither of these two, and both must come through the read unchanged.
    gi.ignoreNonDiffuse.value = false;
    gi.globalPhotonMapPhotons.value = 1234;
    ASSERT_TRUE(kx::readGIOptions(gi));
    EXPECT_TRUE(gi.enableGI.value);
    EXPECT_EQ(gi.primaryIntegrator.get(), 5);
    EXPECT_EQ(gi.fgRays.value, 1000u);
    EXPECT_EQ(gi.fgAccuracy.value, 0.5f);
    EXPECT_EQ(gi.mcMaxRayLength.value, 12.5f);
    // Exact comparison works because both sides are the float nearest to 0.1; a double literal
    // here would not match.
    EXPECT_EQ(gi.ptDefaultColor.value.r, 0.1f);
    EXPECT_EQ(gi.ptDefaultColor.value.g, 0.2f);
    EXPECT_EQ(gi.ptDefaultColor.value.b, 0.3f);
    EXPECT_EQ(gi.dynamicPhotonMapPreviewLightDirection.value, kx::Vec3<float>(0.0f, -1.0f, 0.5f));
    // The frame comes from the host's current time, set by currentTime above, and not from an
    // attribute of the node.
    EXPECT_EQ(gi.frame.value, 17.0f);
    EXPECT_FALSE(gi.ignoreNonDiffuse.value) << "not an option of the node";
    EXPECT_EQ(gi.globalPhotonMapPhotons.value, 1234);
}

class EnvironmentOptions : public TranslateTest {};

TEST_F(EnvironmentOptions, AConnectedSkyShaderIsNamedAndOtherwiseTheColourCounts) {
    options("setAttr NimbalRenderOptions.skyLightShader 0.2 0.4 0.6");
    kx::EnvironmentSettings unconnected;
    // Without a connection the reader fills in the colour and leaves the shader name alone, so a
    // name from an earlier read survives in a reused settings object.
    unconnected.skyLightShader.value = "earlierSky";
    ASSERT_TRUE(kx::readEnvironmentOptions(unconnected));
    EXPECT_EQ(unconnected.skyLightShader.value, "earlierSky") << "not cleared";
    EXPECT_EQ(unconnected.skyLightColor.value.r, 0.2f);
    EXPECT_EQ(unconnected.skyLightColor.value.g, 0.4f);
    EXPECT_EQ(unconnected.skyLightColor.value.b, 0.6f);

    vel("createNode lambert -n skyShader; connectAttr skyShader.outColor NimbalRenderOptions.skyLightShader");
    kx::EnvironmentSettings connected;
    connected.skyLightColor.value = kx::Color(0.9f, 0.8f, 0.7f, 0.5f);
    ASSERT_TRUE(kx::readEnvironmentOptions(connected));
    // Only the source node's name is stored, without the ".outColor" of the connected plug.
    EXPECT_EQ(connected.skyLightShader.value, "skyShader");
    EXPECT_EQ(connected.skyLightColor.value.r, 0.9f);
    // The alpha of 0.5 was set beforehand, so finding it again shows that a connected shader
    // leaves the whole colour untouched.
    EXPECT_EQ(connected.skyLightColor.value.a, 0.5f);
}

TEST_F(EnvironmentOptions, TheImageNameIsExpandedByTheWorkspace) {
    options("setAttr NimbalRenderOptions.giEnvironmentPrimaryScale 2; "
            "setAttr NimbalRenderOptions.giEnvironmentSecondaryScale 3; setAttr NimbalRenderOptions.iblTurnDome 90");
    // The root is asked of the host because it differs between machines. The expected names append
    // to it directly, so it has to end in a slash.
    const std::string root = vel("workspace -q -rd");
    struct Case {
        const char* velLiteral; // the name as setAttr writes it
        std::string expanded;
    } const cases[] = {
        {"sky.hdr", root + "sky.hdr"},
        {"", root},
        {"/abs/sky.hdr", "/abs/sky.hdr"},
        {"odd \\\"name\\\\x.hdr", root + "odd \"name\\x.hdr"},
    };
    // The last name is escaped twice, for C++ and for the script, so the node itself holds odd
    // "name\x.hdr, and both special characters must survive the expansion. An absolute path is
    // kept as it is, and an empty name turns into the root itself.
    for (const Case& c : cases) {
        vel(std::string("setAttr -type \"string\" NimbalRenderOptions.iblImageFile \"") + c.velLiteral + "\"");
        kx::EnvironmentSettings env;
        ASSERT_TRUE(kx::readEnvironmentOptions(env));
        EXPECT_EQ(env.iblImageFile.value, c.expanded) << c.velLiteral;
        EXPECT_EQ(env.giPrimaryScale.value, 2.0f);
        EXPECT_EQ(env.giSecondaryScale.value, 3.0f);
        EXPECT_EQ(env.iblTurnDome.value, 90.0f);
    }
}

// Light from the image needs a file and the emit switch, whatever the environment choices are. The
// none and sky answers are true if either choice is 0 or 2 respectively. The image environment
// needs a file and a choice of 3: for GI that is enough, while for ray tracing at least one of the
// eye, reflection and refraction switches must be on too.
TEST(EnvironmentTests, TheDerivedTestsFollowTheSettings) {
    struct Case {
        const char* file;
        bool emitLight;
        int rt, gi;
        bool eye, refl, refr;
        bool ibl, none, sky, image;
    } const cases[] = {
        {"", true, 3, 3, true, true, true, false, false, false, false},
        {"a.hdr", false, 1, 1, true, true, true, false, false, false, false},
        {"a.hdr", true, 1, 1, true, true, true, true, false, false, false},
        {"a.hdr", false, 0, 1, true, true, true, false, true, false, false},
        {"a.hdr", false, 1, 0, true, true, true, false, true, false, false},
        {"a.hdr", false, 2, 1, true, true, true, false, false, true, false},
        {"a.hdr", false, 1, 2, true, true, true, false, false, true, false},
        {"a.hdr", false, 3, 1, false, false, false, false, false, false, false},
        {"a.hdr", false, 3, 1, false, true, false, false, false, false, true},
        {"a.hdr", false, 3, 1, false, false, true, false, false, false, true},
        {"a.hdr", false, 3, 1, true, false, false, false, false, false, true},
        {"a.hdr", false, 1, 3, false, false, false, false, false, false, true},
        {"", false, 1, 3, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        kx::EnvironmentSettings s;
        s.iblImageFile.value = c.file;
        s.iblEmitLight.value = c.emitLight;
        (void)s.rtEnvironment.set(c.rt);
        (void)s.giEnvironment.set(c.gi);
        s.rtEnvironmentEye.value = c.eye;
        s.rtEnvironmentRefl.value = c.refl;
        s.rtEnvironmentRefr.value = c.refr;
        const std::string what = std::string(c.file) + " rt " + std::to_string(c.rt) + " gi " + std::to_string(c.gi);
        EXPECT_EQ(kx::wantsImageBasedLight(s), c.ibl) << what;
        EXPECT_EQ(kx::hasNoneEnvironment(s), c.none) << what;
        EXPECT_EQ(kx::hasSkyLightEnvironment(s), c.sky) << what;
        EXPECT_EQ(kx::wantsImageEnvironment(s), c.image) << what;
    }
}

} // namespace

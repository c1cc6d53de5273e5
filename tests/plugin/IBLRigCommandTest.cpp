// The light rig of the loaded library built from small environments: the
// set, the transforms and the lights read back through the host's API.
#include "LoadedNimbal.h"

#include "CapturedOutput.h"

#include "vexa/VLights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::captureOutput;
using vexahost::Session;

// Expected light intensity for a rig with the default -intensity; the flag multiplies it, so 2
// gives about 12.57.
constexpr double kTwoPi = 6.283185307179586;

// Environments: one grey everywhere; black but for a white cap around +y
// (the sphere's image is a ramp over its latitude); black but for one small
// dim spot, whose equal-energy shares fall below the threshold in places.
const char* const kGrey = "createNode envSphere -n env; setAttr env.image 0.5 0.5 0.5";
// Black up to position 0.85, a blend to white by 0.9, then white to the top. The two black and two
// white entries keep the ends flat, so light comes from the upper end of the ramp alone.
const char* const kCap = "createNode envSphere -n env; createNode ramp -n sky; connectAttr sky.outColor env.image;"
                         "setAttr sky.colorEntryList[0].position 0; setAttr sky.colorEntryList[0].color 0 0 0;"
                         "setAttr sky.colorEntryList[1].position 0.85; setAttr sky.colorEntryList[1].color 0 0 0;"
                         "setAttr sky.colorEntryList[2].position 0.9; setAttr sky.colorEntryList[2].color 1 1 1;"
                         "setAttr sky.colorEntryList[3].position 1; setAttr sky.colorEntryList[3].color 1 1 1";
// White up to position 0.02, fading to black by 0.03 and black from there on, which leaves most
// sublights with little or nothing to collect.
const char* const kSpot = "createNode envSphere -n env; createNode ramp -n sky; connectAttr sky.outColor env.image;"
                          "setAttr sky.type 4;"
                          "setAttr sky.colorEntryList[0].position 0; setAttr sky.colorEntryList[0].color 1 1 1;"
                          "setAttr sky.colorEntryList[1].position 0.02; setAttr sky.colorEntryList[1].color 1 1 1;"
                          "setAttr sky.colorEntryList[2].position 0.03; setAttr sky.colorEntryList[2].color 0 0 0;"
                          "setAttr sky.colorEntryList[3].position 1; setAttr sky.colorEntryList[3].color 0 0 0";

// Splits a script reply on whitespace. An empty reply gives an empty list, so counts and
// comparisons work without a special case.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

class IBLRig : public nimbaltest::LoadedNimbal {
protected:
    // Returns the command's status instead of asserting it, so that the same helper serves runs
    // that must fail. The printed text is captured either way and handed over when a log is
    // passed.
    bool rig(const std::string& flags, std::string* log = nullptr) {
        bool ok = false;
        const std::string out = captureOutput([&] { ok = static_cast<bool>(Session::run("kxrIBLCmd " + flags)); });
        if (log) *log = out;
        return ok;
    }
    // The light transforms under `top`, in creation order.
    std::vector<std::string> lightsUnder(const std::string& top) { return words(vel("listRelatives -c " + top)); }
    // Reads the three numbers back from the script reply; at() throws if there are fewer, which
    // ends the test rather than using a wrong position.
    VVector translation(const std::string& transform) {
        const std::vector<std::string> t = words(vel("getAttr " + transform + ".translate"));
        return VVector(std::stod(t.at(0)), std::stod(t.at(1)), std::stod(t.at(2)));
    }
};

TEST_F(IBLRig, GreyEnvironmentGivesOneLightPerSublightTenUnitsOutShiningInward) {
    vel(kGrey);
    ASSERT_TRUE(rig("-s env -sap 16"));
    EXPECT_EQ(words(vel("sets -q nimbalLightRig")).front(), "IBLTransform");
    const std::vector<std::string> lights = lightsUnder("IBLTransform");
    ASSERT_EQ(lights.size(), 16u);
    // Comparing whole lists also checks the order, and that no other light is in the default set.
    EXPECT_EQ(words(vel("sets -q defaultLightSet")), lights);
    // The 16 light transforms and their parent IBLTransform, so 17 members.
    EXPECT_EQ(words(vel("sets -q nimbalLightRig")).size(), 17u);
    float sum = 0.0f;
    for (size_t k = 0; k < lights.size(); ++k) {
        SCOPED_TRACE(lights[k]);
        EXPECT_EQ(lights[k], "HDRLight" + std::to_string(k + 1));
        const VVector p = translation(lights[k]);
        const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        EXPECT_NEAR(r, 10.0, 1e-4);
        const VFnDirectionalLight light(hosttest::pathNamed(lights[k] + "Shape"));
        // A light at p that shines at the origin has direction -p / r. For example, one at (0, 10,
        // 0) must point along (0, -1, 0).
        hosttest::expectVectorNear(light.lightDirection(0, 4), -p.x / r, -p.y / r, -p.z / r, 1e-5);
        EXPECT_NEAR(light.intensity(), kTwoPi, 1e-5);
        const VColor c = light.color();
        EXPECT_EQ(c.r, c.g);
        EXPECT_EQ(c.r, c.b);
        // The channels were just found equal, so the red one is enough for the total.
        sum += c.r;
        EXPECT_FALSE(light.useRayTraceShadows());
        // Without photon options the extra attributes are not added to the shape at all, rather
        // than added and switched off.
        EXPECT_EQ(vel("attributeExists kxrEmit " + lights[k] + "Shape"), "0");
    }
    // Equal shares of the grey, weighted by the sphere's sine: 0.5 * 2 / pi.
    EXPECT_NEAR(sum, 0.5 * 2.0 / 3.14159265, 2e-3);
}

TEST_F(IBLRig, BrightCapLightsOnlyFromAbove) {
    vel(kCap);
    // Uses the long flag names where the other tests use -s and -sap, so both spellings are
    // covered. With -setName the set is called capRig, while the transform keeps its name.
    ASSERT_TRUE(rig("-shader env -samples 32 -intensity 2 -setName capRig"));
    const std::vector<std::string> lights = lightsUnder("IBLTransform");
    // The black area costs no lights here: all 32 sublights find enough energy in the cap.
    ASSERT_EQ(lights.size(), 32u);
    EXPECT_EQ(words(vel("sets -q capRig")).size(), lights.size() + 1);
    for (const std::string& name : lights) {
        SCOPED_TRACE(name);
        // Row 0 of the sampled image looks down, its last row up.
        EXPECT_GT(translation(name).y, 0.0);
        const VFnDirectionalLight light(hosttest::pathNamed(name + "Shape"));
        EXPECT_NEAR(light.intensity(), 2.0 * kTwoPi, 1e-4);
    }
}

TEST_F(IBLRig, DarkSublightsGetNoLightAndLeaveGapsInTheNames) {
    vel(kSpot);
    ASSERT_TRUE(rig("-s env -sap 64"));
    const std::vector<std::string> lights = lightsUnder("IBLTransform");
    ASSERT_FALSE(lights.empty());
    EXPECT_LT(lights.size(), 64u);
    // Starting from 0 makes a missing first light count as a gap too. Names ending in 1, 2, 5 give
    // a gap at 5, because 5 is greater than 2 + 1.
    int previous = 0;
    bool gap = false;
    for (const std::string& name : lights) {
        SCOPED_TRACE(name);
        // Must hold before the substr below: "HDRLight" has 8 characters, and what follows is the
        // sublight's number, counted from 1.
        ASSERT_EQ(name.rfind("HDRLight", 0), 0u);
        const int k = std::stoi(name.substr(8));
        EXPECT_GT(k, previous);
        EXPECT_LE(k, 64);
        gap = gap || k > previous + 1;
        previous = k;
        const VColor c = VFnDirectionalLight(hosttest::pathNamed(name + "Shape")).color();
        // The weighted brightness of a light that was kept must reach the threshold of 1e-5. A
        // sublight below it uses up its number without making a light, which is where the gaps
        // come from.
        EXPECT_GE(0.587f * c.g + 0.299f * c.r + 0.114f * c.b, 1e-5f);
    }
    EXPECT_TRUE(gap);
}

TEST_F(IBLRig, ShadowSpecularDiffuseAndPhotonOptionsReachTheLights) {
    vel(kGrey);
    // Two rigs in one scene, the first with short flags and photons, the second with long flags
    // and no photons. The second run gets its own parent, IBLTransform1, because the first name is
    // taken.
    ASSERT_TRUE(rig("-s env -sap 2 -sh 1 -sa 0.25 -sr 6 -es 0 -ep 1 -gp 1000"));
    ASSERT_TRUE(rig("-s env -sap 2 -setName plain -shadows 0 -shadowAngle 0.5 -shadowRays 9 -emitDiffuse 0"));
    const std::vector<std::string> first = lightsUnder("IBLTransform");
    const std::vector<std::string> second = lightsUnder("IBLTransform1");
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    for (const std::string& name : first) {
        SCOPED_TRACE(name);
        const std::string shape = vel("listRelatives -s " + name);
        const VFnDirectionalLight light(hosttest::pathNamed(shape));
        EXPECT_TRUE(light.useRayTraceShadows());
        EXPECT_FLOAT_EQ(light.shadowAngle(), 0.25f);
        EXPECT_EQ(light.numShadowSamples(), 6);
        EXPECT_EQ(vel("getAttr " + shape + ".emitSpecular"), "0");
        EXPECT_EQ(vel("getAttr " + shape + ".emitDiffuse"), "1");
        const VColor c = light.color();
        const double lum = 0.587 * c.g + 0.299 * c.r + 0.114 * c.b;
        EXPECT_EQ(vel("getAttr " + shape + ".kxrEmit"), "1");
        // The photon count is scaled by each light's brightness. The weights add up to 1, so a
        // grey light of 0.16 gets 160 of the 1000 photons.
        EXPECT_NEAR(std::stod(vel("getAttr " + shape + ".kxrGlobalPhotons")), 1000.0 * lum, 1e-3);
        // Caustic photons and photon energy were not given on the command line and stay at 0.
        EXPECT_EQ(std::stod(vel("getAttr " + shape + ".kxrCausticsPhotons")), 0.0);
        EXPECT_EQ(std::stod(vel("getAttr " + shape + ".kxrPhotonEnergy")), 0.0);
    }
    for (const std::string& name : second) {
        SCOPED_TRACE(name);
        // The host renames the second rig's clashing names.
        const std::string shape = vel("listRelatives -s " + name);
        const VFnDirectionalLight light(hosttest::pathNamed(shape));
        // Without shadows the host's own shadow settings stay.
        EXPECT_FALSE(light.useRayTraceShadows());
        // The command line asked for an angle of 0.5 and 9 rays, but with -shadows 0 neither
        // reaches the light.
        EXPECT_FLOAT_EQ(light.shadowAngle(), 0.0f);
        EXPECT_EQ(light.numShadowSamples(), 1);
        EXPECT_EQ(vel("getAttr " + shape + ".emitSpecular"), "1");
        // The emission switches do not depend on shadows, so -emitDiffuse 0 still takes effect on
        // this rig.
        EXPECT_EQ(vel("getAttr " + shape + ".emitDiffuse"), "0");
        EXPECT_EQ(vel("attributeExists kxrEmit " + shape), "0");
    }
    EXPECT_EQ(vel("objExists plain"), "1");
}

TEST_F(IBLRig, ASecondRunBuildsTheSameRig) {
    vel(kCap);
    ASSERT_TRUE(rig("-s env -sap 16"));
    ASSERT_TRUE(rig("-s env -sap 16"));
    const std::vector<std::string> first = lightsUnder("IBLTransform");
    const std::vector<std::string> second = lightsUnder("IBLTransform1");
    ASSERT_EQ(first.size(), second.size());
    ASSERT_FALSE(first.empty());
    for (size_t k = 0; k < first.size(); ++k) {
        const VVector a = translation(first[k]);
        const VVector b = translation(second[k]);
        // Exact equality on purpose: the placement has to be repeatable to the last digit that the
        // script prints, so a random seed that changes between runs would fail here.
        EXPECT_EQ(a.x, b.x) << k;
        EXPECT_EQ(a.y, b.y) << k;
        EXPECT_EQ(a.z, b.z) << k;
    }
    // The default set name was taken by the first run, so the second set gets a number instead of
    // the new lights joining the old set.
    EXPECT_EQ(vel("objExists nimbalLightRig1"), "1");
}

TEST_F(IBLRig, AShaderThatCannotBeHadCreatesNothing) {
    // Gives the "-s box" case a node that exists but is no shader, which must be refused like a
    // name that is not there.
    vel("polyCube -n box");
    for (const char* flags : {"", "-s missing", "-s box"}) {
        SCOPED_TRACE(flags);
        std::string log;
        EXPECT_FALSE(rig(flags, &log));
        // Skips the three characters of "-s ", so "-s box" gives "box". Without flags the name is
        // empty, and the newline in the expected text then checks that nothing was printed after
        // the space.
        const std::string name = flags[0] ? std::string(flags).substr(3) : "";
        EXPECT_NE(log.find("Could not find shader " + name + "\n"), std::string::npos) << log;
        // Neither the set nor the parent transform may be left behind by a failed run; a leftover
        // would also spoil the next pass of this loop.
        EXPECT_EQ(vel("objExists nimbalLightRig"), "0");
        EXPECT_EQ(vel("objExists IBLTransform"), "0");
    }
}

} // namespace

/*
 * Checks the main render settings record: the name, default and help entry of its members, the
 * parsing of motion blur names, and copying. Defaults are compared in their text form, which lets
 * one table cover integers, floats, booleans, strings and enums. Unlike the neighbouring settings
 * tests it uses its own table and loop, and it does not check the order in which members are
 * declared.
 */
#include "config/RenderSettings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Expected {
    const char* name;
    const char* text; // default as its text form
};

TEST(RenderSettings, MembersDefaultsAndHelpTexts) {
    // 4294967295 is the largest 32-bit unsigned value, so the two ray limits must be held and
    // printed as unsigned. Printed as a signed 32-bit number the same bits would read -1.
    const std::vector<Expected> expected = {
        {"frame", "1"}, {"fps", "24"}, {"defaultEnvironment", ""},
        {"renderLayer", "defaultRenderLayer"}, {"defaultLight", "1"}, {"ignoreLightLinks", "0"},
        {"shadowsIgnoreLightLinks", "0"}, {"vertexMergeThreshold", "0.001"}, {"maxRayDepth", "6"},
        {"reflectionDepth", "2"}, {"refractionDepth", "4"}, {"transparencyDepth", "50"},
        {"giTransparencyDepth", "2"}, {"shadowDepth", "2"}, {"bias", "0.005"},
        {"maxShadowRays", "4294967295"}, {"minShadowRays", "0"}, {"maxGlossyRays", "4294967295"},
        {"reflectionThreshold", "0.001"}, {"refractionThreshold", "0.001"}, {"motionBlur", "Off"},
        {"motionSteps", "1"}, {"blurLength", "1"}, {"shutterOpen", "1"}, {"shutterClose", "1"},
        {"motionVectorsOnly", "0"}, {"cameraBlur", "0"}, {"deformationBlur", "0"},
        {"lightsBlur", "0"}, {"tsOddUVFlipping", "1"}, {"tsVertexOrthogonalization", "1"},
        {"tsVertexNormalization", "1"}, {"tsIntersectionOrthogonalization", "1"},
        {"tsIntersectionNormalization", "1"},
    };
    kx::RenderSettings s;
    EXPECT_EQ(s.getName(), "RenderSettings");
    // The loop below finds only missing names. Together with this count it also rules out extra
    // members, so a new setting needs a row here.
    EXPECT_EQ(s.getMembers().size(), expected.size());
    const auto help = s.helpTexts();
    EXPECT_EQ(help.size(), expected.size());
    for (const Expected& e : expected) {
        const kx::KXCTypeBase* m = s.findMember(e.name);
        // This one is an ASSERT because the next line dereferences the pointer.
        ASSERT_NE(m, nullptr) << e.name;
        EXPECT_EQ(m->toString(), e.text) << e.name;
        EXPECT_TRUE(help.count(e.name)) << e.name;
    }
    EXPECT_EQ(help.at("frame"), "Frame (Vexa)");
    EXPECT_EQ(help.at("bias"), "Bias for secondary ray. Will be scene dependently choosen if set to 0");
    EXPECT_EQ(help.at("defaultLight"), "Enable default light if no lights are present in the scene");
}

TEST(RenderSettings, MotionBlurNamesAreCaseSensitive) {
    kx::RenderSettings s;
    struct Case {
        const char* name;
        bool accepted;
        int value;
    };
    // The order of the rows matters, as they share one object. "3D" leaves the value at 2, and the
    // three misspelled names after it must be refused without changing that 2.
    const Case cases[] = {{"Off", true, 0}, {"2D", true, 1}, {"3D", true, 2},
                          {"2d", false, 2}, {"3d", false, 2}, {"off", false, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(s.motionBlur.setByName(c.name), c.accepted) << c.name;
        EXPECT_EQ(s.motionBlur.get(), c.value) << c.name;
    }
    s.motionBlur.set(2);
    EXPECT_EQ(s.motionBlur.toString(), "3D");
    s.motionBlur.set(1);
    EXPECT_EQ(s.motionBlur.toString(), "2D");
}

TEST(RenderSettings, CopyCarriesAllMembers) {
    kx::RenderSettings s;
    s.renderLayer.value = "layer2";
    s.defaultEnvironment.value = "env";
    s.maxShadowRays.value = 7;
    s.motionBlur.set(2);
    s.tsOddUVFlipping.value = false;
    kx::RenderSettings copy(s);
    for (const auto& [key, member] : s.getMembers())
        EXPECT_EQ(copy.findMember(key)->toString(), member->toString()) << key;
    // The loop above would also pass if the copy's member map still pointed at the source's
    // fields. Different addresses show that the copy registered its own.
    EXPECT_NE(copy.findMember("renderLayer"), s.findMember("renderLayer"));
}

} // namespace

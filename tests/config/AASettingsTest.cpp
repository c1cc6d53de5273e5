/*
 * Pins down the anti-aliasing settings by member name, default text, help text and the number
 * behind each enum name. The first test hands its tables to the shared checks in settingstest. The
 * second sets samplingMode both by name and by number, and shows that a number may be stored for
 * which there is no name.
 */
#include "config/AASettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

namespace {

using settingstest::EnumRow;
using settingstest::MemberRow;

constexpr const char* kNotRelevant = "Not relevant for Ovrim";

TEST(AASettings, MembersDefaultsAndHelpTexts) {
    const MemberRow rows[] = {
        {"samplingMode", "Adaptive"},
        {"minSampleRate", "-2"},
        {"maxSampleRate", "0"},
        {"contrast", "0.1", "Sets the maximum allowed contrast difference between neighboring samples"},
        {"edgeTracing", "1", "Enable adaptive edge tracing. Only valid if samplingMode = SuperSampling"},
        {"diagnose", "0"},
        {"hardEdges", "0",
         "When enabled pixels with background samples will not be anti-aliased. This is useful "
         "when texture baking to get correct edge dilation filtering"},
        {"clamp", "0", "Clamp values before comparing them"},
        {"minValue", "0"},
        {"maxValue", "1"},
        {"filter", "Box"},
        {"filterSize", "(1, 1)"},
        {"motionBlur", "0", kNotRelevant},
        {"timeSamples", "0", kNotRelevant},
        {"dofSamples", "0", kNotRelevant},
    };
    kx::AASettings s;
    settingstest::expectMembers(s, "AASettings", rows);

    // Numbering starts at 1 here; 0 can be stored but has no name, as the next test shows.
    const EnumRow modes[] = {{"Adaptive", 1}, {"SuperSampling", 2}};
    settingstest::expectEnumTable<kx::SamplingType>("SamplingType", modes);
    const EnumRow filters[] = {{"Box", 0},        {"Triangle", 1}, {"Cubic", 2},    {"Gauss", 3},
                               {"CatmullRom", 4}, {"Lanczos", 5},  {"Mitchell", 6}, {"Dovra", 7}};
    settingstest::expectEnumTable<kx::FilterType>("FilterType", filters);
}

TEST(AASettings, SamplingModeNamesOnlyTwoOfItsValues) {
    kx::AASettings s;
    struct Case {
        const char* name;
        bool accepted;
        int value;
    };
    // The cases share one object and run in order. SuperSampling comes first because Adaptive is
    // the default, so each accepted name visibly changes the value; the rejected names must then
    // leave it at 1.
    const Case cases[] = {{"SuperSampling", true, 2}, {"Adaptive", true, 1},
                          {"adaptive", false, 1},     {"supersampling", false, 1},
                          {"None", false, 1},         {"", false, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(s.samplingMode.setByName(c.name), c.accepted) << c.name;
        EXPECT_EQ(s.samplingMode.get(), c.value) << c.name;
    }
    // The edge samplers chosen by code have no name but survive a copy.
    for (int value : {0, int(kx::SamplingTextureBakeEdge), int(kx::SamplingTemporalEdge)}) {
        s.samplingMode.set(value);
        EXPECT_EQ(s.samplingMode.toString(), "") << value;
        // The name is empty at this point, so the copy can only be right if it carries the number.
        EXPECT_EQ(kx::AASettings(s).samplingMode.get(), value);
    }
}

} // namespace

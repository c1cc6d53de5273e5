// The remapping blocks: positions in the input range, ramp look-ups, the
// output range and its alpha, and the bounds from the ramps' entries.
#include "UtilityTest.h"

#include <cfloat>
#include <string>

namespace {

using utilitytest::expectColor;
using utilitytest::Hit;
using utilitytest::UtilityTest;
using utilitytest::zeroContext;

using RemapNodes = UtilityTest;

// Linear float ramp entries at positions p with values v: "node.ramp[i]".
std::string floatRamp(const std::string& plug, const std::vector<std::pair<float, float>>& entries) {
    const size_t dot = plug.find('.');
    const std::string attr = plug.substr(dot + 1);
    std::string script;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string at = plug + "[" + std::to_string(i) + "]." + attr;
        script += "setAttr " + at + "_Position " + std::to_string(entries[i].first) + "; setAttr " + at +
                  "_FloatValue " + std::to_string(entries[i].second) + "; setAttr " + at + "_Interp 1;";
    }
    return script;
}

TEST_F(RemapNodes, RemapValueMapsThroughTheRampIntoTheOutputRange) {
    struct Case {
        float value, inMin, inMax;
        float expected;
    };
    // The ramp is the identity on [-1, 2]; the output range is [2, 4].
    const std::vector<Case> cases = {
        {5, 0, 10, 3},
        {0, 0, 10, 2},
        // Outside the input range: positions beyond [0, 1], not clamped.
        {15, 0, 10, 5},
        {-5, 0, 10, 1},
        // A range narrower than 0.001 looks the ramp up at 0.
        {7, 3, 3.0005f, 2},
        {7, 3, 3, 2},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string n = "rv" + std::to_string(i);
        vel("createNode remapValue -n " + n + "; setAttr " + n + ".inputValue " + std::to_string(c.value) +
            "; setAttr " + n + ".inputMin " + std::to_string(c.inMin) + "; setAttr " + n + ".inputMax " +
            std::to_string(c.inMax) + "; setAttr " + n + ".outputMin 2; setAttr " + n + ".outputMax 4;" +
            floatRamp(n + ".value", {{-1, -1}, {2, 2}}));
        const kx::ShaderNode& out = output(n, "outValue");
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_NEAR(out.calcFloat(zeroContext()), c.expected, 1e-5f);
        EXPECT_NEAR(out.calcFloatSecondary(zeroContext()), c.expected, 1e-5f);
        // Bounds from the entries: [-1, 2] into [2, 4].
        EXPECT_NEAR(out.minFloat(), 0, 1e-5f);
        EXPECT_NEAR(out.maxFloat(), 6, 1e-5f);
    }
}

TEST_F(RemapNodes, RemapValueColourScalesTheRampAlphaToo) {
    vel("createNode remapValue -n rv; setAttr rv.inputValue 0.5; setAttr rv.outputMin 1; setAttr rv.outputMax 3;"
        "setAttr rv.color[0].color_Position 0; setAttr rv.color[0].color_Color 0 0.5 1; setAttr rv.color[0].color_Interp 1;"
        "setAttr rv.color[1].color_Position 1; setAttr rv.color[1].color_Color 1 0.5 0; setAttr rv.color[1].color_Interp 1");
    const kx::ShaderNode& out = output("rv", "outColor");
    const kx::Color got = out.calcColor(zeroContext());
    // Host colour constants carry alpha 0, which goes through 0 * 2 + 1.
    expectColor(got, kx::Color(2, 2, 2, 1));
    expectColor(out.calcColorSecondary(zeroContext()), got);
    // Bounds per channel from the entries, alpha 1 before the range.
    expectColor(out.minColor(), kx::Color(1, 2, 1, 3));
    expectColor(out.maxColor(), kx::Color(3, 2, 3, 3));
}

TEST_F(RemapNodes, EntryBoundsOfEmptyRampsAndNotANumber) {
    vel("createNode remapValue -n none;"
        "createNode setRange -n nan;"
        // The maximum skips a NaN entry; the minimum takes it, until the next
        // entry replaces it.
        "createNode remapValue -n nanLast; setAttr nanLast.value[0].value_FloatValue 0.3;"
        "connectAttr nan.outValueX nanLast.value[1].value_FloatValue;"
        "createNode remapValue -n nanFirst; connectAttr nan.outValueX nanFirst.value[0].value_FloatValue;"
        "setAttr nanFirst.value[1].value_FloatValue 0.3");
    const kx::ShaderNode& none = output("none", "outValue");
    EXPECT_EQ(none.minFloat(), 3.4028235e38f);
    EXPECT_EQ(none.maxFloat(), -3.4028235e38f);
    EXPECT_TRUE(std::isnan(output("nanLast", "outValue").minFloat()));
    EXPECT_FLOAT_EQ(output("nanLast", "outValue").maxFloat(), 0.3f);
    EXPECT_FLOAT_EQ(output("nanFirst", "outValue").minFloat(), 0.3f);
    EXPECT_FLOAT_EQ(output("nanFirst", "outValue").maxFloat(), 0.3f);
}

TEST_F(RemapNodes, RemapHsvLooksTheHueUpInTurns) {
    struct Case {
        const char* color;
        kx::Color expected;
    };
    // Hue ramp v = p / 2 on [0, 1] (so hue 180 looks up 0.5 and becomes 90,
    // red's 360 looks up 1 and becomes 180); saturation and value ramps are
    // the identity. Output range [0, 2]: the alpha is outputMax.
    const std::vector<Case> cases = {
        {"0 1 1", kx::Color(1, 2, 0, 2)},
        {"1 0 0", kx::Color(0, 2, 2, 2)},
        // A grey has hue 0 and saturation 0.
        {"0.5 0.5 0.5", kx::Color(1, 1, 1, 2)},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string n = "hsv" + std::to_string(i);
        vel("createNode remapHsv -n " + n + "; setAttr " + n + ".color " + cases[i].color + "; setAttr " + n +
            ".outputMax 2;" + floatRamp(n + ".hue", {{0, 0}, {1, 0.5f}}) +
            floatRamp(n + ".saturation", {{0, 0}, {1, 1}}) + floatRamp(n + ".value", {{0, 0}, {1, 1}}));
        const kx::ShaderNode& out = output(n, "outColor");
        SCOPED_TRACE("case " + std::to_string(i));
        expectColor(out.calcColor(zeroContext()), cases[i].expected, 1e-4f);
        expectColor(out.calcColorSecondary(zeroContext()), cases[i].expected, 1e-4f);
    }
    // The bounds take the hue entries as degrees: hue 0 .. 0.5 degrees is red.
    const kx::ShaderNode& out = output("hsv0", "outColor");
    expectColor(out.minColor(), kx::Color(0, 0, 0, 2), 1e-4f);
    expectColor(out.maxColor(), colorScale(colorFromHsv(kx::Color(0.5f, 1, 1, 1)), 2.0f), 1e-4f);
}

TEST_F(RemapNodes, RemapColorMapsEachChannelThroughItsRamp) {
    vel("createNode remapColor -n rc; setAttr rc.color 0.5 1 2; setAttr rc.inputMax 2;"
        "setAttr rc.outputMin 1; setAttr rc.outputMax 3;" +
        floatRamp("rc.red", {{0, 0}, {1, 1}}) + floatRamp("rc.green", {{0, 1}, {1, 0}}) +
        floatRamp("rc.blue", {{0, 0.5f}, {1, 0.5f}}));
    const kx::ShaderNode& out = output("rc", "outColor");
    // n = (0.25, 0.5, 1): ramps give (0.25, 0.5, 0.5), then * 2 + 1; alpha 3.
    expectColor(out.calcColor(zeroContext()), kx::Color(1.5f, 2, 2, 3));
    expectColor(out.calcColorSecondary(zeroContext()), kx::Color(1.5f, 2, 2, 3));
    expectColor(out.minColor(), kx::Color(1, 1, 2, 1));
    expectColor(out.maxColor(), kx::Color(3, 3, 2, 3));
}

TEST_F(RemapNodes, BoundsHoldEverySampleOfAVaryingInput) {
    vel("createNode samplerInfo -n si; createNode remapValue -n rv; connectAttr si.facingRatio rv.inputValue;"
        "setAttr rv.outputMin -1; setAttr rv.outputMax 2;" +
        floatRamp("rv.value", {{0.2f, 0.1f}, {0.5f, 0.9f}, {0.8f, 0.4f}}));
    const kx::ShaderNode& out = output("rv", "outValue");
    for (int i = 0; i <= 20; ++i) {
        Hit hit(static_cast<float>(i) / 20.0f);
        const float v = out.calcFloat(hit.context());
        EXPECT_GE(v, out.minFloat() - 1e-5f) << i;
        EXPECT_LE(v, out.maxFloat() + 1e-5f) << i;
    }
    EXPECT_NEAR(out.minFloat(), 0.1f * 3 - 1, 1e-5f);
    EXPECT_NEAR(out.maxFloat(), 0.9f * 3 - 1, 1e-5f);
}

} // namespace

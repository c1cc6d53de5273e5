// The ocean texture: grey heights, foam and the blend by colour mode, the raw
// height as alpha, the no-UV rule on all three outputs, the scale-0 and
// zero-wavelength guards, and the colour bounds from the height ramp.
#include "MaterialTest.h"

#include "convert/materials/VexaOcean.h"

#include <string>

namespace {

using materialtest::constantRamp;
using materialtest::MaterialTest;

class VexaOceanTest : public MaterialTest {
protected:
    // One coherent octave of wavelength 2 along u at time 0: at the origin the
    // height is 0.125·2·0.9999 = 0.249975, so the grey is 0.749975.
    kx::ShaderBlock& ocean(const std::string& name, const std::string& script = "") {
        return material("ocean", name,
                        constantRamp(name + ".waveHeight", 1) + constantRamp(name + ".waveTurbulence", 0) +
                            constantRamp(name + ".wavePeaking", 0) + "setAttr " + name +
                            ".numFrequencies 1; setAttr " + name + ".waveLengthMin 2; setAttr " + name +
                            ".waveLengthMax 2;" + script);
    }
    // The outputs at texture coordinate `uv`.
    kx::Color colorOf(kx::ShaderBlock& block) { return block.getOutputNode("outColor")->calcColor(at()); }
    float floatOf(kx::ShaderBlock& block, const char* output) { return block.getOutputNode(output)->calcFloat(at()); }
    kx::ShaderContext& at() {
        shot.hit.uv = uv;
        return shot.context;
    }
    kx::Vec2<float> uv{0, 0};
    materialtest::Shot shot{nullptr, materialtest::V3(0, 0, -1)};
};

constexpr float kHeight = 0.249975f;
constexpr float kGrey = 0.749975f;

TEST_F(VexaOceanTest, ColourModesAndTheRawHeightAsAlpha) {
    struct Case {
        int mode;
        kx::Color expected;
    };
    // No foam emission: f = 0, so mode 1 is black and mode 2 keeps g's
    // green and blue shares; a mode outside 0 to 2 is black.
    const Case cases[] = {{0, kx::Color(kGrey, kGrey, kGrey, kHeight)},
                          {1, kx::Color(0, 0, 0, kHeight)},
                          {2, kx::Color(0, kGrey * 0.5f, kGrey * 0.6f, kHeight)}};
    for (const Case& c : cases) {
        const std::string n = "oc" + std::to_string(c.mode);
        kx::ShaderBlock& block = ocean(n, "setAttr " + n + ".colorMode " + std::to_string(c.mode) + ";");
        EXPECT_EQ(block.getTypeCode(), 9);
        materialtest::expectColorNear(colorOf(block), c.expected, 1e-5f);
        EXPECT_NEAR(floatOf(block, "outAlpha"), kHeight, 1e-5f);
        EXPECT_EQ(floatOf(block, "outFoam"), 0.0f);
    }
    // The host's enum refuses other modes; they give black, not nothing.
    materialtest::expectColorNear(kx::oceanModeColor(5, kGrey, 0.5f), kx::Color(0, 0, 0, 0), 0);
    materialtest::expectColorNear(kx::oceanModeColor(2, 0.5f, 0.5f), kx::Color(0.5f, 0.625f, 0.65f, 0), 1e-6f);
    // Luminance alpha; and the raw height through a negative gain.
    kx::ShaderBlock& lum = ocean("lum", "setAttr lum.alphaIsLuminance 1;");
    EXPECT_NEAR(colorOf(lum).a, kGrey, 1e-5f);
    kx::ShaderBlock& gain = ocean("gain", "setAttr gain.alphaGain -2;");
    EXPECT_NEAR(floatOf(gain, "outAlpha"), -2 * kHeight, 1e-5f);
}

TEST_F(VexaOceanTest, NoCoordinateGivesTheDefaultColourOnEveryOutput) {
    kx::ShaderBlock& block = ocean("nouv", "setAttr nouv.defaultColor 0.2 0.4 0.6; setAttr nouv.colorGain 2 2 2;");
    uv = kx::noUV();
    const float lum = 0.299f * 0.2f + 0.587f * 0.4f + 0.114f * 0.6f;
    materialtest::expectColorNear(colorOf(block), kx::Color(0.2f, 0.4f, 0.6f, lum), 1e-6f);
    EXPECT_NEAR(floatOf(block, "outAlpha"), lum, 1e-6f);
    EXPECT_NEAR(floatOf(block, "outFoam"), lum, 1e-6f);
}

TEST_F(VexaOceanTest, ScaleZeroAndZeroWavelengthsGiveTheSeaLevelGrey) {
    kx::ShaderBlock& flat = ocean("flat", "setAttr flat.scale 0;");
    for (float u : {0.0f, 0.3f, -7.0f}) {
        uv = kx::Vec2<float>(u, 0.7f);
        EXPECT_EQ(colorOf(flat).r, 0.5f);
    }
    kx::ShaderBlock& none = ocean("none", "setAttr none.waveLengthMin 0; setAttr none.waveLengthMax 0;");
    const kx::Color c = colorOf(none);
    EXPECT_EQ(c.r, 0.5f);
    EXPECT_TRUE(std::isfinite(c.a));
}

TEST_F(VexaOceanTest, FoamOutputMatchesTheFoamMode) {
    kx::ShaderBlock& block =
        ocean("foam", "setAttr foam.colorMode 1; setAttr foam.foamEmission 2; setAttr foam.foamThreshold 0.9;" +
                          constantRamp("foam.waveTurbulence", 0.5f) + constantRamp("foam.waveHeight", 6));
    float most = 0;
    for (int i = 0; i < 40; ++i) {
        uv = kx::Vec2<float>(0.1f * float(i), 0.3f);
        const float f = floatOf(block, "outFoam");
        EXPECT_GE(f, 0.0f);
        EXPECT_EQ(colorOf(block).r, f);
        most = std::max(most, f);
    }
    EXPECT_GT(most, 0.0f);
}

TEST_F(VexaOceanTest, ColourBoundsFollowTheHeightRamp) {
    kx::ShaderBlock& block = ocean("bounds", constantRamp("bounds.waveHeight", 0.6f));
    const kx::ShaderNode& out = *block.getOutputNode("outColor");
    materialtest::expectColorNear(out.minColor(), kx::Color(0.2f, 0.2f, 0.2f, 1), 1e-6f);
    materialtest::expectColorNear(out.maxColor(), kx::Color(0.8f, 0.8f, 0.8f, 1), 1e-6f);
}

} // namespace

// The ocean material: its outputs, the displacement at (x, z) and the wave
// time, the shared (foam, height) with a constant offset, the opaque-water
// alpha, trough shadowing, the Fresnel weight and the foam composition;
// the absorption of refracted light; an ocean plane displaced in a batch
// render by vexa-host.
#include "MaterialTest.h"

#include "convert/VexaEnvironments.h"
#include "imageio/SimpleExrReader.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using materialtest::constantRamp;
using materialtest::expectColorNear;
using materialtest::FakeLight;
using materialtest::MaterialTest;
using materialtest::Shot;
using materialtest::V3;

class VexaOceanShaderTest : public MaterialTest {
protected:
    // One coherent octave of wavelength 2 along the wind, no reflection, no
    // highlights, opaque.
    kx::ShaderBlock& water(const std::string& n, const std::string& script = "") {
        return material("oceanShader", n,
                        constantRamp(n + ".waveHeight", 1) + constantRamp(n + ".waveTurbulence", 0) +
                            constantRamp(n + ".wavePeaking", 0) + "setAttr " + n + ".numFrequencies 1; setAttr " +
                            n + ".waveLengthMin 2; setAttr " + n + ".waveLengthMax 2; setAttr " + n +
                            ".reflectivity 0; setAttr " + n + ".specularity 0; setAttr " + n +
                            ".waterColor 0.2 0.4 0.6;" + script);
    }
};

TEST_F(VexaOceanShaderTest, OutputsAndTheDisplacementAtTheWaveTime) {
    build();
    kx::ShaderBlock& block = water("w", "setAttr w.time 3000; setAttr w.waveSpeed 2; setAttr w.waveHeightOffset 0.1;");
    EXPECT_EQ(block.getTypeCode(), 48);
    for (const char* output : {"outColor", "outTransparency", "displacement", "outFoam", "outMatteOpacity",
                               "shadowPass", "colorOverride", "transparencyOverride", "specularOverride",
                               "reflectivityOverride"})
        EXPECT_TRUE(block.hasOutput(output)) << output;
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // Wave time 3000·2/6000 = 1; the coherent wave along u at speed c.
    const double c = std::sqrt(2.0 * 9.81f * 0.15923566f);
    for (float x : {0.0f, 0.4f, 1.3f}) {
        shot.hit.position = V3(x, 5.0f, 0.25f);
        const double expected = 0.125 * 0.9999 * std::cos((x + c * 1.0) * (6.28f / 2.0f)) * 2.0 + 0.1;
        EXPECT_NEAR(block.getOutputNode("displacement")->calcFloat(shot.context), expected, 1e-5) << x;
    }
    kx::ShaderNode& displacement = *block.getOutputNode("displacement");
    EXPECT_EQ(displacement.minFloat(), -0.5f);
    EXPECT_EQ(displacement.maxFloat(), 0.5f);
    EXPECT_EQ(displacement.calcFloatSecondary(shot.context), 0.0f);
    // No emission: the foam is the offset alone.
    kx::ShaderBlock& offset = water("f", "setAttr f.foamOffset 0.25;");
    EXPECT_EQ(offset.getOutputNode("outFoam")->calcFloat(shot.context), 0.25f);
}

TEST_F(VexaOceanShaderTest, OpaqueWaterTakesTheMatteOpacityAsAlpha) {
    build();
    kx::ShaderBlock& block = water("o", "setAttr o.matteOpacity 0.7; setAttr o.transparency 0.01 0.01 0.01;");
    Shot shot(renderContext.get(), V3(0, 0, -1));
    const kx::Color c = outColor(block, shot.context);
    EXPECT_NEAR(c.a, 0.7f, 1e-6f);
    EXPECT_EQ(raysOf(kx::RayRefraction), 0u);
    expectColorNear(block.getOutputNode("outTransparency")->calcColor(shot.context), kx::Color(1, 1, 1, 1));
}

TEST_F(VexaOceanShaderTest, TroughShadowingScalesTheWaterColourByHeight) {
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    shot.hit.position = V3(0.5f, 0, 0);
    // Ambient white, no lights: the colour is the (shadowed) water colour.
    auto ambient = [&](const std::string& n, float ts) {
        std::string script = "setAttr " + n + ".ambientColor 1 1 1; setAttr " + n + ".troughShadowing " +
                             std::to_string(ts) + ";";
        kx::ShaderBlock& block = water(n, script);
        const float height = block.getOutputNode("displacement")->calcFloat(shot.context);
        return std::make_pair(outColor(block, shot.context), height);
    };
    const auto [none, h] = ambient("t0", 0);
    expectColorNear(kx::Color(none.r, none.g, none.b, 0), kx::Color(0.2f, 0.4f, 0.6f, 0), 1e-6f);
    const auto [full, h1] = ambient("t1", 1);
    // c = max(H(0.9)·2, H(0.1)·2) / scale = 2.
    float x = (h1 + 2.0f) / 5.0f;
    x = x < 0 ? 0 : x > 1 ? 1 : x * x;
    expectColorNear(kx::Color(full.r, full.g, full.b, 0), kx::Color(0.2f * x, 0.4f * x, 0.6f * x, 0), 1e-6f);
    EXPECT_EQ(h, h1);
}

TEST_F(VexaOceanShaderTest, FoamWhitensAboveThreeTenths) {
    FakeLight& light = addLight(V3(0, 0, 1));
    (void)light;
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    auto shaded = [&](const std::string& n, float foam) {
        kx::ShaderBlock& block = water(n, "setAttr " + n + ".foamOffset " + std::to_string(foam) +
                                              "; setAttr " + n + ".diffuse 0.8; setAttr " + n +
                                              ".foamColor 1 0.5 0.25;");
        return outColor(block, shot.context);
    };
    // f = kd·c = 0.8, Sf = Cf·(f + 1)/2 = 0.9·Cf; the lit water is Cw·0.8.
    const kx::Color Cw(0.2f, 0.4f, 0.6f, 1);
    const kx::Color Sf(0.9f, 0.45f, 0.225f, 1);
    // Foam 0.2: k = 1, m = 0.2: water plus Sf·Cw·m.
    const kx::Color low = shaded("low", 0.2f);
    EXPECT_NEAR(low.r, Cw.r * 0.8f + Sf.r * Cw.r * 0.2f, 1e-5f);
    EXPECT_NEAR(low.b, Cw.b * 0.8f + Sf.b * Cw.b * 0.2f, 1e-5f);
    // Foam 2.3: d = 1, k = 0: the lit foam colour alone.
    const kx::Color high = shaded("high", 2.3f);
    EXPECT_NEAR(high.r, Sf.r, 1e-5f);
    EXPECT_NEAR(high.g, Sf.g, 1e-5f);
    EXPECT_NEAR(high.b, Sf.b, 1e-5f);
}


TEST_F(VexaOceanShaderTest, FresnelWeighsTheReflectionUnlessTheIndexIsOne) {
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    auto reflected = [&](const std::string& n, float index) {
        kx::ShaderBlock& block = water(n, "setAttr " + n + ".reflectivity 1; setAttr " + n + ".refractiveIndex " +
                                              std::to_string(index) + "; setAttr " + n + ".diffuse 0;");
        return outColor(block, shot.context);
    };
    // Seen head-on (e = 1): the environment's (0.1, 0.2, 0.3) as is at index
    // 1, weighted by the Fresnel factor at 1.33.
    const kx::Color plain = reflected("n1", 1.0f);
    EXPECT_GT(plain.b, 0.0f);
    const kx::Color weighted = reflected("n133", 1.33f);
    const float f = kx::fresnelReflectance(1.0f, 1.33f);
    EXPECT_LT(f, 1.0f);
    EXPECT_NEAR(weighted.r, plain.r * f, 1e-6f);
    EXPECT_NEAR(weighted.b, plain.b * f, 1e-6f);
}

TEST_F(VexaOceanShaderTest, AConnectedHeightOffsetMovesOnlyTheDisplacement) {
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    shot.hit.position = V3(0.5f, 0, 0);
    const std::string shading = "setAttr {}.ambientColor 1 1 1; setAttr {}.troughShadowing 1;";
    auto script = [&](const std::string& n) {
        std::string s = shading;
        for (size_t at; (at = s.find("{}")) != std::string::npos;) s.replace(at, 2, n);
        return s;
    };
    kx::ShaderBlock& plain = water("plain", script("plain"));
    // An ocean texture whose alpha is its alpha offset, 0.3, feeds the offset.
    vel("createNode ocean -n feed; setAttr feed.alphaOffset 0.3;");
    kx::ShaderBlock& fed = water("fed", script("fed") + "connectAttr feed.outAlpha fed.waveHeightOffset;");
    const float d0 = plain.getOutputNode("displacement")->calcFloat(shot.context);
    const float d1 = fed.getOutputNode("displacement")->calcFloat(shot.context);
    EXPECT_NEAR(d1 - d0, 0.3f, 1e-6f);
    expectColorNear(outColor(fed, shot.context), outColor(plain, shot.context), 0);
}

TEST_F(VexaOceanShaderTest, RefractedLightIsAbsorbedOverTheDistanceTimesTheScale) {
    // Half-transparent water refracting (index 1) onto a white quad 2 below.
    addQuad(-2.0f, 10.0f, kx::Color(0, 0, 0, 1), colorWhite);
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    auto transmitted = [&](const std::string& n, float scale) {
        kx::ShaderBlock& block = water(n, "setAttr " + n + ".transparency 0.5 0.5 0.5; setAttr " + n +
                                              ".refractions 1; setAttr " + n + ".scale " + std::to_string(scale) +
                                              ";");
        return block.getOutputNode("outTransparency")->calcColor(shot.context);
    };
    // Over a distance of 2 at scale 1: 0.5^2.
    const kx::Color absorbed = transmitted("s1", 1.0f);
    EXPECT_NEAR(absorbed.r, 0.25f, 1e-4f);
    EXPECT_NEAR(absorbed.b, 0.25f, 1e-4f);
    const kx::Color half = transmitted("s05", 0.5f);
    EXPECT_NEAR(half.g, 0.5f, 1e-4f);
    // Scale 0 is water that absorbs nothing, although its waves use 0.0001.
    const kx::Color clear = transmitted("s0", 0.0f);
    expectColorNear(kx::Color(clear.r, clear.g, clear.b, 0), kx::Color(1, 1, 1, 0), 1e-6f);
    EXPECT_GT(raysOf(kx::RayRefraction), 0u);
}

// The stage's plane replaced by a finely divided sea displaced by its ocean
// material, rendered from straight above with the depth layer on: at every
// pixel the depth is the camera height less the wave height there.
TEST_F(VexaOceanShaderTest, ADisplacedSeaSeenFromAboveHasTheWaveHeightsInItsDepth) {
    const std::string waves = constantRamp("water.waveHeight", 1) + constantRamp("water.waveTurbulence", 0.5) +
                              constantRamp("water.wavePeaking", 0) +
                              "setAttr water.numFrequencies 2; setAttr water.waveLengthMin 1.5;"
                              "setAttr water.waveLengthMax 3; setAttr water.waveHeightOffset 0.05;";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("nimbal-ocean-render-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string script = folder.string() + "/render.vel";
    if (std::FILE* file = std::fopen(script.c_str(), "w")) {
        std::fputs(("workspace -o \"" + folder.string() + "\";\n"
                    "createNode kxrOptionsNode -n NimbalRenderOptions;\n"
                    "setAttr NimbalRenderOptions.imageFormat 7;\n"
                    "setAttr NimbalRenderOptions.autoThreads 0;\n"
                    "setAttr NimbalRenderOptions.renderThreads 4;\n"
                    "setAttr NimbalRenderOptions.aaMinSampleRate 0;\n"
                    "setAttr NimbalRenderOptions.aaMaxSampleRate 0;\n"
                    "setAttr topCamShape.depth 1;\n"
                    "delete stage;\n"
                    "polyPlane -w 4 -h 4 -sx 64 -sy 64 -n sea;\n"
                    "createNode oceanShader -n water;\n" + waves + "\n"
                    "sets -renderable 1 -noSurfaceShader 1 -empty -name seaSG;\n"
                    "connectAttr water.outColor seaSG.surfaceShader;\n"
                    "connectAttr water.displacement seaSG.displacementShader;\n"
                    "sets -e -forceElement seaSG sea;\n"
                    "kxrBatchRenderCmd;\n").c_str(),
                   file);
        std::fclose(file);
    }
    const hosttest::HostRun run = hosttest::runHost(std::string("--batch ") + NIMBAL_PLUGIN + " " + PLUGIN_TEST_SCENES +
                                                    "/stage.vel -c 'source \"" + script + "\"'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string image = (folder / "images" / "stage_masterLayer.0001.exr").string();
    bool ok = false, grey = false, alpha = false;
    int bits = 0;
    // The depth channel in all three slots; one name fills one slot, blue.
    kx::SimpleExrReader reader(image, ok, bits, grey, alpha, "Z", "Z", "Z", "");
    ASSERT_TRUE(ok) << run.output;
    constexpr int kSize = 64;
    ASSERT_EQ(reader.getWidth(), kSize);
    std::vector<kx::Color> depth(kSize * kSize);
    ASSERT_TRUE(reader.getPixels(kx::Vec2<int>(0, 0), kx::Vec2<int>(kSize - 1, kSize - 1), depth.data(),
                                 kx::floatRgbaSerializer()));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    build();
    kx::ShaderBlock& water = material("oceanShader", "water", waves);
    kx::ShaderNode& displacement = *water.getOutputNode("displacement");
    Shot shot(renderContext.get(), V3(0, -1, 0));
    // topCam at height 30 frames x and z in [-2, 2], +x to the right, -z up.
    float lowest = 1e9f, highest = -1e9f, worst = 0.0f;
    for (int j = 2; j < kSize - 2; j += 3)
        for (int i = 2; i < kSize - 2; i += 3) {
            const float x = -2.0f + (static_cast<float>(i) + 0.5f) * 4.0f / kSize;
            const float z = 2.0f - (static_cast<float>(j) + 0.5f) * 4.0f / kSize;
            shot.hit.position = V3(x, 0, z);
            const float height = displacement.calcFloat(shot.context);
            lowest = std::min(lowest, height);
            highest = std::max(highest, height);
            worst = std::max(worst, std::fabs(depth[static_cast<size_t>(j * kSize + i)].b - (30.0f - height)));
        }
    // Real waves, whose crests rise above the material's own bound ...
    EXPECT_GT(highest - lowest, 0.5f);
    EXPECT_GT(highest, displacement.maxFloat());
    // ... and are not clipped: the surface lies at every height within the
    // tessellation's chord error.
    EXPECT_LT(worst, 0.01f) << "heights " << lowest << " to " << highest;
}

} // namespace

// The main job's example scene rendered by vexa-host through the plug-in's
// batch render command against the engine's built-in example scene, both
// with final gather and the irradiance cache.
#include "ExampleScene.h"

#include "HostTestSupport.h"
#include "frontend/FrontEndTestSupport.h"
#include "support/ExrTestImage.h"

#include "frontend/HLRenderRender.h"
#include "frontend/RenderServices.h"
#include "imageio/LayerImageWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// The engine's example render (as the main job's app sets it up) at the
// test's size, written linear.
bool renderEngineScene(const fs::path& file) {
    const kx::RenderServices services;
    nimbal::ExampleScene example(static_cast<float>(kWidth) / static_cast<float>(kHeight), true);
    kx::FrameSettings frameSettings;
    frameSettings.resolution.set(kx::Vec2<int>(kWidth, kHeight));
    frameSettings.regionTopRight.set(kx::Vec2<int>(kWidth, kHeight));
    frameSettings.cameraName.set(nimbal::ExampleScene::cameraName());
    frameSettings.renderThreads.set(4);
    kx::AASettings aa;
    kx::GISettings gi;
    nimbal::setExampleRenderSettings(aa, gi);
    fetest::TestIO io;
    kx::RenderPassTable outputs;
    if (!outputs.getPass("beauty")) return false;
    kx::Frame frame(kx::Vec2<int>(kWidth, kHeight));
    kx::HLRenderRender frontEnd({.scene = &example.getScene(),
                                 .frameSettings = &frameSettings,
                                 .aaSettings = &aa,
                                 .giSettings = &gi,
                                 .outputs = &outputs,
                                 .io = &io,
                                 .services = services.services(),
                                 .integrators = services.integrators()});
    if (runRequest(frontEnd, frame, {}, {.firstOutputOnly = true}) != kx::kFrontEndDone) return false;
    return writeLayerImage(frame, "beauty", file.string(), frameSettings.outputCorrection,
                           {.format = kx::ImageFormatEXR, .alpha = true});
}

// Where the two scene descriptions differ on purpose, the host scene is
// brought to the engine's for the comparison:
// - the example's lambert scales all the light it receives, the indirect
//   light too, by its diffuse 0.9, while the host's lambert adds the
//   indirect light (a light of the ambient kind) unscaled by "diffuse":
//   colours times 0.9 and diffuse 1 give both the same direct and indirect
//   terms and the same colour to gather rays;
// - the example's sphere has 48 segments and 24 rings, the main job's 32
//   and 16;
// - the example is lit by the default light, the main job by its sun.
const char* const kSameAsEngineScene = "setAttr floorMat.color 0.675 0.675 0.648;\n"
                                       "setAttr redMat.color 0.72 0.18 0.135;\n"
                                       "setAttr blueMat.color 0.18 0.315 0.765;\n"
                                       "setAttr goldMat.color 0.81 0.63 0.18;\n"
                                       "setAttr floorMat.diffuse 1;\n"
                                       "setAttr redMat.diffuse 1;\n"
                                       "setAttr blueMat.diffuse 1;\n"
                                       "setAttr goldMat.diffuse 1;\n"
                                       "delete bakeTarget;\n"
                                       "polySphere -r 0.9 -sx 48 -sy 24 -n bakeTarget;\n"
                                       "setAttr bakeTarget.translate 0.4 0.9 -0.4;\n"
                                       "sets -fe blueSG bakeTargetShape;\n"
                                       "delete sun;\n";

// The same options on the host's options node, and one batch render of
// the beauty, linear.
const char* const kHostRender = "createNode kxrOptionsNode -n NimbalRenderOptions;\n"
                                "setAttr NimbalRenderOptions.enableGI 1;\n"
                                "setAttr NimbalRenderOptions.primaryIntegrator 4;\n"
                                "setAttr NimbalRenderOptions.secondaryIntegrator 0;\n"
                                "setAttr NimbalRenderOptions.fgUseCache 1;\n"
                                "setAttr NimbalRenderOptions.fgRays 128;\n"
                                "setAttr NimbalRenderOptions.aaMinSampleRate 0;\n"
                                "setAttr NimbalRenderOptions.aaMaxSampleRate 2;\n"
                                "setAttr NimbalRenderOptions.aaFilter 3;\n"
                                "setAttr NimbalRenderOptions.imageFormat 2;\n"
                                "setAttr NimbalRenderOptions.autoThreads 0;\n"
                                "setAttr NimbalRenderOptions.renderThreads 4;\n"
                                "setAttr defaultResolution.width 160;\n"
                                "setAttr defaultResolution.height 120;\n"
                                "setAttr perspShape.renderable 0;\n"
                                "kxrBatchRenderCmd;\n";

TEST(MainSceneHost, AgreesWithTheEngineBuiltExampleScene) {
    const fs::path folder = fs::temp_directory_path() / ("nimbal-main-scene-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path script = folder / "render.vel";
    {
        std::FILE* file = std::fopen(script.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(("workspace -o \"" + folder.string() + "\";\n" + kSameAsEngineScene + kHostRender).c_str(), file);
        std::fclose(file);
    }
    const hosttest::HostRun run = hosttest::runHost(std::string("--batch ") + NIMBAL_PLUGIN + " " + HOST_SCENES +
                                                    "/main.vel -c 'source \"" + script.string() + "\"'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    fs::path written;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "images"))
        if (entry.path().extension() == ".exr") written = entry.path();
    const testsupport::ExrImage host = testsupport::readExrImage(written.string());
    ASSERT_TRUE(renderEngineScene(folder / "engine.exr"));
    const testsupport::ExrImage engine = testsupport::readExrImage((folder / "engine.exr").string());
    ASSERT_EQ(host.width, kWidth) << run.output;
    ASSERT_EQ(host.height, kHeight);
    ASSERT_EQ(engine.width, kWidth);
    ASSERT_EQ(engine.height, kHeight);

    // Where the host's image is covered (its camera leaves the sky
    // transparent black, the engine's shows a sky colour), the two agree
    // within 0.01 but for some silhouette pixels, where the two meshes
    // split their quads along other diagonals.
    int covered = 0, close = 0;
    float worst = 0.0f;
    std::string difference = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    for (int y = kHeight - 1; y >= 0; --y)
        for (int x = 0; x < kWidth; ++x) {
            const kx::Color& h = host.at(x, y);
            const kx::Color& e = engine.at(x, y);
            const float d = std::max({std::fabs(h.r - e.r), std::fabs(h.g - e.g), std::fabs(h.b - e.b)});
            const bool compared = h.a >= 1.0f;
            difference.append(3, static_cast<char>(compared ? std::min(255.0f, d * 1000.0f) : 0.0f));
            if (!compared) continue;
            ++covered;
            if (d <= 0.01f) ++close;
            worst = std::max(worst, d);
        }
    EXPECT_GT(covered, kWidth * kHeight / 2);
    const bool agree = close >= covered * 995 / 1000 && worst <= 0.1f;
    EXPECT_TRUE(agree) << close << " of " << covered << " covered pixels within 0.01, worst " << worst;
    std::error_code ignored;
    if (!agree) {
        // The difference, 1/255 per 0.001 (covered pixels only), is kept.
        const fs::path kept = fs::temp_directory_path() / "nimbal-main-scene-difference.ppm";
        if (std::FILE* file = std::fopen(kept.c_str(), "wb")) {
            std::fwrite(difference.data(), 1, difference.size(), file);
            std::fclose(file);
            ADD_FAILURE() << "difference image: " << kept.string();
        }
    }
    fs::remove_all(folder, ignored);
}

} // namespace

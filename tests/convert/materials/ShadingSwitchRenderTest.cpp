// End to end: vexa-host renders the room from above through the plug-in's
// batch render command, with two planes sharing one lambert whose colour
// comes from a shading switch, so each plane shows its own element's value.
#include "HostTestSupport.h"
#include "support/ExrTestImage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// topCam looks straight down on the room, 24 units across.
constexpr int kSize = 120;
constexpr float kPixel = 24.0f / static_cast<float>(kSize);
int column(float x) { return static_cast<int>(std::floor(x / kPixel + kSize / 2.0f)); }
int row(float z) { return static_cast<int>(std::floor(-z / kPixel + kSize / 2.0f)); }

TEST(ShadingSwitchRender, EachPlaneShowsItsOwnSwitchElement) {
    const fs::path folder = fs::temp_directory_path() / ("nimbal-switch-render-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string script =
        hosttest::batchRenderOptions(folder.string(), 1) + hosttest::topCameraFrame(kSize) +
        "delete spot bulb panel;\n"
        "createNode transform -n sun; setAttr sun.rotate -90 0 0;\n"
        "createNode directionalLight -n sunShape -p sun;\n"
        // Above everything in the room, so nothing shadows them.
        "polyPlane -w 2 -h 2 -n left; setAttr left.translate -8 6 8;\n"
        "polyPlane -w 2 -h 2 -n right; setAttr right.translate 8 6 8;\n"
        "createNode tripleShadingSwitch -n sw;\n"
        "setAttr sw.input[0].inTriple 0.2 0.2 0.2; connectAttr leftShape.message sw.input[0].inShape;\n"
        "setAttr sw.input[1].inTriple 0.8 0.8 0.8; connectAttr rightShape.message sw.input[1].inShape;\n"
        "createNode lambert -n swMat; setAttr swMat.diffuse 1; connectAttr sw.output swMat.color;\n"
        "sets -renderable true -noSurfaceShader true -empty -name swSG;\n"
        "connectAttr swMat.outColor swSG.surfaceShader;\n"
        "sets -fe swSG leftShape; sets -fe swSG rightShape;\n"
        "kxrBatchRenderCmd;\n";
    const hosttest::HostRun run =
        hosttest::runBatchScript(NIMBAL_PLUGIN, std::string(HOST_SCENES) + "/room.vel", folder.string(), script);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const testsupport::ExrImage image =
        testsupport::readExrImage((folder / "images" / "room_masterLayer.0001.exr").string());
    ASSERT_EQ(image.width, kSize) << run.output;
    // A white light straight down at intensity 1 on planes facing it.
    EXPECT_NEAR(image.at(column(-8.0f), row(8.0f)).r, 0.2f, 1e-3f) << run.output;
    EXPECT_NEAR(image.at(column(8.0f), row(8.0f)).g, 0.8f, 1e-3f) << run.output;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace

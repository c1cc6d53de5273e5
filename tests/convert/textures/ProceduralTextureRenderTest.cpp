// 2D procedural textures rendered by vexa-host through the plug-in's batch
// render command: the host's room from topCam with the floor's lambert
// coloured by a ramp or a fractal under one white light from straight above.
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

// topCam looks straight down, 24 units across; the floor spans x and z in
// [-5, 5] with u = (x + 5)/10 and v = (5 - z)/10.
constexpr int kSize = 120;
constexpr float kPixel = 24.0f / static_cast<float>(kSize);

int column(float x) { return static_cast<int>(std::floor(x / kPixel + kSize / 2.0f)); }
int row(float z) { return static_cast<int>(std::floor(-z / kPixel + kSize / 2.0f)); }
float worldZ(int j) { return 12.0f - (static_cast<float>(j) + 0.5f) * kPixel; }

class FloorTexture : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        workspace = fs::temp_directory_path() / ("nimbal-floor-texture-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(workspace);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(workspace, ignored);
        HostTest::TearDown();
    }
    // The beauty pass with the floor's colour from `texture`.outColor, made
    // by `vel`, on `threads` threads.
    testsupport::ExrImage render(const std::string& name, const std::string& vel, const std::string& texture,
                                 int threads) {
        const fs::path folder = workspace / name;
        fs::create_directories(folder);
        const std::string setup =
            hosttest::batchRenderOptions(folder.string(), threads) + hosttest::topCameraFrame(kSize) +
            "delete spot bulb panel;\nsetAttr floorMat.transparency 0 0 0;\n"
            "createNode transform -n sun;\nsetAttr sun.rotate -90 0 0;\n"
            "createNode directionalLight -n sunShape -p sun;\n" + vel + "\nconnectAttr " + texture +
            ".outColor floorMat.color;\nkxrBatchRenderCmd;\n";
        const hosttest::HostRun run =
            hosttest::runBatchScript(NIMBAL_PLUGIN, std::string(HOST_SCENES) + "/room.vel", folder.string(), setup);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const auto image =
            testsupport::readExrImage((folder / "images" / "room_masterLayer.0001.exr").string());
        EXPECT_EQ(image.width, kSize) << run.output;
        return image;
    }

    fs::path workspace;
};

TEST_F(FloorTexture, AVRampColoursTheLitFloorByV) {
    // Red at v = 0 to blue at v = 1, linear; the lambert's diffuse is 0.8.
    const auto image = render("ramp",
                              "createNode ramp -n floorRamp;\nsetAttr floorRamp.type 0;\n"
                              "setAttr floorRamp.interpolation 1;\n"
                              "setAttr floorRamp.colorEntryList[0].position 0;\n"
                              "setAttr floorRamp.colorEntryList[0].color 1 0 0;\n"
                              "setAttr floorRamp.colorEntryList[1].position 1;\n"
                              "setAttr floorRamp.colorEntryList[1].color 0 0 1;",
                              "floorRamp", 1);
    ASSERT_FALSE(image.pixels.empty());
    for (const float z : {4.0f, 0.5f, -3.0f}) {
        const int j = row(z);
        const float v = (5.0f - worldZ(j)) / 10.0f;
        const kx::Color& floor = image.at(column(4.0f), j);
        EXPECT_NEAR(floor.r, (1.0f - v) * 0.8f, 2e-3f) << z;
        EXPECT_NEAR(floor.g, 0.0f, 2e-3f) << z;
        EXPECT_NEAR(floor.b, v * 0.8f, 2e-3f) << z;
    }
}

TEST_F(FloorTexture, AFractalFloorRendersTheSamePixelsOnOneAndFourThreads) {
    const std::string fractal = "createNode fractal -n floorFractal;\nsetAttr floorFractal.amplitude 0.8;";
    const auto one = render("one", fractal, "floorFractal", 1);
    const auto four = render("four", fractal, "floorFractal", 4);
    ASSERT_FALSE(one.pixels.empty());
    ASSERT_EQ(one.pixels.size(), four.pixels.size());
    bool varies = false;
    for (size_t i = 0; i < one.pixels.size(); ++i) {
        const kx::Color& a = one.pixels[i];
        const kx::Color& b = four.pixels[i];
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << "pixel " << i;
    }
    for (const float z : {3.0f, -2.0f}) varies |= one.at(column(4.0f), row(z)).r != one.at(column(4.0f), row(0.0f)).r;
    EXPECT_TRUE(varies);
}

} // namespace

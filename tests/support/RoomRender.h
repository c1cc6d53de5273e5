// The host's room rendered by vexa-host through the plug-in's batch render
// command, its beauty pass read back: for end-to-end tests of what shading
// networks look like. Needs host_test_support and kx_imageio.
#pragma once

#include "HostTestSupport.h"
#include "support/ExrTestImage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace roomrender {

// The room's own lights and objects removed but for the floor, and one white
// directional light of intensity 1 pointing straight down.
inline constexpr const char* kFloorUnderTheSun =
    "delete spot bulb panel box1 box2 box3 ball patch;\n"
    "createNode transform -n sun;\nsetAttr sun.rotate -90 0 0;\n"
    "createNode directionalLight -n sunShape -p sun;\n";

// topCam looks straight down on the room, 24 units across, in `size` square
// pixels; the floor spans x and z in [-5, 5] with u = (x + 5)/10 and
// v = (5 - z)/10. Image row 0 is at the bottom (largest z).
struct TopView {
    int size;
    [[nodiscard]] float pixel() const { return 24.0f / static_cast<float>(size); }
    [[nodiscard]] int column(float x) const { return static_cast<int>(std::floor(x / pixel() + size / 2.0f)); }
    [[nodiscard]] int row(float z) const { return static_cast<int>(std::floor(-z / pixel() + size / 2.0f)); }
    [[nodiscard]] float worldX(int i) const { return (static_cast<float>(i) + 0.5f) * pixel() - 12.0f; }
    [[nodiscard]] float worldZ(int j) const { return 12.0f - (static_cast<float>(j) + 0.5f) * pixel(); }
};

// A scratch folder per test process and test; each render gets its own
// subfolder.
class RoomRenderTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        workspace = std::filesystem::temp_directory_path() /
                    ("nimbal-room-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(workspace);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(workspace, ignored);
        HostTest::TearDown();
    }
    // Runs `script` (the scene's changes) after the batch-render preamble on
    // `threads` threads, then `frame` (the frame and camera, which may be one
    // the script made), then renders; the beauty pass, empty when it could
    // not be read.
    testsupport::ExrImage render(const std::string& name, const std::string& script, const std::string& frame,
                                 int threads = 1) {
        const std::filesystem::path folder = workspace / name;
        std::filesystem::create_directories(folder);
        lastRun = hosttest::runBatchScript(NIMBAL_PLUGIN, std::string(HOST_SCENES) + "/room.vel", folder.string(),
                                           hosttest::batchRenderOptions(folder.string(), threads) + script + "\n" +
                                               frame + "kxrBatchRenderCmd;\n");
        EXPECT_EQ(lastRun.exitCode, 0) << lastRun.output;
        return testsupport::readExrImage((folder / "images" / "room_masterLayer.0001.exr").string());
    }

    std::filesystem::path workspace;
    hosttest::HostRun lastRun;
};

} // namespace roomrender

// The host's room rendered by vexa-host through the plug-in's batch render
// command, its beauty pass read back: for end-to-end tests of what shading
// networks look like. Needs host_test_support and kx_imageio.
#pragma once

#include "HostTestSupport.h"
#include "iff/VexaIff.h"
#include "support/ExrTestImage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// Writes a w x h opaque image, `texel`(x, y) giving 0xRRGGBB, through the
// host's image library (first line the bottom row) whatever the name's
// extension; false when it fails.
template <typename Texel>
bool writeHostImage(const std::string& path, int w, int h, Texel texel) {
    vexa::IffFile* f = vexa::iffOpen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = vexa::iffSetType(f, vexa::kIffTypeRGB | vexa::kIffTypeAlpha) == 0 && vexa::iffSetSize(f, w, h) == 0 &&
              vexa::iffSetBytesPerChannel(f, 1) == 0 && vexa::iffPutHeader(f) == 0;
    std::vector<uint8_t> line(static_cast<size_t>(w) * 4);
    for (int y = 0; ok && y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t rgb = texel(x, y);
            uint8_t* p = &line[static_cast<size_t>(x) * 4];
            p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16), p[3] = 255;
        }
        ok = vexa::iffWriteLine(f, line.data(), nullptr) == 0;
    }
    ok = vexa::iffEndLines(f) == 0 && ok;
    return vexa::iffClose(f) == 0 && ok;
}

inline uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// The 2 x 2 image of the quarter tests: red and green in the bottom row,
// blue and white in the top.
inline bool writeQuarterImage(const std::string& path) {
    const uint32_t texels[2][2] = {{rgb(255, 0, 0), rgb(0, 255, 0)}, {rgb(0, 0, 255), rgb(255, 255, 255)}};
    return writeHostImage(path, 2, 2, [&](int x, int y) { return texels[y][x]; });
}

// `c` is (r, g, b) on a lambert of diffuse 0.8 lit head-on by the light of
// intensity 1.
inline void expectLitHeadOn(const kx::Color& c, float r, float g, float b, const std::string& where) {
    EXPECT_NEAR(c.r, 0.8f * r, 2e-3f) << where;
    EXPECT_NEAR(c.g, 0.8f * g, 2e-3f) << where;
    EXPECT_NEAR(c.b, 0.8f * b, 2e-3f) << where;
}

} // namespace roomrender

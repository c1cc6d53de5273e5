// The host's room rendered top down by vexa-host through the plug-in's batch
// render command: what its spot and point light and their links light,
// read from the illumination pass; the lambert floor under a tilted light;
// one against four render threads; a subdivided box against its cage and
// a camera-locked image plane over the camera's background.
#include "HostTestSupport.h"
#include "support/ExrTestImage.h"

#include "support/IffTestImage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// topCam looks straight down on the room (orthographic, 24 units across);
// a square image makes one pixel kPixel units on the floor.
constexpr int kSize = 240;
constexpr float kPixel = 24.0f / static_cast<float>(kSize);

using Image = testsupport::ExrImage;

// The pixel whose centre lies over world (x, z): image right is +x, image
// up is -z.
int column(float x) { return static_cast<int>(std::floor(x / kPixel + kSize / 2.0f)); }
int row(float z) { return static_cast<int>(std::floor(-z / kPixel + kSize / 2.0f)); }
float worldX(int i) { return (static_cast<float>(i) + 0.5f) * kPixel - 12.0f; }
float worldZ(int j) { return 12.0f - (static_cast<float>(j) + 0.5f) * kPixel; }

class RoomLights : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        workspace = fs::temp_directory_path() / ("nimbal-room-lights-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(workspace);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(workspace, ignored);
        HostTest::TearDown();
    }
    // The room's illumination pass from topCam, one sample per pixel on one
    // thread, after `vel` (which may delete lights or change them).
    Image illumination(const std::string& name, const std::string& vel) {
        return render(name, vel, "tpIllumination", 1);
    }
    // The room's `pass` from topCam on `threads` threads after `vel`.
    Image render(const std::string& name, const std::string& vel, const std::string& pass, int threads) {
        const fs::path folder = workspace / name;
        fs::create_directories(folder);
        const std::string setup =
            hosttest::batchRenderOptions(folder.string(), threads) + hosttest::topCameraFrame(kSize) +
            "addAttr -ln kxrIllumination -at bool defaultRenderLayer;\n"
            "setAttr defaultRenderLayer.kxrIllumination 1;\n" + vel + "\nkxrBatchRenderCmd;\n";
        const hosttest::HostRun run =
            hosttest::runBatchScript(NIMBAL_PLUGIN, std::string(HOST_SCENES) + "/room.vel", folder.string(), setup);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const Image image = testsupport::readExrImage((folder / "images" / ("room_masterLayer_" + pass + ".0001.exr")).string());
        EXPECT_EQ(image.width, kSize) << run.output;
        EXPECT_EQ(image.height, kSize);
        return image;
    }

    fs::path workspace;
};

TEST_F(RoomLights, TheSpotLightsOnlyItsLinkedObjects) {
    const Image all = illumination("all", "");
    const Image withoutSpot = illumination("nospot", "delete spot;");
    ASSERT_FALSE(all.pixels.empty());
    ASSERT_FALSE(withoutSpot.pixels.empty());
    // The tops of box2 (x 1..3, z -2..0) and its instance box3 (z 2..4),
    // which the spot's links leave out: the same pixels as without it.
    size_t compared = 0;
    for (const float zLow : {-2.0f, 2.0f})
        for (int j = row(zLow + 1.8f); j <= row(zLow + 0.2f); ++j)
            for (int i = column(1.2f); i <= column(2.8f); ++i) {
                const kx::Color& a = all.at(i, j);
                const kx::Color& b = withoutSpot.at(i, j);
                ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << i << ", " << j;
                ++compared;
            }
    EXPECT_GT(compared, 400u);
    // The floor and box1's top, which it links, are brighter with it.
    struct Pick {
        const char* what;
        float x, z;
    } const linked[] = {{"floor", 0.5f, 0.5f}, {"floor", -3.5f, -3.5f}, {"box1 top", -2.0f, 0.0f}};
    for (const Pick& p : linked) {
        const kx::Color& a = all.at(column(p.x), row(p.z));
        const kx::Color& b = withoutSpot.at(column(p.x), row(p.z));
        EXPECT_GT(a.r, b.r + 0.05f) << p.what << " at " << p.x << ", " << p.z;
    }
}

TEST_F(RoomLights, ThePointLightOfDecayTwoFallsOffWithTheSquareOfTheDistance) {
    // The bulb alone, at (3, 4, 2): on the floor E = I cos / d^2 with
    // cos = 4 / d, so two floor points compare as (d2 / d1)^3.
    const Image lit = illumination("bulb", "delete spot panel;");
    ASSERT_FALSE(lit.pixels.empty());
    const int i1 = column(4.0f), j1 = row(0.5f);
    const int i2 = column(-4.0f), j2 = row(4.0f);
    auto distance = [](int i, int j) {
        const float dx = worldX(i) - 3.0f, dz = worldZ(j) - 2.0f;
        return std::sqrt(dx * dx + 16.0f + dz * dz);
    };
    const float d1 = distance(i1, j1), d2 = distance(i2, j2);
    const float e1 = lit.at(i1, j1).r, e2 = lit.at(i2, j2).r;
    ASSERT_GT(e2, 0.0f);
    EXPECT_NEAR(e1 / e2, std::pow(d2 / d1, 3.0f), 0.01f * std::pow(d2 / d1, 3.0f)) << e1 << " " << e2;
    // And the level itself: intensity 0.8 in white.
    EXPECT_NEAR(e1, 0.8f * 4.0f / (d1 * d1 * d1), 0.01f * e1);
}

TEST_F(RoomLights, TheSpotsLitDiscHasTheConesRadius) {
    // The spot alone, 10 above the floor with a 50 degree cone and no
    // penumbra: the disc on the floor has radius 10 tan 25 degrees. Along
    // the row z = 0.5 towards +x nothing stands in its way.
    const Image lit = illumination("spot", "delete bulb panel;\nsetAttr spotShape.penumbraAngle 0;");
    ASSERT_FALSE(lit.pixels.empty());
    const int j = row(0.5f);
    int last = column(0.0f);
    while (last + 1 < kSize && lit.at(last + 1, j).r > 0.0f) ++last;
    ASSERT_GT(lit.at(column(0.0f), j).r, 0.0f);
    // The disc's edge lies between the last lit and the first unlit pixel.
    const float z = worldZ(j);
    const float inner = std::hypot(worldX(last), z), outer = std::hypot(worldX(last + 1), z);
    const float radius = 10.0f * std::tan(25.0f * 3.14159265f / 180.0f);
    EXPECT_LE(inner, radius) << inner << " " << outer;
    EXPECT_GE(outer, radius) << inner << " " << outer;
    EXPECT_NEAR(0.5f * (inner + outer) / kPixel, radius / kPixel, 1.0f);
}

TEST_F(RoomLights, TheLambertFloorFollowsTheCosineOfALightsAngle) {
    // The floor's lambert (colour 0.6 0.5 0.4, diffuse 0.8), made opaque,
    // under one white directional light tilted from the vertical.
    for (const float degrees : {0.0f, 30.0f, 60.0f}) {
        SCOPED_TRACE(degrees);
        const std::string tilt = std::to_string(degrees - 90.0f);
        const Image lit = render("sun" + std::to_string(static_cast<int>(degrees)),
                                 "delete spot bulb panel;\nsetAttr floorMat.transparency 0 0 0;\n"
                                 "createNode transform -n sun;\nsetAttr sun.rotate " + tilt + " 0 0;\n"
                                 "createNode directionalLight -n sunShape -p sun;",
                                 "beauty", 1);
        ASSERT_FALSE(lit.pixels.empty());
        const float cosine = std::cos(degrees * 3.14159265f / 180.0f);
        const kx::Color& floor = lit.at(column(4.0f), row(0.5f));
        EXPECT_NEAR(floor.r, 0.6f * 0.8f * cosine, 1e-3f);
        EXPECT_NEAR(floor.g, 0.5f * 0.8f * cosine, 1e-3f);
        EXPECT_NEAR(floor.b, 0.4f * 0.8f * cosine, 1e-3f);
    }
}

TEST_F(RoomLights, OneAndFourThreadsRenderTheSamePixels) {
    // All three lights with their shadow samples, the phong and blinn
    // boxes and the lambert floor.
    const Image one = render("one", "", "beauty", 1);
    const Image four = render("four", "", "beauty", 4);
    ASSERT_FALSE(one.pixels.empty());
    ASSERT_EQ(one.pixels.size(), four.pixels.size());
    for (size_t i = 0; i < one.pixels.size(); ++i) {
        const kx::Color& a = one.pixels[i];
        const kx::Color& b = four.pixels[i];
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << "pixel " << i;
    }
}

TEST_F(RoomLights, ASubdividedBoxLiesInsideTheSilhouetteOfItsCage) {
    // Albedo from above: the box's pixels are those that differ from the
    // room without it.
    const std::string albedo = "addAttr -ln kxrAlbedo -at bool defaultRenderLayer;\n"
                               "setAttr defaultRenderLayer.kxrAlbedo 1;\n";
    const Image without = render("without", albedo + "delete box1;", "tpAlbedo", 1);
    const Image cage = render("cage", albedo, "tpAlbedo", 1);
    const Image smooth = render("smooth", albedo + "addAttr -ln kxrSubdivEnable -at bool box1Shape;\n"
                                                   "setAttr box1Shape.kxrSubdivEnable 1;",
                                "tpAlbedo", 1);
    ASSERT_FALSE(without.pixels.empty());
    ASSERT_EQ(cage.pixels.size(), without.pixels.size());
    ASSERT_EQ(smooth.pixels.size(), without.pixels.size());
    const auto differs = [](const kx::Color& a, const kx::Color& b) {
        return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b) > 1e-4f;
    };
    int cagePixels = 0, smoothPixels = 0, outside = 0;
    for (size_t i = 0; i < without.pixels.size(); ++i) {
        const bool inCage = differs(cage.pixels[i], without.pixels[i]);
        const bool inSmooth = differs(smooth.pixels[i], without.pixels[i]);
        cagePixels += inCage ? 1 : 0;
        smoothPixels += inSmooth ? 1 : 0;
        outside += inSmooth && !inCage ? 1 : 0;
    }
    // The cage is the 2 x 2 square of the box's top, 20 x 20 pixels.
    EXPECT_NEAR(cagePixels, 400, 45);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(smoothPixels, cagePixels / 2);
    EXPECT_LT(smoothPixels, cagePixels - 20);
}

// A camera looking away from the room at a camera-locked image plane of
// half the film's width and height, over a green background.
class ImagePlaneRender : public RoomLights {
protected:
    // A white 8-bit image of 4 x 4 texels.
    std::string writeWhiteImage() {
        const std::string path = (workspace / "white.iff").string();
        EXPECT_TRUE(testsupport::writeIffImage(path, 4, 4, std::vector<uint8_t>(64, 255)));
        return path;
    }
};

TEST_F(ImagePlaneRender, ACameraLockedPlaneCoversItsShareOfTheFilm) {
    constexpr int kWidth = 120, kHeight = 80; // the film's aspect, 1.417 / 0.945
    const fs::path folder = workspace / "plane";
    fs::create_directories(folder);
    const std::string setup =
        hosttest::batchRenderOptions(folder.string(), 1) +
        "setAttr defaultRenderGlobals.endFrame 1;\n"
        "setAttr defaultResolution.width 120;\nsetAttr defaultResolution.height 80;\n"
        "setAttr defaultResolution.deviceAspectRatio 1.5;\n"
        "setAttr renderCamShape.renderable 0;\nsetAttr perspShape.renderable 0;\n"
        "createNode transform -n planeCam;\nsetAttr planeCam.translate 0 5 30;\nsetAttr planeCam.rotate 0 180 0;\n"
        "createNode camera -n planeCamShape -p planeCam;\nsetAttr planeCamShape.renderable 1;\n"
        "setAttr planeCamShape.horizontalFilmAperture 1.417;\nsetAttr planeCamShape.verticalFilmAperture 0.945;\n"
        "setAttr planeCamShape.backgroundColor 0 0.5 0;\n"
        "createNode imagePlane -n plate;\nconnectAttr plate.message planeCamShape.imagePlane[0];\n"
        "setAttr plate.displayMode 2;\nsetAttr plate.fit 4;\n"
        "setAttr plate.sizeX 0.7085;\nsetAttr plate.sizeY 0.4725;\n"
        "setAttr plate.imageName -type \"string\" \"" + writeWhiteImage() + "\";\n"
        "kxrBatchRenderCmd;\n";
    const hosttest::HostRun run =
        hosttest::runBatchScript(NIMBAL_PLUGIN, std::string(HOST_SCENES) + "/room.vel", folder.string(), setup);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    Image image;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "images"))
        if (entry.path().extension() == ".exr") image = testsupport::readExrImage(entry.path().string());
    ASSERT_EQ(image.width, kWidth) << run.output;
    ASSERT_EQ(image.height, kHeight);
    // The plane spans the middle half of the film each way: columns 30 to
    // 89 and rows 20 to 59 show the image, the rest the background.
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const kx::Color& p = image.at(x, y);
            const bool onPlane = x >= 30 && x < 90 && y >= 20 && y < 60;
            const bool nearEdge = (x >= 29 && x <= 30) || (x >= 89 && x <= 90) || (y >= 19 && y <= 20) ||
                                  (y >= 59 && y <= 60);
            if (nearEdge) continue;
            const bool looksPlane = p.r > 0.2f;
            const bool looksBackground = p.r < 0.01f && std::fabs(p.g - 0.5f) < 0.01f;
            if (onPlane ? !looksPlane : !looksBackground) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "centre " << image.at(60, 40).r << " " << image.at(60, 40).g << " corner "
                        << image.at(2, 2).r << " " << image.at(2, 2).g << "\n"
                        << run.output;
}

} // namespace

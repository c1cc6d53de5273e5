// 2D procedural textures rendered by vexa-host through the plug-in's batch
// render command under one white light from straight above: the host's room
// from topCam with the floor's lambert coloured by a ramp or a fractal, and a
// checkered ground seen at a grazing angle.
#include "RoomRender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class FloorTexture : public roomrender::RoomRenderTest {
protected:
    // The beauty pass with the floor's colour from `texture`.outColor, made
    // by `vel`, on `threads` threads.
    testsupport::ExrImage render(const std::string& name, const std::string& vel, const std::string& texture,
                                 int threads) {
        return RoomRenderTest::render(name,
                                      std::string(roomrender::kFloorUnderTheSun) +
                                          "setAttr floorMat.transparency 0 0 0;\n" + vel + "\nconnectAttr " +
                                          texture + ".outColor floorMat.color;\n",
                                      hosttest::topCameraFrame(view.size), threads);
    }
    const roomrender::TopView view{120};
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
        const int j = view.row(z);
        const float v = (5.0f - view.worldZ(j)) / 10.0f;
        const kx::Color& floor = image.at(view.column(4.0f), j);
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
    for (const float z : {3.0f, -2.0f})
        varies |= one.at(view.column(4.0f), view.row(z)).r != one.at(view.column(4.0f), view.row(0.0f)).r;
    EXPECT_TRUE(varies);
}

using GrazingChecker = roomrender::RoomRenderTest;

TEST_F(GrazingChecker, NearRowsAreCrispAndFarRowsSettleOnTheMean) {
    // A ground 400 units square of unit squares, white and black, seen from
    // one unit above it, looking 5 degrees down; the ground ends at 200
    // units, where a pixel's footprint spans many squares.
    constexpr int kWidth = 160, kHeight = 120;
    const testsupport::ExrImage image =
        render("graze",
               std::string(roomrender::kFloorUnderTheSun) +
                   "createNode transform -n low;\nsetAttr low.translate 0 1 0;\nsetAttr low.rotate -5 0 0;\n"
                   "createNode camera -n lowShape -p low;\n"
                   "delete floor;\npolyPlane -w 400 -h 400 -n ground;\n"
                   "createNode place2dTexture -n groundPlace;\nsetAttr groundPlace.repeatUV 200 200;\n"
                   "createNode checker -n squares;\nsetAttr squares.color1 1 1 1;\nsetAttr squares.color2 0 0 0;\n"
                   "connectAttr groundPlace.outUV squares.uvCoord;\n"
                   "connectAttr groundPlace.outUvFilterSize squares.uvFilterSize;\n"
                   "createNode lambert -n groundMat;\nconnectAttr squares.outColor groundMat.color;\n"
                   "sets -renderable true -noSurfaceShader true -empty -name groundSG;\n"
                   "connectAttr groundMat.outColor groundSG.surfaceShader;\nsets -fe groundSG groundShape;\n",
               hosttest::cameraFrame(kWidth, kHeight, "lowShape"));
    ASSERT_EQ(image.width, kWidth) << lastRun.output;
    // The lambert's diffuse of 0.8 under the light of intensity 1.
    constexpr float kLit = 0.8f;

    // The near rows, at the image's bottom, show both colours, crisp but
    // for the few pixels over an edge.
    int lit = 0, dark = 0;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < kWidth; ++i) {
            const float r = image.at(i, j).r;
            lit += std::fabs(r - kLit) < 0.01f;
            dark += std::fabs(r) < 0.01f;
        }
    }
    EXPECT_GT(lit + dark, 4 * kWidth * 3 / 4);
    EXPECT_GT(lit, kWidth);
    EXPECT_GT(dark, kWidth);

    // The far rows: the last four rows of ground, beyond some 40 units, where
    // a pixel spans two or more checker tiles along the view (the rows
    // above show nothing, alpha 0).
    int edge = kHeight - 1;
    while (edge > 0 && image.at(kWidth / 2, edge).a < 0.5f) --edge;
    ASSERT_GT(edge, 20) << "no horizon found";
    std::vector<float> far;
    for (int j = edge - 3; j <= edge; ++j) {
        for (int i = 0; i < kWidth; ++i) {
            far.push_back(image.at(i, j).r);
            EXPECT_NEAR(far.back(), 0.5f * kLit, 0.05f) << i << ", " << j;
        }
    }
    double mean = 0;
    for (const float r : far) mean += r;
    mean /= static_cast<double>(far.size());
    double variance = 0;
    for (const float r : far) variance += (r - mean) * (r - mean);
    variance /= static_cast<double>(far.size());
    EXPECT_NEAR(mean, 0.5 * kLit, 0.01);
    // Point-sampled squares would vary by about 0.16 (0 or 0.8 each).
    EXPECT_LT(variance, 1e-3);
}

} // namespace

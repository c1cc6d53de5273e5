// 2D procedural textures rendered by vexa-host through the plug-in's batch
// render command: the host's room from topCam with the floor's lambert
// coloured by a ramp or a fractal under one white light from straight above.
#include "RoomRender.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace

// Image textures rendered by vexa-host through the plug-in: a file texture
// laid on the floor by a place2dTexture, the same image read through the
// host's own sampler, and a planar projection of an image, each lit head-on
// by a white light of intensity 1 on the floor's lambert (diffuse 0.8).
#include "RoomRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

using roomrender::expectLitHeadOn;
using roomrender::TopView;

// 8-bit texel levels; texel (x, y) of the 4 x 4 image, counted from the
// bottom row, is (level x, level y, 128).
constexpr uint8_t kLevels[4] = {0, 85, 170, 255};

class ImageTextureRender : public roomrender::RoomRenderTest {
protected:
    // The floor coloured by a file texture of `image` through a
    // place2dTexture repeating it twice each way, mip-mapped, with input
    // gamma 2.2.
    testsupport::ExrImage placedFloor(const std::string& name, const std::string& image) {
        return render(name,
                      std::string(roomrender::kFloorUnderTheSun) +
                          "setAttr floorMat.transparency 0 0 0;\n"
                          "setAttr NimbalRenderOptions.inputGammaCorrection 1;\n"
                          "setAttr NimbalRenderOptions.gammaInput 2.2;\n"
                          "createNode place2dTexture -n floorPlace;\nsetAttr floorPlace.repeatUV 2 2;\n"
                          "createNode file -n floorFile;\nsetAttr floorFile.filterType 1;\n"
                          "setAttr floorFile.fileTextureName -type \"string\" \"" + image + "\";\n"
                          "connectAttr floorPlace.outUV floorFile.uvCoord;\n"
                          "connectAttr floorPlace.outUvFilterSize floorFile.uvFilterSize;\n"
                          "connectAttr floorFile.outColor floorMat.color;\n",
                      hosttest::topCameraFrame(view.size));
    }
    std::string quadImage(const std::string& name) {
        const std::string path = (workspace / name).string();
        EXPECT_TRUE(roomrender::writeHostImage(
            path, 4, 4, [](int x, int y) { return roomrender::rgb(kLevels[x], kLevels[y], 128); }));
        return path;
    }
    // 96 pixels over 24 units: a texel of the floor (1.25 units) is five
    // pixels, and pixel centres fall on texel centres.
    const TopView view{96};
};

// The pixel over the centre of texel (x, y) of repeat (tu, tv).
struct TexelPixel {
    int column, row;
};
TexelPixel texelCentre(const TopView& view, int tu, int tv, int x, int y) {
    const float u = (static_cast<float>(tu) + (static_cast<float>(x) + 0.5f) / 4.0f) / 2.0f;
    const float v = (static_cast<float>(tv) + (static_cast<float>(y) + 0.5f) / 4.0f) / 2.0f;
    return {view.column(10.0f * u - 5.0f), view.row(5.0f - 10.0f * v)};
}

float linear(uint8_t level) { return std::pow(static_cast<float>(level) / 255.0f, 2.2f); }

TEST_F(ImageTextureRender, APlacedFileTextureShowsEachTexelAtItsCentre) {
    const testsupport::ExrImage image = placedFloor("placed", quadImage("quad.iff"));
    ASSERT_EQ(image.width, view.size) << lastRun.output;
    for (const int tile : {0, 1}) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const TexelPixel p = texelCentre(view, tile, tile, x, y);
                const kx::Color& c = image.at(p.column, p.row);
                const std::string where = "texel " + std::to_string(x) + ", " + std::to_string(y) + " of tile " +
                                          std::to_string(tile);
                EXPECT_NEAR(c.r, 0.8f * linear(kLevels[x]), 2e-3f) << where;
                EXPECT_NEAR(c.g, 0.8f * linear(kLevels[y]), 2e-3f) << where;
                EXPECT_NEAR(c.b, 0.8f * linear(128), 2e-3f) << where;
            }
        }
    }
}

TEST_F(ImageTextureRender, AnImageNoReaderKnowsComesThroughTheHostsSampler) {
    // The same bytes under an extension the renderer has no reader for; the
    // host's image library opens the file by its content.
    const testsupport::ExrImage direct = placedFloor("direct", quadImage("quad.iff"));
    const testsupport::ExrImage hosted = placedFloor("hosted", quadImage("quad.hostimage"));
    ASSERT_EQ(direct.width, view.size) << lastRun.output;
    ASSERT_EQ(hosted.width, view.size) << lastRun.output;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const TexelPixel p = texelCentre(view, 1, 0, x, y);
            const kx::Color& a = direct.at(p.column, p.row);
            const kx::Color& b = hosted.at(p.column, p.row);
            EXPECT_NEAR(b.r, a.r, 1e-5f) << x << ", " << y;
            EXPECT_NEAR(b.g, a.g, 1e-5f) << x << ", " << y;
            EXPECT_NEAR(b.b, a.b, 1e-5f) << x << ", " << y;
            EXPECT_NEAR(b.g, 0.8f * linear(kLevels[y]), 2e-3f) << x << ", " << y;
        }
    }
}

// The floor coloured by a planar projection of the quarter image whose
// place3dTexture, turned to look down and scaled to the floor, is moved by
// `shiftX` along x.
class ProjectedImageRender : public roomrender::RoomRenderTest {
protected:
    testsupport::ExrImage projectedFloor(const std::string& name, float shiftX) {
        const std::string path = (workspace / (name + ".iff")).string();
        EXPECT_TRUE(roomrender::writeQuarterImage(path));
        return render(name,
                      std::string(roomrender::kFloorUnderTheSun) +
                          "setAttr floorMat.transparency 0 0 0;\n"
                          "createNode file -n picture;\nsetAttr picture.filterType 1;\n"
                          "setAttr picture.fileTextureName -type \"string\" \"" + path + "\";\n"
                          "createNode place3dTexture -n frame;\nsetAttr frame.rotate -90 0 0;\n"
                          "setAttr frame.scale 5 5 5;\nsetAttr frame.translate " + std::to_string(shiftX) + " 0 0;\n"
                          "createNode projection -n slide;\nsetAttr slide.projType 1;\nsetAttr slide.wrap 0;\n"
                          "setAttr slide.defaultColor 0.1 0.2 0.3;\n"
                          "connectAttr frame.worldInverseMatrix[0] slide.placementMatrix;\n"
                          "connectAttr picture.outColor slide.image;\n"
                          "connectAttr slide.outColor floorMat.color;\n",
                      hosttest::topCameraFrame(view.size));
    }
    // Pixel centres fall on x, z = ±2.5, the quarters' centres.
    const TopView view{120};
};

TEST_F(ProjectedImageRender, EachQuarterShowsItsTexelAndAShiftShowsTheDefaultBeside) {
    const testsupport::ExrImage centred = projectedFloor("centred", 0.0f);
    ASSERT_EQ(centred.width, view.size) << lastRun.output;
    // v grows towards -z, the image's top.
    expectLitHeadOn(centred.at(view.column(-2.5f), view.row(2.5f)), 1, 0, 0, "bottom left");
    expectLitHeadOn(centred.at(view.column(2.5f), view.row(2.5f)), 0, 1, 0, "bottom right");
    expectLitHeadOn(centred.at(view.column(-2.5f), view.row(-2.5f)), 0, 0, 1, "top left");
    expectLitHeadOn(centred.at(view.column(2.5f), view.row(-2.5f)), 1, 1, 1, "top right");

    // Moved by half its width, the right half of the floor shows the left
    // texels and the left half lies outside the projection.
    const testsupport::ExrImage shifted = projectedFloor("shifted", 5.0f);
    ASSERT_EQ(shifted.width, view.size) << lastRun.output;
    expectLitHeadOn(shifted.at(view.column(2.5f), view.row(2.5f)), 1, 0, 0, "shifted bottom right");
    expectLitHeadOn(shifted.at(view.column(2.5f), view.row(-2.5f)), 0, 0, 1, "shifted top right");
    expectLitHeadOn(shifted.at(view.column(-2.5f), view.row(2.5f)), 0.1f, 0.2f, 0.3f, "shifted bottom left");
    expectLitHeadOn(shifted.at(view.column(-2.5f), view.row(-2.5f)), 0.1f, 0.2f, 0.3f, "shifted top left");
}

} // namespace

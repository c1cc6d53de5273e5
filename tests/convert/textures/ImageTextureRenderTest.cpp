// Image textures rendered by vexa-host through the plug-in: a file texture
// laid on the floor by a place2dTexture, the same image read through the
// host's own sampler, and a planar projection of an image, each lit head-on
// by a white light of intensity 1 on the floor's lambert (diffuse 0.8).
#include "RoomRender.h"
#include "iff/VexaIff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using roomrender::TopView;

// 8-bit texel levels; texel (x, y) of the 4 x 4 image, counted from the
// bottom row, is (level x, level y, 128).
constexpr uint8_t kLevels[4] = {0, 85, 170, 255};

// Writes a w x h RGBA image through the host's image library (first line
// the bottom row) whatever the name's extension; false when it fails.
template <typename Texel>
bool writeImage(const std::string& path, int w, int h, Texel texel) {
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

uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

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
        EXPECT_TRUE(writeImage(path, 4, 4, [](int x, int y) { return rgb(kLevels[x], kLevels[y], 128); }));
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

// The floor coloured by a planar projection of a 2 x 2 image (red, green in
// the bottom row, blue, white in the top) whose place3dTexture, turned to
// look down and scaled to the floor, is moved by `shiftX` along x.
class ProjectedImageRender : public roomrender::RoomRenderTest {
protected:
    testsupport::ExrImage projectedFloor(const std::string& name, float shiftX) {
        const std::string path = (workspace / (name + ".iff")).string();
        const uint32_t texels[2][2] = {{rgb(255, 0, 0), rgb(0, 255, 0)}, {rgb(0, 0, 255), rgb(255, 255, 255)}};
        EXPECT_TRUE(writeImage(path, 2, 2, [&](int x, int y) { return texels[y][x]; }));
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

void expectLit(const kx::Color& c, float r, float g, float b, const std::string& where) {
    EXPECT_NEAR(c.r, 0.8f * r, 2e-3f) << where;
    EXPECT_NEAR(c.g, 0.8f * g, 2e-3f) << where;
    EXPECT_NEAR(c.b, 0.8f * b, 2e-3f) << where;
}

TEST_F(ProjectedImageRender, EachQuarterShowsItsTexelAndAShiftShowsTheDefaultBeside) {
    const testsupport::ExrImage centred = projectedFloor("centred", 0.0f);
    ASSERT_EQ(centred.width, view.size) << lastRun.output;
    // v grows towards -z, the image's top.
    expectLit(centred.at(view.column(-2.5f), view.row(2.5f)), 1, 0, 0, "bottom left");
    expectLit(centred.at(view.column(2.5f), view.row(2.5f)), 0, 1, 0, "bottom right");
    expectLit(centred.at(view.column(-2.5f), view.row(-2.5f)), 0, 0, 1, "top left");
    expectLit(centred.at(view.column(2.5f), view.row(-2.5f)), 1, 1, 1, "top right");

    // Moved by half its width, the right half of the floor shows the left
    // texels and the left half lies outside the projection.
    const testsupport::ExrImage shifted = projectedFloor("shifted", 5.0f);
    ASSERT_EQ(shifted.width, view.size) << lastRun.output;
    expectLit(shifted.at(view.column(2.5f), view.row(2.5f)), 1, 0, 0, "shifted bottom right");
    expectLit(shifted.at(view.column(2.5f), view.row(-2.5f)), 0, 0, 1, "shifted top right");
    expectLit(shifted.at(view.column(-2.5f), view.row(2.5f)), 0.1f, 0.2f, 0.3f, "shifted bottom left");
    expectLit(shifted.at(view.column(-2.5f), view.row(-2.5f)), 0.1f, 0.2f, 0.3f, "shifted top left");
}

} // namespace

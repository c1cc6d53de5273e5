// Materials and textures rendered end to end: vexa-host loads the plug-in,
// builds a small stage (a 4 x 4 plane seen straight down by an orthographic
// camera, lit head-on by a white directional light) plus each case's
// network, and renders it through the batch render command; the pixels are
// compared with what the material's shading gives analytically.
#include "HostTestSupport.h"
#include "support/ExrTestImage.h"

#include <ImfHeader.h>
#include <ImfRgbaFile.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The stage's image is kSize pixels square over the 4 units of the plane.
constexpr int kSize = 64;
constexpr float kPixel = 4.0f / static_cast<float>(kSize);
constexpr float kPi = 3.14159265f;
// The lambert's default diffuse.
constexpr float kDiffuse = 0.8f;

using Image = testsupport::ExrImage;

// The pixel over world (x, z), and the world point at a pixel's centre
// (the same layout as the room's top view).
int column(float x) { return static_cast<int>(std::floor(x / kPixel + kSize / 2.0f)); }
int row(float z) { return static_cast<int>(std::floor(-z / kPixel + kSize / 2.0f)); }
float worldX(int i) { return (static_cast<float>(i) + 0.5f) * kPixel - 2.0f; }
float worldZ(int j) { return 2.0f - (static_cast<float>(j) + 0.5f) * kPixel; }

struct Rgb {
    float r, g, b;
};

void expectColor(const kx::Color& c, Rgb want, float tolerance, const std::string& where) {
    EXPECT_NEAR(c.r, want.r, tolerance) << where;
    EXPECT_NEAR(c.g, want.g, tolerance) << where;
    EXPECT_NEAR(c.b, want.b, tolerance) << where;
}

bool samePixels(const Image& a, const Image& b) {
    if (a.pixels.size() != b.pixels.size()) return false;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const kx::Color& p = a.pixels[i];
        const kx::Color& q = b.pixels[i];
        if (!(p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a)) return false;
    }
    return true;
}

// A 24-bit BMP of `width` x `height` texels given top row first.
void writeBmp(const fs::path& path, int width, int height, const std::vector<Rgb>& texels) {
    const int stride = (width * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(stride * height);
    std::vector<uint8_t> bytes(54 + dataSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = 24;
    put32(34, dataSize);
    auto byte = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom up.
        const size_t base = 54 + static_cast<size_t>((height - 1 - y) * stride);
        for (int x = 0; x < width; ++x) {
            const Rgb& t = texels[static_cast<size_t>(y * width + x)];
            bytes[base + static_cast<size_t>(3 * x)] = byte(t.b);
            bytes[base + static_cast<size_t>(3 * x + 1)] = byte(t.g);
            bytes[base + static_cast<size_t>(3 * x + 2)] = byte(t.r);
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

class MaterialRender : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        workspace = fs::temp_directory_path() / ("nimbal-material-render-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(workspace);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(workspace, ignored);
        HostTest::TearDown();
    }
    // The stage's beauty of `frame` after `vel`, one sample per pixel on
    // `threads` threads, in linear EXR.
    Image render(const std::string& name, const std::string& vel, int threads = 1, int frame = 1) {
        const fs::path folder = workspace / name;
        char number[16];
        std::snprintf(number, sizeof number, "%04d", frame);
        return runStage(folder, vel + "\nkxrBatchRenderCmd;\n", threads,
                        folder / "images" / ("stage_masterLayer_beauty." + std::string(number) + ".exr"));
    }
    // The stage's full shading baked into its UV square after `vel`, a
    // kSize x kSize map with one sample per texel and no edge dilation.
    Image bake(const std::string& name, const std::string& vel) {
        const fs::path maps = workspace / name / "maps";
        fs::create_directories(maps);
        return runStage(workspace / name,
                        vel + "\nkxrTextureBakeCmd -t stage -c topCam -d \"" + maps.string() +
                            "/\" -fn \"$s_$p.$e\" -ff 2 -fullShading 1 -ed 0;\n",
                        1, maps / "stageShape_beauty.exr");
    }
    // Runs `script` on the stage in `folder` and reads back `image`.
    Image runStage(const fs::path& folder, const std::string& script, int threads, const fs::path& image) {
        fs::create_directories(folder);
        const std::string setup = hosttest::batchRenderOptions(folder.string(), threads) +
                                  "setAttr NimbalRenderOptions.inputGammaCorrection 0;\n"
                                  "addAttr -ln kxrIllumination -at bool defaultRenderLayer;\n"
                                  "setAttr defaultRenderLayer.kxrIllumination 1;\n" + script;
        const hosttest::HostRun run =
            hosttest::runBatchScript(NIMBAL_PLUGIN, std::string(TEST_SCENES) + "/stage.vel", folder.string(), setup);
        lastOutput = run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const Image read = testsupport::readExrImage(image.string());
        EXPECT_EQ(read.width, kSize) << run.output;
        EXPECT_EQ(read.height, kSize);
        return read;
    }

    // `material` (a node with outColor) as the stage plane's shading group.
    static std::string assign(const std::string& material, const std::string& shape = "stageShape") {
        return "sets -renderable true -noSurfaceShader true -empty -name " + material + "SG;\n"
               "connectAttr " + material + ".outColor " + material + "SG.surfaceShader;\n"
               "sets -fe " + material + "SG " + shape + ";\n";
    }

    fs::path workspace;
    std::string lastOutput;
};

TEST_F(MaterialRender, APhongSpheresHighlightPeaksAtTheMirrorPixel) {
    // A black phong sphere of radius 1.5 with a sharp highlight: the
    // highlight peaks where the normal halves the way to the camera (up) and
    // to the light, tilted by theta towards +z: at z = r sin(theta / 2).
    for (const float degrees : {0.0f, 40.0f}) {
        SCOPED_TRACE(degrees);
        const std::string tilt = std::to_string(degrees - 90.0f);
        const Image image = render("phong" + std::to_string(static_cast<int>(degrees)),
                                   "delete stage;\n"
                                   "polySphere -r 1.5 -sx 96 -sy 48 -n ball;\n"
                                   "setAttr sun.rotate " + tilt + " 0 0;\n"
                                   "createNode phong -n shiny;\n"
                                   "setAttr shiny.color 0 0 0;\n"
                                   "setAttr shiny.specularColor 1 1 1;\n"
                                   "setAttr shiny.cosinePower 80;\n" + assign("shiny", "ballShape"));
        ASSERT_FALSE(image.pixels.empty());
        int bestI = 0, bestJ = 0;
        float best = -1.0f;
        for (int j = 0; j < kSize; ++j)
            for (int i = 0; i < kSize; ++i)
                if (image.at(i, j).r > best) best = image.at(i, j).r, bestI = i, bestJ = j;
        const float z = 1.5f * std::sin(degrees * kPi / 360.0f);
        EXPECT_GT(best, 0.5f);
        EXPECT_NEAR(worldX(bestI), 0.0f, 1.01f * kPixel) << bestI << ", " << bestJ;
        EXPECT_NEAR(worldZ(bestJ), z, 1.01f * kPixel) << bestI << ", " << bestJ;
    }
}

TEST_F(MaterialRender, ABlackMirrorPhongShowsTheLambertBoxAboveIt) {
    // The plane is a black phong of reflectivity 1 and white specular; a
    // lambert box hangs above the camera, its underside lit straight up by
    // the light, which does not reach the plane's upper side. The camera's
    // rays come straight down and reflect straight up: over the box's
    // footprint the plane shows the box's lit underside, c k I; around it,
    // nothing.
    const Image image = render("mirror",
                               "setAttr sun.rotate 90 0 0;\n"
                               "createNode phong -n mirror;\n"
                               "setAttr mirror.color 0 0 0;\n"
                               "setAttr mirror.specularColor 1 1 1;\n"
                               "setAttr mirror.reflectivity 1;\n" + assign("mirror") +
                               "polyCube -w 2 -h 1 -d 2 -n box;\n"
                               "setAttr box.translate 0 40 0;\n"
                               "createNode lambert -n boxMat;\n"
                               "setAttr boxMat.color 0.2 0.5 0.7;\n" + assign("boxMat", "boxShape"));
    ASSERT_FALSE(image.pixels.empty());
    struct Pick {
        float x, z;
        Rgb want;
    } const picks[] = {
        {0.0f, 0.0f, {0.2f * kDiffuse, 0.5f * kDiffuse, 0.7f * kDiffuse}},
        {-0.7f, 0.6f, {0.2f * kDiffuse, 0.5f * kDiffuse, 0.7f * kDiffuse}},
        {1.5f, 0.0f, {0, 0, 0}},
        {-1.6f, -1.6f, {0, 0, 0}},
    };
    for (const Pick& p : picks)
        expectColor(image.at(column(p.x), row(p.z)), p.want, 2e-3f,
                    "at " + std::to_string(p.x) + ", " + std::to_string(p.z) + "\n" + lastOutput);
}

TEST_F(MaterialRender, ALayeredShaderMixesItsLayersByTheFrontTransparency) {
    // A red lambert over a blue one, the front layer of transparency 0.5:
    // flag 0 gives K0 + T0 K1, flag 1 (1 - T0) K0 + T0 (1 - T1) K1.
    struct Case {
        int flag;
        Rgb want;
    } const cases[] = {
        {0, {kDiffuse, 0, 0.5f * kDiffuse}},
        {1, {0.5f * kDiffuse, 0, 0.5f * kDiffuse}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        const Image image = render("layered" + std::to_string(c.flag),
                                   "createNode lambert -n red;\nsetAttr red.color 1 0 0;\n"
                                   "createNode lambert -n blue;\nsetAttr blue.color 0 0 1;\n"
                                   "createNode layeredShader -n layers;\n"
                                   "setAttr layers.compositingFlag " + std::to_string(c.flag) + ";\n"
                                   "connectAttr red.outColor layers.inputs[0].color;\n"
                                   "setAttr layers.inputs[0].transparency 0.5 0.5 0.5;\n"
                                   "connectAttr blue.outColor layers.inputs[1].color;\n"
                                   "setAttr layers.inputs[1].transparency 0 0 0;\n" + assign("layers"));
        ASSERT_FALSE(image.pixels.empty());
        for (const float x : {-1.5f, 0.2f, 1.1f})
            expectColor(image.at(column(x), row(0.3f)), c.want, 2e-3f, "at x " + std::to_string(x) + "\n" + lastOutput);
    }
}

// A texel grid given top row first, and the texel a texture coordinate
// (s, t) in [0, 1) reads: t = 0 is the image's bottom row.
struct Texels {
    int width, height;
    std::vector<Rgb> rows;
    [[nodiscard]] const Rgb& at(float s, float t) const {
        const int x = std::clamp(static_cast<int>(std::floor(s * static_cast<float>(width))), 0, width - 1);
        const int y = std::clamp(static_cast<int>(std::floor((1.0f - t) * static_cast<float>(height))), 0, height - 1);
        return rows[static_cast<size_t>(y * width + x)];
    }
};

Rgb lit(const Rgb& c) { return {c.r * kDiffuse, c.g * kDiffuse, c.b * kDiffuse}; }

TEST_F(MaterialRender, AFileTextureThroughPlace2dTextureRepeatsItsTexelsOnALambertPlane) {
    // 4 x 4 texels of 0, 128/255 and 1 per channel, repeated twice each way
    // over the plane (u along +x, v towards -z), unfiltered: at texel centres
    // the pixel is the texel times the lambert's diffuse.
    const float h = 128.0f / 255.0f;
    const Texels texels{4, 4, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1},
                               {h, 0, 0}, {0, h, 1}, {1, h, 0}, {0, 0, 0},
                               {h, h, h}, {1, 0, 1}, {0, 1, 1}, {h, 1, 0},
                               {0, 0, h}, {1, 1, 0}, {h, 0, h}, {0, h, 0}}};
    for (const char* name : {"texels.bmp"}) {
        SCOPED_TRACE(name);
        const fs::path image = workspace / name;
        writeBmp(image, texels.width, texels.height, texels.rows);
        const Image out = render(std::string("file-") + name,
                                 "createNode place2dTexture -n place;\n"
                                 "setAttr place.repeatUV 2 2;\n"
                                 "createNode file -n tex;\n"
                                 "setAttr tex.filterType 0;\n"
                                 "setAttr tex.fileTextureName -type \"string\" \"" + image.string() + "\";\n"
                                 "connectAttr place.outUV tex.uvCoord;\n"
                                 "connectAttr place.outUvFilterSize tex.uvFilterSize;\n"
                                 "connectAttr place.repeatUV tex.repeatUV;\n"
                                 "connectAttr place.coverage tex.coverage;\n"
                                 "createNode lambert -n paper;\n"
                                 "connectAttr tex.outColor paper.color;\n" + assign("paper"));
        ASSERT_FALSE(out.pixels.empty());
        // Every texel centre of both repeats.
        for (int n = 0; n < 8; ++n)
            for (int m = 0; m < 8; ++m) {
                const float u = (static_cast<float>(m) + 0.5f) / 8.0f, v = (static_cast<float>(n) + 0.5f) / 8.0f;
                const float x = 4.0f * u - 2.0f, z = 2.0f - 4.0f * v;
                const float s = 2.0f * u - std::floor(2.0f * u), t = 2.0f * v - std::floor(2.0f * v);
                expectColor(out.at(column(x), row(z)), lit(texels.at(s, t)), 2e-3f,
                            "texel " + std::to_string(m) + ", " + std::to_string(n) + "\n" + lastOutput);
                if (::testing::Test::HasFailure()) return;
            }
    }
}

// A texture whose file ends early is shown as far as it decodes and said so
// in every render: the texture cache never keeps the damaged decode, which
// later renders would use without a word.
TEST_F(MaterialRender, ATruncatedTextureIsReportedByEveryRenderAndNeverCached) {
    const fs::path image = workspace / "cut.exr";
    {
        Imf::RgbaOutputFile file(image.c_str(), Imf::Header(64, 64, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                                                            Imf::ZIPS_COMPRESSION),
                                 Imf::WRITE_RGBA);
        std::vector<Imf::Rgba> pixels(64 * 64, Imf::Rgba(1, 1, 1, 1));
        file.setFrameBuffer(pixels.data(), 1, 64);
        file.writePixels(64);
    }
    // One scan line a chunk: the header and offsets stay, the last third of
    // the scan lines goes.
    fs::resize_file(image, fs::file_size(image) * 2 / 3);
    const fs::path cache = workspace / "textureCache";
    const std::string network = "setAttr NimbalRenderOptions.enableTextureCache 1;\n"
                                "setAttr NimbalRenderOptions.textureCacheDirectory -type \"string\" \"" +
                                cache.string() + "\";\n"
                                "createNode place2dTexture -n place;\n"
                                "createNode file -n tex;\n"
                                "setAttr tex.filterType 0;\n"
                                "setAttr tex.fileTextureName -type \"string\" \"" + image.string() + "\";\n"
                                "connectAttr place.outUV tex.uvCoord;\n"
                                "connectAttr place.outUvFilterSize tex.uvFilterSize;\n"
                                "createNode lambert -n paper;\n"
                                "connectAttr tex.outColor paper.color;\n" + assign("paper");
    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        const Image out = render(std::string("cut-") + run, network);
        ASSERT_FALSE(out.pixels.empty());
        EXPECT_NE(lastOutput.find("[ERROR]"), std::string::npos) << lastOutput;
        EXPECT_NE(lastOutput.find("Texture " + image.string() + " was not read whole, it is not cached"),
                  std::string::npos)
            << lastOutput;
        // The image's top rows decoded: where v is near 1 the plane is lit white.
        expectColor(out.at(kSize / 2, row(2.0f - 4.0f * 0.95f)), lit({1, 1, 1}), 2e-3f, lastOutput);
        ASSERT_TRUE(fs::is_directory(cache)) << lastOutput;
        EXPECT_TRUE(fs::is_empty(cache)) << lastOutput;
    }
}

TEST_F(MaterialRender, APlanarProjectionShowsEachQuarterOfItsImageAndMovesWithItsPlacement) {
    // The stage turned to face +z (camera, light and plane), so that a
    // planar projection along the placement's z lands on it: a 2 x 2 image,
    // wrap off. Inside x, y in [-1, 1] each quarter shows its texel lit;
    // moved by 1 along x, the right-hand pixels show the left-hand texels
    // and the rest the default colour.
    const Texels texels{2, 2, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}}};
    const fs::path image = workspace / "quarters.bmp";
    writeBmp(image, 2, 2, texels.rows);
    const Rgb fallback{0.3f, 0.3f, 0.3f};
    for (const float shift : {0.0f, 1.0f}) {
        SCOPED_TRACE(shift);
        const Image out = render("projection" + std::to_string(static_cast<int>(shift)),
                                 "delete stage;\npolyPlane -w 4 -h 4 -n wall;\nsetAttr wall.rotate 90 0 0;\n"
                                 "setAttr topCam.translate 0 0 30;\nsetAttr topCam.rotate 0 0 0;\n"
                                 "setAttr sun.rotate 0 0 0;\n"
                                 "createNode file -n tex;\n"
                                 "setAttr tex.filterType 0;\n"
                                 "setAttr tex.fileTextureName -type \"string\" \"" + image.string() + "\";\n"
                                 "createNode place3dTexture -n place;\n"
                                 "setAttr place.translate " + std::to_string(shift) + " 0 0;\n"
                                 "createNode projection -n proj;\n"
                                 "setAttr proj.projType 1;\n"
                                 "setAttr proj.wrap 0;\n"
                                 "setAttr proj.defaultColor 0.3 0.3 0.3;\n"
                                 "connectAttr tex.outColor proj.image;\n"
                                 "connectAttr place.worldInverseMatrix[0] proj.placementMatrix;\n"
                                 "createNode lambert -n paper;\n"
                                 "connectAttr proj.outColor paper.color;\n" + assign("paper", "wallShape"));
        ASSERT_FALSE(out.pixels.empty());
        for (const float x : {-1.5f, -0.5f, 0.5f, 1.5f})
            for (const float y : {-0.5f, 0.5f, 1.5f}) {
                // In placement space the point is (x - shift, y); the image's
                // rows run along y the way the top view's run along -z.
                const float px = x - shift;
                const bool inside = std::fabs(px) < 1.0f && std::fabs(y) < 1.0f;
                const Rgb want = inside ? lit(texels.at((px + 1.0f) / 2.0f, (y + 1.0f) / 2.0f)) : lit(fallback);
                expectColor(out.at(column(x), row(-y)), want, 2e-3f,
                            "at " + std::to_string(x) + ", " + std::to_string(y) + "\n" + lastOutput);
                if (::testing::Test::HasFailure()) return;
            }
    }
}

TEST_F(MaterialRender, GraniteOutsideItsPlacementCubeShowsTheDefaultColourAndMovesWithIt) {
    // A granite, wrap off, placed by a place3dTexture scaled to half (a cube
    // of half-width 0.5): outside the cube the plane shows exactly the lit
    // default colour, inside the granite varies; moved, the varying region
    // moves with it.
    struct Case {
        float x, z;
    } const placements[] = {{0.0f, 0.0f}, {1.0f, -0.8f}};
    const Rgb fallback{0.2f, 0.4f, 0.6f};
    for (const Case& c : placements) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.z));
        const Image out = render("granite" + std::to_string(static_cast<int>(c.x)),
                                 "createNode place3dTexture -n place;\n"
                                 "setAttr place.scale 0.5 0.5 0.5;\n"
                                 "setAttr place.translate " + std::to_string(c.x) + " 0 " + std::to_string(c.z) + ";\n"
                                 "createNode granite -n stone;\n"
                                 "setAttr stone.wrap 0;\n"
                                 "setAttr stone.defaultColor 0.2 0.4 0.6;\n"
                                 "connectAttr place.worldInverseMatrix[0] stone.placementMatrix;\n"
                                 "createNode lambert -n rock;\n"
                                 "connectAttr stone.outColor rock.color;\n" + assign("rock"));
        ASSERT_FALSE(out.pixels.empty());
        int inside = 0, varied = 0;
        float low = 1e9f, high = -1e9f;
        for (int j = 0; j < kSize; ++j)
            for (int i = 0; i < kSize; ++i) {
                const float dx = std::fabs(worldX(i) - c.x), dz = std::fabs(worldZ(j) - c.z);
                const kx::Color& p = out.at(i, j);
                if (dx > 0.5f + kPixel || dz > 0.5f + kPixel) {
                    expectColor(p, lit(fallback), 1e-4f, "pixel " + std::to_string(i) + ", " + std::to_string(j));
                    if (::testing::Test::HasFailure()) return;
                } else if (dx < 0.5f - kPixel && dz < 0.5f - kPixel) {
                    ++inside;
                    const Rgb d = lit(fallback);
                    if (std::fabs(p.r - d.r) + std::fabs(p.g - d.g) + std::fabs(p.b - d.b) > 1e-3f) ++varied;
                    low = std::min(low, p.r);
                    high = std::max(high, p.r);
                }
            }
        EXPECT_GT(inside, 150);
        EXPECT_GT(varied, inside / 2);
        EXPECT_GT(high - low, 0.05f);
    }
}

TEST_F(MaterialRender, SolidTexturesRenderTheSamePixelsOnOneAndFourThreads) {
    // Granite on the plane, snow on a sphere, wood on a cube.
    const std::string scene =
        "createNode place3dTexture -n place;\n"
        "createNode granite -n stone;\n"
        "connectAttr place.worldInverseMatrix[0] stone.placementMatrix;\n"
        "createNode lambert -n rock;\nconnectAttr stone.outColor rock.color;\n" + assign("rock") +
        "polySphere -r 0.8 -sx 32 -sy 16 -n ball;\nsetAttr ball.translate -1 0.8 0.5;\n"
        "createNode place3dTexture -n snowPlace;\n"
        "createNode snow -n flakes;\n"
        "connectAttr snowPlace.worldInverseMatrix[0] flakes.placementMatrix;\n"
        "createNode lambert -n snowy;\nconnectAttr flakes.outColor snowy.color;\n" + assign("snowy", "ballShape") +
        "polyCube -w 1.2 -h 1.2 -d 1.2 -n crate;\nsetAttr crate.translate 1 0.6 -0.5;\nsetAttr crate.rotate 0 30 0;\n"
        "createNode place3dTexture -n woodPlace;\n"
        "createNode wood -n grain;\n"
        "connectAttr woodPlace.worldInverseMatrix[0] grain.placementMatrix;\n"
        "createNode lambert -n timber;\nconnectAttr grain.outColor timber.color;\n" + assign("timber", "crateShape");
    const Image one = render("one", scene, 1);
    const Image four = render("four", scene, 4);
    ASSERT_FALSE(one.pixels.empty());
    EXPECT_TRUE(samePixels(one, four));
    // Each texture shows: over each object the pixels vary.
    struct Spot {
        const char* what;
        float x, z;
    } const spots[] = {{"granite", -1.5f, -1.5f}, {"snow", -1.0f, 0.5f}, {"wood", 1.0f, -0.5f}};
    for (const Spot& s : spots) {
        float low = 1e9f, high = -1e9f;
        for (int dj = -4; dj <= 4; ++dj)
            for (int di = -4; di <= 4; ++di) {
                const kx::Color& p = one.at(column(s.x) + di, row(s.z) + dj);
                low = std::min(low, p.r + p.g + p.b);
                high = std::max(high, p.r + p.g + p.b);
            }
        EXPECT_GT(high - low, 1e-3f) << s.what;
    }
}

TEST_F(MaterialRender, AUseBackgroundFloorShowsTheBackgroundUnshadowedAndIsOpaqueInTheShadow) {
    // The plane is a useBackground (no reflection) under a lambert box; the
    // camera's background colour is (0.1, 0.3, 0.5) and the light, tilted
    // 45 degrees towards -z with ray-traced shadows, casts the box's shadow
    // out to z = -1.5 beside it. Unshadowed floor: the background, alpha 0;
    // in the shadow: alpha 1.
    const Image out = render("background",
                             "setAttr topCamShape.backgroundColor 0.1 0.3 0.5;\n"
                             "setAttr sun.rotate -45 0 0;\n"
                             "setAttr sunShape.useRayTraceShadows 1;\n"
                             "createNode useBackground -n matte;\n"
                             "setAttr matte.reflectivity 0;\n" + assign("matte") +
                             "polyCube -w 1 -h 1 -d 1 -n box;\n"
                             "setAttr box.translate 1 0.5 0;\n"
                             "createNode lambert -n boxMat;\n" + assign("boxMat", "boxShape"));
    ASSERT_FALSE(out.pixels.empty());
    struct Pick {
        const char* what;
        float x, z;
        bool shadowed;
    } const picks[] = {
        {"open floor", -1.0f, 0.0f, false},
        {"open floor", 1.0f, 1.2f, false},
        {"shadow", 1.0f, -1.0f, true},
        {"shadow", 0.8f, -1.3f, true},
    };
    for (const Pick& p : picks) {
        const kx::Color& c = out.at(column(p.x), row(p.z));
        const std::string where = std::string(p.what) + " at " + std::to_string(p.x) + ", " + std::to_string(p.z);
        if (p.shadowed) {
            EXPECT_NEAR(c.a, 1.0f, 1e-3f) << where << "\n" << lastOutput;
        } else {
            expectColor(c, {0.1f, 0.3f, 0.5f}, 2e-3f, where);
            EXPECT_NEAR(c.a, 0.0f, 1e-3f) << where;
        }
    }
}

TEST_F(MaterialRender, ASpotsShadowColourFadesWithItsLightAndAPointLightsDoesNot) {
    // The sun is off; a light of intensity 16 hangs at (0, 4, 0) over the
    // lambert plane (colour 0.5, diffuse 0.8), with shadow colour
    // (0.5, 0.25, 0.125) and ray-traced shadows, and a 0.5 x 0.5 blocker at
    // height 2 over x 0.4 to 0.9 throws its shadow on x 0.8 to 1.8. The spot
    // points down with a 100 degree cone, dropoff 2 and quadratic decay, so
    // m = c^2 / d^2 with c = 4 / d the cosine to its axis (which is also the
    // light's cosine on the plane). Lit: 16 m c 0.4; in the shadow the spot
    // gives its shadow colour times m c 0.4, the point light (no dropoff,
    // decay 1 / d^2 when lit) its shadow colour times c 0.4 alone.
    // At the shadowed pixel's centre (1.40625, -0.03125): d^2 = 17.978516,
    // c = 0.943372, m = 0.049501, so the spot's shadow is red 0.0093395
    // (not 0.18867 as without m), the point light's red 0.18867.
    const std::string stage =
        "setAttr sunShape.intensity 0;\n"
        "createNode lambert -n floorMat;\n" + assign("floorMat") +
        "polyPlane -w 0.5 -h 0.5 -sx 1 -sy 1 -n blocker;\n"
        "setAttr blocker.translate 0.65 2 0;\n"
        "createNode transform -n lamp;\n"
        "setAttr lamp.translate 0 4 0;\n"
        "setAttr lamp.rotate -90 0 0;\n";
    const std::string lamp = "setAttr lampShape.intensity 16;\n"
                             "setAttr lampShape.decayRate 2;\n"
                             "setAttr lampShape.shadowColor 0.5 0.25 0.125;\n"
                             "setAttr lampShape.useRayTraceShadows 1;\n";
    const struct {
        const char* kind;
        const char* settings;
        bool spot;
    } lights[] = {
        {"spotLight", "setAttr lampShape.coneAngle 100;\nsetAttr lampShape.dropoff 2;\n", true},
        {"pointLight", "", false},
    };
    for (const auto& light : lights) {
        SCOPED_TRACE(light.kind);
        const Image out = render(light.kind, stage + "createNode " + light.kind + " -n lampShape -p lamp;\n" + lamp +
                                                 light.settings);
        ASSERT_FALSE(out.pixels.empty());
        for (const bool shadowed : {true, false}) {
            // The shadowed pixel and its mirror image across x = 0, lit.
            const int i = column(shadowed ? 1.4f : -1.4f);
            const int j = row(0.0f);
            const float x = worldX(i);
            const float z = worldZ(j);
            const float d2 = x * x + 16.0f + z * z;
            const float c = 4.0f / std::sqrt(d2);
            const float m = light.spot ? c * c / d2 : 1.0f / d2;
            const float shadowScale = light.spot ? m : 1.0f;
            const float k = c * 0.8f * 0.5f;
            const Rgb want = shadowed ? Rgb{0.5f * shadowScale * k, 0.25f * shadowScale * k, 0.125f * shadowScale * k}
                                      : Rgb{16 * m * k, 16 * m * k, 16 * m * k};
            expectColor(out.at(i, j), want, 2e-4f,
                        std::string(shadowed ? "shadow" : "lit") + " at x " + std::to_string(x) + "\n" + lastOutput);
        }
    }
}

TEST_F(MaterialRender, ASingleShadingSwitchGivesItsShapeItsElementAndOtherwiseTheDefault) {
    // The switch drives the lambert's diffuse (colour 0.5, lit head-on by
    // the unit sun), so the plane shows 0.5 times the value it picks:
    // element 0 (0.3) gives 0.15, the default (0.7) 0.35. An element left
    // without a shape still leaves the switch whole.
    const struct {
        const char* what;
        const char* elements;
        float value;
    } cases[] = {
        {"no shape found", "setAttr sw.input[0].inSingle 0.3;\n", 0.7f},
        {"the plane's element", "setAttr sw.input[0].inSingle 0.3;\nconnectAttr stageShape.message sw.input[0].inShape;\n",
         0.3f},
        {"the plane's element beside one without a shape",
         "setAttr sw.input[0].inSingle 0.3;\nconnectAttr stageShape.message sw.input[0].inShape;\n"
         "setAttr sw.input[1].inSingle 0.9;\n",
         0.3f},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Image out = render("switch" + std::to_string(++n),
                                 "createNode lambert -n floorMat;\n" + assign("floorMat") +
                                     "createNode singleShadingSwitch -n sw;\n"
                                     "setAttr sw.default 0.7;\n" + c.elements +
                                     "connectAttr sw.output floorMat.diffuse;\n");
        ASSERT_FALSE(out.pixels.empty());
        EXPECT_EQ(lastOutput.find("Link Error"), std::string::npos) << lastOutput;
        const float v = 0.5f * c.value;
        for (const float x : {-1.2f, 0.9f})
            expectColor(out.at(column(x), row(0.3f)), {v, v, v}, 1e-4f, "at x " + std::to_string(x) + "\n" + lastOutput);
    }
}

TEST_F(MaterialRender, ARampShaderReadsItsColourRampAtTheLightAngle) {
    // A rampShader lit by the light's angle (colorInput 0) with a linear
    // two-entry colour ramp, blue at 0 and red at 1, no reflectivity: at
    // light cosine c the plane shows ramp((c + 1) / 2) c kd.
    for (const float degrees : {0.0f, 60.0f}) {
        SCOPED_TRACE(degrees);
        const Image out = render("ramp" + std::to_string(static_cast<int>(degrees)),
                                 "setAttr sun.rotate " + std::to_string(degrees - 90.0f) + " 0 0;\n"
                                 "createNode rampShader -n bands;\n"
                                 "setAttr bands.colorInput 0;\n"
                                 "setAttr bands.color[0].color_Position 0;\n"
                                 "setAttr bands.color[0].color_Color 0 0 1;\n"
                                 "setAttr bands.color[0].color_Interp 1;\n"
                                 "setAttr bands.color[1].color_Position 1;\n"
                                 "setAttr bands.color[1].color_Color 1 0 0;\n"
                                 "setAttr bands.color[1].color_Interp 1;\n"
                                 "setAttr bands.reflectivity[0].reflectivity_FloatValue 0;\n" + assign("bands"));
        ASSERT_FALSE(out.pixels.empty());
        const float c = std::cos(degrees * kPi / 180.0f);
        const float s = (c + 1.0f) / 2.0f;
        const Rgb want{s * c * kDiffuse, 0.0f, (1.0f - s) * c * kDiffuse};
        for (const float x : {-1.2f, 0.7f})
            expectColor(out.at(column(x), row(0.4f)), want, 2e-3f, "at x " + std::to_string(x) + "\n" + lastOutput);
    }
}

TEST_F(MaterialRender, AnAnisotropicHighlightIsLongerOneWayAndTurnsWithTheAngle) {
    // A black anisotropic sphere, its pole turned towards +z so that the
    // camera looks at its equator, under the head-on light: the highlight's
    // half-peak extent along x and along z differ, and "angle" 180 turns the
    // tangents by 90 degrees, which swaps the longer direction.
    float ratios[2] = {0, 0};
    for (const int angle : {0, 180}) {
        SCOPED_TRACE(angle);
        const Image out = render("aniso" + std::to_string(angle),
                                 "delete stage;\n"
                                 "polySphere -r 1.5 -sx 96 -sy 48 -n ball;\n"
                                 "setAttr ball.rotate 90 0 0;\n"
                                 "createNode anisotropic -n brushed;\n"
                                 "setAttr brushed.color 0 0 0;\n"
                                 "setAttr brushed.reflectivity 0;\n"
                                 "setAttr brushed.angle " + std::to_string(angle) + ";\n" +
                                     assign("brushed", "ballShape"));
        ASSERT_FALSE(out.pixels.empty());
        int bestI = 0, bestJ = 0;
        float best = -1.0f;
        for (int j = 0; j < kSize; ++j)
            for (int i = 0; i < kSize; ++i)
                if (out.at(i, j).r > best) best = out.at(i, j).r, bestI = i, bestJ = j;
        ASSERT_GT(best, 0.05f);
        auto extent = [&](int di, int dj) {
            int n = 0;
            for (int sign : {-1, 1})
                for (int k = 1; k < kSize; ++k) {
                    const int i = bestI + sign * k * di, j = bestJ + sign * k * dj;
                    if (i < 0 || j < 0 || i >= kSize || j >= kSize || out.at(i, j).r < 0.5f * best) break;
                    ++n;
                }
            return static_cast<float>(n + 1);
        };
        ratios[angle == 0 ? 0 : 1] = extent(1, 0) / extent(0, 1);
    }
    // One clearly longer direction each time, and not the same one.
    EXPECT_GT(std::max(ratios[0], 1.0f / ratios[0]), 1.3f) << ratios[0];
    EXPECT_GT(std::max(ratios[1], 1.0f / ratios[1]), 1.3f) << ratios[1];
    EXPECT_LT((ratios[0] - 1.0f) * (ratios[1] - 1.0f), 0.0f) << ratios[0] << " " << ratios[1];
}

TEST_F(MaterialRender, ALuaNodeWritesTheHitDistanceIntoRedAndABrokenScriptOnlyTurnsItMagenta) {
    // A kxrLuaNode feeds a surfaceShader on the plane and on a box whose top
    // is 2 above it. The camera looks down from 30: the script's red is 30
    // on the plane and 28 on the box top; green counts the one light.
    std::ofstream(workspace / "distance.lua") << "output = vec3(getT(), getLights(), 0)\n";
    std::ofstream(workspace / "broken.lua") << "output = vec3(getT(), 0,\n";
    struct Case {
        const char* file;
        Rgb plane;
        Rgb box;
        const char* message; // in the run's output; "" for no Lua message
    } const cases[] = {
        {"distance.lua", {30, 1, 0}, {28, 1, 0}, ""},
        // A broken or missing script fails the node, not the render.
        {"broken.lua", {1, 0, 1}, {1, 0, 1}, "LUA syntax error in file"},
        {"missing.lua", {1, 0, 1}, {1, 0, 1}, "LUA cannot open file for reading"},
    };
    const auto luaShader = [&](const char* file) {
        return "createNode kxrLuaNode -n lua;\n"
               "setAttr lua.file -type \"string\" \"" + (workspace / file).string() + "\";\n"
               "createNode surfaceShader -n flat;\n"
               "connectAttr lua.output1 flat.outColor;\n" + assign("flat");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Image image = render(std::string("lua-") + c.file, luaShader(c.file) +
                                                                     "polyCube -w 2 -h 4 -d 2 -n box;\n"
                                                                     "sets -fe flatSG boxShape;\n");
        ASSERT_FALSE(image.pixels.empty());
        EXPECT_EQ(lastOutput.find(*c.message ? c.message : "LUA ") != std::string::npos, *c.message != 0) << lastOutput;
        for (const float x : {-1.6f, 1.5f})
            expectColor(image.at(column(x), row(1.6f)), c.plane, 1e-3f, "plane at " + std::to_string(x) + "\n" + lastOutput);
        for (const float x : {-0.6f, 0.0f, 0.7f})
            expectColor(image.at(column(x), row(0.3f)), c.box, 1e-3f, "box at " + std::to_string(x) + "\n" + lastOutput);
    }
    // Four render threads share the node's interpreters and give the same
    // picture.
    const std::string distance = luaShader("distance.lua");
    EXPECT_TRUE(samePixels(render("lua-one", distance, 1), render("lua-four", distance, 4))) << lastOutput;
}

TEST_F(MaterialRender, AThinSubsurfaceSlabLitFromBelowShowsTheLightOnTopOnOneAndFourThreads) {
    // A 2 x 2 slab 0.1 thick, lit straight up from below, seen from above:
    // its top gets no direct light. As a lambert it stays black; as a
    // subsurface material of scatter length 1 (white, all of its light
    // subsurface, no highlight) the light entering its underside comes
    // through. The map is the same whichever thread builds it.
    const std::string slab =
        "delete stage;\n"
        "polyCube -w 2 -h 0.1 -d 2 -n slab;\n"
        "setAttr slab.translate 0 0.05 0;\n"
        "setAttr sun.rotate 90 0 0;\n";
    const Image lambert = render("lambertSlab", slab + "createNode lambert -n matte;\nsetAttr matte.color 1 1 1;\n" +
                                                    assign("matte", "slabShape"));
    const std::string sss = slab +
                            "createNode kxrBssrdfShader -n skin;\n"
                            "setAttr skin.color 1 1 1;\n"
                            "setAttr skin.specularColor 0 0 0;\n"
                            "setAttr skin.intensity 1 1 1;\n"
                            "setAttr skin.triDist 1;\n"
                            "setAttr skin.sampleDensity 20;\n" + assign("skin", "slabShape");
    const Image one = render("sssOne", sss, 1);
    const std::string oneLog = lastOutput;
    const Image four = render("sssFour", sss, 4);
    ASSERT_FALSE(lambert.pixels.empty());
    ASSERT_FALSE(one.pixels.empty());
    EXPECT_TRUE(samePixels(one, four));
    EXPECT_NE(oneLog.find("Creating scatter map..."), std::string::npos) << oneLog;
    for (const float x : {-0.6f, 0.0f, 0.5f}) {
        const std::string where = "at x " + std::to_string(x);
        expectColor(lambert.at(column(x), row(0.2f)), {0, 0, 0}, 1e-6f, where);
        const kx::Color& through = one.at(column(x), row(0.2f));
        // Some of the unit light below, never more than all of it.
        EXPECT_GT(through.r, 0.2f) << where << "\n" << oneLog;
        EXPECT_LT(through.r, 1.0f) << where;
        // White in, grey out: the channels agree.
        EXPECT_NEAR(through.g, through.r, 1e-6f) << where;
    }
    // Beside the slab there is nothing.
    expectColor(one.at(column(1.8f), row(1.8f)), {0, 0, 0}, 1e-6f, "beside the slab");
}

TEST_F(MaterialRender, AScatterMapOfAUnitSquareHoldsTheSamplesItsBudgetAllows) {
    // A 1 x 1 square of two triangles under a grey subsurface material
    // (diffuse reflectance 0.5: albedo table entry 1000, 0.972253). The
    // budget is trunc(1 / (pi X^2)) times the density, X = l sqrt(3 (1 -
    // 0.972253)) = 0.288515 l:
    // - l 0.173 on triangles: X = 0.049913, 127 wanted, 63.5 per triangle,
    //   up to 64 = 4^3: split twice, 16 centroids each, 32;
    // - l 0.04 in UV space: X = 0.0115406, 2389 wanted, a grid of
    //   trunc(sqrt(2389)) = 48, interior points 47^2 = 2209;
    // - l 0.1, density 2.5, in UV space: X = 0.0288515, 382 footprints,
    //   955 wanted, grid 30, 29^2 = 841.
    const struct {
        float length;
        int triangles;
        float density;
        int samples;
    } cases[] = {{0.173f, 1, 1.0f, 32}, {0.04f, 0, 1.0f, 2209}, {0.1f, 0, 2.5f, 841}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string l = std::to_string(c.length);
        const Image out = render("scatter" + std::to_string(++n),
                                 "delete stage;\n"
                                 "polyPlane -w 1 -h 1 -sx 1 -sy 1 -n patch;\n"
                                 "createNode kxrBssrdfShader -n skin;\n"
                                 "setAttr skin.scatterLength " + l + " " + l + " " + l + ";\n"
                                 "setAttr skin.triDist " + std::to_string(c.triangles) + ";\n"
                                 "setAttr skin.sampleDensity " + std::to_string(c.density) + ";\n" +
                                     assign("skin", "patchShape"));
        ASSERT_FALSE(out.pixels.empty());
        const std::string line = "Scatter map contains " + std::to_string(c.samples) + " samples";
        EXPECT_NE(lastOutput.find(line), std::string::npos) << line << "\n" << lastOutput;
    }
}

TEST_F(MaterialRender, OwnUtilityNodesRenderTheSamePixelsOnOneAndFourThreads) {
    // Each network drives a flat surface shader on the stage plane, so the
    // image shows the node's colour itself. The plane's UVs span it once:
    // a UV unit covers 4 world units, 256 texels per unit of a 1024 map.
    struct Case {
        const char* name;
        const char* network; // gives "node", whose `output` is shown
        const char* output;
        bool checked;  // the centre pixel must be `centre`
        Rgb centre;
    };
    const std::vector<Case> cases = {
        // Outside an output shader there is no pixel under evaluation.
        {"backend", "createNode kxrOutputShaderBackendNode -n node;", "outColor", true, {0, 0, 0}},
        {"vertexColour", "createNode kxrPolyColorPerVertex -n node;", "outColor", false, {}},
        // The flat tangent-space normal is the plane's own, facing the camera.
        {"normalMap", "createNode kxrNormalMap -n node; setAttr node.input 0.5 0.5 1;", "outNormal", true, {0, 0, 1}},
        {"uvDensity",
         "createNode kxrUVMappingVisualizer -n node; setAttr node.mapSize 1024; setAttr node.minTexels 0;"
         "setAttr node.maxTexels 512;",
         "outColor", true, {0.5f, 0.5f, 0.5f}},
        // The sun reaches every point of the plane.
        {"shadowMask", "createNode kxrShadowMask -n node; setAttr node.minColor 1 0 0; setAttr node.maxColor 0 0 1;",
         "outColor", true, {0, 0, 1}},
        {"thickness", "createNode kxrSurfaceThickness -n node; setAttr node.numberOfRays 4;", "outThickness", false,
         {}},
        // Nothing above the plane: fully open.
        {"occlusion",
         "createNode kxrOccSampler -n node; setAttr node.enableAdaptiveSampling 0; setAttr node.minSamples 16;"
         "setAttr node.maxSamples 16; setAttr node.minColor 1 0 0; setAttr node.maxColor 0 0 1;",
         "outColor", true, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scene = std::string(c.network) + "\ncreateNode surfaceShader -n flat;\nconnectAttr node." +
                                  c.output + " flat.outColor;\n" + assign("flat");
        const Image one = render(std::string(c.name) + "One", scene, 1);
        const std::string oneLog = lastOutput;
        const Image four = render(std::string(c.name) + "Four", scene, 4);
        ASSERT_FALSE(one.pixels.empty()) << oneLog;
        EXPECT_TRUE(samePixels(one, four)) << oneLog;
        EXPECT_EQ(oneLog.find("rror"), std::string::npos) << oneLog;
        if (c.checked) expectColor(one.at(column(0.3f), row(-0.2f)), c.centre, 1e-4f, oneLog);
    }
}

TEST_F(MaterialRender, TheTimeNodesGiveTheFrameInSixThousandthsOfASecondAtEveryFrameRate) {
    // time1 and a new time node drive red and green of a flat surface
    // shader through a multiplyDivide by 1e-4; frames 1 to 12 are rendered.
    // At 24 fps a frame is 250 units (frame 12: 3000), at 30 fps 200.
    for (const auto& [unit, fps] : {std::pair{"film", 24.0f}, std::pair{"ntsc", 30.0f}}) {
        SCOPED_TRACE(unit);
        const std::string scene = std::string("currentUnit -time ") + unit + ";\n"
                                  "setAttr defaultRenderGlobals.endFrame 12;\n"
                                  "createNode time -n clock;\n"
                                  "createNode multiplyDivide -n scaled;\n"
                                  "connectAttr time1.outTime scaled.input1X;\n"
                                  "connectAttr clock.outTime scaled.input1Y;\n"
                                  "setAttr scaled.input2 0.0001 0.0001 1;\n"
                                  "createNode surfaceShader -n flat;\n"
                                  "connectAttr scaled.output flat.outColor;\n" + assign("flat");
        for (const int frame : {1, 6, 12}) {
            SCOPED_TRACE(frame);
            const Image image = render(std::string("time-") + unit, scene, 1, frame);
            ASSERT_FALSE(image.pixels.empty()) << lastOutput;
            const float t = static_cast<float>(frame) * 6000.0f / fps * 1e-4f;
            expectColor(image.at(column(0.3f), row(-0.2f)), {t, t, 0}, 1e-3f * t, lastOutput);
        }
    }
}

TEST_F(MaterialRender, TheOwnMaterialsRenderTheSamePixelsOnOneAndFourThreads) {
    // Oren-Nayar on the plane, a dielectric sphere refracting it, and an
    // Ashikhmin-Shirley cube with glossy reflections (random directions).
    const std::string scene =
        "createNode kxrOrenNayarShader -n rough;\n" + assign("rough") +
        "polySphere -r 0.7 -sx 32 -sy 16 -n ball;\nsetAttr ball.translate -0.8 0.9 0.6;\n"
        "createNode kxrDielectricShader -n glass;\n" + assign("glass", "ballShape") +
        "polyCube -w 1 -h 1 -d 1 -n crate;\nsetAttr crate.translate 1 0.5 -0.6;\nsetAttr crate.rotate 0 30 0;\n"
        "createNode kxrAshikhminShader -n brushed;\n"
        "setAttr brushed.reflectivity 0.5 0.5 0.5;\n"
        "setAttr brushed.maxGlossyRays 16;\n" + assign("brushed", "crateShape");
    const Image one = render("own-one", scene, 1);
    const std::string oneLog = lastOutput;
    const Image four = render("own-four", scene, 4);
    ASSERT_FALSE(one.pixels.empty());
    ASSERT_FALSE(four.pixels.empty());
    EXPECT_TRUE(samePixels(one, four)) << oneLog;
    // Every material shows: the lit plane, the plane through the glass and
    // the cube's top are not black.
    for (const auto& [x, z] : {std::pair{1.6f, 1.6f}, std::pair{-0.8f, 0.6f}, std::pair{1.0f, -0.6f}}) {
        const kx::Color& p = one.at(column(x), row(z));
        EXPECT_GT(p.r + p.g + p.b, 0.05f) << x << ", " << z << "\n" << oneLog;
    }
}

TEST_F(MaterialRender, PhotonShadersOnShadingGroupsFocusACausticThroughTheGlass) {
    // A glass ball over a lambert floor, lit at 45 degrees by the sun, which
    // emits photons, and an ambient light that delivers the indirect light
    // (caustics included). With caustics on, the ball's own photon output
    // (its shading group's "kxrPhotonShader") refracts the photons and the
    // floor's physic photon shader stores them: where the ball focuses the
    // sun the floor brightens; away from the ball it hardly changes.
    const std::string scene =
        "setAttr sun.rotate -45 0 0;\n"
        "addAttr -ln kxrEmit -at bool sunShape;\nsetAttr sunShape.kxrEmit 1;\n"
        "addAttr -ln kxrCausticsPhotons -at long sunShape;\nsetAttr sunShape.kxrCausticsPhotons 40000;\n"
        "createNode transform -n bounce;\ncreateNode ambientLight -n bounceShape -p bounce;\n"
        "addAttr -ln kxrIndirectLight -at bool bounceShape;\nsetAttr bounceShape.kxrIndirectLight 1;\n"
        "createNode lambert -n floor;\n" + assign("floor") +
        "createNode kxrPhysicPhotonShader -n floorPhotons;\n"
        "addAttr -ln kxrPhotonShader -at message floorSG;\n"
        "connectAttr floorPhotons.message floorSG.kxrPhotonShader;\n"
        "polySphere -r 0.6 -sx 48 -sy 24 -n ball;\nsetAttr ball.translate 0 0.9 0.6;\n"
        "createNode kxrDielectricShader -n glass;\n" + assign("glass", "ballShape") +
        "addAttr -ln kxrPhotonShader -at message glassSG;\n"
        "connectAttr glass.message glassSG.kxrPhotonShader;\n";
    const Image plain = render("caustics-off", scene);
    const Image lit = render("caustics-on", scene + "setAttr NimbalRenderOptions.enableCaustics 1;\n");
    const std::string log = lastOutput;
    ASSERT_FALSE(plain.pixels.empty());
    ASSERT_FALSE(lit.pixels.empty());
    // The brightest gain where the ball focuses the sun, about 0.9 towards
    // -z of it.
    float gain = 0.0f;
    for (int j = row(0.6f - 0.5f); j <= row(0.6f - 1.4f); ++j)
        for (int i = column(-0.4f); i <= column(0.4f); ++i)
            gain = std::max(gain, lit.at(i, j).r - plain.at(i, j).r);
    // Without the focus the floor there gets 0.28 of direct light.
    EXPECT_GT(gain, 1.0f) << log;
    for (const auto& [x, z] : {std::pair{1.7f, 1.7f}, std::pair{-1.7f, -1.7f}})
        expectColor(lit.at(column(x), row(z)),
                    {plain.at(column(x), row(z)).r, plain.at(column(x), row(z)).g, plain.at(column(x), row(z)).b},
                    0.01f, "away from the ball (only the few photons the glass scatters)");
}

// A displacement shader's setting, added to the node as a user adds it.
std::string setting(const std::string& node, const std::string& name, const std::string& type,
                    const std::string& value) {
    return "addAttr -ln " + name + " -at " + type + " " + node + ";\nsetAttr " + node + "." + name + " " + value +
           ";\n";
}

// The stage's shading group "heightSG": a surface shader whose colour is the
// world position of the point shaded (so green reads its height), displaced
// by the displacement shader "lift" of `method` (its height set by `feed`),
// over `shapes`.
std::string displacedHeight(int method, const std::string& feed, const std::vector<std::string>& shapes) {
    std::string vel = "createNode samplerInfo -n here;\n"
                      "createNode surfaceShader -n height;\n"
                      "connectAttr here.pointWorld height.outColor;\n"
                      "createNode displacementShader -n lift;\n" + feed +
                      setting("lift", "kxrDisplacementMethod", "long", std::to_string(method)) +
                      setting("lift", "kxrDisplacementScale", "double", "1") +
                      "sets -renderable true -noSurfaceShader true -empty -name heightSG;\n"
                      "connectAttr height.outColor heightSG.surfaceShader;\n"
                      "connectAttr lift.displacement heightSG.displacementShader;\n";
    for (const std::string& shape : shapes) vel += "sets -fe heightSG " + shape + ";\n";
    return vel;
}

TEST_F(MaterialRender, ADisplacedPlaneRisesByItsHeightAndHidesAPlaneBelowIt) {
    // The stage displaced by 0.2 along its normal (up), over a 2 x 2 plane
    // at y 0.1 shaded green 5: seen from above, the displaced stage hides it
    // and its green is its height (red its x), at render time (method 0) as
    // after pre-tessellation (1). Explicit bounds clamp the height, no more.
    const std::string lifted = "setAttr lift.displacement 0.2;\n";
    const std::string bounds = setting("lift", "kxrAutoBounds", "bool", "0") +
                               setting("lift", "kxrLowerBound", "double", "0");
    struct Case {
        const char* what;
        int method;
        std::string settings;
        float height;
    } const cases[] = {
        {"render time", 0, "", 0.2f},
        {"render time, bounds 0 to 0.5", 0, bounds + setting("lift", "kxrUpperBound", "double", "0.5"), 0.2f},
        {"render time, bounds 0 to 0.15", 0, bounds + setting("lift", "kxrUpperBound", "double", "0.15"), 0.15f},
        {"pre-tessellation", 1, "", 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = render(std::string("lift-") + std::to_string(&c - cases),
                                   displacedHeight(c.method, lifted + c.settings, {"stageShape"}) +
                                       "polyPlane -w 2 -h 2 -n under;\n"
                                       "setAttr under.translate 0 0.1 0;\n"
                                       "createNode surfaceShader -n mark;\n"
                                       "setAttr mark.outColor 0 5 0;\n" + assign("mark", "underShape"));
        ASSERT_FALSE(image.pixels.empty());
        for (const auto& [x, z] : {std::pair{0.0f, 0.0f}, std::pair{0.6f, -0.4f}, std::pair{1.6f, 1.5f}}) {
            const kx::Color& p = image.at(column(x), row(z));
            EXPECT_NEAR(p.g, c.height, 1e-4f) << "at " << x << ", " << z << "\n" << lastOutput;
            EXPECT_NEAR(p.r, worldX(column(x)), 1e-4f) << "at " << x << ", " << z;
        }
    }
}

TEST_F(MaterialRender, TwoInstancesOfADisplacedTileAreEachDisplacedWhereTheyStand) {
    // One 1.5 x 1.5 tile displaced by 0.2 at render time, at x -1 and, as
    // its instance, at x 1 turned 30 degrees about z. The first rises to
    // 0.2; the second along its own tilted normal: above the point x of the
    // pixel the surface lies at 0.2 / cos 30 + (x - 1) tan 30.
    const Image image = render("instances", "delete stage;\n"
                                            "polyPlane -w 1.5 -h 1.5 -n tile;\n"
                                            "setAttr tile.translate -1 0 0;\n"
                                            "instance tile -n tile2;\n"
                                            "setAttr tile2.translate 1 0 0;\n"
                                            "setAttr tile2.rotate 0 0 30;\n" +
                                                displacedHeight(0, "setAttr lift.displacement 0.2;\n", {"tileShape"}));
    ASSERT_FALSE(image.pixels.empty());
    const float angle = 30.0f * kPi / 180.0f;
    for (const float x : {-1.6f, -1.0f, -0.4f})
        EXPECT_NEAR(image.at(column(x), row(0.3f)).g, 0.2f, 1e-4f) << "first tile at x " << x << "\n" << lastOutput;
    for (const float x : {0.8f, 1.0f, 1.4f}) {
        const float want = 0.2f / std::cos(angle) + (worldX(column(x)) - 1.0f) * std::tan(angle);
        EXPECT_NEAR(image.at(column(x), row(0.3f)).g, want, 1e-4f) << "second tile at x " << x;
    }
    // Between them nothing.
    EXPECT_EQ(image.at(column(0.0f), row(0.3f)).g, 0.0f);
}

TEST_F(MaterialRender, ARenderTimeDisplacementIsWalkedOnALatticeOfTheSizeItsSettingsGive) {
    // The stage displaced by u^2 (u from 0 at x -2 to 1 at x 2): rays walk
    // micro-triangles whose corners lie on a lattice of n steps along each
    // edge of the stage's two triangles, so the height seen is u^2
    // interpolated linearly between the n + 1 values at u = k / n. With the
    // level of detail off, n is "kxrMTMaxTriangles"; with it on, n is the
    // root of the triangle's doubled area (16) times "kxrMTLodMultiplier"
    // over the pixel's footprint (1/16 squared), 64 sqrt(m), truncated and at
    // most "kxrMTMaxTriangles".
    const std::string squared = "createNode samplerInfo -n uvs;\n"
                                "createNode multiplyDivide -n square;\n"
                                "setAttr square.operation 3;\n"
                                "setAttr square.input2 2 2 2;\n"
                                "connectAttr uvs.uCoord square.input1X;\n"
                                "connectAttr square.outputX lift.displacement;\n";
    const auto lattice = [](int lod, int most, const std::string& multiplier) {
        return setting("lift", "kxrMTLod", "bool", std::to_string(lod)) +
               setting("lift", "kxrMTMaxTriangles", "long", std::to_string(most)) +
               setting("lift", "kxrMTLodMultiplier", "double", multiplier);
    };
    struct Case {
        const char* what;
        std::string settings;
        int n;
    } const cases[] = {
        {"no level of detail, 1", lattice(0, 1, "1.5"), 1},
        {"no level of detail, 3", lattice(0, 3, "1.5"), 3},
        {"no level of detail, 8", lattice(0, 8, "1.5"), 8},
        {"level of detail, multiplier 1/1024", lattice(1, 100, "0.0009765625"), 2},
        {"level of detail, multiplier 1/256", lattice(1, 100, "0.00390625"), 4},
        {"level of detail, capped at 3", lattice(1, 3, "1.5"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image image = render(std::string("lattice-") + std::to_string(&c - cases),
                                   displacedHeight(0, squared + c.settings, {"stageShape"}));
        ASSERT_FALSE(image.pixels.empty());
        const float n = static_cast<float>(c.n);
        for (const float z : {0.9f, -1.3f})
            for (int i = 0; i < kSize; ++i) {
                const float u = (worldX(i) + 2.0f) / 4.0f;
                const float k = std::min(std::floor(u * n), n - 1.0f);
                const float low = k / n, high = (k + 1.0f) / n;
                const float want = low * low + (u - low) * n * (high * high - low * low);
                EXPECT_NEAR(image.at(i, row(z)).g, want, 2e-4f) << "column " << i << " z " << z << "\n" << lastOutput;
                if (::testing::Test::HasFailure()) return;
            }
    }
}

TEST_F(MaterialRender, ABakeOfARenderTimeDisplacedPlaneShadesItsDisplacedPoints) {
    // The bake puts each texel's point on the displaced micro-triangles of
    // the finest lattice ("kxrMTMaxTriangles"), whatever the level of
    // detail: a height of 0.2 bakes green 0.2; u^2 on a lattice of 2 bakes
    // u^2 interpolated between u = 0, 1/2 and 1 (texel column i at u =
    // (i + 1/2) / kSize).
    const std::string squared = "createNode samplerInfo -n uvs;\n"
                                "createNode multiplyDivide -n square;\n"
                                "setAttr square.operation 3;\n"
                                "setAttr square.input2 2 2 2;\n"
                                "connectAttr uvs.uCoord square.input1X;\n"
                                "connectAttr square.outputX lift.displacement;\n" +
                                setting("lift", "kxrMTMaxTriangles", "long", "2");
    struct Case {
        const char* what;
        std::string feed;
        float (*height)(float u);
    } const cases[] = {
        {"height 0.2", "setAttr lift.displacement 0.2;\n", [](float) { return 0.2f; }},
        {"u squared on a lattice of 2", squared,
         [](float u) { return u < 0.5f ? 0.5f * u : 0.25f + (u - 0.5f) * 1.5f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image map = bake(std::string("bake-") + std::to_string(&c - cases),
                               displacedHeight(0, c.feed, {"stageShape"}));
        ASSERT_FALSE(map.pixels.empty());
        for (const int j : {5, 40})
            for (int i = 0; i < kSize; ++i) {
                const float u = (static_cast<float>(i) + 0.5f) / static_cast<float>(kSize);
                EXPECT_NEAR(map.at(i, j).g, c.height(u), 2e-4f) << "texel " << i << ", " << j << "\n" << lastOutput;
                if (::testing::Test::HasFailure()) return;
            }
    }
}

TEST_F(MaterialRender, TheMaxRayOffsetLetsGathersFromARenderTimeDisplacedHitPassWhatLiesJustAboveIt) {
    // Gathers from a displaced hit search the undisplaced scene. The stage,
    // displaced by 0.2 at render time, under a roof at y 0.3 that the camera
    // does not see, shows its occlusion (128 rays within 2): from 0.2 the
    // roof closes nearly every ray. With "kxrMTMaxRayOffset" 0.5 a ray of
    // height component c starts 0.5 behind the hit: above c = 0.4 it meets
    // the flat stage 0.2 / c behind the hit and the roof 0.1 / c ahead, no
    // farther from the hit, so it passes; between 0.2 and 0.4 it starts
    // above the stage and meets the roof 0.1 / c ahead, within the offset
    // and nearer than its start, and passes too; below 0.2 the roof lies
    // beyond the offset and closes it, unless it meets the roof past the
    // gather's reach (0.1 / c > 2, c < 0.05). Of cosine-weighted rays the
    // fraction with c below x is x^2: without the offset the stage sees
    // 0.05^2 of its sky, with it 1 - 0.2^2 + 0.05^2.
    const std::string scene = "polyPlane -w 8 -h 8 -n roof;\n"
                              "setAttr roof.translate 0 0.3 0;\n"
                              "setAttr roofShape.primaryVisibility 0;\n"
                              "createNode kxrOccSampler -n occ;\n"
                              "setAttr occ.enableAdaptiveSampling 0;\n"
                              "setAttr occ.minSamples 128;\nsetAttr occ.maxSamples 128;\n"
                              "setAttr occ.maxDistance 2;\n"
                              "setAttr occ.minColor 0 0 0;\nsetAttr occ.maxColor 1 1 1;\n"
                              "createNode surfaceShader -n seen;\n"
                              "connectAttr occ.outColor seen.outColor;\n"
                              "createNode displacementShader -n lift;\n"
                              "setAttr lift.displacement 0.2;\n" +
                              setting("lift", "kxrDisplacementMethod", "long", "0") +
                              setting("lift", "kxrDisplacementScale", "double", "1");
    const std::string group = "sets -renderable true -noSurfaceShader true -empty -name seenSG;\n"
                              "connectAttr seen.outColor seenSG.surfaceShader;\n"
                              "connectAttr lift.displacement seenSG.displacementShader;\n"
                              "sets -fe seenSG stageShape;\n";
    struct Case {
        const char* offset;
        float open, tolerance; // two rays of the 128 either way
    } const cases[] = {{"0", 0.0025f, 2.0f / 128.0f}, {"0.5", 1.0f - 0.04f + 0.0025f, 2.0f / 128.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const Image image = render(std::string("offset-") + c.offset,
                                   scene + setting("lift", "kxrMTMaxRayOffset", "double", c.offset) + group);
        ASSERT_FALSE(image.pixels.empty());
        float sum = 0.0f;
        int count = 0;
        for (int j = row(0.5f); j <= row(-0.5f); ++j)
            for (int i = column(-0.5f); i <= column(0.5f); ++i) sum += image.at(i, j).g, ++count;
        const float mean = sum / static_cast<float>(count);
        EXPECT_NEAR(mean, c.open, c.tolerance) << lastOutput;
    }
}

TEST_F(MaterialRender, ARenderTimeDisplacedSpheresSilhouetteGrowsByItsHeight) {
    // A sphere of radius 1.5 (48 x 24 faces) displaced by 0.1 at render
    // time, each ray on the lattice its footprint chooses, seen from above:
    // its outline has radius 1.6, less the facets' sag (under 0.01). Every
    // pixel whose centre lies within 1.57 of the axis shows it, none beyond
    // 1.61; the walk across the shell's many elements leaves no hole and
    // never gives up.
    const Image image = render("sphere", "delete stage;\n"
                                         "polySphere -r 1.5 -sx 48 -sy 24 -n ball;\n"
                                         "createNode surfaceShader -n white;\n"
                                         "setAttr white.outColor 1 1 1;\n"
                                         "createNode displacementShader -n lift;\n"
                                         "setAttr lift.displacement 0.1;\n" +
                                             setting("lift", "kxrDisplacementMethod", "long", "0") +
                                             setting("lift", "kxrDisplacementScale", "double", "1") +
                                             assign("white", "ballShape") +
                                             "connectAttr lift.displacement whiteSG.displacementShader;\n");
    ASSERT_FALSE(image.pixels.empty());
    EXPECT_EQ(lastOutput.find("TRAVERSAL ABORTED"), std::string::npos) << lastOutput;
    int inside = 0;
    for (int j = 0; j < kSize; ++j)
        for (int i = 0; i < kSize; ++i) {
            const float radius = std::hypot(worldX(i), worldZ(j));
            const float seen = image.at(i, j).r;
            if (radius < 1.57f) {
                EXPECT_EQ(seen, 1.0f) << "pixel " << i << ", " << j << " at radius " << radius;
                ++inside;
            } else if (radius > 1.61f) {
                EXPECT_EQ(seen, 0.0f) << "pixel " << i << ", " << j << " at radius " << radius;
            }
            if (::testing::Test::HasFailure()) return;
        }
    EXPECT_GT(inside, 1900);
}

} // namespace

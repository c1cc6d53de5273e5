// The render view: regions landing in the RGBA8 image, its errors, batch
// mode, the PNG it saves, and the record of what a plug-in showed and sent.
#include "HostTestSupport.h"

#include "vexa/VRender.h"
#include "vexahost/RenderRecord.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

using hosttest::HostTest;
using hosttest::PluginTest;
using hosttest::HostRun;
using hosttest::runHost;
using vexahost::RenderRecord;

// Reads an 8-bit RGBA PNG, rows top first.
bool readPng(const std::string& path, unsigned& width, unsigned& height, std::vector<unsigned char>& rgba) {
    // The simplified libpng API needs a zeroed struct with its version set before the first call;
    // without the version the read is refused.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format is set between the two read calls: libpng then converts whatever the file stores
    // to 8-bit RGBA, and PNG_IMAGE_SIZE uses it to size the buffer, 3 x 2 x 4 = 24 bytes for a 3 x
    // 2 image.
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    width = image.width;
    height = image.height;
    // A row stride of 0 means tightly packed rows, which the offset sums in the tests rely on. The
    // call also releases what the begin call allocated.
    return png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
}

// Row 0 is the bottom row here, unlike in readPng. In an image 8 wide, pixel (7, 3) starts at byte
// (3 * 8 + 7) * 4 = 124. Nothing checks the range, and the pointer is into the live image, so
// fetch it again after a new render starts.
const unsigned char* viewPixel(unsigned x, unsigned y) {
    const auto& im = RenderRecord::image();
    return im.rgba.data() + (size_t(y) * im.width + x) * 4;
}

TEST_F(HostTest, UpdatePixelsLandsInclusiveRectanglesBottomUp) {
    ASSERT_TRUE(VRenderView::doesRenderEditorExist());
    ASSERT_TRUE(VRenderView::startRender(8, 4));
    // Columns 2..4, rows 1..2: 3 x 2 pixels, the bottom row first.
    std::vector<VRenderPixel> pixels;
    // x runs fastest, and each colour encodes its own position, so a swapped axis or a flipped row
    // shows up: column 4, row 2 must read back as 40, 20.
    for (unsigned y = 1; y <= 2; ++y) {
        for (unsigned x = 2; x <= 4; ++x) pixels.push_back({float(10 * x), float(10 * y), 7, 255});
    }
    // The bounds go left, right, bottom, top, and both ends count.
    ASSERT_TRUE(VRenderView::updatePixels(2, 4, 1, 2, pixels.data()));
    for (unsigned y = 0; y < 4; ++y) {
        for (unsigned x = 0; x < 8; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const unsigned char* p = viewPixel(x, y);
            // Pixels outside the rectangle must still be zero in all four channels, alpha
            // included.
            bool inside = x >= 2 && x <= 4 && y >= 1 && y <= 2;
            EXPECT_EQ(p[0], inside ? 10 * x : 0u);
            EXPECT_EQ(p[1], inside ? 10 * y : 0u);
            EXPECT_EQ(p[2], inside ? 7 : 0);
            EXPECT_EQ(p[3], inside ? 255 : 0);
        }
    }
    // One pixel: values are clamped and floored; HDR values are 0 to 1.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One value for each conversion case: 300 clamps to 255, -5 to 0, NaN becomes 0 and 12.9 drops
    // its fraction to 12.
    VRenderPixel odd{300.0f, -5.0f, nan, 12.9f};
    ASSERT_TRUE(VRenderView::updatePixels(7, 7, 3, 3, &odd));
    EXPECT_EQ(viewPixel(7, 3)[0], 255);
    EXPECT_EQ(viewPixel(7, 3)[1], 0);
    EXPECT_EQ(viewPixel(7, 3)[2], 0);
    EXPECT_EQ(viewPixel(7, 3)[3], 12);
    VRenderPixel hdr{0.5f, 1.0f, 2.0f, 0.0f};
    // With the HDR flag, values are scaled by 255 first: 0.5 gives 127.5, floored to 127, and 2.0
    // clamps to 255.
    ASSERT_TRUE(VRenderView::updatePixels(0, 0, 0, 0, &hdr, true));
    EXPECT_EQ(viewPixel(0, 0)[0], 127);
    EXPECT_EQ(viewPixel(0, 0)[1], 255);
    EXPECT_EQ(viewPixel(0, 0)[2], 255);
    ASSERT_TRUE(VRenderView::refresh(0, 7, 0, 3));
    ASSERT_TRUE(VRenderView::endRender());
    EXPECT_TRUE(RenderRecord::image().ended);
}

TEST_F(HostTest, RegionRenderKeepsTheRestAndRefusesOutside) {
    ASSERT_TRUE(VRenderView::startRender(6, 6));
    // A full first image of 50s makes cleared, kept and newly painted pixels tell apart.
    std::vector<VRenderPixel> all(36, VRenderPixel{50, 50, 50, 255});
    ASSERT_TRUE(VRenderView::updatePixels(0, 5, 0, 5, all.data()));
    ASSERT_TRUE(VRenderView::endRender());
    // Same image size, with the region at columns 1..3 and rows 2..4.
    ASSERT_TRUE(VRenderView::startRegionRender(6, 6, 1, 3, 2, 4));
    // The region is cleared, the rest of the previous image stays.
    EXPECT_EQ(viewPixel(2, 3)[0], 0);
    EXPECT_EQ(viewPixel(0, 0)[0], 50);
    // Column 4 is one past the region's right edge, so it keeps the old value.
    EXPECT_EQ(viewPixel(4, 4)[0], 50);
    VRenderPixel one{200, 0, 0, 255};
    struct Case {
        unsigned l, r, b, t;
        bool ok;
    };
    // The two accepted cases are opposite corners of the region. The refused ones cross its left
    // edge, its right edge and its bottom edge, and the last has left greater than right.
    const Case cases[] = {{1, 1, 2, 2, true}, {3, 3, 4, 4, true}, {0, 1, 2, 2, false},
                          {3, 4, 4, 4, false}, {1, 1, 1, 2, false}, {2, 1, 3, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.l) + " " + std::to_string(c.r) + " " + std::to_string(c.b) + " " +
                     std::to_string(c.t));
        EXPECT_EQ(bool(VRenderView::updatePixels(c.l, c.r, c.b, c.t, &one)), c.ok);
    }
    EXPECT_EQ(viewPixel(1, 2)[0], 200);
    EXPECT_EQ(viewPixel(3, 4)[0], 200);
    // The refused rectangle 0..1 on row 2 reached into the region, yet its outside pixel is
    // untouched.
    EXPECT_EQ(viewPixel(0, 2)[0], 50);
    const auto& calls = RenderRecord::viewCalls();
    // Failed calls are recorded too. Entries 0 to 2 are the full render, 3 starts the region, and
    // 4 onwards are the cases in order, so entry 6 is the first refused one.
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(calls[3], "startRegionRender 6 6 1 3 2 4");
    EXPECT_EQ(calls[4], "updatePixels 1 1 2 2");
    // rfind with position 0 tests for a prefix; the reason that follows is left open.
    EXPECT_EQ(calls[6].rfind("updatePixels 0 1 2 2 failed: ", 0), 0u) << calls[6];
}

TEST_F(HostTest, RenderViewCallsOutOfOrderFail) {
    VRenderPixel p{};
    // No render has been started yet, so each call that needs an open one must fail.
    EXPECT_FALSE(VRenderView::updatePixels(0, 0, 0, 0, &p));
    EXPECT_FALSE(VRenderView::refresh(0, 0, 0, 0));
    EXPECT_FALSE(VRenderView::endRender());
    // Bad sizes and regions: zero width, too large a width, left 2 beyond right 1, and right 4 in
    // an image whose last column is 3.
    EXPECT_FALSE(VRenderView::startRender(0, 4));
    EXPECT_FALSE(VRenderView::startRender(100000, 4));
    EXPECT_FALSE(VRenderView::startRegionRender(4, 4, 2, 1, 0, 0));
    EXPECT_FALSE(VRenderView::startRegionRender(4, 4, 0, 4, 0, 0));
    ASSERT_TRUE(VRenderView::startRender(4, 4));
    // An open render still refuses null pixels, and a refresh past the last column.
    EXPECT_FALSE(VRenderView::updatePixels(0, 0, 0, 0, nullptr));
    EXPECT_FALSE(VRenderView::refresh(0, 4, 0, 0));
    ASSERT_TRUE(VRenderView::endRender());
    // Ending closes the render, so painting and a second end fail as they did at the start.
    EXPECT_FALSE(VRenderView::updatePixels(0, 0, 0, 0, &p));
    EXPECT_FALSE(VRenderView::endRender());
}

TEST_F(HostTest, BatchModeHasNoRenderView) {
    vexahost::Session::setBatch(true);
    VRenderPixel p{};
    unsigned l, r, b, t;
    EXPECT_FALSE(VRenderView::doesRenderEditorExist());
    EXPECT_FALSE(VRenderView::startRender(4, 4));
    EXPECT_FALSE(VRenderView::startRegionRender(4, 4, 0, 1, 0, 1));
    EXPECT_FALSE(VRenderView::updatePixels(0, 0, 0, 0, &p));
    EXPECT_FALSE(VRenderView::refresh(0, 0, 0, 0));
    EXPECT_FALSE(VRenderView::endRender());
    EXPECT_FALSE(VRenderView::getRenderRegion(l, r, b, t));
    // Batch mode goes off before the save, so the error below comes from the image the refused
    // calls never made.
    vexahost::Session::setBatch(false);
    std::string error;
    EXPECT_FALSE(RenderRecord::savePng(::testing::TempDir() + "none.png", error));
    EXPECT_EQ(error, "the render view holds no image");
}

TEST_F(HostTest, RenderRegionIsTheMarkedOneElseTheResolution) {
    vel("setAttr defaultResolution.width 320; setAttr defaultResolution.height 240");
    // The 9s match none of the expected values, so an output left unwritten would be noticed.
    unsigned l = 9, r = 9, b = 9, t = 9;
    // Bounds are inclusive: a width of 320 gives columns 0..319.
    ASSERT_TRUE(VRenderView::getRenderRegion(l, r, b, t));
    EXPECT_EQ(std::vector<unsigned>({l, r, b, t}), std::vector<unsigned>({0, 319, 0, 239}));
    RenderRecord::markRegion(10, 20, 30, 40);
    ASSERT_TRUE(VRenderView::getRenderRegion(l, r, b, t));
    EXPECT_EQ(std::vector<unsigned>({l, r, b, t}), std::vector<unsigned>({10, 20, 30, 40}));
}

TEST_F(HostTest, SavedPngHasTheTopRowFirst) {
    ASSERT_TRUE(VRenderView::startRender(3, 2));
    VRenderPixel bottomLeft{255, 0, 0, 255}, topRight{0, 0, 255, 128};
    ASSERT_TRUE(VRenderView::updatePixels(0, 0, 0, 0, &bottomLeft));
    ASSERT_TRUE(VRenderView::updatePixels(2, 2, 1, 1, &topRight));
    ASSERT_TRUE(VRenderView::endRender());
    std::string file = ::testing::TempDir() + "vexahost-view.png", error;
    ASSERT_TRUE(RenderRecord::savePng(file, error)) << error;
    unsigned w = 0, h = 0;
    std::vector<unsigned char> rgba;
    ASSERT_TRUE(readPng(file, w, h, rgba));
    ASSERT_EQ(w, 3u);
    ASSERT_EQ(h, 2u);
    // PNG row 1 is the view's row 0.
    EXPECT_EQ(std::vector<unsigned char>(rgba.begin() + 12, rgba.begin() + 16), (std::vector<unsigned char>{255, 0, 0, 255}));
    // A row is 3 * 4 = 12 bytes, so bytes 8 to 11 are the third pixel of the top row, the view's
    // (2, 1). Its alpha of 128 must come through unchanged.
    EXPECT_EQ(std::vector<unsigned char>(rgba.begin() + 8, rgba.begin() + 12), (std::vector<unsigned char>{0, 0, 255, 128}));
    EXPECT_FALSE(RenderRecord::savePng("/nonexistent/dir/x.png", error));
    std::remove(file.c_str());
}

// What a loaded plug-in shows and sends is all recorded: the texts VEL got,
// the messages, the render-view calls and the progress.
TEST_F(PluginTest, EverythingThePluginShowsAndSendsIsRecorded) {
    // Drops what loading the plug-in recorded, so the exact lists below hold this one command.
    vexahost::Session::clearRecords();
    vel("hostTestPaint 4 2");
    EXPECT_EQ(vexahost::Session::velLog(), std::vector<std::string>{"hostTestPaint 4 2"});
    const auto& messages = vexahost::Session::messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().kind, vexahost::HostMessage::kInfo);
    EXPECT_EQ(messages.back().text, "painted");
    EXPECT_EQ(RenderRecord::viewCalls(), (std::vector<std::string>{"startRender 4 2", "updatePixels 0 1 0 0",
                                                                   "updatePixels 2 3 1 1", "refresh 0 3 0 1",
                                                                   "endRender"}));
    EXPECT_EQ(RenderRecord::progress(), (std::vector<std::pair<std::string, int>>{{"paint", -1111}, {"paint", 100}}));
    EXPECT_EQ(viewPixel(1, 0)[0], 255);
    EXPECT_EQ(viewPixel(3, 1)[1], 255);
    // The upper-left quarter is never painted, so its alpha stays 0.
    EXPECT_EQ(viewPixel(0, 1)[3], 0);

    vexahost::Session::setBatch(true);
    vexahost::Session::clearRecords();
    (void)velError("hostTestPaint 4 2");
    // Restored before the assertions, since a failed ASSERT leaves the test at once.
    vexahost::Session::setBatch(false);
    ASSERT_FALSE(vexahost::Session::messages().empty());
    EXPECT_EQ(vexahost::Session::messages().front().kind, vexahost::HostMessage::kError);
    EXPECT_EQ(vexahost::Session::messages().front().text, "Running in batch mode");
}

TEST(VexaHostPng, SavesTheRenderViewImage) {
    std::string file = ::testing::TempDir() + "vexahost-paint.png";
    // A file left by an earlier run must not pass for this run's output.
    std::remove(file.c_str());
    std::string scene = std::string(HOST_EXAMPLE_SCENES) + "/room.vel";
    HostRun run = runHost("--png " + file + " " + HOST_TEST_PLUGIN + " " + scene + " -c 'hostTestPaint 6 4'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("painted"), std::string::npos) << run.output;
    unsigned w = 0, h = 0;
    std::vector<unsigned char> rgba;
    ASSERT_TRUE(readPng(file, w, h, rgba));
    ASSERT_EQ(w, 6u);
    ASSERT_EQ(h, 4u);
    // Here row 0 is the top one, as in the PNG.
    auto pixel = [&](unsigned x, unsigned row) {
        const unsigned char* p = rgba.data() + (size_t(row) * w + x) * 4;
        return std::vector<unsigned char>(p, p + 4);
    };
    // The lower-left quarter is red, the upper-right green, the rest empty.
    EXPECT_EQ(pixel(0, 3), (std::vector<unsigned char>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(5, 0), (std::vector<unsigned char>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(0, 0), (std::vector<unsigned char>{0, 0, 0, 0}));
    std::remove(file.c_str());

    // The command fails in batch mode and the save then finds no image; both errors must be
    // printed, with exit code 1.
    HostRun batch = runHost("--batch --png " + file + " " + HOST_TEST_PLUGIN + " " + scene + " -c 'hostTestPaint 6 4'");
    EXPECT_EQ(batch.exitCode, 1) << batch.output;
    EXPECT_NE(batch.output.find("Running in batch mode"), std::string::npos) << batch.output;
    EXPECT_NE(batch.output.find("the render view holds no image"), std::string::npos) << batch.output;
    // An option without its file name gives 2, apart from the 1 of a failed run.
    EXPECT_EQ(runHost("--png").exitCode, 2);
}

} // namespace

// Session controls used by vexa-host and the tests: the progress-cancel
// poll, the render view's PNG dump and the VEL record's dump.
#include "HostTestSupport.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using hosttest::HostTest;

class SessionTest : public HostTest {
protected:
    void TearDown() override {
        vexahost::Session::setProgressCancelAfter(0);
        vexahost::Session::renderView() = vexahost::RenderViewImage();
        HostTest::TearDown();
    }
};

TEST_F(SessionTest, ProgressCancelsFromTheNthPoll) {
    struct Case {
        int after;
        std::vector<std::string> answers;
    };
    for (const Case& c : {Case{0, {"0", "0", "0"}}, Case{1, {"1", "1", "1"}}, Case{3, {"0", "0", "1", "1"}}}) {
        vexahost::Session::setProgressCancelAfter(c.after);
        for (size_t i = 0; i < c.answers.size(); ++i)
            EXPECT_EQ(vel("progressWindow -query -isCancelled"), c.answers[i]) << "after " << c.after << " poll " << i;
    }
    EXPECT_EQ(vexahost::Session::progressPolls(), 4);
    // The start-up script's procedure asks the same question.
    vexahost::Session::setProgressCancelAfter(2);
    vel(std::string("source \"") + HOST_STARTUP_SCRIPT + "\"");
    EXPECT_EQ(vel("kxrProgressIsCancelled"), "0");
    EXPECT_EQ(vel("kxrProgressIsCancelled"), "1");
    velError("progressWindow -isCancelled");
}

TEST_F(SessionTest, RenderViewSavesAsPng) {
    std::string path = ::testing::TempDir() + "/sessionTestView.png";
    std::string error;
    EXPECT_FALSE(vexahost::Session::writeRenderViewPng(path, error));
    EXPECT_NE(error.find("no image"), std::string::npos);
    vexahost::RenderViewImage& view = vexahost::Session::renderView();
    view.width = 2;
    view.height = 1;
    view.rgba = {255, 0, 0, 255, 0, 128, 255, 64};
    ASSERT_TRUE(vexahost::Session::writeRenderViewPng(path, error)) << error;

    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str())) << png.message;
    png.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) << png.message;
    EXPECT_EQ(png.width, 2u);
    EXPECT_EQ(png.height, 1u);
    EXPECT_EQ(pixels, view.rgba);

    view.rgba.pop_back();
    EXPECT_FALSE(vexahost::Session::writeRenderViewPng(path, error));
    EXPECT_NE(error.find("do not match"), std::string::npos);
    view.rgba.push_back(0);
    EXPECT_FALSE(vexahost::Session::writeRenderViewPng("/nonexistent/dir/view.png", error));
    std::remove(path.c_str());
}

TEST_F(SessionTest, VelLogDumpsOneTextPerLine) {
    vel("createNode transform -n a;\nsetAttr a.translateX 2");
    std::string path = ::testing::TempDir() + "/sessionTestVel.txt";
    std::string error;
    ASSERT_TRUE(vexahost::Session::writeVelLog(path, error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("createNode transform -n a;\\nsetAttr a.translateX 2\n"), std::string::npos) << text.str();
    EXPECT_FALSE(vexahost::Session::writeVelLog("/nonexistent/dir/log.txt", error));
    std::remove(path.c_str());
}

} // namespace

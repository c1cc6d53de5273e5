// The 3D view: its GL context made current through beginGL, a lit quad read
// back, the view's settings, and the scene drawn through its camera.
#include "../../core/ScratchDirectory.h"
#include "FileSizeLimit.h"
#include "HostTestSupport.h"

#include "vexa/VView.h"
#include "vexahost/Session.h"

#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using hosttest::HostTest;
using hosttest::HostRun;
using hosttest::runHost;
using vexahost::Session;

// Finds a pixel in tightly packed RGBA rows: with width 64, x 32 and y 2 it starts at byte (2 * 64
// + 32) * 4 = 640. There is no bounds check, so the caller keeps x and y inside the picture. Row 0
// is the bottom one: the tests below find the floor at y 2 and the background at h - 2.
const unsigned char* at(const std::vector<unsigned char>& rgba, unsigned width, unsigned x, unsigned y) {
    return rgba.data() + (size_t(y) * width + x) * 4;
}

// Alpha is not compared, so a wrong alpha passes unnoticed.
void expectColour(const unsigned char* p, int r, int g, int b, int tolerance) {
    EXPECT_NEAR(p[0], r, tolerance);
    EXPECT_NEAR(p[1], g, tolerance);
    EXPECT_NEAR(p[2], b, tolerance);
}

TEST_F(HostTest, BeginGLMakesALitQuadDrawable) {
    VStatus status;
    V3dView view = V3dView::active3dView(&status);
    ASSERT_TRUE(status);
    ASSERT_TRUE(view.beginGL());
    // Lighting, material, viewport and clear colour all change below; the matching pop restores
    // them before the context is given back.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // With both matrices at identity, the quad from -1 to 1 fills this viewport, so the pixel read
    // at (16, 16) lies well inside it.
    glViewport(0, 0, 32, 32);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The zero w in front makes the light directional, from +z. GL transforms a light position by
    // the modelview matrix current at the call, so the identity has to be loaded first.
    const GLfloat none[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1}, front[4] = {0, 0, 1, 0};
    const GLfloat diffuse[4] = {1, 0.5f, 0.25f, 1};
    // With no ambient light, the pixel shows the diffuse term alone.
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_POSITION, front);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    glVertex2f(-1, -1), glVertex2f(1, -1), glVertex2f(1, 1), glVertex2f(-1, 1);
    glEnd();
    std::vector<unsigned char> pixel(4);
    // Has to come before endGL, while the view's context is still current.
    glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    glPopAttrib();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(view.endGL());
    // The normal faces the light, so the diffuse colour arrives unscaled: 0.5 * 255 = 127.5 and
    // 0.25 * 255 = 63.75, with the tolerance taking up rounding.
    expectColour(pixel.data(), 255, 128, 64, 2);
    EXPECT_FALSE(view.endGL()) << "a second endGL has no beginGL";
}

TEST_F(HostTest, ViewAnswersLightsModeCameraAndCountsRefreshes) {
    ASSERT_TRUE(Session::run("createNode transform -n sunT; createNode directionalLight -n sun -p sunT;"
                             "createNode pointLight -n lamp; setAttr lamp.visibility 0;"));
    V3dView view = V3dView::active3dView();
    unsigned count = 0;
    // True leaves out the hidden lamp and counts only the sun; false counts both.
    ASSERT_TRUE(view.getLightCount(count, true));
    EXPECT_EQ(count, 1u);
    ASSERT_TRUE(view.getLightCount(count, false));
    EXPECT_EQ(count, 2u);
    for (int mode : {0, 2, 3}) {
        Session::setViewLightingMode(mode);
        V3dView::LightingMode got{};
        ASSERT_TRUE(view.getLightingMode(got));
        EXPECT_EQ(int(got), mode);
    }
    // The mode is held by Session, not by this view object, so it is put back after the loop.
    Session::setViewLightingMode(0);
    VDagPath camera;
    ASSERT_TRUE(view.getCamera(camera));
    EXPECT_EQ(camera.fullPathName(), VString("|persp|perspShape"));
    // Compared as a difference, so refreshes made earlier do not matter.
    int before = Session::viewRefreshes();
    EXPECT_TRUE(view.refresh(false, true));
    EXPECT_TRUE(view.refresh());
    EXPECT_EQ(Session::viewRefreshes(), before + 2);
}

TEST_F(HostTest, BatchModeHasNo3dView) {
    Session::setBatch(true);
    VStatus status;
    V3dView view = V3dView::active3dView(&status);
    EXPECT_FALSE(status);
    // A view object is returned even on failure, and its calls must fail too.
    EXPECT_FALSE(view.beginGL());
    unsigned count = 0;
    EXPECT_FALSE(view.getLightCount(count));
    std::vector<unsigned char> rgba;
    std::string error;
    EXPECT_FALSE(Session::drawView(16, 16, rgba, error));
    EXPECT_NE(error.find("batch"), std::string::npos) << error;
    Session::setBatch(false);
}

TEST_F(HostTest, DrawViewLightsTheSceneThroughItsCamera) {
    // A large floor under the default camera tilted 15 degrees down, lit
    // straight down.
    ASSERT_TRUE(Session::run("polyPlane -w 1000 -h 1000 -n floor; setAttr persp.rotateX -15;"
                             "createNode transform -n sunT; setAttr sunT.rotateX -90;"
                             "createNode directionalLight -n sun -p sunT;"));
    const unsigned w = 64, h = 48;
    std::vector<unsigned char> rgba;
    std::string error;
    Session::setViewLightingMode(0);
    ASSERT_TRUE(Session::drawView(w, h, rgba, error)) << error;
    // 0.8 * 255 = 204.
    expectColour(at(rgba, w, w / 2, 2), 204, 204, 204, 4);   // the floor: 0.8 grey, light along its normal
    expectColour(at(rgba, w, w / 2, h - 2), 92, 92, 92, 2);  // the background above the horizon
    // The default light instead: a headlight, grazing the floor (sin 15 degrees).
    Session::setViewLightingMode(3);
    ASSERT_TRUE(Session::drawView(w, h, rgba, error)) << error;
    Session::setViewLightingMode(0);
    // 0.8 * sin 15 degrees is about 0.207, and 0.207 * 255 is about 53.
    expectColour(at(rgba, w, w / 2, 2), 53, 53, 53, 4);
}

TEST(VexaHost, ViewPngWritesTheDrawnView) {
    kxtest::ScratchDirectory folder;
    ASSERT_FALSE(folder.str().empty());
    const std::string path = folder.file("view.png");
    HostRun run = runHost("--no-plugin " + std::string(HOST_EXAMPLE_SCENES) + "/main.vel --view-png " + path);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::ifstream file(path, std::ios::binary);
    // Zero-filled, so a file that cannot be read fails the comparison. The letters PNG follow one
    // leading byte.
    char signature[8] = {};
    file.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    HostRun batch = runHost("--batch --no-plugin " + std::string(HOST_EXAMPLE_SCENES) + "/main.vel --view-png " + path);
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_NE(batch.output.find("--view-png"), std::string::npos) << batch.output;
}

// A save that fails part way (the disk full: here a file-size limit below
// the picture's size) leaves the earlier picture whole and nothing beside it.
TEST(VexaHost, AFailedViewPngLeavesTheEarlierPictureWhole) {
    kxtest::ScratchDirectory folder;
    ASSERT_FALSE(folder.str().empty());
    const std::string path = folder.file("view.png");
    const std::string arguments = "--no-plugin " + std::string(HOST_EXAMPLE_SCENES) + "/main.vel --view-png " + path;
    ASSERT_EQ(runHost(arguments).exitCode, 0);
    const std::vector<uint8_t> earlier = kxtest::readBytes(path);
    // The picture must exceed the limit used below, or the second save would not be cut short.
    ASSERT_GT(earlier.size(), 1024u);
    HostRun full;
    ASSERT_TRUE(testsupport::withFileSizeLimit(1024, [&] { full = runHost(arguments); }));
    EXPECT_EQ(full.exitCode, 1) << full.output;
    EXPECT_NE(full.output.find("--view-png"), std::string::npos) << full.output;
    EXPECT_EQ(kxtest::readBytes(path), earlier);
    // Listing the whole folder also catches a leftover partial file under another name.
    EXPECT_EQ(kxtest::listNames(folder.str()), std::vector<std::string>{"view.png"});
}

} // namespace

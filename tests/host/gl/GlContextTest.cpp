// The headless context on its own: what the Mesa build answers, float
// mip-maps through GLU, an ARB fragment program in assembly text, and the
// driver's threads ended at exit.
#include "vexagl/GlContext.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Makes a 64 by 64 drawable current for each test. A failed ASSERT in SetUp skips the test body,
// so no test issues GL calls without a context; TearDown still runs then.
class GlContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(vexagl::makeCurrent(64, 64, error)) << error;
    }
    void TearDown() override { vexagl::releaseCurrent(); }
};

// Reads one pixel of the drawable, RGBA8.
std::vector<int> pixelAt(int x, int y) {
    unsigned char p[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    // Widened to int so that a failed comparison prints numbers, not characters, and differences
    // can go below zero.
    return {p[0], p[1], p[2], p[3]};
}

void expectNear(const std::vector<int>& got, const std::vector<int>& want, int tolerance) {
    // Keeps the loop's indexing in range. A failed ASSERT returns only from this helper, and the
    // calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "channel " << i;
}

TEST_F(GlContextTest, AnswersCompatibilityProfileWithTheArbExtensions) {
    vexagl::Capabilities caps = vexagl::capabilities();
    // Printed once, so a CI log shows what the machine's Mesa gave.
    std::printf("%s\n", vexagl::capabilityLine(caps).c_str());
    EXPECT_FALSE(caps.vendor.empty());
    EXPECT_NE(caps.version.find("Compatibility"), std::string::npos) << caps.version;
    // The override can take away the extensions expected below, so only the checks above apply
    // under it.
    if (std::getenv("MESA_EXTENSION_OVERRIDE")) GTEST_SKIP() << "extensions overridden";
    EXPECT_TRUE(caps.vertexProgram);
    EXPECT_TRUE(caps.fragmentProgram);
    EXPECT_TRUE(caps.textureFloat);
    GLint maxLights = 0;
    glGetIntegerv(GL_MAX_LIGHTS, &maxLights);
    EXPECT_GE(maxLights, 8);
}

TEST_F(GlContextTest, HidesAnExtensionTheOverrideRemoves) {
    const char* overridden = std::getenv("MESA_EXTENSION_OVERRIDE");
    if (!overridden || std::strstr(overridden, "-GL_ARB_fragment_program") == nullptr)
        GTEST_SKIP() << "runs under MESA_EXTENSION_OVERRIDE=-GL_ARB_fragment_program";
    EXPECT_FALSE(vexagl::hasExtension("GL_ARB_fragment_program"));
    // Shows that the override took away only the named extension, and that the lookup still finds
    // others.
    EXPECT_TRUE(vexagl::hasExtension("GL_ARB_vertex_program"));
}

TEST_F(GlContextTest, ExtensionSearchMatchesWholeWordsOnly) {
    // A prefix of GL_ARB_fragment_program, which a plain substring search would wrongly find.
    EXPECT_FALSE(vexagl::hasExtension("GL_ARB_fragment"));
    EXPECT_FALSE(vexagl::hasExtension(""));
    // TearDown releases again afterwards, so releaseCurrent has to accept a call with nothing
    // current.
    vexagl::releaseCurrent();
    EXPECT_FALSE(vexagl::hasExtension("GL_ARB_vertex_program")) << "no context reads as false";
}

TEST_F(GlContextTest, BuildsFloatMipmapsThatReadBack) {
    const int w = 8, h = 8;
    std::vector<float> texels(size_t(w) * h * 4);
    // All texels have the same colour, so averaging them down leaves it unchanged and the smallest
    // level can be compared with the input.
    for (size_t i = 0; i < texels.size(); i += 4) {
        texels[i] = 0.25f, texels[i + 1] = 0.5f, texels[i + 2] = 0.75f, texels[i + 3] = 1;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    ASSERT_EQ(gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA16F_ARB, w, h, GL_RGBA, GL_FLOAT, texels.data()), 0);
    // A generated name becomes a texture only once it is bound, which happened above.
    EXPECT_TRUE(glIsTexture(name));
    GLint levelWidth = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_WIDTH, &levelWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    // The levels of an 8 by 8 image are 8, 4, 2 and 1 wide, so level 3 is a single texel and its
    // four floats fill last exactly.
    EXPECT_EQ(levelWidth, 1);
    EXPECT_EQ(format, GL_RGBA16F_ARB);
    float last[4] = {};
    glGetTexImage(GL_TEXTURE_2D, 3, GL_RGBA, GL_FLOAT, last);
    EXPECT_NEAR(last[0], 0.25f, 1e-3f);
    EXPECT_NEAR(last[2], 0.75f, 1e-3f);
    glDeleteTextures(1, &name);
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlContextTest, RunsAnArbFragmentProgramFromAssemblyText) {
    auto genPrograms = reinterpret_cast<PFNGLGENPROGRAMSARBPROC>(vexagl::procAddress("glGenProgramsARB"));
    auto bindProgram = reinterpret_cast<PFNGLBINDPROGRAMARBPROC>(vexagl::procAddress("glBindProgramARB"));
    auto programString = reinterpret_cast<PFNGLPROGRAMSTRINGARBPROC>(vexagl::procAddress("glProgramStringARB"));
    auto envParameter =
        reinterpret_cast<PFNGLPROGRAMENVPARAMETER4FARBPROC>(vexagl::procAddress("glProgramEnvParameter4fARB"));
    auto deletePrograms = reinterpret_cast<PFNGLDELETEPROGRAMSARBPROC>(vexagl::procAddress("glDeleteProgramsARB"));
    // These entry points are looked up at run time, so each must be non-null before it is called.
    ASSERT_TRUE(genPrograms && bindProgram && programString && envParameter && deletePrograms);
    const char* text = "!!ARBfp1.0\nMUL result.color, fragment.color, program.env[0];\nEND\n";
    GLuint program = 0;
    genPrograms(1, &program);
    bindProgram(GL_FRAGMENT_PROGRAM_ARB, program);
    programString(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(std::strlen(text)), text);
    GLint errorAt = 0;
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &errorAt);
    // GL reports -1 here when the program text was accepted; otherwise it is the offset of the
    // error.
    ASSERT_EQ(errorAt, -1) << glGetString(GL_PROGRAM_ERROR_STRING_ARB);
    envParameter(GL_FRAGMENT_PROGRAM_ARB, 0, 0.5f, 1, 0.25f, 1);

    glViewport(0, 0, 64, 64);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glColor4f(1, 0.5f, 1, 1);
    // No matrix is set, so the identity defaults apply and corners from -1 to 1 cover the whole
    // viewport, including the pixel read below.
    glBegin(GL_QUADS);
    glVertex2f(-1, -1), glVertex2f(1, -1), glVertex2f(1, 1), glVertex2f(-1, 1);
    glEnd();
    glDisable(GL_FRAGMENT_PROGRAM_ARB);
    // The program multiplies the colour (1, 0.5, 1, 1) by env[0] (0.5, 1, 0.25, 1), giving (0.5,
    // 0.5, 0.25, 1). Times 255 that is 127.5, 127.5, 63.75 and 255; the tolerance of 2 absorbs
    // rounding.
    expectNear(pixelAt(32, 32), {128, 128, 64, 255}, 2);
    deletePrograms(1, &program);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The threads of this process.
int threadCount() {
    int n = 0;
    // Linux lists one directory here for each thread of the process.
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A global because an exit handler takes no arguments; it must be set before the first GL call.
int threadsBeforeGl = 0;

// Runs after every exit handler registered later, the context's among them.
void exitWithThreadsLeft() { _exit(threadCount() > threadsBeforeGl ? 3 : 0); }

TEST(GlContextAtExit, TheDriversThreadsEndBeforeTheProcessDoes) {
    // A process of its own, in which nothing has touched GL yet: the
    // driver's rasteriser threads are gone by the time the last exit
    // handlers (the leak checker's among them) run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit handlers run in reverse order of registration, so exitWithThreadsLeft is registered
    // before makeCurrent in order to run after the handlers added there. The exit code tells the
    // outcomes apart: 0 when the thread count is back to its start, 2 when no context could be
    // made, 3 when threads remain, and 4 when drawing started no threads.
    EXPECT_EXIT(
        {
            threadsBeforeGl = threadCount();
            std::atexit(exitWithThreadsLeft);
            std::string error;
            if (!vexagl::makeCurrent(16, 16, error)) _exit(2);
            glClearColor(0.0f, 0.5f, 1.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glFinish();
            if (threadCount() <= threadsBeforeGl) _exit(4); // the driver would not test the exit
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

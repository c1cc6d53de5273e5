// The hardware shader node in the host's draw loop, through a test plug-in
// whose node derives from it, with the runtime stand-in's record.
#include "HwShaderTestPlugin.h"
#include "HwTextureTestFiles.h"

#include "HostTestSupport.h"
#include "support/CapturedOutput.h"

#include "cghost/CgRecord.h"
#include "vexahost/Session.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::captureOutput;
using testsupport::countOf;
using vexahost::Session;

const char* const kTwoPlanes =
    "polyPlane -w 2 -h 2 -sx 1 -sy 1 -n pa;"
    "polyUVSet -copy -uvSet map1 -newUVSet second pa;"
    "polyPlane -w 2 -h 2 -sx 1 -sy 1 -n pb; setAttr pb.translate 3 0 0;"
    "createNode testHwShader -n hs;"
    "sets -renderable true -noSurfaceShader true -empty -name hsSG;"
    "connectAttr hs.outColor hsSG.surfaceShader; sets -fe hsSG pa; sets -fe hsSG pb;";

// One plane shaded by the test node, and a directional light.
const char* const kOnePlane =
    "polyPlane -w 2 -h 2 -sx 1 -sy 1 -n pa; createNode testHwShader -n hs;"
    "sets -renderable true -noSurfaceShader true -empty -name hsSG;"
    "connectAttr hs.outColor hsSG.surfaceShader; sets -fe hsSG pa;";
const char* const kSun = "createNode transform -n sun; createNode directionalLight -n sunShape -p sun;";

bool fragmentsHiddenByEnvironment() {
    const char* o = std::getenv("MESA_EXTENSION_OVERRIDE");
    return o && std::strstr(o, "-GL_ARB_fragment_program");
}

class HwShaderNodeTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string error;
        ASSERT_TRUE(plugin.load(HW_SHADER_TEST_PLUGIN, error)) << error;
        void* handle = dlopen(HW_SHADER_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        auto get = reinterpret_cast<hwshadertest::State* (*)()>(dlsym(handle, "hwShaderTestState"));
        dlclose(handle);
        ASSERT_NE(get, nullptr);
        state = get();
        *state = hwshadertest::State();
        cghost::clearRecords();
    }
    void TearDown() override {
        Session::setViewHwShaderGlCalls(false);
        Session::setViewLightingMode(0);
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        const cghost::LiveCounts live = cghost::liveCounts();
        EXPECT_EQ(live.contexts, 0);
        EXPECT_EQ(live.programs, 0);
        EXPECT_EQ(live.parameters, 0);
        HostTest::TearDown();
    }
    void draw(unsigned size = 16) {
        std::string error;
        ASSERT_TRUE(Session::drawView(size, size, image, error)) << error;
    }
    // The compiles since the last call, as "profile args..." lines.
    std::vector<std::string> newCompiles() {
        std::vector<std::string> out;
        const auto& all = cghost::compiles();
        for (size_t i = seenCompiles; i < all.size(); ++i) {
            std::string line = all[i].profile == CG_PROFILE_ARBVP1 ? "vp" : "fp";
            for (const std::string& a : all[i].args) line += " " + a;
            out.push_back(line);
        }
        seenCompiles = all.size();
        return out;
    }
    const cghost::Value* fragmentValue(const std::string& name) {
        return cghost::value(cghost::boundProgram(CG_PROFILE_ARBFP1), name);
    }
    const cghost::Value* vertexValue(const std::string& name) {
        return cghost::value(cghost::boundProgram(CG_PROFILE_ARBVP1), name);
    }

    vexahost::LoadedPlugin plugin;
    hwshadertest::State* state = nullptr;
    std::vector<unsigned char> image;
    size_t seenCompiles = 0;
};

using Lines = std::vector<std::string>;

// Records per path, the compile arguments in order, and what recompiles:
// a define (one per draw, in name order, for every shape), a renamed path,
// a changed UV assignment; the vertex program never again.
TEST_F(HwShaderNodeTest, RecordsPerPathAndRecompileTriggers) {
    if (fragmentsHiddenByEnvironment()) GTEST_SKIP();
    vel(kTwoPlanes);
    draw();
    EXPECT_EQ(newCompiles(), (Lines{"vp", "fp -DN_LIGHTS=1 -DufColorUVSet=0", "vp", "fp -DN_LIGHTS=1 -DufColorUVSet=0"}));
    ASSERT_EQ(state->recordIds.size(), 2u);
    const int a = state->recordIds.at("|pa|paShape"), b = state->recordIds.at("|pb|pbShape");
    EXPECT_NE(a, b);
    for (const cghost::Compile& c : cghost::compiles()) EXPECT_EQ(c.entry, "main");

    draw();
    EXPECT_TRUE(newCompiles().empty());

    // Two defines changed between draws: the first shape sees ALPHA only
    // (first in name order), the second both; the next draw brings the
    // first shape up to date.
    vel("setAttr hs.useSpecular 1; setAttr hs.useAlpha 1;");
    draw();
    EXPECT_EQ(newCompiles(), (Lines{"fp -DN_LIGHTS=1 -DALPHA -DufColorUVSet=0",
                                    "fp -DN_LIGHTS=1 -DALPHA -DSPECULAR -DufColorUVSet=0"}));
    draw();
    EXPECT_EQ(newCompiles(), (Lines{"fp -DN_LIGHTS=1 -DALPHA -DSPECULAR -DufColorUVSet=0"}));

    state->uvSlot = {1, 0, 0};
    state->uvSetArguments = {"-DufColorUVSet=0", "-DufAlphaUVSet=1", "-DufSpecularUVSet=0"};
    draw();
    EXPECT_EQ(newCompiles(), (Lines{"fp -DN_LIGHTS=1 -DALPHA -DSPECULAR -DufColorUVSet=0 -DufAlphaUVSet=1 -DufSpecularUVSet=0",
                                    "fp -DN_LIGHTS=1 -DALPHA -DSPECULAR -DufColorUVSet=0 -DufAlphaUVSet=1 -DufSpecularUVSet=0"}));

    vel("rename pb pc;");
    draw();
    EXPECT_EQ(newCompiles().size(), 2u); // a new record: both programs
    ASSERT_EQ(state->recordIds.size(), 3u);
    for (const auto& [path, id] : state->recordIds)
        if (path.rfind("|pc|", 0) == 0) {
            EXPECT_GT(id, b);
        }

    // Deleting the node destroys every program its records hold, the
    // superseded ones too; the shared context stays until unload.
    EXPECT_GT(cghost::liveCounts().programs, 0);
    vel("delete hs;");
    EXPECT_EQ(cghost::liveCounts().programs, 0);
    EXPECT_EQ(cghost::liveCounts().contexts, 1);
}

// A deleted node's records stop owning their textures with a view or
// without one (batch): there the entries stay until a purge in a context.
TEST_F(HwShaderNodeTest, DeletingTheNodeDropsItsTextureOwnersWithOrWithoutAView) {
    void* handle = dlopen(HW_SHADER_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto entries = reinterpret_cast<size_t (*)(bool)>(dlsym(handle, "hwShaderTestTextureEntries"));
    dlclose(handle);
    ASSERT_NE(entries, nullptr);
    hwtest::Folder folder;
    state->texture = folder.file("colour.tga");
    hwtest::writeSolidTga(state->texture, 2, 2, {10, 20, 30, 255});
    struct Case {
        const char* what;
        bool batch;
        size_t beforePurge; // entries right after the deletion
    };
    for (const Case& c : {Case{"view", false, 0}, Case{"batch", true, 1}}) {
        SCOPED_TRACE(c.what);
        vel(kOnePlane);
        draw();
        ASSERT_EQ(entries(true), 1u) << "referenced by the record";
        Session::setBatch(c.batch);
        vel("delete hs;");
        Session::setBatch(false);
        EXPECT_EQ(cghost::liveCounts().programs, 0);
        EXPECT_EQ(entries(false), c.beforePurge);
        EXPECT_EQ(entries(true), 0u);
        Session::resetScene();
    }
}

// A failed fragment compile logs the runtime's text and draws flat; an
// invalidated one is tried again at the next draw.
TEST_F(HwShaderNodeTest, FailedCompileIsReportedAndRetried) {
    if (fragmentsHiddenByEnvironment()) GTEST_SKIP();
    vel(kOnePlane);
    cghost::failNextCompile("vertex stage: syntax error at token x");
    const std::string printed = captureOutput([&] { draw(); });
    EXPECT_NE(printed.find("kxrHwShaderNode: Failed to create vertex program"), std::string::npos) << printed;
    EXPECT_NE(printed.find("vertex stage: syntax error at token x"), std::string::npos);
    EXPECT_EQ(newCompiles(), (Lines{"vp"}));
    draw();
    EXPECT_EQ(newCompiles(), (Lines{"vp", "fp -DN_LIGHTS=1 -DufColorUVSet=0"}));
}

// The lights the fragment program gets: counted from GL_LIGHT0 to the first
// disabled one, a black light when none is used, the view's default light.
TEST_F(HwShaderNodeTest, LightsAreCountedFromTheFirstUpToAGap) {
    if (fragmentsHiddenByEnvironment()) GTEST_SKIP();
    vel(std::string(kOnePlane) + kSun);
    using L = hwshadertest::GlLight;
    const L l0{0, {0, 0, 1, 0}, {1, 0.5f, 0.25f, 1}}, l1{1, {0, 1, 0, 0}, {0.2f, 0.2f, 0.2f, 1}},
        l2{2, {1, 0, 0, 1}, {0, 1, 0, 1}};
    std::vector<L> eight;
    for (int i = 0; i < 8; ++i) eight.push_back({i, {0, 0, 1, 0}, {float(i), 0, 0, 1}});
    struct Case {
        const char* what;
        std::vector<L> lights;
        int mode;
        bool sceneLight;
        int count;
        std::vector<float> firstPosition, firstColor;
    };
    const std::vector<Case> cases = {
        {"gap after light 0", {l0, l2}, 0, true, 1, {0, 0, 1, 0}, {1, 0.5f, 0.25f, 1}},
        {"two", {l0, l1}, 0, true, 2, {0, 0, 1, 0}, {1, 0.5f, 0.25f, 1}},
        {"all eight", eight, 0, true, 8, {0, 0, 1, 0}, {0, 0, 0, 1}},
        {"none enabled", {}, 0, true, 1, {0, 0, 1, 0}, {0, 0, 0, 1}},
        {"no visible light", {l0, l1}, 0, false, 1, {0, 0, 1, 0}, {0, 0, 0, 1}},
        {"default light mode", {{0, {0, 1, 0, 0}, {0.2f, 0.2f, 0.2f, 1}}}, 3, false, 1, {0, 1, 0, 0},
         {0.2f, 0.2f, 0.2f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state->replaceLights = true;
        state->lights = c.lights;
        Session::setViewLightingMode(c.mode);
        vel(c.sceneLight ? "setAttr sun.visibility 1;" : "setAttr sun.visibility 0;");
        draw();
        const std::vector<std::string> compiles = newCompiles();
        const cghost::Value* position = fragmentValue("ufLightPosition");
        const cghost::Value* color = fragmentValue("ufLightColor");
        ASSERT_NE(position, nullptr);
        ASSERT_NE(color, nullptr);
        EXPECT_EQ(position->arrayOffset, 0);
        EXPECT_EQ(position->arrayCount, c.count);
        EXPECT_EQ(color->arrayCount, c.count);
        ASSERT_GE(position->floats.size(), 4u);
        EXPECT_EQ(std::vector<float>(position->floats.begin(), position->floats.begin() + 4), c.firstPosition);
        EXPECT_EQ(std::vector<float>(color->floats.begin(), color->floats.begin() + 4), c.firstColor);
        if (!compiles.empty()) {
            EXPECT_NE(compiles.back().find("-DN_LIGHTS=" + std::to_string(c.count)), std::string::npos);
        }
    }
    // A light turned on recompiles the fragment program only.
    state->lights = {l0};
    draw();
    (void)newCompiles();
    state->lights = {l0, l1, l2};
    vel("setAttr sun.visibility 1;");
    Session::setViewLightingMode(0);
    draw();
    EXPECT_EQ(newCompiles(), (Lines{"fp -DN_LIGHTS=3 -DufColorUVSet=0"}));
}

// Drawn alternately through geometry (two lights) and glGeometry (the
// fixed light), the one record recompiles at each switch.
TEST_F(HwShaderNodeTest, AlternatingDrawCallsRecompileTheFragmentProgram) {
    if (fragmentsHiddenByEnvironment()) GTEST_SKIP();
    vel(std::string(kOnePlane) + kSun);
    state->replaceLights = true;
    state->lights = {{0, {0, 0, 1, 0}, {1, 1, 1, 1}}, {1, {0, 1, 0, 0}, {1, 1, 1, 1}}};
    draw();
    EXPECT_EQ(newCompiles(), (Lines{"vp", "fp -DN_LIGHTS=2 -DufColorUVSet=0"}));
    for (int round = 0; round < 2; ++round) {
        Session::setViewHwShaderGlCalls(true);
        draw();
        EXPECT_EQ(newCompiles(), (Lines{"fp -DN_LIGHTS=1 -DufColorUVSet=0"}));
        const cghost::Value* position = fragmentValue("ufLightPosition");
        ASSERT_NE(position, nullptr);
        EXPECT_EQ(position->floats, (std::vector<float>{0.57735f, 0.57735f, 0.57735f, 1.0f}));
        EXPECT_EQ(fragmentValue("ufLightColor")->floats, (std::vector<float>{1, 1, 1, 1}));
        Session::setViewHwShaderGlCalls(false);
        draw();
        EXPECT_EQ(newCompiles(), (Lines{"fp -DN_LIGHTS=2 -DufColorUVSet=0"}));
    }
}

// Matrices as the runtime recorded them, and the streams per UV slot: a
// slot past the draw's arrays reads set 0.
TEST_F(HwShaderNodeTest, MatricesAndStreamsFollowTheRecord) {
    if (fragmentsHiddenByEnvironment()) GTEST_SKIP();
    vel("polyPlane -w 2 -h 2 -sx 1 -sy 1 -n pa; setAttr pa.translate 1 2 3;"
        "polyUVSet -copy -uvSet map1 -newUVSet second pa;"
        "createNode testHwShader -n hs; setAttr hs.useNormal 1;"
        "sets -renderable true -noSurfaceShader true -empty -name hsSG;"
        "connectAttr hs.outColor hsSG.surfaceShader; sets -fe hsSG pa;");
    state->vertexLight.assign(3 * 64, 0.5f);
    struct Case {
        std::array<int, 3> slots;
        std::array<int, 3> texCoord; // array index read per stream
    };
    const Case cases[] = {{{0, 0, 0}, {0, 0, 0}}, {{1, 0, 1}, {1, 0, 1}}, {{0, 20, 1}, {0, 0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slots[1]);
        state->uvSlot = c.slots;
        draw();
        ASSERT_EQ(state->texCoordArrays.size(), 2u);
        ASSERT_EQ(state->normalArrays.size(), 6u);
        const char* texInputs[] = {"inTexCoord0", "inTexCoord1", "inTexCoord2"};
        const char* tangentInputs[] = {"inTangent0", "inTangent1", "inTangent2"};
        for (int k = 0; k < 3; ++k) {
            const cghost::Value* t = vertexValue(texInputs[k]);
            ASSERT_NE(t, nullptr);
            EXPECT_TRUE(t->clientState);
            EXPECT_EQ(t->components, 2);
            EXPECT_EQ(t->pointer, state->texCoordArrays[size_t(c.texCoord[size_t(k)])]) << k;
            const cghost::Value* tangent = vertexValue(tangentInputs[k]);
            ASSERT_NE(tangent, nullptr);
            EXPECT_EQ(tangent->components, 3);
            EXPECT_EQ(tangent->pointer, state->normalArrays[size_t(3 * c.texCoord[size_t(k)] + 1)]) << k;
        }
        EXPECT_EQ(vertexValue("inNormal")->pointer, state->normalArrays[size_t(3 * c.texCoord[0])]);
        EXPECT_EQ(vertexValue("inPosition")->pointer, state->vertexArray);
        EXPECT_EQ(vertexValue("inPosition")->components, 3);
        EXPECT_EQ(vertexValue("inVtxLight")->pointer, state->vertexLight.data());
    }
    const cghost::Value* mv = vertexValue("ufModelViewMatrix");
    ASSERT_NE(mv, nullptr);
    EXPECT_TRUE(mv->stateMatrix);
    EXPECT_EQ(mv->matrix, CG_GL_MODELVIEW_MATRIX);
    EXPECT_EQ(mv->transform, CG_GL_MATRIX_IDENTITY);
    EXPECT_EQ(vertexValue("ufModelViewProjMatrix")->matrix, CG_GL_MODELVIEW_PROJECTION_MATRIX);
    const cghost::Value* world = fragmentValue("ufWorldModelMatrix");
    ASSERT_NE(world, nullptr);
    ASSERT_TRUE(world->hasMatrix);
    EXPECT_EQ(world->rows[12], 1.0);
    EXPECT_EQ(world->rows[13], 2.0);
    EXPECT_EQ(world->rows[14], 3.0);
    // A kind the node does not know sets nothing.
    EXPECT_EQ(fragmentValue("ufModelViewMatrix")->sets, 0);
    EXPECT_FALSE(cghost::profileEnabled(CG_PROFILE_ARBFP1));
}

// Quads are refused whatever the GL offers.
TEST_F(HwShaderNodeTest, QuadsAreRefused) {
    vel(kOnePlane);
    state->primitive = 7; // GL_QUADS
    draw();
    Session::setViewHwShaderGlCalls(true);
    draw();
    EXPECT_EQ(state->geometryStatus, (std::vector<bool>{false, false}));
    EXPECT_TRUE(cghost::compiles().empty());
}

// Without fragment programs: one warning per process, and every shape is
// drawn flat red and unlit. Run with the extension hidden.
TEST_F(HwShaderNodeTest, WithoutFragmentProgramsShapesAreFlatRed) {
    if (!fragmentsHiddenByEnvironment()) GTEST_SKIP() << "needs MESA_EXTENSION_OVERRIDE=-GL_ARB_fragment_program";
    std::vector<size_t> redAfter;
    auto redPixels = [&] {
        size_t n = 0;
        for (size_t i = 0; i < image.size(); i += 4) n += image[i] > 240 && image[i + 1] < 16 && image[i + 2] < 16;
        return n;
    };
    // A large plane facing the default camera.
    vel("polyPlane -w 40 -h 40 -sx 1 -sy 1 -n pa; setAttr pa.rotate 90 0 0; setAttr pa.translate 28 21 18;"
        "createNode testHwShader -n hs; createNode testHwShader -n hs2;"
        "sets -renderable true -noSurfaceShader true -empty -name hsSG;"
        "connectAttr hs.outColor hsSG.surfaceShader; sets -fe hsSG pa;");
    const std::string printed = captureOutput([&] {
        draw(32);
        redAfter.push_back(redPixels());
        Session::setViewHwShaderGlCalls(true);
        draw(32);
        redAfter.push_back(redPixels());
        vel("connectAttr -f hs2.outColor hsSG.surfaceShader;");
        draw(32);
        redAfter.push_back(redPixels());
    });
    EXPECT_EQ(countOf(printed, "Nimbal hardware shaders not supported"), 1) << printed;
    EXPECT_TRUE(cghost::compiles().empty());
    EXPECT_EQ(cghost::liveCounts().contexts, 0);
    // geometry, glGeometry, a second node: all flat red, filling the view.
    EXPECT_EQ(redAfter, (std::vector<size_t>{32 * 32, 32 * 32, 32 * 32}));
    state->primitive = 7; // GL_QUADS: refused here too
    state->geometryStatus.clear();
    draw(32);
    EXPECT_EQ(state->geometryStatus, (std::vector<bool>{false}));
}

} // namespace

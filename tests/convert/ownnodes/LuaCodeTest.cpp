// The Lua shading node: kxrLuaNode host nodes with script files, linked and
// run at a hand-made hit: what each script function gives, the index
// messages, the interpreter pool, failures turning the node magenta, and
// many threads running one node.
#include "../materials/MaterialTest.h"

#include "convert/NodeTypeTable.h"
#include "convert/ownnodes/LuaCode.h"
#include "convert/ownnodes/OwnNodeBlocks.h"
#include "support/CapturedOutput.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace materialtest {
namespace {

namespace fs = std::filesystem;

using LuaNode = kx::LuaCode::LuaCodeNode;

// The colour a sample gets when the script could not give one: no hit, an output that is no vec3,
// or a node that has failed. The tests compare against it with tolerance 0, so it has to come back
// exactly.
const kx::Color kMagenta(1, 0, 1, 1);

// Scripts are real files in a directory of the test's own, and nodes are made through VEL and
// linked as blocks. The two counters number files and nodes from 1, so one test can make many of
// both without a name clash.
class LuaCodeTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        kx::registerOwnNodeBlocks(registry);
        // The process id and the test name together keep tests that run at the same time in
        // separate processes from writing into, or removing, each other's directory.
        workspace = fs::temp_directory_path() / ("nimbal-lua-node-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(workspace);
    }
    void TearDown() override {
        // The error_code overload reports a failed removal without throwing, so the base class is
        // still torn down afterwards.
        std::error_code ignored;
        fs::remove_all(workspace, ignored);
        MaterialTest::TearDown();
    }

    // Writes `text` to a new file and returns its path. Nodes read their script at the first
    // sample and not at linking, so a file must not be reused for a later text while an earlier
    // node may still need it.
    std::string script(const std::string& text) {
        const fs::path path = workspace / ("script" + std::to_string(++scripts) + ".lua");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the path is handed out. Binary mode keeps the bytes unchanged, which the precompiled
        // chunk needs.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // A linked kxrLuaNode running the file `path`, after `extra` VEL on it
    // (the node is "lua<n>"); null when it does not link.
    LuaNode* node(const std::string& path, const std::string& extra = "") {
        // The number is used up even when the node does not link. A caller whose `extra` names the
        // node has to work the name out beforehand, as "lua" plus nodes + 1.
        const std::string name = "lua" + std::to_string(++nodes);
        // The path lands inside a quoted VEL string, so a backslash in it must already be escaped
        // for VEL.
        vel("createNode kxrLuaNode -n " + name + "; setAttr " + name + ".file -type \"string\" \"" + path + "\";" +
            extra);
        kx::ShaderBlock* block = converter->getBlock(name);
        if (!block || !block->link()) return nullptr;
        // Set after a successful link, so after a null return it still points at the block of the
        // previous node.
        lastBlock = block;
        // The cast also gives null when output1 belongs to another kind of node, so callers have
        // one check for both failures.
        return dynamic_cast<LuaNode*>(block->getOutputNode("output1"));
    }
    LuaNode* nodeRunning(const std::string& text, const std::string& extra = "") { return node(script(text), extra); }

    fs::path workspace;
    int scripts = 0;
    int nodes = 0;
    kx::ShaderBlock* lastBlock = nullptr;
};

TEST_F(LuaCodeTest, LinksWithoutMakingAnInterpreter) {
    EXPECT_EQ(kx::getNodeTypeTable().lookup("kxrLuaNode"), kx::LuaCode::kTypeCode);
    // Two levels of escaping: C++ turns the four backslashes into two, and VEL turns those into
    // one. The node then stores the path with forward slashes. That no such file exists does not
    // stop the link.
    LuaNode* lua = node("C:\\\\scripts\\\\missing.lua");
    ASSERT_NE(lua, nullptr);
    EXPECT_EQ(lastBlock->getTypeCode(), 103);
    EXPECT_EQ(lua->getScriptPath(), "C:/scripts/missing.lua");
    ASSERT_NE(lua->getPool(), nullptr);
    EXPECT_EQ(lua->getPool()->getCreatedCount(), 0u);
    EXPECT_FALSE(lua->getPool()->hasFailed());
    // A query without a hit (as bounds are computed) runs no script and
    // leaves the node open.
    kx::ShaderContext zero = kx::ShaderContext::makeZeroContext();
    // Magenta here does not mean a failed node: the pool checks after it show that no interpreter
    // was made and no failure recorded.
    expectColorNear(lua->calcColor(zero), kMagenta, 0.0f);
    EXPECT_EQ(lua->getPool()->getCreatedCount(), 0u);
    EXPECT_FALSE(lua->getPool()->hasFailed());
}

// The value of each script function at one hit: a hit at the origin facing
// +z seen straight down, two lights, input3 set and a quad at z = 2 above.
TEST_F(LuaCodeTest, ScriptFunctionsReadTheSampleAndReportBadIndices) {
    FakeLight& key = addLight(V3(0, 0, 1), kx::Color(0.5f, 0.25f, 1, 1));
    // Separates the two colour functions: getLightCol gives the colour times this transmission,
    // 0.5 * 0.5 = 0.25 in red, while getLightColUnshadowed gives the plain 0.5.
    key.transmission = kx::Color(0.5f, 0.5f, 0.5f, 1);
    FakeLight& second = addLight(V3(1, 0, 1), kx::Color(0, 1, 0, 1));
    // Just the second light carries these bits, so getLightAmb and getLightInd must answer
    // differently for indices 1 and 2.
    second.passBits = kx::kPassAmbient | kx::kPassIndirectIllum;
    addQuad(2.0f, 4.0f, colorWhite);
    surfaces.back()->surface.onShade = [](kx::ShaderContext&, kx::Color& out) { out = kx::Color(0.7f, 0.6f, 0.5f, 1); };
    build();
    // Taken from the settings so that the expected occlusion distances follow the bias in use.
    const float bias = settings.bias.get();

    struct Case {
        // Assigned to `output` in a script of its own. Since an output must be a vec3, numbers,
        // booleans and nil checks are packed into components; in Lua 0 counts as true, so `f() and
        // 1 or 0` gives 0 for false or nil alone.
        std::string expression; // a vec3
        V3 expected;
        const char* message; // printed while it runs, or ""
    };
    // With two lights, index 3 gives a quiet default from the direction, distance, colour and
    // ambient functions (zeros, -1 or false), while getLightName(3) gives nil and a message. Index
    // 0, a negative index or a string gives nil and a message. The occlusion distance is a length,
    // not a multiple of the direction: for (0, 0, 4) the start moves up by 4 * bias, which leaves
    // 2 - 4 * bias to the quad.
    const std::vector<Case> cases = {
        {"getPoint()", {0.5f, -1, 0}, ""},
        {"getNormal()", {0, 0, 1}, ""},
        {"getTangentU()", {1, 0, 0}, ""},
        {"getTangentV()", {0, 1, 0}, ""},
        {"getViewDir()", {0, 0, 1}, ""},
        {"getUV()", {0.25f, 0.75f, 0}, ""},
        // A hand-made hit without a primitive has no UV derivatives.
        {"getdTdX()", {0, 0, 0}, ""},
        {"getdTdY()", {0, 0, 0}, ""},
        {"vec3(getT(), 0, 0)", {2.5f, 0, 0}, ""},
        {"getInput(3)", {0.1f, 0.2f, 0.3f}, ""},
        {"getInput(1)", {0, 0, 0}, ""},
        {"vec3(getInput(6) == nil and 1 or 0, getInput(0) == nil and 1 or 0, 0)", {1, 1, 0},
         "getInput: index out of range [1,5]"},
        {"vec3(getLights(), 0, 0)", {2, 0, 0}, ""},
        {"getLightDir(1)", {0, 1, 0}, ""},
        {"getLightDir(3)", {0, 0, 0}, ""},
        {"vec3(getLightDist(1), getLightDist(3), 0)", {-1, -1, 0}, ""},
        {"getLightCol(1)", {0.25f, 0.125f, 0.5f}, ""},
        {"getLightColUnshadowed(1)", {0.5f, 0.25f, 1}, ""},
        {"getLightCol(3)", {0, 0, 0}, ""},
        {"vec3(getLightAmb(1) and 1 or 0, getLightAmb(2) and 1 or 0, getLightAmb(3) and 1 or 0)", {0, 1, 0}, ""},
        {"vec3(getLightInd(1) and 1 or 0, getLightInd(2) and 1 or 0, 0)", {0, 1, 0}, ""},
        {"vec3(getLightCastShadows(1) and 1 or 0, getLightCastShadows(2) and 1 or 0, 0)", {1, 0, 0}, ""},
        {"vec3(getLightName(1) == '" + key.name + "' and 1 or 0, getLightName(2) == '" + second.name +
             "' and 1 or 0, 0)",
         {1, 1, 0}, ""},
        {"vec3(getLightName(3) == nil and 1 or 0, 0, 0)", {1, 0, 0}, "getLightName: index out of range [1, nLights]"},
        {"vec3(getLightDir(0) == nil and 1 or 0, 0, 0)", {1, 0, 0}, "getLightDir: index out of range [1, nLights]"},
        {"vec3(getLightDist(-2) == nil and 1 or 0, 0, 0)", {1, 0, 0}, "getLightDist: index out of range [1, nLights]"},
        {"vec3(getLightCol(0) == nil and 1 or 0, 0, 0)", {1, 0, 0}, "getLightCol: index out of range [1, nLights]"},
        {"vec3(getLightColUnshadowed(0) == nil and 1 or 0, 0, 0)", {1, 0, 0},
         "getLightColUnshadowed: index out of range [1, nLights]"},
        {"vec3(getLightAmb(0) == nil and 1 or 0, 0, 0)", {1, 0, 0}, "getLightAmb: index out of range [1, nLights]"},
        {"vec3(getLightInd(0) == nil and 1 or 0, 0, 0)", {1, 0, 0}, "getLightInd: index out of range [1, nLights]"},
        {"vec3(getLightCastShadows('x') == nil and 1 or 0, 0, 0)", {1, 0, 0},
         "getLightCastShadows: index out of range [1, nLights]"},
        // Up into the quad, down into the environment; not vec3 arguments.
        {"shootRay(getPoint(), vec3(0, 0, 1))", {0.7f, 0.6f, 0.5f}, ""},
        {"shootRay(getPoint(), vec3(0, 0, -3))", {0.1f, 0.2f, 0.3f}, ""},
        {"vec3(shootRay(getPoint(), 1) == nil and 1 or 0, 0, 0)", {1, 0, 0}, ""},
        // The occlusion ray starts one bias along its direction.
        {"vec3(shootOccRay(getPoint(), vec3(0, 0, 1)), shootOccRay(getPoint(), vec3(0, 0, -1)), 0)",
         {2.0f - bias, -1, 0}, ""},
        {"vec3(shootOccRay(getPoint(), vec3(0, 0, 1), 1), shootOccRay(getPoint(), vec3(0, 0, 4), 10), 0)",
         {-1, 2.0f - 4.0f * bias, 0}, ""},
        {"vec3(shootOccRay(vec3(0, 0, 0)) == nil and 1 or 0, 0, 0)", {1, 0, 0}, ""},
        // The base vec3 functions are there too.
        {"vec3(vec3(1, 2, 3)[4] == nil and 1 or 0, dot3(vec3(1, 2, 3), vec3(1, 1, 1)), math.floor(2.5))", {1, 6, 2},
         "vec3: index out of range [1,3]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // The argument is built before node() raises the counter, so nodes + 1 is the number the
        // new node is about to get.
        LuaNode* lua = nodeRunning("output = " + c.expression, "setAttr lua" + std::to_string(nodes + 1) +
                                                                   ".input3 0.1 0.2 0.3;");
        ASSERT_NE(lua, nullptr);
        Shot shot(renderContext.get(), V3(0, 0, -1));
        shot.hit.position = V3(0.5f, -1, 0);
        shot.hit.uv = kx::Vec2<float>(0.25f, 0.75f);
        shot.hit.distance = 2.5f;
        kx::Color out;
        const std::string printed = testsupport::captureOutput([&] { out = lua->calcColor(shot.context); });
        expectColorNear(out, kx::Color(c.expected.x, c.expected.y, c.expected.z, 1), 1e-5f);
        // An empty message rules out index complaints alone; other printed text would not fail the
        // row.
        if (*c.message)
            EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        else
            EXPECT_EQ(printed.find("out of range"), std::string::npos) << printed;
        // A bad index is an answer to the script and not an error, so the node must stay open.
        EXPECT_FALSE(lua->getPool()->hasFailed());
    }
}

TEST_F(LuaCodeTest, ShootRayBecomesAnEnvironmentRayAtTheDepthLimit) {
    addQuad(2.0f, 4.0f, colorWhite);
    surfaces.back()->surface.onShade = [](kx::ShaderContext&, kx::Color& out) { out = kx::Color(0.7f, 0.6f, 0.5f, 1); };
    settings.maxRayDepth.set(3);
    build();
    LuaNode* lua = nodeRunning("output = shootRay(getPoint(), vec3(0, 0, 1))");
    ASSERT_NE(lua, nullptr);
    for (const uint8_t depth : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
        Shot shot(renderContext.get(), V3(0, 0, -1), depth);
        // The new ray lies one level deeper than the sample. With a limit of 3, samples at depth 0
        // and 1 send rays of depth 1 and 2, which reach the quad; at depth 2 the ray would be of
        // depth 3 and sees the environment instead.
        const kx::Color expected = depth + 1 < 3 ? kx::Color(0.7f, 0.6f, 0.5f, 1) : kx::Color(0.1f, 0.2f, 0.3f, 1);
        expectColorNear(lua->calcColor(shot.context), expected);
    }
}

TEST_F(LuaCodeTest, AnOutputThatIsNoVec3IsMagentaButTheNodeStaysOpen) {
    build();
    // A number, an output never set, and a plain Lua table that holds three numbers but is not a
    // vec3.
    for (const char* text : {"output = 5", "x = 1", "output = {1, 2, 3}"}) {
        SCOPED_TRACE(text);
        LuaNode* lua = nodeRunning(text);
        ASSERT_NE(lua, nullptr);
        Shot shot(renderContext.get(), V3(0, 0, -1));
        expectColorNear(lua->calcColor(shot.context), kMagenta, 0.0f);
        expectColorNear(lua->calcColor(shot.context), kMagenta, 0.0f);
        EXPECT_FALSE(lua->getPool()->hasFailed());
        // The interpreter went back to the pool after each sample and served the second one too.
        // After a script error it would not be returned.
        EXPECT_EQ(lua->getPool()->getIdleCount(), 1u);
    }
}

TEST_F(LuaCodeTest, TheFirstErrorMakesEveryLaterSampleMagenta) {
    build();
    // Green for two samples, an error on the third; the fourth would be
    // green again if the script still ran.
    LuaNode* lua = nodeRunning("n = (n or 0) + 1\nif n == 3 then error('boom') end\noutput = vec3(0, 1, 0)\n");
    ASSERT_NE(lua, nullptr);
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // The script's global n survives from one sample to the next because the pool hands out the
    // same interpreter again, so the third call is the one that raises the error.
    expectColorNear(lua->calcColor(shot.context), kx::Color(0, 1, 0, 1), 0.0f);
    expectColorNear(lua->calcColor(shot.context), kx::Color(0, 1, 0, 1), 0.0f);
    const std::string printed =
        testsupport::captureOutput([&] { expectColorNear(lua->calcColor(shot.context), kMagenta, 0.0f); });
    EXPECT_NE(printed.find("LUA error running function:"), std::string::npos) << printed;
    EXPECT_NE(printed.find("boom"), std::string::npos) << printed;
    EXPECT_TRUE(lua->getPool()->hasFailed());
    // The interpreter in which the error was raised is not put back.
    EXPECT_EQ(lua->getPool()->getIdleCount(), 0u);
    const std::string later = testsupport::captureOutput([&] {
        for (int i = 0; i < 3; ++i) expectColorNear(lua->calcColor(shot.context), kMagenta, 0.0f);
    });
    // The failure is printed once, by the sample that met it; later ones return magenta silently,
    // so a broken script does not flood the log.
    EXPECT_EQ(later, "");
    // Still the first interpreter: a failed node makes no new ones.
    EXPECT_EQ(lua->getPool()->getCreatedCount(), 1u);
}

TEST_F(LuaCodeTest, AMissingOrBrokenScriptFailsTheNodeOnItsFirstSample) {
    build();
    struct Case {
        std::string path;
        const char* message;
    };
    // The chunk is given with its length because it contains a zero byte, which would otherwise
    // end the string early. The last two scripts are valid Lua and load, but the calls raise an
    // error when run; a working os.exit would end the test process itself.
    const std::vector<Case> cases = {
        {(workspace / "nowhere.lua").string(), "LUA cannot open file for reading"},
        {script("output = vec3(1, 0,"), "LUA syntax error in file"},
        // A precompiled chunk is refused.
        {script(std::string("\x1bLua\x51\x00\x01\x04", 8)), "LUA syntax error in file"},
        {script("local t = nil\nt.x = 1"), "LUA error running function:"},
        {script("os.exit(1)"), "LUA error running function:"},
        {script("io.open('/tmp/x', 'w')"), "LUA error running function:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LuaNode* lua = node(c.path);
        // Linking succeeds for each of these, as the file is first opened by the sample below.
        ASSERT_NE(lua, nullptr);
        Shot shot(renderContext.get(), V3(0, 0, -1));
        kx::Color out;
        const std::string printed = testsupport::captureOutput([&] { out = lua->calcColor(shot.context); });
        expectColorNear(out, kMagenta, 0.0f);
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        EXPECT_TRUE(lua->getPool()->hasFailed());
        expectColorNear(lua->calcColor(shot.context), kMagenta, 0.0f);
    }
}

// Each sample holds its interpreter until it returns, so a script whose ray
// comes back to the same node on two mirrors holds one interpreter per
// bounce: 40 at once at the deepest, of which 31 are kept afterwards.
TEST_F(LuaCodeTest, ThePoolReusesInterpretersAndKeepsAtMost31) {
    // The two quads face each other around the hit at the origin. The script shoots back along the
    // view direction, so the ray bounces between them, and the 0.01 step lifts each start off the
    // surface it leaves.
    addQuad(1.0f, 4.0f, colorWhite);
    addQuad(-1.0f, 4.0f, colorWhite);
    settings.maxRayDepth.set(40);
    build();
    LuaNode* lua = nodeRunning(
        "local seen = shootRay(getPoint() + getViewDir() * 0.01, getViewDir())\n"
        "calls = (calls or 0) + 1\n"
        "output = vec3(getX(seen) + 1, calls, 0)\n");
    ASSERT_NE(lua, nullptr);
    // Set once the node exists, since shading a quad now means running that same node again, one
    // level deeper.
    for (auto& surface : surfaces)
        surface->surface.onShade = [lua](kx::ShaderContext& ctx, kx::Color& out) { out = lua->calcColor(ctx); };

    Shot shot(renderContext.get(), V3(0, 0, -1));
    // 39 bounces shade a mirror before the 40th ray leaves as an
    // environment ray (red 0.1): every level adds 1.
    const kx::Color first = lua->calcColor(shot.context);
    EXPECT_NEAR(first.r, 40.1f, 1e-4f);
    // `calls` is raised after shootRay returns, so nested samples sharing one interpreter would
    // have counted up to 40 by now. A 1 shows that the outermost sample had its interpreter to
    // itself.
    EXPECT_EQ(first.g, 1.0f);
    EXPECT_EQ(lua->getPool()->getCreatedCount(), 40u);
    // Of the 40 handed back, 9 found the pool full and were not kept.
    EXPECT_EQ(lua->getPool()->getIdleCount(), 31u);

    // The next sample at first needs only the 31 kept ones, then 9 new.
    const kx::Color second = lua->calcColor(shot.context);
    EXPECT_NEAR(second.r, 40.1f, 1e-4f);
    EXPECT_EQ(lua->getPool()->getCreatedCount(), 49u);
    EXPECT_EQ(lua->getPool()->getIdleCount(), 31u);

    // One level at a time reuses one interpreter.
    settings.maxRayDepth.set(1);
    // With a limit of 1 the first ray already goes to the environment, so nothing nests. Were the
    // 40 levels still in force, each sample would add 9 to the created count.
    for (int i = 0; i < 10; ++i) (void)lua->calcColor(shot.context);
    EXPECT_EQ(lua->getPool()->getCreatedCount(), 49u);
    EXPECT_FALSE(lua->getPool()->hasFailed());
}

TEST_F(LuaCodeTest, ManyThreadsRunOneNodeEachInAnInterpreterOfItsOwn) {
    build();
    LuaNode* lua = nodeRunning(
        "calls = (calls or 0) + 1\n"
        "local t = getT()\n"
        "for i = 1, 50 do t = t + 0 end\n"
        "output = vec3(t, calls, getInput(2)[1])\n",
        "setAttr lua1.input2 0.5 0 0;");
    // The script's `extra` can say lua1 because this is the first node the test makes.
    ASSERT_NE(lua, nullptr);
    constexpr int kThreads = 8;
    constexpr int kSamples = 200;
    // One counter per thread, each written by its own thread and read after the join, so no lock
    // is needed.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSamples; ++i) {
                // No render context is needed, as this script shoots no rays and asks for no
                // lights.
                Shot shot(nullptr, V3(0, 0, -1));
                // A different distance for each sample of each thread, since i stays below 1000. A
                // value leaking over from another thread would show up, and whole numbers up to
                // 7199 are exact in a float, so the comparison can be exact.
                shot.hit.distance = static_cast<float>(t * 1000 + i);
                const kx::Color c = lua->calcColor(shot.context);
                // The call count can merely be checked to be at least 1: which interpreter a
                // sample gets, and how often that one has run before, depends on the scheduling.
                if (c.r != shot.hit.distance || c.b != 0.5f || c.a != 1.0f || c.g < 1.0f) ++wrong[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_FALSE(lua->getPool()->hasFailed());
    // At most one interpreter per thread, every one kept.
    EXPECT_LE(lua->getPool()->getCreatedCount(), static_cast<size_t>(kThreads));
    // All are idle after the join, and 8 at most stays below the 31 the pool keeps, so none was
    // dropped.
    EXPECT_EQ(lua->getPool()->getIdleCount(), lua->getPool()->getCreatedCount());
}

} // namespace
} // namespace materialtest

// The bake layer's UV commands in the loaded library: the shared layout's
// polyMoveUV texts and the UVs of the host meshes after them, and the
// resolutions and scales written by area.
#include "LoadedNimbal.h"

#include "CapturedOutput.h"

#include "vexa/VMesh.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::captureOutput;
using vexahost::HostMessage;
using vexahost::Session;

// Drives the plugin's two layer commands, kxrCreateSharedUVCmd and kxrUVSACmd, on small planes and
// compares what they leave behind. A test fills the set "layer" through member(), clears the
// session's records, calls run(), then reads back the command texts sent to the host, the warnings
// and the resulting UV boxes or attributes. The records are shared by the whole session, so set-up
// work has to be cleared before an exact comparison. The two host tests at the end go through
// runHost instead and judge the exit code, the printed output and a log file, because they have no
// session records to read.
class UVLayoutCommands : public nimbaltest::LoadedNimbal {
protected:
    // A 1 x 1 plane named `name` (shape `name`Shape, UVs 0..1) in "layer",
    // its UVs then scaled by (su, sv) and moved by (tu, tv).
    void member(const std::string& name, float scale = 0.0f, const std::string& move = "") {
        // The shape is added to the set by its short name, so names must be unique within a scene.
        // The commands under test answer with full paths such as |a|aShape.
        vel("polyPlane -n " + name + "; sets -add layer " + name + "Shape;");
        // A scale of 0 means that no kxrBakeScale attribute is created at all, not an attribute
        // holding 0. A test that needs a stored 0 has to add it itself.
        if (scale > 0.0f)
            vel("addAttr -ln kxrBakeScale -at \"float\" " + name + "Shape; setAttr " + name + "Shape.kxrBakeScale " +
                std::to_string(scale));
        // The range map[0:3] covers the four UVs of a one-face plane. Written with -s first, as
        // the tests do, such a move does not match the text that moves() looks for.
        if (!move.empty()) vel("polyMoveUV " + move + " " + name + "Shape.map[0:3]");
    }
    // Each test of this fixture starts with an empty set called "layer", which member() relies on.
    // The base set-up runs first, before any vel() call is made.
    void SetUp() override {
        LoadedNimbal::SetUp();
        vel("createNode kxrBakeLayer -n layer");
    }
    // The UV box of a member's current UV set.
    struct Box {
        float u0, v0, u1, v1;
    };
    // The box starts from the first UV and grows over the rest, so the mesh must have at least one
    // UV. Starting from 0 instead would wrongly pull the origin into boxes such as 0.55..0.95.
    static Box boxOf(const std::string& shape) {
        VFloatArray u, v;
        EXPECT_TRUE(VFnMesh(hosttest::pathNamed(shape)).getUVs(u, v));
        Box b{u[0], v[0], u[0], v[0]};
        for (unsigned i = 0; i < u.length(); ++i) {
            b.u0 = std::min(b.u0, u[i]);
            b.u1 = std::max(b.u1, u[i]);
            b.v0 = std::min(b.v0, v[i]);
            b.v1 = std::max(b.v1, v[i]);
        }
        return b;
    }
    // The trace names the shape in a failure, since several boxes are often checked in one test.
    // The tolerance of 1e-5 absorbs float rounding from scaling and moving the UVs.
    static void expectBox(const std::string& shape, float u0, float v0, float u1, float v1) {
        SCOPED_TRACE(shape);
        const Box b = boxOf(shape);
        EXPECT_NEAR(b.u0, u0, 1e-5f);
        EXPECT_NEAR(b.v0, v0, 1e-5f);
        EXPECT_NEAR(b.u1, u1, 1e-5f);
        EXPECT_NEAR(b.v1, v1, 1e-5f);
    }
    // The three attributes the scale-by-area command writes.
    void bakeAttributes(const std::string& shape) {
        // Used with members created without a scale, because member() already adds kxrBakeScale
        // when it is given one.
        vel("addAttr -ln kxrBakeResX -at long " + shape + "; addAttr -ln kxrBakeResY -at long " + shape +
            "; addAttr -ln kxrBakeScale -at \"float\" " + shape);
    }
    // The shared layout's moves: the texts with a full path.
    static std::vector<std::string> moves() { return sentTexts("polyMoveUV -t "); }
    // The leading bar limits this to setAttr texts with a full path, which is how the command
    // writes them. The tests' own setAttr calls use short names and stay out of the list.
    static std::vector<std::string> bakeAttributeTexts() { return sentTexts("setAttr |"); }
    // Returns the command's outcome instead of asserting it, so that expected failures can be
    // tested too. The lambda sets ok by reference while the output is being captured; that output
    // is dropped unless the caller passes a log.
    static bool run(const std::string& text, std::string* log = nullptr) {
        bool ok = false;
        const std::string out = captureOutput([&] { ok = static_cast<bool>(Session::run(text)); });
        if (log) *log = out;
        return ok;
    }
};

TEST_F(UVLayoutCommands, OneMemberFillsTheSquareAlongItsLongerSideLessThePadding) {
    // UV box 0.2..0.7 by 0.3..0.55: twice as wide as high.
    member("a", 0.0f, "-s 0.5 0.25 -t 0.2 0.3");
    vexahost::Session::clearRecords();
    ASSERT_TRUE(run("kxrCreateSharedUVCmd -bl layer -p 0.1"));
    // The longer side, 0.5, has to become 1 - 0.2 = 0.8, which gives the factor 1.6 for both
    // directions. The pivot is the box's lower corner, so the move takes 0.2 to 0.1 and 0.3 to
    // 0.05. The height becomes 0.25 * 1.6 = 0.4, hence 0.05..0.45.
    EXPECT_EQ(moves(), std::vector<std::string>{"polyMoveUV -t -0.1 -0.25 -s 1.6 1.6 -pvt 0.2 0.3 |a|aShape.map[0:3];"});
    // The shorter side loses 0.1, the longer one 0.2, half on each side.
    expectBox("|a|aShape", 0.1f, 0.05f, 0.9f, 0.45f);
}

TEST_F(UVLayoutCommands, TwoEqualMembersTakeTheLowerRowSecondCollectedFirst) {
    // The planes are added in reverse name order on purpose: "a" is collected second and gets the
    // left cell, while the moves are still expected in path order. Each cell is 0.5 wide and loses
    // 0.05 on each side, which leaves 0.4.
    member("b");
    member("a");
    vexahost::Session::clearRecords();
    ASSERT_TRUE(run("kxrCreateSharedUVCmd -bakelayer layer -padding 0.1"));
    // Moved in path order, whatever the set's order.
    EXPECT_EQ(moves(), (std::vector<std::string>{
                           "polyMoveUV -t 0.05 0.05 -s 0.4 0.4 -pvt 0 0 |a|aShape.map[0:3];",
                           "polyMoveUV -t 0.55 0.05 -s 0.4 0.4 -pvt 0 0 |b|bShape.map[0:3];",
                       }));
    // Each move is sent with the host's undo on.
    EXPECT_EQ(Session::undoableTexts(), moves());
    expectBox("|a|aShape", 0.05f, 0.05f, 0.45f, 0.45f);
    expectBox("|b|bShape", 0.55f, 0.05f, 0.95f, 0.45f);
}

TEST_F(UVLayoutCommands, ThreeHalfScaleMembersShareTheSecondBinWithoutPadding) {
    // The full-scale member takes a 0.5 cell, and each half-scale member takes 0.25. The next bin
    // starts at u = 0.5 and is filled along u first, then upwards: s3 and s2 lie side by side, s1
    // above s3.
    member("big", 1.0f);
    member("s1", 0.5f);
    member("s2", 0.5f);
    member("s3", 0.5f);
    ASSERT_TRUE(run("kxrCreateSharedUVCmd -bl layer"));
    EXPECT_EQ(moves().size(), 4u);
    expectBox("|big|bigShape", 0.0f, 0.0f, 0.5f, 0.5f);
    // Collected last, placed first among equals.
    expectBox("|s3|s3Shape", 0.5f, 0.0f, 0.75f, 0.25f);
    expectBox("|s2|s2Shape", 0.75f, 0.0f, 1.0f, 0.25f);
    expectBox("|s1|s1Shape", 0.5f, 0.25f, 0.75f, 0.5f);
}

TEST_F(UVLayoutCommands, MembersWithoutAUsableBoxOrScaleAreSkippedBeforeAnythingMoves) {
    // This plane keeps its width but has no height, while the next one collapses to a single
    // point. Both are refused for spanning no area, so one side of non-zero length is not enough.
    member("flat", 0.0f, "-s 1 0");
    member("point", 0.0f, "-s 0 0");
    member("none", 0.0f);
    // The attribute is added by hand because member() leaves it out for a scale of 0. A missing
    // attribute does not exclude a member, as "good" shows; a stored 0 does.
    vel("addAttr -ln kxrBakeScale -at \"float\" noneShape; setAttr noneShape.kxrBakeScale 0");
    member("good", 0.0f, "-s 0.5 0.5");
    vexahost::Session::clearRecords();
    std::string log;
    ASSERT_TRUE(run("kxrCreateSharedUVCmd -bl layer", &log));
    // The remaining box, 0..0.5, is scaled by 2 to fill the whole square, so skipped members take
    // up no room in the layout.
    EXPECT_EQ(moves(), std::vector<std::string>{"polyMoveUV -t 0 0 -s 2 2 -pvt 0 0 |good|goodShape.map[0:3];"});
    const std::vector<std::string> warnings = messagesOf(HostMessage::kWarning);
    EXPECT_EQ(warnings, (std::vector<std::string>{"|flat|flatShape has no UVs spanning an area, skipping it",
                                                  "|point|pointShape has no UVs spanning an area, skipping it",
                                                  "|none|noneShape has no positive kxrBakeScale, skipping it"}));
    EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
    // The skipped plane keeps the flattened box it was given during set-up.
    expectBox("|flat|flatShape", 0.0f, 0.0f, 1.0f, 0.0f);
    expectBox("|good|goodShape", 0.0f, 0.0f, 1.0f, 1.0f);
}

TEST_F(UVLayoutCommands, SharedLayoutFailuresChangeNothing) {
    member("a");
    // The set withSurface also holds the valid mesh aShape. The surface beside it fails the whole
    // command, and aShape must not be moved either.
    vel("nurbsPlane -n patch; createNode kxrBakeLayer -n withSurface; sets -add withSurface aShape patchShape;"
        "createNode kxrBakeLayer -n empty");
    struct Case {
        const char* command;
        bool ok;
        const char* warning; // "" for none
    };
    // Only the missing flag produces a warning here; the next two rows fail without one. An empty
    // layer counts as success with nothing to do.
    const Case cases[] = {
        {"kxrCreateSharedUVCmd -p 0.1", false, "No layer given, giving up"},
        {"kxrCreateSharedUVCmd -bl a", false, ""},           // not a set
        {"kxrCreateSharedUVCmd -bl withSurface", false, ""}, // a member that is not a mesh
        {"kxrCreateSharedUVCmd -bl empty", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        vexahost::Session::clearRecords();
        EXPECT_EQ(run(c.command), c.ok);
        EXPECT_EQ(moves(), std::vector<std::string>{});
        const std::vector<std::string> warnings = messagesOf(HostMessage::kWarning);
        // An empty warning text stands for an empty list, so a row without a warning also fails if
        // an unexpected one appears.
        EXPECT_EQ(warnings, c.warning[0] ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    }
    expectBox("|a|aShape", 0.0f, 0.0f, 1.0f, 1.0f);
}

// Planes of the given sizes (width x height) as members, in that order,
// with the three bake attributes.
struct AreaCase {
    const char* name;
    // The order here is the order of creation and of adding to the set. It differs from path order
    // in some rows, which shows that the written texts do not depend on it.
    std::vector<std::pair<std::string, float>> members; // name, side length
    // Appended after "-bl layer", so it holds everything except the layer.
    std::string flags;
    std::vector<std::string> texts;
};

TEST_F(UVLayoutCommands, ScaleByAreaWritesResolutionsAndScalesInPathOrder) {
    // The scale is the square root of a member's area over the largest area, and the resolution is
    // the maximum times that, cut to a whole number. Sides 1 and 2 give sqrt(1/4) = 0.5, so 1024 x
    // 512 becomes 512 x 256. With sides 0.5 and about 1.414 the scale is sqrt(0.25/2) = 0.353553;
    // 1024 times that is 362, which -p2 turns into 512, and -q then makes the height 512 as well.
    // A side of 0.001 beside 2 gives 1024 * 0.0005 = 0.512, cut to 0 and raised to 1.
    const std::vector<AreaCase> cases = {
        {"a quarter of the largest area gives half",
         {{"small", 1.0f}, {"big", 2.0f}},
         "-maxx 1024 -maxy 512",
         {"setAttr |big|bigShape.kxrBakeResX 1024;", "setAttr |big|bigShape.kxrBakeResY 512;",
          "setAttr |big|bigShape.kxrBakeScale 1;", "setAttr |small|smallShape.kxrBakeResX 512;",
          "setAttr |small|smallShape.kxrBakeResY 256;", "setAttr |small|smallShape.kxrBakeScale 0.5;"}},
        {"a largest area of 2 rounds just below one",
         {{"two", 1.41421356f}},
         "-maxx 1024 -maxy 512",
         {"setAttr |two|twoShape.kxrBakeResX 1023;", "setAttr |two|twoShape.kxrBakeResY 511;",
          "setAttr |two|twoShape.kxrBakeScale 1;"}},
        {"powers of two, then square",
         {{"two", 1.41421356f}, {"small", 0.5f}},
         "-maxx 1024 -maxy 300 -p2 1 -q 1",
         {"setAttr |small|smallShape.kxrBakeResX 512;", "setAttr |small|smallShape.kxrBakeResY 512;",
          "setAttr |small|smallShape.kxrBakeScale 0.353553;", "setAttr |two|twoShape.kxrBakeResX 1024;",
          "setAttr |two|twoShape.kxrBakeResY 1024;", "setAttr |two|twoShape.kxrBakeScale 1;"}},
        {"a width of 0 becomes 1 with powers of two",
         {{"big", 2.0f}, {"tiny", 0.001f}},
         "-maxx 1024 -maxy 512 -p2 1",
         {"setAttr |big|bigShape.kxrBakeResX 1024;", "setAttr |big|bigShape.kxrBakeResY 512;",
          "setAttr |big|bigShape.kxrBakeScale 1;", "setAttr |tiny|tinyShape.kxrBakeResX 1;",
          "setAttr |tiny|tinyShape.kxrBakeResY 1;", "setAttr |tiny|tinyShape.kxrBakeScale 0.0005;"}},
        {"minimums above the maximums",
         {{"big", 2.0f}, {"small", 1.0f}},
         "-minresx 2048 -minresy 16 -maxresx 1024 -maxresy 8 -quadratic 0",
         {"setAttr |big|bigShape.kxrBakeResX 2048;", "setAttr |big|bigShape.kxrBakeResY 16;",
          "setAttr |big|bigShape.kxrBakeScale 1;", "setAttr |small|smallShape.kxrBakeResX 2048;",
          "setAttr |small|smallShape.kxrBakeResY 16;", "setAttr |small|smallShape.kxrBakeScale 0.5;"}},
    };
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows reuse names such as "big" and "small", so each needs a fresh scene. The reset
        // also takes away the layer made in SetUp, which is why it is created again.
        vexahost::Session::resetScene();
        vel("createNode kxrBakeLayer -n layer");
        for (const auto& [name, side] : c.members) {
            const std::string shape = name + "Shape";
            // std::to_string writes six decimals, so 1.41421356 reaches the host as 1.414214.
            vel("polyPlane -w " + std::to_string(side) + " -h " + std::to_string(side) + " -n " + name +
                "; sets -add layer " + shape + "; addAttr -ln kxrBakeResX -at long " + shape +
                "; addAttr -ln kxrBakeResY -at long " + shape + "; addAttr -ln kxrBakeScale -at \"float\" " + shape);
        }
        vexahost::Session::clearRecords();
        EXPECT_TRUE(run("kxrUVSACmd -bl layer " + c.flags));
        EXPECT_EQ(bakeAttributeTexts(), c.texts);
        // Unlike the UV moves of the shared layout, these attribute writes are sent without the
        // host's undo.
        EXPECT_EQ(Session::undoableTexts(), std::vector<std::string>{});
    }
    // The values reached the attributes.
    EXPECT_EQ(vel("getAttr smallShape.kxrBakeResX"), "2048");
    // This check and the one before it read the scene left by the last row, where the minimum of
    // 2048 wins over the maximum of 1024 while the scale stays 0.5. A row added after it would
    // change what they see.
    EXPECT_EQ(vel("getAttr smallShape.kxrBakeScale"), "0.5");
}

TEST_F(UVLayoutCommands, ScaleByAreaWithoutAnyAreaWritesTheMinimumsAndScaleZero) {
    member("a");
    member("b");
    bakeAttributes("aShape");
    bakeAttributes("bShape");
    // The meshes themselves remain 1 x 1; only their transforms flatten them, one along each axis
    // of the plane. Scale 0 is therefore expected only because the area is measured with the
    // transform applied. With the largest area at 0 there is no ratio to form, and the minimums
    // are written.
    vel("setAttr a.scaleX 0; setAttr b.scaleZ 0");
    vexahost::Session::clearRecords();
    EXPECT_TRUE(run("kxrUVSACmd -bl layer -minx 16 -miny 8 -maxx 1024 -maxy 512"));
    EXPECT_EQ(bakeAttributeTexts(), (std::vector<std::string>{
                                        "setAttr |a|aShape.kxrBakeResX 16;", "setAttr |a|aShape.kxrBakeResY 8;",
                                        "setAttr |a|aShape.kxrBakeScale 0;", "setAttr |b|bShape.kxrBakeResX 16;",
                                        "setAttr |b|bShape.kxrBakeResY 8;", "setAttr |b|bShape.kxrBakeScale 0;"}));
}

TEST_F(UVLayoutCommands, ScaleByAreaSkipsSurfacesAndRefusesMissingFlags) {
    member("a");
    bakeAttributes("aShape");
    vel("nurbsPlane -n patch; sets -add layer patchShape");
    vexahost::Session::clearRecords();
    EXPECT_TRUE(run("kxrUVSACmd -bl layer -maxx 64 -maxy 64"));
    // Three texts are the two resolutions and the scale of the one mesh. The surface is passed
    // over with a warning and does not fail the command, whereas the shared layout refuses a layer
    // holding one.
    EXPECT_EQ(bakeAttributeTexts().size(), 3u);
    EXPECT_EQ(messagesOf(HostMessage::kWarning), std::vector<std::string>{"Only polygon objects processed, skipping"});

    struct Case {
        const char* flags;
        const char* warning;
    };
    // Each row leaves out one required flag. The command must then fail with that single warning
    // and write nothing, although aShape in the layer could be sized.
    const Case cases[] = {
        {"-maxx 64 -maxy 64", "No layer given, giving up"},
        {"-bl layer -maxy 64", "No max X resolution given given, giving up"},
        {"-bl layer -maxx 64", "No max Y resolution given given, giving up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        vexahost::Session::clearRecords();
        EXPECT_FALSE(run(std::string("kxrUVSACmd ") + c.flags));
        EXPECT_EQ(bakeAttributeTexts(), std::vector<std::string>{});
        EXPECT_EQ(messagesOf(HostMessage::kWarning), std::vector<std::string>{c.warning});
    }
    // A layer name that gives no set writes nothing and succeeds.
    EXPECT_TRUE(run("kxrUVSACmd -bl nothing -maxx 64 -maxy 64"));
}

// A value the host refuses (a member without the attribute) fails the
// command; every other value is still written.
TEST_F(UVLayoutCommands, ScaleByAreaFailsWhenAValueIsRefusedAndWritesTheOthers) {
    member("a");
    member("b");
    // Only aShape gets the attributes, so the writes to bShape are the ones refused. The records
    // hold what was sent, which is why the texts for bShape still appear below, all three of them:
    // a refusal does not stop the later writes.
    bakeAttributes("aShape");
    vexahost::Session::clearRecords();
    EXPECT_FALSE(run("kxrUVSACmd -bl layer -maxx 64 -maxy 32"));
    // Equal areas: scale 1, the maximum resolution for both.
    EXPECT_EQ(bakeAttributeTexts(), (std::vector<std::string>{
                                        "setAttr |a|aShape.kxrBakeResX 64;", "setAttr |a|aShape.kxrBakeResY 32;",
                                        "setAttr |a|aShape.kxrBakeScale 1;", "setAttr |b|bShape.kxrBakeResX 64;",
                                        "setAttr |b|bShape.kxrBakeResY 32;", "setAttr |b|bShape.kxrBakeScale 1;"}));
    EXPECT_EQ(vel("getAttr aShape.kxrBakeResY"), "32");
}

// Under vexa-host: a scene script sizes a bake layer by area, then lays out
// its UVs with the scales just written.
TEST(UVLayoutCommandsHost, ScaleByAreaThenSharedLayoutInOneScript) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("nimbal-shared-uv-" + std::to_string(getpid()));
    fs::create_directories(folder);
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely on disk before the host starts.
    std::ofstream(folder / "scene.vel")
        << "createNode kxrBakeLayer -n layer;\n"
           "polyPlane -w 2 -h 2 -n big; polyPlane -n left; polyPlane -n right;\n"
           "sets -add layer bigShape leftShape rightShape;\n"
           "addAttr -ln kxrBakeResX -at long bigShape; addAttr -ln kxrBakeResY -at long bigShape;\n"
           "addAttr -ln kxrBakeScale -at \"float\" bigShape;\n"
           "addAttr -ln kxrBakeResX -at long leftShape; addAttr -ln kxrBakeResY -at long leftShape;\n"
           "addAttr -ln kxrBakeScale -at \"float\" leftShape;\n"
           "addAttr -ln kxrBakeResX -at long rightShape; addAttr -ln kxrBakeResY -at long rightShape;\n"
           "addAttr -ln kxrBakeScale -at \"float\" rightShape;\n"
           "kxrUVSACmd -bl layer -maxx 256 -maxy 256;\n"
           "kxrCreateSharedUVCmd -bl layer;\n";
    // The areas are 4, 1 and 1, so left and right get scale 0.5 and a width of 256 * 0.5 = 128,
    // which the trailing getAttr prints. The log gives access to the command texts, since the host
    // is a separate process.
    const hosttest::HostRun run = hosttest::runHost("--vel-log " + (folder / "vel.log").string() + " " +
                                                    NIMBAL_PLUGIN + " " + (folder / "scene.vel").string() +
                                                    " -c 'getAttr leftShape.kxrBakeResX'");
    std::ifstream in(folder / "vel.log");
    std::vector<std::string> moves;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("polyMoveUV", 0) == 0) moves.push_back(line);
    // The log has been read by now. Removing the folder before the assertions means that a failing
    // ASSERT_EQ, which returns at once, leaves nothing behind.
    fs::remove_all(folder);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("// Result: 128"), std::string::npos) << run.output;
    // Scale 1 fills bin 0; the two halves share bin 1, the later one first.
    EXPECT_EQ(moves, (std::vector<std::string>{
                         "polyMoveUV -t 0 0 -s 0.5 0.5 -pvt 0 0 |big|bigShape.map[0:3];",
                         "polyMoveUV -t 0.75 0 -s 0.25 0.25 -pvt 0 0 |left|leftShape.map[0:3];",
                         "polyMoveUV -t 0.5 0 -s 0.25 0.25 -pvt 0 0 |right|rightShape.map[0:3];",
                     }));
}

// Under vexa-host: an optional flag whose value does not read is named and
// fails the command before any member is sized, as a missing maximum does;
// each such flag is named. Read values size the member (64 wide, made
// square by -q).
TEST(UVLayoutCommandsHost, ScaleByAreaNamesEveryOptionalFlagItCannotRead) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("nimbal-uvsa-flags-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "scene.vel") << "createNode kxrBakeLayer -n layer;\n"
                                           "polyPlane -n big;\n"
                                           "sets -add layer bigShape;\n"
                                           "addAttr -ln kxrBakeResX -at long bigShape;\n"
                                           "addAttr -ln kxrBakeResY -at long bigShape;\n"
                                           "addAttr -ln kxrBakeScale -at \"float\" bigShape;\n";
    // The messages name a flag by its short form even if the long one was typed: -minresx is
    // reported as -minx and -quadratic as -q.
    const auto invalid = [](const char* flag, const char* kind) {
        return std::string("Invalid value for ") + flag + ", " + kind + " expected, giving up";
    };
    struct Case {
        const char* flags;
        int exitCode;
        std::vector<std::string> messages;
        const char* resY; // after the command
    };
    // The row with two unreadable flags expects both messages, so checking must go on after the
    // first one. In the last row the minimum of 8 lies below the computed sizes and has no effect;
    // -q raises the height from 32 to 64.
    const std::vector<Case> cases = {
        {"-minx many", 1, {invalid("-minx", "an integer")}, "0"},
        {"-miny 1.5x", 1, {invalid("-miny", "an integer")}, "0"},
        {"-q maybe", 1, {invalid("-q", "0 or 1")}, "0"},
        {"-p2 perhaps", 1, {invalid("-p2", "0 or 1")}, "0"},
        {"-minresx many -quadratic maybe", 1, {invalid("-minx", "an integer"), invalid("-q", "0 or 1")}, "0"},
        {"-minx 8 -q 1", 0, {}, "64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Every row starts a new host on the same script, so no row sees attributes written by
        // another and no reset is needed.
        const hosttest::HostRun run = hosttest::runHost(
            std::string(NIMBAL_PLUGIN) + " " + (folder / "scene.vel").string() + " -c 'kxrUVSACmd -bl layer " +
            c.flags + " -maxx 64 -maxy 32' -c 'getAttr bigShape.kxrBakeResY'");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        for (const std::string& message : c.messages)
            EXPECT_NE(run.output.find("// Warning: " + message), std::string::npos) << message << "\n" << run.output;
        // The printed height is compared only for a run that is expected to succeed.
        if (c.exitCode == 0) {
            EXPECT_NE(run.output.find(std::string("// Result: ") + c.resY), std::string::npos) << run.output;
        }
    }
    // Each run loads the script again, so the folder has to outlive the loop. The checks inside
    // are EXPECT ones, which let the loop finish and reach this line even when a row fails.
    fs::remove_all(folder);
}

} // namespace

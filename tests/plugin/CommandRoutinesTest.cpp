// The routines the commands share, against the host stand-in in process:
// flag readers, render layers, names, batch paths, renderable cameras and
// the GI cache display calls, checked through the host's VEL record.
#include "plugin/ArgFlags.h"
#include "plugin/BatchImagePaths.h"
#include "plugin/GIPointCloudDisplay.h"
#include "plugin/OutputNames.h"
#include "plugin/RenderLayers.h"

#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"

#include "support/CapturedOutput.h"
#include "support/HostTestSupport.h"

#include "vexa/VCommands.h"
#include "vexa/VGlobal.h"
#include "vexa/VRender.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::captureOutput;

// Takes the list by value and moves it on, so a table row or a braced list can be passed directly.
VArgList argsOf(std::vector<std::string> tokens) { return VArgList(std::move(tokens)); }

// The reader works from the first token equal to either name and does not search further if the
// values there fail. In "-name -res -res 5 6" the match is at index 1, the token after it is
// "-res" and not a number, and the later "-res 5 6" is not tried.
TEST(ArgFlags, ReadsTheValuesAfterTheFirstMatchOfEitherName) {
    struct Case {
        std::vector<std::string> args;
        bool found;
        // A row with found false repeats 7 and 9 here, because a failed read must leave both
        // destinations as they were.
        int a, b; // the destination, 7 and 9 when untouched
    };
    const Case cases[] = {
        {{"-res", "640", "480"}, true, 640, 480},
        {{"-resolution", "320", "200"}, true, 320, 200},
        {{"-res", "640"}, false, 7, 9},                          // too few values after it
        {{"-x", "-res"}, false, 7, 9},                           // flag in the last position
        {{"-res", "1", "2", "-res", "3", "4"}, true, 1, 2},      // given twice: the first wins
        {{"-name", "-res", "-res", "5", "6"}, false, 7, 9},      // a value equal to the flag matches first
        {{"-res", "abc", "480"}, false, 7, 9},                   // bad number: destination untouched
        {{"-res", "640", "4.5"}, false, 7, 9},
        {{"-Res", "640", "480"}, false, 7, 9},                   // names are case-sensitive
        {{}, false, 7, 9},
    };
    for (const Case& c : cases) {
        // Reset for each row, so a value written by an earlier row cannot pass for an untouched
        // destination.
        int a = 7, b = 9;
        // Both values must parse before either is stored: "-res 640 4.5" has a good first number,
        // yet a must still be 7 and not 640.
        EXPECT_EQ(kx::getArgFlagInt2(argsOf(c.args), "-res", "-resolution", a, b), c.found) << c.args.size();
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
    }
}

// One argument list serves all the readers, which look tokens up without consuming them: "-i",
// "-f" and "-c" are each read by two different readers.
TEST(ArgFlags, EachReaderTakesItsValueCount) {
    // The order matters at the end. The "-f" after "-name" is that flag's value, and it does no
    // harm to the float reads because the real "-f 0.5" comes earlier. "-s" must stay last for the
    // checks that need a flag with nothing after it.
    const VArgList args = argsOf({"-b", "true", "-i", "12", "-f", "0.5", "-c", "0.1", "0.2", "0.3", "-q", "1", "2", "3",
                                  "4", "-name", "-f", "-s"});
    EXPECT_TRUE(kx::hasArgFlag(args, "-s", "-shadows")); // last position: no value needed
    EXPECT_FALSE(kx::hasArgFlag(args, "-z", "-zed"));
    bool b = false;
    EXPECT_TRUE(kx::getArgFlagBool(args, "-b", "-bool", b));
    EXPECT_TRUE(b);
    int32_t i = 0, e = 0;
    EXPECT_TRUE(kx::getArgFlagInt(args, "-i", "-int", i));
    EXPECT_TRUE(kx::getArgFlagUnsigned(args, "-i", "-int", e));
    EXPECT_EQ(i, 12);
    EXPECT_EQ(e, 12);
    float f = 0;
    double d = 0;
    EXPECT_TRUE(kx::getArgFlagFloat(args, "-f", "-float", f));
    EXPECT_TRUE(kx::getArgFlagDouble(args, "-f", "-float", d));
    // 0.5 has an exact binary form, so the float and the double can both be compared without a
    // tolerance.
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(d, 0.5);
    // The colour starts at 9 in each channel so that a channel the reader skips shows up, and
    // alpha has a value of its own to be kept.
    kx::Color color(9, 9, 9, 0.25f);
    EXPECT_TRUE(kx::getArgFlagColor(args, "-c", "-color", color));
    EXPECT_EQ(color.r, 0.1f);
    EXPECT_EQ(color.g, 0.2f);
    EXPECT_EQ(color.b, 0.3f);
    EXPECT_EQ(color.a, 0.25f); // alpha stays
    kx::Vec3<float> v;
    EXPECT_TRUE(kx::getArgFlagVec3(args, "-c", "-color", v));
    // The last component is the telling one, since it shows that the reader went through all three
    // values.
    EXPECT_EQ(v.z, 0.3f);
    float q[4] = {};
    EXPECT_TRUE(kx::getArgFlagFloat4(args, "-q", "-quad", q[0], q[1], q[2], q[3]));
    EXPECT_EQ(q[3], 4.0f);
    std::string name;
    EXPECT_TRUE(kx::getArgFlagString(args, "-name", "-name", name));
    // A value may start with "-": what follows the flag is taken as it stands, even when it looks
    // like another flag.
    EXPECT_EQ(name, "-f");
    // "-s" is last, so a reader needing one value does not find it.
    std::string s = "kept";
    EXPECT_FALSE(kx::getArgFlagString(args, "-s", "-shadows", s));
    EXPECT_EQ(s, "kept");
    // A bad number leaves the destination alone.
    float bad = 3.0f;
    EXPECT_FALSE(kx::getArgFlagFloat(argsOf({"-s", "abc"}), "-s", "-scale", bad));
    EXPECT_EQ(bad, 3.0f);
    // Starts as true so that a reader storing false for an unreadable word would be caught.
    bool flag = true;
    EXPECT_FALSE(kx::getArgFlagBool(argsOf({"-b", "maybe"}), "-b", "-bool", flag));
    EXPECT_TRUE(flag);
}

// Compares whole log entries, so the text must be the complete command as it was sent and not a
// part of it.
bool logHas(const std::string& text) {
    const auto& log = vexahost::Session::velLog();
    return std::find(log.begin(), log.end(), text) != log.end();
}

// Returns a copy, which stays valid after the records are cleared. A start beyond the end is
// clamped to the log's size and gives an empty list rather than an invalid iterator.
std::vector<std::string> logFrom(size_t start) {
    const auto& log = vexahost::Session::velLog();
    return std::vector<std::string>(log.begin() + static_cast<long>(std::min(start, log.size())), log.end());
}

// Gives each test a host that has run the startup script, an empty project folder as its
// workspace, and an empty VEL log.
class CommandRoutines : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        vexahost::Session::runFile(STARTUP_SCRIPT);
        // The process id keeps test processes running at the same time apart. Tests within one
        // process share the name, which is why the folder is removed before it is made.
        root = std::filesystem::temp_directory_path() / ("nimbal-routines-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        vel("workspace -o \"" + root.string() + "\"");
        // Has to come last: the startup script and the workspace command go through the host too,
        // and tests that compare the whole log expect just their own calls.
        vexahost::Session::clearRecords();
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        HostTest::TearDown();
    }
    // Ends in a slash so that a table's expected path can be appended as it is.
    std::string images() const { return root.string() + "/images/"; }
    std::filesystem::path root;
};

TEST_F(CommandRoutines, RenderLayersAreFoundAndMadeCurrent) {
    vel("createRenderLayer -n shots");
    VObject layer;
    EXPECT_TRUE(kx::findRenderLayer("shots", layer));
    EXPECT_FALSE(layer.isNull());
    // The handle still holds "shots" from the look-up before, so the null check after this shows
    // that a failed look-up resets it.
    EXPECT_FALSE(kx::findRenderLayer("nothere", layer));
    EXPECT_TRUE(layer.isNull());

    vexahost::Session::clearRecords();
    EXPECT_TRUE(kx::setCurrentRenderLayer("shots"));
    EXPECT_TRUE(logHas("editRenderLayerGlobals -currentRenderLayer shots"));
    EXPECT_EQ(VFnRenderLayer(VFnRenderLayer::currentLayer()).name().str(), "shots");
    EXPECT_TRUE(kx::setCurrentRenderLayer("defaultRenderLayer"));
    EXPECT_EQ(VFnRenderLayer(VFnRenderLayer::currentLayer()).name().str(), "defaultRenderLayer");

    // The last name carries a VEL statement separator. It must be looked up as one whole name and
    // refused, with neither half run as a command.
    for (const char* name : {"nothere", "", "shots; delete shots"}) {
        vexahost::Session::clearRecords();
        // Starts as true, so the false expected below has to come from the call.
        bool result = true;
        const std::string out = captureOutput([&] { result = kx::setCurrentRenderLayer(name); });
        EXPECT_FALSE(result) << name;
        EXPECT_NE(out.find(std::string("The render layer ") + name + " does not exist"), std::string::npos) << out;
        // An empty log shows that an unknown name is refused before any VEL is built from it.
        EXPECT_TRUE(vexahost::Session::velLog().empty()) << name;
    }
}

TEST(OutputNames, SceneNameFromThePath) {
    struct Case {
        const char* path;
        const char* name;
        bool warns;
    };
    // The name is what lies between the last separator and the extension. In "/a/x.va.vb" the cut
    // is at ".vb", which leaves "x.va"; in "/a/b.vb/c.va" the ".vb" found is at index 4 and the
    // last separator at 7, so nothing lies between them and the default is used.
    const Case cases[] = {
        {"C:/proj/scenes/shot1.vb", "shot1", false},
        {"D:\\work\\shot1.va", "shot1", false},
        {"/a/b/c.v1.vb", "c.v1", false},
        {"/a/b/main.vel", "main.vel", false},   // neither extension: the rest of the path
        {"/a/x.va.vb", "x.va", false},          // ".vb" is looked for first
        {"shot1.vb", "untitled", true},         // no separator
        {"/a/b.vb/c.va", "untitled", true},     // the last ".vb" lies before the separator
        {"", "untitled", true},                 // an unsaved scene
    };
    for (const Case& c : cases) {
        std::string name;
        const std::string out = captureOutput([&] { name = kx::getSceneName(c.path); });
        EXPECT_EQ(name, c.name) << c.path;
        // Tested in both directions: a row that yields a proper name fails if the warning is
        // printed.
        EXPECT_EQ(out.find("Error getting scene name, defaulting to 'untitled'") != std::string::npos, c.warns)
            << c.path;
    }
}

TEST(OutputNames, FileNamePartsAndSlashes) {
    // Eight characters are replaced, one underscore for each, so the length stays the same. The
    // space is kept.
    std::string text = "a:b|c\"d/e<f>g?h\\i j";
    kx::sanitizeFileNamePart(text);
    EXPECT_EQ(text, "a_b_c_d_e_f_g_h_i j");
    std::string path = "C:\\a\\b/c";
    kx::backslashesToSlashes(path);
    // The colon of the drive survives here, unlike in the function above, because this one changes
    // separators and nothing else.
    EXPECT_EQ(path, "C:/a/b/c");
}

TEST_F(CommandRoutines, FullPathNamesOfInstancedShapes) {
    // The instance makes box and box2 share one shape, so boxShape can be reached by two paths
    // while box itself has one.
    vel("createNode transform -n grp; polyCube -n box; parent box grp; instance -n box2 box");
    std::string name = "box";
    kx::toFullPathName(name);
    EXPECT_EQ(name, "|grp|box");
    name = "boxShape";
    kx::toFullPathName(name);
    // "|boxShape" is nine characters, so this asks that the path end in it. Which of the two
    // parents comes before it is left open.
    EXPECT_EQ(name.rfind("|boxShape"), name.size() - 9) << name;
    // Needed beside the check above: an unchanged "boxShape" has eight characters, so size() - 9
    // wraps round to npos, which is also what rfind returns when it finds nothing. The leading bar
    // tells the two cases apart.
    EXPECT_EQ(name.front(), '|');
    // A failed look-up keeps the caller's name.
    name = "nothere";
    const std::string out = captureOutput([&] { kx::toFullPathName(name); });
    EXPECT_EQ(name, "nothere");
    EXPECT_NE(out.find("Failed to get full path name for object nothere"), std::string::npos) << out;
}

TEST_F(CommandRoutines, OutputImageNameFollowsTheHostsRules) {
    vexahost::Session::setSceneFile("/proj/scenes/shot1.vb");
    // The globals are set before the common settings are read below, so both sides of the
    // comparison work from the same values. The current time of 12 matches the frame given to the
    // host's own call.
    vel("setAttr defaultRenderGlobals.imageFilePrefix -type \"string\" \"<Scene>_<Camera>\";"
        "setAttr defaultRenderGlobals.outFormatControl 0; setAttr defaultRenderGlobals.animation 1;"
        "setAttr defaultRenderGlobals.putFrameBeforeExt 1; setAttr defaultRenderGlobals.extensionPadding 3;"
        "currentTime 12");
    kx::FrameSettings frame;
    frame.cameraName.set("cam1");
    frame.imageFormat.set(kx::ImageFormatEXR);
    kx::RenderSettings render;
    VCommonRenderSettingsData common;
    ASSERT_TRUE(VRenderUtil::getCommonRenderSettings(common));
    // The host works out the expected name itself, so the test holds the function to the host's
    // result and not to a copied string.
    const std::string expected =
        common.getImageName(VCommonRenderSettingsData::kFullImagePath, 12, "shot1", "cam1", "exr", VObject()).str();
    EXPECT_EQ(kx::getOutputImageName(frame, render), expected);
    // Guards against an empty agreement: two equal names with the tokens left unexpanded would
    // pass the comparison above.
    EXPECT_NE(expected.find("shot1_cam1"), std::string::npos) << expected;
}

TEST_F(CommandRoutines, RenderableCamerasInTheHostsOrder) {
    // With cam2 and persp switched off, cam1 is the one renderable camera left. It sits under grp,
    // yet the result is expected to be the transform's short name, not the shape and not a path.
    vel("createNode transform -n grp; createNode transform -n cam1 -p grp; createNode camera -n cam1Shape -p cam1;"
        "createNode transform -n cam2; createNode camera -n cam2Shape -p cam2; setAttr cam2Shape.renderable 0;"
        "setAttr perspShape.renderable 0");
    vexahost::Session::clearRecords();
    EXPECT_EQ(kx::renderableCameras(), (std::vector<std::string>{"cam1"}));
    const std::vector<std::string> expected = {"ls -cameras", "getAttr cam1Shape.renderable;",
                                               "getAttr cam2Shape.renderable;", "getAttr perspShape.renderable;"};
    std::vector<std::string> sent = logFrom(0);
    // The listing has to be the first call, so it is left out of the sort. The expected queries
    // after it are written in alphabetical order to match.
    std::sort(sent.begin() + 1, sent.end()); // the order of the listing is the host's
    EXPECT_EQ(sent, expected);
}

TEST_F(CommandRoutines, BatchPathsByNamingSchemeLayersAndCameras) {
    vexahost::Session::setSceneFile("/proj/scenes/shot1.vb");
    VCommonRenderSettingsData common;
    common.framePadding = 4;
    // The tests change common after this and expect the context to follow without being rebuilt,
    // so common must live as long as the context does.
    kx::BatchPathContext context{"shot1", 1.0f, common};
    struct Case {
        int scheme;
        const char* prefix;
        float frame;
        const char* layer;
        const char* suffix;
        const char* expected; // below the image folder
    };
    // A suffix joins the layer name with an underscore and is cleaned like a file name part, so
    // "a:b" on shots gives "shots_a_b". With no layer token in the prefix that becomes a folder in
    // front; with "<RenderLayer>" the token takes the text and no second folder is added. The
    // default layer is written as masterLayer, and the camera "cam:1" as "cam_1".
    const Case cases[] = {
        {2, "<Scene>", 7, "defaultRenderLayer", "", "shot1.0007.exr"},
        {0, "<Scene>", 7, "defaultRenderLayer", "", "shot1"},
        {1, "<Scene>", 7, "defaultRenderLayer", "", "shot1.exr"},
        {3, "<Scene>", 7, "defaultRenderLayer", "", "shot1.exr.0007"},
        {4, "<Scene>", 7, "defaultRenderLayer", "", "shot1.0007"},
        {5, "<Scene>", 7, "defaultRenderLayer", "", "shot10007.exr"},
        {6, "<Scene>", 7, "defaultRenderLayer", "", "shot1_0007.exr"},
        {9, "<Scene>", 7, "defaultRenderLayer", "", "shot1.0007"},
        {2, "", 1234, "defaultRenderLayer", "", "shot1.1234.exr"},              // empty prefix: the scene
        {2, "%s_%c_%l_%v", 7, "defaultRenderLayer", "", "shot1_cam_1_masterLayer_v2.0007.exr"},
        {2, "<RenderLayer>/<Scene>", 7, "defaultRenderLayer", "beauty", "masterLayer_beauty/shot1.0007.exr"},
        {2, "<Scene>", 7, "defaultRenderLayer", "tpAlbedo", "masterLayer_tpAlbedo/shot1.0007.exr"},
        {2, "<Scene>", 7, "shots", "a:b", "shots_a_b/shot1.0007.exr"},
    };
    vel("setAttr defaultRenderGlobals.renderVersion -type \"string\" \"v2\"");
    for (const Case& c : cases) {
        common.namingScheme = c.scheme;
        vexahost::Session::clearRecords();
        EXPECT_EQ(kx::buildImagePath(context, c.frame, c.prefix, "cam:1", "exr", c.layer, c.suffix),
                  images() + c.expected)
            << c.scheme << " " << c.prefix;
    }
    // The folder of the path was made through VEL, quoted.
    EXPECT_TRUE(logHas("sysFile -makeDir \"" + images() + "shots_a_b\""));
    // The log shows the command was sent; this shows that the folder really exists.
    EXPECT_TRUE(std::filesystem::is_directory(images() + "shots_a_b"));

    // Renumbering: start frame 10, renumber start 1, step 1; padding never cuts.
    common.namingScheme = 2;
    common.renumberFrames = true;
    common.renumberStart = 1;
    common.renumberBy = 1;
    common.framePadding = 1;
    context.startFrame = 10;
    // Frame 12 is two after the start frame, so its number is (12 - 10) * 1 + 1 = 3.
    EXPECT_EQ(kx::buildImagePath(context, 12, "", "cam1", "exr", "defaultRenderLayer", ""), images() + "shot1.3.exr");
    EXPECT_EQ(kx::buildImagePath(context, 10, "", "cam1", "exr", "defaultRenderLayer", ""), images() + "shot1.1.exr");
    common.renumberBy = 2.5;
    // (11 - 10) * 2.5 + 1 = 3.5, which appears as 4: the number is rounded, where cutting it off
    // would give 3.
    EXPECT_EQ(kx::buildImagePath(context, 11, "", "cam1", "exr", "defaultRenderLayer", ""), images() + "shot1.4.exr");

    // Two render layers give a layer folder; two renderable cameras a camera folder.
    common.renumberFrames = false;
    common.framePadding = 4;
    context.startFrame = 1;
    // Together with the default layer this makes two, which is enough for a layer folder even
    // though the suffix is now empty.
    vel("createRenderLayer -n shots");
    EXPECT_EQ(kx::buildImagePath(context, 7, "<Scene>", "cam1", "exr", "defaultRenderLayer", ""),
              images() + "masterLayer/shot1.0007.exr");
    // The prefix already places the layer, so the folder must not appear twice.
    EXPECT_EQ(kx::buildImagePath(context, 7, "<RenderLayer>/<Scene>", "cam1", "exr", "defaultRenderLayer", ""),
              images() + "masterLayer/shot1.0007.exr");
    // The startup persp camera is renderable as well, so cam2 brings the count to two. The camera
    // folder goes inside the layer folder.
    vel("createNode transform -n cam2; createNode camera -n cam2Shape -p cam2");
    EXPECT_EQ(kx::buildImagePath(context, 7, "<Scene>", "cam2", "exr", "shots", ""),
              images() + "shots/cam2/shot1.0007.exr");
}

TEST_F(CommandRoutines, BatchPathsAgreeWithTheHostsImageNames) {
    VCommonRenderSettingsData common;
    kx::BatchPathContext context{"shot1", 1.0f, common};
    for (int scheme = 0; scheme <= 6; ++scheme) {
        for (bool renumber : {false, true}) {
            common.namingScheme = scheme;
            common.framePadding = 3;
            common.renumberFrames = renumber;
            common.renumberStart = 5;
            common.renumberBy = 2;
            // The host reads the prefix from the settings while buildImagePath gets it as an
            // argument, so this string and the one passed below must stay the same.
            common.name = "<Scene>_%c";
            const std::string host =
                common.getImageName(VCommonRenderSettingsData::kFullImagePath, 4, "shot1", "persp", "png",
                                    VObject(), false).str();
            // With renumbering on, frame 4 counted from start frame 1 becomes (4 - 1) * 2 + 5 =
            // 11, padded to 011.
            EXPECT_EQ(kx::buildImagePath(context, 4, "<Scene>_%c", "persp", "png", "defaultRenderLayer", ""), host)
                << scheme << " " << renumber;
        }
    }
}

// Each row sets up one combination of settings and lists the exact VEL calls it must cause, in
// order. An empty list means that nothing may be sent.
TEST_F(CommandRoutines, GICacheDisplayCallsFollowTheSettings) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*set)(kx::GISettingsBase&);
        std::vector<std::string> calls;
    };
    // The common starting point of the final gather rows: switched on, with a file in use and
    // display requested. Rows that turn something off must call it first and then change their one
    // setting, or it would undo the change.
    auto fg = [](kx::GISettingsBase& gi) {
        gi.enableGI.set(true);
        gi.fgUseFile.set(kx::UseMapFileOverwrite);
        gi.fgFile.set("c:/p/fg.fgmap");
        gi.fgVisualize.set(true);
    };
    // Static storage lets the capture-free lambdas below use it; the local fg would have to be
    // captured.
    static decltype(fg) finalGather = fg;
    const Case cases[] = {
        {"irradiance", [](kx::GISettingsBase& gi) { finalGather(gi); },
         {"kxrVisualizePointCloud \"c:/p/fg.fgmap.irradiance\", \"kxrIrradianceMapViz\""}},
        {"radiance depth 2", [](kx::GISettingsBase& gi) {
             finalGather(gi);
             gi.fgUseCache.set(kx::FinalGatherCacheRadianceSH);
             // Depth decides whether the irradiance file is shown too: at 2 both files are
             // displayed, irradiance first, while the next row leaves the depth alone and gets the
             // radiance map alone.
             gi.fgDepth.set(2u);
         },
         {"kxrVisualizePointCloud \"c:/p/fg.fgmap.irradiance\", \"kxrIrradianceMapViz\"",
          "kxrVisualizePointCloud \"c:/p/fg.fgmap\", \"kxrRadianceMapViz\""}},
        {"radiance depth 1", [](kx::GISettingsBase& gi) {
             finalGather(gi);
             gi.fgUseCache.set(kx::FinalGatherCacheRadianceSH);
         },
         {"kxrVisualizePointCloud \"c:/p/fg.fgmap\", \"kxrRadianceMapViz\""}},
        {"cache off", [](kx::GISettingsBase& gi) {
             finalGather(gi);
             gi.fgUseCache.set(kx::FinalGatherCacheOff);
         }, {}},
        {"gi off", [](kx::GISettingsBase& gi) {
             finalGather(gi);
             gi.enableGI.set(false);
         }, {}},
        {"no file", [](kx::GISettingsBase& gi) {
             finalGather(gi);
             gi.fgFile.set("");
         }, {}},
        {"path tracer", [](kx::GISettingsBase& gi) {
             gi.enableGI.set(true);
             gi.ptUseFile.set(kx::UseMapFileReuse);
             // The quotes in the name must arrive escaped in the call, or they would end the VEL
             // string early.
             gi.ptFile.set("/c/pt \"x\".ptc");
             gi.ptVisualize.set(true);
         },
         {"kxrVisualizePointCloud \"/c/pt \\\"x\\\".ptc\", \"kxrPathTracerMapViz\""}},
        {"photon map standard", [](kx::GISettingsBase& gi) {
             gi.enableGI.set(true);
             gi.secondaryIntegrator.set(kx::LightIntegratorGlobalPhotonMap);
             gi.globalPhotonMapUseFile.set(kx::UseMapFileOverwrite);
             gi.globalPhotonMapFile.set("/c/gpm");
             gi.globalPhotonMapVisualize.set(true);
             // The algorithm is what separates this row from the grid row below, which leaves it
             // at its default and expects no call.
             gi.globalPhotonMapAlgorithm.set(kx::PhotonMapStandard);
         },
         {"kxrVisualizePointCloud \"/c/gpm\", \"kxrGlobalPhotonMapViz\""}},
        {"photon map grid", [](kx::GISettingsBase& gi) {
             gi.enableGI.set(true);
             gi.secondaryIntegrator.set(kx::LightIntegratorGlobalPhotonMap);
             gi.globalPhotonMapUseFile.set(kx::UseMapFileOverwrite);
             gi.globalPhotonMapFile.set("/c/gpm");
             gi.globalPhotonMapVisualize.set(true);
         }, {}},
        {"caustics without gi", [](kx::GISettingsBase& gi) {
             // enableGI is not touched in this row: caustics are displayed on their own switch.
             gi.enableCaustics.set(true);
             gi.causticsPhotonMapUseFile.set(kx::UseMapFilePrecalcForAnimation);
             gi.causticsPhotonMapFile.set("/c/caustics");
             gi.causticsPhotonMapVisualize.set(true);
         },
         {"kxrVisualizePointCloud \"/c/caustics\", \"kxrCausticsPhotonMapViz\""}},
    };
    for (const Case& c : cases) {
        // Fresh settings for each row, so a row depends on the defaults and its own changes, not
        // on the row before.
        kx::GISettings gi;
        c.set(gi);
        vexahost::Session::clearRecords();
        kx::visualizeGIPointClouds(gi);
        EXPECT_EQ(logFrom(0), c.calls) << c.what;
    }
}

} // namespace

// The render commands as vexa-host runs them on scene scripts: the render
// view and the written images, the messages of every refusal and failure,
// the batch loops over frames, cameras and passes, and the render-view
// region read back in process.
#include "HostTestSupport.h"

#include "vexa/VCommands.h"
#include "vexahost/RenderRecord.h"
#include "vexahost/Session.h"

#include <ImfInputFile.h>
#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <png.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vexahost::Session;

const std::string kNimbal = NIMBAL_PLUGIN;
const std::string kCameras = PLUGIN_TEST_SCENES "/render-cameras.vel";

struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba; // top row first
};

// An 8-bit RGBA copy of the PNG file at `path`; empty when it cannot be read.
Image readPng(const fs::path& path) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
    png.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return image;
    }
    image.width = png.width;
    image.height = png.height;
    image.rgba = std::move(pixels);
    return image;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The files below `root`, as paths relative to it, sorted.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A fresh workspace per test: the camera scene, then `extra` VEL, run by
// vexa-host with `options`. The images go below images().
class RenderCommandHost : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        workspace = fs::temp_directory_path() / ("nimbal-render-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(workspace);
        fs::create_directories(workspace / "tmp");
        // Images rescued from unwritable names go here, and with the workspace.
        if (const char* old = std::getenv("TMPDIR")) oldTemporary = old;
        setenv("TMPDIR", (workspace / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (oldTemporary) setenv("TMPDIR", oldTemporary->c_str(), 1);
        else unsetenv("TMPDIR");
        if (!HasFailure()) fs::remove_all(workspace);
    }

    hosttest::HostRun run(const std::string& extra, const std::string& options = "") {
        const fs::path scene = workspace / "scene.vel";
        std::ofstream out(scene);
        out << slurp(kCameras) << "\nworkspace -o \"" << workspace.string() << "\";\n" << extra << "\n";
        out.close();
        return hosttest::runHost(options + " " + kNimbal + " " + scene.string());
    }
    fs::path images() const { return workspace / "images"; }
    fs::path view() const { return workspace / "view.png"; }
    std::string viewOption() const { return "--png " + view().string(); }

    fs::path workspace;
    std::optional<std::string> oldTemporary;
};

constexpr const char* kRender = "kxrRenderCmd -camera \"|cam1\" -resolution 32 24 -frame 1;";
// Prints PRE-FRAME (a text not in the script itself, which the host echoes)
// before each frame.
constexpr const char* kPreFrameScript =
    "setAttr -type \"string\" defaultRenderGlobals.preRenderVel \"print (\\\"PRE\\\" + \\\"-FRAME\\\\n\\\")\";\n";

TEST_F(RenderCommandHost, FillsTheViewAndWritesTheImageItShows) {
    const hosttest::HostRun result = run(kRender, viewOption());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Finished rendering " + (images() / "shot.png").string()), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("NIMBAL finished rendering"), std::string::npos);
    // Render threads paste into the view; the host takes that call from them.
    EXPECT_EQ(result.output.find("made from a thread other"), std::string::npos) << result.output;
    const Image shown = readPng(view());
    const Image written = readPng(images() / "shot.png");
    ASSERT_EQ(shown.width, 32u);
    ASSERT_EQ(shown.height, 24u);
    ASSERT_EQ(written.width, 32u);
    ASSERT_EQ(written.height, 24u);
    // Both are the same colour-corrected pixels quantised to 8 bits.
    EXPECT_EQ(shown.rgba, written.rgba);
    // cam1's background (0.2, 0.4, 0.6) with alpha 0 everywhere.
    for (size_t i = 0; i < written.rgba.size(); i += 4) {
        ASSERT_NEAR(written.rgba[i], 51, 1) << i / 4;
        ASSERT_NEAR(written.rgba[i + 1], 102, 1) << i / 4;
        ASSERT_NEAR(written.rgba[i + 2], 153, 1) << i / 4;
        ASSERT_EQ(written.rgba[i + 3], 0) << i / 4;
    }
}

TEST_F(RenderCommandHost, RegionRendersItsPixelsOnlyInTheFullView) {
    const hosttest::HostRun result =
        run("kxrRenderCmd -camera cam1 -resolution 32 24 -frame 1 -region 4 2 11 9;", viewOption());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const Image written = readPng(images() / "shot.png");
    EXPECT_EQ(written.width, 8u);
    EXPECT_EQ(written.height, 8u);
    const Image shown = readPng(view());
    ASSERT_EQ(shown.width, 32u);
    ASSERT_EQ(shown.height, 24u);
    for (unsigned row = 0; row < 24; ++row)
        for (unsigned x = 0; x < 32; ++x) {
            const unsigned y = 23 - row; // rows of the file run top down
            const bool inside = x >= 4 && x <= 11 && y >= 2 && y <= 9;
            const unsigned char red = shown.rgba[(row * 32 + x) * 4];
            ASSERT_EQ(red > 40, inside) << x << ", " << y;
        }
}

struct MessageCase {
    const char* name;
    std::string vel;
    std::string options;
    int exitCode;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST_F(RenderCommandHost, MessagesOfRefusalsFailuresAndSpecialRuns) {
    const std::string cmd = "kxrRenderCmd -camera cam1 -resolution 32 24 -frame 1";
    const std::string twoPasses =
        "addAttr -ln kxrAlbedo -at bool defaultRenderLayer;\nsetAttr defaultRenderLayer.kxrAlbedo 1;\n";
    const std::string preFrame = kPreFrameScript;
    const std::string finalGather = "setAttr NimbalRenderOptions.enableGI 1;\n"
                                    "setAttr NimbalRenderOptions.primaryIntegrator 4;\n";
    const std::vector<MessageCase> cases = {
        // The pre-render-frame script, which runs before the options are
        // read, does not run.
        {"batch mode", preFrame + cmd + ";", "--batch", 1, {"Running in batch mode"},
         {"PRE-FRAME", "NIMBAL finished rendering"}},
        {"no camera", "kxrRenderCmd -resolution 32 24 -frame 1;", "", 1,
         {"No camera argument given, use \"-camera <cameraname>\"!"}, {"Rendering"}},
        {"camera of bars only", "kxrRenderCmd -camera \"||\" -resolution 32 24 -frame 1;", "", 1,
         {"No camera argument given, use \"-camera <cameraname>\"!"}, {"Rendering"}},
        {"no resolution", "kxrRenderCmd -camera cam1 -frame 1;", "", 1,
         {"No resolution argument given, use \"-resolution <w> <h>\"!"}, {"Rendering"}},
        {"no frame", "kxrRenderCmd -camera cam1 -resolution 32 24;", "", 1,
         {"No frame argument given, use \"-frame <nr>\"!"}, {"Rendering"}},
        {"reversed region", cmd + " -region 10 0 5 5;", "", 1, {"Invalid -region 10 0 5 5"}, {"Rendering"}},
        {"camera not in the scene", "kxrRenderCmd -camera nosuch -resolution 32 24 -frame 1;", "", 1,
         {"Can't find render camera nosuch", "Scene translation failed!"}, {"NIMBAL finished rendering"}},
        // The output-shader step needs the options node.
        {"translation failed", "delete NimbalRenderOptions;\n" + cmd + ";", "", 1,
         {"Couldn't find options nodes", "Scene translation failed!"}, {"NIMBAL finished rendering"}},
        {"translation cancelled", cmd + ";", "--cancel-after 1", 0, {"Scene translation aborted!"},
         {"NIMBAL finished rendering", "Scene translation failed!"}},
        {"first pass only", twoPasses + cmd + ";", "", 0,
         {"[WARNING]  Rendering beauty pass only. Please use Batch Render to render all selected passes.",
          "// Warning: Rendering beauty pass only. Please use Batch Render to render all selected passes.",
          "NIMBAL finished rendering"},
         {}},
        {"ambient occlusion shown", twoPasses + finalGather +
             "setAttr NimbalRenderOptions.fgAOInfluence 0.5;\nsetAttr NimbalRenderOptions.fgAOVisualize 1;\n" +
             cmd + ";",
         "", 0,
         {"Visualization of Ambient Occlusion is requested.",
          "A single AO pass will been renderer, all other passes are ignored.", "Pass 2: tpIndirectIllumination"},
         {"pass only. Please use Batch Render", ": beauty ("}},
        {"prepasses only", finalGather + "setAttr NimbalRenderOptions.renderGIPrepassOnly 1;\n" + cmd + ";", "", 0,
         {"Statistics for this run", "NIMBAL finished rendering"}, {"Finished rendering /"}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const hosttest::HostRun result = run(c.vel, c.options);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        for (const std::string& text : c.present)
            EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
        for (const std::string& text : c.absent)
            EXPECT_EQ(result.output.find(text), std::string::npos) << text << "\n" << result.output;
    }
}

// An image that cannot be written is named and fails the command, as in
// the batch render, after the rest of the run: a file where the images
// folder should be, a folder where the image should be, a full disk (every
// file limited to 20 bytes, below any PNG).
TEST_F(RenderCommandHost, UnwritableImageIsNamedAndFailsTheRender) {
    struct Case {
        const char* name;
        bool fileForFolder;
        bool folderForImage;
        unsigned long fileSizeLimit; // 0: none
    };
    const Case cases[] = {
        {"file in place of the images folder", true, false, 0},
        {"folder in place of the image", false, true, 0},
        {"full disk", false, false, 20},
    };
    const fs::path scene = workspace / "scene.vel";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(images(), ec);
        if (c.fileForFolder) std::ofstream(images()) << "not a folder";
        if (c.folderForImage) fs::create_directories(images() / "shot.png");
        std::ofstream(scene) << slurp(kCameras) << "\nworkspace -o \"" << workspace.string() << "\";\n"
                             << kRender << "\n";
        const std::string arguments = kNimbal + " " + scene.string();
        const hosttest::HostRun result =
            c.fileSizeLimit ? hosttest::runHost(arguments, c.fileSizeLimit) : hosttest::runHost(arguments);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("Failed to write file " + (images() / "shot.png").string()),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("NIMBAL finished rendering"), std::string::npos);
        EXPECT_EQ(result.output.find("Finished rendering /"), std::string::npos) << result.output;
    }
}

// A final-gather cache kept in a file goes into the project's folder for
// it, made when the project lacks it; a render that reuses a cache file
// which is not there says so, and one that is there is read.
TEST_F(RenderCommandHost, AFinalGatherCacheFileGoesIntoItsProjectFolderAndAMissingOneIsNamed) {
    const auto finalGather = [](int useFile) {
        return "setAttr NimbalRenderOptions.enableGI 1;\n"
               "setAttr NimbalRenderOptions.primaryIntegrator 4;\n"
               "setAttr NimbalRenderOptions.fgUseCache 1;\n"
               "setAttr NimbalRenderOptions.fgRays 16;\n"
               "setAttr NimbalRenderOptions.fgUseFile " + std::to_string(useFile) + ";\n"
               "setAttr -type \"string\" NimbalRenderOptions.fgFile \"scene.fg\";\n" + kRender;
    };
    const fs::path file = workspace / "nimbal" / "fgMaps" / "scene.fg.irradiance";
    const std::string missing = "The cache file " + file.string() + " does not exist, the cache is computed anew";

    hosttest::HostRun result = run(finalGather(2)); // "Reuse" before any file
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[WARNING]  " + missing), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(file));

    result = run(finalGather(1)); // "Overwrite"
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("Could not"), std::string::npos) << result.output;
    ASSERT_TRUE(fs::is_regular_file(file)) << result.output;

    result = run(finalGather(2));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find(missing), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("samples loaded from file"), std::string::npos) << result.output;
}

// A final-gather cache the run was asked to write and could not (a folder
// in its place) fails the render and the batch render after the image is
// written, so that no later reuse reads the stale cache unwarned; a cache
// file asked for without a name is refused before rendering and leaves no
// hidden ".irradiance" in the folder the host runs in.
TEST_F(RenderCommandHost, AFinalGatherCacheNotWrittenOrNamedFailsTheRender) {
    const std::string finalGather = "setAttr NimbalRenderOptions.enableGI 1;\n"
                                    "setAttr NimbalRenderOptions.primaryIntegrator 4;\n"
                                    "setAttr NimbalRenderOptions.fgUseCache 1;\n"
                                    "setAttr NimbalRenderOptions.fgRays 16;\n"
                                    "setAttr NimbalRenderOptions.fgUseFile 1;\n";
    const std::string named = "setAttr -type \"string\" NimbalRenderOptions.fgFile \"scene.fg\";\n";
    const std::string batch = "setAttr defaultRenderGlobals.animation 1;\n"
                              "setAttr defaultRenderGlobals.endFrame 1;\nkxrBatchRenderCmd;";
    const fs::path cache = workspace / "nimbal" / "fgMaps" / "scene.fg.irradiance";
    const std::string notSaved = "Could not save the cache " + cache.string() + ", the file is unchanged";
    const std::string noName = "fgUseFile asks for a cache file, but fgFile is empty";
    struct Case {
        const char* name;
        std::string vel;
        std::string options;
        bool folderForCache;
        std::string message;
        fs::path image; // written before the failure; empty: none
    };
    const Case cases[] = {
        {"render, cache not written", finalGather + named + kRender, "", true, notSaved, images() / "shot.png"},
        {"batch, cache not written", finalGather + named + batch, "--batch", true, notSaved,
         images() / "shot.1.png"},
        {"render, no cache name", finalGather + kRender, "", false, noName, {}},
        {"batch, no cache name", finalGather + batch, "--batch", false, noName, {}},
    };
    const fs::path hidden = fs::current_path() / ".irradiance";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(images(), ec);
        fs::remove_all(workspace / "nimbal", ec);
        fs::remove(hidden, ec);
        if (c.folderForCache) fs::create_directories(cache);
        const hosttest::HostRun result = run(c.vel, c.options);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("[ERROR]    " + c.message), std::string::npos) << result.output;
        if (c.image.empty())
            EXPECT_TRUE(filesBelow(images()).empty()) << result.output;
        else
            EXPECT_TRUE(fs::is_regular_file(c.image)) << result.output;
        EXPECT_FALSE(fs::exists(hidden));
        fs::remove(hidden, ec);
    }
}

// --png stages the picture beside it: a run sweeps the staging files that
// killed runs left there, whatever picture they were for, and keeps those
// a live writer holds (locked) and names that are not a staging name; a run
// under a file-size limit reports the picture and fails, leaving the old one
// whole and no staging file.
TEST_F(RenderCommandHost, PngViewSweepsAbandonedStagingFilesAndFailsCleanlyOnAFullDisk) {
    const fs::path abandoned = workspace / "view.png.vexa-Ab12Cd";
    const fs::path otherAbandoned = workspace / "old.png.vexa-x9Y8z7";
    const fs::path live = workspace / "other.png.vexa-Zz9Yy8";
    const std::vector<fs::path> notOurs = {workspace / "notes.vexa-toolong7", workspace / "view.png.vexa-Ab12C",
                                           workspace / "view.png.vexa-Ab_2Cd"};
    for (const fs::path& p : notOurs) std::ofstream(p) << "keep";
    std::ofstream(abandoned) << "partial";
    std::ofstream(otherAbandoned) << "partial";
    std::ofstream(live) << "writing";
    const int liveFile = open(live.c_str(), O_RDONLY);
    ASSERT_GE(liveFile, 0);
    ASSERT_EQ(flock(liveFile, LOCK_EX), 0);

    hosttest::HostRun result = run(kRender, viewOption());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(readPng(view()).width, 32u);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(otherAbandoned));
    EXPECT_TRUE(fs::exists(live));
    for (const fs::path& p : notOurs) EXPECT_TRUE(fs::exists(p)) << p;
    close(liveFile);

    // Every file limited to 20 bytes, below any PNG.
    const std::string before = slurp(view());
    const fs::path scene = workspace / "scene.vel";
    std::ofstream(scene) << slurp(kCameras) << "\nworkspace -o \"" << workspace.string() << "\";\n"
                         << kRender << "\n";
    result = hosttest::runHost(viewOption() + " " + kNimbal + " " + scene.string(), 20);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("// Error: --png " + view().string() + ": writing " + view().string() + " failed"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(slurp(view()), before);
    std::set<std::string> staged;
    for (const auto& entry : fs::directory_iterator(workspace))
        if (entry.path().filename().string().rfind("view.png.vexa-", 0) == 0)
            staged.insert(entry.path().filename().string());
    EXPECT_EQ(staged, (std::set<std::string>{"view.png.vexa-Ab12C", "view.png.vexa-Ab_2Cd"}));
}

TEST_F(RenderCommandHost, RenderAndBatchRenderGiveTheSamePixelsOnOneAndFourThreads) {
    ASSERT_EQ(run(kRender).exitCode, 0);
    const Image interactive = readPng(images() / "shot.png");
    const std::string batch = "setAttr defaultRenderGlobals.animation 1;\n"
                              "setAttr defaultRenderGlobals.endFrame 1;\nkxrBatchRenderCmd;";
    ASSERT_EQ(run("setAttr NimbalRenderOptions.renderThreads 1;\n" + batch, "--batch").exitCode, 0);
    const Image batchOne = readPng(images() / "shot.1.png");
    ASSERT_EQ(run(batch, "--batch").exitCode, 0);
    const Image batchFour = readPng(images() / "shot.1.png");
    ASSERT_EQ(interactive.width, 32u);
    EXPECT_EQ(interactive.rgba, batchOne.rgba);
    EXPECT_EQ(batchOne.rgba, batchFour.rgba);
}

struct FrameLoopCase {
    const char* name;
    float start, end, step;
    std::vector<std::string> files;
    bool serialWarning;
};

TEST_F(RenderCommandHost, BatchFrameLoopsNumberTheirFiles) {
    const std::vector<FrameLoopCase> cases = {
        {"forward", 1, 3, 1, {"shot.1.png", "shot.2.png", "shot.3.png"}, false},
        {"half steps numbered serially", 1, 2, 0.5f, {"shot.1.png", "shot.2.png", "shot.3.png"}, true},
        {"backward", 5, 3, -1, {"shot.3.png", "shot.4.png", "shot.5.png"}, false},
        {"end missed by less than 0.001", 1, 1.9995f, 1, {"shot.1.png", "shot.2.png"}, false},
        {"start after end", 3, 1, 1, {"shot.3.png"}, false},
        {"step 0 renders the start once", 2, 4, 0, {"shot.2.png"}, true},
    };
    for (const FrameLoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(images());
        std::ostringstream vel;
        vel << "setAttr defaultRenderGlobals.animation 1;\n"
            << "setAttr defaultRenderGlobals.startFrame " << c.start << ";\n"
            << "setAttr defaultRenderGlobals.endFrame " << c.end << ";\n"
            << "setAttr defaultRenderGlobals.byFrameStep " << c.step << ";\n"
            << "kxrBatchRenderCmd;";
        const hosttest::HostRun result = run(vel.str(), "--batch");
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(filesBelow(images()), c.files) << result.output;
        EXPECT_EQ(countOf(result.output, "NIMBAL finished batch rendering"), static_cast<int>(c.files.size()));
        EXPECT_EQ(result.output.find("By Frame < 1.0, numbering the frames serially.") != std::string::npos,
                  c.serialWarning);
        EXPECT_EQ(result.output.find("never advances") != std::string::npos, c.step == 0.0f);
    }
}

TEST_F(RenderCommandHost, BatchCamerasAndPassesGoIntoTheirFolders) {
    const std::string twoPasses =
        "addAttr -ln kxrAlbedo -at bool defaultRenderLayer;\nsetAttr defaultRenderLayer.kxrAlbedo 1;\n";
    const std::string animated = "setAttr defaultRenderGlobals.animation 1;\n"
                                 "setAttr defaultRenderGlobals.endFrame 1;\n";
    hosttest::HostRun result = run(animated + "setAttr cam2Shape.renderable 1;\nkxrBatchRenderCmd;", "--batch");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(filesBelow(images()), (std::vector<std::string>{"cam1/shot.1.png", "cam2/shot.1.png"}));
    // Each camera is its own translation and render, with its background.
    EXPECT_NE(readPng(images() / "cam1/shot.1.png").rgba, readPng(images() / "cam2/shot.1.png").rgba);

    fs::remove_all(images());
    result = run(animated + twoPasses + "kxrBatchRenderCmd;", "--batch");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(filesBelow(images()),
              (std::vector<std::string>{"masterLayer_beauty/shot.1.png", "masterLayer_tpAlbedo/shot.1.png"}));
}

TEST_F(RenderCommandHost, BatchMultiLayerExrHoldsEveryPassInOneFilePerFrame) {
    const hosttest::HostRun result =
        run("setAttr NimbalRenderOptions.imageFormat 7;\n"
            "setAttr defaultRenderGlobals.animation 1;\nsetAttr defaultRenderGlobals.endFrame 2;\n"
            "addAttr -ln kxrAlbedo -at bool defaultRenderLayer;\nsetAttr defaultRenderLayer.kxrAlbedo 1;\n"
            "kxrBatchRenderCmd;",
            "--batch");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> files = filesBelow(images());
    ASSERT_EQ(files, (std::vector<std::string>{"shot.1.exr", "shot.2.exr"}));
    for (const std::string& file : files) {
        Imf::InputFile exr((images() / file).c_str());
        std::set<std::string> layers;
        for (auto it = exr.header().channels().begin(); it != exr.header().channels().end(); ++it) {
            const std::string channel = it.name();
            layers.insert(channel.substr(0, channel.rfind('.')));
        }
        EXPECT_TRUE(layers.count("beauty")) << file;
        EXPECT_TRUE(layers.count("tpAlbedo")) << file;
    }
}

// Each pass's image is written while the next pass renders: an image that
// cannot be written is still named, before the render ends, and fails the
// command, while the next pass's image is written whole.
TEST_F(RenderCommandHost, APassImageNotWrittenFailsTheBatchWhileTheNextPassIsWritten) {
    const fs::path blocked = images() / "masterLayer_beauty" / "shot.png";
    fs::create_directories(blocked);
    const hosttest::HostRun result =
        run("addAttr -ln kxrAlbedo -at bool defaultRenderLayer;\nsetAttr defaultRenderLayer.kxrAlbedo 1;\n"
            "kxrBatchRenderCmd;",
            "--batch");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    const size_t named = result.output.find("Failed to write frame 1 of camera cam1: " + blocked.string());
    EXPECT_NE(named, std::string::npos) << result.output;
    EXPECT_LT(named, result.output.find("NIMBAL finished batch rendering")) << result.output;
    const fs::path albedo = images() / "masterLayer_tpAlbedo" / "shot.png";
    const Image image = readPng(albedo);
    EXPECT_GT(image.width * image.height, 0u) << result.output;
}

struct NotWrittenCase {
    const char* name;
    std::string vel;
    unsigned long fileSizeLimit; // 0: none
    bool folderIsAFile;          // a file where the images folder should be
    bool earlierRun;             // the frames written once before, without a limit
};

// Images the batch render could not write fail the command, each named with
// its frame and camera, after the other frames: a full disk (every file
// limited to 20 bytes, below a PNG's header), a file where the images folder
// should be, and a disk that fills after an earlier run left its frame.
TEST_F(RenderCommandHost, BatchImagesNotWrittenFailTheCommandNamingFrameAndFile) {
    const std::string twoFrames = "setAttr defaultRenderGlobals.animation 1;\n"
                                  "setAttr defaultRenderGlobals.endFrame 2;\nkxrBatchRenderCmd;";
    const std::vector<NotWrittenCase> cases = {
        {"full disk", twoFrames, 20, false, false},
        {"unwritable folder", twoFrames, 0, true, false},
        {"full disk over an earlier run's frames", twoFrames, 20, false, true},
    };
    for (const NotWrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(images());
        if (c.folderIsAFile) std::ofstream(images()) << "not a folder";
        if (c.earlierRun) {
            ASSERT_EQ(run(twoFrames, "--batch").exitCode, 0);
            ASSERT_TRUE(fs::exists(images() / "shot.1.png"));
        }
        const fs::path scene = workspace / "scene.vel";
        std::ofstream(scene) << slurp(kCameras) << "\nworkspace -o \"" << workspace.string() << "\";\n" << c.vel << "\n";
        // The writer's stand-in for a name it cannot write goes to the
        // temporary folder: the workspace's own, so that it goes with it.
        const fs::path temporary = workspace / "tmp";
        fs::create_directories(temporary);
        const std::string arguments = "--batch " + kNimbal + " " + scene.string();
        const char* const outerTemporary = std::getenv("TMPDIR");
        const std::string restore = outerTemporary ? outerTemporary : "";
        setenv("TMPDIR", temporary.c_str(), 1);
        const hosttest::HostRun result =
            c.fileSizeLimit ? hosttest::runHost(arguments, c.fileSizeLimit) : hosttest::runHost(arguments);
        if (outerTemporary) setenv("TMPDIR", restore.c_str(), 1);
        else unsetenv("TMPDIR");
        EXPECT_EQ(result.exitCode, 1) << result.output;
        for (const char* frame : {"1", "2"}) {
            const std::string file = (images() / ("shot." + std::string(frame) + ".png")).string();
            EXPECT_NE(result.output.find("Failed to write frame " + std::string(frame) + " of camera cam1: " +
                                         file),
                      std::string::npos)
                << file << "\n" << result.output;
        }
        // Every frame was still rendered.
        EXPECT_EQ(countOf(result.output, "NIMBAL finished batch rendering"), 2) << result.output;
        std::error_code ignored;
        fs::remove_all(images(), ignored);
    }
}

TEST_F(RenderCommandHost, BatchWithoutARenderableCameraFailsBeforeAnyFrame) {
    const hosttest::HostRun result =
        run(std::string("setAttr cam1Shape.renderable 0;\n") + kPreFrameScript + "kxrBatchRenderCmd;", "--batch");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("No valid camera was found for batch rendering. Make sure you have a renderable "
                                 "camera in the scene."),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("PRE-FRAME"), std::string::npos) << result.output;
    // The same script runs once a camera renders.
    const hosttest::HostRun rendered = run(std::string(kPreFrameScript) + "kxrBatchRenderCmd;", "--batch");
    EXPECT_EQ(rendered.exitCode, 0) << rendered.output;
    EXPECT_EQ(countOf(rendered.output, "PRE-FRAME"), 1) << rendered.output;
}

TEST_F(RenderCommandHost, BatchRegionWithReversedCornersFails) {
    const hosttest::HostRun result = run("kxrBatchRenderCmd -region 3 9 3 2;", "--batch");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Invalid -region 3 9 3 2"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(images()));
}

// The region read back from the view, in process.
class RenderWindowCommand : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        vexahost::RenderRecord::clear();
        std::string error;
        ASSERT_TRUE(plugin.load(kNimbal, error)) << error;
    }
    void TearDown() override {
        Session::setBatch(false);
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        HostTest::TearDown();
    }
    vexahost::LoadedPlugin plugin;
};

TEST_F(RenderWindowCommand, ReturnsTheMarkedRegionInTheOrderRegionTakes) {
    vexahost::RenderRecord::markRegion(3, 20, 5, 15); // left, right, bottom, top
    vexahost::VelValue result;
    ASSERT_TRUE(Session::run("kxrRenderWindowCmd -region", &result));
    EXPECT_EQ(result.text(), "3 5 20 15");

    // Without the flag, or without a render view, nothing is set.
    ASSERT_TRUE(Session::run("kxrRenderWindowCmd", &result));
    EXPECT_EQ(result.type, vexahost::VelValue::kNone);
    Session::setBatch(true);
    ASSERT_TRUE(Session::run("kxrRenderWindowCmd -r", &result));
    EXPECT_EQ(result.type, vexahost::VelValue::kNone);
}

} // namespace

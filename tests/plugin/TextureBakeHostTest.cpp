// The texture bake command under vexa-host on the main job's scene: the
// files it writes under the name template, read back; its messages and
// refusals; regions, resolution overrides and the multi-layer file.
#include "HostTestSupport.h"
#include "support/ExrTestImage.h"

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kNimbal = NIMBAL_PLUGIN;
const std::string kMainScene = std::string(HOST_SCENES) + "/main.vel";

class TextureBakeHost : public ::testing::Test {
protected:
    void SetUp() override {
        workspace = fs::temp_directory_path() / ("nimbal-texture-bake-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(workspace / "maps");
        // The host's temporary files (rescued images among them) go here,
        // and with the workspace.
        fs::create_directories(workspace / "tmp");
        if (const char* old = std::getenv("TMPDIR")) oldTemporary = old;
        setenv("TMPDIR", (workspace / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (oldTemporary) setenv("TMPDIR", oldTemporary->c_str(), 1);
        else unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(workspace, ignored);
    }
    std::vector<std::string> temporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(workspace / "tmp")) names.push_back(entry.path().filename());
        return names;
    }
    // The main scene at 32 x 32, one sample per texel, then `vel`.
    hosttest::HostRun run(const std::string& vel, const std::string& options = "--batch") {
        const fs::path script = workspace / "bake.vel";
        std::ofstream(script) << "source \"" << kMainScene << "\";\n"
                              << "workspace -o \"" << workspace.string() << "\";\n"
                              << "createNode kxrOptionsNode -n NimbalRenderOptions;\n"
                                 "setAttr NimbalRenderOptions.aaMinSampleRate 0;\n"
                                 "setAttr NimbalRenderOptions.aaMaxSampleRate 0;\n"
                                 "setAttr NimbalRenderOptions.autoThreads 0;\n"
                                 "setAttr NimbalRenderOptions.renderThreads 2;\n"
                                 "setAttr defaultResolution.width 32;\n"
                                 "setAttr defaultResolution.height 32;\n"
                              << vel << "\n";
        return hosttest::runHost(options + " --vel-log " + (workspace / "vel.log").string() + " " + kNimbal + " " +
                                 script.string());
    }
    // The bake command of the sphere into maps/ under "$s_$p.$e".
    std::string bake(const std::string& flags, const std::string& folder = "maps") const {
        return "kxrTextureBakeCmd -t bakeTarget -c mainCam -d \"" + (workspace / folder).string() +
               "/\" -fn \"$s_$p.$e\" -ff 2 " + flags + ";";
    }
    fs::path map(const std::string& name) const { return workspace / "maps" / name; }
    std::string velLog() const {
        std::ifstream in(workspace / "vel.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static int litTexels(const testsupport::ExrImage& image) {
        int lit = 0;
        for (const auto& p : image.pixels) lit += p.r + p.g + p.b > 0.01f ? 1 : 0;
        return lit;
    }

    fs::path workspace;
    std::optional<std::string> oldTemporary;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(TextureBakeHost, BakesFullShadingAndAlbedoUnderTheTemplateAndVisualisesThem) {
    const hosttest::HostRun result = run(bake("-fullShading 1 -albedo 1 -ed 0 -blf 0 -viz 1"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "NIMBAL finished texture baking")) << result.output;
    for (const char* name : {"bakeTargetShape_beauty.exr", "bakeTargetShape_tpAlbedo.exr"}) {
        SCOPED_TRACE(name);
        const testsupport::ExrImage image = testsupport::readExrImage(map(name).string());
        ASSERT_EQ(image.width, 32);
        ASSERT_EQ(image.height, 32);
        // The sphere's UVs cover most of the square; it is lit and blue.
        EXPECT_GT(litTexels(image), 32 * 32 / 3);
    }
    const std::string log = velLog();
    EXPECT_TRUE(contains(log, "kxrVisualizeBakedTexture \"blueSG\" \"" + map("bakeTargetShape_beauty.exr").string() +
                                  "\" {\"|bakeTarget|bakeTargetShape\"} \"\" 0 -1 0 0 1 1 \"R\" \"G\" \"B\" \"A\""))
        << log;
}

TEST_F(TextureBakeHost, OneAndFourThreadsBakeTheSameTexels) {
    ASSERT_EQ(run("setAttr NimbalRenderOptions.renderThreads 1;\n" + bake("-albedo 1")).exitCode, 0);
    const testsupport::ExrImage one = testsupport::readExrImage(map("bakeTargetShape_tpAlbedo.exr").string());
    ASSERT_EQ(run("setAttr NimbalRenderOptions.renderThreads 4;\n" + bake("-albedo 1")).exitCode, 0);
    const testsupport::ExrImage four = testsupport::readExrImage(map("bakeTargetShape_tpAlbedo.exr").string());
    ASSERT_EQ(one.pixels.size(), four.pixels.size());
    ASSERT_FALSE(one.pixels.empty());
    for (size_t i = 0; i < one.pixels.size(); ++i) {
        ASSERT_EQ(one.pixels[i].r, four.pixels[i].r) << i;
        ASSERT_EQ(one.pixels[i].a, four.pixels[i].a) << i;
    }
}

struct SizeCase {
    const char* name;
    std::string vel;
    int width, height;
    std::vector<std::string> present;
};

TEST_F(TextureBakeHost, RegionsMarginsAndResolutionOverridesGiveTheWrittenSize) {
    const std::string override = "addAttr -ln kxrBakeResOverride -at bool bakeTarget;\n"
                                 "addAttr -ln kxrBakeResX -at long bakeTarget;\n"
                                 "addAttr -ln kxrBakeResY -at long bakeTarget;\n"
                                 "setAttr bakeTarget.kxrBakeResOverride 1;\n";
    const std::vector<SizeCase> cases = {
        {"whole image, no dilation", bake("-albedo 1 -ed 0 -blf 0"), 32, 32, {}},
        // The margin is clipped to the image and cropped off again.
        {"whole image, margin 5", bake("-albedo 1 -ed 5"), 32, 32, {}},
        {"region, margin 2", bake("-albedo 1 -ed 2 -r 4 4 11 19"), 8, 16, {}},
        // The largest margin the flag takes: clipped to the image without
        // overflowing, and dilating no further than the image.
        {"whole image, largest margin", bake("-albedo 1 -ed 2147483647"), 32, 32, {}},
        {"region, largest margin", bake("-albedo 1 -ed 2147483647 -r 4 4 11 19"), 8, 16, {}},
        {"resolution override",
         override + "setAttr bakeTarget.kxrBakeResX 16;\nsetAttr bakeTarget.kxrBakeResY 8;\n" + bake("-albedo 1 -ed 3"),
         16, 8, {}},
        {"negative override ignored",
         override + "setAttr bakeTarget.kxrBakeResX -4;\nsetAttr bakeTarget.kxrBakeResY 8;\n" + bake("-albedo 1"), 32,
         32, {"Ignoring bake resolution -4 x 8 of |bakeTarget: using the render region"}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(map("bakeTargetShape_tpAlbedo.exr"));
        const hosttest::HostRun result = run(c.vel);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const testsupport::ExrImage image = testsupport::readExrImage(map("bakeTargetShape_tpAlbedo.exr").string());
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_GT(litTexels(image), 0);
        for (const std::string& text : c.present) EXPECT_TRUE(contains(result.output, text)) << result.output;
    }
}

TEST_F(TextureBakeHost, ADilationPastTheImageFillsEveryTexelAsTheImagesOwnSizeDoes) {
    // The UV square baked into the middle third of a 32 x 32 map, the rest
    // empty. Every texel lies within 32 rings of every other, so a dilation
    // of 32 or more leaves no texel at the background's black (the file's
    // alpha is 1 without -alpha) and reaches the same nearest baked texels
    // whatever the distance.
    const auto baked = [&](const std::string& dilation) {
        fs::remove(map("bakeTargetShape_tpAlbedo.exr"));
        const hosttest::HostRun result =
            run(bake("-albedo 1 -blf 0 -uvr 2 -umn -1 -umx 2 -vmn -1 -vmx 2 -ed " + dilation));
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return testsupport::readExrImage(map("bakeTargetShape_tpAlbedo.exr").string());
    };
    const auto background = [](const testsupport::ExrImage& image) {
        int count = 0;
        for (const kx::Color& p : image.pixels) count += p.r == 0 && p.g == 0 && p.b == 0 ? 1 : 0;
        return count;
    };
    const testsupport::ExrImage plain = baked("0"), own = baked("32"), largest = baked("2147483647");
    ASSERT_EQ(plain.pixels.size(), 32u * 32u);
    ASSERT_EQ(own.pixels.size(), plain.pixels.size());
    ASSERT_EQ(largest.pixels.size(), plain.pixels.size());
    EXPECT_GT(background(plain), 0); // the shell leaves texels empty
    EXPECT_EQ(background(own), 0);
    // The target's albedo is its lambert's flat colour (0.2, 0.35, 0.85),
    // which the dilation carries to every texel.
    for (size_t i = 0; i < own.pixels.size(); ++i) {
        EXPECT_EQ(largest.pixels[i].r, own.pixels[i].r) << i;
        EXPECT_EQ(largest.pixels[i].b, own.pixels[i].b) << i;
        EXPECT_NEAR(largest.pixels[i].r, 0.2f, 1e-6f) << i;
        EXPECT_NEAR(largest.pixels[i].g, 0.35f, 1e-6f) << i;
        EXPECT_NEAR(largest.pixels[i].b, 0.85f, 1e-6f) << i;
    }
}

TEST_F(TextureBakeHost, MultiLayerFileHoldsEveryPassOfTheTarget) {
    const hosttest::HostRun result =
        run("kxrTextureBakeCmd -t bakeTarget -c mainCam -d \"" + (workspace / "maps").string() +
            "/\" -fn \"$s.$e\" -ff 7 -fullShading 1 -albedo 1 -viz 1;");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Imf::InputFile exr(map("bakeTargetShape.exr").c_str());
    std::set<std::string> channels;
    for (auto c = exr.header().channels().begin(); c != exr.header().channels().end(); ++c)
        channels.insert(c.name());
    std::string names;
    for (const std::string& name : channels) names += name + " ";
    SCOPED_TRACE(names);
    for (const char* name : {"beauty.R", "beauty.G", "beauty.B", "tpAlbedo.R", "tpAlbedo.G", "tpAlbedo.B"})
        EXPECT_EQ(channels.count(name), 1u) << name;
    const std::string log = velLog();
    EXPECT_TRUE(contains(log, "\"tpAlbedo.R\" \"tpAlbedo.G\" \"tpAlbedo.B\" \"tpAlbedo.A\"")) << log;
}

struct MessageCase {
    const char* name;
    std::string vel;
    std::string options;
    int exitCode;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST_F(TextureBakeHost, MessagesOfRefusalsFailuresAndSpecialRuns) {
    const std::string finalGather = "setAttr NimbalRenderOptions.enableGI 1;\n"
                                    "setAttr NimbalRenderOptions.primaryIntegrator 4;\n"
                                    "setAttr NimbalRenderOptions.fgUseCache 1;\n";
    const std::string twoTargets = "kxrTextureBakeCmd -t bakeTarget -t cube -c mainCam -d \"" +
                                   (workspace / "maps").string() + "/\" -fn \"$s_$p.$e\" -ff 2 -albedo 1;";
    const std::vector<MessageCase> cases = {
        {"render view flag in batch", bake("-albedo 1 -urv 1"), "--batch", 1,
         {"Flag -useRenderView cannot be used in batch mode"}, {"Creating shapes", "NIMBAL finished"}},
        {"no pass given", bake(""), "--batch", 0,
         {"[WARNING]  No output specified", "[WARNING]  Full shading will be used", "bakeTargetShape_beauty.exr",
          "NIMBAL finished texture baking"},
         {}},
        {"prepasses over two targets", finalGather + twoTargets, "--batch", 0,
         {"Rendering prepass 1 / 2", "Rendering prepass 2 / 2", "NIMBAL finished texture baking"},
         {"Rendering prepass 3 /"}},
        {"prepasses only", finalGather + "setAttr NimbalRenderOptions.renderGIPrepassOnly 1;\n" + twoTargets,
         "--batch", 0, {"Rendering prepass 2 / 2", "NIMBAL finished texture baking"}, {"Baking Texture"}},
        // A file where the maps folder should be: refused before baking.
        {"unwritable file", bake("-albedo 1", "bake.vel"), "--batch", 1,
         {"The output folder " + (workspace / "bake.vel").string() + "/ is not a folder, nothing was baked"},
         {"Baking Texture", "NIMBAL finished texture baking"}},
        // A folder where the texture should be: the target fails, the
        // command reports it, and the image is rescued.
        {"unwritable texture",
         "sysFile -makeDir \"" + (workspace / "blocked" / "bakeTargetShape_tpAlbedo.exr").string() + "\";\n" +
             bake("-albedo 1", "blocked"),
         "--batch", 1,
         {"Baking pass tpAlbedo of target bakeTarget failed", "NIMBAL finished texture baking"}, {}},
        // Interactive with a region: nothing is written.
        {"interactive region", bake("-albedo 1 -r 0 0 7 7"), "", 0, {"NIMBAL finished texture baking"},
         {"Failed to write"}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const hosttest::HostRun result = run(c.vel, c.options);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        for (const std::string& text : c.present) EXPECT_TRUE(contains(result.output, text)) << text << "\n" << result.output;
        for (const std::string& text : c.absent) EXPECT_FALSE(contains(result.output, text)) << text << "\n" << result.output;
    }
}

// Each target's file is written while the next target bakes: a file that
// cannot be written still fails its own target and the command, named
// before the bake ends, and the next target's file is written whole.
TEST_F(TextureBakeHost, AFileNotWrittenFailsItsTargetWhileTheNextIsWritten) {
    fs::create_directories(map("bakeTargetShape_tpAlbedo.exr"));
    fs::create_directories(map("cubeShape_beauty.exr"));
    const hosttest::HostRun result =
        run("kxrTextureBakeCmd -t bakeTarget -t cube -c mainCam -d \"" + (workspace / "maps").string() +
            "/\" -fn \"$s_$p.$e\" -ff 2 -albedo 1 -fullShading 1;");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    const std::string& out = result.output;
    const size_t end = out.find("NIMBAL finished texture baking");
    ASSERT_NE(end, std::string::npos) << out;
    for (const std::string& failed : {std::string("tpAlbedo of target bakeTarget"), std::string("beauty of target cube")}) {
        SCOPED_TRACE(failed);
        const size_t at = out.find("Baking pass " + failed + " failed");
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_LT(at, end) << out;
    }
    EXPECT_NE(out.find("Failed to write file " + map("bakeTargetShape_tpAlbedo.exr").string()), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Baking pass", out.find("Baking pass", out.find("Baking pass") + 1) + 1), std::string::npos)
        << out;
    for (const char* written : {"bakeTargetShape_beauty.exr", "cubeShape_tpAlbedo.exr"}) {
        SCOPED_TRACE(written);
        ASSERT_TRUE(fs::is_regular_file(map(written)));
        EXPECT_EQ(testsupport::readExrImage(map(written).string()).width, 32);
    }
}

// A bake into a folder that does not exist is refused at once, with one
// ERROR naming it; an image that cannot be written where asked is rescued
// into the temporary folder under its own extension, said so, and kept.
TEST_F(TextureBakeHost, AMissingFolderIsOneErrorAndARescuedImageKeepsItsExtension) {
    const std::string missing = (workspace / "no" / "such").string() + "/";
    for (const char* options : {"--batch", ""}) {
        SCOPED_TRACE(options);
        const hosttest::HostRun result = run(bake("-albedo 1", "no/such"), options);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("[ERROR]"), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("[ERROR]"), result.output.rfind("[ERROR]")) << result.output;
        EXPECT_TRUE(contains(result.output, "The output folder " + missing + " does not exist, nothing was baked"))
            << result.output;
        EXPECT_FALSE(contains(result.output, "will be saved as")) << result.output;
        EXPECT_TRUE(temporaryFiles().empty());
        EXPECT_FALSE(fs::exists(workspace / "no"));
    }

    fs::create_directories(map("bakeTargetShape_tpAlbedo.exr"));
    const hosttest::HostRun rescued = run(bake("-albedo 1"));
    EXPECT_EQ(rescued.exitCode, 1) << rescued.output;
    const std::vector<std::string> names = temporaryFiles();
    ASSERT_EQ(names.size(), 1u) << rescued.output;
    EXPECT_EQ(names[0].rfind("KXR", 0), 0u) << names[0];
    EXPECT_EQ(fs::path(names[0]).extension(), ".exr") << names[0];
    EXPECT_TRUE(contains(rescued.output, "The file will be saved as " + (workspace / "tmp" / names[0]).string() +
                                             " instead"))
        << rescued.output;
    EXPECT_GT(fs::file_size(workspace / "tmp" / names[0]), 0u);
}

TEST_F(TextureBakeHost, TwoTargetsGetAFileEachOrMergeIntoOneTexture) {
    // The sphere's material is blue, the cube's red: each file holds its
    // target's albedo, and the merged texture holds both.
    const std::string targets = "kxrTextureBakeCmd -t bakeTarget -t cube -c mainCam -d \"" +
                                (workspace / "maps").string() + "/\" -fn \"$s_$p.$e\" -ff 2 -albedo 1 -ed 0 -blf 0";
    const auto texels = [](const testsupport::ExrImage& image) {
        int red = 0, blue = 0;
        for (const auto& p : image.pixels) {
            red += p.r > 0.5f && p.b < 0.3f ? 1 : 0;
            blue += p.b > 0.5f && p.r < 0.3f ? 1 : 0;
        }
        return std::pair(red, blue);
    };
    ASSERT_EQ(run(targets + ";").exitCode, 0);
    const auto [sphereRed, sphereBlue] = texels(testsupport::readExrImage(map("bakeTargetShape_tpAlbedo.exr").string()));
    const auto [cubeRed, cubeBlue] = texels(testsupport::readExrImage(map("cubeShape_tpAlbedo.exr").string()));
    EXPECT_EQ(sphereRed, 0);
    EXPECT_GT(sphereBlue, 32 * 32 / 3);
    EXPECT_GT(cubeRed, 0);
    EXPECT_EQ(cubeBlue, 0);

    fs::remove(map("bakeTargetShape_tpAlbedo.exr"));
    fs::remove(map("cubeShape_tpAlbedo.exr"));
    const hosttest::HostRun merged = run(targets + " -mrg 1;");
    ASSERT_EQ(merged.exitCode, 0) << merged.output;
    EXPECT_FALSE(fs::exists(map("bakeTargetShape_tpAlbedo.exr")));
    EXPECT_FALSE(fs::exists(map("cubeShape_tpAlbedo.exr")));
    const auto [bothRed, bothBlue] = texels(testsupport::readExrImage(map("shapes_tpAlbedo.exr").string()));
    EXPECT_GT(bothRed, 0) << merged.output;
    EXPECT_GT(bothBlue, 0) << merged.output;
}

// A custom-float layer of more than four channels is written as one file
// per group of four, each shown with its group's pass number.
TEST_F(TextureBakeHost, WideLayersAreWrittenAndVisualisedPerGroupOfFourChannels) {
    struct WideCase {
        const char* flags;
        const char* pass;
        std::vector<int> numbers; // per file, in group order
    };
    const std::vector<WideCase> cases = {
        {"-ptm 1 -ptmSamples 4", "tpPtm", {15, 16}}, // 6 coefficients
        {"-sph 1 -sphSamples 4", "tpSh", {10, 10, 10}}, // 9 coefficients, no number of its own
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.pass);
        const hosttest::HostRun result = run(bake(std::string(c.flags) + " -ed 0 -blf 0 -viz 1"));
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const std::string log = velLog();
        for (size_t g = 0; g < c.numbers.size(); ++g) {
            const fs::path file = map("bakeTargetShape_" + std::string(c.pass) + "_" + std::to_string(g) + ".exr");
            EXPECT_EQ(testsupport::readExrImage(file.string()).width, 32) << file;
            EXPECT_TRUE(contains(log, "kxrVisualizeBakedTexture \"blueSG\" \"" + file.string() +
                                          "\" {\"|bakeTarget|bakeTargetShape\"} \"\" " +
                                          std::to_string(c.numbers[g]) + " -1 "))
                << log;
        }
        const fs::path beyond =
            map("bakeTargetShape_" + std::string(c.pass) + "_" + std::to_string(c.numbers.size()) + ".exr");
        EXPECT_FALSE(fs::exists(beyond));
    }
}

// Targets merged into one texture are shown per material: one brace list
// holds every target of a shared material, in the bake's target order.
TEST_F(TextureBakeHost, MergedTargetsAreVisualisedOncePerMaterial) {
    const std::string merged = "kxrTextureBakeCmd -t bakeTarget -t cube -c mainCam -d \"" +
                               (workspace / "maps").string() +
                               "/\" -fn \"$s_$p.$e\" -ff 2 -albedo 1 -ed 0 -blf 0 -mrg 1 -viz 1;";
    const std::string prefix = "kxrVisualizeBakedTexture ";
    const std::string image = " \"" + map("shapes_tpAlbedo.exr").string() + "\" ";
    struct MaterialCase {
        const char* name;
        std::string vel;
        std::vector<std::string> calls;
    };
    const std::vector<MaterialCase> cases = {
        {"shared material", "sets -fe blueSG cubeShape;\n" + merged,
         {prefix + "\"blueSG\"" + image + "{\"|bakeTarget|bakeTargetShape\", \"|cube|cubeShape\"}"}},
        {"own materials", merged,
         {prefix + "\"blueSG\"" + image + "{\"|bakeTarget|bakeTargetShape\"}",
          prefix + "\"redSG\"" + image + "{\"|cube|cubeShape\"}"}},
    };
    for (const MaterialCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.vel).exitCode, 0);
        const std::string log = velLog();
        size_t calls = 0;
        for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) ++calls;
        EXPECT_EQ(calls, c.calls.size()) << log;
        for (const std::string& call : c.calls) EXPECT_TRUE(contains(log, call)) << call << "\n" << log;
    }
}

TEST_F(TextureBakeHost, TheFloorsLightmapHoldsTheSunsShadowOfTheSphereWhenBakedWithShadows) {
    // The sun shines along (-0.709, -0.574, -0.41) (turned -35 degrees about
    // x, then 60 about y); the floor's texel (14, 18) of 32 sits at
    // u 0.453, v 0.578: x = 12u - 6 = -0.5625, z = 6 - 12v = -0.9375, whose
    // ray to the sun passes 0.10 from the sphere's centre, well inside its
    // radius 0.9. Texel (24, 8), at x 3.19, z 2.81, sees the sun past every
    // object. Lit floor, no GI here: N.L = sin 35 = 0.573576 times
    // intensity 1.2 times colour x diffuse 0.9:
    // r, g 0.573576 x 1.2 x 0.75 x 0.9 = 0.464597, b x 0.72 = 0.446013.
    const kx::Color lit(0.464597f, 0.464597f, 0.446013f, 1.0f);
    struct Case {
        const char* flags;
        kx::Color underTheSphere;
    } const cases[] = {{"-sh 1", kx::Color(0.0f, 0.0f, 0.0f, 1.0f)}, {"", lit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        fs::remove(map("floorShape_beauty.exr"));
        const hosttest::HostRun result = run("kxrTextureBakeCmd -t floor -c mainCam -d \"" + map("").string() +
                                             "\" -fn \"$s_$p.$e\" -ff 2 -ed 0 -blf 0 -fullShading 1 " + c.flags + ";");
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const testsupport::ExrImage image = testsupport::readExrImage(map("floorShape_beauty.exr").string());
        ASSERT_EQ(image.width, 32) << result.output;
        struct Texel {
            int x, y;
            kx::Color want;
        } const texels[] = {{14, 18, c.underTheSphere}, {24, 8, lit}};
        for (const Texel& t : texels) {
            const kx::Color& got = image.at(t.x, t.y);
            const std::string where = "texel " + std::to_string(t.x) + ", " + std::to_string(t.y);
            EXPECT_NEAR(got.r, t.want.r, 2e-3f) << where;
            EXPECT_NEAR(got.g, t.want.g, 2e-3f) << where;
            EXPECT_NEAR(got.b, t.want.b, 2e-3f) << where;
        }
    }
}

} // namespace

namespace {

// Texels whose red is lit above blue: redMat (0.8, 0.2, 0.15) under the
// default light on the sphere; the sphere's own blueMat gives none.
int redTexels(const testsupport::ExrImage& image) {
    int red = 0;
    for (const auto& p : image.pixels) red += p.r > 0.05f && p.r > 2 * p.b ? 1 : 0;
    return red;
}

struct CustomCase {
    const char* name;
    std::string flags;
    int exitCode;
    std::vector<std::string> files;  // written, each with red texels
    std::vector<std::string> absent; // not written
    std::vector<std::string> present;
};

} // namespace

// A custom pass shades the targets with the named node: a surface shader
// as well as a shading group; a name that gives no material of its own is
// skipped, and a bake left without any pass fails with nothing written.
TEST_F(TextureBakeHost, CustomPassesByShaderOrGroupNameAndRefusedNames) {
    const std::vector<CustomCase> cases = {
        {"surface shader", "-cu 1 -cus redMat", 0, {"bakeTargetShape_redMat.exr"}, {}, {}},
        {"shading group", "-cu 1 -cus redSG", 0, {"bakeTargetShape_redSG.exr"}, {}, {}},
        {"a transform only", "-cu 1 -cus cube", 1, {}, {"bakeTargetShape_cube.exr", "bakeTargetShape_beauty.exr"},
         {"Custom pass skipped: no shader named \"cube\"", "No custom pass could be made: nothing to bake"}},
        {"no such node beside a component", "-albedo 1 -cu 1 -cus noSuchShader", 0, {},
         {"bakeTargetShape_noSuchShader.exr"}, {"Custom pass skipped: no shader named \"noSuchShader\""}},
    };
    for (const CustomCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(workspace / "maps");
        fs::create_directories(workspace / "maps");
        const hosttest::HostRun result = run(bake(c.flags + " -ed 0 -blf 0"));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        for (const std::string& file : c.files) {
            ASSERT_TRUE(fs::exists(map(file))) << file << "\n" << result.output;
            EXPECT_GT(redTexels(testsupport::readExrImage(map(file).string())), 32 * 32 / 3) << file;
        }
        for (const std::string& file : c.absent) EXPECT_FALSE(fs::exists(map(file))) << file;
        for (const std::string& text : c.present) EXPECT_TRUE(contains(result.output, text)) << text << "\n" << result.output;
    }
}

struct RefusalCase {
    const char* name;
    std::string vel;
    std::vector<std::string> present;
};

// Refused values, targets and passes: the command fails with an ERROR that
// names what was wrong, and no texture is written. A pass that fails while
// baking writes nothing either.
TEST_F(TextureBakeHost, RefusedValuesTargetsAndPassesFailAndWriteNothing) {
    const std::string maps = (workspace / "maps").string();
    const std::string line = "kxrTextureBakeCmd -t bakeTarget -c mainCam -ff 2 -albedo 1 ";
    // An empty UV set made current: the sphere has no UVs to bake into.
    const std::string noUVs = "polyUVSet -create -uvSet empty bakeTargetShape;\n"
                              "polyUVSet -currentUVSet -uvSet empty bakeTargetShape;\n";
    const std::vector<RefusalCase> cases = {
        {"a width that is no number", bake("-albedo 1 -w abc"), {"Invalid argument for flag -w"}},
        {"a width without its value", bake("-albedo 1 -w"), {"Flag -w is missing an argument"}},
        {"a height followed by a flag", bake("-h -albedo 1"), {"Flag -h is missing an argument"}},
        {"a switch without its value", bake("-albedo"), {"Flag -albedo is missing an argument"}},
        {"empty folder", line + "-d \"\" -fn \"$s_$p.$e\";", {"Flag -directory is empty"}},
        {"empty file name", line + "-d \"" + maps + "/\" -fn \"\";", {"Flag -fileName is empty"}},
        {"a target without UVs", noUVs + bake("-albedo 1"),
         {"|bakeTarget|bakeTargetShape has no UVs to bake into"}},
        // The host's subdivision surfaces carry no UVs into their tessellation.
        {"a subdivision surface without UVs",
         "polyToSubdiv -n blobSub bakeTarget;\n"
         "kxrTextureBakeCmd -t blobSub -c mainCam -d \"" + maps + "/\" -fn \"$s_$p.$e\" -ff 2 -albedo 1;",
         {"|blobSub|", "has no UVs to bake into: nothing is baked"}},
        {"a Lua script that does not load", bake("-lua 1 -luaf \"" + maps + "/none.lua\""),
         {"Failed to load lua script", "The pass of flag -lua could not be made"}},
        {"spherical harmonics of too many bands", bake("-sph 1 -sphBands 11 -sphSamples 4"),
         {"Spherical harmonics pass: 11 bands requested", "The pass of flag -sph could not be made"}},
        // A texture without texels, refused before baking rather than at the
        // write, naming where the size came from.
        {"a width of 0", bake("-albedo 1 -w 0"), {"Invalid -width 0: the texture has no texels"}},
        {"a height of 0", bake("-albedo 1 -h 0"), {"Invalid -height 0: the texture has no texels"}},
        {"a render resolution of 0 x 0",
         "setAttr defaultResolution.width 0;\nsetAttr defaultResolution.height 0;\n" + bake("-albedo 1"),
         {"The render resolution 0 x 0 has no texels: give -width and -height"}},
        // "$f" of a frame past 64 bits would be no number.
        {"a frame past 64 bits", bake("-albedo 1 -f 1e19"),
         {"Invalid -frame 1e+19: the frame number does not fit a file name"}},
        {"a Lua result of the wrong size", bake("-lua 1 -luaf \"" + (workspace / "short.lua").string() + "\""),
         {"Lua pass: output size incorrect", "The tpLua pass failed, its result is not kept"}},
    };
    std::ofstream(workspace / "short.lua") << "function setup() bset('gather.sampletype', 'none') end\n"
                                              "function bake() return {1, 2, 3} end\n";
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const hosttest::HostRun result = run(c.vel);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        for (const std::string& text : c.present) EXPECT_TRUE(contains(result.output, text)) << text << "\n" << result.output;
        EXPECT_TRUE(fs::is_empty(workspace / "maps")) << result.output;
        // The Lua pass fails while baking, the others before.
        if (std::string(c.name).find("Lua result") == std::string::npos) {
            EXPECT_FALSE(contains(result.output, "NIMBAL finished texture baking")) << result.output;
        }
    }
}

// A final-gather cache the bake was asked to write and could not (a folder
// in its place) fails the texture bake and the vertex bake after their
// files are written.
TEST_F(TextureBakeHost, AFinalGatherCacheNotWrittenFailsTheBakes) {
    const fs::path cache = workspace / "nimbal" / "fgMaps" / "scene.fg.irradiance";
    const std::string finalGather = "setAttr NimbalRenderOptions.enableGI 1;\n"
                                    "setAttr NimbalRenderOptions.primaryIntegrator 4;\n"
                                    "setAttr NimbalRenderOptions.fgUseCache 1;\n"
                                    "setAttr NimbalRenderOptions.fgRays 16;\n"
                                    "setAttr NimbalRenderOptions.fgUseFile 1;\n"
                                    "setAttr -type \"string\" NimbalRenderOptions.fgFile \"scene.fg\";\n";
    struct Case {
        const char* name;
        std::string vel;
        fs::path written;
    };
    const Case cases[] = {
        {"texture bake", bake("-albedo 1"), map("bakeTargetShape_tpAlbedo.exr")},
        {"vertex bake",
         "kxrVertexBakeCmd -t bakeTarget -c mainCam -albedo 1 -sf 1 -d \"" + (workspace / "maps").string() +
             "/\" -fn \"$s_$p.pc\";",
         map("bakeTargetShape_tpAlbedo.pc")},
    };
    fs::create_directories(cache);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const hosttest::HostRun result = run(finalGather + c.vel);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_TRUE(contains(result.output, "Could not save the cache " + cache.string() + ", the file is unchanged"))
            << result.output;
        EXPECT_TRUE(fs::is_regular_file(c.written)) << result.output;
    }
}

// A misspelt flag is refused by the host with its name, before the command
// is made: nothing is rendered, baked or written, and the run fails.
TEST_F(TextureBakeHost, FlagsTheSyntaxDoesNotDeclareAreRefusedByNameAndNothingIsMade) {
    const std::string maps = (workspace / "maps").string();
    const std::vector<RefusalCase> cases = {
        {"a texture bake's -shadow for -shadows", bake("-fullShading 1 -shadow 1"),
         {"kxrTextureBakeCmd: Invalid flag: -shadow"}},
        {"a vertex bake's -shadowz", "kxrVertexBakeCmd -t bakeTarget -c mainCam -fullShading 1 -shadowz 1 -sf 1 -d \"" +
                                        maps + "\" -fn \"$s_$p.pc\";",
         {"kxrVertexBakeCmd: Invalid flag: -shadowz"}},
        {"a batch render's -layr for -layer",
         "setAttr mainCamShape.renderable 1;\nsetAttr perspShape.renderable 0;\n"
         "kxrBatchRenderCmd -layr defaultRenderLayer;",
         {"kxrBatchRenderCmd: Invalid flag: -layr"}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const hosttest::HostRun result = run(c.vel);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        for (const std::string& text : c.present) EXPECT_TRUE(contains(result.output, text)) << text << "\n" << result.output;
        EXPECT_FALSE(contains(result.output, "NIMBAL")) << result.output;
        EXPECT_TRUE(fs::is_empty(workspace / "maps")) << result.output;
        EXPECT_FALSE(fs::exists(workspace / "images")) << result.output;
    }
}

// A file texture whose image is missing bakes black; the WARNING names the
// node, the name it was given and where the host looked for it.
TEST_F(TextureBakeHost, AMissingTextureFileIsNamedWithThePathLookedFor) {
    const hosttest::HostRun result =
        run("createNode file -n crateTex;\n"
            "setAttr -type \"string\" crateTex.fileTextureName \"sourceimages/crate.png\";\n"
            "connectAttr crateTex.outColor blueMat.color;\n" +
            bake("-albedo 1"));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string project = workspace.string() + "/";
    EXPECT_TRUE(contains(result.output, "Could not find file for node: crateTex (fileTextureName "
                                        "\"sourceimages/crate.png\": no file " +
                                            project + "sourceimages/crate.png (a relative name is looked for in the "
                                                      "project folder " + project + "))"))
        << result.output;
}

// Depth-map shadows written in a project the renderer never wrote to: the
// project's nimbal/depthMaps folder is made, the map saved, and read back by
// the next bake.
TEST_F(TextureBakeHost, ADepthMapIsSavedInAFreshProjectAndReadByTheNextBake) {
    const std::string light = "setAttr sunShape.useRayTraceShadows 0;\n"
                              "setAttr sunShape.useDepthMapShadows 1;\n"
                              "setAttr sunShape.dmapResolution 64;\n";
    const fs::path file = workspace / "nimbal" / "depthMaps" / "depthmap_sunShape";
    ASSERT_FALSE(fs::exists(workspace / "nimbal"));
    hosttest::HostRun result = run(light + "setAttr sunShape.writeDmap 1;\n" + bake("-t floor -fullShading 1 -sh 1"));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(contains(result.output, "Could not write")) << result.output;
    ASSERT_TRUE(fs::is_regular_file(file)) << result.output;
    result = run(light + "setAttr sunShape.reuseDmap 1;\n" + bake("-t floor -fullShading 1 -sh 1"));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(contains(result.output, "Failed to load depth map")) << result.output;
}

// A bake layer that exists is taken; a UV set the target lacks is a WARNING
// naming it, and the default set is baked.
TEST_F(TextureBakeHost, MissingUVSetWarnsAndBakesTheDefaultSet) {
    const hosttest::HostRun result =
        run("createNode kxrBakeLayer -n layer1;\n" + bake("-albedo 1 -uvSet noSuch -bl layer1 -ed 0 -blf 0"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "UV set noSuch not found on |bakeTarget|bakeTargetShape: the default UV set is baked"))
        << result.output;
    EXPECT_GT(litTexels(testsupport::readExrImage(map("bakeTargetShape_tpAlbedo.exr").string())), 32 * 32 / 3);
}

// Envelopes (cages) in bakes under vexa-host: the texture and the vertex bake
// search their sources from where the target's rays meet the envelope, and
// the envelope itself is seen by those rays only, so it casts no shadow.
#include "HostTestSupport.h"
#include "support/CapturedOutput.h"
#include "support/ExrTestImage.h"

#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kNimbal = NIMBAL_PLUGIN;

// The map's side: one whole tile of the writer's, 64 texels, so that a map
// of one colour is read back (the image reader refuses a smaller map's
// tile overhanging it as too large for so small a file).
constexpr int kSize = 64;

// A camera looking down from above, no default light, one sample a texel.
const char* const kStage = "setAttr defaultRenderGlobals.enableDefaultLight 0;\n"
                           "createNode transform -n bakeCam;\n"
                           "setAttr bakeCam.translate 0 10 0;\n"
                           "setAttr bakeCam.rotate -90 0 0;\n"
                           "createNode camera -n bakeCamShape -p bakeCam;\n"
                           "createNode kxrOptionsNode -n NimbalRenderOptions;\n"
                           "setAttr NimbalRenderOptions.aaMinSampleRate 0;\n"
                           "setAttr NimbalRenderOptions.aaMaxSampleRate 0;\n"
                           "setAttr NimbalRenderOptions.autoThreads 0;\n"
                           "setAttr NimbalRenderOptions.renderThreads 2;\n";

// A flat shader of `color` on `shape`.
std::string flat(const std::string& name, const std::string& color, const std::string& shape) {
    return "createNode surfaceShader -n " + name + ";\n" + "setAttr " + name + ".outColor " + color + ";\n" +
           "sets -renderable true -noSurfaceShader true -empty -name " + name + "SG;\n" + "connectAttr " + name +
           ".outColor " + name + "SG.surfaceShader;\n" + "sets -fe " + name + "SG " + shape + ";\n";
}

// The transfer stage: the 2 x 2 target pl at y 0 facing +y, the source up
// (green) at y 0.5 and the envelope env at y 5 over it, both 3 x 3 so that
// the target's rays from its edges meet them too; dn (blue) at y -0.3.
const std::string kTransfer = std::string(kStage) + "polyPlane -w 2 -h 2 -sx 2 -sy 2 -n pl;\n" +
                              "polyPlane -w 3 -h 3 -n up;\nsetAttr up.translate 0 0.5 0;\n" +
                              "polyPlane -w 3 -h 3 -n env;\nsetAttr env.translate 0 5 0;\n" +
                              "polyPlane -w 3 -h 3 -n dn;\nsetAttr dn.translate 0 -0.3 0;\n" +
                              flat("plMat", "0.2 0.4 0.6", "plShape") + flat("upMat", "0 1 0", "upShape") +
                              flat("dnMat", "0 0 1", "dnShape") + flat("envMat", "1 0 0", "envShape");

// The lit stage: the 2 x 2 ground at y 0 and the 3 x 3 cage at y 1 over
// it, lambert colour 1 and diffuse 0.8, under a directional light of
// intensity 1 shining straight down (-90 degrees about x) with ray-traced
// shadows; lit, the ground reads N.L x intensity x colour x diffuse =
// 1 x 1 x 1 x 0.8 = 0.8.
const std::string kLit = std::string(kStage) + "polyPlane -w 2 -h 2 -sx 2 -sy 2 -n ground;\n" +
                         "polyPlane -w 3 -h 3 -n cage;\nsetAttr cage.translate 0 1 0;\n" +
                         "createNode lambert -n litMat;\n"
                         "setAttr litMat.color 1 1 1;\n"
                         "setAttr litMat.diffuse 0.8;\n"
                         "sets -renderable true -noSurfaceShader true -empty -name litSG;\n"
                         "connectAttr litMat.outColor litSG.surfaceShader;\n"
                         "sets -fe litSG groundShape cageShape;\n"
                         "createNode transform -n sun;\n"
                         "setAttr sun.rotate -90 0 0;\n"
                         "createNode directionalLight -n sunShape -p sun;\n"
                         "setAttr sunShape.intensity 1;\n"
                         "setAttr sunShape.useRayTraceShadows 1;\n";
// With lit, a 3 x 3 plane of the same material at y 0.5, for the transfers.
const std::string kLitTransfer =
    kLit + "polyPlane -w 3 -h 3 -n lit;\nsetAttr lit.translate 0 0.5 0;\nsets -fe litSG litShape;\n";

const kx::Color kTarget(0.2f, 0.4f, 0.6f, 1.0f);
const kx::Color kGreen(0.0f, 1.0f, 0.0f, 1.0f);
const kx::Color kBlue(0.0f, 0.0f, 1.0f, 1.0f);
const kx::Color kLitGrey(0.8f, 0.8f, 0.8f, 1.0f);
const kx::Color kShadow(0.0f, 0.0f, 0.0f, 1.0f);

struct BakeCommand;
struct EnvelopeCase;

class BakeEnvelopesHost : public ::testing::Test {
protected:
    void SetUp() override {
        workspace = fs::temp_directory_path() / ("nimbal-bake-envelopes-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(workspace / "maps");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(workspace, ignored);
    }
    hosttest::HostRun run(const std::string& scene, const std::string& vel) {
        const fs::path script = workspace / "bake.vel";
        std::ofstream(script) << scene << "setAttr defaultResolution.width " << kSize << ";\n"
                              << "setAttr defaultResolution.height " << kSize << ";\n"
                              << vel << "\n";
        return hosttest::runHost("--batch " + kNimbal + " " + script.string());
    }
    std::string maps() const { return (workspace / "maps").string(); }
    void bakeAndCheck(const BakeCommand& command, const EnvelopeCase& c);

    fs::path workspace;
};

// Every texel of the texture bake's file; the target's UVs cover the map.
std::vector<kx::Color> texelsOf(const fs::path& file) {
    const testsupport::ExrImage image = testsupport::readExrImage(file.string());
    if (image.width != kSize || image.height != kSize) return {};
    return image.pixels;
}

// The colour of every sample of the vertex bake's cloud.
std::vector<kx::Color> verticesOf(const fs::path& file) {
    kx::FloatArrayPointCloud cloud(4);
    bool read = false;
    (void)testsupport::captureOutput([&] { read = kx::readPointCloudFile(file.string(), cloud); });
    std::vector<kx::Color> out;
    if (!read) return out;
    for (const kx::PointSample* s : cloud.getSamples()) {
        const auto* sample = static_cast<const kx::FloatArrayPointSample*>(s);
        if (sample->size < 3) return {};
        out.emplace_back(sample->values[0], sample->values[1], sample->values[2], 1.0f);
    }
    return out;
}

constexpr unsigned kTextureBake = 1;
constexpr unsigned kVertexBake = 2;
constexpr unsigned kBoth = kTextureBake | kVertexBake;

struct BakeCommand {
    unsigned kind;
    const char* name;
    std::string line; // the bake into maps/, before the target's flags
    std::string file; // the file's name after the target's shape
    std::vector<kx::Color> (*read)(const fs::path&);
};

std::vector<BakeCommand> bakeCommands(const std::string& maps) {
    return {
        {kTextureBake, "texture bake",
         "kxrTextureBakeCmd -c bakeCam -w " + std::to_string(kSize) + " -h " + std::to_string(kSize) +
             " -ed 0 -blf 0 -d \"" + maps + "\" -fn \"$s_$p.$e\" -ff 2 -fullShading 1 ",
         "_beauty.exr", texelsOf},
        {kVertexBake, "vertex bake",
         "kxrVertexBakeCmd -c bakeCam -sf 1 -scs 0 -d \"" + maps + "\" -fn \"$s_$p.pc\" -fullShading 1 ",
         "_beauty.pc", verticesOf},
    };
}

struct EnvelopeCase {
    const char* name;
    const std::string* scene;
    std::string target; // the target's shape (the file's name)
    std::string flags;  // the target with its sources, envelopes and settings
    kx::Color expected;
    unsigned bakes; // the bake commands that take part
};

// Every texel or vertex of the bake's file has the case's colour.
void BakeEnvelopesHost::bakeAndCheck(const BakeCommand& command, const EnvelopeCase& c) {
    SCOPED_TRACE(std::string(command.name) + ", " + c.name);
    const fs::path file = workspace / "maps" / (c.target + command.file);
    fs::remove(file);
    const hosttest::HostRun result = run(*c.scene, command.line + c.flags + ";");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<kx::Color> values = command.read(file);
    ASSERT_FALSE(values.empty()) << result.output;
    size_t wrong = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const kx::Color& v = values[i];
        if (std::fabs(v.r - c.expected.r) <= 2e-3f && std::fabs(v.g - c.expected.g) <= 2e-3f &&
            std::fabs(v.b - c.expected.b) <= 2e-3f)
            continue;
        if (wrong++ == 0)
            ADD_FAILURE() << "value " << i << ": " << v.r << " " << v.g << " " << v.b << ", expected "
                          << c.expected.r << " " << c.expected.g << " " << c.expected.b;
    }
    EXPECT_EQ(wrong, 0u) << "of " << values.size();
}

TEST_F(BakeEnvelopesHost, SourcesAreSearchedFromTheEnvelopeAndTheEnvelopeCastsNoShadow) {
    // The envelope rays leave the target along +N (front) and -N (back);
    // only the front one meets env, 5 above, so the source rays start there.
    const std::vector<EnvelopeCase> cases = {
        // InsideOnly: back from the envelope, down onto up (0.5 above the
        // target) before anything below the target.
        {"-em 1", &kTransfer, "plShape", "-t pl -s up -e env -em 1", kGreen, kBoth},
        {"-em 1 with dn", &kTransfer, "plShape", "-t pl -s up -s dn -e env -em 1", kGreen, kBoth},
        // InsideFirst: the same first cast.
        {"-em 3 with dn", &kTransfer, "plShape", "-t pl -s up -s dn -e env -em 3", kGreen, kBoth},
        // OutsideOnly: front from the envelope finds nothing above it, and
        // the mismatch mode "Target" shades the target itself.
        {"-em 2", &kTransfer, "plShape", "-t pl -s up -e env -em 2", kTarget, kBoth},
        // With no envelope named the mode counts for nothing: the nearer
        // of up (front, 0.5) and dn (back, 0.3) wins.
        {"-em 1 without envelope", &kTransfer, "plShape", "-t pl -s up -s dn -em 1", kBlue, kBoth},
        {"-em 2 without envelope", &kTransfer, "plShape", "-t pl -s up -em 2", kGreen, kBoth},
        // The cage between the light and the ground shadows it as plain
        // geometry, and not as the ground's envelope. The vertex bake gives
        // envelope flags only to the envelopes of targets with sources.
        {"cage not an envelope", &kLit, "groundShape", "-t ground -sh 1", kShadow, kBoth},
        {"cage as envelope", &kLit, "groundShape", "-t ground -e cage -sh 1", kLitGrey, kTextureBake},
        // A transfer from lit, found back from the cage, lit through it.
        {"cage as envelope of a transfer", &kLitTransfer, "groundShape", "-t ground -s lit -e cage -sh 1", kLitGrey,
         kBoth},
        {"cage over a transfer", &kLitTransfer, "groundShape", "-t ground -s lit -sh 1", kShadow, kBoth},
    };
    for (const BakeCommand& command : bakeCommands(maps()))
        for (const EnvelopeCase& c : cases)
            if (c.bakes & command.kind) bakeAndCheck(command, c);
}

} // namespace

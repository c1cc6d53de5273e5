// Shadows in bakes under vexa-host: a ground plane half under a blocker that
// hides it from its only light, baked by the texture and the vertex bake
// with and without their shadows setting, and through a bake layer, whose
// shadows are on when it is made. The same two bakes name their files after
// the bake layer name they are given.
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

constexpr int kSize = 16;

// The ground: a 2 x 2 plane at the origin facing +y (u along +x), 4 x 4
// faces, a lambert of colour 0.5 and diffuse 0.8. The blocker: a plane at
// height 1 over x from -1.5 to 0 and z from -2 to 2. The sun: a
// directional light of intensity 0.8 and colour (1, 0.5, 0.25) turned -60
// degrees about x, so it shines along (0, -0.866, -0.5) with ray-traced
// shadows; the blocker's shadow, moved 0.577 towards -z, covers the ground
// wherever x < 0. No default light, no GI.
const char* const kScene = "setAttr defaultRenderGlobals.enableDefaultLight 0;\n"
                           "createNode transform -n bakeCam;\n"
                           "setAttr bakeCam.translate 0 5 0;\n"
                           "setAttr bakeCam.rotate -90 0 0;\n"
                           "createNode camera -n bakeCamShape -p bakeCam;\n"
                           "polyPlane -w 2 -h 2 -sx 4 -sy 4 -n ground;\n"
                           "polyPlane -w 1.5 -h 4 -sx 1 -sy 1 -n blocker;\n"
                           "setAttr blocker.translate -0.75 1 0;\n"
                           "createNode lambert -n groundMat;\n"
                           "setAttr groundMat.color 0.5 0.5 0.5;\n"
                           "setAttr groundMat.diffuse 0.8;\n"
                           "sets -renderable true -noSurfaceShader true -empty -name groundSG;\n"
                           "connectAttr groundMat.outColor groundSG.surfaceShader;\n"
                           "sets -fe groundSG groundShape blockerShape;\n"
                           "createNode transform -n sun;\n"
                           "setAttr sun.rotate -60 0 0;\n"
                           "createNode directionalLight -n sunShape -p sun;\n"
                           "setAttr sunShape.intensity 0.8;\n"
                           "setAttr sunShape.color 1 0.5 0.25;\n"
                           "setAttr sunShape.useRayTraceShadows 1;\n"
                           "createNode kxrOptionsNode -n NimbalRenderOptions;\n"
                           "setAttr NimbalRenderOptions.aaMinSampleRate 0;\n"
                           "setAttr NimbalRenderOptions.aaMaxSampleRate 0;\n"
                           "setAttr NimbalRenderOptions.autoThreads 0;\n"
                           "setAttr NimbalRenderOptions.renderThreads 2;\n";

// Lit ground: N.L x intensity x colour x albedo, with N.L = cos 30 degrees
// = 0.866025 and albedo 0.5 x 0.8 = 0.4:
// r 0.866025 x 0.8 x 1 x 0.4 = 0.277128, g x 0.5 = 0.138564, b x 0.25 = 0.069282.
const kx::Color kLit(0.277128f, 0.138564f, 0.069282f, 1.0f);
const kx::Color kShadow(0.0f, 0.0f, 0.0f, 1.0f);

class BakeShadowsHost : public ::testing::Test {
protected:
    void SetUp() override {
        workspace = fs::temp_directory_path() / ("nimbal-bake-shadows-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(workspace / "maps");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(workspace, ignored);
    }
    hosttest::HostRun run(const std::string& vel) {
        const fs::path script = workspace / "bake.vel";
        std::ofstream(script) << kScene << "setAttr defaultResolution.width " << kSize << ";\n"
                              << "setAttr defaultResolution.height " << kSize << ";\n"
                              << vel << "\n";
        return hosttest::runHost("--batch " + kNimbal + " " + script.string());
    }
    std::string maps() const { return (workspace / "maps").string(); }

    fs::path workspace;
};

void expectColor(const kx::Color& got, const kx::Color& want, const std::string& where) {
    EXPECT_NEAR(got.r, want.r, 2e-3f) << where;
    EXPECT_NEAR(got.g, want.g, 2e-3f) << where;
    EXPECT_NEAR(got.b, want.b, 2e-3f) << where;
}

struct ShadowCase {
    const char* name;
    std::string flags; // what the bake line adds for its shadows
    bool shadowed;
};

const std::vector<ShadowCase> kShadowCases = {
    {"-sh 1", "-sh 1", true},
    {"-shadows true", "-shadows true", true},
    {"-sh 0", "-sh 0", false},
    {"no flag", "", false},
    // The bake scripts pass a layer's value under the flag of its name.
    {"a new bake layer's shadows", "-bl shadowLayer -shadows $layerShadows", true},
};

// A bake layer as the bake scripts find it, its shadows value in a variable.
const std::string kLayer = "createNode kxrBakeLayer -n shadowLayer;\n"
                           "int $layerShadows = `getAttr shadowLayer.shadows`;\n";

// What a bake left on the ground: the colour at each place it was sampled,
// with the place's x.
struct GroundSample {
    float x;
    kx::Color color;
};

// The texture bake's texels: column i holds u = (i + 0.5) / 16, x = 2u - 1.
std::vector<GroundSample> texelsOf(const fs::path& file) {
    const testsupport::ExrImage image = testsupport::readExrImage(file.string());
    std::vector<GroundSample> out;
    if (image.width != kSize || image.height != kSize) return out;
    for (const int y : {1, 7, 14})
        for (const int x : {1, 5, 10, 14})
            out.push_back({2.0f * (static_cast<float>(x) + 0.5f) / kSize - 1.0f, image.at(x, y)});
    return out;
}

// The vertex bake's cloud: one sample per face vertex, at its position.
std::vector<GroundSample> verticesOf(const fs::path& file) {
    kx::FloatArrayPointCloud cloud(4);
    bool read = false;
    (void)testsupport::captureOutput([&] { read = kx::readPointCloudFile(file.string(), cloud); });
    std::vector<GroundSample> out;
    if (!read) return out;
    for (const kx::PointSample* s : cloud.getSamples()) {
        const auto* sample = static_cast<const kx::FloatArrayPointSample*>(s);
        if (sample->size < 3) return {};
        out.push_back({sample->position.x, kx::Color(sample->values[0], sample->values[1], sample->values[2], 1.0f)});
    }
    return out;
}

struct BakeCommand {
    const char* name;
    std::string line; // the bake of the ground into maps/, before its shadows flags
    std::string file;
    std::vector<GroundSample> (*read)(const fs::path&);
};

TEST_F(BakeShadowsHost, EveryBakeIsShadowedExactlyWhenItsShadowsAreOn) {
    const std::vector<BakeCommand> commands = {
        {"texture bake",
         "kxrTextureBakeCmd -t ground -c bakeCam -w 16 -h 16 -ed 0 -blf 0 -d \"" + maps() +
             "\" -fn \"$s_$p.$e\" -ff 2 -fullShading 1 ",
         "groundShape_beauty.exr", texelsOf},
        {"vertex bake",
         "kxrVertexBakeCmd -t ground -c bakeCam -sf 1 -scs 0 -d \"" + maps() + "\" -fn \"$s_$p.pc\" -fullShading 1 ",
         "groundShape_beauty.pc", verticesOf},
    };
    for (const BakeCommand& command : commands) {
        for (const ShadowCase& c : kShadowCases) {
            SCOPED_TRACE(std::string(command.name) + ", " + c.name);
            const fs::path file = workspace / "maps" / command.file;
            fs::remove(file);
            const hosttest::HostRun result = run(kLayer + command.line + c.flags + ";");
            ASSERT_EQ(result.exitCode, 0) << result.output;
            const std::vector<GroundSample> samples = command.read(file);
            ASSERT_FALSE(samples.empty()) << result.output;
            for (const GroundSample& s : samples) {
                // The places on the shadow's edge (the vertices at x = 0) are
                // left out; under the blocker is x < 0.
                if (std::fabs(s.x) < 0.25f) continue;
                const bool shadowed = c.shadowed && s.x < 0.0f;
                expectColor(s.color, shadowed ? kShadow : kLit, "x " + std::to_string(s.x));
            }
        }
    }
}

struct LayerNameCase {
    const char* name;
    std::string flag;
    std::string prefix; // of the file written
    bool warned;        // that no bake layer node has the name
};

// "$b" is the bake layer name as given: a kxrBakeLayer node's name, or any
// other text, which is only warned about.
TEST_F(BakeShadowsHost, EveryBakeNamesItsFileAfterTheBakeLayerNameGivenNodeOrNot) {
    const std::vector<BakeCommand> commands = {
        {"texture bake",
         "kxrTextureBakeCmd -t ground -c bakeCam -w 16 -h 16 -ed 0 -blf 0 -d \"" + maps() +
             "/\" -fn \"$b_$p.$e\" -ff 2 -fullShading 1 ",
         "_beauty.exr", texelsOf},
        {"vertex bake",
         "kxrVertexBakeCmd -t ground -c bakeCam -sf 1 -scs 0 -d \"" + maps() + "/\" -fn \"$b_$p.pc\" -fullShading 1 ",
         "_beauty.pc", verticesOf},
    };
    const std::vector<LayerNameCase> cases = {
        {"a name with no node", "-bl takeA", "takeA", true},
        {"a bake layer node", "-bl shadowLayer", "shadowLayer", false},
        {"a node of another type", "-bakeLayer ground", "ground", true},
        {"no name", "", "", false},
    };
    const std::string warning = "No kxrBakeLayer node is named ";
    for (const BakeCommand& command : commands) {
        for (const LayerNameCase& c : cases) {
            SCOPED_TRACE(std::string(command.name) + ", " + c.name);
            fs::remove_all(workspace / "maps");
            fs::create_directories(workspace / "maps");
            const hosttest::HostRun result = run(kLayer + command.line + c.flag + ";");
            ASSERT_EQ(result.exitCode, 0) << result.output;
            const fs::path file = workspace / "maps" / (c.prefix + command.file);
            ASSERT_TRUE(fs::exists(file)) << file << "\n" << result.output;
            EXPECT_EQ(std::distance(fs::directory_iterator(workspace / "maps"), fs::directory_iterator{}), 1)
                << result.output;
            // The bake itself is the same whatever its name: lit ground.
            const std::vector<GroundSample> samples = command.read(file);
            ASSERT_FALSE(samples.empty()) << result.output;
            expectColor(samples.front().color, kLit, "first sample");
            EXPECT_EQ(result.output.find(warning + c.prefix + ": the name is used as given for $b") != std::string::npos,
                      c.warned)
                << result.output;
            EXPECT_EQ(result.output.find("[ERROR]"), std::string::npos) << result.output;
        }
    }
}

} // namespace

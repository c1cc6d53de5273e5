// Shading networks with a cycle under vexa-host: a texture fed by its own
// output, rings of two and three utility nodes, a material feeding its own
// colour or transparency, a ramp fed back through a reverse, and a component
// of a texture's output fed into a component of its input. Each used to
// recurse without end at the first shaded sample and kill the host. Now the
// input that closes the cycle is rendered as if unconnected, at the value
// the host has for it, with one WARNING naming the connection's plugs, and
// the interactive render, the batch render, the texture bake and the vertex
// bake all complete with the colour worked out from that value.
//
// The host computes no shading node, so an input fed by an output holds that
// output's stored value, (0, 0, 0) for every output used here. The stage is
// a plane lit head-on by a white light of intensity 1: each result is the
// lambert's colour times its diffuse 0.8 (plus its incandescence).
#include "HostTestSupport.h"
#include "support/CapturedOutput.h"
#include "support/ExrTestImage.h"

#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kNimbal = NIMBAL_PLUGIN;
const std::string kStage = std::string(TEST_SCENES) + "/stage.vel";

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

struct Rgb {
    float r, g, b;
};

struct CycleCase {
    const char* name;
    std::string network; // VEL that builds the network feeding mat
    std::string closing; // the connection the renderer cuts, "source to input"
    Rgb want;
};

// lambert mat on the stage plane, after each case's network.
const std::string kMaterial = "createNode lambert -n mat;\n";
const std::string kAssign = "sets -renderable true -noSurfaceShader true -empty -name matSG;\n"
                            "connectAttr mat.outColor matSG.surfaceShader;\n"
                            "sets -fe matSG stageShape;\n";

const std::vector<CycleCase> kCases = {
    // Contrast 0 mixes the two colours half and half everywhere:
    // (0 + (0.5, 0.25, 1)) / 2 x 0.8.
    {"a texture fed by its own output",
     "createNode checker -n chk;\n"
     "setAttr chk.contrast 0;\n"
     "setAttr chk.color2 0.5 0.25 1;\n"
     "connectAttr chk.outColor chk.color1;\n"
     "connectAttr chk.outColor mat.color;\n",
     "chk.outColor to chk.color1", {0.2f, 0.1f, 0.4f}},
    // Followed from mat: a.output, a.input1 <- b.output, b.input1 <- a.output
    // is still being followed. b: 0 ^ 0 = 1; a: 1 x (0.5, 0.25, 1).
    {"two multiplyDivide nodes in a ring",
     "createNode multiplyDivide -n a;\n"
     "createNode multiplyDivide -n b;\n"
     "setAttr a.input2 0.5 0.25 1;\n"
     "setAttr b.operation 3;\n"
     "setAttr b.input2 0 0 0;\n"
     "connectAttr a.output b.input1;\n"
     "connectAttr b.output a.input1;\n"
     "connectAttr a.output mat.color;\n",
     "a.output to b.input1", {0.4f, 0.2f, 0.8f}},
    // a.input1 <- c.output3D, c.input3D[0] <- b.output, b.input <- a.output:
    // b gives 1 - 0 = 1, c adds (0, -0.25, -0.5), a halves (1, 0.75, 0.5).
    {"three nodes in a ring",
     "createNode multiplyDivide -n a;\n"
     "createNode reverse -n b;\n"
     "createNode plusMinusAverage -n c;\n"
     "setAttr a.input2 0.5 0.5 0.5;\n"
     "setAttr c.input3D[1] 0 -0.25 -0.5;\n"
     "connectAttr a.output b.input;\n"
     "connectAttr b.output c.input3D[0];\n"
     "connectAttr c.output3D a.input1;\n"
     "connectAttr a.output mat.color;\n",
     "a.output to b.input", {0.4f, 0.3f, 0.2f}},
    // The colour is black; the incandescence shows.
    {"a material's colour fed by its own output",
     "setAttr mat.incandescence 0.25 0.5 0.125;\n"
     "connectAttr mat.outColor mat.color;\n",
     "mat.outColor to mat.color", {0.25f, 0.5f, 0.125f}},
    // Opaque: (0.5, 0.25, 1) x 0.8.
    {"a material's transparency fed by its own colour",
     "setAttr mat.color 0.5 0.25 1;\n"
     "connectAttr mat.outColor mat.transparency;\n",
     "mat.outColor to mat.transparency", {0.4f, 0.2f, 0.8f}},
    // The ramp's one entry is rev.output = 1 - 0: white.
    {"a ramp fed back through a reverse",
     "createNode ramp -n rmp;\n"
     "createNode reverse -n rev;\n"
     "connectAttr rev.output rmp.colorEntryList[0].color;\n"
     "connectAttr rmp.outColor rev.input;\n"
     "connectAttr rmp.outColor mat.color;\n",
     "rmp.outColor to rev.input", {0.8f, 0.8f, 0.8f}},
    // color1 (1, 1, 1) with its red from outColorR = 0, mixed half and half
    // with black: (0, 0.5, 0.5) x 0.8.
    {"a component of a texture's output into a component of its input",
     "createNode checker -n chk;\n"
     "setAttr chk.contrast 0;\n"
     "connectAttr chk.outColorR chk.color1R;\n"
     "connectAttr chk.outColor mat.color;\n",
     "chk.outColorR to chk.color1R", {0.0f, 0.4f, 0.4f}},
};

// What a run left on the stage: the colours of its samples.
using Reader = std::function<std::vector<kx::Color>(const fs::path&)>;

std::vector<kx::Color> pixelsOf(const fs::path& file) { return testsupport::readExrImage(file.string()).pixels; }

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

struct Command {
    const char* name;
    std::string line;    // run after the network, in `folder`'s workspace
    std::string options; // vexa-host's own
    std::string file;    // what it writes, below the workspace
    Reader read;
};

class ShadingCycleHost : public ::testing::Test {
protected:
    void SetUp() override {
        workspace = fs::temp_directory_path() / ("nimbal-shading-cycle-" + std::to_string(getpid()));
        fs::remove_all(workspace);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(workspace);
    }

    fs::path workspace;
};

TEST_F(ShadingCycleHost, TheInputClosingACycleIsRenderedUnconnectedWithOneWarning) {
    const std::string maps = (workspace / "maps").string();
    const std::vector<Command> commands = {
        {"interactive render", "kxrRenderCmd -camera topCam -resolution 64 64 -frame 1;", "",
         "images/stage_masterLayer.0001.exr", pixelsOf},
        {"batch render", "kxrBatchRenderCmd;", "--batch", "images/stage_masterLayer.0001.exr", pixelsOf},
        {"texture bake",
         "kxrTextureBakeCmd -t stage -c topCam -w 64 -h 64 -ed 0 -blf 0 -d \"" + maps +
             "\" -fn \"$s_$p.$e\" -ff 2 -fullShading 1;",
         "--batch", "maps/stageShape_beauty.exr", pixelsOf},
        {"vertex bake",
         "kxrVertexBakeCmd -t stage -c topCam -sf 1 -scs 0 -d \"" + maps + "\" -fn \"$s_$p.pc\" -fullShading 1;",
         "--batch", "maps/stageShape_beauty.pc", verticesOf},
    };
    for (const CycleCase& c : kCases) {
        for (const Command& command : commands) {
            SCOPED_TRACE(std::string(c.name) + ", " + command.name);
            fs::remove_all(workspace);
            fs::create_directories(workspace / "maps");
            const fs::path script = workspace / "cycle.vel";
            std::ofstream(script) << hosttest::batchRenderOptions(workspace.string(), 2)
                                  << "setAttr NimbalRenderOptions.inputGammaCorrection 0;\n"
                                  << kMaterial << c.network << kAssign << command.line << "\n";
            const hosttest::HostRun run = hosttest::runHost(command.options + " " + kNimbal + " " + kStage +
                                                            " -c 'source \"" + script.string() + "\"'");
            ASSERT_EQ(run.exitCode, 0) << run.output;
            // The host warns once, when the connection closing the loop is made.
            EXPECT_EQ(countOf(run.output, "// Warning: The connection from '"), 1) << run.output;
            EXPECT_EQ(countOf(run.output, "closes a cycle"), 2) << run.output;
            const std::string warning = "[WARNING]  The connection from " + c.closing +
                                        " closes a cycle in the shading network";
            EXPECT_EQ(countOf(run.output, warning), 1) << run.output;
            EXPECT_EQ(countOf(run.output, "[WARNING]"), 1) << run.output;
            const std::vector<kx::Color> samples = command.read(workspace / command.file);
            ASSERT_FALSE(samples.empty()) << run.output;
            for (const kx::Color& s : samples) {
                ASSERT_NEAR(s.r, c.want.r, 2e-3f);
                ASSERT_NEAR(s.g, c.want.g, 2e-3f);
                ASSERT_NEAR(s.b, c.want.b, 2e-3f);
            }
        }
    }
}

} // namespace

// The occlusion sampler in its adaptive mode under vexa-host, on the main
// job's scene with every shape showing the sampler's visibility as grey: a
// render, a texture bake and a vertex bake, each filling the sampler's
// cache in its adaptive-occlusion prepass, each the same at one and four
// threads and close to what the plain sampler gathers at every point; and
// the cache file one run writes read by the next.
#include "HostTestSupport.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "support/CapturedOutput.h"
#include "support/ExrTestImage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kNimbal = NIMBAL_PLUGIN;
const std::string kMainScene = std::string(HOST_SCENES) + "/main.vel";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sampler on every shape, black where closed and white where open: the
// shown grey is the visibility. Adaptive with the node's default accuracy
// and smoothing; 128 rays a gather within 2 units.
std::string occlusionNetwork(bool adaptive, const std::string& more) {
    return std::string("createNode kxrOccSampler -n occ;\n") +
           "setAttr occ.enableAdaptiveSampling " + (adaptive ? "1" : "0") + ";\n"
           "setAttr occ.minSamples 128;\nsetAttr occ.maxSamples 128;\nsetAttr occ.maxDistance 2;\n"
           "setAttr occ.minColor 0 0 0;\nsetAttr occ.maxColor 1 1 1;\n" + more +
           "createNode surfaceShader -n occShader;\n"
           "connectAttr occ.outColor occShader.outColor;\n"
           "sets -renderable true -noSurfaceShader true -empty -name occSG;\n"
           "connectAttr occShader.outColor occSG.surfaceShader;\n"
           "sets -fe occSG floorShape;\nsets -fe occSG cubeShape;\nsets -fe occSG bakeTargetShape;\n"
           "sets -fe occSG pyramidShape;\n";
}

enum class Kind { Render, TextureBake, VertexBake };

struct Result {
    std::vector<float> values; // the grey of every pixel, texel or vertex
    std::string output;
};

class AdaptiveOcclusionHost : public ::testing::Test {
protected:
    void SetUp() override {
        workspace = fs::temp_directory_path() / ("nimbal-adaptive-occlusion-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(workspace);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(workspace, ignored);
    }

    // The main scene at 40 x 30 seen by its camera alone (32 x 32 texture
    // maps), one sample per pixel, on `threads` threads, with the network
    // and `more` on the sampler, run as `kind` with `project` (below the
    // workspace; a new one when empty) as the project folder.
    Result run(Kind kind, bool adaptive, int threads, const std::string& more = "", std::string project = "") {
        if (project.empty()) project = "run" + std::to_string(runs++);
        const fs::path folder = workspace / project;
        fs::create_directories(folder);
        std::string command;
        switch (kind) {
        case Kind::Render: command = "kxrBatchRenderCmd;"; break;
        case Kind::TextureBake:
            command = "kxrTextureBakeCmd -t bakeTarget -c mainCam -w 32 -h 32 -d \"" + folder.string() +
                      "/\" -fn \"$s_$p.$e\" -ff 2 -fullShading 1;";
            break;
        case Kind::VertexBake:
            command = "kxrVertexBakeCmd -t bakeTarget -c mainCam -d \"" + folder.string() +
                      "\" -sf 1 -fn \"$s.pc\" -scs 0 -fullShading 1;";
            break;
        }
        const std::string script = "source \"" + kMainScene + "\";\n" +
                                   hosttest::batchRenderOptions(folder.string(), threads) +
                                   "setAttr NimbalRenderOptions.inputGammaCorrection 0;\n"
                                   "setAttr defaultRenderGlobals.endFrame 1;\n"
                                   "setAttr defaultResolution.width 40;\n"
                                   "setAttr defaultResolution.height 30;\n"
                                   "setAttr perspShape.renderable 0;\n"
                                   "setAttr mainCamShape.renderable 1;\n"
                                   // Off the floor: a point where surfaces touch sees
                                   // nothing from under them, and its open sample would
                                   // spread over its closed neighbours.
                                   "setAttr bakeTarget.translate 0.4 1.0 -0.4;\n" +
                                   occlusionNetwork(adaptive, more) + command + "\n";
        const fs::path path = folder / "job.vel";
        std::ofstream(path) << script;
        const hosttest::HostRun host = hosttest::runHost("--batch " + kNimbal + " " + path.string());
        Result result{{}, host.output};
        EXPECT_EQ(host.exitCode, 0) << host.output;
        if (kind == Kind::VertexBake) {
            kx::FloatArrayPointCloud cloud(4);
            bool read = false;
            (void)testsupport::captureOutput(
                [&] { read = kx::readPointCloudFile((folder / "bakeTargetShape.pc").string(), cloud); });
            EXPECT_TRUE(read) << host.output;
            for (const kx::PointSample* s : cloud.getSamples())
                result.values.push_back(static_cast<const kx::FloatArrayPointSample*>(s)->values[0]);
            return result;
        }
        const fs::path image = kind == Kind::Render ? findExr(folder / "images") : folder / "bakeTargetShape_beauty.exr";
        const testsupport::ExrImage exr = testsupport::readExrImage(image.string());
        for (const auto& p : exr.pixels) result.values.push_back(p.r);
        EXPECT_FALSE(result.values.empty()) << image << "\n" << host.output;
        return result;
    }

    // The one EXR a render wrote under `where`.
    static fs::path findExr(const fs::path& where) {
        if (fs::exists(where))
            for (const auto& entry : fs::recursive_directory_iterator(where))
                if (entry.path().extension() == ".exr") return entry.path();
        ADD_FAILURE() << "no image under " << where;
        return {};
    }

    fs::path workspace;
    int runs = 0;
};

struct KindCase {
    const char* name;
    Kind kind;
    const char* prepass; // the command the run statistics list
};

// Each kind's prepass fills the cache before anything is shaded, and what
// a layer adds is stored only when it ends, so every value depends only on
// the scene and the settings: the same at one and four threads. The cache
// interpolates what the plain sampler gathers at every point: within 0.05
// on average and 0.25 at any point. Both gather 128 rays, whose visibility
// has a standard deviation of at most sqrt(0.25 / 128) = 0.044 per point;
// the rest is the interpolation error of the node's accuracy 1 across the
// contact shadows, where the visibility falls by up to 1 over a sample's
// radius.
TEST_F(AdaptiveOcclusionHost, PrepassFillsTheCacheTheSameAtAnyThreadCountAndNearThePlainSampler) {
    const KindCase cases[] = {
        {"render", Kind::Render, "Ambient Occlusion Prepass (Frame)"},
        {"texture bake", Kind::TextureBake, "Ambient Occlusion Prepass (Frame)"},
        {"vertex bake", Kind::VertexBake, "Ambient Occlusion Prepass (Vertex)"},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result one = run(c.kind, true, 1);
        const Result four = run(c.kind, true, 4);
        const Result plain = run(c.kind, false, 4);
        // The run statistics list it as the GI prepass's command.
        EXPECT_TRUE(contains(one.output, std::string("Command 1: ") + c.prepass)) << one.output;
        EXPECT_FALSE(contains(plain.output, "Ambient Occlusion Prepass")) << plain.output;
        EXPECT_FALSE(contains(one.output, "rror")) << one.output;
        ASSERT_FALSE(one.values.empty());
        EXPECT_EQ(one.values, four.values);
        ASSERT_EQ(one.values.size(), plain.values.size());
        double sum = 0.0;
        float worst = 0.0f;
        size_t occluded = 0;
        for (size_t k = 0; k < one.values.size(); ++k) {
            const float d = std::fabs(one.values[k] - plain.values[k]);
            sum += d;
            worst = std::max(worst, d);
            occluded += plain.values[k] < 0.9f ? 1 : 0;
        }
        EXPECT_LT(sum / static_cast<double>(one.values.size()), 0.05);
        EXPECT_LT(worst, 0.25f);
        // The scene has occlusion to show: contact shadows around the
        // objects.
        EXPECT_GT(occluded, 0u);
    }
}

// "Overwrite" writes the cache under the project's nimbal/occMaps/ as the
// render ends, making that folder in a project that lacks it; "Reuse" reads
// it as the next job starts, so its prepass finds every point covered,
// gathers nothing and renders the same image.
TEST_F(AdaptiveOcclusionHost, CacheFileWrittenByOneRunIsReadByTheNext) {
    fs::create_directories(workspace / "project");
    const fs::path file = workspace / "project" / "nimbal" / "occMaps" / "scene.occ";
    const std::string named = "setAttr -type \"string\" occ.file \"scene.occ\";\n";
    const Result written = run(Kind::Render, true, 2, "setAttr occ.useFile 1;\n" + named, "project");
    ASSERT_TRUE(fs::exists(file)) << written.output;
    EXPECT_GT(fs::file_size(file), 0u);
    const Result read = run(Kind::Render, true, 2, "setAttr occ.useFile 2;\n" + named, "project");
    EXPECT_EQ(read.values, written.values) << read.output;
    EXPECT_FALSE(contains(read.output, "Adaptive Occlusion - Rays")) << read.output;
}

} // namespace

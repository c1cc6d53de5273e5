// The occlusion sampler and occlusion data blocks over host nodes of the
// plug-in's types, prepared against traced scenes with known occlusion:
// values per output mode, the choice of integrator, the run's handlers, the
// occlusion cache file and the shading context left as found.
#include "convert/BlockClassRegistry.h"
#include "convert/ShaderLinkContext.h"
#include "convert/VexaMaterialConverter.h"
#include "convert/VexaShaderConverter.h"
#include "convert/materials/UtilityBlocks.h"
#include "convert/ownnodes/OcclusionNodes.h"
#include "convert/ownnodes/OwnNodeBlocks.h"
#include "shading/ImplicitNode.h"
#include "shading/ShaderBlock.h"
#include "shading/ShaderNode.h"
#include "support/CapturedOutput.h"
#include "support/ShaderContextFixture.h"

#include "OwnNodeRegistry.h"

#include "gi/GISceneSupport.h"
#include "vexahost/Session.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using giscene::V3;

using owntest::ownRegistry;

using giscene::squareFormFactor;
using sctest::expectColorNear;

class OccNodes : public giscene::GIScene {
protected:
    void SetUp() override {
        vexahost::Session::clearFailures();
        vexahost::Session::resetScene();
        vexahost::Session::clearRecords();
        kx::registerImplicitValues();
    }
    void TearDown() override {
        converter.reset();
        vexahost::Session::resetScene();
    }
    void vel(const std::string& text) {
        const VStatus s = vexahost::Session::run(text, nullptr);
        ASSERT_TRUE(s) << text << ": " << s.errorString();
    }
    // A sampler over the whole hemisphere with many rays, minColor red and
    // maxColor blue, then `settings`.
    void sampler(const std::string& name, const std::string& settings) {
        vel("createNode kxrOccSampler -n " + name + "; setAttr " + name + ".minSamples 1024; setAttr " + name +
            ".maxSamples 1024; setAttr " + name + ".minColor 1 0 0; setAttr " + name + ".maxColor 0 0 1;" + settings);
    }
    kx::ShaderLinkContext linkContext() {
        kx::ShaderLinkContext link;
        link.scene = &scene;
        link.gatherEvents = &events;
        link.giHandler = occlusionHandler.get();
        link.projectDir = &projectDir;
        link.blockName = "surface";
        return link;
    }
    // The linked and prepared "outColor" of host node `name`; null (and a
    // failure) when either step fails.
    kx::ShaderNode* prepared(const std::string& name, kx::ShaderLinkContext link) {
        if (!occlusionHandler) occlusionHandler = std::make_unique<kx::GlobalIlluminationHandler>(scene, defaults, &events);
        if (!link.giHandler) link.giHandler = occlusionHandler.get();
        kx::ShaderBlock* block = converter->getBlock(name);
        bool ok = block && block->link();
        (void)testsupport::captureOutput([&] { ok = ok && block->prepare(link); });
        EXPECT_TRUE(ok) << name;
        return ok ? block->getOutputNode("outColor") : nullptr;
    }
    kx::ShaderNode* prepared(const std::string& name) {
        if (!occlusionHandler) occlusionHandler = std::make_unique<kx::GlobalIlluminationHandler>(scene, defaults, &events);
        return prepared(name, linkContext());
    }
    // Evaluates `node` at the floor point under (x, y) and checks that the
    // context comes back as it went in.
    kx::Color floorColor(const kx::ShaderNode& node, bool secondary = false, float x = 0.0f, float y = 0.0f) {
        kx::ShaderContext& c = at(V3(x, y, 0.5f), V3(0, 0, -1));
        const V3 direction = c.ray->direction;
        const kx::Vec2<float> offset = c.uvOffset;
        const kx::Color result = secondary ? node.calcColorSecondary(c) : node.calcColor(c);
        EXPECT_EQ(c.normalOverride, nullptr);
        EXPECT_EQ(c.ray->direction, direction);
        EXPECT_EQ(c.uvOffset, offset);
        return result;
    }
    void addCeiling() {
        addFloor(20.0f);
        addQuad({V3(-1, -1, 1), V3(-1, 1, 1), V3(1, 1, 1), V3(1, -1, 1)});
    }
    // A wall at x = d, 20 high and 40 wide, facing the floor's origin.
    void addWall(float d) {
        addFloor(20.0f);
        addQuad({V3(d, -20, 0), V3(d, -20, 20), V3(d, 20, 20), V3(d, 20, 0)});
    }

    kx::GISettings defaults;
    std::unique_ptr<kx::GlobalIlluminationHandler> occlusionHandler;
    std::string projectDir;
    std::unique_ptr<kx::VexaShaderConverter> converter =
        std::make_unique<kx::VexaShaderConverter>(ownRegistry(), nullptr, 1.0f);
};

struct AnalyticCase {
    const char* scene;
    bool adaptive;
    float visibility;
};

class OccAnalytic : public OccNodes, public ::testing::WithParamInterface<AnalyticCase> {};

// Output 0 blends minColor to maxColor by the open fraction: exactly
// maxColor on an open floor, one minus the form factor under a ceiling and
// one half beside a high wall, for both integrators.
TEST_P(OccAnalytic, OcclusionMatchesTheAnalyticAnswer) {
    const AnalyticCase& c = GetParam();
    const std::string name = c.scene;
    if (name == "open") addFloor(20.0f);
    if (name == "ceiling") addCeiling();
    if (name == "corner") addWall(0.02f);
    (void)build();
    sampler("occ", std::string("setAttr occ.enableAdaptiveSampling ") + (c.adaptive ? "1" : "0"));
    const kx::ShaderNode* node = prepared("occ");
    ASSERT_NE(node, nullptr);
    const float v = c.visibility;
    // The plain integrator is exact on an open floor; the cache interpolates.
    const float tolerance = name != "open" ? 0.03f : c.adaptive ? 1e-6f : 0.0f;
    expectColorNear(floorColor(*node), kx::Color(1.0f - v, 0, v, 1), tolerance);
    expectColorNear(floorColor(*node, true), kx::Color(1.0f - v, 0, v, 1), tolerance);
}

INSTANTIATE_TEST_SUITE_P(Scenes, OccAnalytic,
                         ::testing::Values(AnalyticCase{"open", false, 1.0f}, AnalyticCase{"open", true, 1.0f},
                                           AnalyticCase{"ceiling", false, 1.0f - squareFormFactor(1.0f, 1.0f)},
                                           AnalyticCase{"ceiling", true, 1.0f - squareFormFactor(1.0f, 1.0f)},
                                           AnalyticCase{"corner", false, 0.5f}, AnalyticCase{"corner", true, 0.5f}),
                         [](const ::testing::TestParamInfo<AnalyticCase>& info) {
                             return std::string(info.param.scene) + (info.param.adaptive ? "Adaptive" : "Plain");
                         });

} // namespace

namespace {

// Only ambient occlusion without bent normals may use the adaptive cache,
// which registers a gather callback under the block being prepared; every
// sampler marks the gather handler in use.
TEST_F(OccNodes, AdaptiveSamplingOnlyWhereAllowed) {
    struct Case {
        bool adaptive;
        bool bendNormals;
        int type;
        size_t namedCallbacks;
    };
    const std::vector<Case> cases = {
        {true, false, 0, 1}, {false, false, 0, 0}, {true, true, 0, 0}, {true, false, 1, 0}};
    addFloor(20.0f);
    (void)build();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "occ" + std::to_string(i);
        sampler(name, "setAttr " + name + ".enableAdaptiveSampling " + (c.adaptive ? "1" : "0") + "; setAttr " + name +
                          ".bendNormals " + (c.bendNormals ? "1" : "0") + "; setAttr " + name + ".type " +
                          std::to_string(c.type));
        kx::GatherEventHandler gather;
        kx::ShaderLinkContext link = linkContext();
        link.gatherEvents = &gather;
        link.blockName = name;
        ASSERT_NE(prepared(name, link), nullptr);
        EXPECT_EQ(gather.getNamedGatherCallbackCount(), c.namedCallbacks) << "case " << i;
        EXPECT_TRUE(gather.hasGatherCallbacks) << "case " << i;
        // The sampler unregisters before `gather` goes.
        converter.reset();
        converter = std::make_unique<kx::VexaShaderConverter>(ownRegistry(), nullptr, 1.0f);
    }
}

TEST_F(OccNodes, AMissingRunHandlerFailsThePrepare) {
    addFloor(20.0f);
    (void)build();
    occlusionHandler = std::make_unique<kx::GlobalIlluminationHandler>(scene, defaults, &events);
    struct Case {
        bool giHandler;
        bool gatherEvents;
        bool adaptive;
        const char* message;
    };
    const std::vector<Case> cases = {{false, true, false, "no GI handler"},
                                     {true, false, true, "no gather event handler"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "occ" + std::to_string(i);
        sampler(name, "setAttr " + name + ".enableAdaptiveSampling " + (c.adaptive ? "1" : "0"));
        kx::ShaderLinkContext link = linkContext();
        link.giHandler = c.giHandler ? occlusionHandler.get() : nullptr;
        link.gatherEvents = c.gatherEvents ? &events : nullptr;
        kx::ShaderBlock* block = converter->getBlock(name);
        ASSERT_TRUE(block && block->link());
        bool ok = true;
        const std::string log = testsupport::captureOutput([&] { ok = block->prepare(link); });
        EXPECT_FALSE(ok) << "case " << i;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

// On an open floor (open fraction 1, bent normal straight up) with
// tangents +x and +y from the hit: the vector outputs in both spaces, the
// occlusion alpha and the environment blend.
TEST_F(OccNodes, OutputModesOnAnOpenFloor) {
    struct Case {
        const char* settings;
        kx::Color expected;
        float tolerance = 1e-4f;
    };
    const std::vector<Case> cases = {
        // Vectors without bent normals: the normal input, world space.
        {"setAttr o.output 1; setAttr o.coordSys 2", {0.5f, 0.5f, 1.0f, 1.0f}},
        // The bent normal of an open floor is up, up to sampling noise.
        {"setAttr o.output 1; setAttr o.coordSys 2; setAttr o.bendNormals 1", {0.5f, 0.5f, 1.0f, 1.0f}, 0.03f},
        // Tangent space: the normal is (0, 0, 1) in its own frame too.
        {"setAttr o.output 1; setAttr o.coordSys 0", {0.5f, 0.5f, 1.0f, 1.0f}},
        // Alpha: the luminance of maxColor (blue) when open.
        {"setAttr o.output 2; setAttr o.coordSys 2", {0.5f, 0.5f, 1.0f, 0.114f}},
        {"setAttr o.output 3; setAttr o.environment 0.5 0.25 1", {0, 0, 1.0f, 1.0f}},
        {"setAttr o.output 3; setAttr o.maxColor 1 1 1; setAttr o.environment 0.5 0.25 1", {0.5f, 0.25f, 1, 1}},
    };
    addFloor(20.0f);
    (void)build();
    for (size_t i = 0; i < cases.size(); ++i) {
        vexahost::Session::resetScene();
        converter = std::make_unique<kx::VexaShaderConverter>(ownRegistry(), nullptr, 1.0f);
        sampler("o", std::string("setAttr o.enableAdaptiveSampling 0;") + cases[i].settings);
        const kx::ShaderNode* node = prepared("o");
        ASSERT_NE(node, nullptr);
        SCOPED_TRACE("case " + std::to_string(i));
        expectColorNear(floorColor(*node), cases[i].expected, cases[i].tolerance);
        expectColorNear(floorColor(*node, true), cases[i].expected, cases[i].tolerance);
    }
}

TEST(OcclusionCachePath, JoinsTheProjectFolderAndTheFile) {
    EXPECT_EQ(kx::occlusionCachePath("/p/", "floor.occ"), "/p/nimbal/occMaps/floor.occ");
    EXPECT_EQ(kx::occlusionCachePath("", "floor.occ"), "nimbal/occMaps/floor.occ");
    EXPECT_EQ(kx::occlusionCachePath("/p/", ""), "");
    // The converter's project folder ends in "/" however the host gave it.
    for (const char* given : {"/p", "/p/"}) {
        const kx::VexaMaterialConverter materials(ownRegistry(), nullptr, 1.0f, given);
        EXPECT_EQ(materials.getProjectDir(), "/p/") << given;
    }
    const kx::VexaMaterialConverter none(ownRegistry(), nullptr, 1.0f, "");
    EXPECT_EQ(none.getProjectDir(), "");
}

// An adaptive sampler set to overwrite saves its cache under the project's
// occlusion folder at the end of the job; one set to reuse loads it at the
// start of the next and answers with identical values.
TEST_F(OccNodes, OcclusionFileIsWrittenThenReused) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("nimbal-occ-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "nimbal" / "occMaps");
    projectDir = root.string() + "/";
    addCeiling();
    (void)build();
    const std::vector<std::pair<float, float>> points = {{0, 0}, {0.3f, 0.1f}, {-0.5f, 0.4f}, {2.0f, 2.0f}};

    std::vector<kx::Color> first;
    {
        sampler("save", "setAttr save.useFile 1; setAttr save.file -type \"string\" \"ceiling.occ\"");
        const kx::ShaderNode* node = prepared("save");
        ASSERT_NE(node, nullptr);
        for (const auto& [x, y] : points) (void)floorColor(*node, false, x, y);
        // Now every point is answered from the cache.
        for (const auto& [x, y] : points) first.push_back(floorColor(*node, false, x, y));
        (void)testsupport::captureOutput([&] { events.fireEvent(kx::GatherEventHandler::kJobTeardown); });
    }
    EXPECT_TRUE(std::filesystem::exists(root / "nimbal" / "occMaps" / "ceiling.occ"));
    converter = std::make_unique<kx::VexaShaderConverter>(ownRegistry(), nullptr, 1.0f);

    sampler("load", "setAttr load.useFile 2; setAttr load.file -type \"string\" \"ceiling.occ\"");
    const kx::ShaderNode* node = prepared("load");
    ASSERT_NE(node, nullptr);
    (void)testsupport::captureOutput([&] { events.fireEvent(kx::GatherEventHandler::kJobSetup); });
    for (size_t i = 0; i < points.size(); ++i) {
        const kx::Color again = floorColor(*node, false, points[i].first, points[i].second);
        EXPECT_EQ(again.r, first[i].r) << i;
        EXPECT_EQ(again.b, first[i].b) << i;
    }
    std::filesystem::remove_all(root);
}

// Occlusion data: the environment along the shading normal (constant bent
// normal) or the decoded bent normal, times the occlusion input.
TEST_F(OccNodes, OcclusionDataLightsTheEnvironmentWithStoredOcclusion) {
    addFloor(20.0f);
    (void)build();
    vel("createNode kxrOccData -n od; setAttr od.occlusion 0.5; setAttr od.environment 0.5 1 0.25");
    const kx::ShaderNode* node = prepared("od");
    ASSERT_NE(node, nullptr);
    // A constant colour input has alpha 0, so the product's alpha is 0.
    expectColorNear(floorColor(*node), kx::Color(0.25f, 0.5f, 0.125f, 0.0f), 1e-6f);
    expectColorNear(floorColor(*node, true), kx::Color(0.25f, 0.5f, 0.125f, 0.0f), 1e-6f);
}

// The environment an occlusion data node looks up is asked along its
// direction: seen through the ray the environment input reads.
TEST_F(OccNodes, OcclusionDataLooksAlongTheShadingNormalForAConstantBentNormal) {
    addFloor(20.0f);
    (void)build();
    vel("createNode kxrOccData -n od; setAttr od.occlusion 1; createNode samplerInfo -n si;"
        "connectAttr si.rayDirection od.environment");
    const kx::ShaderNode* node = prepared("od");
    ASSERT_NE(node, nullptr);
    const kx::Color seen = floorColor(*node);
    EXPECT_NEAR(std::fabs(seen.b), 1.0f, 1e-5f);
    EXPECT_NEAR(seen.r, 0.0f, 1e-5f);
    EXPECT_NEAR(seen.g, 0.0f, 1e-5f);
}

} // namespace

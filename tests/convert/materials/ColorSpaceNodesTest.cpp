// The colour-space and sampling blocks: HSV conversions, luminance, the
// luminance of the light reaching a surface over engine lights, and the
// sampler-info node's outputs through its base block.
#include "UtilityTest.h"

#include "lights/LightLoop.h"
#include "lights/LightSource.h"
#include "scene/LightManager.h"

#include <string>
#include <vector>

namespace {

using utilitytest::expectColor;
using utilitytest::UtilityTest;
using utilitytest::V3;
using utilitytest::zeroContext;

using ColorSpaceNodes = UtilityTest;

// Each input is a constant written by setAttr, so the primary and secondary evaluations and both
// bounds must agree on one colour. Pure red comes out at hue 360, not 0, while the way back
// accepts 0 and 360 alike as red. Grey has no hue, and gives hue 0 with saturation 0.
TEST_F(ColorSpaceNodes, RgbAndHsvConvertWithRedAtHue360) {
    struct Case {
        const char* type;
        V3 in;
        kx::Color expected;
    };
    const std::vector<Case> cases = {
        {"rgbToHsv", {1, 0, 0}, {360, 1, 1, 1}},    {"rgbToHsv", {0, 1, 0}, {120, 1, 1, 1}},
        {"rgbToHsv", {0.5f, 0.5f, 0.5f}, {0, 0, 0.5f, 1}}, {"hsvToRgb", {120, 1, 1}, {0, 1, 0, 1}},
        {"hsvToRgb", {0, 1, 1}, {1, 0, 0, 1}},       {"hsvToRgb", {360, 1, 0.5f}, {0.5f, 0, 0, 1}},
        // Outside the sectors: black with alpha 1.
        {"hsvToRgb", {500, 1, 1}, {0, 0, 0, 1}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const bool toHsv = std::string(c.type) == "rgbToHsv";
        // The index makes each node name unique (cs0, cs1 and so on), since all the cases live in
        // the same host scene.
        const std::string name = "cs" + std::to_string(i);
        const std::string in = toHsv ? ".inRgb " : ".inHsv ";
        vel("createNode " + std::string(c.type) + " -n " + name + "; setAttr " + name + in + std::to_string(c.in.x) +
            " " + std::to_string(c.in.y) + " " + std::to_string(c.in.z));
        const kx::ShaderNode& out = output(name, toHsv ? "outHsv" : "outRgb");
        // Names the case in any failure reported below, where four checks share one loop body.
        SCOPED_TRACE("case " + std::to_string(i));
        expectColor(out.calcColor(zeroContext()), c.expected, 1e-4f);
        expectColor(out.calcColorSecondary(zeroContext()), c.expected, 1e-4f);
        expectColor(out.minColor(), c.expected, 1e-4f);
        expectColor(out.maxColor(), c.expected, 1e-4f);
    }
}

// The reverse node turns 0 1 1 into 1 0 0, so the converter gets red through a connection instead
// of a set value, and hue 360 is expected again.
TEST_F(ColorSpaceNodes, RgbToHsvIgnoresTheInputAlpha) {
    // A vector fed colour has alpha 0; the HSV colour's alpha is 1.
    vel("createNode reverse -n rv; setAttr rv.input 0 1 1; createNode rgbToHsv -n hsv; connectAttr rv.output hsv.inRgb");
    expectColor(output("hsv", "outHsv").calcColor(zeroContext()), kx::Color(360, 1, 1, 1), 1e-4f);
}

TEST_F(ColorSpaceNodes, LuminanceOfWhiteIsExactlyOne) {
    vel("createNode luminance -n white; setAttr white.value 1 1 1;"
        "createNode luminance -n green; setAttr green.value 0 1 0");
    const kx::ShaderNode& white = output("white", "outValue");
    // EXPECT_EQ allows no tolerance, so a weighted sum that rounds to just under one fails here.
    EXPECT_EQ(white.calcFloat(zeroContext()), 1.0f);
    EXPECT_EQ(white.calcFloatSecondary(zeroContext()), 1.0f);
    EXPECT_EQ(white.minFloat(), 1.0f);
    // With red and blue at zero, just the green weight is left: 1 * 0.587.
    EXPECT_FLOAT_EQ(output("green", "outValue").calcFloat(zeroContext()), 0.587f);
}

TEST_F(ColorSpaceNodes, SamplerInfoAnswersThroughItsBaseBlock) {
    vel("createNode samplerInfo -n si");
    kx::ShaderBlock* si = block("si");
    // ASSERT ends the test here, because the lines below dereference the block.
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->getTypeCode(), 21);
    ASSERT_TRUE(si->link());
    for (const char* name : {"facingRatio", "flippedNormal", "pointWorld", "pointCamera", "normalCamera",
                             "rayDirection", "tangentUWorld"})
        EXPECT_NE(si->getOutputNode(name), nullptr) << name;
    // The hit is built with a facing ratio of 0.6, which the node has to hand back through the
    // context.
    utilitytest::Hit slant(0.6f);
    EXPECT_NEAR(si->getOutputNode("facingRatio")->calcFloat(slant.context()), 0.6f, 1e-6f);
    // An attribute without an input channel has no output: linking to it
    // fails with the link error.
    kx::ShaderNode* missing = nullptr;
    const std::string log = logOf([&] { missing = kx::ShaderNode::linkFloatInput("outReflectance", *si); });
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(log.find("Link Error: Input outReflectance not found in si"), std::string::npos) << log;
}

// A directional engine light: its colour everywhere, its cosine N · -travel.
class DirectionalTestLight final : public kx::LightSource {
public:
    // The travel direction is normalised once here, so getCosine is a true cosine for a unit
    // normal and getDirection returns a unit vector.
    DirectionalTestLight(uint32_t id, const V3& travel, const kx::Color& color)
        : LightSource("directional" + std::to_string(id), id), travel(vec3Normalized(travel)), color(color) {}
    // Records that it was asked and whether shadows were wanted. The method is const, hence the
    // mutable fields; a light that is skipped keeps colorCalls at 0.
    kx::Color& getColor(kx::Color& out, const V3&, const V3&, kx::ShaderContext&, bool withShadows) const override {
        ++colorCalls;
        shadowed = withShadows;
        return out = color;
    }
    // Not clamped: travel (0, 0, -1) on a normal of (0, 0, 1) gives 1, and travel (0, 0, 1) gives
    // -1. Dropping negative cosines is left to the caller.
    [[nodiscard]] float getCosine(const V3&, const V3& N) const override { return -N.dot(travel); }
    V3& getDirection(V3& out, const V3&, const V3&) const override { return out = -travel; }
    kx::Color& getShadowColor(kx::Color& out, kx::ShaderContext&) const override { return out = colorBlack; }

    V3 travel;
    kx::Color color;
    mutable int colorCalls = 0;
    mutable bool shadowed = false;
};

// A lit quad facing +z, shaded through the engine's light loop, and the
// host scene that holds the surfaceLuminance node.
class SurfaceLuminance : public sctest::ShadingScene {
protected:
    // The base fixture is set up first, then the engine's loop goes into its services. The host
    // scene is emptied before the node is created, so the name sl is free for every test.
    void SetUp() override {
        ShadingScene::SetUp();
        services.lights = &engineLoop;
        vexahost::Session::clearFailures();
        vexahost::Session::resetScene();
        kx::registerImplicitValues();
        ASSERT_TRUE(vexahost::Session::run("createNode surfaceLuminance -n sl", nullptr));
        kx::ShaderBlock* block = converter.getBlock("sl");
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->getTypeCode(), 31);
        ASSERT_TRUE(block->link());
        node = block->getOutputNode("outValue");
        ASSERT_NE(node, nullptr);
        addQuad("floor", 0.0f, 2.0f, &material.material, sctest::kNoSelfOcclusion);
    }
    void TearDown() override {
        vexahost::Session::resetScene();
        ShadingScene::TearDown();
    }
    // The scene takes ownership, and moving the unique_ptr leaves the light where it is, so the
    // returned pointer can still change its colour or read its counters later.
    DirectionalTestLight* addEngineLight(const V3& travel, const kx::Color& color) {
        auto light = std::make_unique<DirectionalTestLight>(scene.newLightId(), travel, color);
        DirectionalTestLight* raw = light.get();
        scene.addLight(std::move(light), {}, kx::LightManager::kLinkNone);
        return raw;
    }
    float valueAtHit() {
        // No test expects -1, so a callback that never ran cannot pass for a luminance of zero.
        float value = -1.0f;
        atHit(material.surface, [&](kx::ShaderContext& ctx) { value = node->calcFloat(ctx); });
        return value;
    }

    kx::LightLoop engineLoop;
    kx::VexaShaderConverter converter{utilitytest::utilityRegistry(), nullptr, 1.0f};
    sctest::TestMaterial material{kx::Color(1, 1, 1, 1)};
    const kx::ShaderNode* node = nullptr;
};

TEST_F(SurfaceLuminance, WithoutLightsItIsZero) {
    build();
    EXPECT_EQ(valueAtHit(), 0.0f);
    EXPECT_EQ(node->minFloat(), 0.0f);
    EXPECT_EQ(node->maxFloat(), 10.0f);
}

TEST_F(SurfaceLuminance, SumsEachLightsColourByItsCosineWithShadows) {
    // 60 degrees off the normal: cosine 0.5.
    DirectionalTestLight* lit = addEngineLight(V3(std::sqrt(3.0f), 0, -1), kx::Color(2, 1, 0, 1));
    DirectionalTestLight* head = addEngineLight(V3(0, 0, -1), kx::Color(0, 0, 1, 1));
    DirectionalTestLight* away = addEngineLight(V3(0, 0, 1), kx::Color(100, 100, 100, 1));
    build();
    // The lights add up to (2, 1, 0) * 0.5 + (0, 0, 1) * 1 = (1, 0.5, 1) before weighting, which
    // gives 0.299 + 0.2935 + 0.114 = 0.7065.
    const float expected = 0.299f * 1.0f + 0.587f * 0.5f + 0.114f * 1.0f;
    EXPECT_NEAR(valueAtHit(), expected, 1e-5f);
    EXPECT_TRUE(lit->shadowed);
    EXPECT_TRUE(head->shadowed);
    // Facing away adds nothing, however bright.
    EXPECT_EQ(away->colorCalls, 0);
    // The bounds stay fixed whatever the sum reaches.
    lit->color = kx::Color(100, 100, 100, 1);
    // The slanted light now adds 100 * 0.5 to each channel, so the value is about 50.1, far above
    // the reported maximum.
    EXPECT_GT(valueAtHit(), 10.0f);
    EXPECT_EQ(node->maxFloat(), 10.0f);
}

// One light comes from straight behind, with cosine -1. The other is just below the horizon: its
// cosine is about -0.1, so even a slightly negative value must add nothing.
TEST_F(SurfaceLuminance, FacingAwayFromEveryLightGivesZero) {
    (void)addEngineLight(V3(0, 0, 1), kx::Color(50, 50, 50, 1));
    (void)addEngineLight(V3(1, 0, 0.1f), kx::Color(50, 50, 50, 1));
    build();
    EXPECT_EQ(valueAtHit(), 0.0f);
}

TEST_F(SurfaceLuminance, WithoutALightLoopItReportsAndGivesZero) {
    (void)addEngineLight(V3(0, 0, -1), kx::Color(1, 1, 1, 1));
    // Takes back the loop that SetUp installed. The light itself stays in the scene, so the zero
    // below comes from the absent service and not from an unlit scene.
    services.lights = nullptr;
    build();
    float value = -1.0f;
    const std::string log = testsupport::captureOutput([&] { value = valueAtHit(); });
    EXPECT_EQ(value, 0.0f);
    EXPECT_NE(log.find("The run has no lights service"), std::string::npos) << log;
}

} // namespace

// The dielectric material: Fresnel weights over angles and index pairs, the
// Beer term per channel, the refracted direction, and the block's outputs at
// a hand-made hit.
#include "../materials/MaterialTest.h"

#include "convert/ownnodes/Dielectric.h"
#include "convert/ownnodes/OwnNodeBlocks.h"
#include "shading/interfaces/PassBits.h"

#include <cmath>

namespace materialtest {
namespace {

constexpr float kDeg = 3.14159265f / 180.0f;

// A unit direction down onto a +z surface at `degrees` from the normal.
V3 incoming(float degrees) { return V3(std::sin(degrees * kDeg), 0, -std::cos(degrees * kDeg)); }

// The Fresnel reflectance written out independently, for the table.
float handFresnel(float n1, float n2, float degrees) {
    const double ci = std::cos(degrees * kDeg);
    const double st = std::sin(degrees * kDeg) * n1 / n2;
    if (st >= 1.0) return 1.0f;
    const double ct = std::sqrt(1.0 - st * st);
    const double rs = (n2 * ci - n1 * ct) / (n1 * ct + n2 * ci);
    const double rp = (n1 * ci - n2 * ct) / (n2 * ct + n1 * ci);
    return static_cast<float>((rs * rs + rp * rp) * 0.5);
}

TEST(DielectricFresnel, WeightsOverAnglesAndIndexPairs) {
    struct Case {
        float n1;
        float n2;
        float degrees;
        float expected;
    };
    const V3 N(0, 0, 1);
    const Case cases[] = {
        // Normal incidence into glass: ((1.5 - 1) / 2.5)^2.
        {1.0f, 1.5f, 0.0f, 0.04f},
        {1.0f, 1.5f, 45.0f, handFresnel(1.0f, 1.5f, 45.0f)},
        {1.0f, 1.5f, 80.0f, handFresnel(1.0f, 1.5f, 80.0f)},
        {1.5f, 1.0f, 30.0f, handFresnel(1.5f, 1.0f, 30.0f)},
        {1.33f, 1.0f, 20.0f, handFresnel(1.33f, 1.0f, 20.0f)},
        // Equal indices: no boundary.
        {1.5f, 1.5f, 0.0f, 0.0f},
        {1.5f, 1.5f, 60.0f, 0.0f},
        // Past the critical angle (41.8 degrees out of glass): everything reflects.
        {1.5f, 1.0f, 45.0f, 1.0f},
        {1.5f, 1.0f, 89.0f, 1.0f},
        // Grazing: cosI below 1e-6.
        {1.0f, 1.5f, 90.0f, 1.0f},
        // An index of 0 has no defined transmission: a mirror, never NaN.
        {1.0f, 0.0f, 30.0f, 1.0f},
        {0.0f, 1.5f, 30.0f, 1.0f},
        {0.0f, 0.0f, 0.0f, 1.0f},
        {-1.0f, 1.5f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const float F = kx::dielectricReflectance(incoming(c.degrees), N, c.n1, c.n2);
        EXPECT_NEAR(F, c.expected, 1e-5f) << c.n1 << " -> " << c.n2 << " at " << c.degrees;
    }
}

TEST(DielectricFresnel, RefractionFollowsSnellAndFallsBackToTheMirror) {
    const V3 N(0, 0, 1);
    // Into glass at 45 degrees: sin t = sin 45 / 1.5.
    const V3 t = kx::dielectricRefract(incoming(45), N, 1.0f, 1.5f);
    EXPECT_NEAR(t.x, std::sin(45 * kDeg) / 1.5f, 1e-5f);
    EXPECT_LT(t.z, 0.0f);
    EXPECT_NEAR(t.lengthSquared(), 1.0f, 1e-5f);
    // Equal indices: straight on.
    const V3 straight = kx::dielectricRefract(incoming(30), N, 1.2f, 1.2f);
    EXPECT_NEAR((straight - incoming(30)).lengthSquared(), 0.0f, 1e-10f);
    // Total internal reflection and an index of 0: the mirror direction.
    const V3 mirror(std::sin(60 * kDeg), 0, std::cos(60 * kDeg));
    for (const V3& r : {kx::dielectricRefract(incoming(60), N, 1.5f, 1.0f),
                        kx::dielectricRefract(incoming(60), N, 1.0f, 0.0f)})
        EXPECT_NEAR((r - mirror).lengthSquared(), 0.0f, 1e-10f);
}

TEST(DielectricFresnel, BeerTermPerChannel) {
    const kx::Color T = kx::beerTransmission(kx::Color(0.5f, 1.0f, 0.0f, 0.0f), 2.0f);
    expectColorNear(T, kx::Color(0.25f, 1.0f, 0.0f, 1.0f), 1e-6f);
    expectColorNear(kx::beerTransmission(kx::Color(0.9f, 1e-7f, 0.2f, 1), 0.0f), kx::Color(1, 0, 1, 1), 1e-6f);
    EXPECT_NEAR(kx::beerTransmission(kx::Color(0.8f, 0.8f, 0.8f, 1), 3.0f).r, 0.512f, 1e-5f);
}

class DielectricTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        kx::registerOwnNodeBlocks(registry);
    }
    kx::ShaderBlock& dielectric(const std::string& script = "") {
        return material("kxrDielectricShader", "glass", script);
    }
};

TEST_F(DielectricTest, TransparencyIsTheTransmittedWeight) {
    build();
    struct Case {
        const char* script;
        float degrees;
        kx::Color expected;
    };
    // The hit lies at distance 1 along the ray.
    const float F45 = handFresnel(1.0f, 1.5f, 45.0f);
    const Case cases[] = {
        {"", 0.0f, kx::Color(0.96f, 0.96f, 0.96f, 0.96f)},
        {"", 45.0f, kx::Color(1 - F45, 1 - F45, 1 - F45, 1 - F45)},
        {"setAttr glass.interiorRefractiveIndex 1;", 30.0f, kx::Color(1, 1, 1, 1)},
        // Absorption outside: 0.5 per unit over distance 1 in red, 0 in blue.
        {"setAttr glass.interiorRefractiveIndex 1; setAttr glass.exteriorAttenuationConstant 0.5 1 0;", 0.0f,
         kx::Color(0.5f, 1, 0, 0.299f * 0.5f + 0.587f)},
        {"setAttr glass.exteriorRefractiveIndex 0;", 30.0f, kx::Color(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
        vexahost::Session::resetScene();
        kx::ShaderBlock& block = dielectric(c.script);
        Shot shot(renderContext.get(), incoming(c.degrees));
        for (const char* output : {"outTransparency", "transparencyOverride"}) {
            kx::ShaderNode* node = block.getOutputNode(output);
            ASSERT_NE(node, nullptr) << output;
            expectColorNear(node->calcColor(shot.context), c.expected, 1e-5f);
            expectColorNear(node->calcColorSecondary(shot.context), c.expected, 1e-5f);
        }
    }
}

TEST_F(DielectricTest, IgnoringNormalsTakesInsideFromTheRay) {
    build();
    // A ray still inside the glass meets the outside-facing hit at 45
    // degrees: with ignoreNormals it leaves glass past the critical angle.
    const float F45 = handFresnel(1.0f, 1.5f, 45.0f);
    struct Case {
        const char* script;
        bool insideFlag;
        float expected;
    };
    const Case cases[] = {{"setAttr glass.ignoreNormals 1;", true, 0.0f},
                          {"setAttr glass.ignoreNormals 1;", false, 1 - F45},
                          {"", true, 1 - F45}};
    for (const Case& c : cases) {
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
        vexahost::Session::resetScene();
        kx::ShaderBlock& block = dielectric(c.script);
        Shot shot(renderContext.get(), incoming(45));
        if (c.insideFlag) shot.ray.flags |= kx::Ray::kFlagInside;
        EXPECT_NEAR(block.getOutputNode("outTransparency")->calcColor(shot.context).g, c.expected, 1e-5f)
            << c.script << c.insideFlag;
    }
}

TEST_F(DielectricTest, HighlightAloneWithoutReflectionAndRefractionPasses) {
    // Light on the mirror direction of a 30 degree view: L.R = 1, w = 1.
    addLight(V3(std::sin(30 * kDeg), 0, std::cos(30 * kDeg)), kx::Color(1, 0.5f, 0.25f, 1));
    build();
    kx::ShaderBlock& block = dielectric("setAttr glass.phongCoefficient 20; setAttr glass.specularScale 2;");
    Shot shot(renderContext.get(), incoming(30));
    shot.context.passMask = kx::passMaskRemove(kx::kPassAll, kx::kPassReflection | kx::kPassRefraction);
    V3* const before = shot.context.normalOverride;
    const float F = handFresnel(1.0f, 1.5f, 30.0f);
    expectColorNear(outColor(block, shot.context), kx::Color(2 * F, F, 0.5f * F, 1), 1e-5f);
    EXPECT_EQ(shot.context.normalOverride, before);
    // Without the specular pass nothing is left but the alpha.
    shot.context.passMask = kx::kPassDiffuse;
    expectColorNear(outColor(block, shot.context), kx::Color(0, 0, 0, 1), 0.0f);
}

TEST_F(DielectricTest, BlockLinksAndPublishesItsOutputs) {
    build();
    vel("createNode kxrDielectricShader -n glass");
    kx::ShaderBlock* block = converter->getBlock("glass");
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->link());
    for (const char* output : {"outColor", "outTransparency", "shadowPass", "outPhoton", "transparencyOverride"})
        EXPECT_TRUE(block->hasOutput(output)) << output;
}

} // namespace
} // namespace materialtest

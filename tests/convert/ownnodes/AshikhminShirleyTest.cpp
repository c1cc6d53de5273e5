// The anisotropic Ashikhmin-Shirley material: the highlight at chosen half
// vectors, its Fresnel factor, the exponent guard, the glossy ray count, and
// the block's lights and reflection rays at a hand-made hit.
#include "../materials/MaterialTest.h"

#include "convert/ownnodes/AshikhminShirley.h"
#include "convert/ownnodes/OwnNodeBlocks.h"
#include "shading/interfaces/PassBits.h"

#include <cmath>

namespace materialtest {
namespace {

// Checks an anisotropic highlight material in two stages. The free functions for exponent,
// highlight, Fresnel factor and ray count are first compared with values worked out by hand. The
// fixture then converts the whole block and checks that its light loop and reflection rays combine
// those terms as expected, with the other terms set to 0 so that one is seen at a time. Each
// conversion starts from an empty host scene, so a block must be fetched again after every script.
constexpr double kPi = 3.14159265358979323846;

TEST(AshikhminShirleyTerms, ExponentsGuardAgainstZero) {
    struct Case {
        float phongExp;
        float expected;
    };
    // The expected values fit 10000 / phongExp with the divisor held at 0.01 or more: 100 gives
    // 100, while 0, -3 and NaN all end at 1e6. Without that floor, zero would divide to infinity
    // and a negative input would give a negative exponent.
    const Case cases[] = {{1, 10000}, {100, 100}, {0.01f, 1e6f}, {0, 1e6f}, {-3, 1e6f}, {std::nanf(""), 1e6f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(kx::ashikhminExponent(c.phongExp), c.expected) << c.phongExp;
}

TEST(AshikhminShirleyTerms, HighlightAtChosenHalfVectors) {
    const V3 N(0, 0, 1);
    const V3 X(1, 0, 0);
    const V3 Y(0, 1, 0);
    // Held in radians. The light is placed at twice this angle because the half vector lies midway
    // between it and the view.
    const double t10 = 10.0 * kPi / 180.0;
    // View along the normal, light 20 degrees off along x: H is 10 degrees
    // off along x, so e = nu and q = cos(10)^nu / cos(10).
    const V3 L20(static_cast<float>(std::sin(2 * t10)), 0, static_cast<float>(std::cos(2 * t10)));
    struct Case {
        V3 V;
        V3 L;
        V3 U;
        V3 W;
        float nu;
        float nv;
        double expected;
    };
    // The normalisation sqrt((nu + 1)(nv + 1)) / (8 pi) for exponents 100 and 10000, about 40. It
    // doesn't change when the axes are swapped, so the two tilted cases differ in the power of the
    // cosine alone: about 8.8 against practically 0.
    const double root = std::sqrt(101.0 * 10001.0) / (8.0 * kPi);
    const Case cases[] = {
        // H = N: e = 0 and q = 1.
        {N, N, X, Y, 100, 100, 101.0 / (8.0 * kPi)},
        {N, L20, X, Y, 100, 10000, std::pow(std::cos(t10), 99.0) * root},
        // The frame turned: the tilt now runs along the sharp exponent.
        {N, L20, Y, X, 100, 10000, std::pow(std::cos(t10), 9999.0) * root},
    };
    // The small absolute part of the tolerance is for the last case, whose expected value is so
    // near 0 that a purely relative tolerance would leave no room for rounding.
    for (const Case& c : cases)
        EXPECT_NEAR(kx::ashikhminHighlight(N, c.V, c.L, c.U, c.W, c.nu, c.nv), c.expected, 1e-4 * c.expected + 1e-7);
    // Grazing view and light: the denominator's floor keeps it finite.
    const V3 grazeV(std::sin(1.5f), 0, std::cos(1.5f));
    const V3 grazeL(0, std::sin(1.5f), std::cos(1.5f));
    const float g = kx::ashikhminHighlight(N, grazeV, grazeL, X, Y, 1, 1);
    EXPECT_TRUE(std::isfinite(g));
    EXPECT_GE(g, 0.0f);
}

TEST(AshikhminShirleyTerms, FresnelFactor) {
    // Head on, the factor is ((n - 1) / (n + 1))^2: 0.5 / 2.5 squared is 0.04, and for index 6 it
    // is 5 / 7 squared, or 25 / 49. At a cosine of 0 it must reach 1.
    EXPECT_NEAR(kx::ashikhminFresnel(1.0f, 1.5f), 0.04f, 1e-6f);
    EXPECT_NEAR(kx::ashikhminFresnel(1.0f, 6.0f), 25.0f / 49.0f, 1e-6f);
    EXPECT_NEAR(kx::ashikhminFresnel(0.0f, 6.0f), 1.0f, 1e-6f);
    // Index 1 at grazing has no value of its own: full reflection, not NaN.
    EXPECT_EQ(kx::ashikhminFresnel(0.0f, 1.0f), 1.0f);
}

TEST(AshikhminShirleyTerms, GlossyRayCount) {
    struct Case {
        float lambda;
        int maxRays;
        int expected;
    };
    // Weight times limit is rounded down but never below 1: 0.05 * 70 = 3.5 gives 3, and a weight
    // of 0 still gives 1. A limit of 2000 is cut to 999.
    const Case cases[] = {{1.0f, 9, 9},    {1.0f, 10, 10},     {0.0005f, 9, 1}, {0.5f, 50, 25},
                          {0.01f, 1000, 9}, {0.05f, 70, 3},   {0.0f, 9, 1},    {1.0f, 2000, 999}};
    for (const Case& c : cases)
        EXPECT_EQ(kx::ashikhminGlossyRays(c.lambda, c.maxRays), c.expected) << c.lambda << " " << c.maxRays;
}

class AshikhminShirleyTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        // The extra blocks must be in the registry before ashikhmin() converts its first node,
        // since the converter looks up kxrAshikhminShader there.
        kx::registerOwnNodeBlocks(registry);
    }
    kx::ShaderBlock& ashikhmin(const std::string& script) {
        // The node is called "ash" every time, so the converter is replaced and the host scene
        // emptied first; otherwise an earlier "ash" could be found again. Don't use a block from a
        // previous call after this.
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
        vexahost::Session::resetScene();
        return material("kxrAshikhminShader", "ash", script);
    }
    [[nodiscard]] uint32_t reflectionRays() const {
        return raysOf(kx::RayReflection) + raysOf(kx::RayGlossyReflection);
    }
};

TEST_F(AshikhminShirleyTest, BlockPublishesItsOutputsWithoutTransparency) {
    build();
    kx::ShaderBlock& block = ashikhmin("setAttr ash.reflectivity 0.2 0.4 0.6;");
    EXPECT_EQ(block.getTypeCode(), 93);
    for (const char* output : {"outColor", "outGlowColor", "shadowPass", "colorOverride", "transparencyOverride",
                               "specularOverride", "reflectivityOverride"})
        EXPECT_TRUE(block.hasOutput(output)) << output;
    EXPECT_FALSE(block.hasOutput("outTransparency"));
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // This output is a single float, so the reflectivity colour is reduced to its luminance:
    // 0.0598 + 0.2348 + 0.0684 = 0.363.
    EXPECT_NEAR(block.getOutputNode("reflectivityOverride")->calcFloat(shot.context),
                0.299f * 0.2f + 0.587f * 0.4f + 0.114f * 0.6f, 1e-6f);
    // The script leaves diffuse and specular alone, so these two values are the node type's
    // defaults. The diffuse test below relies on the 0.8.
    EXPECT_NEAR(block.getOutputNode("colorOverride")->calcColor(shot.context).g, 0.8f, 1e-6f);
    EXPECT_NEAR(block.getOutputNode("specularOverride")->calcColor(shot.context).g, 0.5f, 1e-6f);
}

TEST_F(AshikhminShirleyTest, DiffuseWeightCountsAnAmbientAndDiffuseLightTwice) {
    FakeLight& light = addLight(V3(0, 0, 1));
    build();
    kx::ShaderBlock& block = ashikhmin("setAttr ash.specular 0 0 0; setAttr ash.reflectivity 0 0 0;");
    Shot shot(renderContext.get(), V3(0, 0, -1));
    expectColorNear(outColor(block, shot.context), kx::Color(0.8f, 0.8f, 0.8f, 1), 1e-5f);
    // The light's other bits stay set, so it now counts once as ambient and once as diffuse: 0.8 *
    // (1 + 1) = 1.6. The block and the Shot are reused, which works because the light's state is
    // read at each evaluation.
    light.passBits |= kx::kPassAmbient;
    expectColorNear(outColor(block, shot.context), kx::Color(1.6f, 1.6f, 1.6f, 1), 1e-5f);
    // Fully shadowed with a black shadow colour: nothing.
    light.transmission = kx::Color(0, 0, 0, 0);
    // The ambient bit is still set here, so this also shows that the shadow removes both shares.
    // Alpha stays 1.
    expectColorNear(outColor(block, shot.context), kx::Color(0, 0, 0, 1), 1e-6f);
}

TEST_F(AshikhminShirleyTest, HighlightCarriesTheFresnelFactorOnlyInThePrimaryForm) {
    addLight(V3(0, 0, 1));
    build();
    kx::ShaderBlock& block = ashikhmin("setAttr ash.diffuse 0 0 0; setAttr ash.reflectivity 0 0 0;"
                                       "setAttr ash.specular 1 1 1; setAttr ash.phongExpU 100;");
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // V = L = N: rho = 101 / (8 pi); F(1, 6) = 25/49.
    const float rho = static_cast<float>(101.0 / (8.0 * kPi));
    const float primary = rho * 25.0f / 49.0f;
    expectColorNear(outColor(block, shot.context), kx::Color(primary, primary, primary, 1), 1e-4f);
    expectColorNear(outColorSecondary(block, shot.context), kx::Color(rho, rho, rho, 1), 1e-4f);
}

TEST_F(AshikhminShirleyTest, GlossyRaysFollowTheWeightAndTheCap) {
    build();
    struct Case {
        const char* script;
        uint32_t passMask;
        uint32_t rays;
    };
    const uint32_t noReflection = kx::passMaskRemove(kx::kPassAll, kx::kPassReflection);
    // Reflectivity 0.0005 expects no ray at all, although ashikhminGlossyRays() would return 1 for
    // it. The block must therefore drop a negligible weight before it asks for a count. The last
    // case has full weight and is stopped by the pass mask alone.
    const Case cases[] = {
        {"setAttr ash.reflectivity 1 1 1; setAttr ash.maxGlossyRays 9;", kx::kPassAll, 9},
        {"setAttr ash.reflectivity 1 1 1; setAttr ash.maxGlossyRays 10;", kx::kPassAll, 10},
        {"setAttr ash.reflectivity 0.0005 0.0005 0.0005;", kx::kPassAll, 0},
        // One grid cell and two remaining samples.
        {"setAttr ash.reflectivity 0.05 0.05 0.05; setAttr ash.maxGlossyRays 70;", kx::kPassAll, 3},
        {"setAttr ash.reflectivity 1 1 1;", noReflection, 0},
    };
    for (const Case& c : cases) {
        kx::ShaderBlock& block = ashikhmin("setAttr ash.phongExpU 100; setAttr ash.phongExpV 100;" +
                                           std::string(c.script));
        // Reset once per case, just before shading, so that the rays of the previous case are not
        // counted again.
        renderContext->getRayCounter().reset();
        Shot shot(renderContext.get(), V3(0, 0, -1));
        shot.context.passMask = c.passMask;
        (void)outColor(block, shot.context);
        EXPECT_EQ(reflectionRays(), c.rays) << c.script;
    }
}

} // namespace
} // namespace materialtest

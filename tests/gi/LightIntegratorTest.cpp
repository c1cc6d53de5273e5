/*
 * Pins down what an integrator inherits from the LightIntegrator base class and what the two
 * direct-light integrators answer. The fixture tests build a handler, change the shared shading
 * sample and hit, then shade a gather ray set up by aim(); the plain tests call the base
 * operations on MinimalIntegrator without the fixture. The base shadeDiffuse() asks evaluate() for
 * irradiance and scales it by the adjusted albedo over pi, and it skips evaluate() when that
 * albedo is black. Many outputs are preset to non-zero values, so a result left unwritten fails
 * the check.
 */
#include "gi/LightIntegrator.h"

#include "gi/DirectLightLi.h"
#include "GITestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace {

using gitest::GIFixture;
using gitest::V3;

// The base operations, seen through an integrator that overrides only
// what the interface leaves abstract.
class MinimalIntegrator : public kx::LightIntegrator {
public:
    MinimalIntegrator() : kx::LightIntegrator("Minimal") {}
    bool init(const kx::Scene&, kx::GlobalIlluminationHandler&) override { return true; }
    // Returns 1 in each channel, yet the spherical harmonic test below expects zeros: the base SH
    // forms do not project this irradiance.
    void evaluate(kx::ShaderContext&, const SamplingOptions*, V3& irradiance) override { irradiance = V3(1, 1, 1); }
};

TEST_F(GIFixture, BaseShadeDiffuseIsEvaluateTimesTheAdjustedAlbedoOverPi) {
    struct Case {
        const char* what;
        kx::Color diffuse;
        kx::Color transparency;
        bool opaque;
        float boost;        // the material's GI diffuse boost
        kx::Color albedo;   // expected after transparency and adjustment
        bool evaluated;
    };
    // Transparency scales the diffuse colour and its alpha by one minus itself: 0.8 * (1 - 0.5)
    // gives 0.4, and alpha 1 becomes 0.5. The boost multiplies colour alone, so 0.25 * 2 gives 0.5
    // with alpha still 1. An opaque hit skips the transparency step. The last two rows sit on
    // either side of the 0.001 limit under which a colour counts as black.
    const Case cases[] = {
        {"grey", {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 0}, false, 1.0f, {0.5f, 0.5f, 0.5f, 1}, true},
        {"tinted", {1.0f, 0.5f, 0.25f, 1}, {0, 0, 0, 0}, false, 1.0f, {1.0f, 0.5f, 0.25f, 1}, true},
        {"half transparent", {0.8f, 0.8f, 0.8f, 1}, {0.5f, 0.5f, 0.5f, 0.5f}, false, 1.0f, {0.4f, 0.4f, 0.4f, 0.5f},
         true},
        {"fully transparent", {0.8f, 0.8f, 0.8f, 1}, {1, 1, 1, 1}, false, 1.0f, {0, 0, 0, 0}, false},
        {"opaque ignores transparency", {0.8f, 0.8f, 0.8f, 1}, {1, 1, 1, 1}, true, 1.0f, {0.8f, 0.8f, 0.8f, 1},
         true},
        {"boosted", {0.25f, 0.25f, 0.25f, 1}, {0, 0, 0, 0}, false, 2.0f, {0.5f, 0.5f, 0.5f, 1}, true},
        {"black below 0.001", {0.0009f, 0.0009f, 0.0009f, 1}, {0, 0, 0, 0}, false, 1.0f, {0, 0, 0, 0}, false},
        {"just above 0.001", {0.0011f, 0.0011f, 0.0011f, 1}, {0, 0, 0, 0}, false, 1.0f,
         {0.0011f, 0.0011f, 0.0011f, 1}, true},
    };
    (void)makeHandler();
    for (const Case& c : cases) {
        sample().diffuse = c.diffuse;
        sample().transparent = c.transparency;
        sample().diffuseBoost = c.boost;
        hit.opaque = c.opaque ? 1 : 0;
        // A new integrator per case starts its call count at zero. The three irradiance channels
        // differ, so swapped channels would be noticed.
        gitest::TestIntegrator integrator("Test", V3(1, 2, 4));
        V3 radiance(9, 9, 9);
        integrator.shadeDiffuse(aim(kx::RayFinalGather, plain), nullptr, radiance);
        EXPECT_EQ(integrator.evaluateCalls, c.evaluated ? 1 : 0) << c.what;
        // This is 1 / pi. For the half transparent case green comes to 2 * (0.4 * 0.3183), about
        // 0.255.
        const float k = 0.31830987f;
        EXPECT_FLOAT_EQ(radiance.x, c.evaluated ? 1.0f * (c.albedo.r * k) : 0.0f) << c.what;
        EXPECT_FLOAT_EQ(radiance.y, c.evaluated ? 2.0f * (c.albedo.g * k) : 0.0f) << c.what;
        EXPECT_FLOAT_EQ(radiance.z, c.evaluated ? 4.0f * (c.albedo.b * k) : 0.0f) << c.what;
    }
}

TEST_F(GIFixture, BaseShadeDiffuseWithoutAMaterialIsBlack) {
    (void)makeHandler();
    hit.material = nullptr;
    gitest::TestIntegrator integrator("Test", V3(1, 2, 4));
    // Preset to 9 so that black has to be written, not just left in place.
    V3 radiance(9, 9, 9);
    integrator.shadeDiffuse(aim(kx::RayFinalGather, plain), nullptr, radiance);
    EXPECT_EQ(radiance, V3(0, 0, 0));
    EXPECT_EQ(integrator.evaluateCalls, 0);
}

TEST(LightIntegrator, BaseOperationsAnswerNothing) {
    MinimalIntegrator integrator;
    EXPECT_EQ(integrator.getName(), "Minimal");
    EXPECT_FALSE(integrator.needsPhotonPass());
    EXPECT_FALSE(integrator.needsVertexPrepass());
    EXPECT_FALSE(integrator.needsPointCloudPrepass());
    EXPECT_FALSE(integrator.needsFramePrepass());
    EXPECT_FALSE(integrator.needsFinalize());
    kx::RenderContext rc(kx::RenderContext::Options{.noCaches = true});
    kx::Scene scene;
    // An integrator that asks for no pass makes no command for it either: each create call answers
    // null, in step with the needs queries above.
    EXPECT_EQ(integrator.createPhotonCommand(rc, scene, nullptr, nullptr), nullptr);
    EXPECT_EQ(integrator.createVertexPrepassCommand(rc, scene, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(integrator.createPointCloudPrepassCommand(rc, scene, nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(integrator.createFramePrepassCommand(rc, scene, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(integrator.createFinalizeCommand(rc), nullptr);
    std::ostringstream report;
    integrator.printStatistics(report);
    EXPECT_EQ(report.str(), "");
    // Both start at 5 to show that getSizes() clears them as well as returning 0.
    int points = 5, size = 5;
    EXPECT_EQ(integrator.getSizes(points, size), 0);
    EXPECT_EQ(points, 0);
    EXPECT_EQ(size, 0);
}

TEST(LightIntegrator, SphericalHarmonicFormsWriteBandsSquaredZeros) {
    MinimalIntegrator integrator;
    kx::ShaderContext context(nullptr, nullptr, nullptr);
    for (int bands : {0, 1, 3}) {
        // Ten slots hold one more than the largest case writes. With 3 bands, slots 0 to 8 turn to
        // zero and slot 9 has to keep its 7, which catches a write past the end.
        float r[10], g[10], b[10];
        std::fill(r, r + 10, 7.0f);
        std::fill(g, g + 10, 7.0f);
        std::fill(b, b + 10, 7.0f);
        integrator.evaluateSH(context, nullptr, r, g, b, bands);
        for (int i = 0; i < 10; ++i) {
            const float want = i < bands * bands ? 0.0f : 7.0f;
            EXPECT_EQ(r[i], want) << bands << " " << i;
            EXPECT_EQ(g[i], want) << bands << " " << i;
            EXPECT_EQ(b[i], want) << bands << " " << i;
        }
        // Only r is refilled, since g and b still hold the zeros of the call before and could
        // prove nothing here.
        std::fill(r, r + 10, 7.0f);
        integrator.shadeDiffuseSH(context, nullptr, r, g, b, static_cast<unsigned>(bands));
        for (int i = 0; i < 10; ++i) EXPECT_EQ(r[i], i < bands * bands ? 0.0f : 7.0f) << bands << " " << i;
    }
    // A negative band count asks for nothing.
    float r[1] = {7}, g[1] = {7}, b[1] = {7};
    // Squaring -2 gives 4, so an implementation that looped to bands * bands without looking at
    // the sign would write beyond these one-element arrays.
    integrator.evaluateSH(context, nullptr, r, g, b, -2);
    EXPECT_EQ(r[0], 7.0f);
}

TEST_F(GIFixture, DirectLightGivesNoIndirectLightAndTheShadedLookToGatherRays) {
    (void)makeHandler();
    kx::DirectLightLi direct;
    EXPECT_EQ(direct.getName(), "DirectLight");
    EXPECT_TRUE(direct.init(scene, *handler));
    V3 irradiance(9, 9, 9);
    direct.evaluate(aim(kx::RayPrimary, plain), &direct.options, irradiance);
    EXPECT_EQ(irradiance, V3(0, 0, 0));
    V3 radiance;
    direct.shadeDiffuse(aim(kx::RayFinalGather, plain), &direct.options, radiance);
    EXPECT_EQ(radiance, V3(0.25f, 0.5f, 0.75f));
    std::ostringstream report;
    direct.printStatistics(report);
    EXPECT_EQ(report.str(), "");

    // radiance still holds the shaded look from the call above, so black here means it was
    // overwritten.
    hit.material = nullptr;
    direct.shadeDiffuse(aim(kx::RayFinalGather, plain), &direct.options, radiance);
    EXPECT_EQ(radiance, V3(0, 0, 0));
}

TEST_F(GIFixture, DirectLightGIOnlyGivesOnlyTheEmittedLight) {
    (void)makeHandler();
    kx::DirectLightGIOnlyLi emitted;
    EXPECT_EQ(emitted.getName(), "DirectLight");
    V3 radiance(9, 9, 9);
    emitted.shadeDiffuse(aim(kx::RayFinalGather, plain), nullptr, radiance);
    EXPECT_EQ(radiance, V3(0, 0, 0));
    // Nothing else changes between the two calls, so the new radiance comes from the emission
    // alone, passed on without albedo or pi.
    sample().emission = kx::Color(0.5f, 1.0f, 2.0f, 1.0f);
    emitted.shadeDiffuse(aim(kx::RayFinalGather, plain), nullptr, radiance);
    EXPECT_EQ(radiance, V3(0.5f, 1.0f, 2.0f));

    // A placeholder material's sample has no incandescence: black.
    gitest::TestSurfaceShader placeholder;
    // A plain ShadingSampleInterface replaces the fixture's sample here. Shader and material are
    // locals that the hit only points to, so they have to live until the shading call is done.
    placeholder.sample = std::make_unique<kx::ShadingSampleInterface>();
    kx::MaterialInterface plainMaterial("placeholder", &placeholder, nullptr, nullptr);
    hit.material = &plainMaterial;
    emitted.shadeDiffuse(aim(kx::RayFinalGather, plain), nullptr, radiance);
    EXPECT_EQ(radiance, V3(0, 0, 0));
}

} // namespace

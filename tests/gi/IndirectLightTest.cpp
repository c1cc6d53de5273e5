// The shader context's indirect light answered by the GI handler of the
// context's render context, and the indirect diffuse light reaching the
// handler through the installed light services.
#include "gi/IndirectLight.h"

#include "GITestSupport.h"
#include "lights/IndirectDiffuseLight.h"
#include "raytrace/IndirectLightInterface.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using gitest::GIFixture;
using gitest::V3;

// The checks are non-fatal, so a mismatch in x still lets y and z be reported. The comparison
// allows for float rounding only.
void expectVec(const V3& actual, const V3& expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.z, expected.z);
}

// GI on with final gather for camera and gather rays; the handler's gather
// integrator answers (0, 1, 0).
class IndirectLightScene : public GIFixture {
protected:
    void SetUp() override {
        settings.enableGI.set(true);
        settings.primaryIntegrator.set(kx::LightIntegratorFinalGather);
        settings.secondaryIntegrator.set(kx::LightIntegratorFinalGather);
        factory.values["FinalGather"] = V3(0, 1, 0);
        makeHandler();
        // This installs a plain pointer to the fixture's own member. The last test gives its light
        // no handler, so it needs this entry to reach one.
        services.indirectLight = &indirect;
    }

    // Returning the interface type makes the tests call through `IndirectLightInterface`, as the
    // light services do.
    [[nodiscard]] const kx::IndirectLightInterface& lighting() const { return indirect; }

    const kx::IndirectLight indirect{};
};

TEST_F(IndirectLightScene, ForwardsToTheHandlerOfTheContext) {
    kx::ShaderContext& ctx = aim(kx::RayFinalGather, plain);
    expectVec(lighting().getIndirectIrradiance(ctx), V3(0, 1, 0));
    // The expected radiance comes from the handler itself, so this checks forwarding and not the
    // value.
    V3 expected;
    handler->computeDiffuse(ctx, expected);
    expectVec(lighting().getDiffuseRadiance(ctx), expected);
    EXPECT_EQ(lighting().getSHBands(ctx), 3);

    // Three bands need 3 * 3 = 9 coefficients per channel. The 7s show up as a mismatch if the
    // call leaves an entry unwritten.
    std::vector<float> red(9, 7.0f), green(9, 7.0f), blue(9, 7.0f);
    lighting().getDiffuseRadianceSH(ctx, red.data(), green.data(), blue.data(), 3);
    std::vector<float> r(9), g(9), b(9);
    handler->computeDiffuseSH(ctx, r.data(), g.data(), b.data(), 3);
    EXPECT_EQ(red, r);
    EXPECT_EQ(green, g);
    EXPECT_EQ(blue, b);

    // Intensity 2 doubles the value; saturation stays.
    sample().primaryIntensity = 2.0f;
    V3 color(0.1f, 0.2f, 0.4f);
    lighting().adjustIntensitySaturation(ctx, sample(), 0, color);
    expectVec(color, V3(0.2f, 0.4f, 0.8f));
}

TEST_F(IndirectLightScene, ContextWithoutHandlerGetsNothing) {
    // This render context is separate from the fixture's and gets no handler, while the hit and
    // ray are still the fixture's.
    kx::RenderContext bare(kx::RenderContext::Options{.noCaches = true});
    kx::ShaderContext ctx(&hit, &ray, &bare);
    expectVec(lighting().getIndirectIrradiance(ctx), V3(0, 0, 0));
    expectVec(lighting().getDiffuseRadiance(ctx), V3(0, 0, 0));
    EXPECT_EQ(lighting().getSHBands(ctx), 0);
    // Two bands make four coefficients. Without a handler the 7s must be overwritten with zeros,
    // not left in place.
    std::vector<float> red(4, 7.0f), green(4, 7.0f), blue(4, 7.0f);
    lighting().getDiffuseRadianceSH(ctx, red.data(), green.data(), blue.data(), 2);
    EXPECT_EQ(red, std::vector<float>(4, 0.0f));
    EXPECT_EQ(blue, std::vector<float>(4, 0.0f));
    // Intensity 2 would double the colour if a handler applied it, so an unchanged colour shows
    // the adjustment is skipped.
    sample().primaryIntensity = 2.0f;
    V3 color(0.1f, 0.2f, 0.4f);
    lighting().adjustIntensitySaturation(ctx, sample(), 0, color);
    expectVec(color, V3(0.1f, 0.2f, 0.4f));
}

TEST_F(IndirectLightScene, BasisFollowsTheHandlersConvention) {
    std::vector<float> basis(4, 7.0f);
    // The direction has length 2 on purpose. basis[2] must still be 0.4886025, the value for a
    // unit z, where an unnormalised direction would give about 0.977.
    lighting().evaluateSHBasis(V3(0, 0, 2), 2, basis.data());
    EXPECT_NEAR(basis[0], 0.2820948f, 1e-6f);
    EXPECT_NEAR(basis[1], 0.0f, 1e-6f);
    EXPECT_NEAR(basis[2], 0.4886025f, 1e-6f);
    EXPECT_NEAR(basis[3], 0.0f, 1e-6f);
    // More bands than the basis has: zeros, nothing read past its table.
    std::vector<float> wide(121, 7.0f);
    // Eleven bands need 11 * 11 = 121 entries, and all of them must be cleared.
    lighting().evaluateSHBasis(V3(0, 0, 1), 11, wide.data());
    EXPECT_EQ(wide, std::vector<float>(121, 0.0f));
}

TEST_F(IndirectLightScene, IndirectDiffuseLightReachesHandlerThroughTheRunsIndirectLight) {
    const kx::IndirectDiffuseLight light(1);
    kx::ShaderContext& ctx = aim(kx::RayPrimary, plain);
    kx::Color color;
    // The gathered green of 1 comes back divided by pi, 1 / 3.14159 = 0.31830987, which is the
    // step from irradiance to diffuse radiance.
    light.getColor(color, hit.position, hit.normal, ctx, true);
    EXPECT_FLOAT_EQ(color.r, 0.0f);
    EXPECT_FLOAT_EQ(color.g, 0.31830987f);
    EXPECT_FLOAT_EQ(color.b, 0.0f);
}

} // namespace

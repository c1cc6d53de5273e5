/*
 * Pins down how the GI code changes colours before they are used: the boost curve on its own, then
 * the handler's scaling and clamping of material colours, its intensity and saturation factors per
 * bounce, and the scope that suppresses GI around a light loop. The fixture tests write the
 * settings first, then call makeHandler(), and only then set the per-material factors on sample().
 * The calls under test change their colours in place, so the tables keep inputs and expected
 * results apart and each run works on copies.
 */
#include "gi/BlackDiffuseScope.h"
#include "gi/ColorBoost.h"
#include "gi/GlobalIlluminationHandler.h"
#include "GITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using gitest::GIFixture;
using gitest::V3;

// Used only as an input. Expected colours hold ordinary numbers, because EXPECT_FLOAT_EQ fails
// whenever either side is NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares all four channels, alpha included, with gtest's float tolerance of a few units in the
// last place. A mismatch in one channel does not stop the others from being checked, and `what`
// names the table row.
void expectColor(const kx::Color& got, const kx::Color& want, const std::string& what) {
    EXPECT_FLOAT_EQ(got.r, want.r) << what;
    EXPECT_FLOAT_EQ(got.g, want.g) << what;
    EXPECT_FLOAT_EQ(got.b, want.b) << what;
    EXPECT_FLOAT_EQ(got.a, want.a) << what;
}

TEST(BoostColor, LiftsChannelsUpToOneAndKeepsBrighterOnes) {
    struct Case {
        kx::Color in;
        float boost;
        kx::Color out;
    };
    // The expected curve is channel^(1/boost) with alpha left alone: at boost 2, 0.25 becomes
    // 0.25^0.5 = 0.5, and at boost 0.5 it becomes 0.25^2 = 0.0625. An input of exactly 1 is
    // lowered to 0.9999 before the power, while 1.5 passes through unchanged.
    const Case cases[] = {
        {{0.25f, 1.0f, 1.5f, 0.5f}, 2.0f, {0.5f, std::pow(0.9999f, 0.5f), 1.5f, 0.5f}},
        {{0.25f, 0.0f, 0.81f, 1.0f}, 0.5f, {0.0625f, 0.0f, std::pow(0.81f, 2.0f), 1.0f}},
        // Negative and NaN channels count as 0.
        {{-0.5f, kNaN, 0.04f, 0.3f}, 2.0f, {0.0f, 0.0f, 0.2f, 0.3f}},
        // A boost that is not above 0 gives black with the colour's alpha.
        {{0.25f, 1.0f, 1.5f, 0.5f}, 0.0f, {0, 0, 0, 0.5f}},
        {{0.25f, 1.0f, 1.5f, 0.7f}, -1.0f, {0, 0, 0, 0.7f}},
        {{0.25f, 1.0f, 1.5f, 0.7f}, kNaN, {0, 0, 0, 0.7f}},
    };
    for (const Case& c : cases)
        expectColor(kx::boostColor(c.in, c.boost), c.out, "boost " + std::to_string(c.boost));
    // The second argument here is the exponent itself, not a boost to invert: 0.5 with 2 gives
    // 0.5^2 = 0.25. The last check shows that 1 drops to 0.9999 even with exponent 1, so a caller
    // that wants unit boost to be exact has to skip the call.
    EXPECT_EQ(kx::boostValue(2.5f, 3.0f), 2.5f);
    EXPECT_FLOAT_EQ(kx::boostValue(0.5f, 2.0f), 0.25f);
    EXPECT_FLOAT_EQ(kx::boostValue(1.0f, 1.0f), 0.9999f);
}

TEST_F(GIFixture, AdjustMaterialColorsBoostsScalesAndClamps) {
    struct Case {
        const char* what;
        float settingsBoost;
        float materialBoost;
        float settingsSpecular;
        float materialSpecular;
        int clamp;
        kx::Color diffuse;
        kx::Color specular;
        kx::Color diffuseOut;
        kx::Color specularOut;
    };
    // Settings and material factors multiply. For "boosts multiply", 4 x 0.5 = 2 and 0.25^(1/2) =
    // 0.5; for the specular row, 2 x 1.5 = 3 also takes alpha from 0.4 to 1.2. In the intensity
    // clamp row the diffuse maximum is 2, so r, g, b are halved to (1, 0.5, 0); the specular
    // maximum is already 1, so that colour keeps even its alpha of 0.3.
    const Case cases[] = {
        // A boost of 1 applies no pow: values above 0.9999 survive.
        {"unit boost", 1, 1, 1, 1, kx::ClampMaterialsNone, {0.99995f, 0.5f, 2, 1}, {0.1f, 0.2f, 0.3f, 0.4f},
         {0.99995f, 0.5f, 2, 1}, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"boosts multiply", 4, 0.5f, 1, 1, kx::ClampMaterialsNone, {0.25f, 0.25f, 0.25f, 1}, {0, 0, 0, 0},
         {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 0}},
        {"specular scales all channels", 1, 1, 2, 1.5f, kx::ClampMaterialsNone, {0.5f, 0.5f, 0.5f, 1},
         {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.5f, 1}, {0.3f, 0.6f, 0.9f, 1.2f}},
        // Component clamp: each of r, g, b to [0, 1], NaN to 0, alpha kept.
        {"component clamp", 1, 1, 1, 1, kx::ClampMaterialsComponent, {1.5f, -0.5f, kNaN, 3}, {2, 0.5f, -1, 5},
         {1, 0, 0, 3}, {1, 0.5f, 0, 5}},
        // Intensity clamp: value set to 1 with hue and saturation kept, alpha 1.
        {"intensity clamp", 1, 1, 1, 1, kx::ClampMaterialsIntensity, {2, 1, 0, 0.3f}, {0.5f, 0.25f, 1, 0.3f},
         {1, 0.5f, 0, 1}, {0.5f, 0.25f, 1, 0.3f}},
        {"unknown clamp does nothing", 1, 1, 1, 1, 9, {2, 1, 0, 0.3f}, {0, 0, 0, 0}, {2, 1, 0, 0.3f},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        settings.diffuseBoost.set(c.settingsBoost);
        settings.specularScale.set(c.settingsSpecular);
        settings.clampMaterials.set(c.clamp);
        // A new handler for each row comes after the settings are written, so the result does not
        // depend on whether a handler notices later changes to them.
        kx::GlobalIlluminationHandler& h = makeHandler();
        sample().diffuseBoost = c.materialBoost;
        sample().specularScale = c.materialSpecular;
        kx::Color diffuse = c.diffuse;
        kx::Color specular = c.specular;
        h.adjustMaterialColors(sample(), diffuse, specular);
        expectColor(diffuse, c.diffuseOut, std::string(c.what) + " diffuse");
        expectColor(specular, c.specularOut, std::string(c.what) + " specular");
    }
}

TEST_F(GIFixture, EmissionIsScaledByBothEmissiveScales) {
    settings.emissiveScale.set(2.0f);
    kx::GlobalIlluminationHandler& h = makeHandler();
    sample().emissiveScale = 0.25f;
    // The combined scale is 2 x 0.25 = 0.5 and it applies to alpha too, so (1, 2, 4, 8) becomes
    // (0.5, 1, 2, 4). The diffuse colour must come through untouched.
    kx::Color diffuse(0.5f, 0.5f, 0.5f, 1), specular, incandescence(1, 2, 4, 8);
    h.adjustMaterialColorsWithEmission(sample(), diffuse, specular, incandescence);
    expectColor(incandescence, kx::Color(0.5f, 1, 2, 4), "incandescence");
    expectColor(diffuse, kx::Color(0.5f, 0.5f, 0.5f, 1), "diffuse");
}

TEST_F(GIFixture, AdjustIntensitySaturationPicksTheFactorsByBounce) {
    struct Case {
        const char* what;
        int bounce;
        V3 in;
        V3 out;
    };
    // Primary factors: intensity 2 (settings 4 x material 0.5), saturation 3;
    // secondary: intensity 0.5, saturation 1.
    settings.primaryIntensity.set(4.0f);
    settings.primarySaturation.set(3.0f);
    settings.secondaryIntensity.set(0.5f);
    kx::GlobalIlluminationHandler& h = makeHandler();
    // The material's secondary factors stay at their defaults, and the later-bounce rows count on
    // those being neutral.
    sample().primaryIntensity = 0.5f;
    // Intensity and saturation act on the colour as hue, saturation and value. (1, 0.5, 0.5) has
    // value 1 and saturation 0.5; the capped saturation gives (1, 0, 0) and intensity 2 then gives
    // (2, 0, 0). Grey has saturation 0, which stays 0 when multiplied, so just its value doubles.
    const Case cases[] = {
        // Saturation 0.5 x 3 is capped at 1; value 1 x 2 has no cap.
        {"first bounce", 0, V3(1, 0.5f, 0.5f), V3(2, 0, 0)},
        {"later bounce", 1, V3(1, 0.5f, 0.5f), V3(0.5f, 0.25f, 0.25f)},
        {"any non-zero bounce", 7, V3(0.2f, 0.4f, 0.8f), V3(0.1f, 0.2f, 0.4f)},
        {"grey keeps no hue", 0, V3(0.5f, 0.5f, 0.5f), V3(1, 1, 1)},
    };
    for (const Case& c : cases) {
        V3 color = c.in;
        h.adjustIntensitySaturation(sample(), c.bounce, color);
        // An absolute tolerance suits channels expected to be 0, where a tolerance relative to the
        // value would allow almost no rounding error.
        EXPECT_NEAR(color.x, c.out.x, 1e-6f) << c.what;
        EXPECT_NEAR(color.y, c.out.y, 1e-6f) << c.what;
        EXPECT_NEAR(color.z, c.out.z, 1e-6f) << c.what;
    }
}

TEST_F(GIFixture, UnitIntensityAndSaturationKeepTheColour) {
    kx::GlobalIlluminationHandler& h = makeHandler();
    // The three colours each have a different largest channel, which covers the different hue
    // sectors, and black covers a value of 0, where saturation has no ratio to take. Bounces 0 and
    // 1 cover both sets of factors.
    for (const V3& in : {V3(1, 0.5f, 0.5f), V3(0.1f, 0.7f, 0.3f), V3(0.9f, 0.2f, 0.6f), V3(0, 0, 0)}) {
        for (int bounce : {0, 1}) {
            V3 color = in;
            h.adjustIntensitySaturation(sample(), bounce, color);
            EXPECT_NEAR(color.x, in.x, 1e-6f);
            EXPECT_NEAR(color.y, in.y, 1e-6f);
            EXPECT_NEAR(color.z, in.z, 1e-6f);
        }
    }
}

TEST_F(GIFixture, BlackDiffuseScopeSwitchesGIOffAroundTheLightLoop) {
    struct Case {
        const char* what;
        unsigned kind;
        bool ignoreNonDiffuse;
        kx::Color diffuse;
        bool active;
        kx::Color diffuseOut; // boost 4 applies on final-gather rays only
        kx::Color incandescenceOut;
    };
    const kx::Color black(0, 0, 0, 1);
    const kx::Color grey(0.25f, 0.25f, 0.25f, 1);
    const kx::Color glow(1, 1, 1, 1);
    const kx::Color scaledGlow(3, 3, 3, 3);
    // The boost of 4 turns 0.25 into 0.25^(1/4), about 0.707.
    const kx::Color lifted(std::pow(0.25f, 0.25f), std::pow(0.25f, 0.25f), std::pow(0.25f, 0.25f), 1);
    const Case cases[] = {
        {"final gather on black", kx::RayFinalGather, true, black, true, black, scaledGlow},
        {"final gather on grey", kx::RayFinalGather, false, grey, false, lifted, scaledGlow},
        // Outside final gather the colours are never adjusted.
        {"camera ray, ignoreNonDiffuse off", kx::RayPrimary, false, black, false, black, glow},
        {"camera ray, ignoreNonDiffuse on, black", kx::RayPrimary, true, black, true, black, glow},
        {"camera ray, ignoreNonDiffuse on, grey", kx::RayPrimary, true, grey, false, grey, glow},
    };
    for (const Case& c : cases) {
        settings.ignoreNonDiffuse.set(c.ignoreNonDiffuse);
        settings.diffuseBoost.set(4.0f);
        settings.emissiveScale.set(3.0f);
        (void)makeHandler();
        kx::ShaderContext& context = aim(c.kind, plain);
        // Starting from a value already in use shows that enter() adds 0x2 to what is there,
        // giving 0x3, and that leave() returns to 0x1 and does not clear the field.
        context.evalNesting = 0x1;
        kx::Color diffuse = c.diffuse, specular(0, 0, 0, 0), incandescence = glow;
        // Construction already adjusts the colours and decides whether the scope is active, which
        // is why both are checked before enter().
        kx::BlackDiffuseScope scope(context, diffuse, specular, incandescence);
        EXPECT_EQ(scope.isActive(), c.active) << c.what;
        expectColor(diffuse, c.diffuseOut, std::string(c.what) + " diffuse");
        expectColor(incandescence, c.incandescenceOut, std::string(c.what) + " incandescence");
        scope.enter();
        EXPECT_EQ(context.evalNesting, c.active ? 0x3 : 0x1) << c.what;
        scope.leave();
        EXPECT_EQ(context.evalNesting, 0x1) << c.what;
    }
}

TEST(BlackDiffuseScope, WithoutAGIHandlerNothingChanges) {
    kx::Intersection hit;
    kx::Ray ray;
    ray.type = kx::RayFinalGather;
    // The context has no render context, and so no handler to ask, although a black diffuse on a
    // final-gather ray is the very case that turned the scope on above. enter() and leave() must
    // still be callable and leave the nesting at 0.
    kx::ShaderContext context(&hit, &ray, nullptr);
    kx::Color diffuse(0, 0, 0, 1), specular(1, 1, 1, 1), incandescence(1, 1, 1, 1);
    kx::BlackDiffuseScope scope(context, diffuse, specular, incandescence);
    EXPECT_FALSE(scope.isActive());
    scope.enter();
    EXPECT_EQ(context.evalNesting, 0);
    scope.leave();
    EXPECT_EQ(context.evalNesting, 0);
}

} // namespace

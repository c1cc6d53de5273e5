#include "lights/BuiltInLights.h"

#include "lights/DefaultLight.h"
#include "lights/IndirectDiffuseLight.h"
#include "LightsTestSupport.h"
#include "support/ShaderContextFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using lightstest::expectColor;
using lightstest::expectVec;
using lightstest::SceneBuilder;
using lightstest::ShadingFixture;
using lightstest::V3;

TEST(DefaultLight, ComesFromBehindTheCameraAboveAndToTheLeft) {
    const kx::DefaultLight light(3, kx::Mtx4<float>());
    EXPECT_EQ(light.name, "DefaultLight");
    EXPECT_EQ(light.id, 3u);
    EXPECT_EQ(light.passBits, kx::kPassDiffuse | kx::kPassSpecular);
    // The unnormalised direction (-0.5, 0.5, 1) has squared length 0.25 + 0.25 + 1 = 1.5. Its z
    // part after scaling is k = 0.8165, which is also the cosine expected below for a normal along
    // +z, and -k for the opposite normal.
    const float k = 1.0f / std::sqrt(1.5f);
    const V3 towardsLight(-0.5f * k, 0.5f * k, k);
    V3 direction;
    expectVec(light.getDirection(direction, V3(5, 5, 5), V3(1, 0, 0)), towardsLight, 1e-6f);
    expectVec(light.getMainDirection(direction, V3(0, 0, 0)), towardsLight, 1e-6f);
    EXPECT_NEAR(light.getCosine(V3(0, 0, 0), V3(0, 0, 1)), 0.8165f, 1e-4f);
    EXPECT_NEAR(light.getCosine(V3(0, 0, 0), V3(0, 0, -1)), -0.8165f, 1e-4f);
    EXPECT_EQ(light.getDistance(V3(1, 1, 1)), -1.0f);
}

TEST(DefaultLight, FollowsTheCameraMatrixAsGiven) {
    // A camera turned to look down world -x with up +y, scaled by 3: view
    // and up keep the scale, the side vector is unit, so the light tilts
    // less to the side than for an unscaled camera.
    const kx::Mtx4<float> camera(0, 0, 3, 7, 0, 3, 0, 8, -3, 0, 0, 9, 0, 0, 0, 1);
    const kx::DefaultLight light(1, camera);
    // The second and third matrix columns are (0, 3, 0) and (3, 0, 0); the first, (0, 0, -3), is
    // reduced to unit length. Third + 0.5 * second - 0.5 * side gives (3, 1.5, 0.5), with squared
    // length 9 + 2.25 + 0.25 = 11.5. The translation 7, 8, 9 plays no part.
    const float k = 1.0f / std::sqrt(11.5f);
    V3 direction;
    expectVec(light.getDirection(direction, V3(0, 0, 0), V3(0, 0, 0)), V3(3 * k, 1.5f * k, 0.5f * k), 1e-6f);
}

TEST(DefaultLight, IsWhiteAndNeverShadowed) {
    ShadingFixture f;
    const kx::DefaultLight light(1, kx::Mtx4<float>());
    kx::Color c;
    expectColor(light.getColor(c, V3(0, 0, 0), V3(0, 0, 1), f.ctx, true), colorWhite);
    // White here means that nothing is held back, while the separate shadow colour below is black.
    expectColor(light.getShadow(c, V3(0, 0, 0), f.ctx, 1.0f), colorWhite);
    expectColor(light.getShadowColor(c, f.ctx), colorBlack);
    kx::Color shadowed;
    kx::Color unshadowed;
    light.getColors(V3(0, 0, 0), V3(0, 0, 1), f.ctx, shadowed, unshadowed);
    expectColor(shadowed, colorWhite);
    expectColor(unshadowed, colorWhite);
}

// Global illumination that hands out a fixed indirect irradiance and counts
// how often it is asked.
class CountingIndirectLight final : public kx::IndirectLightInterface {
public:
    [[nodiscard]] V3 getDiffuseRadiance(kx::ShaderContext&) const override { return V3(0, 0, 0); }
    void getDiffuseRadianceSH(kx::ShaderContext&, float* red, float* green, float* blue, int bands) const override {
        // A set of n bands has n * n coefficients per channel, and each of them is cleared so the
        // caller never reads unset values.
        for (int k = 0; k < bands * bands; ++k) red[k] = green[k] = blue[k] = 0.0f;
    }
    [[nodiscard]] V3 getIndirectIrradiance(kx::ShaderContext&) const override {
        ++calls;
        return irradiance;
    }
    [[nodiscard]] int getSHBands(const kx::ShaderContext&) const override { return 0; }
    void evaluateSHBasis(const V3&, int, float*) const override {}
    void adjustIntensitySaturation(const kx::ShaderContext&, const kx::ShadingSampleInterface&, int,
                                   V3&) const override {}

    // Three different channels, so that a swapped or merged channel shows up in the results.
    V3 irradiance{1.0f, 2.0f, 3.0f};
    // Mutable because the interface's methods are const, yet each query has to be counted.
    mutable int calls = 0;
};

// A hit on an instance that receives GI, in a run whose indirect light is
// the counting one and whose camera environment is grey.
class IndirectLightFixture : public sctest::ShadingScene {
protected:
    IndirectLightFixture() : floor(kx::Color(0.5f, 0.5f, 0.5f, 1.0f)) {}

    void SetUp() override {
        sctest::ShadingScene::SetUp();
        services.indirectLight = &indirect;
        environment.color = kx::Color(0.5f, 0.5f, 0.5f, 1.0f);
        receiver = addQuad("receiver", 0.0f, 1.0f, &floor.material);
        build();
        // Made last, since it takes the render context and the receiver that addQuad returned.
        hand = std::make_unique<sctest::HandContext>(renderContext.get(), receiver, V3(0, 0, 0));
    }
    kx::Color color() {
        kx::Color c;
        return light.getColor(c, V3(0, 0, 0), V3(0, 0, 1), hand->context, false);
    }

    CountingIndirectLight indirect;
    sctest::TestMaterial floor;
    kx::Instance* receiver = nullptr;
    std::unique_ptr<sctest::HandContext> hand;
    kx::IndirectDiffuseLight light{9};
};

TEST_F(IndirectLightFixture, CarriesOnlyAmbientAndIndirectWithConstantCosine) {
    EXPECT_EQ(light.name, "KX_GILight");
    EXPECT_EQ(light.passBits, kx::kPassAmbient | kx::kPassIndirectIllum);
    EXPECT_EQ(light.getCosine(V3(0, 0, 0), V3(0, 0, -1)), 1.0f);
    // Starts away from zero, so the zero vector expected next cannot be a left-over input.
    V3 direction(1, 1, 1);
    EXPECT_EQ(light.getDirection(direction, V3(0, 0, 0), V3(0, 1, 0)), V3(0, 0, 0));
}

TEST_F(IndirectLightFixture, WithTheShadowBitGivesIrradianceOverPi) {
    // The irradiance (1, 2, 3) divided by pi, with alpha 1. The call counts then show that the
    // environment was not consulted on this path.
    expectColor(color(), kx::Color(0.31830987f, 0.63661975f, 0.95492962f, 1.0f));
    EXPECT_EQ(indirect.calls, 1);
    EXPECT_EQ(environment.calls, 0);
}

TEST_F(IndirectLightFixture, WithoutTheShadowBitGivesTheEnvironment) {
    // Clears a single bit and leaves the rest of the mask set, so the change of source can be due
    // to the shadow bit alone.
    hand->context.passMask = kx::kPassAll & ~kx::kPassShadow;
    expectColor(color(), environment.color);
    EXPECT_EQ(environment.calls, 1);
    EXPECT_EQ(indirect.calls, 0);
}

TEST_F(IndirectLightFixture, NestedEvaluationsAndNonReceiversGetBlack) {
    kx::ShaderContext& ctx = hand->context;
    // Has to be paired with the pop below: the same context serves the later cases, and if it
    // stayed nested they would get black for the wrong reason.
    ctx.pushEvalNesting();
    expectColor(color(), colorBlack, "nested");
    kx::Color shadowed;
    kx::Color unshadowed;
    light.getColors(V3(0, 0, 0), V3(0, 0, 1), ctx, shadowed, unshadowed);
    expectColor(shadowed, colorBlack, "nested");
    expectColor(unshadowed, colorBlack, "nested");
    ctx.popEvalNesting();

    // Nesting is back to its earlier level, so the black expected here comes from the instance's
    // flag.
    receiver->renderFlags.set(kx::RenderStats::kReceivesGI, false);
    expectColor(color(), colorBlack, "no receiveGI");
    light.getColors(V3(0, 0, 0), V3(0, 0, 1), ctx, shadowed, unshadowed);
    expectColor(shadowed, colorBlack, "no receiveGI");
    expectColor(unshadowed, colorBlack, "no receiveGI");

    // Without an instance there is no receiveGI flag to consult, and black is still expected.
    hand->hit.instance = nullptr;
    expectColor(color(), colorBlack, "no instance");
    // Zero calls over all the cases above: black is returned without asking either source, not by
    // scaling a fetched value down to nothing.
    EXPECT_EQ(indirect.calls, 0);
    EXPECT_EQ(environment.calls, 0);
}

TEST_F(IndirectLightFixture, GetColorsNeverLetsTheIrradianceOutshineTheEnvironment) {
    kx::Color shadowed;
    kx::Color unshadowed;
    // The irradiance (1, 2, 3) exceeds the environment's 0.5 in every channel, so shadowed is held
    // at 0.5 throughout.
    light.getColors(V3(0, 0, 0), V3(0, 0, 1), hand->context, shadowed, unshadowed);
    expectColor(unshadowed, environment.color);
    expectColor(shadowed, environment.color, "clamped");

    // Now each channel is below 0.5 and passes unclamped. Unlike getColor, which would give 0.1 /
    // pi = 0.032 for red, getColors returns the irradiance itself.
    indirect.irradiance = V3(0.1f, 0.2f, 0.3f);
    light.getColors(V3(0, 0, 0), V3(0, 0, 1), hand->context, shadowed, unshadowed);
    expectColor(shadowed, kx::Color(0.1f, 0.2f, 0.3f, 1.0f), "not divided by pi");
}

// Which built-in lights a scene gets, by the two settings and the lights it
// already has.
TEST(BuiltInLights, DefaultLightOnlyForALightlessSceneIndirectLightWhenGIIsOn) {
    struct Case {
        const char* what;
        bool hostLight;
        bool defaultLight;
        bool enableGI;
        std::vector<std::string> lights;
        bool logged;
    };
    const Case cases[] = {
        {"empty scene", false, true, false, {"DefaultLight"}, true},
        {"default light off", false, false, false, {}, false},
        {"scene has a light", true, true, false, {"host"}, false},
        {"GI on, empty scene", false, true, true, {"DefaultLight", "KX_GILight"}, true},
        {"GI on, lit scene", true, true, true, {"host", "KX_GILight"}, false},
        {"GI only", false, false, true, {"KX_GILight"}, false},
    };
    for (const Case& c : cases) {
        SceneBuilder b;
        kx::Instance* o0 = b.addInstance("o0");
        if (c.hostLight) b.addLight("host");
        // Capture surrounds just the one call, so messages from building the scene cannot satisfy
        // the log check.
        testing::internal::CaptureStdout();
        kx::addBuiltInLights(b.scene, c.defaultLight, c.enableGI, kx::Mtx4<float>());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("A default light has been created") != std::string::npos, c.logged) << c.what;

        std::vector<std::string> names;
        // Ids run from 1 in list order, counting lights the scene already had: with a host light
        // as 1, KX_GILight has to be 2.
        uint32_t expectedId = 1;
        for (const kx::LightSourceBase* light : b.manager().getLights()) {
            names.push_back(light->name);
            EXPECT_EQ(light->id, expectedId++) << c.what;
        }
        EXPECT_EQ(names, c.lights) << c.what;
        // Both reach every object.
        b.scene.prepareLights();
        // Each inner vector is indexed by the object's index. prepareLights has to run first, as
        // the bits are read from its result.
        for (const std::vector<bool>& bits : b.manager().getObjectBits()) EXPECT_TRUE(bits[o0->index]) << c.what;
    }
}

} // namespace

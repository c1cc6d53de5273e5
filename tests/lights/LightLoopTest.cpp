// The shader context's light loop run through the lights subsystem: the real
// light manager, iterator and ray-traced shadow sampler over a quad in a
// complete grid.
#include "lights/LightLoop.h"

#include "lights/DefaultLight.h"
#include "lights/LightSource.h"
#include "lights/RTShadowSamplers.h"
#include "scene/LightIterator.h"
#include "support/ShaderContextFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using sctest::V3;

// A point light of constant colour (no falloff) whose shadows come from a
// hard-edged ray-traced shadow sampler, as the host's point lights do.
class ShadowedPointLight final : public kx::LightSource {
public:
    ShadowedPointLight(uint32_t id, const V3& position, const kx::Color& color)
        : LightSource("pointLight", id), position(position), color(color), shadow(this, position, 0.0f, 1, 0, 1) {
        setEmitDiffuse(true);
        setCastShadows(true);
    }

    kx::Color& getColor(kx::Color& out, const V3&, const V3&, kx::ShaderContext& ctx,
                        bool withShadows) const override {
        out = color;
        if (withShadows && (passBits & kx::kPassShadow) && ctx.shadowsEnabled()) {
            kx::Color transmission;
            colorMulInPlace(out, shadow.getShadow(transmission, ctx, 1.0f));
        }
        return out;
    }
    [[nodiscard]] float getCosine(const V3& P, const V3& N) const override {
        return N.dot(vec3Normalized(position - P));
    }
    V3& getDirection(V3& out, const V3& P, const V3&) const override { return out = vec3Normalized(position - P); }
    kx::Color& getShadowColor(kx::Color& out, kx::ShaderContext&) const override { return out = colorBlack; }

    V3 position;
    kx::Color color;
    kx::RTPointShadowSampler shadow;
};

// A ground quad at z = 0 with a grey Lambert material, a run whose light
// loop is the lights subsystem's, and optionally a small opaque blocker at
// z = 1 half way to a light at (2, 0, 2).
class LightLoopScene : public sctest::ShadingScene {
protected:
    LightLoopScene() : ground(kx::Color(0.5f, 0.5f, 0.5f, 1.0f)), blockerMaterial(colorWhite) {}

    void SetUp() override {
        sctest::ShadingScene::SetUp();
        services.lights = &lightLoop;
    }

    // Builds the scene; `objects` and `linkMode` are the light's links.
    ShadowedPointLight* buildWith(bool blocker, const std::vector<std::string>& objects = {"*"},
                                  int linkMode = kx::LightManager::kLinkIncluding) {
        addQuad("ground", 0.0f, 1.0f, &ground.material, sctest::kNoSelfOcclusion);
        if (blocker) addQuad("blocker", 1.0f, 0.25f, &blockerMaterial.material, kx::RenderStats::kDefault, 1.0f);
        auto light = std::make_unique<ShadowedPointLight>(scene.newLightId(), V3(2, 0, 2), kx::Color(2, 2, 2, 1));
        ShadowedPointLight* raw = light.get();
        scene.addLight(std::move(light), objects, linkMode);
        build();
        return raw;
    }

    // The ground's colour under a straight-down camera ray at the origin.
    [[nodiscard]] kx::Color shadeOrigin() {
        kx::Ray ray = downRay();
        return shade(ray);
    }

    const kx::LightLoop lightLoop{};
    sctest::TestMaterial ground;
    sctest::TestMaterial blockerMaterial;
};

// Diffuse 0.5 times light 2 times the cosine towards (2, 0, 2).
const float kLit = 0.5f * 2.0f * std::sqrt(0.5f);

void expectGrey(const kx::Color& color, float expected) {
    EXPECT_NEAR(color.r, expected, 1e-5f);
    EXPECT_NEAR(color.g, expected, 1e-5f);
    EXPECT_NEAR(color.b, expected, 1e-5f);
}

TEST_F(LightLoopScene, OpenGroundGetsLambertShading) {
    (void)buildWith(false);
    expectGrey(shadeOrigin(), kLit);
    // One shadow ray, which met nothing.
    EXPECT_EQ(raysOf(kx::RayShadow), 1u);
}

TEST_F(LightLoopScene, BlockerBetweenGroundAndLightShadows) {
    (void)buildWith(true);
    expectGrey(shadeOrigin(), 0.0f);
    EXPECT_EQ(raysOf(kx::RayShadow), 1u);
}

TEST_F(LightLoopScene, LightThatCastsNoShadowsIgnoresBlocker) {
    buildWith(true)->setCastShadows(false);
    expectGrey(shadeOrigin(), kLit);
    EXPECT_EQ(raysOf(kx::RayShadow), 0u);
}

TEST_F(LightLoopScene, LightLinksDecideWhichLightsTheContextSees) {
    // Linked to the blocker only: the ground is not reached.
    (void)buildWith(false, {"blocker"});
    expectGrey(shadeOrigin(), 0.0f);
}

TEST_F(LightLoopScene, ContextIteratorAndLoopAgreeOnLights) {
    ShadowedPointLight* point = buildWith(false);
    auto extra = std::make_unique<kx::DefaultLight>(scene.newLightId(), kx::Mtx4<float>());
    const kx::LightSource* defaultLight = extra.get();
    // Added after prepare: it sits at the hierarchy's root, unlinked.
    scene.getLightManager()->addLight(extra.release());

    std::vector<const kx::LightSourceBase*> iterated;
    atHit(ground.surface, [&](kx::ShaderContext& ctx) {
        LightIterator it;
        ctx.getLights(it);
        while (const kx::LightSourceBase* light = it.next()) iterated.push_back(light);
    });
    ASSERT_EQ(iterated.size(), 2u);
    EXPECT_EQ(iterated[0], point);
    EXPECT_EQ(iterated[1], defaultLight);

    std::vector<const kx::LightSourceBase*> walked;
    LightIterator walk;
    scene.getLightManager()->getLightsAt(walk, V3(0, 0, 0), nullptr);
    while (const kx::LightSourceBase* light = walk.next()) walked.push_back(light);
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(walked[0], point);
    EXPECT_EQ(walked[1], defaultLight);
    // The loop hands back the light's own cosine and colour.
    EXPECT_FLOAT_EQ(lightLoop.getCosine(*defaultLight, V3(0, 0, 0), V3(0, 0, 1)),
                    defaultLight->getCosine(V3(0, 0, 0), V3(0, 0, 1)));
    kx::Color own;
    sctest::HandContext hand(renderContext.get(), nullptr, V3(0, 0, 0));
    defaultLight->getColor(own, V3(0, 0, 0), V3(0, 0, 1), hand.context, false);
    const kx::Color looped = lightLoop.getColor(*defaultLight, V3(0, 0, 0), V3(0, 0, 1), hand.context, false);
    EXPECT_EQ(looped.r, own.r);
    EXPECT_EQ(looped.a, own.a);
}

} // namespace

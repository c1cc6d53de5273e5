/*
 * Checks the pass that bakes the light at a hit into one colour per basis vector, written to an
 * extra-data slot and not to the returned colour. A test sets `rnm` and `gi`, adds lights and
 * calls bake(), which builds a pass from the current settings, gives the hit a frame with the
 * pass's slots, evaluates it and returns the slot's floats. Since each bake() builds its own pass,
 * settings can change between calls. Direct light comes from DirectionalLight, indirect light from
 * the fixed cells or harmonics of CellServices, so the expected values can be worked out by hand.
 */
#include "shading/RnmPass.h"

#include "config/GISettings.h"
#include "GraphFixtures.h"
#include "PassTestSupport.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/Scene.h"
#include "shading/LuaBakePass.h"
#include "shading/SphericalHarmonics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using graphtest::expectColor;
using passtest::PassHit;
using passtest::RecordingShader;
using V3 = kx::Vec3<float>;

// The vector must not be zero: the division would give infinity and the product NaN.
V3 unit(const V3& v) { return v * (1.0f / v.length()); }

// A distant light from unit direction `toLight`: cosine N . toLight for any
// (not necessarily unit) N, one colour everywhere.
class DirectionalLight final : public kx::LightSource {
public:
    // `toLight` is stored as given, so it must already have length 1 for getCosine to be a true
    // cosine; the fixture's addLight sees to that.
    DirectionalLight(uint32_t id, const V3& toLight, const kx::Color& color, bool indirect = false)
        : LightSource("sun" + std::to_string(id), id), toLight(toLight), color(color) {
        passBits = kx::kPassAll;
        setEmitIndirect(indirect);
    }
    // The call count lets a test show that a bake never asked this light for its colour.
    kx::Color& getColor(kx::Color& out, const V3&, const V3&, kx::ShaderContext&, bool) const override {
        ++colorCalls;
        return out = color;
    }
    // The cosine is not clamped and goes below 0 for light from behind, which the negative light
    // tests need.
    float getCosine(const V3&, const V3& N) const override { return N.dot(toLight); }
    V3& getDirection(V3& out, const V3&, const V3&) const override { return out = toLight; }
    kx::Color& getShadowColor(kx::Color& out, kx::ShaderContext&) const override { return out = colorBlack; }

    V3 toLight;
    kx::Color color;
    mutable int colorCalls = 0;
};

// A gather of fixed cells (tangent-space directions and values).
class CellGather final : public kx::HemisphereGatherInterface {
public:
    // The two lists run in parallel: value i belongs to direction i, so they must have the same
    // length.
    CellGather(std::vector<V3> directions, std::vector<kx::_RGB<float>> values)
        : directions(std::move(directions)), values(std::move(values)) {}
    void setFrame(const V3&, const V3&, const V3&) override {}
    V3 nextDirection() override { return V3(0, 0, 1); }
    V3 currentDirection() const override { return V3(0, 0, 1); }
    void currentDifferential(V3& dDdx, V3& dDdy) const override { dDdx = dDdy = V3(0, 0, 0); }
    // Traced radiance is dropped and just counted. getCellValues() returns the fixed values
    // whatever the samples found, and the gather is finished after as many samples as there are
    // cells.
    void addSample(const V3&, float, float, uint32_t) override { ++added; }
    int32_t getMinimumSamples() const override { return 1; }
    bool isFinished() const override { return added >= directions.size(); }
    uint32_t beginSphere(uint32_t) override { return static_cast<uint32_t>(directions.size()); }
    void sphereSample(uint32_t index, V3& direction, V3& dDdx, V3& dDdy) override {
        direction = directions[index];
        dDdx = dDdy = V3(0, 0, 0);
    }
    // The span points into `values`, so it is good only as long as this gather lives.
    std::span<const kx::_RGB<float>> getCellValues() const override { return values; }
    V3 getCellDirection(uint32_t cell, bool) const override { return directions[cell]; }
    // The frame is always the coordinate axes, whatever setFrame was given, so a tangent-space
    // direction has the same numbers in world space.
    void getFrame(V3& u, V3& v, V3& w) const override {
        u = V3(1, 0, 0);
        v = V3(0, 1, 0);
        w = V3(0, 0, 1);
    }

    std::vector<V3> directions;
    std::vector<kx::_RGB<float>> values;
    size_t added = 0;
};

// Two cells: one along the normal with (1, 2, 3), one below the horizon
// that no direction may count. Radiance-cache SH: only the constant term.
class CellServices final : public kx::GatherServicesInterface {
public:
    std::unique_ptr<kx::HemisphereGatherInterface> createGather(int32_t, float coneAngle, uint32_t resolution,
                                                                kx::MersenneTwister&, GatherCellPool&) const override {
        // The counter and the last arguments are kept so that tests can tell whether a gather was
        // made and with what cone and resolution.
        ++created;
        lastConeAngle = coneAngle;
        lastResolution = resolution;
        return std::make_unique<CellGather>(std::vector<V3>{V3(0, 0, 1), V3(0, 0, -1)},
                                            std::vector<kx::_RGB<float>>{{1, 2, 3}, {9, 9, 9}});
    }
    void computeIndirectSH(kx::ShaderContext&, float* red, float* green, float* blue, int bands) const override {
        // Each array must have room for bands x bands floats, and all of them are written. The
        // constant terms 1, 2 and 4 differ so that swapped channels would show.
        for (int k = 0; k < bands * bands; ++k) red[k] = green[k] = blue[k] = 0;
        red[0] = 1;
        green[0] = 2;
        blue[0] = 4;
    }

    mutable int created = 0;
    mutable float lastConeAngle = 0;
    mutable uint32_t lastResolution = 0;
};

class RnmPassTest : public ::testing::Test {
protected:
    RnmPassTest() {
        // PassHit sets the normal to +z but no tangents. With x and y here the hit's frame is the
        // identity, so light directions can be compared with the basis vectors directly.
        h.hit.tangent = V3(1, 0, 0);
        h.hit.bitangent = V3(0, 1, 0);
    }

    // The scene owns the light once it is moved in. The returned pointer is for looking at its
    // call count or turning it later, and is valid as long as the scene keeps the light.
    DirectionalLight* addLight(const V3& toLight, const kx::Color& color, bool indirect = false) {
        auto light = std::make_unique<DirectionalLight>(scene.newLightId(), unit(toLight), color, indirect);
        DirectionalLight* raw = light.get();
        scene.addLight(std::move(light), {"*"}, kx::LightManager::kLinkIncluding);
        scene.prepareLights();
        return raw;
    }

    // The output floats of one primary sample; `colour` gets the returned colour.
    std::vector<float> bake(kx::Color* colour = nullptr) {
        kx::IntersectionExtraDataHandler handler;
        // The order matters: the pass must exist first, since its slotNames decide the layout, and
        // the layout decides the frame pushed below.
        const kx::RnmPass pass(rnm, gi, handler);
        const kx::IntersectionExtraData layout(0, 0, pass.slotNames, handler);
        kx::ExtraDataFrame* frame = stack.push(layout);
        h.hit.objectData = frame;
        const uint32_t count = pass.outputSlot.count;
        // The slot starts at -7, a value the tests do not expect from shading, so a float the pass
        // left alone can be recognised.
        std::vector<float> values(count, -7.0f);
        unsigned char* slot = frame->getSlot(pass.outputSlot.index);
        // The slot is raw bytes, so the floats are copied in and out with memcpy rather than
        // through a cast pointer.
        std::memcpy(slot, values.data(), count * sizeof(float));
        kx::Color out(0.3f, 0.3f, 0.3f, 0.3f);
        pass.evaluate(h.context, &shader, out);
        if (colour) *colour = out;
        // The values have to be copied out before the pop, which ends the frame. The hit outlives
        // this call, so its pointer to the frame is cleared as well.
        std::memcpy(values.data(), slot, count * sizeof(float));
        stack.pop();
        h.hit.objectData = nullptr;
        return values;
    }

    static void expectFloats(const std::vector<float>& got, const std::vector<float>& want, float tolerance = 1e-5f) {
        // The assert leaves this helper before the loop could read past the shorter vector; the
        // calling test goes on. With tolerance 0 the floats must be equal, and a NaN fails at any
        // tolerance.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "float " << i;
    }

    CellServices services;
    kx::Scene scene;
    kx::RNMSettings rnm;
    kx::GISettings gi;
    kx::ExtraDataStack stack;
    // The hit takes the scene's light manager and the address of `services`, so both must be
    // declared above it.
    PassHit h{scene.getLightManager(), kx::RayPrimary, &services};
    const RecordingShader shader;
};

TEST_F(RnmPassTest, CommandSampleTypeFlagPicksTheComponents) {
    const int expected[][2] = {{0, kx::RNMComponentsDirectAndIndirectLight},
                               {1, kx::RNMComponentsDirectLight},
                               {2, kx::RNMComponentsIndirectLight}};
    for (const auto& e : expected) {
        int components = -1;
        EXPECT_TRUE(kx::rnmComponentsFromFlag(e[0], components));
        EXPECT_EQ(components, e[1]);
    }
    int components = -1;
    // An unknown flag is reported by the result, and the caller's value stays as it was.
    EXPECT_FALSE(kx::rnmComponentsFromFlag(3, components));
    EXPECT_EQ(components, -1);
}

TEST_F(RnmPassTest, BasisKinds) {
    V3 b[3];
    // Kinds 0 and 7 give the same vectors, with constants rounded to a few digits. They are
    // slightly short of unit length: 0.8165 squared plus 0.577 squared is 0.9996. This is why
    // later tests use 0.577 and not 1 / sqrt(3).
    for (const int kind : {0, 7}) {
        kx::rnmBasisVectors(kind, b);
        EXPECT_EQ(b[0], V3(0.8165f, 0, 0.577f));
        EXPECT_EQ(b[1], V3(-0.408f, 0.707f, 0.577f));
        EXPECT_EQ(b[2], V3(-0.408f, -0.707f, 0.577f));
    }
    kx::rnmBasisVectors(kx::RNMBasisUnrealEngine, b);
    // The Unreal kinds are compared with full-precision roots instead of rounded constants.
    EXPECT_FLOAT_EQ(b[0].x, std::sqrt(2.0f / 3.0f));
    EXPECT_FLOAT_EQ(b[1].y, -1.0f / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(b[2].x, -1.0f / std::sqrt(6.0f));
    kx::rnmBasisVectors(kx::RNMBasisUnrealEngineFlipped, b);
    EXPECT_FLOAT_EQ(b[0].y, std::sqrt(2.0f / 3.0f));
    EXPECT_FLOAT_EQ(b[2].x, 1.0f / std::sqrt(2.0f));
    // `b` holds the flipped vectors by now, so those are the ones whose length is checked.
    for (const V3& v : b) EXPECT_NEAR(v.length(), 1.0f, 1e-6f);
}

TEST_F(RnmPassTest, ConstructionDecidesTheRadianceCacheAndTheOutputSize) {
    kx::IntersectionExtraDataHandler handler;
    {
        const kx::RnmPass pass(rnm, gi, handler);
        EXPECT_EQ(pass.name, "tpRnm");
        EXPECT_TRUE(pass.overridesShading);
        EXPECT_FALSE(pass.settings.adaptive.get());
        EXPECT_EQ(pass.gather.sampleType, 1);
        EXPECT_EQ(pass.gather.space, 2);
        EXPECT_EQ(pass.gather.sampleCount, 300);
        EXPECT_EQ(pass.gather.basisSamples, 300u);
        EXPECT_EQ(pass.getWideOutput()->getName(), "rnmPassWideOutput");
        // Three basis colours of four floats make 12 components, and at 4 bytes each the slot
        // takes 48 bytes.
        EXPECT_EQ(pass.getWideOutput()->componentCount(), 12u);
        EXPECT_EQ(handler.getSize("rnmPassWideOutput"), 48);
        EXPECT_EQ(pass.slotNames,
                  (std::set<std::string>{"bakeUVSetIndex", "rnmPassWideOutput", "targetIntersection"}));
    }
    // GI switched on together with the radiance cache turns `adaptive` on in the pass's own copy
    // of the settings. The normal's colour adds four floats to the 12, and fgRays sets the sample
    // count.
    gi.enableGI.set(true);
    gi.fgUseCache.set(kx::FinalGatherCacheRadianceSH);
    gi.fgRays.set(77u);
    rnm.includeNormalComponent.set(true);
    kx::IntersectionExtraDataHandler cached;
    const kx::RnmPass withCache(rnm, gi, cached);
    EXPECT_TRUE(withCache.settings.adaptive.get());
    EXPECT_EQ(withCache.gather.sampleCount, 77);
    EXPECT_EQ(withCache.getWideOutput()->componentCount(), 16u);
    EXPECT_FALSE(rnm.adaptive.get()) << "the caller's settings are copied, not changed";

    rnm.monochrome.set(true);
    // GI and the cache are still on here, so it is the changed primary integrator that turns
    // `adaptive` off again.
    gi.primaryIntegrator.set(static_cast<kx::LightIntegratorType>(0));
    kx::IntersectionExtraDataHandler mono;
    const kx::RnmPass monochrome(rnm, gi, mono);
    EXPECT_FALSE(monochrome.settings.adaptive.get());
    // Monochrome output is two groups of four floats. includeNormalComponent is still set from
    // above and adds nothing to it.
    EXPECT_EQ(monochrome.getWideOutput()->componentCount(), 8u);
}

TEST_F(RnmPassTest, DirectLightAlongTheNormalLightsEveryBasisVector) {
    addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    addLight(V3(0, 0, 1), kx::Color(5, 5, 5, 1), true); // indirect lights are left out
    kx::Color out;
    const float c = 0.577f;
    // Each basis vector has z = 0.577, which is its cosine with a light along +z. Every fourth
    // float is 1.
    expectFloats(bake(&out), {c, c, c, 1, c, c, c, 1, c, c, c, 1});
    expectColor(out, 0.3f, 0.3f, 0.3f, 0.3f, "the returned colour is left alone");
    EXPECT_EQ(services.created, 0) << "direct light only: no gather";

    rnm.cosLobeExponent.set(2.0f);
    // The exponent applies to the cosine: 0.577 squared is about 0.333.
    expectFloats(bake(), {c * c, c * c, c * c, 1, c * c, c * c, c * c, 1, c * c, c * c, c * c, 1});
}

TEST_F(RnmPassTest, NegativeLightHandling) {
    // Above the horizon but behind basis vectors 1 and 2.
    DirectionalLight* light = addLight(V3(1, 0, 0.2f), kx::Color(1, 1, 1, 1));
    V3 basis[3];
    kx::rnmBasisVectors(kx::RNMBasisHL2, basis);
    // The cosines are worked out here from the same basis. The light's direction is about (0.981,
    // 0, 0.196), which gives roughly 0.914 for the first vector and -0.287 for the second.
    float cosine[3];
    for (int k = 0; k < 3; ++k) cosine[k] = basis[k].dot(light->toLight);
    ASSERT_GT(cosine[0], 0);
    ASSERT_LT(cosine[1], 0);

    rnm.allowNegative.set(kx::AllowNegativeAllow);
    std::vector<float> got = bake();
    EXPECT_NEAR(got[0], cosine[0], 1e-5f);
    // Index 4 is the red of the second basis colour, as each colour takes four floats.
    EXPECT_NEAR(got[4], cosine[1], 1e-5f) << "light behind a basis vector subtracts";
    rnm.allowNegative.set(kx::AllowNegativeDisallow);
    got = bake();
    EXPECT_NEAR(got[0], cosine[0], 1e-5f);
    EXPECT_EQ(got[4], 0.0f);

    // Below the horizon: "Disallow" still lights the vectors it faces,
    // "DisallowCullHorizon" and "Allow" nothing.
    light->toLight = unit(V3(1, 0, -0.2f));
    // Turning the light through its pointer is enough, since its cosine is computed at each call.
    // The first vector still faces it, at about 0.801 - 0.113 = 0.687, and the setting is still
    // "Disallow" for the next bake.
    const float below = basis[0].dot(light->toLight);
    ASSERT_GT(below, 0);
    EXPECT_NEAR(bake()[0], below, 1e-5f);
    rnm.allowNegative.set(kx::AllowNegativeDisallowCullHorizon);
    EXPECT_EQ(bake()[0], 0.0f);
    rnm.allowNegative.set(kx::AllowNegativeAllow);
    EXPECT_EQ(bake()[0], 0.0f);
}

TEST_F(RnmPassTest, LambertianClampLimitsTheSummedCosines) {
    addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    rnm.enableLambertianClamp.set(true);
    rnm.lambertianClamp.set(0.5f);
    rnm.includeNormalComponent.set(true);
    // The sum is 0.9988, above the clamp of 0.5, so the colours are scaled by about 0.5006 and the
    // first becomes 0.289.
    const float t = 3 * 0.577f * 0.577f;
    const float scale = 0.5f / t;
    const std::vector<float> got = bake();
    // Index 0 is the first basis colour's red. Index 12 is the red of the normal's colour, which
    // would be 1 without the clamp.
    EXPECT_NEAR(got[0], 0.577f * scale, 1e-5f);
    EXPECT_NEAR(got[12], scale, 1e-5f) << "the normal colour is scaled too";
}

TEST_F(RnmPassTest, IndirectLightFromTheGatherSkipsLights) {
    DirectionalLight* light = addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    rnm.components.set(kx::RNMComponentsIndirectLight);
    rnm.includeNormalComponent.set(true);
    // The cell along the normal counts 0.577 on each basis vector and 1 on
    // the normal; the cell below the horizon nothing; times 2 / 2 cells.
    const float c = 0.577f;
    expectFloats(bake(), {c, 2 * c, 3 * c, 1, c, 2 * c, 3 * c, 1, c, 2 * c, 3 * c, 1, 1, 2, 3, 1});
    // With indirect light alone the pass must not ask the scene's light for its colour, and a
    // single gather serves all the basis vectors.
    EXPECT_EQ(light->colorCalls, 0);
    EXPECT_EQ(services.created, 1);
    // The gather is asked for a cone angle of pi, and its resolution is the basis sample count of
    // 300 seen in the construction test.
    EXPECT_FLOAT_EQ(services.lastConeAngle, 3.14159265f);
    EXPECT_EQ(services.lastResolution, 300u);

    rnm.components.set(kx::RNMComponentsDirectAndIndirectLight);
    const std::vector<float> both = bake();
    // Direct and indirect light add up: in red each gives 0.577 on a basis vector and 1 on the
    // normal.
    EXPECT_NEAR(both[0], 2 * c, 1e-5f);
    EXPECT_NEAR(both[12], 2, 1e-5f);
}

TEST_F(RnmPassTest, IndirectLightFromTheRadianceCache) {
    gi.enableGI.set(true);
    gi.fgUseCache.set(kx::FinalGatherCacheRadianceSH);
    rnm.components.set(kx::RNMComponentsIndirectLight);
    rnm.includeNormalComponent.set(true);
    // These are the coefficients that computeIndirectSH writes; the elements not listed are zero.
    const float sh[3][kx::kSh3Count] = {{1}, {2}, {4}};
    const std::vector<float> got = bake();
    // With the radiance cache in use, the light comes from computeIndirectSH and no hemisphere
    // gather is made.
    EXPECT_EQ(services.created, 0);
    kx::_RGB<float> e;
    kx::shIrradianceRGB(e, V3(0, 0, 1), sh[0], sh[1], sh[2]);
    // The stored value is the irradiance divided by pi. Indices 12 and 14 are the red and blue of
    // the normal's colour, whose constant terms differ by a factor of 4.
    EXPECT_NEAR(got[12], e.r * 0.31830987f, 1e-5f);
    EXPECT_NEAR(got[14], e.b * 0.31830987f, 1e-5f);
    EXPECT_GT(got[0], 0.0f);
}

TEST_F(RnmPassTest, AdjustIntensityRescalesByTheNormalColour) {
    rnm.adjustIntensity.set(true);
    // No light at all: S = 0 gives g = 0, not 0 / 0.
    expectFloats(bake(), {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
    addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    rnm.adjustIntensity.set(true);
    // S = 3 * 0.577 * 0.577, g = 1 / S: every basis colour becomes 0.577 / S.
    const float g = 0.577f / (3 * 0.577f * 0.577f);
    // With the rounded basis S is 0.9988, so 0.577 becomes 0.5777. The change is small but far
    // above the tolerance of 1e-5, so a pass that skipped the rescaling would fail.
    expectFloats(bake(), {g, g, g, 1, g, g, g, 1, g, g, g, 1});
}

TEST_F(RnmPassTest, MonochromeSplitsChromaticityAndIntensity) {
    rnm.monochrome.set(true);
    addLight(V3(0, 0, 1), kx::Color(2, 1, 0.5f, 1));
    const float c = 0.577f;
    // The first group is the colour divided by its largest channel: (2, 1, 0.5) / 2 = (1, 0.5,
    // 0.25). The second holds one intensity per basis vector, here 2 x 0.577 = 1.154, so the
    // product of the two gives back the light on that vector.
    expectFloats(bake(), {1, 0.5f, 0.25f, 1, 2 * c, 2 * c, 2 * c, 1});
}

TEST_F(RnmPassTest, MonochromeWithoutLightIsBlackNotNan) {
    rnm.monochrome.set(true);
    // Without light the largest channel is 0 and must not be divided by. Tolerance 0 asks for
    // exact zeros, while the fourth float of each group stays 1.
    expectFloats(bake(), {0, 0, 0, 1, 0, 0, 0, 1}, 0);
}

TEST_F(RnmPassTest, SecondaryAndTransparencyRaysAreShadedByTheMaterial) {
    addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    h.ray.type = kx::RayFinalGather;
    kx::Color out;
    // All twelve floats are still -7: for such a ray the pass writes nothing to the slot and
    // returns the material's colour instead.
    expectFloats(bake(&out), std::vector<float>(12, -7.0f), 0);
    expectColor(out, 0.5f, 0.25f, 0.125f, 1.0f, "final gather");
    // The type goes back to primary so that the transparency depth alone causes the second case.
    h.ray.type = kx::RayPrimary;
    h.ray.transparencyDepth = 1;
    expectFloats(bake(&out), std::vector<float>(12, -7.0f), 0);
    expectColor(out, 0.5f, 0.25f, 0.125f, 1.0f, "behind a transparent surface");
}

} // namespace

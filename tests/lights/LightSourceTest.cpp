/*
 * Pins down the answers a light gives before any concrete kind changes them: its starting state,
 * its pass bits and the shading queries. TestLight supplies little beyond a fixed colour, so the
 * shadow, main direction and distance asked through it come from the light base class. getColors
 * runs once with the base getShadow and once with an override, which shows that the shadowed
 * colour follows whatever getShadow returns.
 */
#include "lights/LightSource.h"

#include "LightsTestSupport.h"

#include <gtest/gtest.h>

namespace {

using lightstest::expectColor;
using lightstest::ShadingFixture;
using lightstest::TestLight;
using lightstest::V3;

TEST(LightSource, FreshLightIsUnnumberedUnboundedAndEmitsNothing) {
    const TestLight light("key", 7);
    EXPECT_EQ(light.name, "key");
    EXPECT_EQ(light.id, 7u);
    EXPECT_EQ(light.index, kx::LightSourceBase::kNoIndex);
    EXPECT_EQ(light.passBits, 0u);
    EXPECT_FALSE(light.isAreaLight);
    EXPECT_EQ(light.photonEmitter, nullptr);
    EXPECT_EQ(light.bounds.min, V3(-1e12f, -1e12f, -1e12f));
    EXPECT_EQ(light.bounds.max, V3(1e12f, 1e12f, 1e12f));
}

TEST(LightSource, EachSetterOwnsExactlyOneBit) {
    struct Case {
        void (kx::LightSource::*setter)(bool);
        uint32_t bit;
    };
    const Case cases[] = {
        {&kx::LightSource::setEmitSpecular, 2},  {&kx::LightSource::setEmitDiffuse, 1},
        {&kx::LightSource::setEmitAmbient, 4},   {&kx::LightSource::setEmitIndirect, 256},
        {&kx::LightSource::setEmitSss, 32},      {&kx::LightSource::setCastShadows, 64},
    };
    for (const Case& c : cases) {
        // Two calls with true tell setting from toggling: for setEmitSss the bits go 0, 32, 32,
        // where a toggle would fall back to 0.
        TestLight light("l");
        (light.*c.setter)(true);
        (light.*c.setter)(true);
        EXPECT_EQ(light.passBits, c.bit);
        // Starting from all bits shows that clearing removes the setter's own bit and leaves the
        // others alone.
        light.passBits = kx::kPassAll;
        (light.*c.setter)(false);
        EXPECT_EQ(light.passBits, kx::kPassAll & ~c.bit);
    }
}

TEST(LightSource, BaseOperationsAnswerAsAnUnshadowedLightWithoutPosition) {
    ShadingFixture f;
    TestLight light("l");
    light.color = kx::Color(0.5f, 0.25f, 2.0f, 1.0f);
    const V3 p(1, 2, 3);
    kx::Color shadow;
    expectColor(light.getShadow(shadow, p, f.ctx, 0.3f), colorWhite);
    V3 direction;
    EXPECT_EQ(light.getMainDirection(direction, p), V3(0, 1, 0));
    EXPECT_EQ(light.getDistance(p), -1.0f);
    EXPECT_TRUE(light.affects(p));
    kx::Color shadowed;
    kx::Color unshadowed;
    light.getColors(p, V3(0, 0, 1), f.ctx, shadowed, unshadowed);
    expectColor(unshadowed, light.color);
    expectColor(shadowed, light.color);
}

// Half the light gets through, alpha included, asked at importance 1.
class HalfShadowLight : public TestLight {
public:
    using TestLight::TestLight;
    kx::Color& getShadow(kx::Color& out, const V3&, kx::ShaderContext&, float importance) const override {
        askedImportance = importance;
        return out = kx::Color(0.5f, 0.25f, 1.0f, 0.5f);
    }
    // Mutable because getShadow is const; it keeps the last importance for the test to read.
    mutable float askedImportance = 0;
};

TEST(LightSource, GetColorsScalesEveryChannelByTheTransmission) {
    ShadingFixture f;
    HalfShadowLight light("l");
    light.color = kx::Color(1.0f, 2.0f, 0.5f, 1.0f);
    kx::Color shadowed;
    kx::Color unshadowed;
    light.getColors(V3(0, 0, 0), V3(0, 0, 1), f.ctx, shadowed, unshadowed);
    expectColor(unshadowed, light.color);
    // 1 * 0.5, 2 * 0.25, 0.5 * 1 and 1 * 0.5 all give 0.5; one factor shared by all channels could
    // not.
    expectColor(shadowed, kx::Color(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(light.askedImportance, 1.0f);
}

} // namespace

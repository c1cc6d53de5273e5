// The Oren-Nayar material: its factor against hand values, and the block's
// light loop, translucence, shadows, pass mask and transparency at a
// hand-made hit lit by scripted lights.
#include "../materials/MaterialTest.h"

#include "convert/ownnodes/OrenNayar.h"
#include "convert/ownnodes/OwnNodeBlocks.h"
#include "shading/interfaces/PassBits.h"

#include <cmath>

namespace materialtest {
namespace {

constexpr float kDeg = 3.14159265f / 180.0f;

// Unit vector tilted `degrees` away from +z, with the azimuth turning from +x towards +y. Its z is
// the cosine against the normal (0, 0, 1): polar(60) is about (0.866, 0, 0.5), and angles over 90
// point below the surface, as polar(120) with z = -0.5.
V3 polar(float degrees, float azimuth = 0.0f) {
    return V3(std::sin(degrees * kDeg) * std::cos(azimuth * kDeg), std::sin(degrees * kDeg) * std::sin(azimuth * kDeg),
              std::cos(degrees * kDeg));
}

TEST(OrenNayarFactor, MatchesHandValues) {
    // sigma 0.5: A = 1 - 0.125/0.58, B = 0.1125/0.34.
    const float A = 1.0f - 0.125f / 0.58f;
    // With sigma squared = 0.25, the numerators are 0.5 * 0.25 and 0.45 * 0.25 and the
    // denominators 0.25 + 0.33 and 0.25 + 0.09, so A is about 0.784 and B about 0.331.
    const float B = 0.1125f / 0.34f;
    struct Case {
        V3 V;
        V3 L;
        float sigma;
        float expected;
    };
    // Each expected value is cos(light) * (A + B * max(0, cos(phi)) * sin(alpha) * tan(beta)),
    // where alpha is the larger and beta the smaller of the two tilts. For view 45 and light 60 at
    // one azimuth that is 0.5 * (0.784 + 0.331 * 0.866), about 0.536. A light below the surface
    // gets the floor 0.001 instead of a negative cosine.
    const Case cases[] = {
        // sigma 0 is the plain cosine with its floor.
        {polar(30), polar(60), 0.0f, 0.5f},
        {polar(0), polar(0), 0.0f, 1.0f},
        {polar(0), polar(120), 0.0f, 0.001f},
        // Straight view: tan(beta) = tan(view) = 0, only A is left.
        {polar(0), polar(60), 0.5f, A * 0.5f},
        // Same azimuth: cos(phi) = 1, sin(alpha) = sin 60, tan(beta) = tan 45.
        {polar(45), polar(60), 0.5f, (A + B * std::sin(60 * kDeg)) * 0.5f},
        // Opposite azimuths: cos(phi) = -1 adds nothing.
        {polar(45), polar(60, 180), 0.5f, A * 0.5f},
        // View steeper than the light: sin(alpha) from the view, tan(beta) from the light.
        {polar(70), polar(20), 0.5f, (A + B * std::sin(70 * kDeg) * std::tan(20 * kDeg)) * std::cos(20 * kDeg)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(kx::orenNayarFactor(V3(0, 0, 1), c.V, c.L, c.sigma), c.expected, 1e-5f)
            << c.V.z << " " << c.L.z << " " << c.sigma;
}

class OrenNayarTest : public MaterialTest {
protected:
    void SetUp() override {
        MaterialTest::SetUp();
        kx::registerOwnNodeBlocks(registry);
    }
    // `script` runs after the defaults, so a setAttr in it overrides them. Sigma 0 reduces the
    // factor to the plain cosine, which makes an overhead white light give 0.8 * 0.5 = 0.4 per
    // channel, the base of the expected colours below.
    kx::ShaderBlock& orenNayar(const std::string& script = "") {
        return material("kxrOrenNayarShader", "on",
                        "setAttr on.color 0.5 0.5 0.5; setAttr on.diffuse 0.8; setAttr on.sigma 0;" + script);
    }
    // outColor of a straight-down view of the hit, primary or secondary.
    kx::Color shadeDown(kx::ShaderBlock& block, bool secondary = false, uint32_t passMask = kx::kPassAll) {
        Shot shot(renderContext.get(), V3(0, 0, -1));
        shot.context.passMask = passMask;
        // The expected colours hold nothing from behind the surface: at transparency 0.5 the
        // result is just the surface's own 0.2 with alpha 0.5.
        shot.context.allowTransparency = 0;
        // Shading may swap the normal while it runs but must put back the same pointer, so the
        // pointers are compared and not the vectors.
        V3* const before = shot.context.normalOverride;
        const kx::Color c = secondary ? outColorSecondary(block, shot.context) : outColor(block, shot.context);
        EXPECT_EQ(shot.context.normalOverride, before);
        return c;
    }
};

TEST_F(OrenNayarTest, BlockHasItsCodeOutputsAndABlackSpecularColour) {
    build();
    kx::ShaderBlock& block = orenNayar();
    EXPECT_EQ(block.getTypeCode(), 92);
    for (const char* output : {"outColor", "outTransparency", "outGlowColor", "shadowPass"})
        EXPECT_TRUE(block.hasOutput(output)) << output;
    // Starts white so that a call that returns true without writing the colour fails the
    // comparison with black.
    kx::Color specular(1, 1, 1, 1);
    ASSERT_TRUE(block.getConstantColor("specularColor", specular, true));
    expectColorNear(specular, colorBlack);
}

TEST_F(OrenNayarTest, LightsTranslucenceAndShadows) {
    struct Case {
        const char* name;
        V3 towards;
        const char* script;
        kx::Color transmission;
        kx::Color shadowColor;
        kx::Color expected;
    };
    const kx::Color open(1, 1, 1, 1);
    const kx::Color none(0, 0, 0, 0);
    // Diffuse 0.8 times the cosine floor 0.001 times colour 0.5, which is 0.0004.
    const float behind = 0.8f * 0.001f * 0.5f;
    // Translucence is scaled by the colour but not by diffuse or the cosine: 0.5 * 0.5 adds 0.25
    // even from behind. If 0.0005 were not cut off it would add 0.00025, well above the tolerance
    // of 1e-5. Incandescence is added as it is (0.4 + 0.1), while the ambient colour is multiplied
    // by the surface colour first (0.4 + 0.2 * 0.5).
    const Case cases[] = {
        {"overhead", V3(0, 0, 1), "", open, none, kx::Color(0.4f, 0.4f, 0.4f, 1)},
        {"60 degrees", polar(60), "", open, none, kx::Color(0.2f, 0.2f, 0.2f, 1)},
        {"behind keeps the floor", V3(0, 0, -1), "", open, none, kx::Color(behind, behind, behind, 1)},
        {"translucence adds for any direction", V3(0, 0, -1), "setAttr on.translucence 0.5;", open, none,
         kx::Color(behind + 0.25f, behind + 0.25f, behind + 0.25f, 1)},
        {"tiny constant translucence is off", V3(0, 0, -1), "setAttr on.translucence 0.0005;", open, none,
         kx::Color(behind, behind, behind, 1)},
        {"incandescence and ambient colour", V3(0, 0, 1),
         "setAttr on.incandescence 0.1 0 0; setAttr on.ambientColor 0 0.2 0;", open, none,
         kx::Color(0.5f, 0.5f, 0.4f, 1)},
        // Fully shadowed: the shadow colour's share per channel.
        {"shadow colour", V3(0, 0, 1), "", none, kx::Color(0.5f, 0, 0, 0), kx::Color(0.2f, 0, 0, 1)},
        {"half shadow", V3(0, 0, 1), "", kx::Color(0.5f, 0.5f, 0.5f, 1), none, kx::Color(0.2f, 0.2f, 0.2f, 1)},
    };
    // The light is added before the build and then changed through this reference, so one built
    // scene serves all cases.
    FakeLight& light = addLight(V3(0, 0, 1));
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case creates its node under the same name "on", so each starts with a new
        // converter and an empty host scene.
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
        vexahost::Session::resetScene();
        light.towards = vec3Normalized(c.towards);
        light.transmission = c.transmission;
        light.shadowColor = c.shadowColor;
        kx::ShaderBlock& block = orenNayar(c.script);
        expectColorNear(shadeDown(block), c.expected, 1e-5f);
        expectColorNear(shadeDown(block, true), c.expected, 1e-5f);
    }
}

TEST_F(OrenNayarTest, ABlackLightChannelAddsNothingInShadow) {
    FakeLight& light = addLight(V3(0, 0, 1), kx::Color(1, 0, 1, 1));
    // Full shadow with a white shadow colour brings red and blue back to the unshadowed 0.4. Green
    // stays 0 although the shadow colour is 1 there, because the light has no green to take a
    // share of.
    light.transmission = kx::Color(0, 0, 0, 0);
    light.shadowColor = kx::Color(1, 1, 1, 0);
    build();
    expectColorNear(shadeDown(orenNayar()), kx::Color(0.4f, 0, 0.4f, 1), 1e-5f);
}

TEST_F(OrenNayarTest, AmbientLightsCountOnlyInTheSecondaryFormWithoutTheAmbientPass) {
    FakeLight& light = addLight(V3(0, 0, 1));
    // The ambient bit joins the bits the light already has, so the light still counts as diffuse.
    // The ambient part is 1 * 0.5 = 0.5, not scaled by diffuse, on top of the 0.4.
    light.passBits |= kx::kPassAmbient;
    build();
    kx::ShaderBlock& block = orenNayar();
    const uint32_t noAmbient = kx::passMaskRemove(kx::kPassAll, kx::kPassAmbient);
    // Primary: only the diffuse term 0.8 * 0.5; secondary: 1 + 0.8, times 0.5.
    expectColorNear(shadeDown(block, false, noAmbient), kx::Color(0.4f, 0.4f, 0.4f, 1), 1e-5f);
    expectColorNear(shadeDown(block, true, noAmbient), kx::Color(0.9f, 0.9f, 0.9f, 1), 1e-5f);
    // With the ambient pass the primary form agrees.
    expectColorNear(shadeDown(block), kx::Color(0.9f, 0.9f, 0.9f, 1), 1e-5f);
}

TEST_F(OrenNayarTest, TransparencyScalesTheColourAndSetsAlpha) {
    addLight(V3(0, 0, 1));
    build();
    struct Case {
        float transparency;
        kx::Color expected;
    };
    // 0.005 is below the primary threshold 0.01: opaque.
    const Case cases[] = {{0.5f, kx::Color(0.2f, 0.2f, 0.2f, 0.5f)}, {0.005f, kx::Color(0.4f, 0.4f, 0.4f, 1)}};
    for (const Case& c : cases) {
        converter = std::make_unique<kx::VexaShaderConverter>(registry, nullptr, 1.0f);
        vexahost::Session::resetScene();
        const std::string t = std::to_string(c.transparency);
        kx::ShaderBlock& block = orenNayar("setAttr on.transparency " + t + " " + t + " " + t + ";");
        // Only the primary form is checked, the one whose threshold the second case tests.
        expectColorNear(shadeDown(block), c.expected, 1e-5f);
    }
}

} // namespace
} // namespace materialtest

// The ramp material: its outputs, the ramp lookups of its light loop against
// hand values, its highlight, transmission and shadow pass.
#include "MaterialTest.h"

#include "convert/materials/VexaRampShader.h"

#include <cmath>
#include <sstream>

namespace materialtest {
namespace {

constexpr float kPi = 3.14159265f;

// A light whose shadowed colour honours the context's shadow bit, as the
// engine's lights do.
class ShadowBitLight final : public kx::LightSource {
public:
    // Handles the diffuse, specular and shadow passes. The name is built from the id, so lights
    // with different ids have different names.
    ShadowBitLight(uint32_t id, const V3& towards) : LightSource("bit" + std::to_string(id), id), towards(towards) {
        passBits = kx::kPassDiffuse | kx::kPassSpecular | kx::kPassShadow;
    }
    // The transmission scales the colour only if the caller asks for shadows and the context's
    // pass mask still has the shadow bit. If either is missing, the full colour comes back, which
    // is how the shadow pass test can tell whether the bit was set during the lookup.
    kx::Color& getColor(kx::Color& out, const V3&, const V3&, kx::ShaderContext& ctx, bool withShadows) const override {
        const bool shadowed = withShadows && kx::passMaskTest(ctx.passMask, kx::kPassShadow);
        return out = shadowed ? colorScale(color, transmission) : color;
    }
    // This is not clamped, so a light behind the surface gives a negative cosine. It is a true
    // cosine only while both N and towards have unit length.
    [[nodiscard]] float getCosine(const V3&, const V3& N) const override { return N.dot(towards); }
    V3& getDirection(V3& out, const V3&, const V3&) const override { return out = towards; }
    kx::Color& getShadowColor(kx::Color& out, kx::ShaderContext&) const override { return out = colorBlack; }

    // The direction from the surface to the light, of unit length. It is public so that a test can
    // turn the light between shots without building the scene again.
    V3 towards;
    kx::Color color{1, 1, 1, 1};
    // The share of the light that gets through the shadow: 1 leaves the light unshadowed, 0.25
    // keeps a quarter of it.
    float transmission = 1.0f;
};

// setAttr lines for the ramp `attr` of node `node` with entries (position,
// value); a value of three numbers is a colour.
std::string ramp(const std::string& node, const std::string& attr, const std::string& valueName,
                 const std::vector<std::pair<float, std::string>>& entries) {
    std::ostringstream out;
    for (size_t i = 0; i < entries.size(); ++i) {
        // The attribute name appears twice, once for the array and once as the prefix of its
        // members. Entry 0 of ramp "color" on node "r" becomes "setAttr r.color[0].color_Position
        // 0;" followed by "setAttr r.color[0].color_Color 0 0 0;". The index is the entry's place
        // in the list, not its position on the ramp.
        const std::string element = node + "." + attr + "[" + std::to_string(i) + "]." + attr + "_";
        out << "setAttr " << element << "Position " << entries[i].first << ";";
        out << "setAttr " << element << valueName << " " << entries[i].second << ";";
    }
    return out.str();
}
// Colour and float ramps differ only in the name of the value member, color_Color against, say,
// reflectivity_FloatValue, so the two helpers just pass on the right suffix.
std::string colorRamp(const std::string& node, const std::string& attr,
                      const std::vector<std::pair<float, std::string>>& entries) {
    return ramp(node, attr, "Color", entries);
}
std::string floatRamp(const std::string& node, const std::string& attr,
                      const std::vector<std::pair<float, std::string>>& entries) {
    return ramp(node, attr, "FloatValue", entries);
}

class VexaRampShaderTest : public MaterialTest {
protected:
    // A ramp material whose colour ramp runs from black at 0 to (1, 0.5,
    // 0.25) at 1.
    kx::ShaderBlock& rampMaterial(const std::string& name, const std::string& more = "") {
        // The ramp is linear and starts at black, so a lookup at p gives p times (1, 0.5, 0.25).
        // The expected values below rely on this: red alone tells where the ramp was read. The
        // extra script comes after the ramp's own lines.
        return material("rampShader", name, colorRamp(name, "color", {{0.0f, "0 0 0"}, {1.0f, "1 0.5 0.25"}}) + more);
    }
    // Sums the counter over every ray type. The counter keeps running between shots, so a test
    // that wants the rays of one evaluation resets it first.
    [[nodiscard]] uint32_t allRays() const {
        uint32_t sum = 0;
        for (unsigned type = 0; type < kx::kRayTypeCount; ++type) sum += raysOf(type);
        return sum;
    }
};

TEST_F(VexaRampShaderTest, BlockHasItsCodeOutputsAndOverrides) {
    build();
    kx::ShaderBlock& block = material("rampShader", "r");
    EXPECT_EQ(block.getTypeCode(), 45);
    for (const char* output : {"outColor", "outTransparency", "outMatteOpacity", "outGlowColor", "colorOverride",
                               "transparencyOverride", "specularOverride", "reflectivityOverride", "shadowPass"})
        EXPECT_TRUE(block.hasOutput(output)) << output;
    Shot shot(renderContext.get(), V3(0, 0, -1));
    expectColorNear(block.getOutputNode("colorOverride")->calcColor(shot.context), kx::Color(0.1f, 0.1f, 0.1f, 1));
    expectColorNear(block.getOutputNode("specularOverride")->calcColor(shot.context), colorBlack);
    EXPECT_EQ(block.getOutputNode("reflectivityOverride")->calcFloat(shot.context), 0.0f);
    // The material is created without any script here, and even so its transparency must not be
    // reported as a constant.
    EXPECT_FALSE(block.getOutputNode("outTransparency")->isConstant());
}

// Diffuse light counts twice in this mode: the cosine picks the place on the ramp, and the
// looked-up colour is then multiplied by cosine times diffuse.
TEST_F(VexaRampShaderTest, LightAngleReadsTheColourRampAtHalfTheCosinePlusOne) {
    FakeLight& light = addLight(V3(0, 0, 1));
    build();
    kx::ShaderBlock& block = rampMaterial("angle", "setAttr angle.colorInput 0; setAttr angle.diffuse 0.8;");
    for (float degrees : {0.0f, 30.0f, 60.0f, 85.0f}) {
        const float theta = degrees * kPi / 180.0f;
        light.towards = V3(std::sin(theta), 0, std::cos(theta));
        const float c = std::cos(theta);
        Shot shot(renderContext.get(), V3(0, 0, -1));
        SCOPED_TRACE(degrees);
        // At 60 degrees c is 0.5, so the ramp is read at 0.75 and scaled by 0.5 · 0.8 = 0.4. That
        // gives v = 0.3 and the colour (0.3, 0.15, 0.075).
        const float v = (c + 1.0f) / 2.0f * c * 0.8f;
        expectColorNear(outColor(block, shot.context), kx::Color(v, 0.5f * v, 0.25f * v, 1));
    }
}

TEST_F(VexaRampShaderTest, ColorInputChoosesTheRampPosition) {
    const float theta = kPi / 3.0f; // c = 0.5
    addLight(V3(std::sin(theta), 0, std::cos(theta)));
    build();
    struct Case {
        int input;
        float position; // where the ramp is read; negative for no diffuse light
    };
    // f = c kd = 0.4. Brightness: the summed channels 1.2 over three.
    const Case cases[] = {{1, -2.0f}, {2, 0.4f}, {3, -1.0f}};
    for (const Case& c : cases) {
        // Each case gets a node of its own, so settings made for one case cannot carry over into
        // the next.
        const std::string name = "in" + std::to_string(c.input);
        kx::ShaderBlock& block = rampMaterial(name, "setAttr " + name + ".colorInput " + std::to_string(c.input) +
                                                        ";setAttr " + name + ".diffuse 0.8;");
        Shot shot(renderContext.get(), V3(0, 0, -1));
        kx::Color expected(0, 0, 0, 1);
        if (c.position == -2.0f) expected = kx::Color(0.4f, 0.2f, 0.1f, 1); // facing ramp at a = 1, times f
        // With input 2 the brightness is itself the ramp position and the result is not multiplied
        // by f again: a lookup at 0.4 gives (0.4, 0.2, 0.1).
        if (c.position >= 0.0f) expected = kx::Color(c.position, 0.5f * c.position, 0.25f * c.position, 1);
        SCOPED_TRACE(c.input);
        expectColorNear(outColor(block, shot.context), expected);
    }
}

TEST_F(VexaRampShaderTest, AmbientNeedsEveryChannelAboveTheThreshold) {
    build();
    struct Case {
        const char* ambient;
        float scale;
    };
    // (ramp(1) + ramp(0.5)) / 2 = 0.75 of the top colour.
    const Case cases[] = {{"0.5 0.5 0.5", 0.5f * 0.75f}, {"0.5 0.00001 0.5", 0.0f}, {"0.5 0 0.5", 0.0f}};
    int i = 0;
    for (const Case& c : cases) {
        const std::string name = "amb" + std::to_string(i++);
        kx::ShaderBlock& block = rampMaterial(name, "setAttr " + name + ".ambientColor " + c.ambient + ";");
        Shot shot(renderContext.get(), V3(0, 0, -1));
        const kx::Color out = outColor(block, shot.context);
        EXPECT_NEAR(out.r, c.scale, 1e-6f) << c.ambient;
        EXPECT_NEAR(out.b, 0.25f * c.scale, 1e-6f) << c.ambient;
    }
}

// Colour input 1 seen head-on reads the ramp at its top, where red is 1, so the red channel is the
// diffuse light times the scatter weight and nothing else.
TEST_F(VexaRampShaderTest, ForwardScatterIsCappedAndZeroLeavesTheDiffuse) {
    const float theta = kPi / 4.0f;
    addLight(V3(std::sin(theta), 0, std::cos(theta)));
    build();
    kx::ShaderBlock& none = rampMaterial("fs0", "setAttr fs0.colorInput 1; setAttr fs0.forwardScatter 0;");
    kx::ShaderBlock& one = rampMaterial("fs1", "setAttr fs1.colorInput 1; setAttr fs1.forwardScatter 1;");
    kx::ShaderBlock& cap = rampMaterial("fsc", "setAttr fsc.colorInput 1; setAttr fsc.forwardScatter 0.9999;");
    kx::ShaderBlock& half = rampMaterial("fsh", "setAttr fsh.colorInput 1; setAttr fsh.forwardScatter 0.5;");
    const float c = std::cos(theta);
    Shot straight(renderContext.get(), V3(0, 0, -1));
    EXPECT_NEAR(outColor(none, straight.context).r, c * 0.8f, 1e-6f);
    const kx::Color capped = outColor(cap, straight.context);
    // A scatter of 1 has to give the same colour as 0.9999, which shows that the value is capped
    // there before it is used.
    expectColorNear(outColor(one, straight.context), capped);
    EXPECT_TRUE(std::isfinite(capped.r));
    // m = 0.5 with the view cosine cD = L . D = -c: w = ((1 - c) / 2)^2 + 0.5.
    const float cD = -c;
    // With the light at 45 degrees cD is -0.7071, so w = 0.1464² + 0.5 = 0.5214 and the expected
    // red is 0.7071 · 0.8 · 0.5214 = 0.295.
    const float w = std::pow((cD + 1.0f) / 2.0f, 2.0f) + 0.5f;
    EXPECT_NEAR(outColor(half, straight.context).r, c * 0.8f * w, 1e-5f);
}

TEST_F(VexaRampShaderTest, HighlightNeedsSpecularityAndTakesEccentricityAndReflectionSpecularity) {
    const float off = 20.0f * kPi / 180.0f;
    addLight(V3(std::sin(off), 0, std::cos(off)));
    build();
    // The percent sign stands for the node name and is filled in by the lambda below. Colour input
    // 3 removes the diffuse light, which leaves the highlight as the light's only contribution.
    const std::string specular = "setAttr %.colorInput 3;" + colorRamp("%", "specularColor", {{0.0f, "1 1 1"}}) +
                                 floatRamp("%", "specularRollOff", {{0.0f, "1"}}) +
                                 "setAttr %.reflectionSpecularity 0.25;";
    const auto named = [&](const std::string& name, const std::string& more) -> kx::ShaderBlock& {
        std::string s = specular + more;
        // Each search starts again at the beginning of the string, so the loop ends only if the
        // name itself contains no percent sign.
        for (size_t p = s.find('%'); p != std::string::npos; p = s.find('%')) s.replace(p, 1, name);
        return rampMaterial(name, s);
    };
    kx::ShaderBlock& off0 = named("ks0", "setAttr %.specularity 0;");
    kx::ShaderBlock& ecc1 = named("ecc1", "setAttr %.specularity 0.5; setAttr %.eccentricity 1;");
    Shot camera(renderContext.get(), V3(0, 0, -1), 0);
    expectColorNear(outColor(off0, camera.context), kx::Color(0, 0, 0, 1));
    // By hand with x = 0.00001 and a = 1 >= nl: H halfway between L and -D.
    const double q = 1.0 / 0.00001;
    const double hn = std::cos(off / 2.0);
    // The view runs along the normal, so H lies 10 degrees from both of them and the two cosines
    // are equal.
    const double hv = hn;
    const double nl = std::cos(off);
    const double Db = std::pow((q + 1.0) / (hn * hn + q), 2.0);
    const double g = 2.0 * hn * nl >= hv ? 1.0 : 2.0 * hn * nl / hv;
    const double s = 0.5 * 0.25; // specularity, roll-off 1 and reflectionSpecularity on camera rays
    const kx::Color atCamera = outColor(ecc1, camera.context);
    // The geometry term is 1, because 2 · 0.985 · 0.940 = 1.85 exceeds hv, and Db is within a
    // millionth of 1, so the highlight is about 0.125. The tolerance is relative to that value.
    EXPECT_NEAR(atCamera.r, s * g * Db, 1e-5 * s * g * Db);
    // Deeper rays keep the strength without reflectionSpecularity.
    Shot deeper(renderContext.get(), V3(0, 0, -1), 1);
    EXPECT_NEAR(outColor(ecc1, deeper.context).r / atCamera.r, 4.0f, 1e-4f);
}

TEST_F(VexaRampShaderTest, MatteModeZeroEvaluatesOnlyTheTransmission) {
    addLight(V3(0, 0, 1));
    build();
    // Full reflectivity and white incandescence would both show in the colour if they were
    // evaluated. The black result and the ray count of zero together show that neither was.
    kx::ShaderBlock& block =
        rampMaterial("matte", "setAttr matte.matteOpacityMode 0;" + floatRamp("matte", "reflectivity", {{0.0f, "1"}}) +
                                  colorRamp("matte", "incandescence", {{0.0f, "1 1 1"}}));
    // Reset just before the shot, so that the count covers this one evaluation.
    renderContext->getRayCounter().reset();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    expectColorNear(outColor(block, shot.context), colorBlack);
    EXPECT_EQ(allRays(), 0u);
}

TEST_F(VexaRampShaderTest, EnvironmentRampAndReflectionRay) {
    build();
    kx::ShaderBlock& block = rampMaterial("env", floatRamp("env", "reflectivity", {{0.0f, "0.5"}}) +
                                                     colorRamp("env", "environment", {{0.0f, "0.2 0.4 0.6"}}));
    renderContext->getRayCounter().reset();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // The environment ramp times 0.5, plus the reflected camera environment.
    expectColorNear(outColor(block, shot.context), kx::Color(0.2f, 0.4f, 0.6f, 1));
    EXPECT_EQ(raysOf(kx::RayReflection), 1u);
}

TEST_F(VexaRampShaderTest, TransparencyThresholdsModesAndRefractions) {
    build();
    struct Case {
        const char* transparency;
        int mode;
        float matteOpacity;
        bool refractions;
        bool secondary;
        float alpha;
    };
    // Alpha is one minus the luminance let through. In mode 2 above the threshold it is (1 -
    // transparency) · matteOpacity, so the last case gives 0.5 · 1 = 0.5. Cases two and three
    // differ only in the secondary flag: it lifts the threshold over 0.05, the surface counts as
    // opaque, and alpha goes from 0.665 to the plain matte opacity 0.7.
    const Case cases[] = {
        {"0.009 0.009 0.009", 2, 0.6f, true, false, 0.6f}, // below the threshold: alpha = matteOpacity
        {"0.05 0.05 0.05", 2, 0.7f, true, false, 0.665f},  // 1 - (1 - 0.05) 0.7 = 0.335
        {"0.05 0.05 0.05", 2, 0.7f, true, true, 0.7f},     // secondary threshold 0.1
        {"0.5 0.5 0.5", 1, 0.25f, true, false, 0.25f},     // mode 1: lum = 1 - mo
        {"0.5 0.5 0.5", 2, 1.0f, true, false, 0.5f},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string name = "t" + std::to_string(i++);
        const std::string a = "setAttr " + name + ".";
        kx::ShaderBlock& block =
            rampMaterial(name, colorRamp(name, "transparency", {{0.0f, c.transparency}}) + a + "matteOpacityMode " +
                                   std::to_string(c.mode) + ";" + a + "matteOpacity " + std::to_string(c.matteOpacity) +
                                   ";" + a + "refractions " + (c.refractions ? "1;" : "0;"));
        renderContext->getRayCounter().reset();
        Shot shot(renderContext.get(), V3(0, 0, -1));
        // The flag belongs to the context, so it has to be set before the material is evaluated.
        shot.context.secondary = c.secondary ? 1 : 0;
        const kx::Color out = outColor(block, shot.context);
        EXPECT_NEAR(out.a, c.alpha, 1e-5f) << name;
        // Refractions on: nothing is seen through the surface.
        EXPECT_NEAR(out.r, 0.0f, 1e-6f) << name;
        EXPECT_EQ(allRays(), 0u) << name;
    }
    // Refractions off: the background shows through and one ray goes on.
    kx::ShaderBlock& clear = rampMaterial("clear", colorRamp("clear", "transparency", {{0.0f, "0.5 0.5 0.5"}}));
    renderContext->getRayCounter().reset();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // No light was added to this scene, so any blue seen here has come through the surface.
    EXPECT_GT(outColor(clear, shot.context).b, 0.0f);
    EXPECT_GT(allRays(), 0u);
}

TEST_F(VexaRampShaderTest, TransparencyOutputReadsTheRampAtTheFacingValue) {
    build();
    kx::ShaderBlock& block =
        material("rampShader", "tr", colorRamp("tr", "transparency", {{0.0f, "0 0 0"}, {1.0f, "1 1 1"}}));
    const float theta = kPi / 3.0f;
    // The view is tilted 60 degrees from the normal, so the facing value is cos 60 = 0.5, and a
    // ramp from black to white returns 0.5 there. Secondary rays have to read the same place.
    Shot shot(renderContext.get(), V3(std::sin(theta), 0, -std::cos(theta)));
    const kx::ShaderNode& out = *block.getOutputNode("outTransparency");
    EXPECT_NEAR(out.calcColor(shot.context).r, 0.5f, 1e-5f);
    EXPECT_NEAR(out.calcColorSecondary(shot.context).r, 0.5f, 1e-5f);
}

TEST_F(VexaRampShaderTest, ShadowPassDensityAndRestoredMask) {
    auto owned = std::make_unique<ShadowBitLight>(scene.newLightId(), V3(0, 0, 1));
    // The reference is taken before ownership moves to the scene. The move leaves the light at the
    // same address, so the cases below can still change it.
    ShadowBitLight& light = *owned;
    scene.addLight(std::move(owned), {"*"}, kx::LightManager::kLinkNone);
    build();
    kx::ShaderBlock& block = material("rampShader", "sp");
    const kx::ShaderNode& pass = *block.getOutputNode("shadowPass");
    struct Case {
        float transmission;
        V3 towards;
        float alpha;
    };
    // The density is the light that the shadow holds back, 1 - 0.25 = 0.75, and 0 for an
    // unshadowed light. In the third case the light is behind the surface and adds no density,
    // although its transmission is still 0.25.
    const Case cases[] = {{0.25f, V3(0, 0, 1), 0.75f}, {1.0f, V3(0, 0, 1), 0.0f}, {0.25f, V3(0, 0, -1), 0.0f}};
    for (const Case& c : cases) {
        light.transmission = c.transmission;
        light.towards = c.towards;
        // The second mask lacks the shadow bit, without which the light returns its full colour.
        // The density must be the same for both masks, so the pass has to set the bit itself for
        // the lookup and then put the caller's mask back.
        for (uint32_t mask : {kx::kPassAll, kx::passMaskRemove(kx::kPassAll, kx::kPassShadow)}) {
            Shot shot(renderContext.get(), V3(0, 0, -1));
            shot.context.passMask = mask;
            expectColorNear(pass.calcColor(shot.context), kx::Color(0, 0, 0, c.alpha));
            EXPECT_EQ(shot.context.passMask, mask);
        }
    }
}

TEST_F(VexaRampShaderTest, EveryOutputIsFiniteAndNonNegative) {
    FakeLight& light = addLight(V3(0, 0, 1));
    build();
    std::vector<kx::ShaderBlock*> blocks;
    int index = 0;
    for (const char* ecc : {"0", "1", "0.3"})
        for (const char* focus : {"0", "1", "2"})
            for (const char* scatter : {"0", "1", "-1"}) {
                // The index is raised before it picks the colour input, so f0 gets input 1, f1
                // input 2 and f2 input 0. This repeats in step with the innermost loop: scatter 0
                // goes with input 1, scatter 1 with input 2 and scatter -1 with input 0.
                const std::string name = "f" + std::to_string(index++);
                const std::string a = "setAttr " + name + ".";
                blocks.push_back(&rampMaterial(name, a + "eccentricity " + ecc + ";" + a + "translucenceFocus " +
                                                         focus + ";" + a + "forwardScatter " + scatter + ";" + a +
                                                         "translucence 0.5;" + a + "specularity 1;" + a +
                                                         "colorInput " + std::to_string(index % 3) + ";" +
                                                         colorRamp(name, "specularColor", {{0.0f, "1 1 1"}}) +
                                                         floatRamp(name, "specularRollOff", {{0.0f, "1"}})));
            }
    // Along the normal, grazing at a cosine of 0, oblique, and from behind the surface. The list
    // serves both the light and the viewer, so the 27 materials are each evaluated for 16 pairs,
    // including those where one of the two is on the far side.
    const V3 directions[] = {V3(0, 0, 1), V3(1, 0, 0), V3(0.3f, 0.7f, 0.2f), V3(0.2f, 0.2f, -1)};
    for (const V3& l : directions) {
        light.towards = vec3Normalized(l);
        for (const V3& v : directions) {
            for (kx::ShaderBlock* block : blocks) {
                Shot shot(renderContext.get(), -v);
                const kx::Color c = outColor(*block, shot.context);
                // Alpha is held to the same rule as the colour. The assertion stops at the first
                // bad channel and prints the block's name, whose number leads back to the settings
                // in the loops above.
                for (float channel : {c.r, c.g, c.b, c.a})
                    ASSERT_TRUE(std::isfinite(channel) && channel >= 0.0f)
                        << block->getName() << " " << c.r << " " << c.g << " " << c.b;
            }
        }
    }
}

} // namespace
} // namespace materialtest

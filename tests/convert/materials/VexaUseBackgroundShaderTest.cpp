// The use-background block: the background darkened by the shadows, plus a
// mirror reflection, with the shadow amount as alpha.
#include "convert/materials/VexaUseBackgroundShader.h"

#include "MaterialTest.h"

namespace materialtest {
namespace {

// Checks a material that shows the image plane behind it, darkened by shadows and brightened by a
// mirror reflection, with alpha telling how much it changes the picture. Expected colours are
// built from reference traces made with separate Shots, and rays are counted to show which traces
// a setting avoids. Those reference traces add to the ray counter as well, so a count is taken as
// a difference, or in a test that makes none.
class VexaUseBackgroundShaderTest : public MaterialTest {
protected:
    // Specular colour 0.5 and reflectivity 0.5 multiply to the reflection weight 0.25 that the
    // mirror test uses. Limit 0 turns the reflection off, so the shadow term can be tested alone.
    kx::ShaderBlock& background(float shadowMask, int limit, const std::string& name = "bg") {
        const std::string n = " " + name + ".";
        return material("useBackground", name,
                        "setAttr" + n + "shadowMask " + std::to_string(shadowMask) + "; setAttr" + n +
                            "reflectionLimit " + std::to_string(limit) + "; setAttr" + n +
                            "specularColor 0.5 0.5 0.5; setAttr" + n + "reflectivity 0.5;");
    }
    // Traces along -z, the view used by most tests here, so the result can't be compared with a
    // shot looking another way.
    [[nodiscard]] kx::Color backgroundSeen() {
        Shot reference(renderContext.get(), V3(0, 0, -1));
        return reference.context.traceImagePlane();
    }
    // Goes through all ray types, so a stray ray is noticed whatever its type.
    [[nodiscard]] uint32_t allRays() const {
        uint32_t sum = 0;
        for (unsigned type = 0; type < kx::kRayTypeCount; ++type) sum += raysOf(type);
        return sum;
    }
};

TEST_F(VexaUseBackgroundShaderTest, OnlyCameraRaysSeeAnything) {
    // Full mask, a light and a reflection limit of 1 are all in place, so a camera ray would have
    // work to do. The zero ray count then shows that other ray types return before any of it
    // starts.
    kx::ShaderBlock& block = background(1.0f, 1);
    addLight(V3(0, 0, 1));
    build();
    EXPECT_EQ(block.getTypeCode(), kx::kVexaUseBackgroundShaderCode);
    for (uint8_t type : {kx::RayReflection, kx::RayRefraction, kx::RayShadow}) {
        Shot shot(renderContext.get(), V3(0, 0, -1), 1);
        shot.ray.type = type;
        expectColorNear(outColor(block, shot.context), colorBlack);
        expectColorNear(outColorSecondary(block, shot.context), colorBlack);
    }
    EXPECT_EQ(allRays(), 0u);
    // The fixed outputs.
    Shot shot(renderContext.get(), V3(0, 0, -1));
    expectColorNear(block.getOutputNode("outTransparency")->calcColor(shot.context), colorBlack);
    expectColorNear(block.getOutputNode("outMatteOpacity")->calcColor(shot.context), colorBlack);
    expectColorNear(block.getOutputNode("colorOverride")->calcColor(shot.context), kx::Color(0.1f, 0.1f, 0.1f, 1));
    expectColorNear(block.getOutputNode("transparencyOverride")->calcColor(shot.context), colorBlack);
    ASSERT_NE(block.getOutputNode("shadowPass"), nullptr);
}

TEST_F(VexaUseBackgroundShaderTest, ShadowsDarkenTheBackgroundAndSetAlpha) {
    struct Case {
        const char* name;
        float mask;
        float transmission; // of the one light
        float f;            // the background's factor
        float alpha;
    };
    // With s = mask * (1 - transmission), the background is scaled by 1 - s and alpha is s,
    // clamped to 1. In the last case s = 3 * 0.5 = 1.5, so the factor is -0.5 while alpha stops at
    // 1: the colour is not clamped.
    const Case cases[] = {
        {"mask 0 ignores shadows", 0.0f, 0.0f, 1.0f, 0.0f},
        {"fully shadowed", 1.0f, 0.0f, 0.0f, 1.0f},
        {"half shadowed", 1.0f, 0.5f, 0.5f, 0.5f},
        {"half mask", 0.5f, 0.0f, 0.5f, 0.5f},
        {"mask above 1 subtracts the background", 3.0f, 0.5f, -0.5f, 1.0f},
    };
    FakeLight& light = addLight(V3(0, 0, 1));
    build();
    const kx::Color Bg = backgroundSeen();
    // On a black background every factor would give the same colour, and the cases could not be
    // told apart.
    ASSERT_GT(Bg.luminance(), 0.0f);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a node name of its own, because all of them are created in the same host
        // scene.
        kx::ShaderBlock& updated = background(c.mask, 0, "bg" + std::to_string(index++));
        light.transmission = kx::Color(c.transmission, c.transmission, c.transmission, 1);
        const uint32_t before = allRays();
        Shot shot(renderContext.get(), V3(0, 0, -1));
        // The caller's mask has shadows switched off, yet the cases still expect them to count.
        // The block must therefore enable the bit for its own light loop and put the mask back
        // afterwards.
        shot.context.passMask = kx::kPassAll & ~kx::kPassShadow;
        expectColorNear(outColor(updated, shot.context), kx::Color(Bg.r * c.f, Bg.g * c.f, Bg.b * c.f, c.alpha));
        // Limit 0: no reflection and no test ray; only the background's.
        EXPECT_EQ(allRays() - before, 1u);
        // The shadow bit is as it was.
        EXPECT_FALSE(kx::passMaskTest(shot.context.passMask, kx::kPassShadow));
    }
}

TEST_F(VexaUseBackgroundShaderTest, NoLightsCountAsUnshadowed) {
    kx::ShaderBlock& block = background(1.0f, 0);
    build();
    const kx::Color Bg = backgroundSeen();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // With mask 1, treating "no light arrives" as full shadow would give black with alpha 1. An
    // empty light list must instead give s = 0.
    expectColorNear(outColor(block, shot.context), kx::Color(Bg.r, Bg.g, Bg.b, 0.0f));
}

TEST_F(VexaUseBackgroundShaderTest, SomethingInTheMirrorIsReflectedAndMakesItOpaque) {
    kx::ShaderBlock& block = background(1.0f, 1);
    // One light for each side of the quad, whichever way its hit faces.
    addLight(V3(0, 0, 1));
    addLight(V3(0, 0, -1));
    // Above the point, met by the mirror ray.
    addQuad(2.0f, 4.0f, kx::Color(0.4f, 0.6f, 0.8f, 1.0f));
    build();
    const kx::Color Bg = backgroundSeen();
    Shot reference(renderContext.get(), V3(0, 0, -1));
    // The reference must use the block's own weight, 0.5 * 0.5 = 0.25, and the same direction, or
    // the sum below would not match.
    const kx::Color Rc =
        reference.context.traceReflection(V3(0, 0, 1), kx::Color(0.25f, 0.25f, 0.25f, 0.25f), 1, nullptr, false, 1, 0);
    ASSERT_GT(Rc.luminance(), 0.0f);
    // Unshadowed, yet opaque: the test ray met the quad.
    Shot shot(renderContext.get(), V3(0, 0, -1));
    expectColorNear(outColor(block, shot.context), kx::Color(Bg.r + Rc.r, Bg.g + Rc.g, Bg.b + Rc.b, 1.0f));

    // Nothing in the mirror: alpha stays 0.
    Shot down(renderContext.get(), V3(0, 0, 1));
    // Both normals turn with the view, so the mirror direction becomes -z and leads away from the
    // quad. Colour is not compared, as Bg was traced along the opposite view.
    down.hit.normal = down.hit.geometricNormal = V3(0, 0, -1);
    EXPECT_FLOAT_EQ(outColor(block, down.context).a, 0.0f);
}

} // namespace
} // namespace materialtest

// The lambert, phong, phongE and blinn blocks: their shape, their specular
// terms against hand results and their reflection and transmission rules.
#include "MaterialTest.h"

#include "convert/materials/VexaBasicMaterials.h"
#include "shading/ShaderChannel.h"

#include <cmath>

namespace materialtest {
namespace {

constexpr float kPi = 3.14159265f;

class VexaBasicMaterialsTest : public MaterialTest {
protected:
    // A material that shows only its highlight: black colour, no reflection.
    kx::ShaderBlock& highlightOnly(const std::string& type, const std::string& name, const std::string& more = "") {
        const std::string n = name + ".";
        return material(type, name,
                        "setAttr " + n + "color 0 0 0; setAttr " + n + "reflectivity 0; setAttr " + n +
                            "specularColor 1 1 1; setAttr " + n + "reflectionSpecularity 0.25;" + more);
    }
};

TEST_F(VexaBasicMaterialsTest, BlocksHaveTheirCodesAndTheSharedOutputs) {
    build();
    struct Case {
        const char* type;
        int code;
    };
    const Case cases[] = {{"lambert", 12}, {"phong", 1}, {"phongE", 2}, {"blinn", 3}};
    for (const Case& c : cases) {
        kx::ShaderBlock& block = material(c.type, std::string("m") + c.type);
        EXPECT_EQ(block.getTypeCode(), c.code) << c.type;
        for (const char* output : {"outColor", "outTransparency", "outMatteOpacity", "outGlowColor", "shadowPass"})
            EXPECT_TRUE(block.hasOutput(output)) << c.type << " " << output;
        EXPECT_TRUE(block.hasInput("specularColor")) << c.type;
    }
    kx::ShaderBlock& lambert = *converter->getBlock("mlambert");
    kx::Color specular(1, 1, 1, 1);
    ASSERT_TRUE(lambert.getConstantColor("specularColor", specular, true));
    expectColorNear(specular, colorBlack);
}

TEST_F(VexaBasicMaterialsTest, PhongHighlightsOnReflectedRaysTakeTheReflectionSpecularity) {
    FakeLight& light = addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    build();
    struct Case {
        const char* type;
        float depthOneRatio;
    };
    const Case cases[] = {{"phong", 0.25f}, {"phongE", 0.25f}, {"blinn", 1.0f}};
    // The light 10 degrees off the mirror direction of a straight-down view.
    const float off = 10.0f * kPi / 180.0f;
    light.towards = V3(std::sin(off), 0, std::cos(off));
    for (const Case& c : cases) {
        kx::ShaderBlock& block = highlightOnly(c.type, std::string("h") + c.type);
        Shot camera(renderContext.get(), V3(0, 0, -1), 0);
        Shot reflected(renderContext.get(), V3(0, 0, -1), 1);
        const kx::Color atCamera = outColor(block, camera.context);
        const kx::Color atReflected = outColor(block, reflected.context);
        ASSERT_GT(atCamera.r, 0.0f) << c.type;
        EXPECT_NEAR(atReflected.r / atCamera.r, c.depthOneRatio, 1e-5f) << c.type;
    }
}

TEST_F(VexaBasicMaterialsTest, AreaLightsWeightPhongAndBlinnHighlightsByTheCosine) {
    const float off = 10.0f * kPi / 180.0f;
    FakeLight& light = addLight(V3(std::sin(off), 0, std::cos(off)), kx::Color(1, 1, 1, 1));
    build();
    struct Case {
        const char* type;
        float ratio;
    };
    const Case cases[] = {{"phong", std::cos(off)}, {"phongE", 1.0f}, {"blinn", std::cos(off)}};
    for (const Case& c : cases) {
        kx::ShaderBlock& block = highlightOnly(c.type, std::string("a") + c.type);
        light.isAreaLight = false;
        Shot point(renderContext.get(), V3(0, 0, -1));
        const kx::Color plain = outColor(block, point.context);
        light.isAreaLight = true;
        Shot area(renderContext.get(), V3(0, 0, -1));
        EXPECT_NEAR(outColor(block, area.context).r / plain.r, c.ratio, 1e-5f) << c.type;
    }
    light.isAreaLight = false;
}

TEST_F(VexaBasicMaterialsTest, PhongEHighlightSizeRoughnessAndGrazingFade) {
    FakeLight& light = addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    build();
    // Whiteness 1 makes the highlight colour the specular colour, white.
    kx::ShaderBlock& none = highlightOnly("phongE", "none", "setAttr none.highlightSize 0; setAttr none.whiteness 1 1 1;");
    kx::ShaderBlock& smooth = highlightOnly("phongE", "smooth",
                                            "setAttr smooth.highlightSize 0.5; setAttr smooth.roughness 0;"
                                            "setAttr smooth.whiteness 1 1 1;");
    kx::ShaderBlock& rough = highlightOnly("phongE", "rough",
                                           "setAttr rough.highlightSize 0.5; setAttr rough.roughness 1;"
                                           "setAttr rough.whiteness 1 1 1;");
    {
        Shot shot(renderContext.get(), V3(0, 0, -1));
        expectColorNear(outColor(none, shot.context), kx::Color(0, 0, 0, 1));
    }
    // x = R . L = 0.75 lies halfway into the highlight: t = 0.5.
    light.towards = V3(std::sqrt(1.0f - 0.75f * 0.75f), 0, 0.75f);
    const auto expected = [](float ar) { return 0.5f * ar / (0.25f * (ar - 1.0f) + 1.0f); };
    {
        Shot shot(renderContext.get(), V3(0, 0, -1));
        EXPECT_NEAR(outColor(smooth, shot.context).r, expected(8.1e-7f), 1e-9f);
        EXPECT_NEAR(outColor(rough, shot.context).r, expected(0.999f * 0.999f), 1e-5f);
    }
    // A grazing view: the light along the mirror direction at nl = 0.05 has
    // its full highlight 1 faded to 0.5.
    const V3 R(std::sqrt(1.0f - 0.05f * 0.05f), 0, 0.05f);
    light.towards = R;
    Shot grazing(renderContext.get(), V3(R.x, 0, -R.z));
    EXPECT_NEAR(outColor(rough, grazing.context).r, 0.5f, 1e-4f);
}

TEST_F(VexaBasicMaterialsTest, BlinnEccentricityOneStaysDefined) {
    const float off = 20.0f * kPi / 180.0f;
    addLight(V3(std::sin(off), 0, std::cos(off)), kx::Color(1, 1, 1, 1));
    build();
    kx::ShaderBlock& block =
        highlightOnly("blinn", "mat", "setAttr mat.eccentricity 1; setAttr mat.specularRollOff 0.5;");
    Shot shot(renderContext.get(), V3(0, 0, -1));
    const kx::Color c = outColor(block, shot.context);
    // By hand with c = 0.00001: H halfway between L and E.
    const double k = 1.0 / 0.00001;
    const double half = off / 2.0;
    const double NH = std::cos(half);
    const double EH = std::cos(half);
    const double nl = std::cos(off);
    const double D = std::pow((k + 1.0) / (NH * NH + k), 2.0);
    const double G = 2.0 * NH * nl >= EH ? 1.0 : 2.0 * NH * nl / EH; // NE = 1 >= nl
    const double y = std::pow(1.0 - EH, 3.0);
    EXPECT_NEAR(c.r, G * D * (0.5 * (1.0 - y) + y), 1e-5);
}

TEST_F(VexaBasicMaterialsTest, LowReflectivityOrNoReflectionBitSendsNoRay) {
    addQuad(3.0f, 50.0f, kx::Color(0.5f, 0.5f, 0.5f, 1));
    build();
    struct Case {
        const char* type;
        float reflectivity;
        bool reflectionBit;
        bool secondary;
        uint32_t rays;
    };
    const Case cases[] = {
        {"phong", 0.01f, true, false, 0}, {"phong", 0.02f, true, false, 1},  {"phongE", 0.01f, true, true, 0},
        {"blinn", 0.5f, false, false, 0}, {"blinn", 0.5f, false, true, 1},   {"phongE", 0.5f, true, false, 1},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "r" + std::to_string(index++);
        kx::ShaderBlock& block = material(c.type, name, "setAttr " + name + ".reflectivity " +
                                                            std::to_string(c.reflectivity) + ";");
        renderContext->getRayCounter().reset();
        Shot shot(renderContext.get(), V3(0, 0, -1));
        if (!c.reflectionBit) shot.context.passMask = kx::passMaskRemove(kx::kPassAll, kx::kPassReflection);
        (void)(c.secondary ? outColorSecondary(block, shot.context) : outColor(block, shot.context));
        EXPECT_EQ(raysOf(kx::RayReflection), c.rays) << name << " " << c.type;
    }
}

TEST_F(VexaBasicMaterialsTest, BlinnSecondaryUsesThePrimaryTransmission) {
    addQuad(-1.0f, 50.0f, kx::Color(0.5f, 0.5f, 0.5f, 1));
    build();
    for (const char* type : {"phong", "blinn"}) {
        const std::string name = std::string("glass") + type;
        const std::string n = name + ".";
        kx::ShaderBlock& block =
            material(type, name,
                     "setAttr " + n + "transparency 0.5 0.5 0.5; setAttr " + n + "refractions 1; setAttr " + n +
                         "refractiveIndex 1.5; setAttr " + n + "chromaticAberration 1; setAttr " + n +
                         "reflectivity 0;");
        renderContext->getRayCounter().reset();
        Shot shot(renderContext.get(), V3(0, 0, -1));
        shot.context.secondary = 1;
        (void)outColorSecondary(block, shot.context);
        EXPECT_EQ(raysOf(kx::RayRefraction), std::string(type) == "blinn" ? 3u : 1u) << type;
    }
}

TEST_F(VexaBasicMaterialsTest, ZeroNormalOrViewGivesNoUndefinedColour) {
    addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    FakeLight& grazing = addLight(V3(1, 0, 0.001f), kx::Color(1, 1, 1, 1));
    grazing.isAreaLight = true;
    build();
    int index = 0;
    for (const char* type : {"lambert", "phong", "phongE", "blinn"}) {
        const std::string name = "z" + std::to_string(index++);
        kx::ShaderBlock& block = material(type, name, "setAttr " + name + ".translucence 0.5;");
        for (int variant = 0; variant < 3; ++variant) {
            Shot shot(renderContext.get(), V3(0, 0, -1));
            if (variant == 0) shot.hit.normal = V3(0, 0, 0);
            if (variant == 1) shot.ray.direction = V3(0, 0, 0);
            if (variant == 2) shot.ray.direction = V3(1, 0, 0); // seen edge-on
            for (const kx::Color& c : {outColor(block, shot.context), outColorSecondary(block, shot.context)}) {
                EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a))
                    << type << " variant " << variant;
            }
        }
    }
}

} // namespace
} // namespace materialtest

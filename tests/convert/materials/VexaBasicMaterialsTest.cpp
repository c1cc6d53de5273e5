// The lambert, phong, phongE and blinn blocks: their shape, their specular
// terms against hand results and their reflection and transmission rules.
#include "MaterialTest.h"

#include "convert/materials/VexaBasicMaterials.h"
#include "shading/ShaderChannel.h"

#include <cmath>
#include <thread>

namespace materialtest {
namespace {

// Shades four material types side by side, mostly from tables with one expected number per type,
// so that a rule one type does not share shows up as its own entry. Ratios of two shots cancel the
// strength of a highlight, ray counts tell which reflection or transmission path ran, and the
// phongE and blinn cases repeat the formula in the test. SecondaryFormsTest, on the same fixture,
// compares primary with secondary evaluation and one thread with four.
constexpr float kPi = 3.14159265f;

class VexaBasicMaterialsTest : public MaterialTest {
protected:
    // A material that shows only its highlight: black colour, no reflection.
    kx::ShaderBlock& highlightOnly(const std::string& type, const std::string& name, const std::string& more = "") {
        // The reflectionSpecularity of 0.25 has no effect on camera rays; it is there so that a
        // block which applies it on deeper rays shows a clear ratio.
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
    // Starts white, so the black checked below must have been written by the call.
    kx::Color specular(1, 1, 1, 1);
    // Lambert offers the specularColor input like the other types, but as a constant black, so
    // code that reads it finds no highlight.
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
    // Blinn ignores reflectionSpecularity: its highlight at depth 1 equals the one at depth 0,
    // while phong and phongE drop to a quarter.
    const Case cases[] = {{"phong", 0.25f}, {"phongE", 0.25f}, {"blinn", 1.0f}};
    // The light 10 degrees off the mirror direction of a straight-down view.
    const float off = 10.0f * kPi / 180.0f;
    // The mirror direction of this view is the normal (0, 0, 1), so the angle from the normal is
    // also the angle from the mirror direction.
    light.towards = V3(std::sin(off), 0, std::cos(off));
    for (const Case& c : cases) {
        kx::ShaderBlock& block = highlightOnly(c.type, std::string("h") + c.type);
        Shot camera(renderContext.get(), V3(0, 0, -1), 0);
        Shot reflected(renderContext.get(), V3(0, 0, -1), 1);
        const kx::Color atCamera = outColor(block, camera.context);
        const kx::Color atReflected = outColor(block, reflected.context);
        // Has to hold before the division below, which would otherwise give infinity or NaN.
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
    // The normal is (0, 0, 1), so the cosine is cos(10 degrees), about 0.985. PhongE takes no such
    // weight and keeps ratio 1.
    const Case cases[] = {{"phong", std::cos(off)}, {"phongE", 1.0f}, {"blinn", std::cos(off)}};
    for (const Case& c : cases) {
        kx::ShaderBlock& block = highlightOnly(c.type, std::string("a") + c.type);
        // The previous round left the flag set, so it is cleared before the plain reference is
        // shaded.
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
        // With highlightSize 0 even a light exactly in the mirror direction gives no highlight.
        Shot shot(renderContext.get(), V3(0, 0, -1));
        expectColorNear(outColor(none, shot.context), kx::Color(0, 0, 0, 1));
    }
    // x = R . L = 0.75 lies halfway into the highlight: t = 0.5.
    light.towards = V3(std::sqrt(1.0f - 0.75f * 0.75f), 0, 0.75f);
    // Takes the squared roughness ar, with t = 0.5 and t * t = 0.25 filled in. For ar = 1 the
    // result would be exactly 0.5.
    const auto expected = [](float ar) { return 0.5f * ar / (0.25f * (ar - 1.0f) + 1.0f); };
    {
        Shot shot(renderContext.get(), V3(0, 0, -1));
        // Roughness 0 counts as 0.0009, whose square is 8.1e-7, so the result is about 5.4e-7 and
        // not zero. The tolerance has to be far smaller than that to tell the two apart.
        EXPECT_NEAR(outColor(smooth, shot.context).r, expected(8.1e-7f), 1e-9f);
        // Roughness 1 counts as 0.999, which gives about 0.499.
        EXPECT_NEAR(outColor(rough, shot.context).r, expected(0.999f * 0.999f), 1e-5f);
    }
    // A grazing view: the light along the mirror direction at nl = 0.05 has
    // its full highlight 1 faded to 0.5.
    const V3 R(std::sqrt(1.0f - 0.05f * 0.05f), 0, 0.05f);
    light.towards = R;
    // Mirroring this direction at the surface gives R again, so R . L is 1 and the fade alone
    // lowers the result.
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
    // The view is straight down, so E equals the normal and H lies 10 degrees from both.
    const double half = off / 2.0;
    const double NH = std::cos(half);
    const double EH = std::cos(half);
    const double nl = std::cos(off);
    // With so large a k the lobe is almost flat: D exceeds 1 by less than a millionth.
    const double D = std::pow((k + 1.0) / (NH * NH + k), 2.0);
    // 2 * NH * nl is about 1.85 and EH about 0.985, so the shadowing term is capped at 1.
    const double G = 2.0 * NH * nl >= EH ? 1.0 : 2.0 * NH * nl / EH; // NE = 1 >= nl
    const double y = std::pow(1.0 - EH, 3.0);
    // y is only about 3.5e-6, so the result is very close to the specularRollOff of 0.5.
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
    // The limit for sending a ray lies between 0.01 and 0.02, and it holds in the secondary form
    // too. The two blinn rows show that the reflection bit of the pass mask counts only for the
    // primary form.
    const Case cases[] = {
        {"phong", 0.01f, true, false, 0}, {"phong", 0.02f, true, false, 1},  {"phongE", 0.01f, true, true, 0},
        {"blinn", 0.5f, false, false, 0}, {"blinn", 0.5f, false, true, 1},   {"phongE", 0.5f, true, false, 1},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "r" + std::to_string(index++);
        // to_string writes six decimals, so 0.01f becomes 0.010000 and its float error does not
        // reach the attribute near the limit.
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
        // Marks the context itself as secondary, in addition to calling the secondary method.
        shot.context.secondary = 1;
        (void)outColorSecondary(block, shot.context);
        // Chromatic aberration splits the refraction into three rays. Blinn does this in the
        // secondary form as well, while phong sends a single ray there.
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
        // Translucence brings in light from the back of the surface, so that path is covered as
        // well.
        kx::ShaderBlock& block = material(type, name, "setAttr " + name + ".translucence 0.5;");
        for (int variant = 0; variant < 3; ++variant) {
            Shot shot(renderContext.get(), V3(0, 0, -1));
            // Variants 0 and 1 leave a zero vector, which a plain normalisation would turn into
            // NaN; variant 2 makes the cosine between normal and view zero, a risk wherever it is
            // a divisor.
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

namespace materialtest {
namespace {

// Adds nothing to the fixture; it only gives these cases a suite name of their own.
class SecondaryFormsTest : public VexaBasicMaterialsTest {};

TEST_F(SecondaryFormsTest, OnlyLambertKeepsMatteModeZeroAndPassBitsInTheSecondaryForm) {
    addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    build();
    for (const char* type : {"lambert", "phong"}) {
        const bool lambert = std::string(type) == "lambert";
        const std::string name = std::string("s") + type;
        const std::string n = name + ".";
        // Phong's reflection is switched off, so a red value above 0.5 has to come from the light
        // on top of the incandescence.
        const std::string noReflection = lambert ? "" : "setAttr " + n + "reflectivity 0;";
        kx::ShaderBlock& block = material(type, name,
                                          "setAttr " + n + "matteOpacityMode 0; setAttr " + n +
                                              "incandescence 0.5 0.5 0.5;" + noReflection);
        Shot shot(renderContext.get(), V3(0, 0, -1));
        shot.context.secondary = 1;
        const kx::Color seen = outColorSecondary(block, shot.context);
        // Lambert's black hole shows only what lies behind (nothing: it is
        // opaque); phong shades as usual, incandescence included.
        if (lambert) {
            expectColorNear(seen, colorBlack);
        } else {
            EXPECT_GT(seen.r, 0.5f);
            EXPECT_FLOAT_EQ(seen.a, 1.0f);
        }
    }
    // Without the incandescence bit the secondary lambert shows the light
    // alone; the secondary phong still adds its incandescence, the primary
    // one does not.
    vel("createNode lambert -n bits; setAttr bits.incandescence 0.5 0.5 0.5; setAttr bits.color 1 1 1;"
        "setAttr bits.diffuse 1; createNode phong -n pbits; setAttr pbits.incandescence 0.5 0.5 0.5;"
        "setAttr pbits.color 1 1 1; setAttr pbits.diffuse 1; setAttr pbits.reflectivity 0;"
        "setAttr pbits.specularColor 0 0 0;");
    // These nodes come straight from the script, not through material(), so the test fetches and
    // links the blocks itself before shading.
    kx::ShaderBlock* lambert = converter->getBlock("bits");
    kx::ShaderBlock* phong = converter->getBlock("pbits");
    ASSERT_TRUE(lambert->link() && phong->link());
    Shot shot(renderContext.get(), V3(0, 0, -1));
    shot.context.passMask = kx::passMaskRemove(kx::kPassAll, kx::kPassIncandescence);
    // Colour 1 times diffuse 1 under a light of 1 gives 1; adding the masked incandescence would
    // give 1.5.
    EXPECT_NEAR(outColorSecondary(*lambert, shot.context).r, 1.0f, 1e-5f);
    EXPECT_NEAR(outColorSecondary(*phong, shot.context).r, 1.5f, 1e-5f);
    // Same block and same context as the line above, so the missing 0.5 is due to the primary form
    // alone.
    EXPECT_NEAR(outColor(*phong, shot.context).r, 1.0f, 1e-5f);
}

TEST_F(SecondaryFormsTest, ThreadsShadingTheSameBlocksAgreeWithOneThread) {
    addLight(V3(0.3f, 0.2f, 1), kx::Color(1, 0.9f, 0.8f, 1));
    addQuad(3.0f, 50.0f, kx::Color(0.5f, 0.5f, 0.5f, 1));
    build();
    std::vector<kx::ShaderBlock*> blocks;
    int index = 0;
    for (const char* type : {"lambert", "phong", "phongE", "blinn"}) {
        const std::string name = "t" + std::to_string(index++);
        blocks.push_back(&material(type, name, "setAttr " + name + ".translucence 0.3;"));
    }
    constexpr int kViews = 64;
    // Every view of every block, shaded with its own render context.
    const auto shadeAll = [&](int first, int step, std::vector<kx::Color>& out) {
        // Each call owns its cache and render context, so threads share just the scene and the
        // blocks. The cache is declared first because the context uses it and must be destroyed
        // before it.
        kx::ObjectDataCache cache(nullptr, nullptr);
        kx::RenderContext context(renderContext->sameRun(&cache));
        for (int view = first; view < kViews; view += step) {
            const float a = static_cast<float>(view) / kViews;
            for (size_t b = 0; b < blocks.size(); ++b) {
                Shot shot(&context, V3(a - 0.5f, 0.25f - a * 0.5f, -1.0f));
                // Each view and block has its own slot, and with step 4 the four threads take
                // different views, so they write without a lock.
                out[view * blocks.size() + b] = outColor(*blocks[b], shot.context);
            }
        }
    };
    std::vector<kx::Color> one(kViews * blocks.size());
    shadeAll(0, 1, one);
    // Sized in full before the threads start, since growing the vector would move elements that
    // others are writing.
    std::vector<kx::Color> four(kViews * blocks.size());
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads run; the other captures
    // stay alive until the joins below.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { shadeAll(t, 4, four); });
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < one.size(); ++i) {
        // Compared without a tolerance: the same view must give the same bits whichever thread
        // shades it, so a block that kept state between evaluations could fail here.
        EXPECT_EQ(one[i].r, four[i].r) << i;
        EXPECT_EQ(one[i].g, four[i].g) << i;
        EXPECT_EQ(one[i].b, four[i].b) << i;
        EXPECT_EQ(one[i].a, four[i].a) << i;
    }
}

} // namespace
} // namespace materialtest

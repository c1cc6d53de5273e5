// The anisotropic material: its erfc table and reflectance terms against hand
// values, the tangent frame, the highlight and reflection rules, and finite
// colours over a grid of directions, roughnesses and spreads.
#include "MaterialTest.h"

#include "convert/materials/VexaAnisotropicShader.h"

#include <cmath>

namespace materialtest {
namespace {

// Exercises the reflectance functions directly with plain angles, then the whole material through
// shader blocks. The TEST_F cases that shade share one pattern: lights, if needed, go in, build()
// runs, a block is made from setAttr text, and a Shot carries the view into outColor or
// outColorSecondary. Ray counts add up in the shared render context, so cases that count rays
// reset the counter just before shading. Where a case loops over form, 0 is the primary evaluation
// and 1 the secondary one.
constexpr double kPi = 3.14159265358979323846;

class VexaAnisotropicShaderTest : public MaterialTest {
protected:
    // A material that shows only its highlight: black colour, white
    // specular colour, no reflection.
    kx::ShaderBlock& highlightOnly(const std::string& name, const std::string& more = "") {
        // The text in more comes after the defaults, so a caller can replace one of them: the
        // view-from-below case turns anisotropicReflectivity back to 1 this way.
        const std::string n = name + ".";
        return material("anisotropic", name,
                        "setAttr " + n + "color 0 0 0; setAttr " + n + "reflectivity 0; setAttr " + n +
                            "anisotropicReflectivity 0; setAttr " + n + "specularColor 1 1 1;" + more);
    }
    // Adds mirror and glossy rays, so a count does not depend on which of the two kinds the
    // material chose for its roughness.
    [[nodiscard]] uint32_t reflectionRays() const {
        return raysOf(kx::RayReflection) + raysOf(kx::RayGlossyReflection);
    }
};

TEST(AnisotropicReflectance, ErfcTableAndInterpolation) {
    struct Entry {
        int i;
        float value;
    };
    // Entry i holds erfc(i / 100) to six decimals; the tolerance below is one unit of the last
    // decimal plus a little room for float error.
    const Entry entries[] = {{0, 1.0f},        {1, 0.988717f},   {2, 0.977435f},   {34, 0.630636f},
                             {100, 0.157299f}, {200, 0.004678f}, {300, 0.000022f}, {355, 0.000001f}};
    for (const Entry& e : entries) EXPECT_NEAR(kx::anisoErfcTableEntry(e.i), e.value, 1.01e-6f) << e.i;
    for (int i = 0; i <= 400; ++i) {
        EXPECT_NEAR(kx::anisoErfcTableEntry(i), std::erfc(i / 100.0), 8e-7) << i;
        // erfc(3.56) is about 4.8e-7, less than half a unit of the sixth decimal, so an exact zero
        // from here on still meets the 8e-7 bound above.
        if (i >= 356) {
            EXPECT_EQ(kx::anisoErfcTableEntry(i), 0.0f) << i;
        }
    }
    // Between entries the value is linear; the sign is dropped.
    const float mid = 0.5f * (kx::anisoErfcTableEntry(34) + kx::anisoErfcTableEntry(35));
    // 0.345 lies halfway between entries 34 and 35, so linear interpolation must give their mean.
    EXPECT_NEAR(kx::anisoErfc(0.345f), mid, 1e-6f);
    // The true erfc(-x) is 2 - erfc(x); this function returns the value for the positive argument
    // instead, and callers have to expect that.
    EXPECT_NEAR(kx::anisoErfc(-0.345f), mid, 1e-6f);
    EXPECT_EQ(kx::anisoErfc(3.999f), kx::anisoErfcTableEntry(399));
    // The range ends at 4. Infinities and NaN must be caught before an index is formed, because
    // converting them to an integer is undefined.
    for (float x : {4.0f, 4.5f, INFINITY, -INFINITY, NAN}) EXPECT_EQ(kx::anisoErfc(x), 0.0f) << x;
}

TEST(AnisotropicReflectance, SmoothSurfaceReflectsTheFresnelFactor) {
    // The values are the roughness, the two correlation lengths and the refractive index;
    // roughness 0 leaves a perfect mirror.
    const kx::AnisotropicSurface smooth{0.0, 13.0, 3.0, 6.0};
    for (double theta : {0.1, 0.6, 1.2}) {
        const double c = std::cos(theta);
        // The index 6 enters squared, as 36, so the root stays real at every angle.
        const double g = std::sqrt(c * c + 36.0 - 1.0);
        // Mean of the squared reflection factors of the two polarisations. Head-on, c = 1 and g =
        // 6, and both factors have size 5/7, giving about 0.51.
        const double F = 0.5 * (std::pow((c - g) / (c + g), 2) + std::pow((36.0 * c - g) / (36.0 * c + g), 2));
        EXPECT_EQ(kx::anisoShadowing(smooth, theta, 0.3, theta, 0.3 + kPi), 1.0) << theta;
        // The two azimuths are pi apart, the mirror direction, where a smooth surface returns the
        // whole Fresnel factor.
        EXPECT_NEAR(kx::anisoSpecular(smooth, theta, 0.3 + kPi, theta, 0.3), F, 1e-12) << theta;
        // Without roughness nothing is scattered away from the mirror direction, so this term must
        // be exactly zero.
        EXPECT_EQ(kx::anisoDirectionalDiffuse(smooth, theta, 0.5, theta, 0.3), 0.0) << theta;
    }
}

TEST(AnisotropicReflectance, ShadowingVanishesOutsideTheQuadrant) {
    const kx::AnisotropicSurface s{0.7, 13.0, 3.0, 6.0};
    // Shows that this rough surface has a positive value at valid angles, so the zeros below can
    // only come from the bad angle.
    EXPECT_GT(kx::anisoShadowing(s, 0.5, 0.0, 0.5, 1.0), 0.0);
    // Valid polar angles run from 0 to pi / 2. The second value checks the upper edge closely, and
    // NaN checks that a failed comparison does not let the angle through.
    for (double bad : {-0.01, kPi / 2.0 + 1e-9, 2.0, static_cast<double>(NAN)}) {
        EXPECT_EQ(kx::anisoShadowing(s, bad, 0.0, 0.5, 1.0), 0.0) << bad;
        EXPECT_EQ(kx::anisoShadowing(s, 0.5, 0.0, bad, 1.0), 0.0) << bad;
        EXPECT_EQ(kx::anisoDirectionalDiffuse(s, bad, 0.0, 0.5, 1.0), 0.0) << bad;
    }
}

TEST(AnisotropicReflectance, RoughSumSeriesUpToTwentyThenSingleTerm) {
    // With vx = vy = 0 the spectrum term is pi tauX tauY / m.
    const kx::AnisotropicSurface s{0.7, 2.0, 0.5, 6.0};
    const double base = kPi * 2.0 * 0.5;
    // Reference sum over m of exp(-g) g^m / m! times base / m. The weight w is updated by g / m
    // each step, so no large power or factorial is formed. For g = 0.5 the first term is about
    // 0.303 base.
    const auto series = [&](double g) {
        double sum = 0.0;
        double w = std::exp(-g);
        // The weights peak near m = g, at most 20 here, so 399 terms leave nothing that matters.
        for (int m = 1; m < 400; ++m) {
            w *= g / m;
            sum += w * base / m;
        }
        return sum;
    };
    // The tolerance is relative to the sum, and g = 20 itself still belongs to the series.
    for (double g : {0.5, 3.0, 20.0}) EXPECT_NEAR(kx::anisoRoughSum(s, g, 0.0, 0.0), series(g), 1e-6 * series(g)) << g;
    // Just past 20 a single term with m = g replaces the sum: pi / 20.001, about 0.157.
    EXPECT_NEAR(kx::anisoRoughSum(s, 20.001, 0.0, 0.0), base / 20.001, 1e-12);
    // Each term has a factor g, so the sum is zero at g = 0.
    EXPECT_EQ(kx::anisoRoughSum(s, 0.0, 0.0, 0.0), 0.0);
}

TEST_F(VexaAnisotropicShaderTest, BlockHasItsCodeAndTheSharedOutputs) {
    build();
    kx::ShaderBlock& block = material("anisotropic", "aniso");
    EXPECT_EQ(block.getTypeCode(), 11);
    for (const char* output : {"outColor", "outTransparency", "outMatteOpacity", "outGlowColor", "shadowPass"})
        EXPECT_TRUE(block.hasOutput(output)) << output;
}

TEST_F(VexaAnisotropicShaderTest, DiffuseStepUsesTheShadowedLightColour) {
    FakeLight& light = addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    light.transmission = kx::Color(0.5f, 0.5f, 0.5f, 1);
    build();
    kx::ShaderBlock& block = material("anisotropic", "d",
                                      "setAttr d.color 0.5 0.5 0.5; setAttr d.diffuse 0.8; setAttr "
                                      "d.specularColor 0 0 0;"
                                      "setAttr d.reflectivity 0; setAttr d.anisotropicReflectivity 0;"
                                      "setAttr d.incandescence 0.1 0 0;");
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // Colour 0.5 times diffuse 0.8 times transmission 0.5 gives 0.2, and red adds 0.1 of
    // incandescence. Applying the transmission twice would give 0.1 instead of 0.2.
    expectColorNear(outColor(block, shot.context), kx::Color(0.5f * 0.8f * 0.5f + 0.1f, 0.2f, 0.2f, 1));
    // The halved light arrived with the light's colour, not through a separate counted shadow
    // query.
    EXPECT_EQ(light.shadowCalls, 0);
    Shot secondary(renderContext.get(), V3(0, 0, -1), 1);
    expectColorNear(outColorSecondary(block, secondary.context), kx::Color(0.3f, 0.2f, 0.2f, 1));
}

TEST_F(VexaAnisotropicShaderTest, AngleTurnsTheTangentsAndAZeroTangentIsDerived) {
    FakeLight& light = addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    build();
    kx::ShaderBlock& plain = highlightOnly("plain", "setAttr plain.roughness 0.3;");
    // An angle of 180 moves the axes by a quarter turn: the first tangent goes from (1, 0, 0) to
    // (0, 1, 0).
    kx::ShaderBlock& turned = highlightOnly("turned", "setAttr turned.roughness 0.3; setAttr turned.angle 180;");
    // The view is tilted along both tangents, so an error in either axis shows in the highlight.
    const V3 view = vec3Normalized(V3(0.2f, -0.1f, -1.0f));
    for (const V3& towards : {V3(0.5f, 0, 1), V3(0, 0.5f, 1), V3(0.3f, -0.4f, 1), V3(-0.6f, 0.2f, 1)}) {
        light.towards = vec3Normalized(towards);
        // The frame (x, y) turned by 180 degrees is (y, -x).
        Shot a(renderContext.get(), view);
        Shot b(renderContext.get(), view);
        // The plain material gets by hand the frame that the turned one should compute for itself.
        b.hit.tangent = V3(0, 1, 0);
        b.hit.bitangent = V3(-1, 0, 0);
        const kx::Color byAngle = outColor(turned, a.context);
        expectColorNear(byAngle, outColor(plain, b.context));
        // A zero first tangent is rebuilt as bitangent x N = (1, 0, 0).
        Shot c(renderContext.get(), view);
        Shot d(renderContext.get(), view);
        d.hit.tangent = V3(0, 0, 0);
        expectColorNear(outColor(plain, d.context), outColor(plain, c.context));
        // Keeps the comparisons above from passing merely because both colours are black.
        EXPECT_GT(outColor(plain, c.context).r, 0.0f);
    }
    // Tilting the light by the same angle along x and along y: the spreads
    // differ, so the two differ, and the turned frame swaps them.
    const float tilt = 0.35f;
    light.towards = V3(std::sin(tilt), 0, std::cos(tilt));
    Shot alongX(renderContext.get(), V3(0, 0, -1));
    const kx::Color x0 = outColor(plain, alongX.context);
    const kx::Color x180 = outColor(turned, alongX.context);
    light.towards = V3(0, std::sin(tilt), std::cos(tilt));
    Shot alongY(renderContext.get(), V3(0, 0, -1));
    const kx::Color y0 = outColor(plain, alongY.context);
    const kx::Color y180 = outColor(turned, alongY.context);
    // The longer correlation length along the first tangent (spreadX 13
    // against 3) narrows the lobe along it: the highlight stretches along
    // the second tangent.
    EXPECT_GT(y0.r, 100.0f * x0.r);
    // x0 and y0 differ by more than a factor of 100, so each tolerance is scaled by its own
    // expected value.
    EXPECT_NEAR(x180.r, y0.r, 1e-5f * y0.r);
    EXPECT_NEAR(y180.r, x0.r, 1e-5f * x0.r);
}

TEST_F(VexaAnisotropicShaderTest, ViewFromBelowHasNoHighlightNorReflection) {
    addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    build();
    kx::ShaderBlock& block = highlightOnly("below", "setAttr below.anisotropicReflectivity 1;"
                                                    "setAttr below.roughness 0;");
    renderContext->getRayCounter().reset();
    Shot above(renderContext.get(), V3(0.1f, 0, -1));
    const kx::Color seen = outColor(block, above.context);
    // The control case: from the front, the same material does send a reflection ray.
    EXPECT_EQ(reflectionRays(), 1u);
    EXPECT_GT(seen.r, 0.0f);
    // Reset once for both forms, so the final zero covers the primary and the secondary evaluation
    // together.
    renderContext->getRayCounter().reset();
    for (int form = 0; form < 2; ++form) {
        Shot below(renderContext.get(), V3(0.1f, 0, 1));
        const kx::Color c = form ? outColorSecondary(block, below.context) : outColor(block, below.context);
        expectColorNear(c, kx::Color(0, 0, 0, 1));
    }
    EXPECT_EQ(reflectionRays(), 0u);
}

TEST_F(VexaAnisotropicShaderTest, ReflectionWeightComesFromTheSpecularTerm) {
    build();
    // A smooth surface reflects with the Fresnel factor: 0 for an index of 1,
    // about 0.04 for 1.5 at 0.5 rad; reflectivity itself is then unused.
    struct Case {
        const char* index;
        const char* reflectivity;
        bool anisotropic;
        uint32_t rays;
    };
    // With index 1, g equals c and both Fresnel factors vanish, so no ray leaves despite
    // reflectivity 0.9. With anisotropicReflectivity off the roles swap: reflectivity 0.9 sends a
    // ray at index 1, and reflectivity 0 sends none even at index 6.
    const Case cases[] = {{"1", "0.9", true, 0}, {"1.5", "0", true, 1}, {"1", "0.9", false, 1}, {"6", "0", false, 0}};
    int i = 0;
    for (const Case& c : cases) {
        const std::string name = "w" + std::to_string(i++);
        const std::string a = "setAttr " + name + ".";
        kx::ShaderBlock& block =
            material("anisotropic", name,
                     a + "roughness 0;" + a + "fresnelRefractiveIndex " + c.index + ";" + a + "reflectivity " +
                         c.reflectivity + ";" + a + "anisotropicReflectivity " + (c.anisotropic ? "1;" : "0;"));
        renderContext->getRayCounter().reset();
        // The ray meets the surface 0.5 rad away from the normal.
        Shot shot(renderContext.get(), V3(std::sin(0.5f), 0, -std::cos(0.5f)));
        (void)outColor(block, shot.context);
        EXPECT_EQ(reflectionRays(), c.rays) << name;
    }
}

TEST_F(VexaAnisotropicShaderTest, HideSourceKeepsOnlyTheReflection) {
    addLight(V3(0.2f, 0, 1), kx::Color(1, 1, 1, 1));
    build();
    kx::ShaderBlock& block = material("anisotropic", "hidden",
                                      "setAttr hidden.hideSource 1; setAttr hidden.incandescence 0.5 0.5 0.5;"
                                      "setAttr hidden.anisotropicReflectivity 0; setAttr hidden.reflectivity "
                                      "0.5;"
                                      "setAttr hidden.specularColor 1 1 1;");
    for (int form = 0; form < 2; ++form) {
        Shot shot(renderContext.get(), V3(0, 0, -1));
        const kx::Color c = form ? outColorSecondary(block, shot.context) : outColor(block, shot.context);
        SCOPED_TRACE(form);
        // Reflectivity 0.5 times a reflected colour of (0.2, 0.4, 0.6). Incandescence would add
        // 0.5 to each channel, so its absence is plain; the light must add nothing either.
        expectColorNear(c, kx::Color(0.1f, 0.2f, 0.3f, 1));
    }
}

TEST_F(VexaAnisotropicShaderTest, MatteModeZeroOnlyOnPrimaryEvaluation) {
    build();
    kx::ShaderBlock& block = material("anisotropic", "matte",
                                      "setAttr matte.matteOpacityMode 0; setAttr matte.incandescence 0.5 0.5 "
                                      "0.5;"
                                      "setAttr matte.reflectivity 0; setAttr matte.anisotropicReflectivity 0;");
    Shot primary(renderContext.get(), V3(0, 0, -1));
    EXPECT_EQ(outColor(block, primary.context).a, 0.0f);
    EXPECT_NEAR(outColor(block, primary.context).r, 0.0f, 1e-6f);
    // Set up exactly like the primary shot, so only the method called decides whether the matte
    // mode applies.
    Shot secondary(renderContext.get(), V3(0, 0, -1));
    expectColorNear(outColorSecondary(block, secondary.context), kx::Color(0.5f, 0.5f, 0.5f, 1));
}

TEST_F(VexaAnisotropicShaderTest, ReflectionSpecularityScalesHighlightsOnDeeperRays) {
    const float tilt = 0.2f;
    addLight(V3(std::sin(tilt), 0, std::cos(tilt)), kx::Color(1, 1, 1, 1));
    build();
    kx::ShaderBlock& quarter = highlightOnly("quarter", "setAttr quarter.reflectionSpecularity 0.25;");
    kx::ShaderBlock& zero = highlightOnly("zero", "setAttr zero.reflectionSpecularity 0;");
    Shot camera(renderContext.get(), V3(0, 0, -1), 0);
    Shot deeper(renderContext.get(), V3(0, 0, -1), 1);
    const kx::Color atCamera = outColor(quarter, camera.context);
    ASSERT_GT(atCamera.r, 0.0f);
    // A ratio cancels the strength of the highlight itself and leaves just the factor for depth 1.
    EXPECT_NEAR(outColor(quarter, deeper.context).r / atCamera.r, 0.25f, 1e-5f);
    // At depth 0 the attribute has no effect, so 0 and 0.25 must give the same highlight.
    EXPECT_NEAR(outColor(zero, camera.context).r, atCamera.r, 1e-6f);
    expectColorNear(outColor(zero, deeper.context), kx::Color(0, 0, 0, 1));
}

TEST_F(VexaAnisotropicShaderTest, EveryOutputIsFiniteAndNonNegative) {
    FakeLight& light = addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    // This area light stays almost at the horizon while the other light moves, so every shading
    // also includes a grazing area light.
    FakeLight& area = addLight(V3(1, 0, 0.001f), kx::Color(1, 1, 1, 1));
    area.isAreaLight = true;
    build();
    std::vector<kx::ShaderBlock*> blocks;
    int index = 0;
    // The grid makes 72 materials at the edges of the formulas: no roughness, no spread, and index
    // 0, for which c * c + n * n - 1 is never positive and a plain square root would give NaN.
    for (const char* roughness : {"0", "0.001", "0.7", "5"})
        for (const char* sx : {"0", "0.5", "13"})
            for (const char* sy : {"0", "3"})
                for (const char* n : {"0", "1", "6"}) {
                    const std::string name = "g" + std::to_string(index++);
                    const std::string a = "setAttr " + name + ".";
                    blocks.push_back(&material("anisotropic", name,
                                               a + "roughness " + roughness + ";" + a + "spreadX " + sx + ";" + a +
                                                   "spreadY " + sy + ";" + a + "fresnelRefractiveIndex " + n + ";" + a +
                                                   "anisotropicReflectivity 1;" + a + "reflectivity 0.5;"));
                }
    // Directions away from the surface: head-on, almost grazing, two oblique ones and one below
    // the surface. Each serves both as light and as viewer.
    const V3 directions[] = {V3(0, 0, 1), V3(1, 0, 1e-4f), V3(0.3f, 0.7f, 0.2f), V3(-0.5f, 0.1f, 1),
                             V3(0.2f, 0.2f, -1)};
    for (const V3& l : directions) {
        light.towards = vec3Normalized(l);
        for (const V3& v : directions) {
            for (kx::ShaderBlock* block : blocks) {
                for (int form = 0; form < 2; ++form) {
                    // The view ray runs towards the surface, hence -v. The form doubles as the ray
                    // depth, so secondary shading is checked at depth 1.
                    Shot shot(renderContext.get(), -v, static_cast<uint8_t>(form));
                    const kx::Color c = form ? outColorSecondary(*block, shot.context) : outColor(*block, shot.context);
                    for (float channel : {c.r, c.g, c.b, c.a}) {
                        ASSERT_TRUE(std::isfinite(channel) && channel >= 0.0f)
                            << block->getName() << " form " << form << " " << c.r << " " << c.g << " " << c.b;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace materialtest

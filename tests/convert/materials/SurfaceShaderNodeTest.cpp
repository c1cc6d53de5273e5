// The shared material colour node: lambert's light loop against hand
// results, the per-light translucence, the refraction helpers and the
// transmission through the surface.
#include "MaterialTest.h"

#include "convert/materials/SurfaceShaderNode.h"

#include <cmath>

namespace materialtest {
namespace {

constexpr float kPi = 3.14159265f;

class SurfaceShaderNodeTest : public MaterialTest {
protected:
    // Gives the tests direct access to transmit() and absorption(), which the plain colour output
    // does not offer. The block must have an outColor output; a node of another class makes the
    // reference cast throw, which fails the test.
    static const kx::SurfaceShaderNode& node(kx::ShaderBlock& block) {
        return dynamic_cast<const kx::SurfaceShaderNode&>(*block.getOutputNode("outColor"));
    }
    // Sums the counter over the ray types, so a result of 0 rules out tracing of whatever kind.
    [[nodiscard]] uint32_t allRays() const {
        uint32_t sum = 0;
        for (unsigned type = 0; type < kx::kRayTypeCount; ++type) sum += raysOf(type);
        return sum;
    }
};

TEST_F(SurfaceShaderNodeTest, LambertPlaneGivesColorTimesDiffuseTimesIntensityTimesCosine) {
    kx::ShaderBlock& block = material("lambert", "mat", "setAttr mat.color 0.8 0.6 0.4; setAttr mat.diffuse 0.5;");
    const float intensity = 2.0f;
    FakeLight& light = addLight(V3(0, 0, 1), kx::Color(intensity, intensity, intensity, 1));
    build();
    // At 60 degrees the scale is 0.5 * 2 * 0.5 = 0.5, giving (0.4, 0.3, 0.2); alpha stays 1 at
    // each angle.
    for (float degrees : {0.0f, 30.0f, 60.0f}) {
        const float theta = degrees * kPi / 180.0f;
        // The light is turned after build(), so the node has to ask it for its direction while
        // shading.
        light.towards = V3(std::sin(theta), 0, std::cos(theta));
        Shot shot(renderContext.get(), V3(0, 0, -1));
        const float scale = 0.5f * intensity * std::cos(theta);
        expectColorNear(outColor(block, shot.context), kx::Color(0.8f * scale, 0.6f * scale, 0.4f * scale, 1.0f),
                        1e-5f);
    }
}

TEST_F(SurfaceShaderNodeTest, LambertTooDarkToSeeReceivesNoLight) {
    kx::ShaderBlock& block = material("lambert", "mat",
                                      "setAttr mat.color 0.001 0.001 0.001; setAttr mat.ambientColor 0.5 0.25 0;"
                                      "setAttr mat.incandescence 0.2 0.1 0.05;");
    // The light shines straight onto the surface at full strength, so only the dark colour can
    // keep it out of the result.
    FakeLight& light = addLight(V3(0, 0, 1), kx::Color(1, 1, 1, 1));
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    const kx::Color c = outColor(block, shot.context);
    // Ambient light is multiplied by the colour and incandescence is added as it is: 0.5 * 0.001 +
    // 0.2 = 0.2005. The tolerance of 1e-7 is far below what the light would add, about 0.001 times
    // the diffuse.
    EXPECT_NEAR(c.r, 0.5f * 0.001f + 0.2f, 1e-7f);
    EXPECT_NEAR(c.g, 0.25f * 0.001f + 0.1f, 1e-7f);
    EXPECT_NEAR(c.b, 0.05f, 1e-7f);
    // The light must be skipped before its shadow is asked for, not merely weighted down
    // afterwards.
    EXPECT_EQ(light.shadowCalls, 0);
    const kx::Color secondary = outColorSecondary(block, shot.context);
    EXPECT_NEAR(secondary.r, c.r, 1e-7f);
}

TEST_F(SurfaceShaderNodeTest, ShadowedLightMixesInShadowColourPerChannel) {
    kx::ShaderBlock& block = material("lambert", "mat", "setAttr mat.color 1 1 1; setAttr mat.diffuse 1;");
    FakeLight& light = addLight(V3(0, 0, 1), kx::Color(2, 2, 0, 1));
    light.shadowColor = kx::Color(0.4f, 0.0f, 5.0f, 0.0f);
    build();
    struct Case {
        float transmission;
        kx::Color expected;
    };
    // Lit: the light as it is. A quarter lit: 2*0.25 + 0.75*Y*2/2 per channel;
    // blue, whose light is 0, gets nothing whatever the shadow colour.
    const Case cases[] = {{1.0f, {2.0f, 2.0f, 0.0f, 1.0f}}, {0.25f, {0.5f + 0.3f, 0.5f, 0.0f, 1.0f}}};
    // In the quarter-lit row red gets 0.5 from the light and 0.75 * 0.4 = 0.3 from the shadow
    // colour, while green, whose shadow colour is 0, keeps 0.5 alone.
    for (const Case& c : cases) {
        // Only the transmission changes between the rows. The importance checked below is 1.772 in
        // both, so it has to be taken from the light before shadowing.
        light.transmission = kx::Color(c.transmission, c.transmission, c.transmission, 1);
        Shot shot(renderContext.get(), V3(0, 0, -1));
        expectColorNear(outColor(block, shot.context), c.expected, 1e-5f);
        // The importance is the luminance of the light's contribution.
        EXPECT_NEAR(light.lastImportance, 0.299f * 2 + 0.587f * 2, 1e-5f);
    }
    // The secondary form takes the light's own shadowed colour, unqueried.
    light.shadowCalls = 0;
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // The transmission is still 0.25 from the last row: 2 * 0.25 = 0.5. Red has no extra 0.3 here,
    // as the shadow colour is not mixed in.
    expectColorNear(outColorSecondary(block, shot.context), kx::Color(0.5f, 0.5f, 0.0f, 1.0f), 1e-5f);
    EXPECT_EQ(light.shadowCalls, 0);
}

TEST_F(SurfaceShaderNodeTest, TranslucenceFadesInBetweenCosinesOneTenthAndOneFifth) {
    // The light is handed straight to lightTranslucence(), so it need not be added to the scene
    // and no build() is required.
    FakeLight light(0, V3(0, 0, 1), colorWhite);
    const V3 V(0, 0, -1);
    const V3 P(0, 0, 0);
    struct Case {
        float cosine;
        float depth;
        float expected;
    };
    // Full strength is the 0.5 passed in the call. At cosine 0.15, halfway through the fade, half
    // of it is left, 0.25. The last row has a negative cosine and depth 1 and still gets the full
    // 0.5.
    const Case cases[] = {{0.05f, 0.0f, 0.0f},  {0.1f, 0.0f, 0.0f}, {0.15f, 0.0f, 0.25f},
                          {0.2f, 0.0f, 0.5f},   {0.9f, 0.0f, 0.5f}, {-0.5f, 1.0f, 0.5f}};
    for (const Case& c : cases)
        EXPECT_NEAR(kx::lightTranslucence(c.cosine, light, 0.5f, c.depth, 0.0f, V, P), c.expected, 1e-5f)
            << c.cosine << " " << c.depth;
    // With a focus the view direction counts: the light behind the surface
    // seen from the front has e = (cos(L, V) + 1) / 2.
    light.towards = V3(0, 0, -1);
    // The light and view directions are equal, so e = (1 + 1) / 2 = 1, and 1 to whatever power
    // stays 1.
    EXPECT_NEAR(kx::lightTranslucence(0.5f, light, 1.0f, 0.0f, 0.5f, V, P), std::pow(1.0f, 0.5f / 0.50001f), 1e-5f);
    light.towards = V3(0, 0, 1);
    // Opposite directions give e = (-1 + 1) / 2 = 0, and with it no translucence, though the
    // cosine of 0.5 is well past the fade.
    EXPECT_EQ(kx::lightTranslucence(0.5f, light, 1.0f, 0.0f, 0.5f, V, P), 0.0f);
    // A focus above 1 gives 0 instead of an infinite term.
    EXPECT_EQ(kx::lightTranslucence(0.5f, light, 1.0f, 0.0f, 2.0f, V, P), 0.0f);
}

TEST_F(SurfaceShaderNodeTest, ThinSurfaceIndexIsClampedToItsRange) {
    const V3 N(0, 0, 1);
    const V3 V(0, 0, -1);
    struct Case {
        float ior;
        float thickness;
        float expected;
    };
    // The thickness blends from air to the index: 1 + 0.5 * (1.5 - 1) = 1.25. The results are held
    // between 0.01 and 3, and NaN must land on the lower bound too, so that it cannot spread into
    // the ray directions.
    const Case cases[] = {{1.5f, 1.0f, 1.5f}, {1.5f, 0.5f, 1.25f}, {20.0f, 1.0f, 3.0f},
                          {-20.0f, 1.0f, 0.01f}, {std::nanf(""), 1.0f, 0.01f}};
    for (const Case& c : cases)
        EXPECT_NEAR(kx::thinSurfaceIor(c.ior, c.thickness, N, V), c.expected, 1e-6f) << c.ior << " " << c.thickness;
    // At grazing view the factor 1 + 2 f^2 reaches 3.
    EXPECT_NEAR(kx::thinSurfaceIor(1.5f, 1.0f, N, V3(1, 0, 0)), 2.5f, 1e-6f);
}

TEST_F(SurfaceShaderNodeTest, RefractedRaysEnterPerChannelIndexAndLeaveToAir) {
    const V3 N(0, 0, 1);
    const V3 d = vec3Normalized(V3(1, 0, -1));
    for (int channel = 0; channel < 3; ++channel) {
        kx::Ray ray;
        kx::refractRayDirection(ray, d, 1.5f, channel, N, false);
        // The channels get 1.5, 1.56 and 1.62, which is what spreads the colours when each has its
        // own ray.
        EXPECT_FLOAT_EQ(ray.ior, 1.5f + 0.06f * static_cast<float>(channel));
        // Snell's law from air: the sine of 45 degrees, 0.7071, is divided by the new index, so
        // channel 0 leaves with x = 0.4714.
        EXPECT_NEAR(ray.direction.x, std::sqrt(0.5f) / ray.ior, 1e-5f);
    }
    kx::Ray inside;
    // A ray that already carries the glass index is taken to be inside, so this crossing leads out
    // to air. Its sine is about 0.287, and 0.287 * 1.5 = 0.431 is below 1, so it can leave.
    inside.ior = 1.5f;
    kx::refractRayDirection(inside, vec3Normalized(V3(0.3f, 0, -1)), 1.5f, 0, N, false);
    EXPECT_EQ(inside.ior, 1.0f);
    // Beyond the critical angle the ray mirrors and keeps its index.
    kx::Ray grazing;
    grazing.ior = 1.5f;
    // The sine here is about 0.981, and 0.981 * 1.5 = 1.47 exceeds 1, so there is no refracted
    // direction. A z above 0 shows that the ray was turned back.
    kx::refractRayDirection(grazing, vec3Normalized(V3(1, 0, -0.2f)), 1.5f, 0, N, false);
    EXPECT_EQ(grazing.ior, 1.5f);
    EXPECT_GT(grazing.direction.z, 0.0f);
    // A thin surface is entered on every crossing.
    kx::Ray thin;
    thin.ior = 1.5f;
    kx::refractRayDirection(thin, d, 1.5f, 0, N, true);
    EXPECT_EQ(thin.ior, 1.5f);
}

TEST_F(SurfaceShaderNodeTest, OpaqueAndUnrefractedSurfacesTraceNothing) {
    kx::ShaderBlock& opaque = material("lambert", "opaque", "setAttr opaque.matteOpacityMode 1;"
                                                            "setAttr opaque.matteOpacity 0.3;");
    kx::ShaderBlock& clear = material("lambert", "clear", "setAttr clear.transparency 0.5 0.5 0.5;");
    build();
    {
        Shot shot(renderContext.get(), V3(0, 0, -1));
        kx::Color B(0, 0, 0, 0);
        // A start value that transmit() cannot return by right, so an alpha left unwritten fails
        // the checks; it is set again before each call.
        float alpha = -1;
        // The returned colour is the share the surface keeps for its own shading: white for an
        // opaque one, 0.5 for the half transparent one further down.
        expectColorNear(node(opaque).transmit(shot.context, V3(0, 0, 1), B, alpha), colorWhite);
        EXPECT_FLOAT_EQ(alpha, 0.3f);
        alpha = -1;
        // The secondary form ignores the matte opacity: alpha is 1 where the primary form gave
        // 0.3.
        expectColorNear(node(opaque).transmitSecondary(shot.context, V3(0, 0, 1), B, alpha), colorWhite);
        EXPECT_FLOAT_EQ(alpha, 1.0f);
        // A contribution too weak for the surface's transparency makes it
        // opaque as well.
        shot.ray.pathWeight = kx::Color(0.01f, 0.01f, 0.01f, 1);
        alpha = -1;
        // A path weight of 0.01 times the transparency 0.5 would leave 0.005 for what lies behind,
        // so the half transparent surface answers just as the opaque one does.
        expectColorNear(node(clear).transmit(shot.context, V3(0, 0, 1), B, alpha), colorWhite);
        EXPECT_FLOAT_EQ(alpha, 1.0f);
    }
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // With the refraction pass masked out the surface still gives up half of its own shading, but
    // nothing is fetched to fill it, so B stays black.
    shot.context.passMask = kx::passMaskRemove(kx::kPassAll, kx::kPassRefraction);
    kx::Color B(0, 0, 0, 0);
    float alpha = -1;
    expectColorNear(node(clear).transmit(shot.context, V3(0, 0, 1), B, alpha), kx::Color(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(alpha, 1.0f);
    expectColorNear(B, colorBlack);
    // The counters are not reset in this test, so zero covers the calls on both materials.
    EXPECT_EQ(allRays(), 0u);
    EXPECT_EQ(environment.calls, 0);
}

TEST_F(SurfaceShaderNodeTest, MatteModeZeroShowsWhatLiesBehindWithAlphaZero) {
    kx::ShaderBlock& block = material("lambert", "mat",
                                      "setAttr mat.transparency 0.5 0.5 0.5; setAttr mat.matteOpacityMode 0;");
    // This light would brighten the lambert, yet the colour below equals what lies behind: in mode
    // 0 the surface's own shading is left out.
    addLight(V3(0, 0, 1));
    build();
    Shot shot(renderContext.get(), V3(0, 0, -1));
    const kx::Color c = outColor(block, shot.context);
    // A second Shot, so that nothing the first evaluation changed in its context or ray can affect
    // the reference.
    Shot reference(renderContext.get(), V3(0, 0, -1));
    const kx::Color behind = reference.context.traceTransparency(kx::Color(0.5f, 0.5f, 0.5f, 0.5f));
    // Without this the comparison could succeed by matching black with black.
    EXPECT_GT(behind.luminance(), 0.0f);
    expectColorNear(c, kx::Color(behind.r, behind.g, behind.b, 0.0f));
    // With the layered material's flags cleared nothing is traced.
    Shot layered(renderContext.get(), V3(0, 0, -1));
    // The surface is still half transparent, but with both flags off nothing from behind is added,
    // and mode 0 drops its own shading, which leaves black.
    layered.context.allowTransparency = 0;
    layered.context.allowRefraction = 0;
    expectColorNear(outColor(block, layered.context), colorBlack);
}

TEST_F(SurfaceShaderNodeTest, RefractionRaysFollowChromaticAndGlossySettings) {
    struct Case {
        const char* name;
        std::string script;
        uint8_t refractionDepth;
        kx::Color contribution;
        uint32_t rays;
    };
    // {} stands for the material's name and is filled in for each row, as the rows share one scene
    // and need different names.
    const std::string glass = "setAttr {}.transparency 0.5 0.5 0.5; setAttr {}.refractions 1;"
                              "setAttr {}.refractiveIndex 1.5;";
    const std::string glossy = "addAttr -ln kxrGlossyRefractions -at bool {}; setAttr {}.kxrGlossyRefractions 1;"
                               "addAttr -ln kxrGlossyRefrSharpness -at float {};"
                               "addAttr -ln kxrGlossyRefrAngle -at float {};"
                               "addAttr -ln kxrGlossyRefrMaximumRays -at long {};"
                               "setAttr {}.kxrGlossyRefrMaximumRays 6;"
                               "addAttr -ln kxrGlossyRefrAnisotropic -at bool {};"
                               "setAttr {}.kxrGlossyRefrSharpness 10;";
    // Chromatic aberration takes one ray per channel, 3; a refraction limit of 1 stops them
    // already at depth 0. Glossy refraction shoots its maximum of 6, but falls back to a single
    // ray at refraction depth 2 or when the path weight is only 0.1.
    const Case cases[] = {
        {"plain", glass, 0, colorWhite, 1},
        {"chroma", glass + "setAttr {}.chromaticAberration 1;", 0, colorWhite, 3},
        {"chromaAtLimit", glass + "setAttr {}.chromaticAberration 1; setAttr {}.refractionLimit 1;", 0, colorWhite, 0},
        {"glossy", glass + glossy, 0, colorWhite, 6},
        {"glossyDeep", glass + glossy, 2, colorWhite, 1},
        {"glossyDark", glass + glossy, 0, kx::Color(0.1f, 0.1f, 0.1f, 1), 1},
    };
    addQuad(-1.0f, 10.0f, kx::Color(0.5f, 0.5f, 0.5f, 1));
    build();
    for (const Case& c : cases) {
        std::string script = c.script;
        // The search starts at the front again after each replacement; it ends because none of the
        // names contains {}.
        for (size_t at = script.find("{}"); at != std::string::npos; at = script.find("{}"))
            script.replace(at, 2, c.name);
        kx::ShaderBlock& block = material("lambert", c.name, script);
        // One render context serves the whole loop, so without the reset each row would also count
        // the rays of those before it.
        renderContext->getRayCounter().reset();
        Shot shot(renderContext.get(), V3(0, 0, -1));
        shot.ray.refractionDepth = c.refractionDepth;
        shot.ray.pathWeight = c.contribution;
        kx::Color B(0, 0, 0, 0);
        float alpha = 0;
        (void)node(block).transmit(shot.context, V3(0, 0, 1), B, alpha);
        EXPECT_EQ(raysOf(kx::RayRefraction), c.rays) << c.name;
    }
}

TEST_F(SurfaceShaderNodeTest, AbsorptionFallsWithDistanceUpToTheThickness) {
    kx::ShaderBlock& thick = material("lambert", "thick", "setAttr thick.lightAbsorbance 10;");
    kx::ShaderBlock& thin = material("lambert", "thin",
                                     "setAttr thin.lightAbsorbance 10; setAttr thin.surfaceThickness 0.5;");
    kx::ShaderBlock& none = material("lambert", "none");
    // The quad lies 2 units below the origin, which sets the distance the downward ray travels.
    addQuad(-2.0f, 10.0f, colorWhite);
    build();
    EXPECT_FALSE(node(none).needsAbsorption());
    Shot shot(renderContext.get(), V3(0, 0, -1));
    // The ray carries only an origin and a direction; absorption() has to find the distance to the
    // quad itself.
    kx::Ray down;
    down.origin = V3(0, 0, 0);
    down.direction = V3(0, 0, -1);
    // A hundredth of the absorbance counts per unit of distance: 10 * 0.01 * 2 = 0.2 in the
    // exponent.
    EXPECT_NEAR(node(thick).absorption(shot.context, down), std::exp(-0.2f), 1e-5f);
    // The surface thickness caps the distance, so 0.5 is used and not 2: 10 * 0.01 * 0.5 = 0.05.
    EXPECT_NEAR(node(thin).absorption(shot.context, down), std::exp(-0.05f), 1e-5f);
    EXPECT_EQ(node(none).absorption(shot.context, down), 1.0f);
}

} // namespace
} // namespace materialtest

namespace materialtest {
namespace {

TEST(GlossyFrame, AnisotropicAngleTurnsTheHitTangentsByHalfItAboutTheNormal) {
    kx::Intersection hit;
    hit.tangent = V3(1, 0, 0);
    hit.bitangent = V3(0, 1, 0);
    kx::Ray ray;
    // The third argument can be null because glossyFrame() works from the hit's tangents and the
    // normal here, with no render behind it.
    kx::ShaderContext context(&hit, &ray, nullptr);
    const V3 N(0, 0, 1);
    V3 U;
    V3 W;
    // 90 degrees turns the tangents by 45, so both components have the size sqrt(0.5) = 0.7071. U
    // and W turn together and stay perpendicular.
    kx::glossyFrame(context, N, true, 90.0f, U, W);
    const float h = std::sqrt(0.5f);
    sctest::expectVecNear(U, V3(h, -h, 0));
    sctest::expectVecNear(W, V3(h, h, 0));
    // Half of 0.005 degrees is under 0.0001 radians, so the tangents must come out practically
    // unturned.
    kx::glossyFrame(context, N, true, 0.005f, U, W);
    sctest::expectVecNear(U, V3(1, 0, 0));
    sctest::expectVecNear(W, V3(0, 1, 0));
    // Isotropic lobes use the normal's own basis.
    kx::glossyFrame(context, N, false, 90.0f, U, W);
    // Only right angles are checked, not a particular direction, since a basis made from the
    // normal alone may lie at whatever turn about it.
    EXPECT_NEAR(U.dot(N), 0.0f, 1e-6f);
    EXPECT_NEAR(W.dot(N), 0.0f, 1e-6f);
    EXPECT_NEAR(U.dot(W), 0.0f, 1e-6f);
}

} // namespace
} // namespace materialtest

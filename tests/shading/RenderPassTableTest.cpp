/*
 * Checks that the render pass table makes each pass on request under an exact name, and that each
 * kind of pass shades a hit as its parameters say. The shading tests put a PassHit's context and a
 * RecordingShader into evaluate(), then read the output colour and the shader's call log, which
 * shows the pass mask, render context and light manager in force during shading. That log grows
 * over a whole test, so checks use its last entry or its size. LitPassTest adds a light manager
 * for the passes that sum lights. The last test covers LightSubsetScope, which swaps a render
 * context's lights and shadow cache and puts them back when it is destroyed.
 */
#include "shading/RenderPassTable.h"

#include "GraphFixtures.h"
#include "PassTestSupport.h"
#include "raytrace/base/RayCounter.h"
#include "raytrace/ObjectDataCache.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/ShadowCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using graphtest::expectColor;
using passtest::PassHit;
using passtest::RecordingShader;
using passtest::TestLight;

TEST(RenderPassTable, MakesEachNamedPassOnceWithItsParameters) {
    kx::RenderPassTable table;
    struct MaskRow {
        const char* name;
        uint32_t mask;
    };
    // "color" is every bit but 0x40. "specular" and "diffuse" clear a wider group and differ from
    // each other in the two lowest bits alone (0x3A against 0x39), as do "tpSpecular" and
    // "tpDiffuse" (0x42 against 0x41).
    const MaskRow masks[] = {{"color", 0xFFFFFFBF},    {"specular", 0xFFFFFF3A}, {"diffuse", 0xFFFFFF39},
                             {"tpDiffuse", 0x41},      {"tpSpecular", 0x42},     {"tpAmbient", 0x44},
                             {"tpIncandescence", 0xC0}, {"tpSss", 0x20}};
    for (const MaskRow& row : masks) {
        // The cast gives null both for an unknown name and for a pass of another class, so the
        // assert has to stop the test before the fields are read.
        auto* pass = dynamic_cast<kx::MaskPass*>(table.getPass(row.name));
        ASSERT_NE(pass, nullptr) << row.name;
        EXPECT_EQ(pass->mask, row.mask) << row.name;
        EXPECT_TRUE(pass->fullShadingForGather) << row.name;
        EXPECT_EQ(pass->name, row.name);
        EXPECT_TRUE(pass->overridesShading);
    }
    // "beauty" is an entry like the others, but it leaves overridesShading false, where the mask
    // passes set it.
    auto* beauty = dynamic_cast<kx::NullRenderPass*>(table.getPass("beauty"));
    ASSERT_NE(beauty, nullptr);
    EXPECT_FALSE(beauty->overridesShading);
    EXPECT_EQ(beauty->name, "beauty");
    EXPECT_NE(dynamic_cast<kx::ShadowPassOverride*>(table.getPass("shadow")), nullptr);
    EXPECT_EQ(table.getPass("shadow")->name, "shadow");

    struct SecondaryRow {
        const char* name;
        int32_t mode;
    };
    // Both names give the same class; the mode tells reflections (0) from refractions (1), and
    // both start with depth limit 0.
    for (const SecondaryRow& row : {SecondaryRow{"tpReflections", 0}, SecondaryRow{"tpRefractions", 1}}) {
        auto* pass = dynamic_cast<kx::SecondaryPassOverride*>(table.getPass(row.name));
        ASSERT_NE(pass, nullptr) << row.name;
        EXPECT_EQ(pass->mode, row.mode);
        EXPECT_EQ(pass->depthLimit, 0);
    }
    // These two share a class as well and differ in indirectOnly.
    auto* illumination = dynamic_cast<kx::IlluminationPass*>(table.getPass("tpIllumination"));
    auto* indirect = dynamic_cast<kx::IlluminationPass*>(table.getPass("tpIndirectIllumination"));
    ASSERT_NE(illumination, nullptr);
    ASSERT_NE(indirect, nullptr);
    EXPECT_FALSE(illumination->indirectOnly);
    EXPECT_TRUE(indirect->indirectOnly);
    auto* albedo = dynamic_cast<kx::AlbedoPass*>(table.getPass("tpAlbedo"));
    ASSERT_NE(albedo, nullptr);
    EXPECT_EQ(albedo->name, "tpAlbedo");
    // Eight masks, beauty, shadow, two secondary passes, two illumination passes and albedo make
    // 15. The same count after the repeated lookups below shows that a hit adds no entry.
    EXPECT_EQ(table.size(), 15u);

    // Asked again: the same objects.
    EXPECT_EQ(table.getPass("tpAlbedo"), albedo);
    EXPECT_EQ(table.getPass("beauty"), beauty);
    EXPECT_EQ(table.size(), 15u);
}

// A lookup neither folds case nor trims blanks. The size check at the end matters because a map
// filled on lookup could easily keep a null entry for each miss.
TEST(RenderPassTable, UnknownNamesAreCaseSensitiveAndNotEntered) {
    kx::RenderPassTable table;
    for (const char* name : {"Beauty", "BEAUTY", "tpalbedo", "", "tpOcclusion", "beauty "})
        EXPECT_EQ(table.getPass(name), nullptr) << '"' << name << '"';
    EXPECT_EQ(table.size(), 0u);
}

TEST(RenderPassTable, CustomShaderPassesAreEnteredUnderTheirNames) {
    kx::RenderPassTable table;
    const RecordingShader shader;
    // The table takes ownership of the pass and returns the pointer it now holds under the name.
    // The shader goes in as a plain address and stays the caller's, so it must outlive any
    // evaluation of the pass.
    kx::RenderPass* custom = table.addPass("myShader", std::make_unique<kx::ReplaceShaderPass>("myShader", &shader));
    EXPECT_EQ(table.getPass("myShader"), custom);
    // A taken name keeps its pass.
    kx::RenderPass* beauty = table.getPass("beauty");
    // "beauty" was made by the lookup just above, so the name is already taken: the new pass is
    // dropped and the held one comes back.
    EXPECT_EQ(table.addPass("beauty", std::make_unique<kx::ReplaceShaderPass>("beauty", &shader)), beauty);
    // The key is the name given to addPass, not the name inside the pass: "other" plays no part in
    // the lookup.
    EXPECT_EQ(table.addPass("myShader", std::make_unique<kx::ReplaceShaderPass>("other", nullptr)), custom);
}

TEST(ReplaceShaderPass, ShadesWithItsShaderWhateverWasHit) {
    const RecordingShader replacement(kx::Color(0.1f, 0.2f, 0.3f, 1.0f));
    const RecordingShader hitMaterial;
    const kx::ReplaceShaderPass pass("custom", &replacement);
    // No light manager is needed here, because a RecordingShader that is not lit returns its fixed
    // colour without asking for illumination.
    PassHit h(nullptr);
    kx::Color out;
    pass.evaluate(h.context, &hitMaterial, out);
    expectColor(out, 0.1f, 0.2f, 0.3f, 1.0f);
    EXPECT_EQ(replacement.calls.size(), 1u);
    EXPECT_TRUE(hitMaterial.calls.empty());
    // `out` still holds the replacement's colour at this point, so the zeros prove that a pass
    // without a shader writes black with alpha 0 rather than leaving the output alone.
    kx::ReplaceShaderPass(std::string("none"), nullptr).evaluate(h.context, &hitMaterial, out);
    expectColor(out, 0, 0, 0, 0);
}

TEST(ShadowPassOverride, TakesTheMaterialsShadowPass) {
    const RecordingShader shader;
    PassHit h(nullptr);
    kx::Color out;
    // The 0.75 grey is the shader's shadowColor, which differs from its fixed colour, so a call to
    // shade() instead of shadowPass() would show.
    kx::ShadowPassOverride().evaluate(h.context, &shader, out);
    expectColor(out, 0.75f, 0.75f, 0.75f, 1.0f);
    EXPECT_EQ(shader.shadowCalls, 1);
    // With no surface the pass must overwrite the grey left from the call above.
    kx::ShadowPassOverride().evaluate(h.context, nullptr, out);
    expectColor(out, 0, 0, 0, 0);
}

TEST(MaskPass, FinalGatherRaysSeeTheFullShadingOthersTheMask) {
    kx::RenderPassTable table;
    const kx::RenderPass* tpDiffuse = table.getPass("tpDiffuse");
    const RecordingShader shader;
    struct Row {
        uint8_t rayType;
        uint32_t mask;
    };
    // "tpDiffuse" comes from the table with fullShadingForGather set, so the gather row expects
    // kPassAll while the primary, reflection and shadow rows keep 0x41.
    for (const Row& r : {Row{kx::RayPrimary, 0x41}, Row{kx::RayFinalGather, kx::kPassAll},
                         Row{kx::RayReflection, 0x41}, Row{kx::RayShadow, 0x41}}) {
        // A new hit for each row matters, because the pass leaves its mask in the context and the
        // next row would otherwise start from it.
        PassHit h(nullptr, r.rayType);
        kx::Color out;
        tpDiffuse->evaluate(h.context, &shader, out);
        expectColor(out, 0.5f, 0.25f, 0.125f, 1.0f);
        ASSERT_FALSE(shader.calls.empty());
        // The ray type is a uint8_t and would print as a character, hence the conversion to int.
        EXPECT_EQ(shader.calls.back().passMask, r.mask) << int(r.rayType);
        EXPECT_EQ(h.context.passMask, r.mask); // the mask stays the caller's context's
    }

    // "tpSss" carries no shadow bit; and without fullShadingForGather a
    // gather ray keeps the mask.
    PassHit gather(nullptr, kx::RayFinalGather);
    kx::Color out;
    // The last argument is fullShadingForGather. With it false, the final gather ray sees 0x20 and
    // nothing more.
    kx::MaskPass("tpSss", 0x20, false).evaluate(gather.context, &shader, out);
    EXPECT_EQ(shader.calls.back().passMask, 0x20u);
}

TEST(MaskPass, AnEmptyMaskOrNoSurfaceIsBlackWithoutShading) {
    const RecordingShader shader;
    PassHit h(nullptr);
    // Starting from white makes the black result visible as a write.
    kx::Color out(1, 1, 1, 1);
    // Mask 0 leaves nothing to shade, so the pass returns early: the shader is not called and the
    // context keeps the mask it came with.
    kx::MaskPass("unregistered", 0, true).evaluate(h.context, &shader, out);
    expectColor(out, 0, 0, 0, 0);
    EXPECT_TRUE(shader.calls.empty());
    EXPECT_EQ(h.context.passMask, kx::kPassAll);
    out = kx::Color(1, 1, 1, 1);
    kx::MaskPass("tpDiffuse", 0x41, true).evaluate(h.context, nullptr, out);
    expectColor(out, 0, 0, 0, 0);
}

// The mask by ray type and depths for both modes with the table's depth
// limit 0 and with a deeper limit (the comparisons are signed).
TEST(SecondaryPassOverride, MaskFollowsTheRayTypeAndDepths) {
    struct Row {
        int32_t mode, limit;
        uint8_t type, reflectionDepth, refractionDepth, transparencyDepth;
        uint32_t mask;
    };
    const uint32_t all = kx::kPassAll;
    // At limit 2 in mode 0, a reflection ray of reflection depth 1 keeps the narrow mask and one
    // of depth 2 gets the full one. The mode 1 rows at limit 3 fit refraction and transparency
    // depth added together: 1 + 1 = 2 is under the limit, 2 + 1 = 3 reaches it. A primary ray with
    // all depths 0 keeps the narrow mask even at limit 0 or -1. Mode 2 joins both bits.
    const Row rows[] = {
        {0, 0, kx::RayPrimary, 0, 0, 0, kx::kPassReflection},
        {0, 0, kx::RayReflection, 1, 0, 0, all},
        {0, 0, kx::RayRefraction, 0, 1, 0, all},
        {0, 2, kx::RayReflection, 1, 0, 0, kx::kPassReflection},
        {0, 2, kx::RayGlossyReflection, 2, 0, 0, all},
        {0, 2, kx::RayEnvironment, 0, 0, 0, kx::kPassReflection},
        {0, -1, kx::RayPrimary, 0, 0, 0, kx::kPassReflection},
        {1, 0, kx::RayPrimary, 0, 0, 0, kx::kPassRefraction},
        {1, 0, kx::RayPrimary, 0, 0, 1, all},
        {1, 0, kx::RayRefraction, 0, 1, 0, all},
        {1, 3, kx::RayPrimary, 0, 1, 1, kx::kPassRefraction},
        {1, 3, kx::RayRefraction, 0, 2, 1, all},
        {1, 3, kx::RayReflection, 0, 0, 0, all},
        {2, 0, kx::RayPrimary, 0, 0, 0, kx::kPassReflection | kx::kPassRefraction},
        {2, 0, kx::RayPrimary, 0, 0, 2, all},
        {2, 0, kx::RayFinalGather, 0, 0, 0, all},
    };
    for (const Row& r : rows) {
        PassHit h(nullptr, r.type);
        // The depths are set by hand since nothing is traced; maskFor() reads them from the
        // context's ray, and no shader is needed.
        h.ray.reflectionDepth = r.reflectionDepth;
        h.ray.refractionDepth = r.refractionDepth;
        h.ray.transparencyDepth = r.transparencyDepth;
        const kx::SecondaryPassOverride pass("p", r.mode, r.limit);
        EXPECT_EQ(pass.maskFor(h.context), r.mask)
            << "mode " << r.mode << " limit " << r.limit << " type " << int(r.type);
    }
}

TEST(SecondaryPassOverride, ThePrimarySurfaceIsShadedWithOnlyItsReflection) {
    kx::RenderPassTable table;
    const RecordingShader shader;
    PassHit primary(nullptr);
    kx::Color out;
    table.getPass("tpReflections")->evaluate(primary.context, &shader, out);
    EXPECT_EQ(shader.calls.back().passMask, kx::kPassReflection);
    // A surface seen in a mirror is shaded in full: at limit 0 and reflection depth 1 the mask
    // widens to kPassAll. Were it narrowed too, the reflections pass would show just the
    // reflections within the reflection.
    PassHit mirrored(nullptr, kx::RayReflection);
    mirrored.ray.reflectionDepth = 1;
    table.getPass("tpReflections")->evaluate(mirrored.context, &shader, out);
    EXPECT_EQ(shader.calls.back().passMask, kx::kPassAll);
    expectColor(out, 0.5f, 0.25f, 0.125f, 1.0f);
}

// A light manager over two stand-in lights, one of them indirect.
class LitPassTest : public ::testing::Test {
protected:
    LitPassTest() {
        direct = new TestLight("key", 1, kx::Color(0.5f, 0.5f, 0.5f, 1.0f), 0.5f);
        // Alpha 0.5 here lets the tests see that the illumination pass sets alpha to 1 instead of
        // passing on a light's value.
        indirect = new TestLight("bounce", 2, kx::Color(0.2f, 0.4f, 0.6f, 0.5f), 1.0f, true);
        // The large colour would swamp each expected sum if a light of cosine 0 were counted.
        behind = new TestLight("behind", 3, kx::Color(9, 9, 9, 9), 0.0f);
        lights.addLight(direct);
        lights.addLight(indirect);
        lights.addLight(behind);
    }

    kx::LightManager lights{true};
    TestLight* direct;
    TestLight* indirect;
    TestLight* behind; // cosine 0: contributes nothing
    // googletest builds a new fixture for each test, so the shader's log starts empty every time.
    const RecordingShader shader;
};

TEST_F(LitPassTest, IlluminationSumsTheLightsOverTheMaterialsNormal) {
    kx::RenderPassTable table;
    PassHit h(&lights);
    kx::Color out;
    table.getPass("tpIllumination")->evaluate(h.context, &shader, out);
    // 0.5 x 0.5 + 1 x (0.2, 0.4, 0.6), alpha forced to 1.
    expectColor(out, 0.45f, 0.65f, 0.85f, 1.0f);
    EXPECT_EQ(direct->lastNormal, kx::Vec3<float>(0, 1, 0)); // the sample's normal, not the hit's
    // The pass adds up the lights itself. It takes the shading normal from the material's sample
    // and does not run the material.
    EXPECT_TRUE(shader.calls.empty());

    // Without the key light there remains 1 x (0.2, 0.4, 0.6), and alpha is 1 although the light's
    // own is 0.5.
    table.getPass("tpIndirectIllumination")->evaluate(h.context, &shader, out);
    expectColor(out, 0.2f, 0.4f, 0.6f, 1.0f);

    // Without a surface the hit's normal serves.
    table.getPass("tpIllumination")->evaluate(h.context, nullptr, out);
    EXPECT_EQ(direct->lastNormal, kx::Vec3<float>(0, 0, 1));
}

TEST_F(LitPassTest, IlluminationWithoutLightsIsOpaqueBlackAndGatherRaysAreShaded) {
    kx::RenderPassTable table;
    kx::LightManager none(true);
    PassHit dark(&none);
    kx::Color out;
    table.getPass("tpIllumination")->evaluate(dark.context, &shader, out);
    // Alpha is 1 here even with nothing to sum, unlike the alpha 0 that a mask pass gives for a
    // missing surface.
    expectColor(out, 0, 0, 0, 1);

    PassHit gather(&lights, kx::RayFinalGather);
    // A final gather ray gets the material's own shading in place of the light sum. The single
    // logged call also confirms that the dark hit above ran no shader.
    table.getPass("tpIllumination")->evaluate(gather.context, &shader, out);
    expectColor(out, 0.5f, 0.25f, 0.125f, 1.0f);
    EXPECT_EQ(shader.calls.size(), 1u);
}

TEST(AlbedoLight, IsAWhiteAmbientOnlyLightOfCosineOne) {
    const kx::AlbedoLight light;
    EXPECT_EQ(light.name, "AlbedoLight");
    // Two checks are needed: the ambient bit must be set, and the diffuse and specular bits must
    // be clear, or the light would add to those parts of a material too.
    EXPECT_TRUE(kx::passMaskTest(light.passBits, kx::kPassAmbient));
    EXPECT_FALSE(kx::passMaskTest(light.passBits, kx::kPassDiffuse | kx::kPassSpecular));
    PassHit h(nullptr);
    kx::Color c;
    // The position, a normal pointing away and the request for shadows leave the colour white.
    expectColor(light.getColor(c, kx::Vec3<float>(1, 2, 3), kx::Vec3<float>(0, -1, 0), h.context, true), 1, 1, 1, 1);
    EXPECT_EQ(light.getCosine(kx::Vec3<float>(), kx::Vec3<float>(0, 0, -1)), 1.0f);
    kx::Vec3<float> d;
    EXPECT_EQ(light.getDirection(d, kx::Vec3<float>(), kx::Vec3<float>(1, 0, 0)), kx::Vec3<float>(0, 0, 1));
    EXPECT_EQ(light.getMainDirection(d, kx::Vec3<float>(5, 5, 5)), kx::Vec3<float>(0, 0, 1));
    // The distance stays at -1 whatever the point, since this light has no position.
    EXPECT_EQ(light.getDistance(kx::Vec3<float>()), -1.0f);
    expectColor(light.getShadowColor(c, h.context), 0, 0, 0, 0);
    kx::Color shadowed, unshadowed;
    light.getColors(kx::Vec3<float>(), kx::Vec3<float>(), h.context, shadowed, unshadowed);
    expectColor(shadowed, 1, 1, 1, 1);
    expectColor(unshadowed, 1, 1, 1, 1);
    // The light has no range: even a point 1e20 away is affected.
    EXPECT_TRUE(light.affects(kx::Vec3<float>(1e20f, 0, 0)));
}

TEST_F(LitPassTest, AlbedoShadesPrimaryRaysUnderItsOwnAmbientLightOnly) {
    const kx::AlbedoPass pass;
    // Each of these ray types gives black with alpha 0 over the white start value, and the
    // material is not run.
    for (const uint8_t type : {kx::RayReflection, kx::RayRefraction, kx::RayShadow, kx::RayFinalGather,
                               kx::RayGlossyReflection, kx::RayOcclusion}) {
        PassHit h(&lights, type);
        kx::Color out(1, 1, 1, 1);
        pass.evaluate(h.context, &shader, out);
        expectColor(out, 0, 0, 0, 0, "ray type " + std::to_string(type));
    }
    EXPECT_TRUE(shader.calls.empty());

    // A lit shader returns what the context's lights give it, so its colour shows which light
    // manager was in force while it ran.
    const RecordingShader litShader(colorBlack, true);
    PassHit h(&lights);
    kx::Color out;
    pass.evaluate(h.context, &litShader, out);
    // The one white light of cosine 1, whatever the scene's lights are.
    expectColor(out, 1, 1, 1, 1);
    ASSERT_EQ(litShader.calls.size(), 1u);
    EXPECT_EQ(litShader.calls[0].passMask, kx::kPassAmbient);
    // The manager seen during shading is the pass's own, while the checks below find the scene's
    // lights back on the render context afterwards.
    EXPECT_EQ(litShader.calls[0].lightManager, pass.lights.get());
    // Shaded on the thread's own render context, which is left as it was.
    EXPECT_EQ(litShader.calls[0].renderContext, &h.renderContext);
    // The thread's render context is back.
    EXPECT_EQ(h.context.renderContext, &h.renderContext);
    EXPECT_EQ(h.renderContext.lightManager, &lights);
}

// The temporary render context of the albedo pass keeps the thread's
// object-data cache (hits inside it need their extra data), hands its ray
// counts back and continues the thread's random sequence.
TEST_F(LitPassTest, AlbedoKeepsTheObjectDataCacheMergesCountsAndSharesTheGenerator) {
    const kx::AlbedoPass pass;
    kx::ObjectDataCache cache(nullptr, &pass);
    PassHit h(&lights);
    h.renderContext.objectDataCache = &cache;
    // `expected` starts from the same seed, and the shader draws one number per call. Call i must
    // therefore match draw i; a generator made anew for each evaluation would repeat the first
    // number, and a draw made by the pass itself would shift the sequence.
    h.renderContext.random.seed(1234);
    kx::MersenneTwister expected(1234);

    for (int i = 0; i < 3; ++i) {
        kx::Color out;
        pass.evaluate(h.context, &shader, out);
        ASSERT_EQ(shader.calls.size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(shader.calls.back().objectDataCache, &cache);
        EXPECT_EQ(shader.calls.back().random, expected.nextFloat()) << "sample " << i;
    }
    // One reflection ray is counted in each of three shade calls, so 3 means no count was lost
    // when the lights were put back.
    EXPECT_EQ(h.renderContext.getRayCounter().getRayCount(kx::RayReflection), 3u);
}

// The cached occluders belong to the thread's lights, so a scope shades on
// an empty shadow cache of its own; it is made only when a shadow ray asks
// for it, and nested scopes each get their own.
TEST(LightSubsetScope, ShadesWithItsLightsOnAShadowCacheOfItsOwnMadeOnlyWhenAsked) {
    kx::LightManager threadLights(true);
    kx::LightManager scopeLights(true);
    // This context is built without noCaches, so it has a shadow cache for the scope to set aside.
    // The null hit and ray are enough, as nothing is shaded.
    kx::RenderContext renderContext({.lightManager = &threadLights});
    kx::ShaderContext context(nullptr, nullptr, &renderContext);
    const kx::ShadowCache* threadCache = renderContext.shadowCache.get();
    ASSERT_NE(threadCache, nullptr);
    {
        const kx::LightSubsetScope scope(context, &scopeLights);
        EXPECT_EQ(renderContext.lightManager, &scopeLights);
        // The member is null straight after the swap; shadowCacheInUse() below is what makes the
        // new cache. The order of these two checks is therefore fixed.
        EXPECT_EQ(renderContext.shadowCache, nullptr);
        const kx::ShadowCache* own = renderContext.shadowCacheInUse();
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, threadCache);
        EXPECT_EQ(own->getLookups(), 0u);
        {
            const kx::LightSubsetScope nested(context, &threadLights);
            const kx::ShadowCache* nestedOwn = renderContext.shadowCacheInUse();
            ASSERT_NE(nestedOwn, nullptr);
            EXPECT_NE(nestedOwn, own);
            renderContext.getRayCounter().countRay(kx::RayShadow);
        }
        // The end of the nested scope brings back the outer scope's cache, the same object and not
        // a new one, along with the outer scope's lights.
        EXPECT_EQ(renderContext.shadowCacheInUse(), own);
        EXPECT_EQ(renderContext.lightManager, &scopeLights);
        renderContext.getRayCounter().countRay(kx::RayShadow);
    }
    EXPECT_EQ(renderContext.lightManager, &threadLights);
    EXPECT_EQ(renderContext.shadowCacheInUse(), threadCache);
    // One shadow ray was counted in the nested scope and one in the outer, and both are still
    // there after the scopes end.
    EXPECT_EQ(renderContext.getRayCounter().getRayCount(kx::RayShadow), 2u);
    // This context is not part of a PassHit, whose destructor would clear the counts, so the test
    // does it.
    renderContext.getRayCounter().reset();

    // Without caches a scope makes none either.
    kx::RenderContext bare({.lightManager = &threadLights, .noCaches = true});
    kx::ShaderContext bareContext(nullptr, nullptr, &bare);
    // Declared after `bare`, the scope is destroyed before it and can still restore its lights.
    const kx::LightSubsetScope scope(bareContext, &scopeLights);
    EXPECT_EQ(bare.shadowCacheInUse(), nullptr);
}

} // namespace

/*
 * Follows rays through ShaderContext from end to end: shading, shadows, transparency, reflection,
 * refraction, the environment, falloff and plain occlusion queries. A test adds what quads and
 * lights it needs, calls build(), and then either shades a ray shot at the scene or calls a trace
 * method on a context set up by hand or borrowed from a shading call. Surfaces with a callback
 * return a fixed colour or copy the ray that reached them, which shows where a secondary ray went
 * and what it carried. Colours, ray counters and the shadow cache's counters are then compared
 * with values worked out by hand.
 */
#include "raytrace/ShaderContext.h"

#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShadowCache.h"
#include "support/ShaderContextFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace {

using sctest::expectColorNear;
using sctest::expectVecNear;
using sctest::HandContext;
using sctest::kNoSelfOcclusion;
using sctest::TestMaterial;
using sctest::V3;
using ShaderContextTrace = sctest::ShadingScene;

constexpr kx::Color kGrey{0.5f, 0.5f, 0.5f, 1.0f};
constexpr kx::Color kEnvironment{0.1f, 0.2f, 0.3f, 1.0f};
constexpr uint32_t kHiddenFromCamera = kx::RenderStats::kDefault & ~kx::RenderStats::kPrimaryVisible;

// ---------------------------------------------------------------- shading end to end

TEST_F(ShaderContextTrace, ShadeRayLightsTheHitThroughTheLightLoop) {
    TestMaterial floor(kGrey);
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    addLight(V3(0, 0, 4), kx::Color(1.0f, 0.5f, 0.25f, 1.0f));
    build();

    kx::Ray below = downRay(0, 0);
    expectColorNear(shade(below), kx::Color(0.5f, 0.25f, 0.125f, 1.0f));
    // At (3, 0) the light is 5 away at a cosine of 0.8.
    kx::Ray aside = downRay(3, 0);
    // Each channel is albedo 0.5 times light times cosine: red is 0.5 * 1 * 0.8 = 0.4. Alpha
    // carries the cosine too, so it is 0.8 and not 1.
    expectColorNear(shade(aside), kx::Color(0.4f, 0.2f, 0.1f, 0.8f));
    EXPECT_EQ(raysOf(kx::RayPrimary), 2u);
    EXPECT_EQ(raysOf(kx::RayShadow), 2u);
    EXPECT_EQ(floor.surface.shadeCalls, 2);
    // Every hit's object data is released with its trace.
    EXPECT_EQ(objectData.getStack().getSavePointCount(), 1u);
}

TEST_F(ShaderContextTrace, MissesAndEnvironmentRaysSeeTheEnvironment) {
    TestMaterial floor(kGrey);
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    build();

    kx::Ray up = downRay(0, 0);
    up.direction = V3(0, 0, 1);
    expectColorNear(shade(up), kEnvironment);
    // This ray points at the floor, but its type alone sends it to the environment: the floor is
    // not shaded and no ray is counted for it.
    kx::Ray environmentRay = downRay(0, 0, kx::RayEnvironment);
    expectColorNear(shade(environmentRay), kEnvironment);
    EXPECT_EQ(floor.surface.shadeCalls, 0);
    EXPECT_EQ(raysOf(kx::RayEnvironment), 0u);
}

TEST_F(ShaderContextTrace, EnvironmentAddsExtrasThenTheRaysOwnOrTheCamerasScaled) {
    build();
    sctest::ConstantEnvironment extra(kx::Color(1.0f, 0.0f, 0.0f, 0.0f));
    sctest::ConstantEnvironment own(kx::Color(0.0f, 1.0f, 0.0f, 0.0f));
    HandContext hand(renderContext.get(), nullptr, V3(0, 0, 0));
    hand.context.extraEnvironments = std::make_unique<kx::ShaderContext::EnvironmentSet>();
    hand.context.extraEnvironments->insert(&extra);

    expectColorNear(hand.context.getEnvironmentColor(), kx::Color(1.1f, 0.2f, 0.3f, 1.0f));
    // The ray's own environment takes the place of the camera's, while the extras are still added:
    // (1, 0, 0, 0) + (0, 1, 0, 0). The call count stays at 1 because the camera's environment is
    // not evaluated this time.
    hand.ray.environment = &own;
    expectColorNear(hand.context.getEnvironmentColor(), kx::Color(1.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_EQ(environment.calls, 1);

    // Deep final-gather rays take the camera's intensity entry 11.
    hand.ray.environment = nullptr;
    hand.ray.type = kx::RayFinalGather;
    hand.ray.diffuseDepth = 2;
    hand.context.extraEnvironments.reset();
    // The camera's environment settings are copied and handed to a second camera, so the fixture's
    // own camera keeps its values. An intensity of 2 doubles (0.1, 0.2, 0.3, 1), alpha included.
    kx::CameraEnvironment env = camera->getCameraEnvironment();
    env.intensities[kx::CameraEnvironment::kDeepFinalGather] = 2.0f;
    sctest::TestCamera scaled(env);
    renderContext->camera = &scaled;
    expectColorNear(hand.context.getEnvironmentColor(), kx::Color(0.2f, 0.4f, 0.6f, 2.0f));
}

// ---------------------------------------------------------------- shadows

class ShadowCaching : public sctest::ShadingScene, public ::testing::WithParamInterface<bool> {};

TEST_P(ShadowCaching, OpaqueOccluderShadowsAndIsRememberedPerLight) {
    const bool caches = GetParam();
    TestMaterial floor(kGrey), blocker(kGrey);
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    kx::Instance* blocking = addQuad("blocker", 2.0f, 1.0f, &blocker.material, kHiddenFromCamera);
    addLight(V3(0, 0, 4));
    build(caches);

    // Both points lie in the blocker's shadow: from (0.5, 0, 0) the line to the light crosses
    // height 2 at x = 0.25, inside the half width of 1. The second point differs from the first,
    // so a cache hit means the occluder was remembered and not the result for one point.
    kx::Ray first = downRay(0.5f, 0);
    expectColorNear(shade(first), colorBlack);
    kx::Ray second = downRay(0.4f, 0);
    expectColorNear(shade(second), colorBlack);
    const kx::ShadowCache* cache = renderContext->shadowCache.get();
    if (!caches) {
        EXPECT_EQ(cache, nullptr);
        EXPECT_EQ(raysOf(kx::RayShadow), 2u);
        return;
    }
    ASSERT_NE(cache, nullptr);
    // The first lookup finds nothing, and the ray it leads to stores the blocker; the second finds
    // the blocker and needs no trace. That gives 2 lookups, 1 hit and 1 shadow ray.
    EXPECT_EQ(cache->getLookups(), 2u);
    EXPECT_EQ(cache->getHits(), 1u);
    // The second shadow ray never left the cache.
    EXPECT_EQ(raysOf(kx::RayShadow), 1u);
    // The key of a primary ray of depth 0 and light identifier 1.
    EXPECT_EQ(cache->getEntry(971u).instance, blocking);
}

INSTANTIATE_TEST_SUITE_P(ShaderContextTrace, ShadowCaching, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithCaches" : "WithoutCaches";
                         });

struct SkipCase {
    const char* name;
    uint32_t selfFlags;  // render flags of the instance holding the shaded point and five panes above it
    float occluderZ;     // an opaque quad of another instance; the light is at z = 3
    bool lit;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class ShadowSkips : public sctest::ShadingScene, public ::testing::WithParamInterface<SkipCase> {};

// The five skipped panes move the origin by their hit distance plus 0.006
// each; the query must still end at the light, not 0.03 beyond it.
TEST_P(ShadowSkips, SkippedHitsShortenTheRemainingDistanceByTheWholeAdvance) {
    const SkipCase& c = GetParam();
    TestMaterial self(kGrey), occluder(kGrey);
    kx::Instance* selfInstance =
        addQuads("self", {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f}, 0.2f, &self.material, c.selfFlags);
    addQuad("occluder", c.occluderZ, 1.0f, &occluder.material);
    const sctest::TestPointLight* light = addLight(V3(0, 0, 3));
    build();

    HandContext hand(renderContext.get(), selfInstance, V3(0, 0, 0));
    const kx::Color t = hand.context.traceShadow(V3(0, 0, 0), light->position, selfInstance, light);
    expectColorNear(t, c.lit ? colorWhite : colorBlack);
}

// If the advances were not taken off, the query would reach to 3.03 and the occluder at 3.02 would
// darken the point. The one at 2.9 lies before the light and must still be found after five skips.
// In the last row the occluder is again out of reach, so the darkness comes from the panes
// themselves.
INSTANTIATE_TEST_SUITE_P(
    ShaderContextTrace, ShadowSkips,
    ::testing::Values(SkipCase{"BehindLight", kNoSelfOcclusion, 3.02f, true},
                      SkipCase{"BeforeLight", kNoSelfOcclusion, 2.9f, false},
                      SkipCase{"SelfOccluding", kx::RenderStats::kDefault, 3.02f, false}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

TEST_F(ShaderContextTrace, ShadowsFollowLightLinksUnlessTheyAreIgnored) {
    TestMaterial floor(kGrey), blocker(kGrey);
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    addQuad("blocker", 2.0f, 1.0f, &blocker.material, kHiddenFromCamera);
    // The light is linked to the floor only, so the blocker, though in the way, casts no shadow
    // from it: 0.5 * 1 leaves the floor's grey. With the links ignored the same blocker darkens
    // the point.
    addLight(V3(0, 0, 4), colorWhite, {"floor"}, kx::LightManager::kLinkIncluding);
    build();

    kx::Ray ray = downRay(0, 0);
    expectColorNear(shade(ray), kGrey);
    settings.shadowsIgnoreLightLinks.set(true);
    kx::Ray again = downRay(0, 0);
    expectColorNear(shade(again), colorBlack);
}

TEST_F(ShaderContextTrace, ShadowThroughPanesMultipliesTheirFiltersAndStopsWhenDark) {
    constexpr kx::Color kDark{0.09f, 0.09f, 0.09f, 1.0f};
    TestMaterial glass(colorBlack, kDark);
    addQuads("panes", {1.0f, 2.0f, 3.0f}, 1.0f, &glass.material);
    build();
    HandContext hand(renderContext.get(), nullptr, V3(0, 0, 0));
    sctest::TestPointLight light("light", 7, V3(0, 0, 4), colorWhite);

    // Two panes leave 0.0081, below luminance 0.01: the third is not asked.
    const kx::Color t = hand.context.traceShadow(V3(0, 0, 0), light.position, nullptr, &light);
    expectColorNear(t, kx::Color(0.0081f, 0.0081f, 0.0081f, 1.0f));
    EXPECT_EQ(raysOf(kx::RayShadow), 2u);
    // A pane that lets light through is not remembered. A cached occluder answers a later query as
    // fully dark, which would be wrong for glass.
    EXPECT_EQ(renderContext->shadowCache->getHits(), 0u);
    EXPECT_EQ(renderContext->shadowCache->getEntry(7u * 971u).instance, nullptr);

    // Translucence lifts the filter near the shaded point: g = (2 - t) / 2.
    glass.surface.see = kGrey;
    glass.surface.testSample().translucence = 2.0f;
    // The target at 1.5 leaves only the pane at height 1 in the way, hit after 0.995. So g = 1.005
    // / 2 = 0.5025, and the filter rises from 0.5 to 0.5 * 0.4975 + 0.5025 = 0.75125.
    const kx::Color near = hand.context.traceShadow(V3(0, 0, 0), V3(0, 0, 1.5f), nullptr, &light);
    const float g = (2.0f - 0.995f) / 2.0f;
    const float lifted = 0.5f * (1.0f - g) + g;
    expectColorNear(near, kx::Color(lifted, lifted, lifted, 1.0f), 1e-4f);

    // A shadow request from too deep a ray traces nothing.
    hand.ray.depth = 7;
    expectColorNear(hand.context.traceShadow(V3(0, 0, 0), light.position, nullptr, &light), colorWhite);
}

// ---------------------------------------------------------------- transparency

TEST_F(ShaderContextTrace, TransparencyShowsWhatLiesBehindFilteredByTheSurface) {
    TestMaterial floor(colorWhite), glass(colorBlack, kGrey);
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    addQuad("glass", 1.0f, 2.0f, &glass.material);
    addLight(V3(0, 0, 4));
    build();

    // The floor is lit through the glass (0.5) and seen through it (0.5).
    kx::Ray ray = downRay(0, 0);
    expectColorNear(shade(ray), kx::Color(0.25f, 0.25f, 0.25f, 1.0f));

    // The glass has no colour of its own, so once nothing behind it may be traced the result is
    // black. The limit is raised to 50 before the threshold is tested, which leaves one possible
    // cause for the second black.
    settings.transparencyDepth.set(0);
    kx::Ray limited = downRay(0, 0);
    expectColorNear(shade(limited), colorBlack);

    // The luminance test against the threshold is strict.
    settings.transparencyDepth.set(50);
    settings.refractionThreshold.set(kGrey.luminance());
    kx::Ray thresholded = downRay(0, 0);
    expectColorNear(shade(thresholded), colorBlack);
}

// ---------------------------------------------------------------- depth limits

enum class Seen { Above, Below, Environment, Black };

struct DepthCase {
    const char* name;
    bool refract;        // traceRefraction down, else traceReflection up
    uint8_t type;        // the context ray's type
    uint8_t depth;
    uint8_t bounceDepth; // reflectionDepth or refractionDepth of the context ray
    int maxDepth;
    Seen seen;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class DepthLimits : public sctest::ShadingScene, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(DepthLimits, RaysPastALimitSeeOnlyTheEnvironment) {
    const DepthCase& c = GetParam();
    TestMaterial floor(kGrey), above(kGrey), below(kGrey);
    // Each quad answers with a fixed colour of its own, so the result alone tells where the ray
    // ended: grey 0.7 above, green below, and neither matches the environment.
    above.surface.onShade = [](kx::ShaderContext&, kx::Color& out) { out = kx::Color(0.7f, 0.7f, 0.7f, 1.0f); };
    below.surface.onShade = [](kx::ShaderContext&, kx::Color& out) { out = kx::Color(0.0f, 0.9f, 0.0f, 1.0f); };
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    addQuad("above", 3.0f, 10.0f, &above.material, kHiddenFromCamera);
    addQuad("below", -3.0f, 10.0f, &below.material, kHiddenFromCamera);
    build();

    kx::Color result;
    atHit(floor.surface, [&](kx::ShaderContext& ctx) {
        // The ray is altered inside the shading call, after it has hit the floor, so the trace
        // sees a context ray of the wanted type and depth without a real chain of bounces leading
        // there.
        ctx.ray->type = c.type;
        ctx.ray->depth = c.depth;
        if (c.refract) {
            ctx.ray->refractionDepth = c.bounceDepth;
            result = ctx.traceRefraction(false, V3(0, 0, -1), colorWhite, c.maxDepth, 1.33f);
        } else {
            ctx.ray->reflectionDepth = c.bounceDepth;
            result = ctx.traceReflection(V3(0, 0, 1), colorWhite, c.maxDepth, nullptr, false, 0.0f, 0.0f);
        }
    });
    switch (c.seen) {
    case Seen::Above:
        expectColorNear(result, kx::Color(0.7f, 0.7f, 0.7f, 1.0f));
        break;
    case Seen::Below:
        expectColorNear(result, kx::Color(0.0f, 0.9f, 0.0f, 1.0f));
        break;
    case Seen::Environment:
        expectColorNear(result, kEnvironment);
        // The colour alone would not prove that the limit worked, since a traced ray that missed
        // would bring the same one. Zero counts show that no secondary ray was sent.
        EXPECT_EQ(raysOf(kx::RayReflection) + raysOf(kx::RayRefraction) + raysOf(kx::RayEnvironment), 0u);
        break;
    case Seen::Black:
        expectColorNear(result, colorBlack);
        break;
    }
}

// The rows at depth 6 meet the overall ray depth limit, and the setting rows meet a reflection
// depth of 2 and a refraction depth of 4. For the argument, the reflection row has ray depth 1
// against a maximum of 1 while its reflection depth is 0; the refraction row has refraction depth
// 2 against 2 while its ray depth is 1. A reflection asked for by a final-gather ray gives black,
// not the environment.
INSTANTIATE_TEST_SUITE_P(
    ShaderContextTrace, DepthLimits,
    ::testing::Values(DepthCase{"Reflects", false, kx::RayPrimary, 0, 0, 10, Seen::Above},
                      DepthCase{"ReflectionAtMaxRayDepth", false, kx::RayPrimary, 6, 0, 10, Seen::Environment},
                      DepthCase{"ReflectionDepthSetting", false, kx::RayPrimary, 1, 2, 10, Seen::Environment},
                      DepthCase{"ReflectionMaxDepthArgument", false, kx::RayPrimary, 1, 0, 1, Seen::Environment},
                      DepthCase{"ReflectionFromFinalGather", false, kx::RayFinalGather, 0, 0, 10, Seen::Black},
                      DepthCase{"Refracts", true, kx::RayPrimary, 0, 0, 10, Seen::Below},
                      DepthCase{"RefractionAtMaxRayDepth", true, kx::RayPrimary, 6, 0, 10, Seen::Environment},
                      DepthCase{"RefractionDepthSetting", true, kx::RayPrimary, 1, 4, 10, Seen::Environment},
                      DepthCase{"RefractionMaxDepthArgument", true, kx::RayPrimary, 1, 2, 2, Seen::Environment}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return info.param.name; });

TEST_F(ShaderContextTrace, ReflectedRaysCarryDepthsWeightsAndInsideFlag) {
    TestMaterial floor(kGrey), above(kGrey), below(kGrey);
    kx::Ray seen;
    // Copies the ray, because the checks read it after its trace has ended. Both quads share the
    // callback, so seen holds the latest secondary ray.
    const auto capture = [&](kx::ShaderContext& ctx, kx::Color& out) {
        seen = *ctx.ray;
        out = colorBlack;
    };
    above.surface.onShade = capture;
    below.surface.onShade = capture;
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    addQuad("above", 3.0f, 10.0f, &above.material, kHiddenFromCamera);
    addQuad("below", -3.0f, 10.0f, &below.material, kHiddenFromCamera);
    build();

    const kx::Color tint(0.5f, 0.6f, 0.7f, 1.0f);
    V3 glossy = vec3Normalized(V3(1, 0, -1));
    atHit(floor.surface, [&](kx::ShaderContext& ctx) {
        (void)ctx.traceReflection(V3(0, 0, 1), tint, 10, nullptr, false, 0.0f, 0.0f);
        EXPECT_EQ(seen.type, kx::RayReflection);
        EXPECT_EQ(seen.depth, 1);
        EXPECT_EQ(seen.reflectionDepth, 1);
        expectColorNear(seen.weight, tint);
        expectColorNear(seen.pathWeight, tint);
        EXPECT_EQ(seen.parent, ctx.ray);
        expectVecNear(seen.direction, V3(0, 0, 1));

        (void)ctx.traceRefraction(false, V3(0, 0, -1), tint, 10, 1.5f);
        EXPECT_EQ(seen.type, kx::RayRefraction);
        EXPECT_EQ(seen.refractionDepth, 1);
        EXPECT_EQ(seen.flags & kx::Ray::kFlagInside, kx::Ray::kFlagInside);
        EXPECT_FLOAT_EQ(seen.ior, 1.5f);
        // The tint goes into the path weight of a reflection but not of a refraction, which keeps
        // the white weight of the camera ray.
        expectColorNear(seen.pathWeight, colorWhite);

        // A glossy direction below the surface is bent just above it.
        (void)ctx.traceGlossyReflection(V3(0, 0, 1), tint, glossy, 10, nullptr, false, 0.0f, 0.0f);
    });
    // The vector is passed in as (0.707, 0, -0.707) and changed in place. It comes back as its
    // direction along the surface, (1, 0, 0), raised by 0.01 along the normal and made unit
    // length, so the ray leaves just above the floor.
    expectVecNear(glossy, vec3Normalized(V3(1, 0, 0.01f)));
}

TEST_F(ShaderContextTrace, ImagePlaneRaysContinueTheCameraRayToImagePlaneObjectsOnly) {
    TestMaterial floor(kGrey), plane(kGrey);
    kx::Ray seen;
    plane.surface.onShade = [&](kx::ShaderContext& ctx, kx::Color& out) {
        seen = *ctx.ray;
        out = kx::Color(0.0f, 0.0f, 1.0f, 1.0f);
    };
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    // The plane has the image-plane flag and no other, and lies below the floor. The camera ray
    // stops at the floor, while the image-plane ray passes the nearer floor to reach the plane.
    addQuad("plane", -1.0f, 10.0f, &plane.material, kx::RenderStats::kVisibleToImagePlane);
    build();

    kx::Color result;
    kx::Ray camera = downRay(0, 0);
    atHit(floor.surface, [&](kx::ShaderContext& ctx) { result = ctx.traceImagePlane(); });
    expectColorNear(result, kx::Color(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(seen.type, kx::RayImagePlane);
    expectVecNear(seen.origin, camera.origin);
    expectVecNear(seen.direction, camera.direction);
}

// ---------------------------------------------------------------- falloff

struct FalloffCase {
    const char* name;
    float height; // of the ray's origin above the floor
    float start;
    float end;
    float f; // share of the environment
};

void PrintTo(const FalloffCase& c, std::ostream* os) { *os << c.name; }

class Falloff : public sctest::ShadingScene, public ::testing::WithParamInterface<FalloffCase> {};

TEST_P(Falloff, HitsFadeIntoTheEnvironmentBetweenStartAndEnd) {
    const FalloffCase& c = GetParam();
    const kx::Color shaded(0.9f, 0.9f, 0.9f, 1.0f);
    TestMaterial floor(kGrey);
    floor.surface.onShade = [&](kx::ShaderContext&, kx::Color& out) { out = shaded; };
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    build();

    kx::Ray ray = downRay(0, 0);
    ray.origin.z = c.height;
    // The root context has neither a ray nor a hit, so this also shows that falloff tracing works
    // from the passed ray alone.
    kx::ShaderContext root(nullptr, nullptr, renderContext.get());
    const kx::Color result = root.traceWithFalloff(ray, c.start, c.end);
    // Floats near 10 are about 1e-6 apart, which is a thousandth of the tiny range that the
    // equal-ends row works in, hence the wide tolerance.
    expectColorNear(result, colorLerp(kEnvironment, shaded, c.f), 2e-3f);
}

// The share follows t * t * (3 - 2 * t) with t = (distance - start) / (end - start). At 12.5 t is
// 0.25, giving 0.0625 * 2.5 = 0.15625; before the start it is 0 and past the end 1. Equal ends act
// like a range of 0.001: 0.0005 past 10 gives t = 0.5.
INSTANTIATE_TEST_SUITE_P(ShaderContextTrace, Falloff,
                         ::testing::Values(FalloffCase{"NearerThanStart", 5.0f, 10.0f, 20.0f, 0.0f},
                                           FalloffCase{"Quarter", 12.5f, 10.0f, 20.0f, 0.15625f},
                                           FalloffCase{"Half", 15.0f, 10.0f, 20.0f, 0.5f},
                                           FalloffCase{"BeyondEnd", 25.0f, 10.0f, 20.0f, 1.0f},
                                           FalloffCase{"EqualEnds", 10.0005f, 10.0f, 10.0f, 0.5f}),
                         [](const ::testing::TestParamInfo<FalloffCase>& info) { return info.param.name; });

TEST_F(ShaderContextTrace, FalloffLeavesParentAndTimeWhileShadeRaySetsThem) {
    TestMaterial floor(kGrey);
    float seenTime = -1.0f;
    const kx::Ray* seenParent = nullptr;
    floor.surface.onShade = [&](kx::ShaderContext& ctx, kx::Color& out) {
        seenTime = ctx.ray->time;
        seenParent = ctx.ray->parent;
        out = colorBlack;
    };
    addQuad("floor", 0.0f, 10.0f, &floor.material);
    build();
    HandContext hand(renderContext.get(), nullptr, V3(0, 0, 5));
    hand.ray.time = 0.7f;

    kx::Ray ray = downRay(0, 0);
    ray.time = 0.3f;
    (void)hand.context.traceWithFalloff(ray, 100.0f, 200.0f);
    EXPECT_FLOAT_EQ(seenTime, 0.3f);
    EXPECT_EQ(seenParent, nullptr);
    (void)hand.context.shadeRay(ray);
    EXPECT_FLOAT_EQ(seenTime, 0.7f);
    EXPECT_EQ(seenParent, &hand.ray);
}

// ---------------------------------------------------------------- casting

TEST_F(ShaderContextTrace, OcclusionIntersectSkipsTheShadedInstanceUnlessItSelfOccludes) {
    TestMaterial m(kGrey);
    kx::Instance* plain = addQuads("plain", {0.0f, 1.0f}, 1.0f, &m.material, kNoSelfOcclusion, 0.0f, 0.0f);
    kx::Instance* selfish = addQuads("selfish", {0.0f, 1.0f}, 1.0f, &m.material, kx::RenderStats::kDefault, 5.0f);
    kx::Instance* thin = addQuad("thin", 0.0f, 1.0f, &m.material, kNoSelfOcclusion, 10.0f);
    kx::Instance* roof = addQuad("roof", 2.0f, 20.0f, &m.material);
    build();
    const auto upFrom = [](float x, float z) {
        kx::Ray ray = downRay(x, 0);
        ray.origin.z = z;
        ray.direction = V3(0, 0, 1);
        return ray;
    };

    kx::RayHit hit;
    HandContext onPlain(renderContext.get(), plain, V3(0, 0, 0));
    kx::Ray up = upFrom(0.0f, 0.01f);
    // The pane at height 1 belongs to the shaded instance and is skipped. The distance is still 2
    // - 0.01 = 1.99 and does not restart where the search went on after the pane.
    ASSERT_TRUE(onPlain.context.occlusionIntersect(up, hit, 100.0f, 0.0f));
    EXPECT_EQ(hit.instance, roof);
    EXPECT_NEAR(hit.distance, 1.99f, 1e-4f); // from the ray's own origin
    expectVecNear(up.origin, V3(0, 0, 0.01f));

    HandContext onSelfish(renderContext.get(), selfish, V3(5, 0, 0));
    kx::Ray up2 = upFrom(5.0f, 0.01f);
    ASSERT_TRUE(onSelfish.context.occlusionIntersect(up2, hit, 100.0f, 0.0f));
    EXPECT_EQ(hit.instance, selfish);
    EXPECT_NEAR(hit.distance, 0.99f, 1e-4f);

    // A displaced start: the search begins 0.5 behind the origin, where the
    // shaded instance's flat surface is passed.
    HandContext onThin(renderContext.get(), thin, V3(10, 0, 0.2f));
    kx::Ray up3 = upFrom(10.0f, 0.2f);
    const kx::Ray before = up3;
    const int32_t serial = up3.serial;
    // With a start at 0.2 and 0.5 of backing up, the search begins at -0.3 and crosses the thin
    // quad at 0, which is skipped as the shaded instance. The distance is again measured from 0.2:
    // 2 - 0.2 = 1.8.
    ASSERT_TRUE(onThin.context.occlusionIntersect(up3, hit, 100.0f, 0.5f));
    EXPECT_EQ(hit.instance, roof);
    EXPECT_NEAR(hit.distance, 1.8f, 1e-4f);
    // The probes were the ray itself, moved: it is left exactly as it was.
    EXPECT_EQ(up3.origin.x, before.origin.x);
    EXPECT_EQ(up3.origin.y, before.origin.y);
    EXPECT_EQ(up3.origin.z, before.origin.z);
    EXPECT_EQ(up3.flags, before.flags);
    EXPECT_EQ(up3.sseBuffer, nullptr);
    EXPECT_EQ(up3.serial, serial);
    EXPECT_NEAR(onThin.context.traceDistance(up3), 1.8f, 1e-4f);
    kx::Ray away = upFrom(30.0f, 3.0f);
    // This ray starts above the roof and outside its half width of 20, so nothing is hit; a miss
    // returns the largest finite float, which a caller can compare like a real distance.
    EXPECT_EQ(onThin.context.traceDistance(away), 3.4028235e38f);
}

} // namespace

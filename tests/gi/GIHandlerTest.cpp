/*
 * Builds a GlobalIlluminationHandler from the fixture's settings, scene and recording factory,
 * then checks which integrator and which sampling record each ray kind gets. A test changes the
 * settings first and calls makeHandler afterwards, because the handler works on its own corrected
 * copy made at that time. Each makeHandler call replaces the fixture's handler, while settings and
 * the factory's records carry over within a test, so loops reset whatever they compare. The
 * secondary integrator is central: it serves some ray kinds itself, feeds the final gather and
 * stands in for a primary that cannot be made.
 */
#include "gi/GlobalIlluminationHandler.h"

#include "core/Log.h"
#include "gi/DirectLightLi.h"
#include "gi/SamplingOptions.h"
#include "scene/LightManager.h"
#include "GITestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using gitest::GIFixture;
using gitest::V3;
using kx::GlobalIlluminationHandler;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares by component within gtest's float tolerance; the label tells which case of a loop
// failed, since the line number alone does not.
void expectVec(const V3& got, const V3& want, const std::string& what) {
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
    EXPECT_FLOAT_EQ(got.z, want.z) << what;
}

// Gives null both when there is no record and when the record has another type, so callers check
// for null before they read fields.
template <class T>
const T* optionsAs(const GlobalIlluminationHandler& handler, unsigned kind, const kx::Shape* shape) {
    return dynamic_cast<const T*>(handler.getSamplingOptions(kind, shape));
}

// Changes only the settings; a handler that already exists keeps its own copy and does not notice.
void enableGI(kx::GISettings& settings, int primary, int secondary) {
    settings.enableGI.set(true);
    settings.primaryIntegrator.set(primary);
    settings.secondaryIntegrator.set(secondary);
}

TEST_F(GIFixture, WithGIOffDirectLightAnswersEveryRayKind) {
    struct Case {
        const char* what;
        bool enable;
        int primary;
        int secondary;
    };
    // Two ways to the same state. The first row has real integrators but the switch off; the
    // second has the switch on, yet None for both roles makes the handler clear enableGI in its
    // copy.
    const Case cases[] = {
        {"GI off with integrators chosen", false, kx::LightIntegratorFinalGather, kx::LightIntegratorPathTracer},
        {"both None switches GI off", true, kx::LightIntegratorNone, kx::LightIntegratorNone},
    };
    for (const Case& c : cases) {
        settings.enableGI.set(c.enable);
        settings.primaryIntegrator.set(c.primary);
        settings.secondaryIntegrator.set(c.secondary);
        factory.calls = 0;
        GlobalIlluminationHandler& h = makeHandler();

        EXPECT_FALSE(h.enableGI.get()) << c.what;
        ASSERT_NE(h.getPrimary(), nullptr) << c.what;
        EXPECT_EQ(h.getPrimary(), h.getSecondary()) << c.what;
        EXPECT_NE(dynamic_cast<kx::DirectLightLi*>(h.getPrimary()), nullptr) << c.what;
        EXPECT_EQ(h.getPrimary()->getName(), "DirectLight") << c.what;
        EXPECT_EQ(h.getCaustics(), nullptr) << c.what;
        // The direct-light integrator does not come from the factory, so with GI off the factory
        // must not be asked for anything.
        EXPECT_EQ(factory.calls, 0) << c.what;

        // The record of kind 0 is the reference: every other kind, and the special shape too, must
        // return this same pointer.
        const auto* options = h.getSamplingOptions(0, plain);
        ASSERT_NE(options, nullptr) << c.what;
        for (unsigned kind = 0; kind < GlobalIlluminationHandler::kRayKindCount; ++kind) {
            EXPECT_EQ(h.getIntegrator(kind), h.getPrimary()) << c.what << " kind " << kind;
            EXPECT_EQ(h.getSamplingOptions(kind, special), options) << c.what << " kind " << kind;
            // Starts at 9 so that the expected zeros prove the call writes its result instead of
            // leaving it untouched.
            V3 irradiance(9, 9, 9);
            h.computeIndirect(aim(kind, plain), irradiance);
            expectVec(irradiance, V3(0, 0, 0), c.what);
        }
        // Kinds past the table (RayUnknown) have no integrator.
        EXPECT_EQ(h.getIntegrator(11), nullptr);
        EXPECT_EQ(h.getSamplingOptions(11, plain), nullptr);

        // A gather ray sees the material's ordinary shading.
        V3 radiance;
        h.computeDiffuse(aim(kx::RayFinalGather, plain), radiance);
        expectVec(radiance, V3(0.25f, 0.5f, 0.75f), c.what);
    }
}

// Each setting here is out of range or inconsistent, and the handler must mend its copy alone. The
// photon counts are truncated products: 1.5 * 100 = 150, 0.999 * 300 = 299.7, which becomes 299,
// and 2 * 300 = 600. A final gather cannot be the secondary, so that choice becomes None.
TEST_F(GIFixture, HandlerCorrectsItsOwnCopyOfTheSettings) {
    settings.fgAOInfluence.set(-0.5f);
    settings.fgFalloffExponent.set(0.0f);
    settings.causticsPhotonMapAccuracy.set(1.5f);
    settings.globalPhotonMapAccuracy.set(0.999f);
    settings.dynamicPhotonMapAccuracy.set(2.0f);
    settings.secondaryIntegrator.set(kx::LightIntegratorFinalGather);
    GlobalIlluminationHandler& h = makeHandler();

    EXPECT_EQ(h.fgAOInfluence.get(), 0.0f);
    EXPECT_EQ(h.fgFalloffExponent.get(), 0.00001f);
    EXPECT_EQ(h.causticsPhotonMapPhotons.get(), 150);
    EXPECT_EQ(h.globalPhotonMapPhotons.get(), 299);
    EXPECT_EQ(h.dynamicPhotonMapPhotons.get(), 600);
    EXPECT_EQ(h.secondaryIntegrator.get(), kx::LightIntegratorNone);
    EXPECT_TRUE(h.usesSecondaryType(kx::LightIntegratorNone));
    // The type queries answer from the corrected copy, so the rejected secondary no longer counts
    // as in use.
    EXPECT_FALSE(h.usesSecondaryType(kx::LightIntegratorFinalGather));
    EXPECT_TRUE(h.usesPrimaryType(kx::LightIntegratorFinalGather));
    EXPECT_FALSE(h.usesPrimaryType(9));
    // The source is left as it was.
    EXPECT_EQ(settings.fgAOInfluence.get(), -0.5f);
    EXPECT_EQ(settings.causticsPhotonMapPhotons.get(), 100);
    EXPECT_EQ(settings.secondaryIntegrator.get(), kx::LightIntegratorFinalGather);
}

TEST_F(GIFixture, ClampsTheAmbientOcclusionInfluenceAndFalloff) {
    struct Case {
        float influence;
        float expectedInfluence;
        float falloff;
        float expectedFalloff;
    };
    // Influence is held between 0 and 1, and NaN must end at 0; NaN fails every ordered
    // comparison, so a clamp written with its comparisons the other way round could let it
    // through. The falloff has a lower bound only: 2.0 stays as it is, while 0 and below become
    // 0.00001.
    const Case cases[] = {
        {-0.5f, 0.0f, -3.0f, 0.00001f},
        {1.7f, 1.0f, 2.0f, 2.0f},
        {kNaN, 0.0f, 0.0f, 0.00001f},
        {0.25f, 0.25f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        settings.fgAOInfluence.set(c.influence);
        settings.fgFalloffExponent.set(c.falloff);
        GlobalIlluminationHandler& h = makeHandler();
        EXPECT_EQ(h.fgAOInfluence.get(), c.expectedInfluence) << c.influence;
        EXPECT_EQ(h.fgFalloffExponent.get(), c.expectedFalloff) << c.falloff;
    }
}

// The accuracies become photon counts; huge, negative and NaN accuracies
// are clamped before the conversion instead of overflowing it.
TEST_F(GIFixture, PhotonCountsFromAccuraciesAreClampedBeforeConversion) {
    struct Case {
        float accuracy;
        int caustics; // x 100
        int global;   // x 300
    };
    // The accuracy 2e7 separates the two factors: times 100 it gives 2000000000, which still fits
    // an int, but times 300 it gives 6000000000 and stops at INT_MAX. Below the limit the fraction
    // is cut off, so 0.999 gives 99 and 299.
    const Case cases[] = {
        {1.5f, 150, 450},     {0.999f, 99, 299},  {0.0f, 0, 0},   {-2.0f, 0, 0},
        {kNaN, 0, 0},         {1e30f, INT_MAX, INT_MAX},          {std::numeric_limits<float>::infinity(), INT_MAX, INT_MAX},
        {2e7f, 2000000000, INT_MAX},
    };
    for (const Case& c : cases) {
        settings.causticsPhotonMapAccuracy.set(c.accuracy);
        settings.globalPhotonMapAccuracy.set(c.accuracy);
        settings.dynamicPhotonMapAccuracy.set(c.accuracy);
        GlobalIlluminationHandler& h = makeHandler();
        EXPECT_EQ(h.causticsPhotonMapPhotons.get(), c.caustics) << c.accuracy;
        EXPECT_EQ(h.globalPhotonMapPhotons.get(), c.global) << c.accuracy;
        EXPECT_EQ(h.dynamicPhotonMapPhotons.get(), c.global) << c.accuracy;
    }
}

TEST_F(GIFixture, GlobalPhotonMinDepthFollowsTheCachedDirectLight) {
    struct Case {
        bool overrideMinDepth;
        bool cacheDirect;
        int primary;
        int secondary;
        int expected; // from a setting of 7
    };
    constexpr int GPM = kx::LightIntegratorGlobalPhotonMap;
    constexpr int FG = kx::LightIntegratorFinalGather;
    // Without the override the setting of 7 is discarded. The result is 0 only in the first row,
    // where a final gather reads a global photon map that caches direct light; dropping any of
    // these conditions gives 1. With the override the 7 survives.
    const Case cases[] = {
        {false, true, FG, GPM, 0},  {false, false, FG, GPM, 1}, {false, true, GPM, GPM, 1},
        {false, true, FG, kx::LightIntegratorPathTracer, 1},   {true, true, FG, GPM, 7},
    };
    for (const Case& c : cases) {
        settings.globalPhotonMapOverrideMinDepth.set(c.overrideMinDepth);
        settings.globalPhotonMapCacheDirectLight.set(c.cacheDirect);
        settings.primaryIntegrator.set(c.primary);
        settings.secondaryIntegrator.set(c.secondary);
        settings.globalPhotonMapMinDepth.set(7);
        EXPECT_EQ(makeHandler().globalPhotonMapMinDepth.get(), c.expected)
            << c.overrideMinDepth << c.cacheDirect << c.primary << c.secondary;
    }
}

TEST_F(GIFixture, LightLeakReductionNeedsFinalGatherOverACache) {
    struct Case {
        int primary;
        int secondary;
        unsigned depth;
        unsigned expectedDepth;
        bool expectedFlag;
    };
    constexpr int FG = kx::LightIntegratorFinalGather;
    // The flag survives only for a final gather over the path tracer or the global photon map. The
    // depth is then raised to at least 3, so 1 becomes 3 and 5 stays 5. When the flag is cleared
    // the depth is left alone.
    const Case cases[] = {
        {FG, kx::LightIntegratorPathTracer, 1, 3, true},
        {FG, kx::LightIntegratorGlobalPhotonMap, 5, 5, true},
        {FG, kx::LightIntegratorMonteCarlo, 1, 1, false},
        {kx::LightIntegratorPathTracer, kx::LightIntegratorPathTracer, 1, 1, false},
    };
    for (const Case& c : cases) {
        settings.fgLightLeakReduction.set(true);
        settings.primaryIntegrator.set(c.primary);
        settings.secondaryIntegrator.set(c.secondary);
        settings.fgDepth.set(c.depth);
        GlobalIlluminationHandler& h = makeHandler();
        EXPECT_EQ(h.fgDepth.get(), c.expectedDepth) << c.primary << " " << c.secondary;
        EXPECT_EQ(h.fgLightLeakReduction.get(), c.expectedFlag) << c.primary << " " << c.secondary;
    }
}

TEST_F(GIFixture, AmbientOcclusionDistanceDefaultsToTheDiagonalOfTheGIBounds) {
    // The second box lies inside the first, so the union stays 3 by 4 by 0.
    scene.getInstances()[0]->worldBounds = BBox(V3(0, 0, 0), V3(3, 4, 0));
    scene.getInstances()[1]->worldBounds = BBox(V3(1, 1, 0), V3(2, 2, 0));
    // An instance that neither casts nor receives GI is left out.
    addShape("noGI");
    // Visible to the camera only. If this box were counted, the diagonal would be about 173
    // instead of about 5.
    scene.getInstances()[2]->renderFlags = kx::RenderStats(kx::RenderStats::kPrimaryVisible);
    scene.getInstances()[2]->worldBounds = BBox(V3(-50, -50, -50), V3(50, 50, 50));

    struct Case {
        float maxRayLength;
        float aoMaxDistance;
        float expected;
    };
    // The expected box is 0.02 larger than the union along each axis, hence 3.02, 4.02 and 0.02,
    // and a diagonal of about 5.03.
    const float diagonal = std::sqrt(3.02f * 3.02f + 4.02f * 4.02f + 0.02f * 0.02f);
    // The order of preference is a positive occlusion distance, then a positive ray length, then
    // the diagonal. Zero and negative values both count as not set.
    const Case cases[] = {{0.0f, 0.0f, diagonal}, {-1.0f, -2.0f, diagonal}, {5.0f, 0.0f, 5.0f}, {5.0f, 2.0f, 2.0f}};
    for (const Case& c : cases) {
        settings.fgMaxRayLength.set(c.maxRayLength);
        settings.fgAOMaxDistance.set(c.aoMaxDistance);
        GlobalIlluminationHandler& h = makeHandler();
        EXPECT_FLOAT_EQ(h.fgAOMaxDistance.get(), c.expected) << c.maxRayLength << " " << c.aoMaxDistance;
        // The ray length only supplies the fallback; it must not be changed itself.
        EXPECT_EQ(h.fgMaxRayLength.get(), c.maxRayLength);
    }
}

TEST_F(GIFixture, TablesSendEachRayKindToItsIntegrator) {
    enableGI(settings, kx::LightIntegratorFinalGather, kx::LightIntegratorPathTracer);
    // Sends camera rays to the secondary, so that kind 0 differs from its neighbours in the
    // expected table.
    settings.eyeRayIntegrator.set(1);
    factory.values["PathTracer"] = V3(1, 0, 0);
    factory.values["FinalGather"] = V3(0, 1, 0);
    GlobalIlluminationHandler& h = makeHandler();

    gitest::TestIntegrator* fg = factory.made("FinalGather");
    gitest::TestIntegrator* pt = factory.made("PathTracer");
    ASSERT_NE(fg, nullptr);
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(h.getPrimary(), fg);
    EXPECT_EQ(h.getSecondary(), pt);
    // One init call for each integrator, even though several ray kinds share it.
    EXPECT_EQ(fg->initCalls, 1);
    EXPECT_EQ(pt->initCalls, 1);
    EXPECT_EQ(fg->initHandler, &h);
    ASSERT_EQ(factory.finalGatherKinds.size(), 1u);
    EXPECT_EQ(factory.finalGatherKinds[0], kx::FinalGatherKind::IrradianceCache);
    // The final gather receives the finished secondary when it is created, so the secondary has to
    // be made first.
    EXPECT_EQ(factory.finalGatherSecondary, pt);
    EXPECT_EQ(factory.finalGatherEvents, &events);

    // Indexed by ray kind, so it needs an entry for each kind below kRayKindCount. A null entry
    // means the kind has no integrator, and computeIndirect then returns zero, as the shadow ray
    // below shows.
    const kx::LightIntegrator* expected[] = {pt, fg, fg, nullptr, pt, fg, fg, nullptr, nullptr, nullptr, nullptr};
    for (unsigned kind = 0; kind < GlobalIlluminationHandler::kRayKindCount; ++kind)
        EXPECT_EQ(h.getIntegrator(kind), expected[kind]) << "kind " << kind;

    // Camera rays read the path-tracer record, final-gather rays the gather's.
    const auto* ptOptions = optionsAs<kx::PathTracerSamplingOptions>(h, kx::RayPrimary, plain);
    ASSERT_NE(ptOptions, nullptr);
    EXPECT_EQ(ptOptions->filterType, kx::PathTracerFilterBox);
    EXPECT_EQ(ptOptions->filterSize, 3.0f);
    const auto* fgOptions = optionsAs<kx::IrradianceCacheSamplingOptions>(h, kx::RayFinalGather, plain);
    ASSERT_NE(fgOptions, nullptr);
    EXPECT_EQ(fgOptions->rays, 300);
    EXPECT_EQ(fgOptions->interpolationPoints, 15);
    EXPECT_EQ(fgOptions->estimatePoints, 15);
    EXPECT_FLOAT_EQ(fgOptions->contrastThreshold, 0.1f);
    EXPECT_EQ(fgOptions->accuracy, 1.0f);
    EXPECT_EQ(fgOptions->smooth, 1.0f);
    EXPECT_EQ(h.getSamplingOptions(kx::RayShadow, plain), nullptr);

    V3 irradiance;
    h.computeIndirect(aim(kx::RayPrimary, plain), irradiance);
    expectVec(irradiance, V3(1, 0, 0), "camera ray");
    // The integrator must be handed the very record that getSamplingOptions reports for that kind
    // and shape, not an equal copy.
    EXPECT_EQ(pt->lastOptions, ptOptions);
    h.computeIndirect(aim(kx::RayFinalGather, plain), irradiance);
    expectVec(irradiance, V3(0, 1, 0), "final-gather ray");
    EXPECT_EQ(fg->lastOptions, fgOptions);
    h.computeIndirect(aim(kx::RayShadow, plain), irradiance);
    expectVec(irradiance, V3(0, 0, 0), "shadow ray");

    EXPECT_TRUE(h.usesPrimaryType(kx::LightIntegratorFinalGather));
    EXPECT_TRUE(h.usesSecondaryType(kx::LightIntegratorPathTracer));
    EXPECT_FALSE(h.usesPrimaryType(kx::LightIntegratorPathTracer));
    // Starts at 1 so that a sum of 0 cannot come from values the call never wrote.
    int sizes[4] = {1, 1, 1, 1};
    h.getIntegratorSizes(sizes[0], sizes[1], sizes[2], sizes[3]);
    EXPECT_EQ(sizes[0] + sizes[1] + sizes[2] + sizes[3], 0);
}

TEST_F(GIFixture, RaySwitchesAndPrimaryTypeChooseTheTableEntries) {
    struct Case {
        int primary;
        int switches; // eye, refl, refr, glossy as bits 0..3
        // True where the secondary is expected. The rows list seven entries, and C++ fills the
        // remaining ones with false.
        bool secondaryAt[11];
    };
    constexpr int GPM = kx::LightIntegratorGlobalPhotonMap;
    constexpr int MC = kx::LightIntegratorMonteCarlo;
    // Kinds 0, 1, 2 and 6 follow the four switches; 0x2 sets the refl switch alone and moves kind
    // 1 alone. Kinds 4 and 5 depend on the primary type instead: under Monte Carlo both go to the
    // secondary, while a global photon map primary keeps kind 4 and gives up kind 5.
    const Case cases[] = {
        // Kinds: 0 1 2 3 4 5 6 7 8 9 10; 3 and 7 to 10 stay empty.
        {MC, 0, {false, false, false, false, true, true, false}},
        {MC, 0xF, {true, true, true, false, true, true, true}},
        {GPM, 0x2, {false, true, false, false, false, true, false}},
    };
    for (const Case& c : cases) {
        enableGI(settings, c.primary, kx::LightIntegratorPathTracer);
        settings.eyeRayIntegrator.set(c.switches & 1);
        settings.reflRayIntegrator.set((c.switches >> 1) & 1);
        settings.refrRayIntegrator.set((c.switches >> 2) & 1);
        settings.glossyRayIntegrator.set((c.switches >> 3) & 1);
        GlobalIlluminationHandler& h = makeHandler();
        // If both roles were one object, the comparisons below would pass whichever role the table
        // chose.
        ASSERT_NE(h.getPrimary(), h.getSecondary());
        for (unsigned kind : {0u, 1u, 2u, 4u, 5u, 6u})
            EXPECT_EQ(h.getIntegrator(kind), c.secondaryAt[kind] ? h.getSecondary() : h.getPrimary())
                << "primary " << c.primary << " switches " << c.switches << " kind " << kind;
        for (unsigned kind : {3u, 7u, 8u, 9u, 10u}) EXPECT_EQ(h.getIntegrator(kind), nullptr) << kind;
    }
}

TEST_F(GIFixture, FinalGatherKindFollowsTheCacheSettings) {
    struct Case {
        int useCache;
        bool legacy;
        kx::FinalGatherKind kind;
    };
    // The legacy flag picks between two versions of each cache but has no effect when the cache is
    // off.
    const Case cases[] = {
        {kx::FinalGatherCacheOff, false, kx::FinalGatherKind::BruteForce},
        {kx::FinalGatherCacheOff, true, kx::FinalGatherKind::BruteForce},
        {kx::FinalGatherCacheIrradiance, false, kx::FinalGatherKind::IrradianceCache},
        {kx::FinalGatherCacheIrradiance, true, kx::FinalGatherKind::IrradianceCacheLegacy},
        {kx::FinalGatherCacheRadianceSH, false, kx::FinalGatherKind::RadianceCache},
        {kx::FinalGatherCacheRadianceSH, true, kx::FinalGatherKind::RadianceCacheLegacy},
    };
    enableGI(settings, kx::LightIntegratorFinalGather, kx::LightIntegratorPathTracer);
    for (const Case& c : cases) {
        settings.fgUseCache.set(c.useCache);
        settings.fgUseLegacy.set(c.legacy);
        // The factory appends to this list on every creation, so it is emptied before each handler
        // to make the size check below mean one creation per handler.
        factory.finalGatherKinds.clear();
        (void)makeHandler();
        ASSERT_EQ(factory.finalGatherKinds.size(), 1u);
        EXPECT_EQ(factory.finalGatherKinds[0], c.kind) << c.useCache << " " << c.legacy;
    }

    // Any other value makes no final gather: the secondary serves as primary.
    settings.fgUseCache.set(7);
    factory.finalGatherKinds.clear();
    // The handler is made inside the capture because the warning is printed during construction.
    const std::string out = gitest::captureOutput([&] { (void)makeHandler(); });
    EXPECT_TRUE(factory.finalGatherKinds.empty());
    EXPECT_EQ(handler->getPrimary(), handler->getSecondary());
    EXPECT_EQ(handler->getIntegrator(kx::RayFinalGather), handler->getSecondary());
    EXPECT_NE(out.find("[WARNING]  Unknown fgUseCache 7, using the secondary integrator"), std::string::npos) << out;
}

// When both roles ask for the same type, the handler makes one integrator but keeps a separate
// sampling record for each role. The kinds in the table are chosen so that one reaches the
// primary's record and the other the secondary's.
TEST_F(GIFixture, OneTypeForBothGivesOneObjectWithTwoRecords) {
    struct Case {
        int type;
        unsigned primaryKind;   // a kind the table gives the primary
        unsigned secondaryKind; // and one it gives the secondary
    };
    const Case cases[] = {
        {kx::LightIntegratorGlobalPhotonMap, kx::RayPhoton, kx::RayFinalGather},
        {kx::LightIntegratorPathTracer, kx::RayPrimary, kx::RayPhoton},
    };
    settings.globalPhotonMapRadius.set(0.5f);
    for (const Case& c : cases) {
        enableGI(settings, c.type, c.type);
        factory.deaths = 0;
        GlobalIlluminationHandler& h = makeHandler();
        EXPECT_EQ(h.getPrimary(), h.getSecondary()) << c.type;
        const auto* first = h.getSamplingOptions(c.primaryKind, plain);
        const auto* second = h.getSamplingOptions(c.secondaryKind, plain);
        ASSERT_TRUE(first && second);
        // The records are distinct objects with equal contents, since no shape override applies to
        // the plain shape.
        EXPECT_NE(first, second) << c.type;
        if (c.type == kx::LightIntegratorGlobalPhotonMap) {
            const auto* a = dynamic_cast<const kx::PhotonMapSamplingOptions*>(first);
            const auto* b = dynamic_cast<const kx::PhotonMapSamplingOptions*>(second);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->radius, 0.5f);
            EXPECT_EQ(b->radius, 0.5f);
            EXPECT_EQ(a->photons, 300);
            EXPECT_EQ(b->photons, 300);
        } else {
            const auto* a = dynamic_cast<const kx::PathTracerSamplingOptions*>(first);
            const auto* b = dynamic_cast<const kx::PathTracerSamplingOptions*>(second);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->filterType, b->filterType);
            // The context, render context and handler are released below so that the integrator is
            // destroyed while the test can still count it; two owners of one object would raise
            // the count to 2.
            EXPECT_EQ(a->filterSize, b->filterSize);
            context.reset();
            renderContext.reset();
            handler.reset();
            // The shared object is deleted once.
            EXPECT_EQ(factory.deaths, 1);
        }
    }
}

TEST_F(GIFixture, MonteCarloGetsACachingSecondaryAsItsInner) {
    struct Case {
        int secondary;
        bool inner;
    };
    const Case cases[] = {
        {kx::LightIntegratorPathTracer, true},
        {kx::LightIntegratorGlobalPhotonMap, true},
        {kx::LightIntegratorDynamicPhotonMap, true},
        {kx::LightIntegratorNone, false},
    };
    for (const Case& c : cases) {
        enableGI(settings, kx::LightIntegratorMonteCarlo, c.secondary);
        // A marker that is neither null nor a real integrator, so the None row proves that the
        // factory was called and given null. It is only compared, so nothing may call through it.
        factory.monteCarloInner = reinterpret_cast<kx::LightIntegrator*>(&factory);
        GlobalIlluminationHandler& h = makeHandler();
        // The inner integrator is the secondary object itself and not a second instance, so both
        // roles share its state.
        EXPECT_EQ(factory.monteCarloInner, c.inner ? h.getSecondary() : nullptr) << c.secondary;
        const auto* options = optionsAs<kx::BruteForceSamplingOptions>(h, kx::RayPrimary, plain);
        ASSERT_NE(options, nullptr);
        EXPECT_EQ(options->rays, 16);
    }
}

TEST_F(GIFixture, UnavailableIntegratorsFallBackWithAWarning) {
    enableGI(settings, kx::LightIntegratorFinalGather, kx::LightIntegratorPathTracer);
    // The base factory makes the irradiance and radiance caches; this one makes nothing.
    struct NoIntegrators final : kx::IntegratorFactory {
        // This is the only creation function that needs replacing; the warning about PathTracer
        // below shows that the base class makes no path tracer either.
        std::unique_ptr<kx::LightIntegrator> createFinalGatherIntegrator(kx::FinalGatherKind, const kx::Scene&,
                                                                         const kx::GISettingsBase&,
                                                                         kx::GatherEventHandler*,
                                                                         kx::LightIntegrator*) const override {
            return nullptr;
        }
    };
    const NoIntegrators none;
    // The fallbacks chain: the secondary becomes DirectLight, then the missing final gather takes
    // that secondary, so one DirectLight object ends up in both roles.
    const std::string out = gitest::captureOutput([&] { (void)makeHandler(&none); });
    EXPECT_NE(out.find("[WARNING]  GI integrator PathTracer is not available, using DirectLight\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[WARNING]  GI integrator FinalGather is not available, using the secondary integrator\n"),
              std::string::npos)
        << out;
    // Unlike choosing None for both roles, missing integrators leave GI switched on.
    EXPECT_TRUE(handler->enableGI.get());
    EXPECT_EQ(handler->getPrimary(), handler->getSecondary());
    EXPECT_EQ(handler->getSecondary()->getName(), "DirectLight");
    EXPECT_EQ(handler->getIntegrator(kx::RayFinalGather), handler->getSecondary());

    // An unknown type number gets its own message, separate from a known type that the factory
    // cannot make. The fallback is the same.
    settings.secondaryIntegrator.set(42);
    const std::string unknown = gitest::captureOutput([&] { (void)makeHandler(); });
    EXPECT_NE(unknown.find("[WARNING]  Unknown secondary GI integrator 42, using DirectLight\n"), std::string::npos)
        << unknown;
}

TEST_F(GIFixture, ShapeOverridesReplaceTheRecordsOfTheirShape) {
    enableGI(settings, kx::LightIntegratorFinalGather, kx::LightIntegratorPathTracer);
    // Only the fields set here differ from the override's own defaults. The ray count of 1000 and
    // the contrast of 0.3 expected below are such defaults, and they differ from the global 300
    // and 0.1, which shows that the record comes wholly from the override.
    setOverrides(special, [](kx::ShapeGIOverrides& o) {
        o.fgOverride.set(true);
        o.fgInterpolationPoints.set(7.9f);
        o.fgEstimatePoints.set(3.5f);
        o.pathTracerOverride.set(true);
        o.pathTracerFilterType.set(kx::PathTracerFilterGauss);
        o.pathTracerFilterSize.set(5.0f);
        o.monteCarloOverride.set(true); // no Monte Carlo integrator: unused
    });
    GlobalIlluminationHandler& h = makeHandler();

    for (unsigned kind : {0u, 5u}) {
        const auto* own = optionsAs<kx::IrradianceCacheSamplingOptions>(h, kind, special);
        ASSERT_NE(own, nullptr) << kind;
        EXPECT_EQ(own->rays, 1000);
        // Interpolation and estimate points are set as floats and cut to whole numbers, so 7.9
        // gives 7 and 3.5 gives 3.
        EXPECT_EQ(own->interpolationPoints, 7);
        EXPECT_EQ(own->estimatePoints, 3);
        EXPECT_FLOAT_EQ(own->contrastThreshold, 0.3f);
        const auto* global = optionsAs<kx::IrradianceCacheSamplingOptions>(h, kind, plain);
        ASSERT_NE(global, nullptr);
        EXPECT_EQ(global->rays, 300);
    }
    // Photon rays go to the path-tracer cache, with its own override.
    const auto* pt = optionsAs<kx::PathTracerSamplingOptions>(h, kx::RayPhoton, special);
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(pt->filterType, kx::PathTracerFilterGauss);
    EXPECT_EQ(pt->filterSize, 5.0f);
    const auto* globalPt = optionsAs<kx::PathTracerSamplingOptions>(h, kx::RayPhoton, plain);
    ASSERT_NE(globalPt, nullptr);
    EXPECT_EQ(globalPt->filterType, kx::PathTracerFilterBox);

    // The hit's shape picks the record handed to the integrator.
    V3 irradiance;
    h.computeIndirect(aim(kx::RayFinalGather, special), irradiance);
    // Compares pointers, so a record with equal values that belongs to another shape would not
    // pass.
    EXPECT_EQ(factory.made("FinalGather")->lastOptions, h.getSamplingOptions(kx::RayFinalGather, special));
}

// When the final gather cannot be made, the secondary serving as primary
// must not receive final-gather override records it cannot read.
TEST_F(GIFixture, FallenBackPrimaryGetsNoRecordsOfAnotherKind) {
    enableGI(settings, kx::LightIntegratorFinalGather, kx::LightIntegratorPathTracer);
    // The final gather alone is refused, so the path tracer fills both roles while the settings
    // still name a final gather as primary.
    factory.unavailable["FinalGather"] = true;
    setOverrides(special, [](kx::ShapeGIOverrides& o) { o.fgOverride.set(true); });
    (void)gitest::captureOutput([&] { (void)makeHandler(); });
    // These kinds belong to the primary role. Had the final-gather override been installed there,
    // the cast to the path-tracer type would give null.
    for (unsigned kind : {0u, 1u, 5u})
        EXPECT_NE(optionsAs<kx::PathTracerSamplingOptions>(*handler, kind, special), nullptr) << kind;
}

TEST_F(GIFixture, CausticsAddToEveryKindWithTheirOwnOverrides) {
    settings.enableCaustics.set(true);
    settings.causticsPhotonMapRadius.set(0.25f);
    factory.values["CausticsPhotonMap"] = V3(0, 0, 2);
    factory.values["PathTracer"] = V3(1, 0, 0);
    // The accuracy of 2.5 becomes 2.5 * 100 = 250 photons for this shape, against 100 for the
    // others.
    setOverrides(special, [](kx::ShapeGIOverrides& o) {
        o.causticsPhotonMapOverride.set(true);
        o.causticsPhotonMapAccuracy.set(2.5f);
        o.causticsPhotonMapRadius.set(0.7f);
    });

    // GI off: direct light gives nothing, the caustics map still answers.
    GlobalIlluminationHandler& off = makeHandler();
    ASSERT_NE(off.getCaustics(), nullptr);
    V3 irradiance;
    off.computeIndirect(aim(kx::RayPrimary, plain), irradiance);
    expectVec(irradiance, V3(0, 0, 2), "GI off");
    V3 radiance;
    off.computeDiffuse(aim(kx::RayFinalGather, plain), radiance);
    expectVec(radiance, V3(0.25f, 0.5f, 0.75f), "no caustics in diffuse");

    const auto* global = dynamic_cast<const kx::PhotonMapSamplingOptions*>(off.getCausticsSamplingOptions(plain));
    const auto* own = dynamic_cast<const kx::PhotonMapSamplingOptions*>(off.getCausticsSamplingOptions(special));
    ASSERT_TRUE(global && own);
    EXPECT_EQ(global->radius, 0.25f);
    EXPECT_EQ(global->photons, 100);
    EXPECT_EQ(own->radius, 0.7f);
    EXPECT_EQ(own->photons, 250);

    enableGI(settings, kx::LightIntegratorPathTracer, kx::LightIntegratorPathTracer);
    // The handler behind off is replaced here, so off and the records fetched from it must not be
    // used any more.
    GlobalIlluminationHandler& on = makeHandler();
    on.computeIndirect(aim(kx::RayPrimary, special), irradiance);
    // The path tracer's (1, 0, 0) and the caustics' (0, 0, 2) add up to (1, 0, 2).
    expectVec(irradiance, V3(1, 0, 2), "GI on");
    EXPECT_EQ(factory.made("CausticsPhotonMap")->lastOptions, on.getCausticsSamplingOptions(special));
    // Irradiance still holds (1, 0, 2) from the call above, so the result of (0, 0, 2) also proves
    // that the old value is cleared before caustics are added.
    on.computeIndirect(aim(kx::RayShadow, plain), irradiance);
    expectVec(irradiance, V3(0, 0, 2), "no integrator for shadow rays");
    on.computeIndirect(aim(kx::RayUnknown, plain), irradiance);
    expectVec(irradiance, V3(0, 0, 2), "unknown kind");

    // The SH form zeroes the bands it covers, then both add.
    float r[5] = {9, 9, 9, 9, 9}, g[5] = {9, 9, 9, 9, 9}, b[5] = {9, 9, 9, 9, 9};
    // Two bands cover 2 * 2 = 4 coefficients. The fifth lies outside them and must keep its 9.
    on.computeIndirectSH(aim(kx::RayPrimary, plain), r, g, b, 2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i], 1.0f);
        EXPECT_EQ(g[i], 0.0f);
        EXPECT_EQ(b[i], 2.0f);
    }
    EXPECT_EQ(r[4], 9.0f);
}

TEST_F(GIFixture, MetaDataOfTheWrongTypeIsReportedOnce) {
    enableGI(settings, kx::LightIntegratorPathTracer, kx::LightIntegratorPathTracer);
    settings.enableCaustics.set(true);
    // Stores an int under the name that the overrides are looked up by, so the lookup succeeds but
    // the type check fails.
    special->metaData.set(std::make_unique<kx::KXCType<int>>("ShapeGIOverrides", 3));
    const std::string out = gitest::captureOutput([&] { (void)makeHandler(); });
    // Compares the whole output, so a second report, for instance one for each integrator that
    // looks for overrides, would fail. The shape then falls back to the global record.
    EXPECT_EQ(out, "[ERROR]    ShapeGIOverrides meta data in shape special has incorrect type\n");
    EXPECT_EQ(handler->getSamplingOptions(kx::RayPrimary, special), handler->getSamplingOptions(kx::RayPrimary, plain));
}

TEST_F(GIFixture, PrintSettingsReportsOnceAndOnlyWithGI) {
    settings.enableCaustics.set(true);
    settings.causticsPhotonMapRadius.set(0.25f);
    factory.maxLuminance = 0.5f;
    GlobalIlluminationHandler& off = makeHandler();
    // With GI off nothing is printed even though caustics are enabled. The call still returns
    // true, and the printed flag stays false.
    EXPECT_EQ(gitest::captureOutput([&] { EXPECT_TRUE(off.printSettings()); }), "");
    EXPECT_FALSE(off.isSettingsPrinted());

    enableGI(settings, kx::LightIntegratorFinalGather, kx::LightIntegratorGlobalPhotonMap);
    GlobalIlluminationHandler& h = makeHandler();
    std::ostringstream radius;
    // No radius is set for the global photon map, so the expected one is derived from 300 photons,
    // the factory's luminance of 0.5 and a factor of 20: sqrt(3000) / pi is about 17.43. It is
    // cast to float so that the stream formats it like the handler's value. The caustics radius
    // was set and is printed unchanged.
    radius << static_cast<float>(std::sqrt(300.0 * 0.5 * 20.0) * 0.318309886183791);
    const std::string expected =
        "[INFO]     Using FinalGather for primary GI light integration\n"
        "[INFO]     FinalGather Test Rays : 7\n"
        "[INFO]     Using GlobalPhotonMap for secondary GI light integration\n"
        "[INFO]     GlobalPhotonMap Estimate Photons : 300\n"
        "[INFO]     GlobalPhotonMap Estimate Radius  : " +
        radius.str() +
        "\n"
        "[INFO]     Using CausticsPhotonMap for caustics GI light integration\n"
        "[INFO]     CausticsPhotonMap Estimate Photons : 100\n"
        "[INFO]     CausticsPhotonMap Estimate Radius  : 0.25\n";
    EXPECT_EQ(gitest::captureOutput([&] { EXPECT_TRUE(h.printSettings()); }), expected);
    EXPECT_TRUE(h.isSettingsPrinted());
    // The flag belongs to the handler, so the second call on the same object prints nothing but
    // still reports success.
    EXPECT_EQ(gitest::captureOutput([&] { EXPECT_TRUE(h.printSettings()); }), "");
}

TEST_F(GIFixture, SharedIntegratorIsReportedInBothRoles) {
    enableGI(settings, kx::LightIntegratorPathTracer, kx::LightIntegratorPathTracer);
    GlobalIlluminationHandler& h = makeHandler();
    const std::string out = gitest::captureOutput([&] { (void)h.printSettings(); });
    // The single object is described twice, once for each role, so output cannot be skipped on the
    // ground that the two pointers are equal.
    EXPECT_EQ(out,
              "[INFO]     Using PathTracer for primary GI light integration\n"
              "[INFO]     PathTracer Test Rays : 7\n"
              "[INFO]     Using PathTracer for secondary GI light integration\n"
              "[INFO]     PathTracer Test Rays : 7\n");
}

TEST(PrintLines, PrintsEachEndedLineAndDropsTheRest) {
    // Only text closed by a newline is printed, so the final d is dropped while the empty line
    // between bc and d still gets its own prefix. Callers have to end their last line with a
    // newline or lose it.
    const std::string out = gitest::captureOutput([] { kx::printLines(kx::INFO, kx::kChannelGeneral, "a\nbc\n\nd"); });
    EXPECT_EQ(out, "[INFO]     a\n[INFO]     bc\n[INFO]     \n");
    EXPECT_EQ(gitest::captureOutput([] { kx::printLines(kx::INFO, kx::kChannelGeneral, "no newline"); }), "");
}

TEST_F(GIFixture, KeepsItsOwnCopyOfTheLightManager) {
    GlobalIlluminationHandler& h = makeHandler();
    ASSERT_NE(h.getLightManager(), nullptr);
    EXPECT_NE(h.getLightManager(), scene.getLightManager());
    // The copy must not claim the lights, since the scene keeps its own manager and an owning copy
    // could delete lights that are still in use.
    EXPECT_FALSE(h.getLightManager()->getOwnsLights());
}

} // namespace

/*
 * Checks which stored irradiance samples a lookup accepts and how it blends them, for the current
 * cache and the legacy store. Sample values are written into a sample that the store hands out,
 * inserted, and then queried from a fixed hit at the origin. Because of that origin, a sample's
 * distance is simply the length of its position, and the expected weights can be worked out by
 * hand. The estimate tells whether enough agreeing samples surround the point, while the
 * interpolation blends the nearest ones into a value.
 */
#include "gi/IrradianceCache.h"

#include "gi/IrradianceCacheLi.h"
#include "gi/IrradianceCacheLiOld.h"
#include "gi/IrradianceCacheOld.h"
#include "gi/SampleCacheLi.h"
#include "GITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using gitest::captureOutput;
using V3 = kx::Vec3<float>;

// The tests fill this by position, so the member order matters: a third value of 1 puts the sample
// on another instance. The defaults describe a sample that matches the fixture's hit, with the
// same instance and normal and no gradient.
struct SampleValues {
    V3 position;
    V3 irradiance;
    int32_t group = 0;
    V3 normal{0, 0, 1};
    float occlusion = 0.0f;
    V3 tgrad{0, 0, 0};
    int8_t depth = 0;
    float radius = 1.0f;
};

// Returns its argument so that allocation, filling and insertion fit in one expression. It also
// works on a sample that no cache owns.
kx::IrradianceSample* fill(kx::IrradianceSample* s, const SampleValues& values) {
    s->position = values.position;
    s->normal = values.normal;
    s->facenormal = values.normal;
    s->irradiance = values.irradiance;
    // With no rotational gradient, a tilted normal cannot change the blended values, and only
    // `tgrad` can shift them.
    s->rgrad = V3(0, 0, 0);
    s->tgrad = values.tgrad;
    s->radius = values.radius;
    s->depth = values.depth;
    s->occlusion = values.occlusion;
    s->groupid = values.group;
    return s;
}

// A hit at the origin facing +z on instance 0 of the fixture's scene, with
// caches over a box around it.
class CacheLookups : public gitest::GIFixture {
protected:
    CacheLookups() : cache(BBox(V3(-10, -10, -10), V3(10, 10, 10))) {
        hit.position = V3(0, 0, 0);
        hit.normal = V3(0, 0, 1);
        hit.geometricNormal = V3(0, 0, 1);
        (void)makeHandler();
    }
    // The sample is allocated by the same cache it is inserted into.
    void add(const SampleValues& values) { cache.insert(fill(cache.newSample(), values)); }

    kx::IrradianceCache cache;
};

TEST_F(CacheLookups, EmptyCacheAnswersNeither) {
    kx::IrradianceSample out;
    // The estimate takes radius, capacity, normal limit and contrast. In the interpolation the
    // second number is also the capacity, and the 0.5 before the output limits the gradient term.
    EXPECT_FALSE(cache.estimateLookup(*context, 5, 1, 1, 1, &out));
    EXPECT_FALSE(cache.interpolateLookup(*context, 5, 15, 1, 1, 0.5f, out));
}

// One candidate: the interpolation needs two; the estimate with capacity 1
// succeeds with no weight left, so its answer stays zero and is not NaN.
TEST_F(CacheLookups, OneCandidateDegeneratesWithoutNaN) {
    // The only sample is also the farthest one, so its weight is 1 - 1/1 = 0.
    add({V3(1, 0, 0), V3(2, 2, 2)});
    kx::IrradianceSample out;
    EXPECT_FALSE(cache.interpolateLookup(*context, 5, 15, 1, 1, 0.5f, out));
    // Starting from 7 shows that the lookup really writes the zero instead of leaving the output
    // alone.
    out.irradiance = V3(7, 7, 7);
    ASSERT_TRUE(cache.estimateLookup(*context, 5, 1, 1, 0.1f, &out));
    EXPECT_EQ(out.irradiance.x, 0.0f);
    EXPECT_EQ(out.occlusion, 0.0f);
}

// Equal distances leave every interpolation weight at 0 and the estimate's
// variance at 0 rather than 0 / 0.
TEST_F(CacheLookups, EqualDistancesFailInterpolationButNotTheEstimate) {
    // All three lie at distance 1, so each weight is 1 - 1/1 = 0. The 9 therefore adds no
    // contrast, although it differs strongly from the 1s.
    add({V3(1, 0, 0), V3(1, 1, 1)});
    add({V3(-1, 0, 0), V3(9, 9, 9)});
    add({V3(0, 1, 0), V3(1, 1, 1)});
    kx::IrradianceSample out;
    EXPECT_FALSE(cache.interpolateLookup(*context, 5, 15, 1, 1, 0.5f, out));
    EXPECT_TRUE(cache.estimateLookup(*context, 5, 3, 1, 0.1f, nullptr));
}

// Weights fall linearly to 0 at the farthest candidate.
TEST_F(CacheLookups, InterpolationWeighsByDistance) {
    // The farthest sample is at 4, which gives 1 - 1/4 = 0.75, 1 - 2/4 = 0.5 and 1 - 4/4 = 0. Any
    // weight left on the third would show at once through its 100s.
    add({V3(1, 0, 0), V3(1, 2, 3), 0, V3(0, 0, 1), 0.5f});
    add({V3(0, 2, 0), V3(3, 2, 1), 1, V3(0, 0, 1), 0.0f}); // another instance still counts
    add({V3(-4, 0, 0), V3(100, 100, 100)});
    kx::IrradianceSample out;
    ASSERT_TRUE(cache.interpolateLookup(*context, 5, 15, 1, 1, 0.5f, out));
    // weights 0.75, 0.5 and 0
    EXPECT_NEAR(out.irradiance.x, (0.75f * 1 + 0.5f * 3) / 1.25f, 1e-5f);
    // The blends come to 1.8 for x, 2.2 for z and 0.3 for occlusion.
    EXPECT_NEAR(out.irradiance.z, (0.75f * 3 + 0.5f * 1) / 1.25f, 1e-5f);
    EXPECT_NEAR(out.occlusion, 0.75f * 0.5f / 1.25f, 1e-6f);
}

TEST_F(CacheLookups, TranslationalGradientIsClamped) {
    // The farthest distance is 3, so the third sample only sets the scale. The clamped result is
    // 1.5 / 1.1667, about 1.29, whereas the full gradient of 10 would give about 6.7.
    add({V3(1, 0, 0), V3(1, 1, 1), 0, V3(0, 0, 1), 0, V3(-10, 0, 0)});
    add({V3(-1.5f, 0, 0), V3(1, 1, 1)});
    add({V3(-3, 0, 0), V3(1, 1, 1)});
    kx::IrradianceSample out;
    ASSERT_TRUE(cache.interpolateLookup(*context, 5, 15, 1, 1, 0.5f, out));
    // (P - position) . tgrad = 10, clamped to 0.5: weights 2/3 (g 1.5) and 1/2.
    EXPECT_NEAR(out.irradiance.x, (2.0f / 3 * 1.5f + 0.5f) / (2.0f / 3 + 0.5f), 1e-5f);
}

// The interpolation keeps the `capacity` nearest of many samples met in a
// scrambled order, for capacities on both sides of the lookup's own buffer.
TEST_F(CacheLookups, InterpolationKeepsTheNearestForSmallAndLargeCapacities) {
    constexpr int kSamples = 200;
    for (int k = 0; k < kSamples; ++k) {
        // 7 and 200 share no factor, so each index comes up exactly once, in the order 0, 7, 14
        // and so on up to 196, then 3.
        const int i = (k * 7) % kSamples;
        add({V3(0.01f * float(i + 1), 0, 0), V3(float(i), float(i), float(i))});
    }
    for (const int capacity : {2, 15, 64, 65, 150}) {
        // The farthest kept sample sets the scale, so its own weight is exactly 0. At capacity 2
        // the weights are 0.5 and 0 for the values 0 and 1, so the expected mean is 0 and so is
        // the tolerance.
        const float dmax = V3(0.01f * float(capacity), 0, 0).length();
        double sum = 0, weights = 0;
        for (int i = 0; i < capacity; ++i) {
            const double w = 1.0 - double(V3(0.01f * float(i + 1), 0, 0).length() / dmax);
            sum += w * i;
            weights += w;
        }
        kx::IrradianceSample out;
        ASSERT_TRUE(cache.interpolateLookup(*context, 5, capacity, 1, 1, 0.5f, out)) << capacity;
        EXPECT_NEAR(out.irradiance.x, sum / weights, 1e-3 * (sum / weights)) << capacity;
        // A contrast limit of 1000 keeps the differing values from refusing the estimate, leaving
        // the number of candidates to decide.
        EXPECT_TRUE(cache.estimateLookup(*context, 5, capacity, 1, 1000.0f, nullptr)) << capacity;
        // The radius ends halfway between the last two samples needed. At capacity 2 it is 0.015,
        // which admits the sample at 0.01 but not the one at 0.02.
        EXPECT_FALSE(cache.estimateLookup(*context, 0.01f * float(capacity) - 0.005f, capacity, 1, 1000.0f, nullptr))
            << capacity << ": too few within the radius";
    }
}

// Each row: what one more sample changes about the lookups.
struct EdgeCase {
    const char* name;
    SampleValues extra;
    float radius;
    float normalLimit;
    bool estimate;      // capacity 3, contrast 0.1
    bool interpolation; // capacity 15
};

class CacheEdges : public CacheLookups, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(CacheEdges, Lookups) {
    // These two alone satisfy the interpolation, since their distances differ: the nearer one
    // weighs 1 - 0.5/0.75 = 1/3. The estimate needs three, so the extra sample decides it.
    add({V3(0.5f, 0, 0), V3(1, 1, 1)});
    add({V3(0, 0.75f, 0), V3(1, 1, 1)});
    add(GetParam().extra);
    kx::IrradianceSample out;
    EXPECT_EQ(cache.estimateLookup(*context, GetParam().radius, 3, GetParam().normalLimit, 0.1f, nullptr),
              GetParam().estimate);
    EXPECT_EQ(cache.interpolateLookup(*context, GetParam().radius, 15, GetParam().normalLimit, 0.1f, 0.5f, out),
              GetParam().interpolation);
}

// This is about 0.35, the measure for normals 0.5 radians apart. At 0.6 radians it is about 0.42,
// beyond the limit.
const float kTilt = std::sqrt(1.0f - std::cos(0.5f));

// A sample exactly at the radius is left out of the estimate, but one exactly at the normal limit
// is accepted. The contrasting sample sits at 0.6, nearer than the one at 0.75, so it is not the
// farthest, zero-weight candidate and its 3 counts.
INSTANTIATE_TEST_SUITE_P(
    Samples, CacheEdges,
    ::testing::Values(EdgeCase{"Agreeing", {V3(-1, 0, 0), V3(1.05f, 1, 1)}, 5, 1, true, true},
                      EdgeCase{"Contrasting", {V3(-0.6f, 0, 0), V3(3, 1, 1)}, 5, 1, false, true},
                      EdgeCase{"OtherInstance", {V3(-1, 0, 0), V3(1, 1, 1), 1}, 5, 1, false, true},
                      EdgeCase{"AtTheRadius", {V3(-2, 0, 0), V3(1, 1, 1)}, 2, 1, false, true},
                      EdgeCase{"AtTheNormalLimit",
                               {V3(-1, 0, 0), V3(1, 1, 1), 0, V3(std::sin(0.5f), 0, std::cos(0.5f))},
                               5,
                               kTilt,
                               true,
                               true},
                      EdgeCase{"BeyondTheNormalLimit",
                               {V3(-1, 0, 0), V3(1, 1, 1), 0, V3(std::sin(0.6f), 0, std::cos(0.6f))},
                               5,
                               kTilt,
                               false,
                               true}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST_F(CacheLookups, VisibilityOfCoincidingPointsNeedsNoRay) {
    kx::IrradianceSample s;
    fill(&s, {V3(0, 0, 0), V3(1, 1, 1)});
    EXPECT_TRUE(kx::isSampleVisible(*context, s));
}

// The threshold is not used as the limit directly: 0.2 maps to about 0.2212.
TEST(CacheNormalLimit, DefaultThreshold) { EXPECT_NEAR(kx::cacheNormalLimit(0.2f), 0.2212f, 1e-4f); }

// The legacy stores: radius tests with accuracy and smoothing.
class LegacyLookups : public CacheLookups {
protected:
    // The legacy store covers the same box and is queried from the same hit, but holds its own
    // samples, apart from `cache`.
    LegacyLookups() : store(BBox(V3(-10, -10, -10), V3(10, 10, 10)), 0) {}
    void addOld(const SampleValues& values) { store.insert(fill(store.newSample(), values)); }
    kx::IrradianceCacheOld store;
};

TEST_F(LegacyLookups, CoverInterpolateAndNearest) {
    // Footprint area 1: min radius 1.5 + 1e-6, max 10, R = 10.
    addOld({V3(0.5f, 0, 0), V3(1, 1, 1), 1, V3(0, 0, 1), 0, V3(0, 0, 0), 0, 2.0f});
    addOld({V3(-0.25f, 0, 0), V3(3, 3, 3), 0, V3(0, 0, 1), 0, V3(0, 0, 0), 0, 2.0f});
    kx::IrradianceSample out;
    ASSERT_TRUE(store.coverLookup(*context, 1, 1, 1, 1, &out));
    EXPECT_EQ(out.irradiance.x, 3.0f) << "the other instance's sample does not cover";
    ASSERT_TRUE(store.nearestLookup(*context, 0.5f, 1, 1, 1, out));
    EXPECT_EQ(out.irradiance.x, 3.0f);
    // Unlike the cover test, interpolation also takes the other instance's sample, so the result
    // is about 2.03 and not 3.
    ASSERT_TRUE(store.interpolateLookup(*context, 1, 1, 1, 1, out));
    // weights 1 - 0.5/2/2 = 0.875 and 1 - 0.25/2/2 = 0.9375
    EXPECT_NEAR(out.irradiance.x, (0.875f * 1 + 0.9375f * 3) / (0.875f + 0.9375f), 1e-5f);
}

// The radius of 5 easily reaches the hit at distance 1, so only the in-front test can refuse this
// sample.
TEST_F(LegacyLookups, SamplesInFrontOfThePointAreNeverUsed) {
    // Above the surface at the hit: d . (Ng + n) / 2 = -1 < -0.01 |d|.
    addOld({V3(0, 0, 1), V3(1, 1, 1), 0, V3(0, 0, 1), 0, V3(0, 0, 0), 0, 5.0f});
    kx::IrradianceSample out;
    EXPECT_FALSE(store.coverLookup(*context, 1, 1, 1, 1, &out));
    EXPECT_FALSE(store.interpolateLookup(*context, 1, 1, 1, 1, out));
    EXPECT_FALSE(store.nearestLookup(*context, 1, 1, 1, 1, out));
}

TEST_F(LegacyLookups, MinimumRadiusCanBeSwitchedOff) {
    // A sample radius of 0.01 at 0.1: only the minimum radius (1.5) admits it.
    addOld({V3(0.1f, 0, 0), V3(1, 1, 1), 0, V3(0, 0, 1), 0, V3(0, 0, 0), 0, 0.01f});
    // The distance 0.1 is within the minimum radius of 1.5, though ten times the sample's own
    // radius.
    EXPECT_TRUE(store.coverLookup(*context, 1, 1, 1, 1, nullptr));
    // The switch takes effect at lookup time, so the sample already stored stops covering without
    // being inserted again.
    store.disableMinRadius = 1;
    EXPECT_FALSE(store.coverLookup(*context, 1, 1, 1, 1, nullptr));
}

} // namespace

#include "sampling/TextureBakeSampling.h"

#include "config/AASettings.h"

#include "ScriptedRenderer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Samples left of x = 2.0 miss (value 10), the others hit (value 1 + the
// sub-texel offset): texels straddling the border take their hit samples
// alone, texels without any hit the mean of the misses.
TEST(TextureBakeSampling, HitSamplesWinOverMisses) {
    kx::AASettings settings;
    settings.maxSampleRate.set(1); // 2 x 2 per texel
    kx::TextureBakeSampling sampler(4, true, settings);
    const auto shade = [](const kx::ImageSample& s, float* v, kx::SampleHit& hit) {
        hit.hit = s.x >= 1.9f;
        hit.distance = hit.hit ? 2.0f + s.y : -1.0f;
        const float value = hit.hit ? 1.0f + (s.x - std::floor(s.x + 0.5f)) : 10.0f;
        for (int c = 0; c < 4; ++c) v[c] = value;
    };
    const auto run = kxtest::renderTile(sampler, kxtest::tileOf(0, 0, 3, 0), shade);
    EXPECT_EQ(run.batches.size(), 1u);
    EXPECT_EQ(run.sampleCount(), 16u);
    EXPECT_FLOAT_EQ(run.pixel(0, 0), 10.0f);
    EXPECT_FLOAT_EQ(run.pixel(1, 0), 10.0f);
    // Texel 2 holds samples at 1.75 (miss) and 2.25 (hit): the hit alone.
    EXPECT_FLOAT_EQ(run.pixel(2, 0), 1.25f);
    // Texel 3: samples at 2.75 and 3.25, both hits, offsets -0.25 and 0.25.
    EXPECT_FLOAT_EQ(run.pixel(3, 0), 1.0f);
    ASSERT_EQ(run.depth.size(), 4u);
    EXPECT_FLOAT_EQ(run.depth[0], -1.0f);
    EXPECT_FLOAT_EQ(run.depth[2], 1.75f);
}

TEST(TextureBakeSampling, OneCentredSamplePerTexelAtRateZero) {
    kx::AASettings settings;
    kx::TextureBakeSampling sampler(4, false, settings);
    const auto run = kxtest::renderTile(sampler, kxtest::tileOf(5, 7, 6, 7), kxtest::constantImage(0.5f, 1.0f));
    ASSERT_EQ(run.sampleCount(), 2u);
    EXPECT_FLOAT_EQ(run.batches[0][0].x, 5.0f);
    EXPECT_FLOAT_EQ(run.batches[0][1].x, 6.0f);
    EXPECT_FLOAT_EQ(run.batches[0][1].y, 7.0f);
    EXPECT_FLOAT_EQ(run.pixel(1, 0), 0.5f);
    EXPECT_TRUE(run.depth.empty());
}

} // namespace

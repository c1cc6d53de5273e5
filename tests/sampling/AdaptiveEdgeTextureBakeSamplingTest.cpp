#include "sampling/AdaptiveEdgeTextureBakeSampling.h"

#include "config/AASettings.h"

#include "ScriptedRenderer.h"

#include <gtest/gtest.h>

namespace {

// Samples from x = 1.9 on land on the target (value 1 + y / 10), the others
// miss (value 10).
void targetRightOf19(const kx::ImageSample& s, float* v, kx::SampleHit& hit) {
    hit.hit = s.x >= 1.9f;
    hit.distance = hit.hit ? 2.0f : -1.0f;
    const float value = hit.hit ? 1.0f + s.y / 10.0f : 10.0f;
    for (int c = 0; c < 4; ++c) v[c] = value;
}

// Texels the target reaches take their hit points alone; the others the
// mean of their misses. With a wide filter the rule holds over the 3 x 3
// neighbourhood of each texel.
TEST(AdaptiveEdgeTextureBakeSampling, HitPointsWinOverMisses) {
    struct Case {
        float filterWidth;
        float expected[4];
    };
    const Case cases[] = {
        {1.0f, {10.0f, 10.0f, 1.0f, 1.0f}},
        {1.5f, {10.0f, 10.0f, 1.0f, 1.0f}}, // the hit triangles of texel 2 weigh 0 for texel 1
        {3.0f, {10.0f, 1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        kx::AASettings settings;
        settings.filterSize.set(kx::Vec2<float>(c.filterWidth, 1.0f));
        settings.filter.set(kx::FilterGauss);
        kx::AdaptiveEdgeTextureBakeSampling sampler(4, true, false, settings);
        const auto run = kxtest::renderTile(sampler, kxtest::tileOf(0, 0, 3, 0), targetRightOf19);
        for (int px = 0; px < 4; ++px) {
            // Hit values vary with y around 1 (corners at y = -0.5 and 0.5).
            EXPECT_NEAR(run.pixel(px, 0), c.expected[px], 0.051f) << c.filterWidth << " " << px;
            for (int k = 1; k < 4; ++k) EXPECT_EQ(run.pixel(px, 0, k), run.pixel(px, 0)) << px;
        }
        // Covered exactly where a hit point reached the texel: there the
        // depth is the hit's, elsewhere -1.
        ASSERT_EQ(run.depth.size(), 4u);
        for (int px = 0; px < 4; ++px)
            EXPECT_EQ(run.depth[size_t(px)], c.expected[px] == 1.0f ? 2.0f : -1.0f) << c.filterWidth << " " << px;
    }
}

// Each texel is normalised by its own weights, so flat images stay flat
// whatever the filter, and a bake entirely off the target keeps the misses.
TEST(AdaptiveEdgeTextureBakeSampling, FlatBakesKeepTheirValue) {
    const float widths[] = {1.0f, 2.0f, 3.0f};
    for (float width : widths) {
        kx::AASettings settings;
        settings.filterSize.set(kx::Vec2<float>(width, width));
        settings.filter.set(kx::FilterTriangle);
        kx::AdaptiveEdgeTextureBakeSampling sampler(4, false, false, settings);
        const auto hits = kxtest::renderTile(sampler, kxtest::tileOf(4, 4, 7, 6), kxtest::constantImage(0.4f, 1.0f));
        for (float v : hits.colour) EXPECT_NEAR(v, 0.4f, 1e-5f) << width;
        const auto misses = kxtest::renderTile(sampler, kxtest::tileOf(4, 4, 7, 6), kxtest::constantImage(0.7f));
        for (float v : misses.colour) EXPECT_NEAR(v, 0.7f, 1e-5f) << width;
    }
}

} // namespace

/*
 * Checks which concrete sampler createAntialiasSampler builds for a given samplingMode, and what
 * it prints while doing so. The mode is set on a local AASettings, the factory is called, and
 * dynamic_cast on the returned base pointer tells the classes apart. Standard output is captured
 * around the factory call wherever the messages matter. The last test goes further and renders a
 * small tile through the sampler to look at its buffers.
 */
#include "sampling/AntialiasInterface.h"

#include "config/AASettings.h"
#include "sampling/AdaptiveEdgeSuperSampling.h"
#include "sampling/AdaptiveLDAA.h"
#include "sampling/TemporalAdaptiveEdgeAA.h"
#include "sampling/AdaptiveEdgeTextureBakeSampling.h"

#include "ScriptedRenderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Every value without a sampler of its own takes the default sampler, with
// a WARNING naming it; the distance-field mode (7) is the renderer's own.
TEST(CreateAntialiasSampler, ValuesWithoutASamplerGiveTheDefaultOne) {
    struct Case {
        int mode;
        const char* message; // "" for none
    };
    // Messages are matched as substrings, so only the mode 0 row pins the text after the number.
    const Case cases[] = {
        {1, ""},
        {0, "[WARNING]  Unknown sampling mode 0, using the adaptive low-discrepancy sampler"},
        {3, "[WARNING]  Unknown sampling mode 3"},
        {6, "[WARNING]  Unknown sampling mode 6"},
        {7, "[WARNING]  Unknown sampling mode 7"},
        {12, "[WARNING]  Unknown sampling mode 12"},
        {-1, "[WARNING]  Unknown sampling mode -1"},
    };
    for (const Case& c : cases) {
        kx::AASettings settings;
        settings.samplingMode.set(c.mode);
        testing::internal::CaptureStdout();
        std::unique_ptr<kx::AntialiasInterface> sampler(kx::createAntialiasSampler(settings, 4, false, false));
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(sampler, nullptr);
        EXPECT_NE(dynamic_cast<kx::AdaptiveLDAA*>(sampler.get()), nullptr) << c.mode;
        if (*c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        } else {
            // Searching for an empty string always succeeds, so a silent mode needs this exact
            // comparison.
            EXPECT_EQ(out, "") << c.mode;
        }
    }
}

// Super-sampling and its temporal form have their edge samplers; no
// message, no fallback.
TEST(CreateAntialiasSampler, EdgeModesGiveTheEdgeSamplers) {
    kx::AASettings settings;
    settings.samplingMode.set(2);
    testing::internal::CaptureStdout();
    std::unique_ptr<kx::AntialiasInterface> edge(kx::createAntialiasSampler(settings, 4, false, false));
    // One capture spans both factory calls, so output from either fails the test.
    settings.samplingMode.set(5);
    std::unique_ptr<kx::AntialiasInterface> temporal(kx::createAntialiasSampler(settings, 4, false, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(dynamic_cast<kx::AdaptiveEdgeSuperSampling*>(edge.get()), nullptr);
    // The cast above would also accept a class derived from AdaptiveEdgeSuperSampling; this one
    // rules out the temporal sampler for mode 2.
    EXPECT_EQ(dynamic_cast<kx::TemporalAdaptiveEdgeAA*>(edge.get()), nullptr);
    EXPECT_NE(dynamic_cast<kx::TemporalAdaptiveEdgeAA*>(temporal.get()), nullptr);
}

TEST(CreateAntialiasSampler, TextureBakeModeGivesTheBakeSampler) {
    kx::AASettings settings;
    settings.samplingMode.set(4);
    testing::internal::CaptureStdout();
    std::unique_ptr<kx::AntialiasInterface> sampler(kx::createAntialiasSampler(settings, 4, true, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(dynamic_cast<kx::AdaptiveEdgeTextureBakeSampling*>(sampler.get()), nullptr);
}

TEST(CreateAntialiasSampler, ChannelsAndBufferRequestsReachTheSampler) {
    kx::AASettings settings;
    std::unique_ptr<kx::AntialiasInterface> sampler(kx::createAntialiasSampler(settings, 9, true, false));
    EXPECT_EQ(sampler->getChannelCount(), 9u);
    // Tile bounds are inclusive: 0 to 3 on both axes is 4 x 4 = 16 pixels, hence 16 * 9 = 144
    // colour floats and 16 depths.
    const auto run = kxtest::renderTile(*sampler, kxtest::tileOf(0, 0, 3, 3), kxtest::constantImage(1.0f, -1.0f, 9));
    EXPECT_EQ(run.colour.size(), 16u * 9u);
    // Fatal on a wrong size, because the loop below would check nothing on an empty buffer.
    ASSERT_EQ(run.depth.size(), 16u);
    for (float d : run.depth) EXPECT_EQ(d, -1.0f);
    EXPECT_TRUE(run.motion.empty());
}

} // namespace

/*
 * Checks a sampler that spreads samples over shutter time and the lens on top of refining edges.
 * Each test changes the fixture's settings, builds the sampler with make(), which also captures
 * what construction prints, and in most cases sends one small tile through renderTile with a
 * scripted image. The recorded batches then show which points were sampled, how often and with
 * which time and lens values, and the final colours show that the samples were averaged correctly.
 * Settings have to be changed before make(), because the sampler receives them in its constructor.
 */
#include "sampling/TemporalAdaptiveEdgeAA.h"

#include "config/AASettings.h"
#include "core/Log.h"

#include "ScriptedRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kxtest::renderTile;
using kxtest::tileOf;

class TemporalAdaptiveEdgeAATest : public ::testing::Test {
protected:
    // The message log is one object shared by the whole process, so the enabled types are put back
    // for whichever test runs next. The order matters: switching off 0x7F last would also switch
    // off the default types it covers.
    void TearDown() override {
        auto& log = kx::MessageLog::instance();
        log.setTypeEnabled(0x7F, false);
        log.setTypeEnabled(kx::MessageLog::kDefaultMask, true);
    }
    // Builds the sampler from the current settings. Stdout is captured even when `out` is null,
    // which keeps the sampler's messages out of the test output; they are then dropped.
    std::unique_ptr<kx::TemporalAdaptiveEdgeAA> make(std::string* out = nullptr) {
        testing::internal::CaptureStdout();
        auto sampler = std::make_unique<kx::TemporalAdaptiveEdgeAA>(4, false, false, settings);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        return sampler;
    }
    kx::AASettings settings;
};

// Geometry moves right of x = 1: probes there report moving geometry.
void movingRight(const kx::ImageSample& s, float* v, kx::SampleHit& hit) {
    // The colour is the same everywhere, so a pixel comes out as 0.5 only if its weights add up to
    // one, however many samples it took.
    std::fill(v, v + 4, 0.5f);
    hit.hit = true;
    hit.distance = 1.0f;
    hit.movingGeometry = s.x > 1.0f;
}

TEST_F(TemporalAdaptiveEdgeAATest, ProbesFindMovingPixelsWhichGetTimeStrata) {
    settings.motionBlur.set(true);
    settings.timeSamples.set(4);
    std::string out;
    auto sampler = make(&out);
    EXPECT_NE(out.find("Using Motion Blur with 4 samples"), std::string::npos) << out;
    EXPECT_EQ(out.find("Using DOF"), std::string::npos) << out;
    // Three pixels in a row have 4 x 2 corners, at x = -0.5, 0.5, 1.5 and 2.5, hence 8 probes.
    const auto run = renderTile(*sampler, tileOf(0, 0, 2, 0), movingRight);
    ASSERT_GE(run.batches.size(), 2u);
    // Probe batch: every corner once, mid-shutter, lens centre.
    ASSERT_EQ(run.batches[0].size(), 8u);
    for (const kx::ImageSample& s : run.batches[0]) {
        EXPECT_EQ(s.time, 0.5f);
        EXPECT_EQ(s.lensU, 0.5f);
        EXPECT_EQ(s.flags, 0);
    }
    // Re-queued: the corners at x = 1.5 and 2.5 lie in pixel 2 (the far
    // edge clamps into the last column); four time strata each.
    const auto& full = run.batches[1];
    // Two corner columns of two points each make 4 points, times 4 time strata.
    ASSERT_EQ(full.size(), 4u * 4u);
    // Grouping by exact float position works because samples of one point carry identical
    // coordinates.
    std::map<std::pair<float, float>, std::vector<float>> times;
    for (const kx::ImageSample& s : full) {
        EXPECT_GT(s.x, 1.0f);
        EXPECT_EQ(s.flags, 1);
        times[{s.x, s.y}].push_back(s.time);
    }
    for (auto& [pos, t] : times) {
        ASSERT_EQ(t.size(), 4u);
        // The samples of a point must also arrive in stratum order: number 2 lies in [0.5, 0.75).
        for (int j = 0; j < 4; ++j) {
            EXPECT_GE(t[j], j * 0.25f);
            EXPECT_LT(t[j], (j + 1) * 0.25f);
        }
    }
    // Every point's value is the mean of its samples.
    for (float v : run.colour) EXPECT_NEAR(v, 0.5f, 1e-6f);
}

TEST_F(TemporalAdaptiveEdgeAATest, DepthOfFieldStratifiesTheLensOfEveryPoint) {
    struct Case {
        unsigned dofSamples;
        int perPoint;
        const char* message;
    };
    // The lens is divided into n x n cells, so 10 is cut to the square 9. A single sample is no
    // stratification and prints no message.
    const Case cases[] = {{9, 9, "Using DOF with 9 samples"}, {10, 9, "Using DOF with 9 samples"}, {1, 1, ""}};
    for (const Case& c : cases) {
        settings.dofSamples.set(c.dofSamples);
        std::string out;
        auto sampler = make(&out);
        if (*c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("Using DOF"), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("Using Motion Blur"), std::string::npos);
        const auto run = renderTile(*sampler, tileOf(0, 0, 1, 1), kxtest::constantImage(0.8f, 2.0f));
        // No probe batch without motion blur.
        ASSERT_EQ(run.batches.size(), 1u) << c.dofSamples;
        // A tile of 2 x 2 pixels has 3 x 3 corners, each sampled perPoint times.
        ASSERT_EQ(run.batches[0].size(), 9u * c.perPoint);
        const int n = c.perPoint == 9 ? 3 : 1;
        for (size_t i = 0; i < run.batches[0].size(); ++i) {
            const kx::ImageSample& s = run.batches[0][i];
            // Samples of one point are consecutive, and the stratum number gives the u cell by
            // division and the v cell by remainder. With n = 3, sample 14 is stratum 5: u cell 1,
            // so lensU is in [1/3, 2/3], and v cell 2, so lensV is in [2/3, 1].
            const int stratum = static_cast<int>(i % c.perPoint);
            const float h = 0.5f / n;
            EXPECT_GE(s.lensU, (stratum / n) * 2 * h) << i;
            EXPECT_LE(s.lensU, (stratum / n + 1) * 2 * h) << i;
            EXPECT_GE(s.lensV, (stratum % n) * 2 * h) << i;
            EXPECT_LE(s.lensV, (stratum % n + 1) * 2 * h) << i;
            EXPECT_EQ(s.time, 0.0f);
            EXPECT_EQ(s.flags, 0);
        }
        for (float v : run.colour) EXPECT_NEAR(v, 0.8f, 1e-5f) << c.dofSamples;
    }
}

// With motion blur and any depth of field every probe is sampled again.
TEST_F(TemporalAdaptiveEdgeAATest, ProbesAreRequeuedWithDepthOfField) {
    settings.motionBlur.set(true);
    settings.timeSamples.set(2);
    settings.dofSamples.set(1);
    auto sampler = make();
    // The image reports no moving geometry, so the 4 corners come back with one sample each at
    // time 0, although timeSamples is 2.
    const auto run = renderTile(*sampler, tileOf(0, 0, 0, 0), kxtest::constantImage(0.3f, 1.0f));
    ASSERT_EQ(run.batches.size(), 2u);
    EXPECT_EQ(run.batches[0].size(), 4u);
    EXPECT_EQ(run.batches[1].size(), 4u);
    for (const kx::ImageSample& s : run.batches[1]) EXPECT_EQ(s.time, 0.0f);
    for (float v : run.colour) EXPECT_NEAR(v, 0.3f, 1e-6f);
}

// No time sample at all would leave moving pixels black: 0 counts as 1.
TEST_F(TemporalAdaptiveEdgeAATest, ZeroTimeSamplesWithMotionBlurCountAsOne) {
    settings.motionBlur.set(true);
    settings.timeSamples.set(0);
    std::string out;
    auto sampler = make(&out);
    EXPECT_NE(out.find("[WARNING]  timeSamples 0 with motion blur, using 1"), std::string::npos) << out;
    EXPECT_EQ(sampler->getSampleSet().getTimeStrata(), 1u);
    const auto run = renderTile(*sampler, tileOf(0, 0, 2, 0), movingRight);
    for (float v : run.colour) EXPECT_NEAR(v, 0.5f, 1e-6f);
}

TEST_F(TemporalAdaptiveEdgeAATest, HugeDepthOfFieldAndTimeCountsAreCapped) {
    settings.dofSamples.set(4000000000u);
    settings.motionBlur.set(true);
    settings.timeSamples.set(100000u);
    std::string out;
    auto sampler = make(&out);
    EXPECT_NE(out.find("[WARNING]  dofSamples 4000000000 is out of range, using 8192"), std::string::npos) << out;
    EXPECT_NE(out.find("[WARNING]  timeSamples 100000 is out of range, using 8192"), std::string::npos) << out;
    // Lens strata are counted per axis: 90 x 90 = 8100 fits into 8192, while 91 x 91 = 8281 does
    // not. No tile is rendered here, as each point could need 8100 lens samples.
    EXPECT_EQ(sampler->getSampleSet().getLensStrata(), 90);
    EXPECT_EQ(sampler->getSampleSet().getTimeStrata(), 8192u);
}

TEST_F(TemporalAdaptiveEdgeAATest, EdgesRefineAsInTheEdgeSampler) {
    settings.dofSamples.set(4);
    auto sampler = make();
    const auto run = renderTile(*sampler, tileOf(0, 0, 3, 0), kxtest::verticalEdge(1.2f, 0.0f, 1.0f));
    ASSERT_GE(run.batches.size(), 2u);
    // Four pixels in a row have 5 x 2 corners, each with four lens samples.
    EXPECT_EQ(run.batches[0].size(), 10u * 4u);
    EXPECT_EQ(run.batches[1].size(), 1u * 4u); // the centre of pixel 1, four lens samples
    // The left corners of pixel 1 (x = 0.5) are 0 and the right ones (x = 1.5) are 1, a mean of
    // 0.5. The centre at x = 1.0 lies left of the edge and gives 0, which pulls the pixel to 0.25.
    EXPECT_NEAR(run.pixel(1, 0), 0.25f, 1e-6f);
    EXPECT_NEAR(run.pixel(3, 0), 1.0f, 1e-6f);
}

TEST_F(TemporalAdaptiveEdgeAATest, GlobalRandomIntsStayInRange) {
    for (int i = 0; i < 2000; ++i) {
        const int v = kx::MotionDofSampleSet::globalRandomInt(0, 256);
        // Both bounds are inclusive, so 256 itself is a valid result.
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 256);
    }
}

} // namespace

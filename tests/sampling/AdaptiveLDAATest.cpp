#include "sampling/AdaptiveLDAA.h"
#include "sampling/Filter.h"

#include "config/AASettings.h"
#include "core/Log.h"

#include "ScriptedRenderer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using kxtest::renderTile;
using kxtest::tileOf;

class AdaptiveLDAATest : public ::testing::Test {
protected:
    void TearDown() override {
        auto& log = kx::MessageLog::instance();
        log.setTypeEnabled(0x7F, false);
        log.setTypeEnabled(kx::MessageLog::kDefaultMask, true);
    }
    std::unique_ptr<kx::AdaptiveLDAA> make(uint64_t channels = 4, bool depth = false, bool motion = false) {
        return std::make_unique<kx::AdaptiveLDAA>(channels, depth, motion, settings);
    }
    void setRates(int minRate, int maxRate) {
        settings.minSampleRate.set(minRate);
        settings.maxSampleRate.set(maxRate);
    }
    // Stdout of `fn` with DEBUG and VERBOSE shown on the general channel.
    template <class Fn>
    static std::string captureVerbose(Fn&& fn) {
        kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelGeneral, kx::DEBUG | kx::VERBOSE, true);
        testing::internal::CaptureStdout();
        fn();
        return testing::internal::GetCapturedStdout();
    }
    kx::AASettings settings;
};

std::set<std::pair<float, float>> positionsOf(const std::vector<kx::ImageSample>& batch) {
    std::set<std::pair<float, float>> positions;
    for (const kx::ImageSample& s : batch) positions.insert({s.x, s.y});
    return positions;
}

// ---- Lattice, steps and refinement ------------------------------------------

TEST_F(AdaptiveLDAATest, DefaultsSampleEveryFourthPixelFirstAndInterpolateFlatTiles) {
    auto sampler = make();
    EXPECT_EQ(sampler->getLatticeResolution(), 1);
    EXPECT_EQ(sampler->getMinStep(), 1);
    EXPECT_EQ(sampler->getMaxStep(), 4);
    const auto run = renderTile(*sampler, tileOf(64, 32, 95, 63), kxtest::constantImage(0.75f));
    EXPECT_EQ(sampler->getGridWidth(), 33);
    EXPECT_EQ(sampler->getGridHeight(), 33);
    ASSERT_EQ(run.batches.size(), 1u);
    EXPECT_EQ(run.isTileDoneCalls, 1);
    // Every fourth pixel, plus the last row and column of square corners.
    ASSERT_EQ(run.batches[0].size(), 81u);
    std::set<std::pair<float, float>> expected;
    for (int y = 32; y <= 64; y += 4)
        for (int x = 64; x <= 96; x += 4) expected.insert({float(x), float(y)});
    EXPECT_EQ(positionsOf(run.batches[0]), expected);
    for (const kx::ImageSample& s : run.batches[0]) {
        EXPECT_EQ(s.lensU, 0.5f);
        EXPECT_EQ(s.lensV, 0.5f);
        EXPECT_EQ(s.time, 0.5f);
        EXPECT_EQ(s.flags, 0);
        EXPECT_EQ(s.pointIndex, int(s.y - 32) * 33 + int(s.x - 64));
    }
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 0.75f);
    EXPECT_EQ(sampler->getSamplesTaken(), 81u);
}

// An edge between pixel columns 13 and 14: the squares across it are split
// at steps 4 and 2 and sampled to the pixel; pixels away from it are
// interpolated, and the resolved image keeps the edge exactly.
TEST_F(AdaptiveLDAATest, ContrastRefinementHalvesTheStepAtAnEdge) {
    auto sampler = make();
    const auto run = renderTile(*sampler, tileOf(0, 0, 31, 31), kxtest::verticalEdge(13.5f, 0.0f, 1.0f));
    ASSERT_EQ(run.batches.size(), 3u);
    EXPECT_EQ(run.isTileDoneCalls, 3);
    for (const kx::ImageSample& s : run.batches[1]) {
        EXPECT_EQ(std::fmod(s.x, 2.0f), 0.0f);
        EXPECT_EQ(std::fmod(s.y, 2.0f), 0.0f);
        EXPECT_TRUE(std::fmod(s.x, 4.0f) != 0.0f || std::fmod(s.y, 4.0f) != 0.0f);
        EXPECT_GE(s.x, 12.0f);
        EXPECT_LE(s.x, 16.0f);
    }
    // At step 2 only the squares from column 12 to 14 still straddle the edge.
    for (const kx::ImageSample& s : run.batches[2]) {
        EXPECT_GE(s.x, 12.0f);
        EXPECT_LE(s.x, 14.0f);
    }
    EXPECT_FALSE(run.batches[2].empty());
    std::set<std::pair<float, float>> all;
    for (const auto& b : run.batches) {
        const auto p = positionsOf(b);
        all.insert(p.begin(), p.end());
    }
    EXPECT_EQ(all.size(), run.sampleCount()); // no point is sampled twice
    for (int y = 0; y < 32; ++y) {
        EXPECT_TRUE(all.count({13.0f, float(y)}) && all.count({14.0f, float(y)})) << y;
        for (int x = 0; x < 32; ++x) EXPECT_EQ(run.pixel(x, y), x <= 13 ? 0.0f : 1.0f) << x << "," << y;
    }
    EXPECT_TRUE(sampler->isTileDone()); // a finished tile stays finished
}

// The test compares accumulated sums: relative above 1, absolute below, so
// several samples per point make small differences count more.
TEST_F(AdaptiveLDAATest, ContrastTestComparesSumsWithARelativeThresholdAboveOne) {
    struct Case {
        float left, right;
        unsigned dofSamples;
        bool refines;
    };
    const Case cases[] = {
        {0.5f, 0.55f, 0, false}, {0.5f, 0.65f, 0, true},   {10.0f, 10.9f, 0, false}, {10.0f, 11.2f, 0, true},
        {-10.0f, -10.9f, 0, false}, {0.2f, 0.24f, 0, false}, {0.2f, 0.24f, 4, true},  {0.5f, 0.55f, 4, false},
    };
    for (const Case& c : cases) {
        settings.dofSamples.set(c.dofSamples);
        auto sampler = make();
        const auto run = renderTile(*sampler, tileOf(0, 0, 15, 15), kxtest::verticalEdge(6.5f, c.left, c.right));
        EXPECT_EQ(run.batches.size() > 1, c.refines) << c.left << " " << c.right << " dof " << c.dofSamples;
    }
}

TEST_F(AdaptiveLDAATest, EqualRatesTakeOneSamplePerPixelWithoutRefinement) {
    setRates(0, 0);
    auto sampler = make();
    EXPECT_EQ(sampler->getMaxStep(), 1);
    const auto run = renderTile(*sampler, tileOf(3, 5, 12, 9), kxtest::verticalEdge(7.5f, 0.0f, 1.0f));
    ASSERT_EQ(run.batches.size(), 1u);
    EXPECT_EQ(run.batches[0].size(), 50u);
    EXPECT_EQ(sampler->getGridWidth(), 10);
    EXPECT_EQ(sampler->getGridHeight(), 5);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(run.pixel(x, 2), x + 3 <= 7 ? 0.0f : 1.0f);
}

TEST_F(AdaptiveLDAATest, RatesGiveLatticeResolutionAndSteps) {
    struct Case {
        int minRate, maxRate;
        int resolution, minStep, maxStep;
    };
    const Case cases[] = {
        {-2, 0, 1, 1, 4}, {0, 0, 1, 1, 1}, {-1, 2, 4, 1, 8}, {0, 2, 4, 1, 4},  {1, 3, 8, 1, 4},
        {2, 2, 4, 1, 1},  {-2, -1, 1, 2, 4}, {-1, -1, 1, 2, 2}, {3, 1, 2, 1, 1},
    };
    for (const Case& c : cases) {
        setRates(c.minRate, c.maxRate);
        auto sampler = make();
        EXPECT_EQ(sampler->getLatticeResolution(), c.resolution) << c.minRate << " " << c.maxRate;
        EXPECT_EQ(sampler->getMinStep(), c.minStep) << c.minRate << " " << c.maxRate;
        EXPECT_EQ(sampler->getMaxStep(), c.maxStep) << c.minRate << " " << c.maxRate;
    }
}

// maxSampleRate 2 with minSampleRate -1: 16 points per pixel, first samples
// 8 lattice cells (two pixels) apart, on points a quarter pixel apart.
TEST_F(AdaptiveLDAATest, HighRatesPlaceQuarterPixelPointsAndStartTwoPixelsApart) {
    setRates(-1, 2);
    auto sampler = make();
    const auto run = renderTile(*sampler, tileOf(0, 0, 7, 7), kxtest::verticalEdge(3.6f, 0.0f, 1.0f));
    std::set<float> firstXs;
    for (const kx::ImageSample& s : run.batches[0]) firstXs.insert(s.x);
    EXPECT_EQ(firstXs, (std::set<float>{0.0f, 2.0f, 4.0f, 6.0f, 8.0f}));
    std::set<float> allXs;
    for (const auto& b : run.batches)
        for (const kx::ImageSample& s : b) allXs.insert(s.x);
    EXPECT_TRUE(allXs.count(3.5f) && allXs.count(3.75f));
    for (float x : allXs) EXPECT_EQ(x * 4, std::floor(x * 4)) << x;
    EXPECT_EQ(run.pixel(2, 3), 0.0f);
    EXPECT_EQ(run.pixel(5, 3), 1.0f);
}

// A negative maximum rate: every other pixel is interpolated, even at edges.
TEST_F(AdaptiveLDAATest, NegativeMaximumRateNeverSamplesOddPixels) {
    setRates(-2, -1);
    auto sampler = make();
    const auto run = renderTile(*sampler, tileOf(0, 0, 15, 15), kxtest::verticalEdge(6.5f, 0.0f, 1.0f));
    EXPECT_GT(run.batches.size(), 1u);
    for (const auto& b : run.batches)
        for (const kx::ImageSample& s : b) {
            EXPECT_EQ(std::fmod(s.x, 2.0f), 0.0f);
            EXPECT_EQ(std::fmod(s.y, 2.0f), 0.0f);
        }
    EXPECT_FLOAT_EQ(run.pixel(7, 4), 0.5f); // halfway between 6 (0) and 8 (1)
}

// ---- Lens and time samples --------------------------------------------------

TEST_F(AdaptiveLDAATest, LensAndTimeSamplesAreStratifiedPerQueuedPoint) {
    settings.dofSamples.set(4u);
    settings.timeSamples.set(2u);
    auto sampler = make();
    EXPECT_EQ(sampler->getSamplesPerPoint(), 8u);
    const auto run = renderTile(*sampler, tileOf(0, 0, 7, 7), kxtest::constantImage(1.0f));
    const auto& batch = run.batches[0];
    ASSERT_EQ(batch.size(), 9u * 8u);
    for (size_t p = 0; p < 9; ++p) {
        for (int j = 0; j < 8; ++j) {
            const kx::ImageSample& s = batch[p * 8 + j];
            const kx::ImageSample& first = batch[p * 8];
            EXPECT_EQ(s.pointIndex, first.pointIndex);
            EXPECT_EQ(s.sampleId, first.sampleId);
            EXPECT_EQ(s.x, first.x);
            // Lens column v outside, lens row u inside it, time innermost.
            const int v = j / 4;
            const int u = (j / 2) % 2;
            const int t = j % 2;
            EXPECT_GE(s.lensU, u * 0.5f);
            EXPECT_LT(s.lensU, (u + 1) * 0.5f);
            EXPECT_GE(s.lensV, v * 0.5f);
            EXPECT_LT(s.lensV, (v + 1) * 0.5f);
            EXPECT_GE(s.time, t * 0.5f);
            EXPECT_LT(s.time, (t + 1) * 0.5f);
            if (t == 1) {
                EXPECT_EQ(s.lensU, batch[p * 8 + j - 1].lensU);
            } // one lens cell, two times
        }
    }
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 1.0f); // means, not sums
}

TEST_F(AdaptiveLDAATest, SampleIdsComeFromTheStratifierOverTheLattice) {
    setRates(0, 0);
    auto sampler = make();
    const auto run = renderTile(*sampler, tileOf(0, 0, 31, 31), kxtest::constantImage(1.0f));
    // 2^5 strata per axis: a 32 x 32 lattice block holds every stratum once.
    std::set<int> ids;
    for (const kx::ImageSample& s : run.batches[0]) ids.insert(s.sampleId);
    EXPECT_EQ(ids.size(), 1024u);
    EXPECT_EQ(*ids.rbegin(), 1023);
}

// ---- Clamping ---------------------------------------------------------------

TEST_F(AdaptiveLDAATest, ClampingLimitsWhatIsAccumulatedAndCompared) {
    setRates(-2, 0);
    auto unclamped = make();
    const auto before = renderTile(*unclamped, tileOf(0, 0, 15, 15), kxtest::verticalEdge(6.5f, 5.0f, 2.0f));
    EXPECT_GT(before.batches.size(), 1u);
    EXPECT_FLOAT_EQ(before.pixel(0, 0), 5.0f);

    settings.clamp.set(true);
    auto clamped = make();
    const auto after = renderTile(*clamped, tileOf(0, 0, 15, 15), kxtest::verticalEdge(6.5f, 5.0f, 2.0f));
    EXPECT_EQ(after.batches.size(), 1u); // both sides clamp to 1: no contrast left
    for (float v : after.colour) EXPECT_FLOAT_EQ(v, 1.0f);

    struct Case {
        float value, expected;
    };
    const Case cases[] = {{-3.0f, 0.0f}, {0.0f, 0.0f}, {0.4f, 0.4f}, {1.0f, 1.0f}, {5.0f, 1.0f}};
    setRates(0, 0);
    for (const Case& c : cases) {
        auto sampler = make();
        const auto run = renderTile(*sampler, tileOf(0, 0, 1, 1), kxtest::constantImage(c.value));
        EXPECT_FLOAT_EQ(run.pixel(0, 0), c.expected) << c.value;
    }
}

// ---- Diagnose ---------------------------------------------------------------

TEST_F(AdaptiveLDAATest, DiagnoseShowsTheFractionOfSampledLatticePoints) {
    settings.diagnose.set(true);
    setRates(0, 2); // 4 x 4 points per pixel, one of them sampled where flat
    auto sampler = make();
    auto run = renderTile(*sampler, tileOf(0, 0, 7, 7), kxtest::constantImage(0.3f));
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 1.0f / 16.0f);

    // At an edge: the fraction of each pixel's points (its centre up to
    // three quarters of a pixel on) that were sampled.
    run = renderTile(*sampler, tileOf(0, 0, 7, 7), kxtest::verticalEdge(3.6f, 0.0f, 1.0f));
    std::set<std::pair<int, int>> sampled;
    for (const auto& b : run.batches)
        for (const kx::ImageSample& s : b) sampled.insert({int(s.x * 4), int(s.y * 4)});
    bool someRefined = false;
    for (int py = 0; py < 8; ++py)
        for (int px = 0; px < 8; ++px) {
            int count = 0;
            for (int k = 0; k < 4; ++k)
                for (int n = 0; n < 4; ++n) count += int(sampled.count({px * 4 + n, py * 4 + k}));
            EXPECT_FLOAT_EQ(run.pixel(px, py), count / 16.0f) << px << "," << py;
            for (int ch = 1; ch < 4; ++ch) EXPECT_EQ(run.pixel(px, py, ch), run.pixel(px, py));
            someRefined = someRefined || count > 1;
        }
    EXPECT_TRUE(someRefined);

    // Where neighbouring points differ at every scale, every point is sampled.
    const auto busyLeft = [](const kx::ImageSample& s, float* values, kx::SampleHit&) {
        const float v = s.x < 2.5f ? std::sin(s.x * 37.0f + s.y * 53.0f) : 0.5f;
        for (int k = 0; k < 4; ++k) values[k] = v;
    };
    run = renderTile(*sampler, tileOf(0, 0, 7, 7), busyLeft);
    for (int py = 0; py < 8; ++py) {
        EXPECT_FLOAT_EQ(run.pixel(0, py), 1.0f) << py;
        EXPECT_FLOAT_EQ(run.pixel(1, py), 1.0f) << py;
        EXPECT_FLOAT_EQ(run.pixel(6, py), 1.0f / 16.0f) << py;
    }

    setRates(2, 2);
    auto full = make();
    run = renderTile(*full, tileOf(0, 0, 3, 3), kxtest::constantImage(0.3f));
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 1.0f);
}

// ---- Filters and margins ------------------------------------------------------

// A Gauss filter 3 pixels wide reaches one pixel beyond the tile, so the
// lattice gets a margin of one point on each side; over a linear ramp the
// symmetric weights give back the value at the centre.
TEST_F(AdaptiveLDAATest, WideFilterAddsMarginsAndKeepsALinearRamp) {
    setRates(0, 0);
    settings.filter.set(kx::FilterGauss);
    settings.filterSize.set(kx::Vec2<float>(3.0f, 3.0f));
    auto sampler = make();
    const auto ramp = [](const kx::ImageSample& s, float* values, kx::SampleHit&) {
        for (int k = 0; k < 4; ++k) values[k] = 0.5f * s.x + 0.25f * s.y;
    };
    const auto run = renderTile(*sampler, tileOf(10, 20, 17, 27), ramp);
    EXPECT_EQ(sampler->getGridWidth(), 10);
    float minX = 1e9f;
    for (const kx::ImageSample& s : run.batches[0]) minX = std::min(minX, s.x);
    EXPECT_EQ(minX, 9.0f);
    for (int py = 0; py < 8; ++py)
        for (int px = 0; px < 8; ++px)
            EXPECT_NEAR(run.pixel(px, py), 0.5f * (10 + px) + 0.25f * (20 + py), 1e-4) << px << "," << py;
}

// Every lattice point sampled, each with its own value: each pixel is the
// Gauss-weighted mean of the points inside the filter's extent, whatever
// the filter's proportions, the lattice's resolution and where the tile
// lies (far from the origin, positions keep fewer fraction bits). The
// second tile of a sampler reuses what its first one set up.
TEST_F(AdaptiveLDAATest, GaussPixelsAreTheWeightedMeanOfThePointsInTheirExtent) {
    struct Case {
        int rate;
        float width;
        float height;
        int x0;
        int y0;
    };
    const Case cases[] = {{0, 3.0f, 3.0f, 6, 3},       {1, 3.0f, 2.0f, 6, 3},      {2, 2.5f, 4.0f, 6, 3},
                          {2, 2.5f, 4.0f, 3000, 2000}, {3, 3.0f, 3.0f, 8190, 4097}};
    for (const Case& c : cases) {
        setRates(c.rate, c.rate);
        settings.filter.set(kx::FilterGauss);
        settings.filterSize.set(kx::Vec2<float>(c.width, c.height));
        auto sampler = make();
        const auto value = [](float x, float y) { return std::fmod(std::fabs(37.0f * x + 11.0f * y * y), 5.0f); };
        const auto shade = [&](const kx::ImageSample& s, float* values, kx::SampleHit&) {
            for (int k = 0; k < 4; ++k) values[k] = value(s.x, s.y);
        };
        (void)renderTile(*sampler, tileOf(c.x0 + 40, c.y0, c.x0 + 47, c.y0 + 6), shade);
        const auto run = renderTile(*sampler, tileOf(c.x0, c.y0, c.x0 + 7, c.y0 + 6), shade);
        std::set<std::pair<float, float>> points;
        for (const auto& batch : run.batches)
            for (const kx::ImageSample& s : batch) points.insert({s.x, s.y});
        const kx::GaussFilter gauss(c.width, c.height);
        for (int py = 0; py < 7; ++py)
            for (int px = 0; px < 8; ++px) {
                const float x = static_cast<float>(c.x0 + px);
                const float y = static_cast<float>(c.y0 + py);
                double sum = 0;
                double total = 0;
                for (const auto& [sx, sy] : points) {
                    if (std::fabs(sx - x) > c.width / 2 || std::fabs(sy - y) > c.height / 2) continue;
                    const double w = gauss.weight(sx - x, sy - y);
                    sum += w * value(sx, sy);
                    total += w;
                }
                ASSERT_GT(total, 0.0);
                EXPECT_NEAR(run.pixel(px, py), sum / total, 1e-4) << c.rate << " " << px << "," << py;
            }
    }
}

// Margins never go negative: with a filter narrower than a pixel the tile's
// own first pixel centres still lie on the lattice.
TEST_F(AdaptiveLDAATest, NarrowFilterKeepsTheTilesFirstPixelOnTheLattice) {
    setRates(2, 2);
    settings.filterSize.set(kx::Vec2<float>(0.5f, 0.5f));
    auto sampler = make();
    const auto pixelValue = [](const kx::ImageSample& s, float* values, kx::SampleHit&) {
        for (int k = 0; k < 4; ++k) values[k] = std::floor(s.x + 0.5f);
    };
    const auto run = renderTile(*sampler, tileOf(4, 0, 7, 3), pixelValue);
    EXPECT_EQ(sampler->getGridWidth(), 16);
    EXPECT_TRUE(positionsOf(run.batches[0]).count({4.0f, 0.0f}));
    // Box 0.5 wide: the points at -0.25, 0 and +0.25 of the centre.
    EXPECT_FLOAT_EQ(run.pixel(0, 0), 4.0f);
    EXPECT_FLOAT_EQ(run.pixel(3, 2), 7.0f);
}

TEST_F(AdaptiveLDAATest, FilterSettingChoosesTheLatticeFilter) {
    struct Case {
        kx::FilterType type;
        const char* name;
    };
    const Case cases[] = {{kx::FilterBox, "Box"},     {kx::FilterTriangle, "Triangle"}, {kx::FilterCubic, "Gauss"},
                          {kx::FilterGauss, "Gauss"}, {kx::FilterMitchell, "Gauss"},    {kx::FilterDovra, "Gauss"}};
    for (const Case& c : cases) {
        settings.filter.set(c.type);
        settings.filterSize.set(kx::Vec2<float>(2.0f, 1.5f));
        auto sampler = make();
        EXPECT_EQ(sampler->getFilter().name, c.name);
        EXPECT_FLOAT_EQ(sampler->getFilter().width, 2.0f);
        EXPECT_FLOAT_EQ(sampler->getFilter().height, 1.5f);
    }
}

// ---- Hard edges -------------------------------------------------------------

// Hits (value 1) from x = 10 on; background samples carry their own x.
void hitsFromTen(const kx::ImageSample& s, float* values, kx::SampleHit& hit) {
    hit.hit = s.x >= 10.0f;
    hit.distance = hit.hit ? 3.0f : -1.0f;
    for (int k = 0; k < 4; ++k) values[k] = hit.hit ? 1.0f : s.x / 100.0f;
}

TEST_F(AdaptiveLDAATest, HardEdgesKeepBackgroundPixelsAndFilterHitsOnly) {
    setRates(0, 0);
    settings.filter.set(kx::FilterGauss);
    settings.filterSize.set(kx::Vec2<float>(3.0f, 3.0f));
    auto soft = make();
    const auto blended = renderTile(*soft, tileOf(0, 0, 15, 3), hitsFromTen);
    EXPECT_GT(blended.pixel(9, 1), 0.09f + 1e-3f);
    EXPECT_LT(blended.pixel(10, 1), 1.0f);

    settings.hardEdges.set(true);
    auto hard = make();
    const auto run = renderTile(*hard, tileOf(0, 0, 15, 3), hitsFromTen);
    for (int px = 0; px < 16; ++px)
        EXPECT_FLOAT_EQ(run.pixel(px, 1), px < 10 ? px / 100.0f : 1.0f) << px;
}

// A pixel whose only hit points within half a pixel lie outside a narrow
// filter would divide 0 by 0: it takes its centre point's value instead.
TEST_F(AdaptiveLDAATest, HardEdgesWithoutWeightTakeTheCentrePoint) {
    setRates(2, 2);
    settings.hardEdges.set(true);
    settings.filterSize.set(kx::Vec2<float>(0.5f, 0.5f));
    auto sampler = make();
    const auto shade = [](const kx::ImageSample& s, float* values, kx::SampleHit& hit) {
        hit.hit = s.x >= 10.5f;
        hit.distance = 1.0f;
        for (int k = 0; k < 4; ++k) values[k] = hit.hit ? 1.0f : 0.25f;
    };
    const auto run = renderTile(*sampler, tileOf(8, 0, 11, 1), shade);
    for (float v : run.colour) EXPECT_TRUE(std::isfinite(v));
    EXPECT_FLOAT_EQ(run.pixel(2, 0), 0.25f); // pixel 10
    EXPECT_FLOAT_EQ(run.pixel(3, 0), 1.0f);  // pixel 11
}

// ---- Depth and motion buffers ------------------------------------------------

TEST_F(AdaptiveLDAATest, DepthIsTheNearestHitAndMinusOneWithoutAny) {
    setRates(0, 0);
    auto sampler = make(4, true, false);
    const auto shade = [](const kx::ImageSample& s, float* values, kx::SampleHit& hit) {
        hit.hit = s.x >= 4.0f;
        hit.distance = 2.0f + s.y;
        for (int k = 0; k < 4; ++k) values[k] = 1.0f;
    };
    auto run = renderTile(*sampler, tileOf(0, 0, 7, 3), shade);
    ASSERT_EQ(run.depth.size(), 32u);
    EXPECT_TRUE(run.motion.empty());
    for (int py = 0; py < 4; ++py)
        for (int px = 0; px < 8; ++px) EXPECT_EQ(run.depth[py * 8 + px], px < 4 ? -1.0f : 2.0f + py);

    // Interpolated points take their corners' nearest distance; nothing is
    // left at the no-hit marker.
    setRates(-2, 0);
    auto coarse = make(4, true, false);
    run = renderTile(*coarse, tileOf(0, 0, 15, 15), shade);
    for (float d : run.depth) {
        EXPECT_NE(d, FLT_MAX);
        EXPECT_TRUE(d == -1.0f || d >= 2.0f) << d;
    }
    run = renderTile(*coarse, tileOf(0, 0, 15, 15), kxtest::constantImage(0.5f));
    for (float d : run.depth) EXPECT_EQ(d, -1.0f);
}

TEST_F(AdaptiveLDAATest, BuffersThatWereNotAskedForAreNull) {
    auto sampler = make(4, false, false);
    (void)renderTile(*sampler, tileOf(0, 0, 3, 3), kxtest::constantImage(1.0f, 2.0f));
    EXPECT_EQ(sampler->getDepthBuffer(), nullptr);
    EXPECT_EQ(sampler->getMotionBuffer(), nullptr);
}

TEST_F(AdaptiveLDAATest, MotionKeepsTheLongestVectorOfAPixelsHits) {
    setRates(2, 2);
    auto sampler = make(4, false, true);
    const auto shade = [](const kx::ImageSample& s, float* values, kx::SampleHit& hit) {
        hit.hit = s.y < 2.0f;
        hit.distance = 1.0f;
        hit.screenMotion[0] = s.x;
        hit.screenMotion[3] = -s.x;
        for (int k = 0; k < 4; ++k) values[k] = 1.0f;
    };
    const auto run = renderTile(*sampler, tileOf(0, 0, 3, 3), shade);
    ASSERT_EQ(run.motion.size(), 64u);
    for (int py = 0; py < 4; ++py)
        for (int px = 0; px < 4; ++px) {
            const float* m = &run.motion[(py * 4 + px) * 4];
            // A pixel holds the points from its centre to 3/4 pixel on.
            const float expected = py < 2 ? px + 0.75f : 0.0f;
            EXPECT_FLOAT_EQ(m[0], expected) << px << "," << py;
            EXPECT_FLOAT_EQ(m[3], -expected);
        }

    // Interpolated pixels take the motion of their hit corners.
    setRates(-2, 0);
    auto coarse = make(4, false, true);
    const auto constantMotion = [](const kx::ImageSample&, float* values, kx::SampleHit& hit) {
        hit.hit = true;
        hit.distance = 1.0f;
        hit.screenMotion[1] = 2.0f;
        for (int k = 0; k < 4; ++k) values[k] = 1.0f;
    };
    const auto flat = renderTile(*coarse, tileOf(0, 0, 15, 15), constantMotion);
    for (size_t p = 0; p < 256; ++p) EXPECT_FLOAT_EQ(flat.motion[p * 4 + 1], 2.0f) << p;
}

// ---- Channels, tile shapes and reuse ------------------------------------------

TEST_F(AdaptiveLDAATest, WideOutputsCarryEveryChannelThroughTheProtocol) {
    auto sampler = make(7);
    const auto shade = [](const kx::ImageSample& s, float* values, kx::SampleHit&) {
        for (int k = 0; k < 7; ++k) values[k] = (s.x < 5.5f ? 0.0f : 1.0f) + 10.0f * k;
    };
    const auto run = renderTile(*sampler, tileOf(0, 0, 11, 11), shade);
    ASSERT_EQ(run.colour.size(), 12u * 12u * 7u);
    EXPECT_GT(run.batches.size(), 1u);
    for (int px = 0; px < 12; ++px)
        for (int k = 0; k < 7; ++k)
            EXPECT_FLOAT_EQ(run.pixel(px, 6, k, 7), (px <= 5 ? 0.0f : 1.0f) + 10.0f * k) << px << " " << k;
}

TEST_F(AdaptiveLDAATest, OnePixelTileGivesOnePixelBuffers) {
    auto sampler = make(4, true, true);
    const auto run = renderTile(*sampler, tileOf(5, 7, 5, 7), kxtest::constantImage(0.6f, 4.0f));
    ASSERT_EQ(run.colour.size(), 4u);
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 0.6f);
    ASSERT_EQ(run.depth.size(), 1u);
    EXPECT_EQ(run.depth[0], 4.0f);
    EXPECT_TRUE(positionsOf(run.batches[0]).count({5.0f, 7.0f}));
}

// Records and buffers grow and are reused: nothing of an earlier tile shows
// in a later one, whatever the sizes.
TEST_F(AdaptiveLDAATest, LaterTilesForgetEarlierOnes) {
    auto sampler = make(4, true, false);
    auto run = renderTile(*sampler, tileOf(0, 0, 31, 31), kxtest::verticalEdge(13.5f, 0.0f, 1.0f));
    EXPECT_EQ(run.batches.size(), 3u);
    run = renderTile(*sampler, tileOf(40, 0, 47, 7), kxtest::constantImage(0.2f));
    EXPECT_EQ(run.sampleCount(), 9u);
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 0.2f);
    run = renderTile(*sampler, tileOf(0, 32, 39, 71), kxtest::constantImage(0.9f, 1.0f));
    EXPECT_EQ(run.sampleCount(), 121u);
    EXPECT_EQ(run.batches.size(), 1u);
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 0.9f);
    for (float d : run.depth) EXPECT_EQ(d, 1.0f);
}

TEST_F(AdaptiveLDAATest, InvertedTileSamplesNothingAndLeavesTheSamplerUsable) {
    auto sampler = make();
    EXPECT_TRUE(sampler->beginTile(tileOf(10, 10, 9, 20)));
    std::vector<kx::ImageSample> batch;
    EXPECT_TRUE(sampler->nextSamples(batch));
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(sampler->isTileDone());
    (void)sampler->getColorBuffer();
    const auto run = renderTile(*sampler, tileOf(0, 0, 7, 7), kxtest::constantImage(0.5f));
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 0.5f);
}

// ---- Messages and limits -----------------------------------------------------

TEST_F(AdaptiveLDAATest, ConstructorPrintsItsConfiguration) {
    std::unique_ptr<kx::AdaptiveLDAA> sampler;
    std::string out = captureVerbose([&] { sampler = make(); });
    EXPECT_EQ(out, "[DEBUG]    Adaptive Image Sampler initialize\n"
                   "[DEBUG]    Min Step      : 1\n"
                   "[DEBUG]    Max Step      : 4\n"
                   "[DEBUG]    Min Samples   : 0\n"
                   "[DEBUG]    Max Samples   : 1\n"
                   "[DEBUG]    Lens Samples  : 1\n"
                   "[DEBUG]    Time Samples  : 1\n"
                   "[DEBUG]    Contrast      : 0.100000\n"
                   "[DEBUG]    Filter Type   : Box\n"
                   "[DEBUG]    Filter Width  : 1.000000\n"
                   "[DEBUG]    Filter Height : 1.000000\n");

    setRates(1, 2);
    settings.dofSamples.set(7u);
    settings.timeSamples.set(3u);
    settings.contrast.set(0.25f);
    settings.filter.set(kx::FilterMitchell);
    settings.filterSize.set(kx::Vec2<float>(2.0f, 3.0f));
    out = captureVerbose([&] { sampler = make(); });
    for (const char* line : {"Max Step      : 2\n", "Min Samples   : 4\n", "Max Samples   : 16\n",
                             "Lens Samples  : 6\n", "Time Samples  : 3\n", "Contrast      : 0.250000\n",
                             "Filter Type   : Gauss\n", "Filter Width  : 2.000000\n", "Filter Height : 3.000000\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

TEST_F(AdaptiveLDAATest, ResolvePrintsTheAverageSamplesPerPixel) {
    auto sampler = make();
    const std::string out =
        captureVerbose([&] { (void)renderTile(*sampler, tileOf(0, 0, 31, 31), kxtest::constantImage(1.0f)); });
    EXPECT_NE(out.find("[VERBOSE]  Average samples per pixel: 0.079102\n"), std::string::npos) << out;
}

TEST_F(AdaptiveLDAATest, OutOfRangeSettingsAreReportedAndKeptWithinLimits) {
    setRates(-40, 40);
    settings.dofSamples.set(100000u);
    settings.timeSamples.set(4000000000u);
    testing::internal::CaptureStdout();
    auto sampler = make();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[WARNING]  minSampleRate -40 is out of range, using -16"), std::string::npos) << out;
    EXPECT_NE(out.find("[WARNING]  maxSampleRate 40 is out of range, using 11"), std::string::npos) << out;
    EXPECT_NE(out.find("[WARNING]  dofSamples 100000 is out of range, using 8192"), std::string::npos) << out;
    EXPECT_NE(out.find("[WARNING]  timeSamples 4000000000 is out of range, using 8192"), std::string::npos) << out;
    EXPECT_EQ(sampler->getLatticeResolution(), 2048);
    EXPECT_EQ(sampler->getSamplesPerPoint(), 8192u * 90u * 91u);
}

// The refusal is the tile's failure: the renderer must not paste a tile
// that has no buffers, so beginTile says so.
TEST_F(AdaptiveLDAATest, TileWhoseLatticeCannotBeIndexedIsEmptyWithAnError) {
    setRates(11, 11);
    auto sampler = make();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sampler->beginTile(tileOf(0, 0, 63, 63)));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR]    Tile (0, 0)-(63, 63) needs a sample lattice too large to index"),
              std::string::npos)
        << out;
    std::vector<kx::ImageSample> batch;
    EXPECT_TRUE(sampler->nextSamples(batch));
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(sampler->isTileDone());
}

// What a render checks against its budget before it starts: lattice points
// with the filter's margins, each a record, its pointer and its sums.
TEST_F(AdaptiveLDAATest, TileRecordBytesCountTheLatticeWithItsMargins) {
    // Rates 0..2: 4 x 4 points a pixel, coarsest step 4. A box 3 pixels wide
    // adds ceil((1.5 - 0.5) * 4) = 4 points each side: a 16 x 8 tile takes
    // (roundUp4(64 + 8) + 1) x (roundUp4(32 + 8) + 1) = 73 x 41 = 2993
    // points of 40 + 8 + 4 * 4 = 64 bytes.
    setRates(0, 2);
    settings.filterSize.set(kx::Vec2<float>(3.0f, 3.0f));
    auto sampler = make();
    EXPECT_EQ(sampler->tileRecordBytes(16, 8), 2993u * 64u);
    (void)renderTile(*sampler, tileOf(0, 0, 15, 7), kxtest::constantImage(0.5f));
    EXPECT_EQ(sampler->getGridWidth(), 73);
    EXPECT_EQ(sampler->getGridHeight(), 41);
    // 10^5 pixels wide: ceil(49999.5 * 4) = 199998 points each side,
    // (roundUp4(64 + 399996) + 1) x 41 = 400061 x 41 points.
    settings.filterSize.set(kx::Vec2<float>(100000.0f, 3.0f));
    EXPECT_EQ(make()->tileRecordBytes(16, 8), uint64_t{400061} * 41u * 64u);
}

} // namespace

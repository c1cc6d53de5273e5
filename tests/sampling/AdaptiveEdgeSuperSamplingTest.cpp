#include "sampling/AdaptiveEdgeSuperSampling.h"

#include "config/AASettings.h"
#include "core/Log.h"

#include "ScriptedRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using kxtest::renderTile;
using kxtest::tileOf;

class AdaptiveEdgeSuperSamplingTest : public ::testing::Test {
protected:
    void TearDown() override {
        auto& log = kx::MessageLog::instance();
        log.setTypeEnabled(0x7F, false);
        log.setTypeEnabled(kx::MessageLog::kDefaultMask, true);
    }
    std::unique_ptr<kx::AdaptiveEdgeSuperSampling> make(uint64_t channels = 4, bool depth = false,
                                                        bool motion = false) {
        return std::make_unique<kx::AdaptiveEdgeSuperSampling>(channels, depth, motion, settings);
    }
    void setRates(int minRate, int maxRate) {
        settings.minSampleRate.set(minRate);
        settings.maxSampleRate.set(maxRate);
    }
    kx::AASettings settings;
};

std::vector<size_t> batchSizes(const kxtest::TileRun& run) {
    std::vector<size_t> sizes;
    for (const auto& b : run.batches) sizes.push_back(b.size());
    return sizes;
}

// ---- Levels, batches and refinement -----------------------------------------

TEST_F(AdaptiveEdgeSuperSamplingTest, RatesBecomeClampedLevels) {
    struct Case {
        int minRate, maxRate, minLevel, maxLevel;
    };
    const Case cases[] = {
        {-2, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 1, 1}, {1, 3, 1, 3}, {2, 2, 2, 2}, {2, 0, 2, 2},
        {3, 3, 3, 3},  {4, 4, 3, 4}, {-9, 9, 0, 4}, {0, 7, 0, 4}, {-4, -4, 0, 1},
    };
    for (const Case& c : cases) {
        setRates(c.minRate, c.maxRate);
        auto sampler = make();
        EXPECT_EQ(sampler->getMinLevel(), c.minLevel) << c.minRate << " " << c.maxRate;
        EXPECT_EQ(sampler->getMaxLevel(), c.maxLevel) << c.minRate << " " << c.maxRate;
    }
}

TEST_F(AdaptiveEdgeSuperSamplingTest, FlatTileNeedsOnlyThePixelCorners) {
    auto sampler = make();
    const auto run = renderTile(*sampler, tileOf(10, 20, 13, 22), kxtest::constantImage(0.25f));
    EXPECT_EQ(batchSizes(run), std::vector<size_t>({20}));
    EXPECT_EQ(run.isTileDoneCalls, 1);
    // Corners of the pixels: half a pixel off the centres, row by row.
    EXPECT_EQ(run.batches[0].front().x, 9.5f);
    EXPECT_EQ(run.batches[0].front().y, 19.5f);
    EXPECT_EQ(run.batches[0][1].x, 10.5f);
    EXPECT_EQ(run.batches[0].back().x, 13.5f);
    EXPECT_EQ(run.batches[0].back().y, 22.5f);
    for (const kx::ImageSample& s : run.batches[0]) {
        EXPECT_EQ(s.lensU, 0.5f);
        EXPECT_EQ(s.lensV, 0.5f);
        EXPECT_EQ(s.time, 0.0f);
        EXPECT_EQ(s.flags, 0);
        EXPECT_GE(s.sampleId, 0);
        EXPECT_LE(s.sampleId, 256 * 256 + 256);
    }
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 0.25f);
}

// A vertical edge at x = 1.2 crosses pixel column 1 of a 4 x 4 tile: its
// centres are sampled, and tracing reaches the centres of the columns on
// either side, which agree with their corners and end the trace.
TEST_F(AdaptiveEdgeSuperSamplingTest, BatchesFollowTheEdgeThroughRefinementAndTracing) {
    struct Case {
        bool tracing;
        std::vector<size_t> sizes;
    };
    const Case cases[] = {{true, {25, 4, 8, 0}}, {false, {25, 4}}};
    for (const Case& c : cases) {
        settings.edgeTracing.set(c.tracing);
        auto sampler = make();
        const auto run = renderTile(*sampler, tileOf(0, 0, 3, 3), kxtest::verticalEdge(1.2f, 0.0f, 1.0f));
        EXPECT_EQ(batchSizes(run), c.sizes) << c.tracing;
        std::set<float> centreColumns;
        for (size_t b = 1; b < run.batches.size(); ++b)
            for (const kx::ImageSample& s : run.batches[b]) centreColumns.insert(s.x);
        EXPECT_EQ(centreColumns, c.tracing ? std::set<float>({0.0f, 1.0f, 2.0f}) : std::set<float>({1.0f}));
    }
}

TEST_F(AdaptiveEdgeSuperSamplingTest, HighMinimumRateSamplesEverySubPixelPoint) {
    setRates(2, 2);
    settings.edgeTracing.set(false);
    auto sampler = make();
    const auto run = renderTile(*sampler, tileOf(0, 0, 1, 0), kxtest::constantImage(0.5f));
    // Corners, then every pixel centre, then every edge midpoint and quarter
    // centre regardless of contrast (two pixels share one edge).
    EXPECT_EQ(batchSizes(run), std::vector<size_t>({6, 2, 15}));
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST_F(AdaptiveEdgeSuperSamplingTest, WideFilterSamplesABorderRing) {
    settings.filterSize.set(kx::Vec2<float>(1.5f, 1.0f));
    settings.filter.set(kx::FilterGauss);
    auto sampler = make();
    EXPECT_EQ(sampler->getBorder(), 1);
    const auto run = renderTile(*sampler, tileOf(0, 0, 3, 2), kxtest::constantImage(0.75f));
    ASSERT_FALSE(run.batches.empty());
    EXPECT_EQ(run.batches[0].size(), 7u * 6u);
    EXPECT_EQ(run.batches[0].front().x, -1.5f);
    // The weights of every pixel's 3 x 3 neighbourhood sum to one.
    for (float v : run.colour) EXPECT_NEAR(v, 0.75f, 1e-5f);
}

// Contrast is absolute up to 1 and relative above: a pixel whose corners
// differ gets its centre sampled in the second batch.
TEST_F(AdaptiveEdgeSuperSamplingTest, ContrastIsAbsoluteUpToOneAndRelativeAbove) {
    struct Case {
        float left, right;
        bool differs;
    };
    const Case cases[] = {
        {0.5f, 0.75f, false}, {0.5f, 0.8125f, true}, {4.0f, 5.0f, false}, {4.0f, 6.0f, true}, {-4.0f, -6.0f, true},
    };
    settings.contrast.set(0.25f);
    settings.edgeTracing.set(false);
    for (const Case& c : cases) {
        auto sampler = make();
        const auto run = renderTile(*sampler, tileOf(0, 0, 0, 0), kxtest::verticalEdge(0.0f, c.left, c.right));
        EXPECT_EQ(run.batches.size(), c.differs ? 2u : 1u) << c.left << " " << c.right;
    }
}

// ---- Reconstruction ----------------------------------------------------------

TEST_F(AdaptiveEdgeSuperSamplingTest, EdgePixelTakesTheTrianglesOfItsCornersAndCentre) {
    auto sampler = make();
    const auto run = renderTile(*sampler, tileOf(0, 0, 3, 0), kxtest::verticalEdge(1.2f, 0.0f, 1.0f));
    // Pixel 1: the two right corners are 1, the centre and the left corners 0;
    // two of its eight triangles take a right corner's value.
    const float expected[4] = {0.0f, 0.25f, 1.0f, 1.0f};
    for (int px = 0; px < 4; ++px)
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(run.pixel(px, 0, k), expected[px]) << px;
}

TEST_F(AdaptiveEdgeSuperSamplingTest, UnrefinedPixelIsTheMeanOfItsCorners) {
    settings.contrast.set(0.5f);
    auto sampler = make();
    // A ramp gentle enough never to refine: each pixel averages its corners.
    const auto run = renderTile(*sampler, tileOf(0, 0, 2, 1), [](const kx::ImageSample& s, float* v, kx::SampleHit&) {
        for (int k = 0; k < 4; ++k) v[k] = 0.1f * s.x + 0.01f * s.y;
    });
    ASSERT_EQ(run.batches.size(), 1u);
    for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 3; ++px) EXPECT_NEAR(run.pixel(px, py), 0.1f * px + 0.01f * py, 1e-6f);
}

// Polygon area by the shoelace formula.
double area(const std::vector<std::pair<double, double>>& poly) {
    double a = 0.0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const auto& p = poly[i];
        const auto& q = poly[(i + 1) % poly.size()];
        a += p.first * q.second - q.first * p.second;
    }
    return std::fabs(a) * 0.5;
}

// The part of `poly` on the side of the line through a, b where `keep` holds.
std::vector<std::pair<double, double>> clip(const std::vector<std::pair<double, double>>& poly, double nx,
                                            double ny, double c) {
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < poly.size(); ++i) {
        const auto& p = poly[i];
        const auto& q = poly[(i + 1) % poly.size()];
        const double dp = nx * p.first + ny * p.second - c;
        const double dq = nx * q.first + ny * q.second - c;
        if (dp <= 0) out.push_back(p);
        if ((dp < 0) != (dq < 0) && dp != dq) {
            const double t = dp / (dp - dq);
            out.emplace_back(p.first + t * (q.first - p.first), p.second + t * (q.second - p.second));
        }
    }
    return out;
}

struct Triangle {
    double x[3], y[3];
    // Inside: on the non-positive side of each edge's outward normal.
    [[nodiscard]] bool contains(double px, double py) const {
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            const double cross = (x[j] - x[i]) * (py - y[i]) - (y[j] - y[i]) * (px - x[i]);
            if (cross < 0) return false;
        }
        return true;
    }
    [[nodiscard]] double coverage(double x0, double y0, double x1, double y1) const {
        std::vector<std::pair<double, double>> poly = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 3 && !poly.empty(); ++i) {
            const int j = (i + 1) % 3;
            // Outward normal of a counter-clockwise edge (y down: the cross test above).
            const double nx = y[j] - y[i];
            const double ny = -(x[j] - x[i]);
            poly = clip(poly, nx, ny, nx * x[i] + ny * y[i]);
        }
        return poly.size() < 3 ? 0.0 : area(poly) / ((x1 - x0) * (y1 - y0));
    }
};

// The edges of a triangle rendered with the edge sampler cover each pixel
// as much as the triangle does, within a tolerance that shrinks with the
// finest level. No vertex lies on a lattice line and no edge passes
// through a grid point, where the point's side is a matter of rounding.
TEST_F(AdaptiveEdgeSuperSamplingTest, TriangleEdgesMatchTheAnalyticCoverage) {
    struct Case {
        int maxRate;
        bool tracing;
        double maxError;  // worst pixel
        double meanError; // over the pixels the edges cross
    };
    const Case cases[] = {
        {4, true, 0.03, 0.01}, {3, true, 0.07, 0.025}, {2, true, 0.2, 0.06}, {1, true, 0.35, 0.15},
        // Without tracing a pixel whose corners agree is never refined, so
        // a vertex inside it can be missed; on average the edges still match.
        {4, false, 0.5, 0.02},
    };
    const Triangle tri{{1.3, 14.2, 5.7}, {2.2, 6.4, 13.6}};
    ASSERT_TRUE(tri.contains(7.0, 7.0));
    for (const Case& c : cases) {
        setRates(0, c.maxRate);
        settings.edgeTracing.set(c.tracing);
        settings.contrast.set(0.1f);
        auto sampler = make();
        const auto run = renderTile(*sampler, tileOf(0, 0, 15, 15),
                                    [&](const kx::ImageSample& s, float* v, kx::SampleHit& hit) {
                                        const bool in = tri.contains(s.x, s.y);
                                        for (int k = 0; k < 4; ++k) v[k] = in ? 1.0f : 0.0f;
                                        hit.hit = in;
                                        hit.distance = in ? 2.0f : -1.0f;
                                    });
        double worst = 0.0;
        double sum = 0.0;
        int edgePixels = 0;
        for (int py = 0; py < 16; ++py) {
            for (int px = 0; px < 16; ++px) {
                const double expected = tri.coverage(px - 0.5, py - 0.5, px + 0.5, py + 0.5);
                const double error = std::fabs(run.pixel(px, py) - expected);
                worst = std::max(worst, error);
                if (expected > 0.0 && expected < 1.0) {
                    sum += error;
                    ++edgePixels;
                } else {
                    EXPECT_NEAR(run.pixel(px, py), expected, 1e-6) << px << "," << py;
                }
            }
        }
        ASSERT_GT(edgePixels, 20);
        EXPECT_LE(worst, c.maxError) << c.maxRate << " " << c.tracing;
        EXPECT_LE(sum / edgePixels, c.meanError) << c.maxRate << " " << c.tracing;
    }
}

TEST_F(AdaptiveEdgeSuperSamplingTest, DiagnoseShowsTheFractionOfSampledPoints) {
    settings.diagnose.set(true);
    settings.edgeTracing.set(false);
    auto sampler = make();
    const auto run = renderTile(*sampler, tileOf(0, 0, 3, 0), kxtest::verticalEdge(1.2f, 0.0f, 1.0f));
    // A sampled centre fills the pixel's two points; else only its top-left corner.
    const float expected[4] = {0.5f, 1.0f, 0.5f, 0.5f};
    for (int px = 0; px < 4; ++px)
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(run.pixel(px, 0, k), expected[px]) << px;
}

TEST_F(AdaptiveEdgeSuperSamplingTest, ResolvePrintsTheSamplesPerPixel) {
    auto sampler = make();
    kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelGeneral, kx::VERBOSE, true);
    testing::internal::CaptureStdout();
    renderTile(*sampler, tileOf(0, 0, 1, 1), kxtest::constantImage(1.0f));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Samples taken per pixel: 2.250000"), std::string::npos) << out;
}

// ---- Depth and motion ----------------------------------------------------------

TEST_F(AdaptiveEdgeSuperSamplingTest, DepthIsTheNearestHitAndMinusOneWithoutAny) {
    auto sampler = make(4, true, false);
    // Column 0 misses; column 1 hits at 5 left of x = 1.2 and at 3 right of
    // it; column 2 hits at 3.
    const auto run = renderTile(*sampler, tileOf(0, 0, 2, 0), [](const kx::ImageSample& s, float* v, kx::SampleHit& hit) {
        hit.hit = s.x > 0.6f;
        hit.distance = !hit.hit ? -1.0f : (s.x < 1.2f ? 5.0f : 3.0f);
        for (int k = 0; k < 4; ++k) v[k] = hit.hit ? hit.distance : 0.0f;
    });
    ASSERT_EQ(run.depth.size(), 3u);
    EXPECT_EQ(run.depth[0], -1.0f);
    EXPECT_EQ(run.depth[1], 3.0f);
    EXPECT_EQ(run.depth[2], 3.0f);
    EXPECT_TRUE(run.motion.empty());
}

TEST_F(AdaptiveEdgeSuperSamplingTest, MotionKeepsTheLongestVectorOfThePixelsHits) {
    auto sampler = make(4, false, true);
    const auto run = renderTile(*sampler, tileOf(0, 0, 1, 0), [](const kx::ImageSample& s, float* v, kx::SampleHit& hit) {
        std::fill(v, v + 4, 0.0f);
        hit.hit = true;
        hit.distance = 1.0f;
        const float m = s.y < 0.0f ? 1.0f : 2.0f; // the lower corners move further
        hit.screenMotion[0] = m * (s.x + 1.0f);
    });
    ASSERT_EQ(run.motion.size(), 8u);
    // Pixel 0 takes positions with int(x) = 0: x in (-1, 1), i.e. -0.5 and 0.5.
    EXPECT_FLOAT_EQ(run.motion[0], 2.0f * 1.5f);
    EXPECT_FLOAT_EQ(run.motion[4], 2.0f * 2.5f);
    EXPECT_TRUE(run.depth.empty());
}

TEST_F(AdaptiveEdgeSuperSamplingTest, WideOutputsAndLaterTilesWork) {
    auto sampler = make(7);
    auto first = renderTile(*sampler, tileOf(0, 0, 5, 5), kxtest::verticalEdge(2.3f, 0.0f, 3.0f, 7));
    auto second = renderTile(*sampler, tileOf(6, 0, 6, 0), kxtest::constantImage(2.0f, -1.0f, 7));
    ASSERT_EQ(second.colour.size(), 7u);
    for (float v : second.colour) EXPECT_FLOAT_EQ(v, 2.0f);
    EXPECT_FLOAT_EQ(first.pixel(0, 0, 6, 7), 0.0f);
    EXPECT_FLOAT_EQ(first.pixel(5, 5, 6, 7), 3.0f);
    // An inverted tile samples nothing and the sampler stays usable.
    auto none = renderTile(*sampler, tileOf(3, 3, 2, 2), kxtest::constantImage(1.0f, -1.0f, 7));
    EXPECT_EQ(none.sampleCount(), 0u);
}

TEST_F(AdaptiveEdgeSuperSamplingTest, ClampingLimitsWhatIsAccumulated) {
    settings.clamp.set(true);
    settings.minValue.set(0.0f);
    settings.maxValue.set(1.0f);
    auto sampler = make();
    const auto run = renderTile(*sampler, tileOf(0, 0, 0, 0), kxtest::constantImage(7.0f));
    for (float v : run.colour) EXPECT_FLOAT_EQ(v, 1.0f);
    const auto nan = renderTile(*sampler, tileOf(0, 0, 0, 0), kxtest::constantImage(std::nanf("")));
    for (float v : nan.colour) EXPECT_FLOAT_EQ(v, 0.0f);
}

} // namespace

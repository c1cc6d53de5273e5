#include "sampling/DistanceFieldSampler.h"

#include "config/AASettings.h"
#include "core/Log.h"

#include "ScriptedRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using kxtest::renderTile;
using kxtest::tileOf;

class DistanceFieldSamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One lattice point per pixel, no refinement.
        settings.minSampleRate.set(0);
        settings.maxSampleRate.set(0);
    }
    void TearDown() override {
        auto& log = kx::MessageLog::instance();
        log.setTypeEnabled(0x7F, false);
        log.setTypeEnabled(kx::MessageLog::kDefaultMask, true);
    }
    std::unique_ptr<kx::DistanceFieldSampler> make(int range, float distance, bool depth = false,
                                                   uint64_t channels = 4) {
        return std::make_unique<kx::DistanceFieldSampler>(channels, depth, true, settings, range, distance);
    }
    kx::AASettings settings;
};

// A flat surface in the image plane (world = image position), inside left
// of x = edge; `normalZ` tilts the inside half's normal.
kxtest::ShadeFunction halfPlane(float edge, float insideNormalZ = 1.0f) {
    return [=](const kx::ImageSample& s, float* v, kx::SampleHit& hit) {
        const bool inside = s.x < edge;
        v[0] = inside ? 1.0f : 0.0f;
        v[1] = v[2] = 0.0f;
        v[3] = 1.0f;
        hit.hit = true;
        hit.distance = 1.0f;
        hit.position = kx::Vec3<float>(s.x, s.y, 0.0f);
        const float z = inside ? insideNormalZ : 1.0f;
        const float side = std::sqrt(std::max(0.0f, 1.0f - z * z));
        hit.geometricNormal = kx::Vec3<float>(side, 0.0f, z);
    };
}

// Inside pixels read 0.5 + d / 2 and outside ones 0.5 - d / 2, d the
// world distance to the boundary over D, within the search radius; beyond
// it the coverage stays 1 or 0.
TEST_F(DistanceFieldSamplerTest, PixelsNearTheBoundaryEncodeTheirDistance) {
    const float D = 8.0f;
    auto sampler = make(8, D);
    EXPECT_EQ(sampler->getSearchRadius(), 4);
    const float edge = 8.0f; // between pixel columns 7 and 8
    const auto run = renderTile(*sampler, tileOf(0, 0, 15, 3), halfPlane(edge));
    for (int py = 0; py < 4; ++py) {
        for (int px = 0; px < 16; ++px) {
            const float v = run.pixel(px, py);
            EXPECT_EQ(run.pixel(px, py, 1), v);
            EXPECT_EQ(run.pixel(px, py, 3), 1.0f);
            const bool inside = px < 8;
            // Edges are found from the inside point's pixel, column 7.
            const int ringsAway = std::abs(px - 7);
            if (ringsAway > 4) {
                EXPECT_EQ(v, inside ? 1.0f : 0.0f) << px << "," << py;
                continue;
            }
            // Lattice points are jittered inside their pixels, so the
            // distance is known to within a pixel.
            const float d = std::fabs(static_cast<float>(px) - (edge - 0.5f)) / D;
            const float expected = inside ? 0.5f + d / 2.0f : 0.5f - d / 2.0f;
            EXPECT_NEAR(v, expected, 1.0f / D) << px << "," << py;
            EXPECT_TRUE(inside ? v >= 0.5f : v <= 0.5f) << px << "," << py;
        }
    }
}

TEST_F(DistanceFieldSamplerTest, RangesAndDistancesThatEncodeNothing) {
    struct Case {
        int range;
        float distance;
        bool boundaryTouched; // the pixels either side of the edge move towards 0.5
    };
    // Range 0 or 1: only the pixels holding an edge change. D <= 0 or NaN
    // would divide by nothing: no distance is encoded.
    const Case cases[] = {{0, 4.0f, true}, {1, 4.0f, true}, {8, 0.0f, false}, {8, -2.0f, false},
                          {8, std::nanf(""), false}};
    for (const Case& c : cases) {
        auto sampler = make(c.range, c.distance);
        EXPECT_EQ(sampler->getSearchRadius(), c.range / 2);
        const auto run = renderTile(*sampler, tileOf(0, 0, 7, 0), halfPlane(4.0f));
        for (int px = 0; px < 8; ++px) {
            const float v = run.pixel(px, 0);
            EXPECT_FALSE(std::isnan(v)) << c.range << " " << c.distance;
            const float coverage = px < 4 ? 1.0f : 0.0f;
            const bool nearEdge = px == 3 || px == 4;
            if (!nearEdge || !c.boundaryTouched) {
                EXPECT_EQ(v, coverage) << c.range << " " << c.distance << " " << px;
            }
        }
        if (c.boundaryTouched) {
            EXPECT_TRUE(run.pixel(3, 0) < 1.0f || run.pixel(4, 0) > 0.0f) << c.range;
        }
    }
}

// Normals more than about 45 degrees apart make no edge.
TEST_F(DistanceFieldSamplerTest, BoundaryBetweenDifferentSurfacesMakesNoEdge) {
    struct Case {
        float insideNormalZ;
        bool edge;
    };
    const Case cases[] = {{1.0f, true}, {0.75f, true}, {0.6f, false}};
    for (const Case& c : cases) {
        auto sampler = make(8, 4.0f);
        const auto run = renderTile(*sampler, tileOf(0, 0, 7, 0), halfPlane(4.0f, c.insideNormalZ));
        const bool changed = run.pixel(4, 0) != 0.0f || run.pixel(3, 0) != 1.0f;
        EXPECT_EQ(changed, c.edge) << c.insideNormalZ;
    }
}

TEST_F(DistanceFieldSamplerTest, DepthIsTheHitMaskAndThereIsNoMotion) {
    auto sampler = make(4, 2.0f, true);
    const auto run = renderTile(*sampler, tileOf(0, 0, 3, 0), [](const kx::ImageSample& s, float* v,
                                                                 kx::SampleHit& hit) {
        v[0] = 1.0f;
        hit.hit = s.x > 1.5f;
        hit.position = kx::Vec3<float>(s.x, s.y, 0.0f);
        hit.geometricNormal = kx::Vec3<float>(0.0f, 0.0f, 1.0f);
    });
    ASSERT_EQ(run.depth.size(), 4u);
    EXPECT_EQ(run.depth[0], -1.0f);
    EXPECT_EQ(run.depth[1], -1.0f);
    EXPECT_EQ(run.depth[2], 1.0f);
    EXPECT_EQ(run.depth[3], 1.0f);
    EXPECT_TRUE(run.motion.empty()); // asked for, never given
    // Missed pixels stay 0 in every channel; hit ones are inside and covered.
    EXPECT_EQ(run.pixel(0, 0, 3), 0.0f);
    EXPECT_EQ(run.pixel(3, 0, 0), 1.0f);
    EXPECT_EQ(run.pixel(3, 0, 3), 1.0f);
}

TEST_F(DistanceFieldSamplerTest, FewerThanFourChannelsBecomeFour) {
    testing::internal::CaptureStdout();
    auto sampler = make(4, 1.0f, false, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Distance field sampler needs 4 channels, not 1, using 4"), std::string::npos)
        << out;
    EXPECT_EQ(sampler->getChannelCount(), 4u);
    const auto run = renderTile(*sampler, tileOf(0, 0, 1, 0), halfPlane(1.0f));
    EXPECT_EQ(run.colour.size(), 8u);
}

TEST_F(DistanceFieldSamplerTest, ConstructorPrintsItsConfiguration) {
    settings.timeSamples.set(3);
    kx::MessageLog::instance().setChannelTypeEnabled(kx::kChannelGeneral, kx::DEBUG, true);
    testing::internal::CaptureStdout();
    auto sampler = make(12, 1.0f);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"Distance Field Sampler initialize", "Min Samples   : 1", "Max Samples   : 1",
                             "Time Samples  : 3", "Filter Size   : 12"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("Adaptive Image Sampler initialize"), std::string::npos);
}

} // namespace

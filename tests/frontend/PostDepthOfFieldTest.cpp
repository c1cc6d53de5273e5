/*
 * Tests the depth of field blur applied to a finished frame, first its disc drawing and then the
 * whole pass. The disc test draws into caches over a colour and a weight layer and reads the
 * layers back after a flush. The other tests build a frame with one colour and one depth, run the
 * pass on its colour layer with a recording progress channel, and compare pixels, remaining
 * layers, labels and log text. Uniform input keeps the expected results simple: a normalised blur
 * of one colour must give that colour again.
 */
#include "frame/post/PostDepthOfField.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/interfaces/RenderIOInterface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using kx::Color;
using kx::makeRegion;
using kx::Vec2;

constexpr float kFStop = 2.0f;
// A depth equal to this has a circle of confusion of 0; the tests use 3 and -1 for depths out of
// focus.
constexpr float kFocus = 10.0f;
constexpr float kFovY = 0.5f;

// Records progress and labels; aborts at the poll numbered `abortAtPoll`.
class ProgressIO final : public kx::RenderIOInterface {
public:
    // Each call counts as a poll, so asking changes the state: with abortAtPoll = 1 the very first
    // call already reports an abort. The counters are plain ints, so the calls must come from one
    // thread.
    bool isAborted() override { return ++polls >= abortAtPoll; }
    void setLabel(const std::string& title) override { labels.push_back(title); }
    void beginProgress() override { ++begun; }
    void endProgress() override { ++ended; }
    void setProgress(float fraction) override { progress.push_back(fraction); }

    // The default lies beyond the number of polls a test makes, so nothing is aborted unless a
    // test lowers it.
    int abortAtPoll = 1 << 30;
    int polls = 0;
    int begun = 0;
    int ended = 0;
    std::vector<std::string> labels;
    std::vector<float> progress;
};

// A colour layer whose storage lost pixels.
class LossyColorLayer final : public kx::LinearMemoryLayerT<Color> {
public:
    using LinearMemoryLayerT::LinearMemoryLayerT;
    // Reports a loss without losing anything, which triggers the failure path without having to
    // break real storage.
    [[nodiscard]] bool hasLostPixels() const override { return true; }
};

// A frame with the colour layer "beauty" of one colour and "Z" of one depth.
std::unique_ptr<kx::Frame> dofFrame(Vec2<int> size, const Color& color, float depth) {
    auto frame = std::make_unique<kx::Frame>(size);
    const kx::Region all = makeRegion(0, 0, size.x, size.y);
    // The tiles are 64 pixels wide, so the 70 pixel frame of the focus test spans two tiles, while
    // the smaller frames fit into one.
    EXPECT_TRUE(frame->addLayer(new kx::TiledMemoryLayerT<Color>("beauty", size, Vec2<int>(64, 64))));
    EXPECT_TRUE(frame->addLayer(new kx::TiledMemoryLayerT<float>("Z", size, Vec2<int>(64, 64))));
    const std::vector<Color> colors(size_t(size.x) * size_t(size.y), color);
    const std::vector<float> depths(colors.size(), depth);
    EXPECT_TRUE(frame->pasteColorRegion("beauty", all, colors.data(), -1));
    EXPECT_TRUE(frame->pasteFloatRegion("Z", all, depths.data(), -1));
    return frame;
}

std::vector<Color> readBeauty(kx::Frame& frame) {
    const Vec2<int> size = frame.getResolution();
    // Filled with -9, a value no test expects, so pixels the read did not fill fail the
    // comparisons.
    std::vector<Color> pixels(size_t(size.x) * size_t(size.y), Color(-9, -9, -9, -9));
    EXPECT_TRUE(frame.readColorRegion("beauty", makeRegion(0, 0, size.x, size.y), pixels.data(), -1));
    return pixels;
}

// Draws one disc of radius 0.5 at pixel (10, 10). It touches only that pixel and its left, upper
// and upper left neighbours, because the end column and row are exclusive.
TEST(FastDOF, DiscWeightsFollowTheCoverageOfEachPixel) {
    const Vec2<int> size(20, 20);
    kx::LinearMemoryLayerT<Color> sums("sums", size);
    kx::LinearMemoryLayerT<float> weights("weights", size);
    const std::vector<Color> zeroColors(400, Color(0, 0, 0, 0));
    const std::vector<float> zeros(400, 0.0f);
    const kx::Region all = makeRegion(0, 0, 20, 20);
    // The caches add to what the layers hold, so both layers must start at zero.
    sums.pasteRegion(all, zeroColors.data(), -1);
    weights.pasteRegion(all, zeros.data(), -1);
    {
        FastDOF::AccumulationCache sumCache(sums, 5000000, 6);
        FastDOF::WeightCache weightCache(weights, 5000000, 6);
        FastDOF::drawCircle(10, 10, 0.5f, Color(1, 2, 3, 4), sumCache, weightCache, all);
        // The flush brings the cached values into the layers; the reads below depend on it.
        EXPECT_TRUE(sumCache.flush());
        EXPECT_TRUE(weightCache.flush());
    }
    std::vector<float> w(400, -1.0f);
    weights.readRegion(all, w.data(), -1);
    // The weight of a fully covered pixel: 1 / (0.7854 + 3) = 0.26417. The side neighbours get
    // half of it, about 0.1321, and the diagonal one sqrt(0.125) = 0.3536 of it, about 0.0934.
    const float b = 1.0f / float(0.25 * 3.141592653589793 + 1.0 + 2.0);
    struct Case {
        int x, y;
        float weight;
    };
    const Case cases[] = {
        {10, 10, b},                       // inside
        {9, 10, 0.5f * b},                 // half covered
        {10, 9, 0.5f * b},
        {9, 9, std::sqrt(0.125f) * b},     // the diagonal corner
        {11, 10, 0.0f},                    // the exclusive end column
        {10, 11, 0.0f},
        {8, 10, 0.0f},
    };
    EXPECT_NEAR(b, 0.26417f, 1e-5f);
    float total = 0.0f;
    for (const Case& c : cases) EXPECT_FLOAT_EQ(w[size_t(c.y) * 20 + size_t(c.x)], c.weight) << c.x << ", " << c.y;
    // Summing the 400 pixels catches weight at places the table does not list. The expected total
    // is 2.3536 * 0.26417, about 0.6217.
    for (float v : w) total += v;
    EXPECT_FLOAT_EQ(total, b * (1.0f + 0.5f + 0.5f + std::sqrt(0.125f)));
    Color centre;
    sums.readRegion(makeRegion(10, 10, 11, 11), &centre, -1);
    // With a single disc the sum is just colour times weight: 3 * 0.26417, about 0.7925.
    EXPECT_FLOAT_EQ(centre.b, 3.0f * b);

    // Infinite and NaN radii draw nothing.
    {
        FastDOF::AccumulationCache sumCache(sums, 5000000, 6);
        FastDOF::WeightCache weightCache(weights, 5000000, 6);
        // Centred on (3, 3), which the first disc did not touch, so a weight still at 0 shows that
        // neither call drew there.
        FastDOF::drawCircle(3, 3, INFINITY, Color(1, 1, 1, 1), sumCache, weightCache, all);
        FastDOF::drawCircle(3, 3, NAN, Color(1, 1, 1, 1), sumCache, weightCache, all);
        EXPECT_TRUE(weightCache.flush());
    }
    weights.readRegion(all, w.data(), -1);
    EXPECT_EQ(w[3 * 20 + 3], 0.0f);
}

TEST(PostDepthOfField, PixelsInFocusKeepTheirColourAndTheResultTakesTheLayersName) {
    auto frame = dofFrame(Vec2<int>(70, 9), Color(0.25f, 0.5f, 0.75f, 1.0f), kFocus);
    kx::PostDepthOfField dof(kFStop, kFocus, kFovY, Vec2<int>(70, 9));
    EXPECT_EQ(dof.name, "PostDepthOfField");
    ProgressIO io;
    ASSERT_TRUE(dof.execute(*frame, makeRegion(0, 0, 70, 9), "beauty", {}, io));
    // The comparison is exact: at the focus distance the circle of confusion is 0, and no rounding
    // from blending may creep in.
    for (const Color& c : readBeauty(*frame)) {
        EXPECT_EQ(c.g, 0.5f);
        EXPECT_EQ(c.a, 1.0f);
    }
    // Only the colour and depth layers may remain: the result has taken over the name beauty, and
    // neither working layer is left.
    EXPECT_EQ(frame->getLayers().size(), 2u);
    EXPECT_EQ(frame->getLayer("beauty_2DDOF"), nullptr);
    EXPECT_EQ(frame->getLayer("beauty_2DDOF_fix"), nullptr);
    EXPECT_EQ(io.labels, (std::vector<std::string>{"Calculating Depth Of Field", "Finalizing Depth Of Field"}));
    EXPECT_EQ(io.begun, 2);
    EXPECT_EQ(io.ended, 2);
}

TEST(PostDepthOfField, BackgroundIsBlurredAtTheGreatestDepth) {
    kx::PostDepthOfField dof(kFStop, kFocus, kFovY, Vec2<int>(16, 12));
    // For 12 rows this is tan(0.5) * 0.5 / 12, about 0.02276. The circle for depth -1 is then (11
    // / 8) / 0.02276, about 60, far larger than the 16 x 12 frame.
    EXPECT_EQ(dof.getPixelScale(), std::tan(kFovY) * 0.5f / 12.0f) << "the tangent of the full angle";
    EXPECT_FLOAT_EQ(dof.circleOfConfusion(-1.0f), std::fabs((-1.0f - kFocus) / (-4.0f * kFStop)) / dof.getPixelScale());
    EXPECT_EQ(dof.circleOfConfusion(kFocus), 0.0f);

    // A frame without geometry: one colour, blurred with coc(-1), stays that colour.
    auto frame = dofFrame(Vec2<int>(16, 12), Color(0.2f, 0.4f, 0.6f, 1.0f), -1.0f);
    ProgressIO io;
    ASSERT_TRUE(dof.execute(*frame, makeRegion(0, 0, 16, 12), "beauty", {}, io));
    for (const Color& c : readBeauty(*frame)) {
        EXPECT_NEAR(c.r, 0.2f, 1e-5f);
        EXPECT_NEAR(c.b, 0.6f, 1e-5f);
        EXPECT_NEAR(c.a, 1.0f, 1e-5f);
    }
}

TEST(PostDepthOfField, ARegionBlursOnlyInsideItAndLeavesZerosOutside) {
    auto frame = dofFrame(Vec2<int>(10, 8), Color(1, 1, 1, 1), 3.0f); // far out of focus
    kx::PostDepthOfField dof(kFStop, kFocus, kFovY, Vec2<int>(10, 8));
    // Makes sure the blur is wider than the region; with small discs the test could pass without
    // showing that they are clipped at the region's edge.
    ASSERT_GT(dof.circleOfConfusion(3.0f), 4.0f);
    ProgressIO io;
    ASSERT_TRUE(dof.execute(*frame, makeRegion(2, 3, 6, 5), "beauty", {}, io));
    const std::vector<Color> pixels = readBeauty(*frame);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            // The end column and row are exclusive, so only columns 2 to 5 of rows 3 and 4 count
            // as inside. The pixels outside were white before and are 0 afterwards, because the
            // result replaces the whole layer.
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
            // Discs stay in the region, so the normalised white stays white.
            EXPECT_NEAR(pixels[size_t(y) * 10 + size_t(x)].r, inside ? 1.0f : 0.0f, 1e-5f) << x << ", " << y;
        }
    // The region ends at row 5: every row of the three passes reports, and
    // the two blur passes end together at 1.
    EXPECT_EQ(io.progress, (std::vector<float>{0.3f, 0.4f, 0.8f, 0.9f, 1.0f, 0.6f, 0.8f, 1.0f}));
}

// Four ways to fail: no depth layer, no source layer, an abort and an incomplete result. In each
// the pass returns false, and where the source exists and is read back, its pixels are unchanged.
TEST(PostDepthOfField, FailuresLeaveTheColourLayerAlone) {
    const Color color(0.1f, 0.2f, 0.3f, 1.0f);
    kx::PostDepthOfField dof(kFStop, kFocus, kFovY, Vec2<int>(4, 4));
    {
        kx::Frame frame(Vec2<int>(4, 4));
        ASSERT_TRUE(frame.addLayer(new kx::LinearMemoryLayerT<Color>("beauty", Vec2<int>(4, 4))));
        ProgressIO io;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(dof.execute(frame, makeRegion(0, 0, 4, 4), "beauty", {}, io));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR]    Depth layer is invalid for post Depth Of Field\n");
        // A missing depth layer is noticed before a working layer is added to the frame.
        EXPECT_EQ(frame.getLayers().size(), 1u);
    }
    {
        auto frame = dofFrame(Vec2<int>(4, 4), color, 3.0f);
        ProgressIO io;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(dof.execute(*frame, makeRegion(0, 0, 4, 4), "gloss", {}, io));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR]    Source layer is invalid for post Depth Of Field\n");
    }
    {
        // An abort after the first row keeps the partial sums beside the source.
        auto frame = dofFrame(Vec2<int>(4, 4), color, 3.0f);
        ProgressIO io;
        // The abort comes at the first poll and is not asked about again, hence one poll in total;
        // the open progress span is still closed.
        io.abortAtPoll = 1;
        EXPECT_FALSE(dof.execute(*frame, makeRegion(0, 0, 4, 4), "beauty", {}, io));
        EXPECT_NE(frame->getColorLayer("beauty_2DDOF"), nullptr);
        // Pixel 5 of the 4 x 4 frame is (1, 1), and it must still have the green of the source
        // colour.
        EXPECT_EQ(readBeauty(*frame)[5].g, 0.2f);
        EXPECT_EQ(io.polls, 1);
        EXPECT_EQ(io.ended, 1);
    }
    {
        // A result whose storage lost pixels does not replace the source.
        auto frame = dofFrame(Vec2<int>(4, 4), color, 3.0f);
        // Added under the working layer's name before the run, so the pass takes this layer for
        // its result and finds pixels reported lost at the end.
        ASSERT_TRUE(frame->addLayer(new LossyColorLayer("beauty_2DDOF", Vec2<int>(4, 4))));
        ProgressIO io;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(dof.execute(*frame, makeRegion(0, 0, 4, 4), "beauty", {}, io));
        EXPECT_NE(testing::internal::GetCapturedStdout().find(
                      "[ERROR]    Post Depth Of Field result is incomplete, layer beauty is kept"),
                  std::string::npos);
        EXPECT_EQ(readBeauty(*frame)[5].g, 0.2f);
        // As after an abort, the rejected result stays in the frame under its working name.
        EXPECT_NE(frame->getLayer("beauty_2DDOF"), nullptr);
    }
}

} // namespace

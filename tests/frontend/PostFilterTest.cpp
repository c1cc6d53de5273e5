/*
 * Runs the premultiply filter through a post filter command on frames small enough to work out by
 * hand, and drives the per-pixel loop directly with a filter that only counts. The command tests
 * paste known pixels, execute, then read the layer back under its original name, because a
 * successful run puts the result in the source's place. Failure tests check the return value, the
 * captured log or the layers left in the frame. A shared test IO object records labels and spans
 * and carries the abort flag, so its counts add up over the runs that use it.
 */
#include "frame/post/PremultiplyFilter.h"

#include "core/Log.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/PostFilterCommand.h"

#include "FrontEndTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// At alpha 0.5 this background contributes 0.1 to red and blue and 0.2 to green. Green differs so
// that mixing it up with another channel changes the expected values.
const kx::Color kBackground(0.2f, 0.4f, 0.2f, 0.0f);

TEST(PremultiplyFilter, DividesColourLayersByAlphaAboveTheThreshold) {
    kx::Frame frame(kx::Vec2<int>(4, 1));
    ASSERT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<kx::Color>("beauty", kx::Vec2<int>(4, 1), {64, 64})));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const kx::Color pixels[4] = {kx::Color(0.4f, 0.3f, 0.2f, 0.5f), kx::Color(0.3f, 0.3f, 0.3f, 0.25f),
                                 kx::Color(0.7f, 0.1f, 0.1f, 0.0f), kx::Color(0.1f, 0.2f, 0.3f, nan)};
    ASSERT_TRUE(frame.pasteColorRegion("beauty", kx::Region{0, 0, 4, 1, true}, pixels, -1));

    fetest::TestIO io;
    fetest::WaitingObserver observer(io);
    // The threshold equals the second pixel's alpha. 0.25 is exact in binary floating point, so
    // that pixel really tests equality and not a rounded neighbour.
    kx::PostFilterCommand command(std::make_unique<kx::PremultiplyFilter>("beauty", 0.25f, kBackground));
    EXPECT_EQ(command.getName(), "Post Filter");
    EXPECT_EQ(command.getMessageType(), kx::BENCH);
    ASSERT_TRUE(command.execute(frame, {&observer}, io));

    // (c - background x (1 - a)) / a for alpha 0.5; alpha at the threshold,
    // zero or NaN is copied.
    kx::Color out[4];
    ASSERT_TRUE(frame.readColorRegion("beauty", kx::Region{0, 0, 4, 1, true}, out, -1));
    // Red works out as (0.4 - 0.2 x 0.5) / 0.5 = 0.6.
    EXPECT_FLOAT_EQ(out[0].r, (0.4f - 0.1f) * 2.0f);
    EXPECT_FLOAT_EQ(out[0].g, (0.3f - 0.2f) * 2.0f);
    EXPECT_FLOAT_EQ(out[0].b, (0.2f - 0.1f) * 2.0f);
    EXPECT_FLOAT_EQ(out[0].a, 0.5f);
    EXPECT_FLOAT_EQ(out[1].r, 0.3f);
    EXPECT_FLOAT_EQ(out[1].a, 0.25f);
    EXPECT_FLOAT_EQ(out[2].r, 0.7f);
    EXPECT_FLOAT_EQ(out[3].b, 0.3f);
    // NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(out[3].a));

    // The result is attached as "beauty_premultiply" and ends up under the source's name. One
    // layer therefore remains and the working name is gone, though the observer saw it.
    EXPECT_EQ(frame.getLayers().size(), 1u);
    EXPECT_EQ(frame.getLayer("beauty_premultiply"), nullptr);
    EXPECT_EQ(observer.attached, std::vector<std::string>{"beauty_premultiply"});
    EXPECT_EQ(io.getLabels(), std::vector<std::string>{"Post Filtering"});
}

TEST(PremultiplyFilter, WorksOnEachFourChannelGroupOfCustomFloatLayers) {
    kx::Frame frame(kx::Vec2<int>(2, 2));
    // Six channels make one full group, 0 to 3 with alpha in channel 3, and a remainder of two
    // channels that has no alpha of its own.
    ASSERT_TRUE(frame.addLayer(new kx::LinearMemoryLayerCF("wide", kx::Vec2<int>(2, 2), 6)));
    std::vector<float> pixels;
    for (int p = 0; p < 4; ++p) {
        const float more[6] = {0.4f, 0.6f, 0.2f, 0.5f, 0.9f, 0.7f};
        pixels.insert(pixels.end(), more, more + 6);
    }
    ASSERT_TRUE(frame.pasteCustomFloatRegion("wide", kx::Region{0, 0, 2, 2, true}, pixels.data(), -1));

    fetest::TestIO io;
    kx::PostFilterCommand command(std::make_unique<kx::PremultiplyFilter>("wide", 0.0f, kBackground));
    ASSERT_TRUE(command.execute(frame, {}, io));
    // Looked up by name after the run, since the layer now called "wide" need not be the object
    // added above.
    kx::CustomFloatLayer* result = frame.getCustomFloatLayer("wide");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getNumChannels(), 6);
    // Four pixels of six channels. The -1 fill matches no expected value, so a channel that is
    // never written fails the checks.
    std::vector<float> out(24, -1.0f);
    result->readRegion(kx::Region{0, 0, 2, 2, true}, out.data(), -1);
    for (int p = 0; p < 4; ++p) {
        const float* pixel = &out[static_cast<size_t>(p) * 6];
        EXPECT_FLOAT_EQ(pixel[0], (0.4f - 0.1f) * 2.0f);
        EXPECT_FLOAT_EQ(pixel[1], (0.6f - 0.2f) * 2.0f);
        EXPECT_FLOAT_EQ(pixel[3], 0.5f);
        // The short second group reads alpha 1 and passes unchanged.
        EXPECT_FLOAT_EQ(pixel[4], 0.9f);
        EXPECT_FLOAT_EQ(pixel[5], 0.7f);
    }
}

TEST(PremultiplyFilter, MissingSourceFailsTheCommand) {
    kx::Frame frame(kx::Vec2<int>(2, 2));
    fetest::TestIO io;
    kx::PostFilterCommand command(std::make_unique<kx::PremultiplyFilter>("beauty", 0.0f, kBackground));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(command.execute(frame, {}, io));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Source layer beauty not found in premultiply filter"), std::string::npos);
    // A failed command must not leave a partly made result layer behind.
    EXPECT_TRUE(frame.getLayers().empty());
}

TEST(PremultiplyFilter, CachesHoldThreeRowsOfTilesWithinTheirLimits) {
    struct Case {
        int32_t width;
        uint32_t budget;
    };
    // Three rows of 64-pixel tiles at 16 bytes a pixel: width 4096 needs 3 x 64 x 4096 x 16 =
    // 12582912. Width 640 needs 1966080 and is raised to the lower limit; width 100000 needs
    // 307200000 and is cut to the upper one.
    const Case cases[] = {{0, 5000000}, {640, 5000000}, {4096, 12582912}, {100000, 100000000}};
    for (const Case& c : cases) EXPECT_EQ(kx::PremultiplyFilter::cacheBudgetFor(c.width), c.budget) << c.width;
}

TEST(PremultiplyFilter, TheResultReachesObserversTileByTile) {
    // 130 x 10 pixels are three 64 x 64 tiles, whatever the row count.
    kx::Frame frame(kx::Vec2<int>(130, 10));
    ASSERT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<kx::Color>("beauty", kx::Vec2<int>(130, 10), {64, 64})));
    const std::vector<kx::Color> pixels(1300, kx::Color(0.3f, 0.3f, 0.3f, 0.5f));
    ASSERT_TRUE(frame.pasteColorRegion("beauty", kx::Region{0, 0, 130, 10, true}, pixels.data(), -1));
    fetest::TestIO io;
    fetest::WaitingObserver observer(io);
    kx::PostFilterCommand command(std::make_unique<kx::PremultiplyFilter>("beauty", 0.0f, kx::Color(0, 0, 0, 0)));
    ASSERT_TRUE(command.execute(frame, {&observer}, io));
    EXPECT_EQ(observer.regions.load(), 3);
    kx::Color last;
    // The upper bounds are exclusive, so this reads the single pixel (129, 9), in the last tile,
    // which is only two pixels wide.
    ASSERT_TRUE(frame.readColorRegion("beauty", kx::Region{129, 9, 130, 10, true}, &last, -1));
    EXPECT_FLOAT_EQ(last.r, 0.6f);
}

// A colour layer whose storage lost pixels.
class LossyColorLayer final : public kx::TiledMemoryLayerT<kx::Color> {
public:
    using TiledMemoryLayerT::TiledMemoryLayerT;
    [[nodiscard]] bool hasLostPixels() const override { return true; }
};

TEST(PremultiplyFilter, AResultThatLostPixelsDoesNotReplaceTheSource) {
    kx::Frame frame(kx::Vec2<int>(4, 4));
    ASSERT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<kx::Color>("beauty", kx::Vec2<int>(4, 4), {64, 64})));
    // Occupies the name the filter gives its result, so the layer found under that name reports
    // lost pixels.
    ASSERT_TRUE(frame.addLayer(new LossyColorLayer("beauty_premultiply", kx::Vec2<int>(4, 4), {64, 64})));
    fetest::TestIO io;
    kx::PostFilterCommand command(std::make_unique<kx::PremultiplyFilter>("beauty", 0.0f, kBackground));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(command.execute(frame, {}, io));
    (void)testing::internal::GetCapturedStdout();
    EXPECT_NE(frame.getLayer("beauty"), nullptr);
    EXPECT_NE(frame.getLayer("beauty_premultiply"), nullptr);
}

// Counts pixels; fails at one of them when asked.
class CountingFilter final : public kx::PostFilter {
public:
    bool init(kx::Frame&, const std::vector<kx::LayerObserver*>&) override { return true; }
    bool process(int32_t x, int32_t y) override {
        // Counted before the failure test, so the failing pixel is included in the total.
        ++pixels;
        return !(x == failX && y == failY);
    }
    bool finish(kx::Frame&, const std::vector<kx::LayerObserver*>&) override { return true; }

    int pixels = 0;
    // -1 lies outside a region that starts at 0, so by default no pixel fails.
    int failX = -1;
    int failY = -1;
};

TEST(RunPostFilter, StopsAtAFailingPixelOrACancellation) {
    const kx::Region region{0, 0, 5, 4, true};
    fetest::TestIO io;
    CountingFilter all;
    EXPECT_TRUE(kx::runPostFilter(region, all, io));
    EXPECT_EQ(all.pixels, 20);

    CountingFilter failing;
    failing.failX = 1;
    failing.failY = 2;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kx::runPostFilter(region, failing, io));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[ERROR]    Error executing postfilter at pixel (1, 2)"), std::string::npos);
    // Two full rows of five, then x = 0 and x = 1 of row 2, make 12: pixels run along x first and
    // nothing follows the failure.
    EXPECT_EQ(failing.pixels, 12);
    // Every span begun is ended, a failed one too.
    EXPECT_EQ(io.spans.load(), 2);
    EXPECT_EQ(io.ends.load(), 2);

    // A cancellation is seen after the row in progress.
    io.aborted = true;
    CountingFilter cancelled;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kx::runPostFilter(region, cancelled, io));
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[PROGRESS] Post filtering aborted"), std::string::npos);
    // The flag was up before the run began, yet the first row of five is still completed.
    EXPECT_EQ(cancelled.pixels, 5);
}

} // namespace

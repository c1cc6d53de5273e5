// The progressive renderer: its passes by the prepass sample rates, the
// labels, the barrier between passes on several threads, the blocks each
// pass fills, and an abort while threads wait at the barrier.
#include "sampling/ProgressiveRenderer.h"

#include "config/AASettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "frame/Frame.h"
#include "frame/TiledMemoryLayerT.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "sampling/ImageSample.h"
#include "shading/interfaces/RenderPass.h"

#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(ProgressivePasses, StepsAndCountsFromTheRates) {
    struct Case {
        int minRate;
        int maxRate;
        int finest;
        int initial;
        int labelled;
        int run;
    };
    const Case cases[] = {
        {-3, 0, 1, 8, 4, 4}, {-2, -1, 2, 4, 2, 2}, {0, 0, 1, 1, 1, 1},
        {1, 3, 1, 4, 3, 3},  {-2, 1, 1, 4, 4, 3},  {2, -1, 2, 2, 4, 1}, // min above max: one pass at the finest step
    };
    for (const Case& c : cases) {
        const kx::ProgressivePasses p = kx::ProgressivePasses::fromRates(c.minRate, c.maxRate);
        EXPECT_EQ(p.finestStep, c.finest) << c.minRate << " " << c.maxRate;
        EXPECT_EQ(p.initialStep, c.initial) << c.minRate << " " << c.maxRate;
        EXPECT_EQ(p.passCount, c.labelled) << c.minRate << " " << c.maxRate;
        EXPECT_EQ(p.runCount(), c.run) << c.minRate << " " << c.maxRate;
    }
}

// Rates far out of range are clamped, with a warning, so that every step
// still fits an int.
TEST(ProgressivePasses, ExtremeRatesAreClamped) {
    kx::ProgressivePasses p;
    const std::string printed =
        testsupport::captureOutput([&] { p = kx::ProgressivePasses::fromRates(-1000000, 2000000000); });
    EXPECT_EQ(p.finestStep, 1);
    EXPECT_EQ(p.initialStep, 1 << 15);
    EXPECT_EQ(p.passCount, 31);
    EXPECT_EQ(testsupport::countOf(printed, "[WARNING]"), 2) << printed;
}

class BeautyPass final : public kx::RenderPass {
public:
    BeautyPass() : RenderPass("beauty") {}
    void evaluate(kx::ShaderContext&, const kx::SurfaceShaderInterface*, kx::Color& out) const override {
        out = colorBlack;
    }
};

class MissGenerator final : public kx::SampleGenerator {
public:
    bool generate(const kx::ImageSample& sample, kx::Ray& ray, kx::Intersection&, kx::RayHit&,
                  kx::RenderContext&) override {
        ray.origin = kx::Vec3<float>(sample.x, sample.y, 0.0f);
        return true;
    }
};

class RecordingIO final : public kx::RenderIOInterface {
public:
    bool isAborted() override { return abort.load(); }
    void setLabel(const std::string& text) override {
        std::lock_guard<std::mutex> guard(mutex);
        labels.push_back(text);
    }
    void beginProgress() override {}
    void endProgress() override {}
    void setProgress(float) override {}

    std::atomic<bool> abort{false};
    std::mutex mutex;
    std::vector<std::string> labels;
};

// Shades each sample with (x, y, passes finished so far, 1) and records
// which pass (by passFinished calls so far) shaded which position.
class PassRecorder final : public kx::ProgressiveRenderer {
public:
    PassRecorder(const kx::GISettingsBase* gi, RecordingIO* abortAfterFirst = nullptr)
        : ProgressiveRenderer(kx::AASettings(), nullptr, nullptr, "Test prepass", gi), abortIO(abortAfterFirst) {}

    void shadeSample(kx::ShaderContext& context, float* out) override {
        const int pass = finished.load();
        const float x = context.ray->origin.x;
        const float y = context.ray->origin.y;
        {
            std::lock_guard<std::mutex> guard(mutex);
            positions[pass].emplace_back(x, y);
        }
        out[0] = x;
        out[1] = y;
        out[2] = static_cast<float>(pass);
        out[3] = 1.0f;
        if (abortIO) abortIO->abort = true;
    }
    void passFinished() override { finished.fetch_add(1); }

    std::atomic<int> finished{0};
    RecordingIO* abortIO;
    std::mutex mutex;
    std::map<int, std::vector<std::pair<float, float>>> positions;
};

struct Rig {
    Rig(int width, int height, int tile) {
        frameSettings.resolution.set(kx::Vec2<int>(width, height));
        frameSettings.regionTopRight.set(kx::Vec2<int>(width, height));
        frameSettings.tileSize.set(kx::Vec2<int>(tile, tile));
        frame = std::make_unique<kx::Frame>(kx::Vec2<int>(width, height));
        EXPECT_TRUE(frame->addLayer(
            new kx::TiledMemoryLayerT<kx::Color>("beauty", kx::Vec2<int>(width, height), kx::Vec2<int>(64, 64))));
    }
    void render(kx::ProgressiveRenderer& renderer, unsigned threads, int minRate, int maxRate) {
        gi.prepassMinSampleRate.set(minRate);
        gi.prepassMaxSampleRate.set(maxRate);
        frameSettings.renderThreads.set(threads);
        kx::RenderContext context({.renderPass = &pass, .frameSettings = &frameSettings});
        renderer.render(*frame, context, &generator, &io);
    }
    [[nodiscard]] kx::Color pixel(int x, int y) const {
        kx::Color c;
        EXPECT_TRUE(frame->readColorRegion("beauty", kx::Region{x, y, x + 1, y + 1, true}, &c, -1));
        return c;
    }

    kx::GISettings gi;
    kx::FrameSettings frameSettings;
    BeautyPass pass;
    MissGenerator generator;
    RecordingIO io;
    std::unique_ptr<kx::Frame> frame;
};

// On one and on several threads every pass shades one sample per block of
// its step, all before the pass is finished (no pass starts while another
// still renders), labels count "pass k of 4", and the last pass leaves
// every pixel its own sample.
TEST(ProgressiveRenderer, PassesMeetAtTheBarrierOnAnyThreadCount) {
    for (const unsigned threads : {1u, 3u, 8u}) {
        Rig rig(24, 16, 8);
        PassRecorder renderer(&rig.gi);
        rig.render(renderer, threads, -3, 0);
        EXPECT_EQ(renderer.finished.load(), 4) << threads;
        const std::vector<std::string> expected = {"Test prepass (pass 1 of 4)", "Test prepass (pass 2 of 4)",
                                                   "Test prepass (pass 3 of 4)", "Test prepass (pass 4 of 4)"};
        EXPECT_EQ(rig.io.labels, expected) << threads;
        const int steps[] = {8, 4, 2, 1};
        for (int pass = 0; pass < 4; ++pass) {
            const auto& shaded = renderer.positions[pass];
            const int step = steps[pass];
            EXPECT_EQ(shaded.size(), static_cast<size_t>(24 * 16 / (step * step))) << threads << " pass " << pass;
            std::set<std::pair<float, float>> distinct(shaded.begin(), shaded.end());
            EXPECT_EQ(distinct.size(), shaded.size()) << threads << " pass " << pass;
            for (const auto& [x, y] : shaded) {
                EXPECT_EQ(static_cast<int>(x) % step, step / 2) << threads << " pass " << pass;
                EXPECT_EQ(static_cast<int>(y) % step, step / 2) << threads << " pass " << pass;
            }
        }
        EXPECT_EQ(renderer.positions.count(4), 0u) << "nothing shaded after the last pass";
        for (int y = 0; y < 16; y += 5)
            for (int x = 0; x < 24; x += 7) {
                EXPECT_EQ(rig.pixel(x, y).r, static_cast<float>(x)) << threads;
                EXPECT_EQ(rig.pixel(x, y).b, 3.0f) << threads;
            }
    }
}

// A finest step of 2 leaves 2 x 2 blocks of one sample each.
TEST(ProgressiveRenderer, FinestStepTwoLeavesBlocksOfTwo) {
    Rig rig(8, 6, 8);
    PassRecorder renderer(&rig.gi);
    rig.render(renderer, 2, -2, -1);
    EXPECT_EQ(renderer.finished.load(), 2);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(rig.pixel(x, y).r, static_cast<float>((x & ~1) + 1)) << x << " " << y;
            EXPECT_EQ(rig.pixel(x, y).g, static_cast<float>((y & ~1) + 1)) << x << " " << y;
        }
}

// A 5 x 3 tile at step 4: two samples, the first filling columns 0 to 3,
// the second column 4, both over all three rows.
TEST(ProgressiveRenderer, PartialBlocksFillOnlyTheTile) {
    Rig rig(5, 3, 8);
    PassRecorder renderer(&rig.gi);
    rig.render(renderer, 1, -2, -2);
    ASSERT_EQ(renderer.positions[0].size(), 2u);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(rig.pixel(x, y).r, 2.0f);
        EXPECT_EQ(rig.pixel(4, y).r, 6.0f);
    }
}

// No render threads set: the barrier still has its one thread.
TEST(ProgressiveRenderer, ThreadCountZeroRendersOnOneThread) {
    Rig rig(8, 8, 8);
    PassRecorder renderer(&rig.gi);
    rig.render(renderer, 0, -1, 0);
    EXPECT_EQ(renderer.finished.load(), 2);
    EXPECT_EQ(renderer.positions[1].size(), 64u);
}

// One tile and four threads: three threads wait at the barrier while the
// fourth shades and aborts; the render ends without a hang, and no later
// pass starts.
TEST(ProgressiveRenderer, AbortWakesThreadsWaitingAtTheBarrier) {
    Rig rig(8, 8, 8);
    PassRecorder renderer(&rig.gi, &rig.io);
    rig.render(renderer, 4, -3, 0);
    EXPECT_LE(renderer.finished.load(), 1);
    EXPECT_EQ(renderer.positions.count(1), 0u);
    EXPECT_EQ(rig.io.labels.front(), "Test prepass (pass 1 of 4)");
}

TEST(ProgressiveRenderer, WithoutSettingsNothingIsRendered) {
    Rig rig(8, 8, 8);
    PassRecorder renderer(nullptr);
    const std::string printed = testsupport::captureOutput([&] { rig.render(renderer, 2, -1, 0); });
    EXPECT_NE(printed.find("[ERROR]"), std::string::npos) << printed;
    EXPECT_TRUE(renderer.positions.empty());
}

} // namespace

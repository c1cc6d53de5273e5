/*
 * Checks the views that let a many-channel float layer be used as a colour layer, and the reverse.
 * A test fills a recording layer with values that encode their position, wraps it in an adaptor by
 * pointer, then reads or pastes through the adaptor and inspects the recording layer itself. The
 * adaptors hold no pixels of their own in these checks, so a paste shows up directly in the
 * source. The RW variants write through; the others report an error and leave the source alone.
 */
#include "frame/CFFromColorLayer.h"
#include "frame/ColorFromCFLayer.h"

#include "core/Log.h"
#include "FrameTestSupport.h"
#include "RecordingLayers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kx::Color;
using kx::makeRegion;
using kx::Vec2;
using kxtest::RecordingCFLayer;
using kxtest::RecordingLayer;

// Channel c of pixel (x, y) holds 100 y + 10 x + c.
void fillChannels(RecordingCFLayer& layer) {
    const Vec2<int> r = layer.getResolution();
    for (int y = 0; y < r.y; ++y)
        for (int x = 0; x < r.x; ++x)
            for (int c = 0; c < layer.getNumChannels(); ++c) layer.pixel(x, y)[c] = float(100 * y + 10 * x + c);
}

// The window starts at firstChannel and spans four channels. With 6 channels from 4, red and green
// come from channels 4 and 5 (114, 115), blue would be channel 6 and reads 0, and alpha would be
// channel 7 and reads 1. Only the 8-channel case has a real channel behind alpha, hence 117.
TEST(ColorFromCFLayer, ShowsAWindowOfChannelsWithMissingOnesAsZeroAndAlphaOne) {
    struct Case {
        int channels;
        int firstChannel;
        float expected[4]; // at pixel (1, 1)
    };
    const Case cases[] = {
        {3, 0, {110, 111, 112, 1}},
        {3, 2, {112, 0, 0, 1}},
        {8, 4, {114, 115, 116, 117}},
        {6, 4, {114, 115, 0, 1}},
    };
    for (const Case& c : cases) {
        RecordingCFLayer source("wide", Vec2<int>(3, 2), c.channels);
        fillChannels(source);
        kx::ColorFromCFLayer view("temp", &source, c.firstChannel);
        EXPECT_EQ(view.getResolution(), Vec2<int>(3, 2));
        EXPECT_EQ(view.getType(), kx::LayerType::Color);
        std::vector<Color> out(6);
        view.readRegion(makeRegion(0, 0, 3, 2), out.data(), -1);
        // Rows are packed three pixels wide, so pixel (1, 1) sits at 1 * 3 + 1 = 4.
        const Color& p = out[4];
        EXPECT_EQ(std::vector<float>({p.r, p.g, p.b, p.a}),
                  std::vector<float>(c.expected, c.expected + 4))
            << c.channels << " channels from " << c.firstChannel;
    }
}

TEST(ColorFromCFLayer, ReadsWithAWideStrideLeaveTheGapsAlone) {
    RecordingCFLayer source("wide", Vec2<int>(4, 4), 4);
    fillChannels(source);
    kx::ColorFromCFLayer view("temp", &source, 0);
    std::vector<Color> out(3 * 5, Color(-1, -1, -1, -1));
    // The region is two pixels wide but rows start five pixels apart, so three pixels after each
    // row belong to the caller. Row 0 of the buffer is layer row 1, whose first red value is 100 +
    // 10 = 110.
    view.readRegion(makeRegion(1, 1, 3, 4), out.data(), 5);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(out[size_t(row) * 5].r, float(100 * (row + 1) + 10));
        EXPECT_EQ(out[size_t(row) * 5 + 1].r, float(100 * (row + 1) + 20));
        for (int gap = 2; gap < 5; ++gap) EXPECT_EQ(out[size_t(row) * 5 + size_t(gap)].r, -1.0f);
    }
}

TEST(ColorFromCFLayerRW, WritesOnlyTheChannelsOfItsWindow) {
    struct Case {
        int channels;
        int firstChannel;
        std::vector<float> expected; // pixel (0, 0) after pasting (-1, -2, -3, -4)
    };
    // A paste must stay inside the window and inside the layer. With 5 channels from 2, red, green
    // and blue land in channels 2 to 4, while alpha would need channel 5; channels 0 and 1 keep
    // their filled values.
    const Case cases[] = {
        {8, 4, {0, 1, 2, 3, -1, -2, -3, -4}},
        {5, 2, {0, 1, -1, -2, -3}}, // alpha has no channel and is ignored
        {4, 0, {-1, -2, -3, -4}},
    };
    for (const Case& c : cases) {
        RecordingCFLayer target("wide", Vec2<int>(2, 1), c.channels);
        fillChannels(target);
        kx::ColorFromCFLayerRW view("temp", &target, c.firstChannel);
        const Color pixels[2] = {Color(-1, -2, -3, -4), Color(-1, -2, -3, -4)};
        view.pasteRegion(makeRegion(0, 0, 2, 1), pixels, -1);
        EXPECT_EQ(std::vector<float>(target.pixel(0, 0), target.pixel(0, 0) + c.channels), c.expected);
        // Channel 0 of the second pixel started as 10 and changes only when the window begins at
        // channel 0.
        EXPECT_EQ(target.pixel(1, 0)[0], c.firstChannel == 0 ? -1.0f : 10.0f);
    }
}

// A paste through the view is a change of the target, so the notification carries the target's
// name and its custom-float type. An observer registered on the view gets its attach call but
// hears nothing of the paste; code that wants to follow the pixels has to observe the target.
TEST(ColorFromCFLayerRW, TheTargetNotifiesItsObserversAndTheAdaptorNone) {
    kxtest::CallLog targetLog, viewLog;
    kxtest::RecordingObserver targetObserver(targetLog), viewObserver(viewLog);
    RecordingCFLayer target("wide", Vec2<int>(2, 2), 4);
    target.addObserver(&targetObserver);
    kx::ColorFromCFLayerRW view("temp", &target, 0);
    view.addObserver(&viewObserver);
    const Color pixel(1, 2, 3, 4);
    view.pasteRegion(makeRegion(1, 1, 2, 2), &pixel, -1);
    EXPECT_EQ(targetLog.slots(), (std::vector<std::string>{"attach", "notifyCustomFloat"}));
    EXPECT_EQ(targetLog.all().back().layerName, "wide");
    EXPECT_EQ(viewLog.slots(), std::vector<std::string>{"attach"});
    EXPECT_EQ(target.pixel(1, 1)[3], 4.0f);
    view.removeObserver(&viewObserver);
    target.removeObserver(&targetObserver);
}

TEST(CFFromColorLayer, ShowsColoursAsFourChannelsAndWritesThemBack) {
    RecordingLayer<Color> source("beauty", Vec2<int>(2, 2), Color(0.1f, 0.2f, 0.3f, 0.4f));
    kx::CFFromColorLayerRW view("temp", &source);
    EXPECT_EQ(view.getNumChannels(), 4);
    EXPECT_EQ(view.getType(), kx::LayerType::CustomFloat);
    std::vector<float> floats(16, -1.0f);
    // The stride counts pixels, not floats: 2 pixels of 4 channels put the second row at
    // floats[8]. The region is one pixel wide, so floats[4] to floats[7] are gap.
    view.readRegion(makeRegion(1, 0, 2, 2), floats.data(), 2);
    EXPECT_EQ(std::vector<float>(floats.begin(), floats.begin() + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(floats[4], -1.0f) << "the gap of the stride stays";
    EXPECT_EQ(floats[8], 0.1f);
    const float written[4] = {5, 6, 7, 8};
    view.pasteRegion(makeRegion(0, 1, 1, 2), written, -1);
    EXPECT_TRUE(kxtest::sameColor(source.at(0, 1), Color(5, 6, 7, 8)));
    // The neighbour in the same row keeps its colour, so the paste covered just the one pixel
    // asked for.
    EXPECT_TRUE(kxtest::sameColor(source.at(1, 1), Color(0.1f, 0.2f, 0.3f, 0.4f)));
}

TEST(LayerAdaptors, ReadOnlyAdaptorsRefusePastesWithAnErrorThenAHint) {
    kx::MessageLog& log = kx::MessageLog::instance();
    // The hint is a debug message, so that type has to be enabled for it to reach the captured
    // output. The log is a shared instance, which is why debug output is switched off again right
    // after the capture.
    log.setTypeEnabled(kx::DEBUG, true);
    RecordingCFLayer floats("wide", Vec2<int>(1, 1), 4);
    RecordingLayer<Color> colors("beauty", Vec2<int>(1, 1), Color(1, 1, 1, 1));
    kx::ColorFromCFLayer colorView("temp", &floats, 0);
    kx::CFFromColorLayer floatView("temp", &colors);
    const Color pixel(9, 9, 9, 9);
    const float channels[4] = {9, 9, 9, 9};
    const std::string out = kxtest::captureStdout([&] {
        colorView.pasteRegion(makeRegion(0, 0, 1, 1), &pixel, -1);
        floatView.pasteRegion(makeRegion(0, 0, 1, 1), channels, -1);
    });
    log.setTypeEnabled(kx::DEBUG, false);
    EXPECT_EQ(out,
              "[ERROR]    ColorFromCFLayer.pasteRegion not implemented\n"
              "[DEBUG]    Use ColorFromCFLayerRW instead\n"
              "[ERROR]    CFFromColorLayer.pasteRegion not implemented\n"
              "[DEBUG]    Use CFFromColorLayerRW instead\n");
    // The refusal happens before the source is reached: no paste is recorded, and the first float
    // is still 0 rather than 9.
    EXPECT_TRUE(floats.pastes.empty());
    EXPECT_TRUE(colors.pastes.empty());
    EXPECT_EQ(floats.floats[0], 0.0f);
}

} // namespace

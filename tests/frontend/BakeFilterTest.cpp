/*
 * Runs the filters that post-process a baked colour pass on frames small enough to work out by
 * hand, then compares the layers they leave behind. Most tests fill a pass and a "Z" layer,
 * execute a filter as a frame command and read the pass back. For the baking filters the sign of
 * "Z" tells baked from empty texels, but zero counts as baked for dilation and bilinear filling
 * and as empty for shape normalization. The last tests cover range remapping and check that
 * results reach the layer in pieces that stay within 64 x 64 tiles.
 */
#include "config/MinMaxSettings.h"
#include "core/Log.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/TiledMemoryLayerT.h"
#include "frame/post/EdgeDilationFilter.h"
#include "frame/post/RangeRemapFilter.h"
#include "frontend/BilinearFilter.h"
#include "frontend/PostFilterCommand.h"
#include "frontend/ShapeNormalizationFilter.h"
#include "raytrace/UVLookup.h"
#include "scene/UVTransform.h"

#include "FrontEndTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kx::Color;

// A frame of `width` x `height` with a colour pass "pass" and a "Z" layer.
struct Layers {
    Layers(int width, int height) : width(width), height(height), frame(kx::Vec2<int>(width, height)) {
        EXPECT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<Color>("pass", {width, height}, {64, 64})));
        EXPECT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<float>("Z", {width, height}, {64, 64})));
    }
    // Both vectors must hold width * height entries in row order, since only their raw pointers
    // are passed on. A failed ASSERT leaves just this function, so the calling test carries on
    // with whatever was pasted.
    void set(const std::vector<Color>& colours, const std::vector<float>& z) {
        ASSERT_TRUE(frame.pasteColorRegion("pass", all(), colours.data(), -1));
        ASSERT_TRUE(frame.pasteFloatRegion("Z", all(), z.data(), -1));
    }
    [[nodiscard]] kx::Region all() const { return kx::Region{0, 0, width, height, true}; }
    // EXPECT is used here and in depth() because a gtest ASSERT returns without a value and does
    // not compile in a function that returns a vector.
    std::vector<Color> colours() {
        std::vector<Color> out(static_cast<size_t>(width * height));
        EXPECT_TRUE(frame.readColorRegion("pass", all(), out.data(), -1));
        return out;
    }
    std::vector<float> depth() {
        std::vector<float> out(static_cast<size_t>(width * height));
        EXPECT_TRUE(frame.readFloatRegion("Z", all(), out.data(), -1));
        return out;
    }
    bool run(kx::FrameCommand& command) { return command.execute(frame, {&observer}, io); }

    int width;
    int height;
    kx::Frame frame;
    // Has to stay above observer, which is initialised from it: members are constructed in
    // declaration order.
    fetest::TestIO io;
    fetest::WaitingObserver observer{io};
};

// EXPECT_FLOAT_EQ tolerates four units in the last place, which absorbs the rounding of averaging
// and rescaling. The text in where names the texel, since the reported line is the same for every
// call.
void expectColor(const Color& got, const Color& want, const std::string& where) {
    EXPECT_FLOAT_EQ(got.r, want.r) << where;
    EXPECT_FLOAT_EQ(got.g, want.g) << where;
    EXPECT_FLOAT_EQ(got.b, want.b) << where;
    EXPECT_FLOAT_EQ(got.a, want.a) << where;
}

TEST(EdgeDilationFilter, EmptyTexelsTakeTheBrightestOfTheNearestRing) {
    // B and C differ only in alpha, 0.3 against 0.9, so a tie in luminance between them still
    // shows which one was taken. A is the brightest but has the lowest alpha, so ranking by alpha
    // would give other results.
    const Color A(0.9f, 0.9f, 0.9f, 0.1f), B(0.2f, 0.2f, 0.2f, 0.3f), C(0.2f, 0.2f, 0.2f, 0.9f), E(0, 0, 0, 0);
    const Color background(0.5f, 0.0f, 1.0f, 0.25f);
    // One row: A . . . . B . C(Z exactly 0) .(Z -0.0001)
    const std::vector<Color> row = {A, E, E, E, E, B, E, C, E};
    // The last two entries pin the threshold: 0.0 is baked and keeps its colour, while -0.0001 is
    // already empty and gets filled.
    const std::vector<float> z = {1, -1, -1, -1, -1, 1, -1, 0.0f, -0.0001f};
    struct Case {
        int distance;
        std::vector<Color> want;
    };
    // Distance is the number of rings searched around an empty texel. With 1, texel 2 sees only
    // the empty texels 1 and 3 and takes the background; with 2 it reaches A at texel 0. With 0
    // nothing is searched, so each empty texel becomes background. The largest int gives the same
    // row as 2, because no texel here needs a third ring.
    const Case cases[] = {
        // Texel 3 finds B on ring 2 though ring 3 holds the brighter A;
        // texel 6 sees B and C of equal luminance and keeps the first (x - 1).
        {2, {A, A, A, B, B, B, B, C, C}},
        {1, {A, A, background, background, B, B, B, C, C}},
        {0, {A, background, background, background, background, B, background, C, background}},
        {2147483647, {A, A, A, B, B, B, B, C, C}},
    };
    for (const Case& c : cases) {
        Layers layers(9, 1);
        layers.set(row, z);
        kx::EdgeDilationFilter filter(c.distance, background, "pass");
        EXPECT_EQ(filter.getName(), "Edge Dilation Filter");
        ASSERT_TRUE(layers.run(filter));
        // A working layer of this name must not remain in the frame once the filter is done; the
        // result belongs in "pass" itself.
        EXPECT_FALSE(layers.frame.hasLayer("pass_edgedilation"));
        const std::vector<Color> out = layers.colours();
        for (size_t i = 0; i < out.size(); ++i)
            expectColor(out[i], c.want[i], "distance " + std::to_string(c.distance) + " texel " + std::to_string(i));
        EXPECT_EQ(layers.depth(), z); // "Z" is left alone
        EXPECT_FALSE(layers.observer.attached.empty());
    }
}

TEST(EdgeDilationFilter, ADistanceFarPastTheFrameEndsWhereTheFrameEnds) {
    // Nothing baked: every texel searches every ring there is, and the
    // rings past the frame hold nothing, however many the distance allows.
    const Color background(0.5f, 0.0f, 1.0f, 0.25f);
    // In a 3 x 2 frame no ring beyond the second touches a texel, so 3 is already past the end.
    // With the largest int, counting through every allowed ring would take about two billion steps
    // per texel, and stepping once more would overflow.
    for (const int distance : {3, 2147483647}) {
        Layers layers(3, 2);
        // The empty texels hold a visible grey, so the test also shows that their old colour is
        // neither kept nor spread to neighbours.
        layers.set(std::vector<Color>(6, Color(0.7f, 0.7f, 0.7f, 1)), std::vector<float>(6, -1.0f));
        kx::EdgeDilationFilter filter(distance, background, "pass");
        ASSERT_TRUE(layers.run(filter));
        const std::vector<Color> out = layers.colours();
        for (size_t i = 0; i < out.size(); ++i)
            expectColor(out[i], background, "distance " + std::to_string(distance) + " texel " + std::to_string(i));
    }
}

TEST(EdgeDilationFilter, CustomFloatGroupsSearchOnTheirOwn) {
    kx::Frame frame(kx::Vec2<int>(3, 1));
    ASSERT_TRUE(frame.addLayer(new kx::LinearMemoryLayerCF("pass", {3, 1}, 6)));
    ASSERT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<float>("Z", {3, 1}, {64, 64})));
    // Texel 1 is empty; texel 0 is brighter in channels 0-2, texel 2 in 4-5.
    const float values[18] = {0.9f, 0.9f, 0.9f, 0.4f, 0.1f, 0.1f, //
                              0, 0, 0, 0, 0, 0,                   //
                              0.1f, 0.1f, 0.1f, 0.6f, 0.8f, 0.7f};
    const float z[3] = {1, -1, 1};
    const kx::Region all{0, 0, 3, 1, true};
    ASSERT_TRUE(frame.pasteCustomFloatRegion("pass", all, values, -1));
    ASSERT_TRUE(frame.pasteFloatRegion("Z", all, z, -1));
    fetest::TestIO io;
    kx::EdgeDilationFilter filter(1, Color(0, 0, 0, 0), "pass");
    ASSERT_TRUE(filter.execute(frame, {}, io));
    kx::CustomFloatLayer* out = frame.getCustomFloatLayer("pass");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->getNumChannels(), 6);
    float texels[18];
    out->readRegion(all, texels, -1);
    // Channels 0 to 3 come from texel 0 and channels 4 and 5 from texel 2. Channel 3 is the
    // telling one: texel 2 has the larger value, 0.6, but 0.4 is expected because the channel
    // travels with 0 to 2 instead of being maximised by itself.
    const float want[6] = {0.9f, 0.9f, 0.9f, 0.4f, 0.8f, 0.7f};
    for (int c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(texels[6 + c], want[c]) << c;
}

TEST(BakeFilters, MissingLayersFailAndLeaveTheFrameUnchanged) {
    struct Case {
        bool withZ;
        std::string pass;
        std::string message;
    };
    const Case cases[] = {
        {false, "pass", "Source Z layer not found in edge dilation filter"},
        {true, "other", "Source layer other not found in edge dilation filter"},
        {false, "pass", "Source Z layer not found in bilinear filter"},
        {true, "other", "Source layer other not found in bilinear filter"},
        {true, "other", "Source layer other not found in shape normalization filter"},
        {false, "pass", "Source layer pass not found in shape normalization filter"},
    };
    for (const Case& c : cases) {
        kx::Frame frame(kx::Vec2<int>(2, 2));
        ASSERT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<Color>("pass", {2, 2}, {64, 64})));
        if (c.withZ) {
            ASSERT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<float>("Z", {2, 2}, {64, 64})));
        }
        std::unique_ptr<kx::FrameCommand> command;
        // The expected message also selects the filter: "edge" or "bilinear" in the text picks
        // that one, and anything else falls through to shape normalization. A row for a further
        // filter needs its own branch here.
        if (c.message.find("edge") != std::string::npos)
            command = std::make_unique<kx::EdgeDilationFilter>(1, Color(), c.pass);
        else if (c.message.find("bilinear") != std::string::npos)
            command = std::make_unique<kx::BilinearFilter>(nullptr, c.pass, kx::Region{0, 0, 2, 2, true});
        else
            command = std::make_unique<kx::ShapeNormalizationFilter>(nullptr, c.pass, "Z", true, true, true,
                                                                     kx::Region{0, 0, 2, 2, true});
        fetest::TestIO io;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(command->execute(frame, {}, io)) << c.message;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // Counting the layers catches a temporary layer that was added before the failure and not
        // removed again.
        EXPECT_EQ(frame.getLayers().size(), c.withZ ? 2u : 1u) << c.message;
        EXPECT_NE(frame.getColorLayer("pass"), nullptr);
    }
}

// The card of the camera scene: one instance whose UVs cover 0.25 to 0.75,
// so that in an 8 x 8 texture texels 2 to 5 lie under it.
struct CardLookup {
    CardLookup() {
        const kx::Instance* card = world.scene.findInstance("card");
        lookup = std::make_unique<kx::UVLookup>(std::vector<kx::UVLookupInstance>{{card, 0, 0, &identity}}, 1,
                                                kx::Vec4(0, 0, 1, 1), kx::Vec4(0, 0, 1, 1));
    }
    // The lookup entry carries pointers to the card in world and to identity. Both are declared
    // before lookup, so they are destroyed after it.
    fetest::CameraScene world;
    kx::UVTransform identity;
    std::unique_ptr<kx::UVLookup> lookup;
};

// Red encodes the column and green the row, so a wrong source texel shows up in the result: (2, 4)
// gives 0.2, 0.4, 0.5, 1.
Color texelColor(int x, int y) { return Color(0.1f * static_cast<float>(x), 0.1f * static_cast<float>(y), 0.5f, 1.0f); }

TEST(BilinearFilter, FillsTheBorderTowardsWhichTheShellReaches) {
    CardLookup card;
    Layers layers(8, 8);
    std::vector<Color> colours(64, Color(0, 0, 0, 0));
    std::vector<float> z(64, -1.0f);
    for (int y = 2; y <= 5; ++y) {
        for (int x = 2; x <= 5; ++x) {
            colours[static_cast<size_t>(y * 8 + x)] = texelColor(x, y);
            // Zero still counts as baked for this filter. It also differs from the 1.0 written for
            // filled texels, so the depth check below can tell the two apart.
            z[static_cast<size_t>(y * 8 + x)] = 0.0f;
        }
    }
    // A baked texel away from the shell: its neighbours' UV test fails.
    colours[63] = Color(9, 9, 9, 9);
    z[63] = 1.0f;
    layers.set(colours, z);
    kx::BilinearFilter filter(card.lookup.get(), "pass", layers.all());
    ASSERT_TRUE(layers.run(filter));
    EXPECT_FALSE(layers.frame.hasLayer("pass_bilinear"));
    EXPECT_FALSE(layers.frame.hasLayer("Z_bilinear"));
    const std::vector<Color> out = layers.colours();
    const std::vector<float> outZ = layers.depth();
    // Averages all four channels with equal weight. The list must not be empty, as its size is the
    // divisor.
    const auto mean = [](std::initializer_list<Color> list) {
        Color sum(0, 0, 0, 0);
        for (const Color& c : list) sum = Color(sum.r + c.r, sum.g + c.g, sum.b + c.b, sum.a + c.a);
        const float n = 1.0f / static_cast<float>(list.size());
        return Color(sum.r * n, sum.g * n, sum.b * n, sum.a * n);
    };
    struct Case {
        int x, y;
        bool filled;
        Color want;
    };
    // Each empty texel takes the mean of the baked texels among its eight neighbours that pass the
    // UV test. For (1, 3) these are (2, 2), (2, 3) and (2, 4), giving 0.2, 0.3, 0.5, 1. Texel (0,
    // 3) touches only column 1, which was filled in the same run, so it stays empty: the filter
    // reads the original texels, not its own output.
    const Case cases[] = {
        {3, 3, false, texelColor(3, 3)},                                     // baked: unchanged
        {1, 1, true, texelColor(2, 2)},                                      // one diagonal neighbour
        {1, 3, true, mean({texelColor(2, 2), texelColor(2, 3), texelColor(2, 4)})}, // three neighbours
        {0, 3, false, Color(0, 0, 0, 0)},                                    // filled texels feed nothing
        {6, 6, true, texelColor(5, 5)},                                      // (7, 7) fails the UV test
        {7, 6, false, Color(0, 0, 0, 0)},                                    // only (7, 7): stays empty
    };
    for (const Case& c : cases) {
        const size_t i = static_cast<size_t>(c.y * 8 + c.x);
        const std::string where = std::to_string(c.x) + "," + std::to_string(c.y);
        expectColor(out[i], c.want, where);
        // A filled texel is marked as baked with depth 1; all others must keep their exact input
        // depth.
        EXPECT_EQ(outZ[i], c.filled ? 1.0f : z[i]) << where;
    }
}

TEST(ShapeNormalizationFilter, RescalesBakedTexelsPerShapeOrImage) {
    struct Case {
        bool minMax, perChannel, perShape;
        // Texel (2, 2) and (5, 5) after the run, channels r, g, b, a.
        float low[4], high[4];
        size_t components; // ComponentMinMax entries of the shape
        size_t imageComponents;
    };
    // r runs 0.2 (x = 2) to 0.5 (x = 5), g is 0.1 x y likewise, b is the
    // constant 0.5 and alpha 1.
    const Case cases[] = {
        {true, true, true, {0, 0, 0, 1}, {1, 1, 0, 1}, 3, 0},
        {false, true, true, {0.4f, 0.4f, 1, 1}, {1, 1, 1, 1}, 3, 0},
        // One range, 0.2 to 0.5, for all value channels.
        {true, false, false, {0, 0, 1, 1}, {1, 1, 1, 1}, 0, 1},
    };
    for (const Case& c : cases) {
        CardLookup card;
        Layers layers(8, 8);
        std::vector<Color> colours(64, Color(0.3f, 0.3f, 0.3f, 0.3f));
        std::vector<float> z(64, -1.0f);
        for (int y = 2; y <= 5; ++y) {
            for (int x = 2; x <= 5; ++x) {
                colours[static_cast<size_t>(y * 8 + x)] = texelColor(x, y);
                z[static_cast<size_t>(y * 8 + x)] = 1.0f;
            }
        }
        z[static_cast<size_t>(2 * 8 + 3)] = 0.0f; // "Z" 0 does not take part here
        layers.set(colours, z);
        kx::ShapeNormalizationFilter filter(card.lookup.get(), "pass", "Z", c.minMax, c.perChannel, c.perShape,
                                            layers.all());
        ASSERT_TRUE(layers.run(filter));
        // The pass went in as a Color layer but is read back under the same name as a custom float
        // layer with four channels.
        kx::CustomFloatLayer* out = layers.frame.getCustomFloatLayer("pass");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->getNumChannels(), 4);
        std::vector<float> texels(64 * 4);
        out->readRegion(layers.all(), texels.data(), -1);
        // Texels are interleaved, so channel ch of texel (x, y) sits at (y * 8 + x) * 4 + ch;
        // texel (2, 2) starts at 72.
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_NEAR(texels[(2 * 8 + 2) * 4 + ch], c.low[ch], 1e-5f) << ch;
            EXPECT_NEAR(texels[(5 * 8 + 5) * 4 + ch], c.high[ch], 1e-5f) << ch;
            EXPECT_EQ(texels[(2 * 8 + 3) * 4 + ch], 0.0f); // unbaked: zeros, alpha too
            EXPECT_EQ(texels[ch], 0.0f);
        }
        auto* root = dynamic_cast<kx::MinMaxRootBase*>(layers.frame.getData("MinMaxData"));
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->minMaxVec.size(), 1);
        const kx::MinMaxBase& shape = root->minMaxVec.typedAt(0);
        EXPECT_EQ(shape.shape.get(), "card");
        // The shape has an entry even when one range serves the whole image, but its component
        // list is then empty and the range is stored in imgMinMaxVec instead.
        EXPECT_EQ(static_cast<size_t>(shape.ComponentMinMaxVec.size()), c.components);
        EXPECT_EQ(static_cast<size_t>(root->imgMinMaxVec.size()), c.imageComponents);
        ASSERT_EQ(filter.getInstanceRanges().size(), 1u);
    }
}

TEST(RangeRemapFilter, MapsTheFoundRangeOntoTheTarget) {
    struct Case {
        float rgbLow, rgbHigh; // the layer's r, g, b lie in this range
        float newMin, newMax;
        bool remapRGB, remapAlpha;
        Color want; // of the pixel (0.4, 0.4, 0.4, 0.5)
    };
    // For the range 0.2 to 0.6 the pixel 0.4 lies halfway: 0.5 on the target 0 to 1, and 1 + 0.5 *
    // 2 = 2 on the target 1 to 3. Alpha already spans 0 to 1, so remapping it onto 0 to 1 leaves
    // 0.5 as it is; in the third row a remapped alpha would be 2 instead.
    const Case cases[] = {
        {0.2f, 0.6f, 0, 1, true, true, Color(0.5f, 0.5f, 0.5f, 0.5f)},
        {0.2f, 0.6f, 0, 1, false, true, Color(0.4f, 0.4f, 0.4f, 0.5f)},
        {0.2f, 0.6f, 1, 3, true, false, Color(2.0f, 2.0f, 2.0f, 0.5f)},
        // A layer without width maps onto the target's start, not to NaN.
        {0.4f, 0.4f, 0, 1, true, false, Color(0, 0, 0, 0.5f)},
    };
    for (const Case& c : cases) {
        Layers layers(3, 1);
        layers.set({Color(c.rgbLow, c.rgbLow, c.rgbLow, 0.0f), Color(0.4f, 0.4f, 0.4f, 0.5f),
                    Color(c.rgbHigh, c.rgbHigh, c.rgbHigh, 1.0f)},
                   {1, 1, 1});
        kx::PostFilterCommand command(
            std::make_unique<kx::RangeRemapFilter>("pass", c.newMin, c.newMax, c.remapRGB, c.remapAlpha));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(layers.run(command));
        const std::string log = testing::internal::GetCapturedStdout();
        expectColor(layers.colours()[1], c.want, "target " + std::to_string(c.newMin));
        // The exact float comparison works because both sides come from the same literal.
        if (c.rgbLow == 0.2f && c.remapRGB) {
            // The logged scale is 1 / (0.6 - 0.2) = 2.5 and the offset is minus the low end.
            // Neither includes the target range, so the rows for 0 to 1 and 1 to 3 expect the same
            // text.
            EXPECT_NE(log.find("Calculated rgb scale    : 2.500000"), std::string::npos) << log;
            EXPECT_NE(log.find("Calculated rgb offset   : -0.200000"), std::string::npos) << log;
        }
    }
    Layers layers(1, 1);
    kx::PostFilterCommand missing(std::make_unique<kx::RangeRemapFilter>("nothing", 0, 1, true, true));
    EXPECT_FALSE(layers.run(missing));
}

// Records the colour regions pasted into the layers it observes.
struct RegionLog final : kx::LayerObserver {
    void attach(kx::Layer&) override {}
    void notifyColor(const kx::Region& region, const Color*, int, const std::string&) override {
        regions.push_back(region);
    }
    std::vector<kx::Region> regions;
};

// The filters stream the pass through 64 x 64 tiles instead of holding it
// whole: the result reaches the layer (and its observers) tile by tile, each
// texel once.
TEST(BakeFilters, ResultsReachTheLayerTileByTile) {
    // Neither side is a multiple of 64, so the frame needs 3 x 2 tiles with partial ones at the
    // right (22 wide) and at the bottom (6 high).
    const int w = 150, h = 70;
    std::vector<Color> colours(static_cast<size_t>(w * h), Color(0.3f, 0.3f, 0.3f, 1.0f));
    std::vector<float> z(colours.size(), 1.0f);
    // One empty texel gives the dilation something to fill; its neighbours are baked.
    z[5] = -1.0f;
    const auto dilation = [] { return std::make_unique<kx::EdgeDilationFilter>(2, Color(), "pass"); };
    const auto remap = [] {
        return std::make_unique<kx::PostFilterCommand>(std::make_unique<kx::RangeRemapFilter>("pass", 0, 1, true, true));
    };
    for (const bool dilate : {true, false}) {
        SCOPED_TRACE(dilate ? "dilation" : "range remap");
        Layers layers(w, h);
        layers.set(colours, z);
        RegionLog log;
        // The two lambdas return different pointer types, so both are converted to the base type
        // to give the conditional a common one.
        const std::unique_ptr<kx::FrameCommand> command =
            dilate ? std::unique_ptr<kx::FrameCommand>(dilation()) : std::unique_ptr<kx::FrameCommand>(remap());
        testing::internal::CaptureStdout();
        ASSERT_TRUE(command->execute(layers.frame, {&log}, layers.io));
        (void)testing::internal::GetCapturedStdout();
        int64_t area = 0;
        for (const kx::Region& r : log.regions) {
            // x1 and y1 are exclusive, hence the - 1: columns 128 to 150 give 2 on both sides,
            // while 0 to 65 would give 0 and 1 and fail as crossing a tile border.
            EXPECT_EQ(r.x0 >> 6, (r.x1 - 1) >> 6) << r.x0 << "-" << r.x1;
            EXPECT_EQ(r.y0 >> 6, (r.y1 - 1) >> 6) << r.y0 << "-" << r.y1;
            area += int64_t(r.x1 - r.x0) * (r.y1 - r.y0);
        }
        // The areas must add up to 150 * 70 = 10500, so one tile sent twice or left out changes
        // the sum.
        EXPECT_EQ(area, int64_t(w) * h);
    }
}

} // namespace

/*
 * Checks what a layer tells its observers when regions are pasted, when it is flushed and when it
 * is destroyed, along with the region arithmetic beneath and the console text for misuse.
 * Recording observers append to a CallLog that the test owns; the test drives a layer, then
 * compares the logged slots in order, where the attach made by registration comes first. The
 * parameterised suite runs the same colour checks over linear and tiled storage, and the other
 * layer tests build concrete layers. Expected console text is compared in full, so an extra line
 * fails as surely as a missing one.
 */
#include "frame/CustomFloatLayer.h"
#include "frame/Layer.h"
#include "frame/LayerObserver.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"
#include "frame/TiledMemoryLayerT.h"
#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kx::Color;
using kx::makeRegion;
using kx::Region;
using kx::Vec2;
using kxtest::CallLog;
using kxtest::captureStdout;
using kxtest::corners;
using kxtest::RecordingObserver;
using Corners = std::tuple<int, int, int, int, bool>;

// Validity means x0 <= x1 and y0 <= y1. Zero area at (3, 2) passes, 4 > 3 fails on x in the third
// case and on y in the last, and the corners come back unchanged even when inverted.
TEST(Region, MakeRegionIsValidUnlessInverted) {
    EXPECT_EQ(corners(makeRegion(1, 2, 3, 4)), Corners(1, 2, 3, 4, true));
    EXPECT_EQ(corners(makeRegion(3, 2, 3, 2)), Corners(3, 2, 3, 2, true)) << "empty but valid";
    EXPECT_EQ(corners(makeRegion(4, 0, 3, 1)), Corners(4, 0, 3, 1, false));
    EXPECT_EQ(corners(makeRegion(0, 4, 1, 3)), Corners(0, 4, 1, 3, false));
}

// The result takes the larger lower corner and the smaller upper one. Touching regions meet at x
// 10 .. 10, empty but valid. Disjoint ones would give 20 .. 10, so the upper corner is raised to
// 20 and the result is marked invalid.
TEST(Region, IntersectClampsEmptyResultsAndIgnoresValidFlags) {
    struct Case {
        Region b;
        Corners expected;
    };
    const Region a = makeRegion(0, 0, 10, 10);
    Region invalid = makeRegion(5, 5, 8, 8);
    // The corners stay usable while the flag is cleared by hand; the expected result is valid
    // again, because validity is computed from the overlap alone.
    invalid.valid = false;
    const Case cases[] = {
        {makeRegion(10, 0, 20, 10), Corners(10, 0, 10, 10, true)}, // touching
        {makeRegion(20, 20, 30, 30), Corners(20, 20, 20, 20, false)}, // disjoint
        {invalid, Corners(5, 5, 8, 8, true)},
        {makeRegion(-5, 3, 4, 40), Corners(0, 3, 4, 10, true)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(corners(kx::intersectRegions(a, c.b)), c.expected);
        EXPECT_EQ(corners(kx::intersectRegions(c.b, a)), c.expected) << "symmetric";
    }
}

// The notification contract holds for every kind of storage.
struct LayerKind {
    // Becomes the suffix of the test name, so it must be unique among the kinds and made of
    // letters and digits.
    const char* name;
    // Returns a new layer that the caller owns; the fixture puts it straight into a unique_ptr.
    std::function<kx::LayerT<Color>*(const std::string&, Vec2<int>)> make;
};

// googletest finds this by argument-dependent lookup and prints the name for a failing parameter;
// without it the raw bytes of the struct would be shown.
void PrintTo(const LayerKind& kind, std::ostream* os) { *os << kind.name; }

class ColorLayerNotification : public ::testing::TestWithParam<LayerKind> {
protected:
    // Outlives the observers, which are locals of the test bodies and are not removed there. That
    // relies on a layer calling no observer while it is destroyed, which
    // DeletingALayerCallsNoObserver checks.
    std::unique_ptr<kx::LayerT<Color>> layer{GetParam().make("beauty", Vec2<int>(40, 30))};
    CallLog log;
};

// A stride of -1 resolves to the region's width, 15 - 3 = 12, while an explicit 20 passes through.
// The region lies inside the layer, so the observer gets the caller's pointer unshifted.
TEST_P(ColorLayerNotification, PasteNotifiesOnceWithResolvedStrideAndCallersPointer) {
    RecordingObserver observer(log);
    layer->addObserver(&observer);
    std::vector<Color> pixels(12 * 5);
    layer->pasteRegion(makeRegion(3, 4, 15, 9), pixels.data(), -1);
    std::vector<Color> wide(20 * 5);
    layer->pasteRegion(makeRegion(3, 4, 15, 9), wide.data(), 20);

    const auto calls = log.all();
    // ASSERT rather than EXPECT: the lines below index three calls and must not run on a shorter
    // log.
    ASSERT_EQ(log.slots(), (std::vector<std::string>{"attach", "notifyColor", "notifyColor"}));
    EXPECT_EQ(calls[0].layerName, "beauty");
    EXPECT_EQ(corners(calls[1].region), Corners(3, 4, 15, 9, true));
    EXPECT_EQ(calls[1].stride, 12);
    EXPECT_EQ(calls[1].data, pixels.data());
    EXPECT_EQ(calls[1].layerName, "beauty");
    EXPECT_EQ(calls[2].stride, 20);
    EXPECT_EQ(calls[2].data, wide.data());
}

// Columns 5 .. 5 hold no pixels, so one Color is buffer enough for the four rows. Observers still
// hear of the paste, with the empty region and the caller's pointer.
TEST_P(ColorLayerNotification, EmptyRegionStillNotifiesOnce) {
    RecordingObserver observer(log);
    layer->addObserver(&observer);
    Color unused;
    layer->pasteRegion(makeRegion(5, 5, 5, 9), &unused, -1);
    ASSERT_EQ(log.slots(), (std::vector<std::string>{"attach", "notifyColor"}));
    EXPECT_EQ(corners(log.all()[1].region), Corners(5, 5, 5, 9, true));
    EXPECT_EQ(log.all()[1].data, &unused);
}

TEST_P(ColorLayerNotification, RegionPartlyOutsideIsAnnouncedClippedWithItsFirstInsidePixel) {
    RecordingObserver observer(log);
    layer->addObserver(&observer);
    // 10 x 6 buffer for (-2, 27) .. (8, 33) on a 40 x 30 layer.
    std::vector<Color> pixels(10 * 6);
    layer->pasteRegion(makeRegion(-2, 27, 8, 33), pixels.data(), -1);
    const auto calls = log.all();
    ASSERT_EQ(calls.size(), 2u);
    // Left edge -2 becomes 0 and bottom edge 33 becomes 30; the top, 27, is already inside.
    EXPECT_EQ(corners(calls[1].region), Corners(0, 27, 8, 30, true));
    // The stride stays at the unclipped width, 8 - (-2) = 10, because the rows in the caller's
    // buffer are still that far apart.
    EXPECT_EQ(calls[1].stride, 10);
    // Two columns were cut on the left and no rows at the top, so the first inside pixel is 0 * 10
    // + 2 elements in.
    EXPECT_EQ(calls[1].data, pixels.data() + 2);
}

// One flush makes one synchronise call per observer and no notification, even though nothing was
// pasted before it.
TEST_P(ColorLayerNotification, FlushSynchronisesColorObserversOnlyThroughTheColorSlot) {
    RecordingObserver a(log), b(log);
    layer->addObserver(&a);
    layer->addObserver(&b);
    layer->flush();
    EXPECT_EQ(log.slots(), (std::vector<std::string>{"attach", "attach", "synchronizeColor",
                                                     "synchronizeColor"}));
}

// Runs each TEST_P above once per kind, so a further storage type needs just another LayerKind
// here. Tiles of 16 x 16 do not divide 40 x 30, which leaves partial tiles at the right and
// bottom.
INSTANTIATE_TEST_SUITE_P(
    Storage, ColorLayerNotification,
    ::testing::Values(
        LayerKind{"Linear",
                  [](const std::string& n, Vec2<int> r) -> kx::LayerT<Color>* {
                      return new kx::LinearMemoryLayerT<Color>(n, r);
                  }},
        LayerKind{"Tiled",
                  [](const std::string& n, Vec2<int> r) -> kx::LayerT<Color>* {
                      return new kx::TiledMemoryLayerT<Color>(n, r, Vec2<int>(16, 16));
                  }}),
    [](const ::testing::TestParamInfo<LayerKind>& info) { return std::string(info.param.name); });

TEST(Layer, ConstructionSetsNameTypeResolutionAndFileFlag) {
    kx::LinearMemoryLayerT<bool> b("mask", Vec2<int>(4, 3));
    kx::LinearMemoryLayerT<float> f("Z", Vec2<int>(4, 3));
    kx::TiledMemoryLayerT<Color> c("beauty", Vec2<int>(7, 5), Vec2<int>(64, 64));
    kx::LinearMemoryLayerCF cf("extra", Vec2<int>(2, 2), 5);
    EXPECT_EQ(b.getType(), kx::LayerType::Bool);
    EXPECT_EQ(f.getType(), kx::LayerType::Float);
    EXPECT_EQ(c.getType(), kx::LayerType::Color);
    EXPECT_EQ(cf.getType(), kx::LayerType::CustomFloat);
    // Pins the number as well as the name, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(kx::LayerType::CustomFloat), 3);
    EXPECT_EQ(cf.getNumChannels(), 5);
    // The layer reports the pixels asked for, although a single 64 x 64 tile is larger than the
    // whole image.
    EXPECT_EQ(c.getResolution(), Vec2<int>(7, 5));
    EXPECT_EQ(c.getName(), "beauty");
    EXPECT_FALSE(c.isExcludedFromFile());
    c.setExcludedFromFile(true);
    EXPECT_TRUE(c.isExcludedFromFile());
}

TEST(LayerObserver, DoubleRegistrationWarnsOnceAttachesOnceAndNotifiesOnce) {
    CallLog log;
    RecordingObserver observer(log);
    kx::LinearMemoryLayerT<float> layer("Z", Vec2<int>(4, 4));
    layer.addObserver(&observer);
    // Captures the second registration alone; the first one ran outside and its output is not
    // checked here.
    const std::string out = captureStdout([&] { layer.addObservers({&observer}); });
    EXPECT_EQ(out, "[WARNING]  Layer observer double registred for layer Z\n");
    float value = 1;
    layer.pasteRegion(makeRegion(1, 1, 2, 2), &value, -1);
    // A single attach shows that the repeated add stopped before attaching, and a single
    // notification that the observer is held once.
    EXPECT_EQ(log.slots(), (std::vector<std::string>{"attach", "notifyFloat"}));
}

TEST(LayerObserver, RemovingAnUnknownObserverOnlyWarns) {
    CallLog log;
    RecordingObserver known(log), unknown(log);
    kx::LinearMemoryLayerT<bool> layer("mask", Vec2<int>(4, 4));
    layer.addObserver(&known);
    const std::string out = captureStdout([&] { layer.removeObservers({&unknown}); });
    EXPECT_EQ(out, "[WARNING]  Deleted layer observer didn't exist in layer mask\n");
    bool value = true;
    layer.pasteRegion(makeRegion(0, 0, 1, 1), &value, -1);
    // Both observers share the log, so a call to the unknown one would show up here too.
    EXPECT_EQ(log.slots(), (std::vector<std::string>{"attach", "notifyBool"}));

    // A removed observer hears nothing, and removal itself calls nothing.
    layer.removeObserver(&known);
    layer.pasteRegion(makeRegion(0, 0, 1, 1), &value, -1);
    layer.flush();
    // Still the attach and the notifyBool from before the removal.
    EXPECT_EQ(log.slots().size(), 2u);
}

// Observers are kept sorted by address, so code that needs a certain calling order cannot get it
// from the order of registration.
TEST(LayerObserver, ObserversAreCalledInAscendingAddressOrderNotInOrderOfAdding) {
    CallLog log;
    // Elements of a vector are contiguous, so their addresses rise with the index. It must not
    // grow after registration, as the layer holds pointers into it.
    std::vector<RecordingObserver> observers(3, RecordingObserver(log));
    kx::LinearMemoryLayerT<float> layer("Z", Vec2<int>(4, 4));
    layer.addObservers({&observers[2], &observers[0], &observers[1]});
    float value = 0;
    layer.pasteRegion(makeRegion(0, 0, 1, 1), &value, -1);
    layer.flush();

    const auto calls = log.all();
    // Three attaches at 0 to 2, three notifications at 3 to 5 and three synchronisations at 6 to
    // 8.
    ASSERT_EQ(calls.size(), 9u);
    // Attach follows the order of adding; notification and flush that of addresses.
    EXPECT_EQ(calls[0].observer, &observers[2]);
    EXPECT_EQ(calls[1].observer, &observers[0]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[3 + i].slot, "notifyFloat");
        EXPECT_EQ(calls[3 + i].observer, &observers[i]);
        EXPECT_EQ(calls[6 + i].slot, "synchronizeFloat");
        EXPECT_EQ(calls[6 + i].observer, &observers[i]);
    }
}

TEST(LayerObserver, CustomFloatLayersNotifyWithChannelsAndNeverSynchronise) {
    CallLog log;
    RecordingObserver observer(log);
    kx::LinearMemoryLayerCF layer("extra", Vec2<int>(4, 4), 3);
    layer.addObserver(&observer);
    // Four pixels of three floats each.
    std::vector<float> pixels(2 * 2 * 3);
    layer.pasteRegion(makeRegion(1, 1, 3, 3), pixels.data(), -1);
    layer.flush();
    const auto calls = log.all();
    ASSERT_EQ(log.slots(), (std::vector<std::string>{"attach", "notifyCustomFloat"}));
    EXPECT_EQ(calls[1].numChannels, 3);
    // Strides count pixels, not floats: -1 resolves to 3 - 1 = 2, not to 6.
    EXPECT_EQ(calls[1].stride, 2);
    EXPECT_EQ(calls[1].data, pixels.data());
}

TEST(LayerObserver, DeletingALayerCallsNoObserver) {
    CallLog log;
    RecordingObserver observer(log);
    {
        // The inner block ends the layer while the observer and its log are still alive to record
        // a call. An observer gets no notice that its layer is gone, so it must not keep using it.
        kx::TiledMemoryLayerT<Color> layer("beauty", Vec2<int>(8, 8), Vec2<int>(4, 4));
        layer.addObserver(&observer);
    }
    EXPECT_EQ(log.slots(), (std::vector<std::string>{"attach"}));
}

// Storage that could not be had: the layer stays usable by name, pastes
// only notify and reads leave the caller's buffer as it was.
TEST(Layer, LayersWithoutStorageOnlyNotifyAndLeaveReadsAlone) {
    struct Case {
        // Builds the layer on demand, so that the construction runs inside captureStdout and its
        // message can be checked.
        std::function<kx::LayerT<float>*()> make;
        const char* message;
    };
    // The linear layer fails on a negative width, the tiled one on a tile size of zero.
    const Case cases[] = {
        {[] { return new kx::LinearMemoryLayerT<float>("Z", Vec2<int>(-4, 4)); },
         "[ERROR]    Failed to initialize linear memory layer\n"},
        {[] { return new kx::TiledMemoryLayerT<float>("Z", Vec2<int>(8, 8), Vec2<int>(0, 0)); },
         "[ERROR]    Failed to initialize Tiled memory layer\n"},
    };
    for (const Case& c : cases) {
        CallLog log;
        RecordingObserver observer(log);
        std::unique_ptr<kx::LayerT<float>> layer;
        // The failure is reported by the constructor, which still yields an object that can be
        // used.
        EXPECT_EQ(captureStdout([&] { layer.reset(c.make()); }), c.message);
        layer->addObserver(&observer);
        const float values[4] = {1, 2, 3, 4};
        layer->pasteRegion(makeRegion(0, 0, 2, 2), values, -1);
        // The 9s differ from all pasted values, so both a copy and a clearing of the buffer would
        // be noticed.
        float back[4] = {9, 9, 9, 9};
        // Reading prints nothing, since the lack of storage was already reported at construction.
        EXPECT_EQ(captureStdout([&] { layer->readRegion(makeRegion(0, 0, 2, 2), back, -1); }), "");
        for (float v : back) EXPECT_EQ(v, 9.0f) << c.message;
        EXPECT_EQ(log.slots(), (std::vector<std::string>{"attach", "notifyFloat"})) << c.message;
        EXPECT_EQ(captureStdout([&] { layer.reset(); }), "") << "destruction is quiet";
    }
}

// Overrides attach only: every other slot falls back to the base.
class AttachOnlyObserver : public kx::LayerObserver {
public:
    void attach(kx::Layer&) override {}
};

TEST(LayerObserver, BaseSlotsReportEveryUnimplementedCall) {
    AttachOnlyObserver observer;
    kx::LinearMemoryLayerT<Color> color("beauty", Vec2<int>(2, 2));
    kx::LinearMemoryLayerT<float> depth("Z", Vec2<int>(2, 2));
    kx::LinearMemoryLayerT<bool> mask("mask", Vec2<int>(2, 2));
    kx::LinearMemoryLayerCF extra("extra", Vec2<int>(2, 2), 2);
    for (kx::Layer* layer : std::vector<kx::Layer*>{&color, &depth, &mask, &extra})
        layer->addObserver(&observer);
    const Region one = makeRegion(0, 0, 1, 1);
    Color c;
    // Two floats because the custom-float layer has two channels; the depth layer uses the first.
    float f[2] = {};
    bool b = false;
    const std::string notified = captureStdout([&] {
        color.pasteRegion(one, &c, -1);
        depth.pasteRegion(one, f, -1);
        mask.pasteRegion(one, &b, -1);
        extra.pasteRegion(one, f, -1);
    });
    std::string expected;
    // One line per layer: the four types have separate notify slots, but the base versions print
    // the same text.
    for (int i = 0; i < 4; ++i) expected += "[ERROR]    Non implemented notify called\n";
    EXPECT_EQ(notified, expected);

    const std::string synchronised = captureStdout([&] {
        color.flush();
        depth.flush();
        mask.flush();
        extra.flush();
    });
    expected.clear();
    // Three lines for four flushes, because flushing the custom-float layer calls no observer.
    for (int i = 0; i < 3; ++i) expected += "[ERROR]    Non implemented synchronize called\n";
    EXPECT_EQ(synchronised, expected);
    // The base wait needs no override and reports success.
    EXPECT_TRUE(observer.wait());
}

TEST(LayerObserver, NotifyObserversIsCallableDirectlyAndChecksNothing) {
    CallLog log;
    RecordingObserver observer(log);
    kx::TiledMemoryLayerT<float> layer("Z", Vec2<int>(4, 4), Vec2<int>(2, 2));
    layer.addObserver(&observer);
    // Serves as an address to compare and does not point at floats, so nothing on the notification
    // path may read through it.
    const float* fake = reinterpret_cast<const float*>(&log);
    // The region exceeds the 4 x 4 layer and the stride of 7 is less than its width of 103, yet
    // both arrive unchanged. Clipping and stride resolution belong to pasteRegion, so direct
    // callers must do their own.
    layer.notifyObservers(makeRegion(-3, -3, 100, 100), 7, fake);
    const auto calls = log.all();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(corners(calls[1].region), Corners(-3, -3, 100, 100, true));
    EXPECT_EQ(calls[1].data, fake);
    EXPECT_EQ(calls[1].stride, 7);
}

} // namespace

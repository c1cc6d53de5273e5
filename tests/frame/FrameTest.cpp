/*
 * Tests a frame that keeps layers and data objects under names: lookup by name and type, typed
 * pastes and reads, the messages printed on failure, renaming and deletion. All tests but the last
 * start from a fixture with four layers of different types. Helper classes count their own
 * deletions, which shows who owns an object after a call. A recording observer logs its calls, so
 * the tests can see both that a paste was announced and that a refused one was not.
 */
#include "frame/Frame.h"

#include "config/KXCTypeBase.h"
#include "frame/CustomFloatLayer.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"
#include "frame/TiledMemoryLayerT.h"
#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kx::Color;
using kx::Frame;
using kx::makeRegion;
using kx::Vec2;
using kxtest::captureStdout;

// A data object that reports its own deletion.
class TrackedData : public kx::KXCTypeBase {
public:
    TrackedData(const std::string& name, int& deletions) : KXCTypeBase(name), deletions(deletions) {}
    ~TrackedData() override { ++deletions; }
    std::string toString() const override { return getName(); }
    void accept(kx::KXCTypeVisitor&) override {}
    // The clone shares the counter, so its deletion is counted as well.
    KXCTypeBase* clone() const override { return new TrackedData(getName(), deletions); }

private:
    // Refers to a variable of the test, which must be declared before the owning frame so that it
    // still exists when the frame's destructor runs.
    int& deletions;
};

// A layer that counts its own deletion.
class TrackedLayer : public kx::LinearMemoryLayerT<float> {
public:
    // The layer is 2 by 2 whatever frame it joins; addLayer is expected to take it although the
    // sizes differ.
    TrackedLayer(const std::string& name, int& deletions)
        : LinearMemoryLayerT<float>(name, Vec2<int>(2, 2)), deletions(deletions) {}
    ~TrackedLayer() override { ++deletions; }

private:
    int& deletions;
};

// GoogleTest builds a new fixture for each test, so layers added, renamed or deleted in one do not
// show up in another.
class FrameTest : public ::testing::Test {
protected:
    // The frame takes over the layers created here, and nothing else deletes them. GoogleTest's
    // ASSERT macros cannot be used in a constructor, so a failed add is recorded and the test
    // still runs.
    FrameTest() {
        EXPECT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<Color>("beauty", Vec2<int>(8, 6), Vec2<int>(4, 4))));
        EXPECT_TRUE(frame.addLayer(new kx::TiledMemoryLayerT<float>("Z", Vec2<int>(8, 6), Vec2<int>(4, 4))));
        EXPECT_TRUE(frame.addLayer(new kx::LinearMemoryLayerT<bool>("mask", Vec2<int>(8, 6))));
        EXPECT_TRUE(frame.addLayer(new kx::LinearMemoryLayerCF("extra", Vec2<int>(8, 6), 2)));
    }
    Frame frame{Vec2<int>(8, 6)};
};

TEST_F(FrameTest, LooksLayersUpByNameAndClass) {
    EXPECT_EQ(frame.getResolution(), Vec2<int>(8, 6));
    EXPECT_TRUE(frame.hasLayer("Z"));
    EXPECT_FALSE(frame.hasLayer("z"));
    EXPECT_EQ(frame.getLayer("nothing"), nullptr);
    const Frame& constFrame = frame;
    EXPECT_EQ(constFrame.getLayer("Z"), frame.getLayer("Z"));
    EXPECT_NE(frame.getColorLayer("beauty"), nullptr);
    // Asking for a layer as the wrong type gives null, just as an absent name does, so callers
    // cannot tell the two apart by the result.
    EXPECT_EQ(frame.getColorLayer("Z"), nullptr);
    EXPECT_NE(frame.getFloatLayer("Z"), nullptr);
    EXPECT_EQ(frame.getFloatLayer("extra"), nullptr);
    EXPECT_NE(frame.getBoolLayer("mask"), nullptr);
    EXPECT_EQ(frame.getBoolLayer("nothing"), nullptr);
    EXPECT_NE(frame.getCustomFloatLayer("extra"), nullptr);
    EXPECT_EQ(frame.getCustomFloatLayer("beauty"), nullptr);

    std::vector<std::string> names;
    for (auto& [name, layer] : frame.getLayers()) {
        EXPECT_EQ(name, layer->getName());
        names.push_back(name);
    }
    // Upper-case letters have lower byte values than lower-case ones, which puts Z in front of
    // beauty.
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "beauty", "extra", "mask"})) << "byte-wise order";
}

TEST_F(FrameTest, TypedPastesAndReadsRoundTripAndNotify) {
    kxtest::CallLog log;
    kxtest::RecordingObserver observer(log);
    for (const char* name : {"beauty", "Z", "mask", "extra"}) EXPECT_TRUE(frame.addObserver(name, &observer));

    const Color c[2] = {Color(1, 2, 3, 4), Color(5, 6, 7, 8)};
    const float f[2] = {0.25f, 0.5f};
    const bool b[2] = {true, false};
    const float cf[4] = {1, 2, 3, 4};
    // The upper corner is exclusive, so this covers pixels (3, 2) and (4, 2). They lie in
    // different tiles of the 4 by 4 tiled layers, so the round trip crosses a tile border. The
    // layer "extra" has two values per pixel and needs four floats.
    const auto region = makeRegion(3, 2, 5, 3);
    EXPECT_TRUE(frame.pasteColorRegion("beauty", region, c, -1));
    EXPECT_TRUE(frame.pasteFloatRegion("Z", region, f, -1));
    EXPECT_TRUE(frame.pasteBoolRegion("mask", region, b, -1));
    EXPECT_TRUE(frame.pasteCustomFloatRegion("extra", region, cf, -1));

    Color cBack[2];
    float fBack[2] = {};
    // Starts as the opposite of the expected values, so a read that wrote nothing would fail.
    bool bBack[2] = {false, true};
    EXPECT_TRUE(frame.readColorRegion("beauty", region, cBack, -1));
    EXPECT_TRUE(frame.readFloatRegion("Z", region, fBack, -1));
    EXPECT_TRUE(frame.readBoolRegion("mask", region, bBack, -1));
    EXPECT_EQ(cBack[1].b, 7.0f);
    EXPECT_EQ(fBack[1], 0.5f);
    EXPECT_TRUE(bBack[0]);
    EXPECT_FALSE(bBack[1]);

    // The entries follow the order of the pastes, and the four reads leave no trace in the log.
    EXPECT_EQ(log.slots(), (std::vector<std::string>{"attach", "attach", "attach", "attach", "notifyColor",
                                                     "notifyFloat", "notifyBool", "notifyCustomFloat"}));
    // The flush reaches the observer as a synchronize call. That entry must still be the last one
    // after the removal and one more paste, which shows that neither of them reaches the observer.
    EXPECT_TRUE(frame.flushLayer("beauty"));
    EXPECT_TRUE(frame.removeObserver("beauty", &observer));
    EXPECT_TRUE(frame.pasteColorRegion("beauty", region, c, -1));
    EXPECT_EQ(log.slots().back(), "synchronizeColor");
}

TEST_F(FrameTest, PastesAndReadsOfTheWrongTypeChangeNothingAndCallNoObserver) {
    kxtest::CallLog log;
    kxtest::RecordingObserver observer(log);
    EXPECT_TRUE(frame.addObserver("beauty", &observer));
    const Color before(1, 1, 1, 1);
    // Gives the pixel a known value, checked again after all the refused calls.
    EXPECT_TRUE(frame.pasteColorRegion("beauty", makeRegion(0, 0, 1, 1), &before, -1));

    float f[4] = {9, 9, 9, 9};
    bool b = true;
    struct Case {
        std::function<bool()> call;
        const char* text;
    };
    // The lambdas capture by reference and run only in the loop below, where the whole printed
    // output has to match the text.
    const Case cases[] = {
        {[&] { return frame.pasteFloatRegion("beauty", makeRegion(0, 0, 1, 1), f, -1); },
         "[ERROR]    Pasting region of incorrect type in layer beauty\n"},
        {[&] { return frame.pasteBoolRegion("Z", makeRegion(0, 0, 1, 1), &b, -1); },
         "[ERROR]    Pasting region of incorrect type in layer Z\n"},
        {[&] { return frame.pasteCustomFloatRegion("Z", makeRegion(0, 0, 1, 1), f, -1); },
         "[ERROR]    Pasting region of incorrect type in layer Z\n"},
        {[&] { return frame.pasteFloatRegion("extra", makeRegion(0, 0, 1, 1), f, -1); },
         "[ERROR]    Pasting region of incorrect type in layer extra\n"},
        {[&] { return frame.readFloatRegion("beauty", makeRegion(0, 0, 1, 1), f, -1); },
         "[ERROR]    Reading region from incorrect type in layer beauty\n"},
        {[&] { return frame.readBoolRegion("Z", makeRegion(0, 0, 1, 1), &b, -1); },
         "[ERROR]    Reading region from incorrect type in layer Z\n"},
        {[&] { Color c; return frame.readColorRegion("extra", makeRegion(0, 0, 1, 1), &c, -1); },
         "[ERROR]    Reading region from incorrect type in layer extra\n"},
    };
    for (const Case& c : cases) {
        // Starts as true so that only a call that really returned false passes the check below.
        bool result = true;
        EXPECT_EQ(captureStdout([&] { result = c.call(); }), c.text);
        EXPECT_FALSE(result) << c.text;
    }
    EXPECT_EQ(f[0], 9.0f) << "a refused read leaves the buffer alone";
    Color after;
    ASSERT_TRUE(frame.readColorRegion("beauty", makeRegion(0, 0, 1, 1), &after, -1));
    EXPECT_EQ(after.r, 1.0f);
    // Just the attach and the one valid paste are logged; a refused paste must fail before
    // observers are called.
    EXPECT_EQ(log.slots(), (std::vector<std::string>{"attach", "notifyColor"}));
}

TEST_F(FrameTest, OperationsOnAbsentLayersReportAndFail) {
    float f = 0;
    bool b = false;
    Color c;
    kxtest::CallLog log;
    kxtest::RecordingObserver observer(log);
    struct Case {
        std::function<bool()> call;
        std::string text;
    };
    const auto r = makeRegion(0, 0, 1, 1);
    const Case cases[] = {
        {[&] { return frame.pasteColorRegion("gone", r, &c, -1); }, "Pasting in non existing layer gone"},
        {[&] { return frame.pasteFloatRegion("gone", r, &f, -1); }, "Pasting in non existing layer gone"},
        {[&] { return frame.pasteBoolRegion("gone", r, &b, -1); }, "Pasting in non existing layer gone"},
        {[&] { return frame.pasteCustomFloatRegion("gone", r, &f, -1); }, "Pasting in non existing layer gone"},
        {[&] { return frame.readColorRegion("gone", r, &c, -1); }, "Reading region from non existing layer gone"},
        {[&] { return frame.readFloatRegion("gone", r, &f, -1); }, "Reading region from non existing layer gone"},
        {[&] { return frame.readBoolRegion("gone", r, &b, -1); }, "Reading region from non existing layer gone"},
        {[&] { return frame.deleteLayer("gone"); }, "Deleting non existing layer gone"},
        {[&] { return frame.detachLayer("gone"); }, "Detaching non existing layer gone"},
        {[&] { return frame.addObserver("gone", &observer); }, "Adding observer to non existing layer gone"},
        {[&] { return frame.removeObserver("gone", &observer); }, "Adding observer to non existing layer gone"},
        {[&] { return frame.flushLayer("gone"); }, "Fl\xFCshing non existing layer gone"},
    };
    for (const Case& c : cases) {
        bool result = true;
        EXPECT_EQ(captureStdout([&] { result = c.call(); }), "[ERROR]    " + c.text + "\n");
        EXPECT_FALSE(result) << c.text;
    }
    // A hex escape takes in every hex digit that follows it; it ends after FC here because s is
    // not one.
    EXPECT_EQ(std::string("Fl\xFCshing").size(), 8u) << "one byte, not UTF-8";
    EXPECT_TRUE(log.all().empty());
    // The four fixture layers remain: no failed call may create an entry under the missing name or
    // drop an existing one.
    EXPECT_EQ(frame.getLayers().size(), 4u);
}

TEST_F(FrameTest, AddingATakenNameWarnsAndLeavesTheLayerWithTheCaller) {
    kx::Layer* first = frame.getLayer("Z");
    auto* second = new kx::LinearMemoryLayerT<float>("Z", Vec2<int>(8, 6));
    bool added = true;
    EXPECT_EQ(captureStdout([&] { added = frame.addLayer(second); }),
              "[WARNING]  Layer Z already present in frame, this may leak memory\n");
    EXPECT_FALSE(added);
    EXPECT_EQ(frame.getLayer("Z"), first);
    // A refused layer stays with the caller, so the test has to free it; had the frame kept it,
    // this would delete it twice.
    delete second;
}

TEST_F(FrameTest, DeleteDeletesAndDetachHandsTheLayerOver) {
    int deletions = 0;
    ASSERT_TRUE(frame.addLayer(new TrackedLayer("a", deletions)));
    ASSERT_TRUE(frame.addLayer(new TrackedLayer("b", deletions)));
    EXPECT_TRUE(frame.deleteLayer("a"));
    EXPECT_EQ(deletions, 1);
    // The pointer must be fetched before detaching, because detachLayer returns only a bool and
    // the frame can no longer find the layer afterwards.
    kx::Layer* b = frame.getLayer("b");
    EXPECT_TRUE(frame.detachLayer("b"));
    EXPECT_FALSE(frame.hasLayer("b"));
    EXPECT_EQ(deletions, 1);
    delete b;
    EXPECT_EQ(deletions, 2);
}

TEST_F(FrameTest, RenameMovesTheLayerAndKeepsItsObservers) {
    kxtest::CallLog log;
    kxtest::RecordingObserver observer(log);
    ASSERT_TRUE(frame.addObserver("Z", &observer));
    kx::Layer* z = frame.getLayer("Z");

    // Equal names are accepted before the layer is looked up, so this succeeds even for a name the
    // frame does not hold, and it creates no layer.
    EXPECT_TRUE(frame.renameLayer("absent", "absent")) << "equal names succeed at once";
    EXPECT_FALSE(frame.hasLayer("absent"));
    EXPECT_FALSE(frame.renameLayer("absent", "other"));
    EXPECT_FALSE(frame.renameLayer("Z", "beauty")) << "the new name is taken";
    EXPECT_EQ(frame.getLayer("Z"), z);
    EXPECT_EQ(z->getName(), "Z");

    // Capturing the output also shows that a successful rename prints no warning or error.
    std::string out = captureStdout([&] { EXPECT_TRUE(frame.renameLayer("Z", "Z_premultiply")); });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(frame.hasLayer("Z"));
    EXPECT_EQ(frame.getLayer("Z_premultiply"), z);
    EXPECT_EQ(z->getName(), "Z_premultiply");
    const float f = 1;
    EXPECT_TRUE(frame.pasteFloatRegion("Z_premultiply", makeRegion(0, 0, 1, 1), &f, -1));
    // One attach and one paste; the size must be right before entry 1 is read below.
    ASSERT_EQ(log.all().size(), 2u);
    EXPECT_EQ(log.all()[1].layerName, "Z_premultiply");
}

TEST_F(FrameTest, LayersWithSuffixAreAppendedInNameOrder) {
    // Three of the five names match: a name equal to the suffix counts, while "premultiply" lacks
    // the underscore and "a_premultiplyX" goes on after it.
    for (const char* name : {"_premultiply", "b_premultiply", "a_premultiply", "premultiply", "a_premultiplyX"})
        ASSERT_TRUE(frame.addLayer(new kx::LinearMemoryLayerT<float>(name, Vec2<int>(1, 1))));
    std::vector<kx::Layer*> list{frame.getLayer("Z")};
    // The function appends to the list and returns its total size, so the one entry already there
    // and three matches make 4.
    EXPECT_EQ(frame.getLayersWithSuffix("_premultiply", list), 4u) << "earlier entries count";
    std::vector<std::string> names;
    for (kx::Layer* layer : list) names.push_back(layer->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"Z", "_premultiply", "a_premultiply", "b_premultiply"}));
    EXPECT_EQ(frame.getLayersWithSuffix("", list), 4u + 9u) << "every name ends with the empty suffix";
}

TEST(Frame, ResetDeletesLayersButKeepsDataAndTheDestructorDeletesBoth) {
    int layerDeletions = 0;
    int dataDeletions = 0;
    {
        // The inner scope ends the frame's life while both counters are still there to be read.
        Frame frame(Vec2<int>(4, 4));
        ASSERT_TRUE(frame.addLayer(new TrackedLayer("a", layerDeletions)));
        auto* minMax = new TrackedData("MinMaxData", dataDeletions);
        frame.setData("MinMaxData", minMax);
        frame.reset(Vec2<int>(16, 9));
        EXPECT_EQ(layerDeletions, 1);
        EXPECT_TRUE(frame.getLayers().empty());
        EXPECT_EQ(frame.getResolution(), Vec2<int>(16, 9));
        EXPECT_EQ(frame.getData("MinMaxData"), minMax);
        EXPECT_EQ(frame.getData("other"), nullptr);

        // The frame owns what setData receives, so the old object is deleted here and minMax must
        // not be used any more.
        frame.setData("MinMaxData", new TrackedData("MinMaxData", dataDeletions));
        EXPECT_EQ(dataDeletions, 1) << "replacing deletes the old object";
        // Storing the pointer already held must not count as a replacement, or the frame would
        // delete the object and keep a dangling pointer to it.
        frame.setData("MinMaxData", frame.getData("MinMaxData"));
        EXPECT_EQ(dataDeletions, 1) << "storing the same object again keeps it";
        ASSERT_TRUE(frame.addLayer(new TrackedLayer("b", layerDeletions)));
    }
    // Layer "a" was deleted by reset and "b" by the destructor; the first data object went when it
    // was replaced, the second with the frame.
    EXPECT_EQ(layerDeletions, 2);
    EXPECT_EQ(dataDeletions, 2);
}

} // namespace

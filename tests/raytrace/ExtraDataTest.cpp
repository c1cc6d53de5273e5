/*
 * Checks how extra per-hit data is named, laid out and stored. A handler gives each name an index
 * and a size; a layout turns UV and tangent set counts plus chosen names into byte offsets; a
 * stack pushes one frame per non-empty layout, and the frame resolves indices to addresses. Names
 * have to be defined before the layout that uses them is built, and a layout must outlive its
 * frames, which point to it. Save and restore, or a scope that pairs them, release frames in bulk.
 */
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stands in for the size of one intersection record.
constexpr int32_t kRecordBytes = 192;

// The search resumes one character after each match, so overlapping matches count separately:
// "aaa" contains "aa" twice.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Indices follow the order of first definition, and defining a name again with the same size
// returns its index.
TEST(IntersectionExtraDataHandler, DefineHandsOutIndicesAndRefusesSizeConflicts) {
    kx::IntersectionExtraDataHandler h;
    EXPECT_EQ(h.define("a", 4), 0);
    EXPECT_EQ(h.define("b", 8), 1);
    EXPECT_EQ(h.define("a", 4), 0);

    testing::internal::CaptureStdout();
    // A conflicting size yields -1 and a message, and leaves the first definition as it was: still
    // 4 bytes, and no slot added.
    EXPECT_EQ(h.define("a", 8), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR]    Intersection Extra Data a has already been defined with different size "
              "(old size 4, new size 8)\n");
    EXPECT_EQ(h.getSize("a"), 4);
    EXPECT_EQ(h.getSlotCount(), 2);

    // A request for 0 bytes is raised to 4. The comparison with an existing slot has to use the
    // raised size, or repeating the same request would look like a conflict.
    EXPECT_EQ(h.define("c", 0), 2);
    EXPECT_EQ(h.getSize("c"), 4);
    // The same small request again is the same slot, not a conflict.
    testing::internal::CaptureStdout();
    EXPECT_EQ(h.define("c", 0), 2);
    EXPECT_EQ(h.define("c", 4), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(h.getIndex("b"), 1);
    EXPECT_EQ(h.getIndex("missing"), -1);
    EXPECT_EQ(h.getSize("missing"), -1);
    EXPECT_EQ(h.getName(1), "b");
    // Index 3 is just past the last of the three slots; a bad index gives a fixed text instead of
    // a failure.
    EXPECT_EQ(h.getName(3), "Data not found");
    EXPECT_EQ(h.getName(-1), "Data not found");
}

// Eight threads define one shared name again and again and one private name each, while also
// reading an older entry.
TEST(IntersectionExtraDataHandler, ThreadsDefiningTogetherShareOneIndex) {
    kx::IntersectionExtraDataHandler h;
    // Defined before the threads start, so its index is known to be 0 and must stay so while slots
    // are added around it.
    ASSERT_EQ(h.define("targetIntersection", kRecordBytes), 0);
    constexpr int kThreads = 8;
    std::vector<int32_t> wide(kThreads), own(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread writes only its own element of wide and own, so these vectors need
                // no lock; they are read after the joins.
                wide[t] = h.define("luaPassWideOutput", 16);
                EXPECT_EQ(h.getIndex("targetIntersection"), 0);
            }
            own[t] = h.define("own" + std::to_string(t), 4);
        });
    for (std::thread& t : threads) t.join();
    std::set<int32_t> ownIndices(own.begin(), own.end());
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wide[t], wide[0]);
    EXPECT_EQ(ownIndices.size(), size_t(kThreads));
    EXPECT_EQ(ownIndices.count(wide[0]), 0u);
    // One slot per thread, plus targetIntersection and the shared name: 8 + 2 = 10.
    EXPECT_EQ(h.getSlotCount(), kThreads + 2);
}

TEST(IntersectionExtraData, UnnamedLayoutSizes) {
    struct Case {
        int32_t uv, tangents, total, uvOut, tangentsOut;
    };
    // A UV set takes 8 bytes and a tangent set 24, so three of each make 24 + 72 = 96. Negative
    // counts are treated as 0.
    const Case cases[] = {{3, 3, 96, 3, 3}, {0, 0, 0, 0, 0}, {-2, -5, 0, 0, 0}, {2, 0, 16, 2, 0}, {1, 1, 32, 1, 1}};
    for (const Case& c : cases) {
        const kx::IntersectionExtraData layout(c.uv, c.tangents);
        EXPECT_EQ(layout.getTotalSize(), c.total) << c.uv << " " << c.tangents;
        EXPECT_EQ(layout.getUVSetCount(), c.uvOut);
        EXPECT_EQ(layout.getTangentSetCount(), c.tangentsOut);
        // Without a handler there are no named slots, hence no offset table.
        EXPECT_TRUE(layout.getOffsets().empty());
    }
}

TEST(IntersectionExtraData, NamedSlotsFollowByteWiseNameOrderNotDefinitionOrder) {
    kx::IntersectionExtraDataHandler h;
    const int32_t target = h.define("targetIntersection", kRecordBytes);
    const int32_t uvIndex = h.define("bakeUVSetIndex", 4);
    const int32_t other = h.define("Zeta", 8); // upper case sorts first
    // The name "unknown" was not defined in the handler; it is passed over and takes no room.
    const kx::IntersectionExtraData layout(0, 0, {"targetIntersection", "bakeUVSetIndex", "unknown"}, h);
    // Sorted by name, bakeUVSetIndex comes first with 4 bytes, which puts targetIntersection at 4
    // even though it was defined earlier.
    EXPECT_EQ(layout.getOffset(uvIndex), 0);
    EXPECT_EQ(layout.getOffset(target), 4);
    // Defined but not requested by this layout, so it has no offset. Indices outside the table
    // give the same -1.
    EXPECT_EQ(layout.getOffset(other), -1);
    EXPECT_EQ(layout.getOffset(-1), -1);
    EXPECT_EQ(layout.getOffset(99), -1);
    EXPECT_EQ(layout.getTotalSize(), 4 + kRecordBytes);
    // The table has one entry per slot of the handler, not per requested name, so that an index
    // can be used directly.
    EXPECT_EQ(layout.getOffsets().size(), 3u);

    // Named slots start after the UV and tangent sets.
    const kx::IntersectionExtraData withSets(2, 1, {"Zeta", "bakeUVSetIndex"}, h);
    // Two UV sets and one tangent set fill 16 + 24 = 40 bytes. Zeta takes the next 8, the index
    // starts at 48 and the total is 52.
    EXPECT_EQ(withSets.getOffset(other), 40);
    EXPECT_EQ(withSets.getOffset(uvIndex), 48);
    EXPECT_EQ(withSets.getTotalSize(), 52);
    // Sets are numbered from 1 here; 0 and numbers above the count give -1. Tangent sets follow
    // the UV sets, so the first one starts at 16.
    EXPECT_EQ(withSets.getUVSetOffset(1), 0);
    EXPECT_EQ(withSets.getUVSetOffset(2), 8);
    EXPECT_EQ(withSets.getUVSetOffset(3), -1);
    EXPECT_EQ(withSets.getUVSetOffset(0), -1);
    EXPECT_EQ(withSets.getTangentSetOffset(1), 16);
    EXPECT_EQ(withSets.getTangentSetOffset(2), -1);
}

TEST(IntersectionExtraData, DebugPrintDumpsPresentSlotsOrRefusesAMismatch) {
    kx::IntersectionExtraDataHandler h;
    ASSERT_EQ(h.define("targetIntersection", kRecordBytes), 0);
    ASSERT_EQ(h.define("bakeUVSetIndex", 4), 1);
    const kx::IntersectionExtraData layout(2, 1, {"bakeUVSetIndex"}, h);
    testing::internal::CaptureStdout();
    layout.debugPrint(h);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Dump of IntersectionExtraData\n"
              "Total size: 44\n"
              "Number of UV sets: 2\n"
              "Number of Tangent sets: 1\n"
              "bakeUVSetIndex size:4, offset:40\n");

    // The handler now has three slots but the layout was built for two. Printing would pair names
    // with the wrong table, so it is refused, as it is for a layout without any table.
    ASSERT_EQ(h.define("later", 4), 2);
    testing::internal::CaptureStdout();
    layout.debugPrint(h);
    kx::IntersectionExtraData(1, 0).debugPrint(h);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR]    debugPrint of IntersectionExtraData failed, IntersectionExtraDataHandler size mismatch\n"
              "[ERROR]    debugPrint of IntersectionExtraData failed, IntersectionExtraDataHandler size mismatch\n");
}

TEST(ExtraDataStack, EmptyLayoutPushesNothing) {
    kx::ExtraDataStack stack;
    // An object with one UV set: set 0 lives in the record itself, so the
    // layout holds no additional sets and no slots.
    const kx::IntersectionExtraData empty(0, 0);
    EXPECT_EQ(empty.getTotalSize(), 0);
    // An empty layout gives a null frame and uses neither a frame nor bytes, so code that pushes
    // must be ready for null.
    EXPECT_EQ(stack.push(empty), nullptr);
    EXPECT_EQ(stack.getFrameCount(), 0u);
    EXPECT_EQ(stack.getUsedBytes(), 0u);
}

TEST(ExtraDataStack, SlotsAreReachedThroughTheFrameAndHoldUnalignedValues) {
    kx::IntersectionExtraDataHandler h;
    const int32_t index = h.define("bakeUVSetIndex", 4);
    const int32_t absent = h.define("absent", 4);
    // The refused definition returns -1, and the frame must answer that index with null, like a
    // slot the layout does not hold.
    const int32_t refused = h.define("bakeUVSetIndex", 8);
    ASSERT_EQ(refused, -1);
    const kx::IntersectionExtraData layout(3, 1, {"bakeUVSetIndex"}, h);
    kx::ExtraDataStack stack;
    kx::ExtraDataFrame* frame = stack.push(layout);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->layout, &layout);
    EXPECT_EQ(frame->stack, &stack);
    EXPECT_EQ(frame->getData(), stack.getBuffer());

    const float uv2[2] = {0.25f, 0.75f};
    // Values go in and out by memcpy because the frame hands out plain bytes with no promise of
    // alignment.
    std::memcpy(frame->getUVSet(2), uv2, sizeof uv2);
    const int32_t value = 7;
    std::memcpy(frame->getSlot(index), &value, sizeof value);
    // Three UV sets take 24 bytes and the tangent set another 24, so the slot starts at 48.
    EXPECT_EQ(frame->getSlot(index) - frame->getData(), 8 * 3 + 24);
    EXPECT_EQ(frame->getTangentSet(1) - frame->getData(), 24);
    EXPECT_EQ(frame->getSlot(absent), nullptr);
    EXPECT_EQ(frame->getSlot(refused), nullptr);
    EXPECT_EQ(frame->getUVSet(4), nullptr);
    EXPECT_EQ(frame->getTangentSet(2), nullptr);

    float uvBack[2];
    int32_t valueBack = 0;
    std::memcpy(uvBack, frame->getUVSet(2), sizeof uvBack);
    std::memcpy(&valueBack, frame->getSlot(index), sizeof valueBack);
    EXPECT_EQ(uvBack[1], 0.75f);
    EXPECT_EQ(valueBack, 7);
}

TEST(ExtraDataStack, RestoreReturnsToTheSaveAndKeepsCapacity) {
    const kx::IntersectionExtraData small(2, 0), large(3, 3);
    kx::ExtraDataStack stack;
    ASSERT_NE(stack.push(small), nullptr);
    const uint64_t framesBefore = stack.getFrameCount();
    const uint64_t bytesBefore = stack.getUsedBytes();
    stack.save();
    for (int i = 0; i < 3; ++i) ASSERT_NE(stack.push(large), nullptr);
    const uint64_t grown = stack.getCapacity();
    // One small frame of 2 x 8 = 16 bytes, then three large ones of 3 x 8 + 3 x 24 = 96 each: 304
    // bytes.
    EXPECT_EQ(grown, 16u + 3 * 96u);
    // restore returns the number of save points left; the 1 is the one made by the constructor.
    EXPECT_EQ(stack.restore(), 1);
    EXPECT_EQ(stack.getFrameCount(), framesBefore);
    EXPECT_EQ(stack.getUsedBytes(), bytesBefore);
    // Only the use goes back, not the memory, so later pushes up to this size need no new growth.
    EXPECT_EQ(stack.getCapacity(), grown);
    EXPECT_EQ(stack.getSavePointCount(), 1u);

    // The constructor's save point lets one extra restore empty the stack;
    // an unpaired one after that changes nothing.
    EXPECT_EQ(stack.restore(), 0);
    EXPECT_EQ(stack.getFrameCount(), 0u);
    EXPECT_EQ(stack.getUsedBytes(), 0u);
    EXPECT_EQ(stack.restore(), 0);
    EXPECT_EQ(stack.getFrameCount(), 0u);
}

TEST(ExtraDataStack, PopGivesTheTopFrameBack) {
    const kx::IntersectionExtraData a(2, 0), b(1, 2);
    kx::ExtraDataStack stack;
    ASSERT_NE(stack.push(a), nullptr);
    ASSERT_NE(stack.push(b), nullptr);
    // Frame a takes 16 bytes; frame b takes 8 for its UV set and 48 for two tangent sets.
    EXPECT_EQ(stack.getUsedBytes(), 16u + 8u + 48u);
    stack.pop();
    EXPECT_EQ(stack.getFrameCount(), 1u);
    EXPECT_EQ(stack.getUsedBytes(), 16u);
    stack.pop();
    stack.pop(); // nothing left: no change
    EXPECT_EQ(stack.getFrameCount(), 0u);
    EXPECT_EQ(stack.getUsedBytes(), 0u);
}

TEST(ExtraDataStack, OverflowIsReportedAtEachDoublingAndNothingFails) {
    const kx::IntersectionExtraData layout(2, 0);
    kx::ExtraDataStack stack;
    testing::internal::CaptureStdout();
    // The first 100 frames fit the initial frame capacity, so nothing may be printed yet.
    for (int i = 0; i < 100; ++i) ASSERT_NE(stack.push(layout), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    // Frame 101 exceeds the capacity, which doubles to 200. The overflow is reported, yet the push
    // still succeeds.
    ASSERT_NE(stack.push(layout), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR]    Unable to allocate extra data, extra data stack overflow\n"
              "[ERROR]    This may indicate a too small bias value\n");
    EXPECT_EQ(stack.getFrameCount(), 101u);
    EXPECT_EQ(stack.getFrameCapacity(), 200u);

    testing::internal::CaptureStdout();
    for (int i = 101; i < 401; ++i) ASSERT_NE(stack.push(layout), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(out, "extra data stack overflow"), 2u); // at 201 and 401
    EXPECT_EQ(stack.getFrameCount(), 401u);

    // Below the high-water mark nothing is reported again.
    stack.restore();
    testing::internal::CaptureStdout();
    // No save was made, so the restore went back to the constructor's save point and emptied the
    // stack. The 300 new frames fit the room already gained.
    for (int i = 0; i < 300; ++i) ASSERT_NE(stack.push(layout), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ExtraDataStack, EarlierFramesStayValidWhileTheStackGrows) {
    // A parent hit keeps its frame pointer while nested traces push many
    // more frames, growing both the buffer and the frame storage.
    kx::IntersectionExtraDataHandler h;
    const int32_t slot = h.define("value", 4);
    const kx::IntersectionExtraData layout(0, 0, {"value"}, h);
    kx::ExtraDataStack stack;
    std::vector<kx::ExtraDataFrame*> frames;
    // Far more than 100 frames are pushed, so overflow messages are expected; the capture keeps
    // them out of the test output.
    testing::internal::CaptureStdout();
    for (int32_t i = 0; i < 1000; ++i) {
        kx::ExtraDataFrame* f = stack.push(layout);
        ASSERT_NE(f, nullptr);
        std::memcpy(f->getSlot(slot), &i, sizeof i);
        frames.push_back(f);
    }
    (void)testing::internal::GetCapturedStdout();
    for (int32_t i = 0; i < 1000; ++i) {
        int32_t back = -1;
        ASSERT_EQ(frames[size_t(i)]->layout, &layout);
        // The slot address is asked for anew instead of being kept from the first loop: the frame
        // pointer is what has to survive the growth, not an address inside the buffer.
        std::memcpy(&back, frames[size_t(i)]->getSlot(slot), sizeof back);
        EXPECT_EQ(back, i);
    }
}

// Scopes nest: leaving one removes the frames pushed since it was entered and its save point,
// while older frames stay.
TEST(ExtraDataScope, ReleasesEverythingPushedInsideIt) {
    const kx::IntersectionExtraData layout(3, 0);
    kx::ExtraDataStack stack;
    kx::ExtraDataFrame* outer = stack.push(layout);
    ASSERT_NE(outer, nullptr);
    {
        kx::ExtraDataScope scope(stack);
        ASSERT_NE(stack.push(layout), nullptr);
        {
            kx::ExtraDataScope inner(stack);
            ASSERT_NE(stack.push(layout), nullptr);
            ASSERT_NE(stack.push(layout), nullptr);
            // One outer frame, one from the first scope and two from the inner one. Leaving the
            // inner scope drops its two, leaving 2.
            EXPECT_EQ(stack.getFrameCount(), 4u);
        }
        EXPECT_EQ(stack.getFrameCount(), 2u);
    }
    EXPECT_EQ(stack.getFrameCount(), 1u);
    EXPECT_EQ(stack.getUsedBytes(), 24u);
    EXPECT_EQ(stack.getSavePointCount(), 1u);
    // The next push reuses the released room right after the outer frame.
    kx::ExtraDataFrame* next = stack.push(layout);
    ASSERT_NE(next, nullptr);
    // The outer frame holds three UV sets, 24 bytes, so the reused room starts at offset 24.
    EXPECT_EQ(next->offset, 24u);
    EXPECT_EQ(outer->offset, 0u);
}

} // namespace

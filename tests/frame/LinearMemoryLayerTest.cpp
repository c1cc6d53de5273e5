/*
 * Checks that pixels pasted into linear layers come back from the right places, across strides,
 * clipping, threads and channel counts. Buffers are filled with values that depend on position or
 * with running numbers, so a misplaced pixel reads back as a wrong value, while constants such as
 * -1 and 7 mark what must stay untouched. The later tests go below the layer: storage that fails
 * or refuses transfers, the LargeMemory array by itself, and a layer big enough to live in a
 * mapped file.
 */
#include "frame/LargeMemory.h"
#include "frame/LinearMemoryLayerCF.h"
#include "frame/LinearMemoryLayerT.h"
#include "frame/RegionOps.h"
#include "FrameTestSupport.h"
#include "support/TemporaryRoom.h"
#include "support/RefusingStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using kx::Color;
using kx::makeRegion;
using kx::Vec2;
using kxtest::captureStdout;
using kxtest::readAll;
using kxtest::sameColor;
using kxtest::tag;

// Gives the layer a known background through the ordinary paste, so that a later test can tell
// untouched pixels from written ones.
void fill(kx::LayerT<Color>& layer, float value) {
    const Vec2<int> r = layer.getResolution();
    // The width is widened before the multiplication, so the product is not computed in int.
    std::vector<Color> pixels(size_t(r.x) * r.y, Color(value, value, value, value));
    layer.pasteRegion(makeRegion(0, 0, r.x, r.y), pixels.data(), -1);
}

TEST(LinearMemoryLayerT, PasteWithStrideMinusOnePlacesEveryBufferElement) {
    kx::LinearMemoryLayerT<Color> layer("beauty", Vec2<int>(20, 12));
    fill(layer, -1);
    std::vector<Color> buffer;
    // Row by row, ten elements each, which is the stride that -1 resolves to for columns 5 .. 15.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 10; ++i) buffer.push_back(tag(5 + i, 7 + j));
    layer.pasteRegion(makeRegion(5, 7, 15, 10), buffer.data(), -1);

    const std::vector<Color> all = readAll(layer);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 7 && y < 10;
            // Layer pixel (5, 7) is buffer element 0 and (14, 9) is 2 * 10 + 9 = 29, the last one.
            const Color expected = inside ? buffer[size_t(y - 7) * 10 + (x - 5)] : Color(-1, -1, -1, -1);
            ASSERT_TRUE(sameColor(all[size_t(y) * 20 + x], expected)) << x << ", " << y;
        }
}

TEST(LinearMemoryLayerT, StrideSkipsTheRestOfEachBufferRowBothWays) {
    kx::LinearMemoryLayerT<float> layer("Z", Vec2<int>(8, 8));
    std::vector<float> source(16 * 3);
    std::iota(source.begin(), source.end(), 0.0f);
    // Rows are 16 floats apart but 4 are used in each: elements 0 to 3, 16 to 19 and 32 to 35 go
    // into the layer.
    layer.pasteRegion(makeRegion(2, 1, 6, 4), source.data(), 16);

    // No source value is negative, so any -1 left after the read marks an element that was not
    // written.
    std::vector<float> back(16 * 3, -1.0f);
    layer.readRegion(makeRegion(2, 1, 6, 4), back.data(), 16);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(back[size_t(j) * 16 + i], i < 4 ? source[size_t(j) * 16 + i] : -1.0f) << i << ", " << j;
}

TEST(LinearMemoryLayerT, BoolLayersRoundTrip) {
    kx::LinearMemoryLayerT<bool> layer("mask", Vec2<int>(5, 3));
    // A plain array, because vector<bool> packs its bits and has no bool pointer to pass on.
    bool pattern[15];
    for (int i = 0; i < 15; ++i) pattern[i] = (i % 3) == 0;
    layer.pasteRegion(makeRegion(0, 0, 5, 3), pattern, -1);
    bool back[6] = {};
    // Three columns and two rows from (1, 1): back[0] is pattern[6] and back[5] is pattern[2 * 5 +
    // 3] = pattern[13].
    layer.readRegion(makeRegion(1, 1, 4, 3), back, -1);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(back[j * 3 + i], pattern[(1 + j) * 5 + 1 + i]);
}

// Regions reaching past an edge used to write into the neighbouring rows
// (or outside the array); only their inside part is copied now.
TEST(LinearMemoryLayerT, RegionsReachingOutsideAreClippedToTheLayer) {
    // Regions that cross one edge, two edges or all four, and one that misses the layer.
    struct Case {
        const char* label;
        kx::Region region;
    };
    const Case cases[] = {
        {"right edge", makeRegion(6, 2, 12, 4)},
        {"left and top", makeRegion(-3, -2, 2, 3)},
        {"bottom", makeRegion(1, 6, 3, 11)},
        {"all around", makeRegion(-1, -1, 9, 9)},
        {"wholly outside", makeRegion(9, 0, 14, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kx::LinearMemoryLayerT<Color> layer("beauty", Vec2<int>(8, 8));
        fill(layer, -1);
        // Sizes of the unclipped region, since the buffer covers all of it. For "left and top" it
        // is 5 wide, and the first inside pixel is element 2 * 5 + 3 = 13.
        const int w = c.region.x1 - c.region.x0;
        const int h = c.region.y1 - c.region.y0;
        std::vector<Color> buffer;
        // Pixels outside the layer get tags as well, so the buffer keeps its full layout and an
        // outside pixel copied into the layer would show.
        for (int y = c.region.y0; y < c.region.y1; ++y)
            for (int x = c.region.x0; x < c.region.x1; ++x) buffer.push_back(tag(x, y));
        layer.pasteRegion(c.region, buffer.data(), -1);

        const std::vector<Color> all = readAll(layer);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // For the region wholly outside this holds nowhere, so the layer must keep its
                // background everywhere.
                const bool inside = x >= c.region.x0 && x < c.region.x1 && y >= c.region.y0 && y < c.region.y1;
                ASSERT_TRUE(sameColor(all[size_t(y) * 8 + x], inside ? tag(x, y) : Color(-1, -1, -1, -1)))
                    << x << ", " << y;
            }

        // Reading the same region fills only the buffer's inside pixels.
        std::vector<Color> back(size_t(w) * h, Color(7, 7, 7, 7));
        layer.readRegion(c.region, back.data(), -1);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const int x = c.region.x0 + i, y = c.region.y0 + j;
                const bool inside = x >= 0 && x < 8 && y >= 0 && y < 8;
                // The 7s must survive wherever the region leaves the layer; reads do not clear
                // those elements.
                ASSERT_TRUE(sameColor(back[size_t(j) * w + i], inside ? tag(x, y) : Color(7, 7, 7, 7)))
                    << x << ", " << y;
            }
    }
}

TEST(LinearMemoryLayerT, ThreadsPastingDisjointRowsMeetInOneLayer) {
    kx::LinearMemoryLayerT<Color> layer("beauty", Vec2<int>(64, 64));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&layer, t] {
            // Thread t takes every eighth row, so thread 3 writes 3, 11, 19 up to 59. No row has
            // two writers, but neighbouring rows belong to different threads.
            for (int band = t; band < 64; band += 8) {
                std::vector<Color> row;
                for (int x = 0; x < 64; ++x) row.push_back(tag(x, band));
                layer.pasteRegion(makeRegion(0, band, 64, band + 1), row.data(), -1);
            }
        });
    // All writers must be joined before the read, which would otherwise race with them.
    for (std::thread& t : threads) t.join();
    const std::vector<Color> all = readAll(layer);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_TRUE(sameColor(all[size_t(y) * 64 + x], tag(x, y)));
}

TEST(LinearMemoryLayerCF, OnePixelLandsOnItsChannelFloats) {
    kx::LinearMemoryLayerCF layer("extra", Vec2<int>(4, 4), 3);
    std::vector<float> zeros(4 * 4 * 3, 0.0f);
    layer.pasteRegion(makeRegion(0, 0, 4, 4), zeros.data(), -1);
    const float pixel[3] = {1.5f, 2.5f, 3.5f};
    layer.pasteRegion(makeRegion(2, 1, 3, 2), pixel, -1);

    std::vector<float> all(4 * 4 * 3, -1.0f);
    layer.readRegion(makeRegion(0, 0, 4, 4), all.data(), -1);
    // Pixel (2, 1) starts at float (1 * 4 + 2) * 3 = 18, so its channels are floats 18 to 20 and
    // the other 45 stay zero.
    for (int i = 0; i < 48; ++i) EXPECT_EQ(all[i], i >= 18 && i <= 20 ? pixel[i - 18] : 0.0f) << i;
}

TEST(LinearMemoryLayerCF, StridedAndClippedRegionsKeepWholePixels) {
    kx::LinearMemoryLayerCF layer("extra", Vec2<int>(4, 3), 2);
    std::vector<float> zeros(4 * 3 * 2, 0.0f);
    // Zeros are a distinct background because the source below counts from 1.
    layer.pasteRegion(makeRegion(0, 0, 4, 3), zeros.data(), -1);
    // Region (2, 1) .. (6, 3) with a 5-pixel stride: only columns 2 and 3 fit.
    std::vector<float> source(5 * 2 * 2);
    std::iota(source.begin(), source.end(), 1.0f);
    layer.pasteRegion(makeRegion(2, 1, 6, 3), source.data(), 5);

    std::vector<float> all(4 * 3 * 2, -1.0f);
    layer.readRegion(makeRegion(0, 0, 4, 3), all.data(), -1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 2; ++c) {
                // The stride counts pixels, so source rows are 5 * 2 = 10 floats apart. Layer
                // pixel (2, 2) takes its first channel from source[10], which is 11; source
                // columns for x 4 and 5 are dropped.
                const float expected = (y >= 1 && x >= 2) ? source[size_t((y - 1) * 5 + (x - 2)) * 2 + c] : 0.0f;
                EXPECT_EQ(all[size_t(y * 4 + x) * 2 + c], expected) << x << ", " << y << ", " << c;
            }
}

TEST(LinearMemoryLayerCF, WithoutStorageReadsLeaveTheBufferAlone) {
    const std::string out = captureStdout([] {
        // A negative channel count makes the storage fail, with the same message as a bad
        // resolution. The layer also dies inside the capture, so its destruction must print
        // nothing.
        kx::LinearMemoryLayerCF layer("extra", Vec2<int>(4, 4), -2);
        float back[2] = {9, 9};
        layer.readRegion(makeRegion(0, 0, 1, 1), back, -1);
        EXPECT_EQ(back[0], 9.0f);
    });
    EXPECT_EQ(out, "[ERROR]    Failed to initialize linear memory layer\n");
}

// A paste or read the array refuses (a view that could not be mapped) was
// once dropped without a word, and the layer written as if whole.
TEST(LinearMemoryLayerT, RefusedPastesAndReadsMarkTheLayerAsHavingLostPixels) {
    // Either kind of transfer can be the first to be refused, and the first one decides the
    // wording.
    for (const bool pasteFirst : {true, false}) {
        auto layer = testsupport::makeRefusingFloatLayer("Z", 4, 4);
        EXPECT_FALSE(layer->hasLostPixels());
        const float values[4] = {1, 2, 3, 4};
        float back[4] = {};
        const std::string out = captureStdout([&] {
            // Three transfers are refused with the paste first and two without it, yet one line is
            // expected both times.
            if (pasteFirst) layer->pasteRegion(makeRegion(0, 0, 2, 2), values, -1);
            layer->readRegion(makeRegion(0, 0, 2, 2), back, -1);
            layer->pasteRegion(makeRegion(2, 2, 4, 4), values, -1);
        });
        EXPECT_EQ(out, std::string("[ERROR]    Could not ") + (pasteFirst ? "store" : "read") +
                           " pixels of layer Z, they are lost\n")
            << "reported once";
        EXPECT_TRUE(layer->hasLostPixels());
    }
}

TEST(LargeMemory, CountsBeyondThirtyTwoBitsAreRefusedOnlyWhenTooLargeForBytes) {
    // Starts as true, so that the false checked next has to come from the constructor.
    bool ok = true;
    kx::LargeMemory<Color> negative(-1, ok);
    EXPECT_FALSE(ok);
    Color c;
    // An array that failed to initialise refuses transfers by returning false, which its callers
    // have to check.
    EXPECT_FALSE(negative.write(&c, 0, 1));
    EXPECT_FALSE(negative.read(&c, 0, 1));

    // The size must be checked before multiplying: 2^60 x 16 is 2^64, which could wrap to 0 and
    // pass for an empty array.
    kx::LargeMemory<Color> overflowing(int64_t{1} << 60, ok);
    EXPECT_FALSE(ok) << "count x 16 does not fit in 64 bits";

    // Success sets the flag back to true, so one variable can serve several arrays.
    kx::LargeMemory<float> small(10, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(small.getByteSize(), 40);
    const float rows[6] = {1, 2, 3, 4, 5, 6};
    // Source rows start 3 apart and target rows 4 apart from element 1, two elements each: 1, 2
    // land on elements 1, 2 and 4, 5 on elements 5, 6. The values 3 and 6 are row padding and are
    // skipped.
    EXPECT_TRUE(small.writeRows(rows, 3, 1, 4, 2, 2)); // elements 1, 2 and 5, 6
    float back[10] = {};
    EXPECT_TRUE(small.read(back, 0, 10));
    EXPECT_EQ(back[1], 1.0f);
    EXPECT_EQ(back[2], 2.0f);
    EXPECT_EQ(back[5], 4.0f);
    EXPECT_EQ(back[6], 5.0f);
}

// 8192 x 8193 floats are just over 256 MiB: the pixels live in a mapped
// temporary file that the layer's store deletes with it.
TEST(LinearMemoryLayerT, LayerAboveTheHeapLimitIsBackedByAMappedFile) {
    // Lives outside the inner block, so the directory can be inspected once more after the layer
    // is gone.
    kxtest::MappedFileDirectory dir;
    ASSERT_TRUE(dir.ok());
    NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(dir.path(), uint64_t{8192} * 8193 * sizeof(float));
    {
        kx::LinearMemoryLayerT<float>* made = nullptr;
        // Construction has to run inside the capture to catch its message; the raw pointer passes
        // to the unique_ptr right after.
        const std::string out =
            captureStdout([&] { made = new kx::LinearMemoryLayerT<float>("Z", Vec2<int>(8192, 8193)); });
        std::unique_ptr<kx::LinearMemoryLayerT<float>> layer(made);
        EXPECT_EQ(out, "[INFO]     Mapping memory to file\n");
        ASSERT_TRUE(layer->hasStorage());
        EXPECT_TRUE(dir.tempFiles().empty()) << "the store's file has no name";

        // Rows 511 and 512 meet at the 16 MiB view boundary; the last row ends the store.
        for (int y : {0, 511, 512, 8192}) {
            // Eight floats longer than the region is wide (8192 - 7900 = 292), so the paste, with
            // its stride of 292, uses the first 292.
            std::vector<float> row(300);
            std::iota(row.begin(), row.end(), float(y));
            layer->pasteRegion(makeRegion(7900, y, 8192, y + 1), row.data(), -1);
            std::vector<float> two(2 * 300, -1.0f);
            layer->readRegion(makeRegion(7900, y, 8192, y + 1), two.data(), 300);
            for (int i = 0; i < 292; ++i) ASSERT_EQ(two[size_t(i)], row[size_t(i)]) << y << ", " << i;
        }
        // One row is 8192 * 4 bytes = 32 KiB, so 512 rows fill 16 MiB. Rows 510 and 511 of this
        // block fall before the boundary and 512 and 513 after it, which makes a single transfer
        // span two views.
        std::vector<float> block(64 * 4);
        std::iota(block.begin(), block.end(), 0.5f);
        layer->pasteRegion(makeRegion(4000, 510, 4064, 514), block.data(), -1);
        std::vector<float> back(block.size(), 0.0f);
        layer->readRegion(makeRegion(4000, 510, 4064, 514), back.data(), -1);
        EXPECT_EQ(back, block);
    }
    EXPECT_TRUE(dir.tempFiles().empty());
}

} // namespace

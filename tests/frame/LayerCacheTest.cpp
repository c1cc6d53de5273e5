/*
 * Drives the tile caches that sit between per-pixel access and a layer, or between tiles and a
 * storage, with budgets small enough to force evictions. Recording layers list each region read or
 * pasted, so the tests can tell when a tile was loaded, written back or dropped. The number in the
 * cache type selects the mode: 0 only reads, 1 only writes and 2 does both. Pixels set in a
 * writing cache reach the layer on eviction or flush, so a flush must come before the layer is
 * inspected. Failures of storage or layer have to surface in the result of a flush.
 */
#include "frame/LayerCacheGCT.h"

#include "frame/MMFileTiledStorageT.h"
#include "frame/TileStorageCacheT.h"
#include "frame/TiledMemoryLayerT.h"
#include "frame/TiledStorageT.h"
#include "FrameTestSupport.h"
#include "RecordingLayers.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using kx::Color;
using kx::Vec2;
using kxtest::RecordingCFLayer;
using kxtest::RecordingLayer;

// Bytes of one tile of 2^shift x 2^shift elements of `elementSize`.
uint32_t tileBytes(int shift, uint32_t elementSize) { return (uint32_t{1} << (2 * shift)) * elementSize; }

// Reduces transfers to x0, y0, x1, y1 so that whole lists compare in one expectation; the stride
// is checked separately where it matters.
std::vector<std::tuple<int, int, int, int>> pasted(const std::vector<kxtest::Transfer>& transfers) {
    std::vector<std::tuple<int, int, int, int>> out;
    for (const auto& t : transfers) out.emplace_back(t.region.x0, t.region.y0, t.region.x1, t.region.y1);
    return out;
}

// The allowance is the budget divided by the bytes of a tile, rounded down but at least 1, and the
// keep count is seven tenths of it, rounded down. A 64 x 64 colour tile takes 65536 bytes, so
// 5000000 bytes give 76 tiles and 53 kept; the same budget holds 305 float tiles of 16384 bytes
// and keeps 213.
TEST(LayerCache, AllowanceAndKeepCountsFollowTheBudget) {
    RecordingLayer<Color> colors("beauty", Vec2<int>(640, 480));
    RecordingLayer<float> floats("Z", Vec2<int>(640, 480));
    RecordingLayer<bool> bools("mask", Vec2<int>(64, 64));
    RecordingCFLayer wide("wide", Vec2<int>(64, 64), 7);
    struct Case {
        uint32_t maxTiles;
        uint32_t keepTiles;
        uint32_t expectedMax;
        uint32_t expectedKeep;
    };
    const Case cases[] = {
        {kx::LayerCacheGCT<Color, 0>(colors, 5000000, 6).getMaxTiles(),
         kx::LayerCacheGCT<Color, 0>(colors, 5000000, 6).getKeepTiles(), 76, 53},
        {kx::LayerCacheGCT<float, 2>(floats, 5000000, 6).getMaxTiles(),
         kx::LayerCacheGCT<float, 2>(floats, 5000000, 6).getKeepTiles(), 305, 213},
        // A budget below one tile still holds one, and keeps none.
        {kx::LayerCacheGCT<Color, 1>(colors, 100, 6).getMaxTiles(),
         kx::LayerCacheGCT<Color, 1>(colors, 100, 6).getKeepTiles(), 1, 0},
        {kx::LayerCacheGCT<Color, 2>(colors, 2 * tileBytes(5, 16), 5).getMaxTiles(),
         kx::LayerCacheGCT<Color, 2>(colors, 2 * tileBytes(5, 16), 5).getKeepTiles(), 2, 1},
        {kx::LayerCacheGCT<float, 0>(floats, 3 * tileBytes(4, 4), 4).getMaxTiles(),
         kx::LayerCacheGCT<float, 0>(floats, 3 * tileBytes(4, 4), 4).getKeepTiles(), 3, 2},
        {kx::LayerCacheGCT<bool, 0>(bools, 10 * tileBytes(3, 1), 3).getMaxTiles(),
         kx::LayerCacheGCT<bool, 0>(bools, 10 * tileBytes(3, 1), 3).getKeepTiles(), 10, 7},
        {kx::LayerCacheGCT<float, 1>(floats, 100 * tileBytes(6, 4), 6).getMaxTiles(),
         kx::LayerCacheGCT<float, 1>(floats, 100 * tileBytes(6, 4), 6).getKeepTiles(), 100, 70},
        // Custom-float pixels count 4 bytes whatever their channel count.
        {kx::LayerCacheGCCFT<0>(wide, 5000000, 6).getMaxTiles(),
         kx::LayerCacheGCCFT<0>(wide, 5000000, 6).getKeepTiles(), 305, 213},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].maxTiles, cases[i].expectedMax) << "case " << i;
        EXPECT_EQ(cases[i].keepTiles, cases[i].expectedKeep) << "case " << i;
    }
}

TEST(LayerCache, EvictsTheLeastRecentlyUsedDownToTheKeepCount) {
    // Four 4 x 4 tiles in a row; room for three, keeping two.
    RecordingLayer<float> layer("Z", Vec2<int>(16, 4));
    // A tile is 4 x 4 x 4 = 64 bytes, so the budget of 192 bytes admits three tiles, and seven
    // tenths of three rounds down to a keep count of two.
    kx::LayerCacheGCT<float, 2> cache(layer, 3 * tileBytes(2, 4), 2);
    ASSERT_EQ(cache.getMaxTiles(), 3u);
    cache.setPixel(0, 0, 1.0f);  // A
    cache.setPixel(4, 0, 2.0f);  // B
    cache.setPixel(8, 0, 3.0f);  // C
    cache.setPixel(1, 1, 4.0f);  // A again
    EXPECT_TRUE(layer.pastes.empty());
    // Three tiles are resident, so the cache is full and shrinks to two before loading D. A was
    // touched again after C, which leaves B as the oldest.
    cache.setPixel(12, 0, 5.0f); // D evicts B only
    EXPECT_EQ(pasted(layer.pastes), (std::vector<std::tuple<int, int, int, int>>{{4, 0, 8, 4}}));
    EXPECT_EQ(layer.pastes[0].stride, 4);
    EXPECT_EQ(layer.at(4, 0), 2.0f);
    // Two tiles were kept and D was added.
    EXPECT_EQ(cache.getResidentCount(), 3u);
    EXPECT_FALSE(cache.isResident(1, 0));
    EXPECT_TRUE(cache.isResident(3, 0));
    // Next is C, the oldest stamp left; B comes back from the layer.
    EXPECT_EQ(*cache.getPixel(4, 0), 2.0f);
    // The cache is full again, so bringing B back pushes out C, which is written to the layer
    // first.
    EXPECT_EQ(pasted(layer.pastes).back(), std::make_tuple(8, 0, 12, 4));
    EXPECT_EQ(layer.reads.size(), 5u) << "A, B, C, D, then B again";
}

TEST(LayerCache, GetTileLoadsWithoutStampingAUse) {
    RecordingLayer<float> layer("Z", Vec2<int>(16, 4));
    kx::LayerCacheGCT<float, 2> cache(layer, 3 * tileBytes(2, 4), 2);
    (void)cache.getPixel(0, 0); // X, stamp 0
    (void)cache.getPixel(0, 0); // X, stamp 1
    // Shift 2 makes tiles of 4 x 4, so pixel (5, 1) lies in tile (1, 0). The load gives the tile
    // the current stamp without advancing the counter, which is why the next getPixel also uses
    // stamp 2.
    kx::LayerCacheGCT<float, 2>::Tile* a = cache.getTile(Vec2<int>(5, 1)); // A keeps the load stamp 2
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::make_tuple(a->tileX, a->tileY), std::make_tuple(1, 0));
    (void)cache.getPixel(8, 0); // B, stamp 2
    (void)cache.getPixel(9, 0); // B, stamp 3
    (void)cache.getTile(Vec2<int>(4, 0));
    (void)cache.getPixel(0, 0); // X, stamp 4
    (void)cache.getPixel(12, 0);
    // At the last load the stamps are A 2, B 3 and X 4. The second getPixel on B matters: it lifts
    // B above A, so the victim does not depend on how a tie is broken. Code that relies on getTile
    // to keep a tile resident would be surprised here.
    EXPECT_FALSE(cache.isResident(1, 0)) << "A went first though getTile touched it last";
    EXPECT_TRUE(cache.isResident(0, 0));
    EXPECT_TRUE(cache.isResident(2, 0));
}

TEST(LayerCache, ABudgetBelowOneTileReloadsOnEverySwitch) {
    RecordingLayer<Color> layer("beauty", Vec2<int>(8, 4), Color(1, 1, 1, 1));
    // One byte is less than a tile, so the allowance is one and the keep count zero. Pixels (0, 0)
    // and (4, 0) lie in different tiles, so each access below replaces the resident tile.
    kx::LayerCacheGCT<Color, 2> readWrite(layer, 1, 2);
    kx::LayerCacheGCT<Color, 0> readOnly(layer, 1, 2);
    for (int i = 0; i < 3; ++i) {
        readWrite.setPixel(0, 0, Color(float(i), 0, 0, 1));
        readWrite.setPixel(4, 0, Color(float(i), 0, 0, 1));
        (void)readOnly.getPixel(0, 0);
        (void)readOnly.getPixel(4, 0);
    }
    // Every switch but the first writes the previous tile back.
    EXPECT_EQ(layer.pastes.size(), 5u);
    // Each cache loads six tiles, two in each of three rounds. The read-only cache adds reads but
    // no pastes.
    EXPECT_EQ(layer.reads.size(), 12u);
    EXPECT_TRUE(readWrite.flush());
    // The last tile set was still resident, and the flush delivers it as the sixth paste. Without
    // it, pixel (4, 0) would keep the value of round 1.
    EXPECT_EQ(layer.pastes.size(), 6u);
    EXPECT_EQ(layer.at(0, 0).r, 2.0f);
    EXPECT_EQ(layer.at(4, 0).r, 2.0f);
}

TEST(LayerCache, TilesReachOnlyTheirPartOfTheLayer) {
    RecordingLayer<Color> layer("beauty", Vec2<int>(100, 60));
    kx::LayerCacheGCT<Color, 2> cache(layer, 5000000, 6);
    (void)cache.getPixel(70, 10);
    ASSERT_EQ(layer.reads.size(), 1u);
    // Tile (1, 0) spans 64 to 128 by 0 to 64 and is cut to the 100 x 60 layer. The stride stays at
    // the full tile width of 64, because the tile's buffer is not cut.
    EXPECT_EQ(kxtest::corners(layer.reads[0].region), std::make_tuple(64, 0, 100, 60, true));
    EXPECT_EQ(layer.reads[0].stride, 64);
    EXPECT_TRUE(cache.flush());
    // The tile was only read through getPixel, yet in read-write mode the flush still pastes it,
    // clipped in the same way as the read.
    ASSERT_EQ(layer.pastes.size(), 1u);
    EXPECT_EQ(kxtest::corners(layer.pastes[0].region), std::make_tuple(64, 0, 100, 60, true));

    // A layer of whole tiles still indexes one tile past its edges; such a
    // tile touches nothing of the layer.
    RecordingLayer<Color> whole("beauty", Vec2<int>(128, 64));
    kx::LayerCacheGCT<Color, 2> edge(whole, 5000000, 6);
    // Pixel (128, 64) falls in tile (2, 1), which lies wholly outside the layer. The value can be
    // read back from the cache, but its clipped region is empty, so neither a read nor a paste is
    // made.
    edge.setPixel(128, 64, Color(9, 9, 9, 9));
    EXPECT_EQ(edge.getPixel(128, 64)->r, 9.0f);
    EXPECT_TRUE(edge.flush());
    EXPECT_TRUE(whole.reads.empty());
    EXPECT_TRUE(whole.pastes.empty());
}

TEST(LayerCache, ReadOnlyChangesAreLostAndWriteOnlyTilesStartZeroed) {
    RecordingLayer<float> layer("Z", Vec2<int>(8, 4), 7.0f);
    {
        // With room for a single tile, the access to (4, 0) drops the changed tile without a
        // paste, and the next access loads the 7 again.
        kx::LayerCacheGCT<float, 0> cache(layer, 1, 2);
        cache.setPixel(0, 0, 1.0f);
        (void)cache.getPixel(4, 0); // evicts the tile set above
        EXPECT_EQ(*cache.getPixel(0, 0), 7.0f);
        EXPECT_TRUE(cache.flush());
    }
    EXPECT_TRUE(layer.pastes.empty());
    const size_t reads = layer.reads.size();
    {
        // Write-only mode suits callers that set every pixel of the tiles they touch. One write at
        // (1, 1) sends the whole 4 x 4 tile to the layer and replaces fifteen other pixels with 0;
        // the right half keeps its 7 because its tile was not touched.
        kx::LayerCacheGCT<float, 1> cache(layer, 5000000, 2);
        cache.setPixel(1, 1, 3.0f);
        EXPECT_TRUE(cache.flush());
    }
    EXPECT_EQ(layer.reads.size(), reads) << "write-only tiles are never read";
    // The pixels of the touched tile that nobody wrote reach the layer as 0.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(layer.at(x, y), x == 1 && y == 1 ? 3.0f : (x < 4 ? 0.0f : 7.0f)) << x << ", " << y;
}

TEST(LayerCache, FlushWritesEachTileOnceAndNotifiesOncePerTile) {
    kxtest::CallLog log;
    kxtest::RecordingObserver observer(log);
    kx::TiledMemoryLayerT<Color> layer("beauty", Vec2<int>(20, 12), Vec2<int>(64, 64));
    layer.addObserver(&observer);
    // The cache uses 8 x 8 tiles although the layer stores tiles of 64 x 64; the two sizes are
    // independent, and the notifications follow the cache's tiles.
    kx::LayerCacheGCT<Color, 2> cache(layer, 5000000, 3);
    EXPECT_TRUE(cache.flush()); // empty: nothing to do
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) cache.setPixel(x, y, kxtest::tag(x, y));
    EXPECT_EQ(log.slots(), std::vector<std::string>{"attach"}) << "nothing reaches the layer before the flush";
    EXPECT_TRUE(cache.flush());
    EXPECT_TRUE(cache.flush());
    // A width of 20 needs three tiles and a height of 12 needs two, so six pastes follow the one
    // attach. The second flush adds none.
    EXPECT_EQ(log.all().size(), 1u + 3 * 2) << "three by two tiles of 8 x 8, each written back once";
    const std::vector<Color> pixels = kxtest::readAll(layer);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) EXPECT_TRUE(kxtest::sameColor(pixels[size_t(y) * 20 + x], kxtest::tag(x, y)));
    layer.removeObserver(&observer);
}

TEST(LayerCache, CustomFloatPixelsAreAllTheirChannels) {
    RecordingCFLayer layer("wide", Vec2<int>(10, 5), 3);
    for (size_t i = 0; i < layer.floats.size(); ++i) layer.floats[i] = float(i);
    // Three channels are stored per pixel, so pixel pointers must cover three floats both when
    // reading and when setting.
    kx::LayerCacheGCCFT<2> cache(layer, 5000000, 2);
    EXPECT_EQ(cache.getResolution(), Vec2<int>(10, 5));
    const float* p = cache.getPixel(6, 3);
    EXPECT_EQ(p[0], layer.pixel(6, 3)[0]);
    EXPECT_EQ(p[2], layer.pixel(6, 3)[2]);
    const float value[3] = {-1, -2, -3};
    cache.setPixel(9, 4, value);
    EXPECT_TRUE(cache.flush());
    EXPECT_EQ(std::vector<float>(layer.pixel(9, 4), layer.pixel(9, 4) + 3), (std::vector<float>{-1, -2, -3}));
    // Pixels (8, 4) and (9, 4) share a tile, so the neighbour is written back as well. It keeps
    // 144 because the tile was filled from the layer before the change.
    EXPECT_EQ(layer.pixel(8, 4)[0], float((4 * 10 + 8) * 3)) << "neighbours keep their values";
}

// Storage that refuses every tile written back.
class RefusingStorage : public kx::TiledStorageT<float> {
public:
    bool writeTile(const std::string&, int, int, const float*) override { return false; }
    bool readTile(const std::string&, int, int, float*) override { return true; }
    // A tile is 2 x 2, so tile buffers hold four floats.
    Vec2<int> getTileSize() const override { return Vec2<int>(2, 2); }
};

TEST(LayerCache, ARefusedWriteBackIsReportedAndFailsWhatDependsOnIt) {
    RefusingStorage storage;
    // A capacity of one makes the second tile push out the first. The first is released
    // beforehand, so it is no longer in use when its place is needed.
    kx::TileStorageCacheT<float> tiles("depthLayer", &storage, 1);
    (void)tiles.getTile(0, 0, false);
    tiles.releaseTile(0, 0);
    // Releasing a tile does not write it, so nothing can be lost until the eviction.
    EXPECT_FALSE(tiles.hasLostTiles());
    std::string out = kxtest::captureStdout([&] {
        (void)tiles.getTile(1, 0, false); // evicts tile (0, 0)
        tiles.releaseTile(1, 0);
    });
    EXPECT_EQ(out, "[ERROR]    Could not store tile (0, 0) of layer depthLayer, its pixels are lost\n");
    // The eviction happens inside getTile for another tile, whose caller gets no failure from it.
    // The flag keeps the loss so that a later check can still see it.
    EXPECT_TRUE(tiles.hasLostTiles());
    out = kxtest::captureStdout([&] {
        // A direct write-back has a result to return, so here the refusal reaches the caller as
        // well as the log.
        EXPECT_FALSE(tiles.writeBackTile(1, 0));
        EXPECT_FALSE(tiles.flushAll());
    });
    EXPECT_NE(out.find("tile (1, 0) of layer depthLayer"), std::string::npos);

    // A layer cache over a layer that lost pixels fails its flush.
    RecordingLayer<float> layer("Z", Vec2<int>(4, 4));
    kx::LayerCacheGCT<float, 2> cache(layer, 5000000, 2);
    cache.setPixel(0, 0, 1.0f);
    // The cache's own paste succeeds, but pixels may have been lost below it in the layer. The
    // flush therefore has to take the layer's state into account, not just its own writes.
    layer.lost = true;
    EXPECT_FALSE(cache.flush());
    EXPECT_EQ(layer.at(0, 0), 1.0f) << "the tile was still written back";
}

// Storage that keeps tile (0, 0) but cannot give back tile (1, 0).
class ReadRefusingStorage : public kx::TiledStorageT<float> {
public:
    bool writeTile(const std::string&, int, int, const float*) override { return true; }
    bool readTile(const std::string&, int column, int, float* destination) override {
        // The refusal comes before the destination is touched, so whatever the buffer then shows
        // was put there by the cache.
        if (column == 1) return false;
        std::fill(destination, destination + 4, 5.0f);
        return true;
    }
    Vec2<int> getTileSize() const override { return Vec2<int>(2, 2); }
};

// A refused read once left the reused buffer with the evicted tile's
// pixels, shown as the new tile's without a word.
TEST(LayerCache, ARefusedReadIsReportedAndShowsNoOtherTilesPixels) {
    ReadRefusingStorage storage;
    // With a capacity of one, tile (0, 0) and its four values of 5 must make way for tile (1, 0),
    // which is what could expose old pixels.
    kx::TileStorageCacheT<float> tiles("depthLayer", &storage, 1);
    EXPECT_EQ(tiles.getTile(0, 0, true)[3], 5.0f);
    tiles.releaseTile(0, 0);
    const float* tile = nullptr;
    const std::string out = kxtest::captureStdout([&] { tile = tiles.getTile(1, 0, true); });
    // A failed read still returns a usable buffer, filled with 0 instead of the 5 of the evicted
    // tile. The values are compared before the release, while the tile is still held.
    EXPECT_EQ(std::vector<float>(tile, tile + 4), std::vector<float>(4, 0.0f));
    tiles.releaseTile(1, 0);
    EXPECT_EQ(out, "[ERROR]    Could not read tile (1, 0) of layer depthLayer, its pixels are lost\n");
    // A refused read sets the same flag as a refused write, so one check covers both kinds of
    // loss.
    EXPECT_TRUE(tiles.hasLostTiles());
}

} // namespace

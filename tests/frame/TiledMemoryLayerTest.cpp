#include "core/MemoryMappedFile.h"
#include "frame/MMFileTiledStorageT.h"
#include "frame/RegionOps.h"
#include "frame/TileStorageCacheT.h"
#include "frame/TiledMemoryLayerT.h"
#include "frame/TiledStorageT.h"
#include "FrameTestSupport.h"
#include "support/TemporaryRoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kx::Color;
using kx::makeRegion;
using kx::Region;
using kx::Vec2;
using kxtest::captureStdout;

using kxtest::readAll;
using kxtest::sameColor;
using kxtest::tag;
using kxtest::tagged;

TEST(MMFileTiledStorageT, ExtendsTheImageToWholeTiles) {
    struct Case {
        Vec2<int> resolution;
        int tilesPerRow;
        int tilesPerColumn;
        int64_t elements;
    };
    const Case cases[] = {
        {Vec2<int>(1920, 1080), 30, 17, int64_t{1920} * 1088},
        {Vec2<int>(100, 100), 2, 2, int64_t{128} * 128},
        {Vec2<int>(128, 64), 2, 1, int64_t{128} * 64}, // multiples get no extra tiles
        {Vec2<int>(1, 65), 1, 2, int64_t{64} * 128},
    };
    for (const Case& c : cases) {
        kx::MMFileTiledStorageT<Color> storage(c.resolution, Vec2<int>(64, 64));
        ASSERT_TRUE(storage.hasMemory());
        EXPECT_EQ(storage.getTilesPerRow(), c.tilesPerRow);
        EXPECT_EQ(storage.getTilesPerColumn(), c.tilesPerColumn);
        EXPECT_EQ(storage.getElementCount(), c.elements);
        EXPECT_EQ(storage.getTileSize(), Vec2<int>(64, 64));
    }
    EXPECT_EQ(int64_t{1920} * 1088 * 16, 33423360) << "bytes of a 1920 x 1080 colour layer";
}

TEST(MMFileTiledStorageT, TilesKeepTheirOwnElementsAndTilesOutsideAreRefused) {
    kx::MMFileTiledStorageT<float> storage(Vec2<int>(5, 3), Vec2<int>(2, 2));
    ASSERT_EQ(storage.getTilesPerRow(), 3);
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 3; ++tx) {
            const float v[4] = {float(tx), float(ty), 0, 1};
            EXPECT_TRUE(storage.writeTile("Z", tx, ty, v));
        }
    float back[4] = {};
    EXPECT_TRUE(storage.readTile("Z", 2, 1, back));
    EXPECT_EQ(back[0], 2.0f);
    EXPECT_EQ(back[1], 1.0f);
    float v[4] = {};
    EXPECT_FALSE(storage.writeTile("Z", 3, 0, v)) << "a column past the last is not the next row";
    EXPECT_FALSE(storage.writeTile("Z", 0, 2, v));
    EXPECT_FALSE(storage.readTile("Z", -1, 0, back));
}

TEST(MMFileTiledStorageT, TileSizesBelowOneFailLikeMissingMemory) {
    for (Vec2<int> tile : {Vec2<int>(0, 64), Vec2<int>(64, -1)}) {
        std::unique_ptr<kx::MMFileTiledStorageT<float>> storage;
        const std::string out = captureStdout(
            [&] { storage.reset(new kx::MMFileTiledStorageT<float>(Vec2<int>(10, 10), tile)); });
        EXPECT_EQ(out, "[ERROR]    Failed to initialize Tiled memory layer\n");
        EXPECT_FALSE(storage->hasMemory());
        float v = 0;
        EXPECT_FALSE(storage->writeTile("Z", 0, 0, &v));
        EXPECT_FALSE(storage->readTile("Z", 0, 0, &v));
    }
}

// A storage of 2 x 2 tiles of floats that records every access.
class RecordingStorage : public kx::TiledStorageT<float> {
public:
    bool writeTile(const std::string&, int tx, int ty, const float* source) override {
        std::lock_guard<std::mutex> guard(mutex);
        tiles[{tx, ty}].assign(source, source + 4);
        writes.push_back({tx, ty});
        return true;
    }
    bool readTile(const std::string&, int tx, int ty, float* destination) override {
        std::lock_guard<std::mutex> guard(mutex);
        reads.push_back({tx, ty});
        auto it = tiles.find({tx, ty});
        if (it == tiles.end()) return false;
        std::copy(it->second.begin(), it->second.end(), destination);
        return true;
    }
    Vec2<int> getTileSize() const override { return Vec2<int>(2, 2); }

    std::mutex mutex;
    std::map<std::pair<int, int>, std::vector<float>> tiles;
    std::vector<std::pair<int, int>> writes;
    std::vector<std::pair<int, int>> reads;
};

using Cache = kx::TileStorageCacheT<float>;

// Takes a tile, fills it with `value` and releases it.
void touch(Cache& cache, int tx, int ty, bool load, float value) {
    float* tile = cache.getTile(tx, ty, load);
    std::fill(tile, tile + 4, value);
    cache.releaseTile(tx, ty);
}

TEST(TileStorageCacheT, LoadsOnlyWhenAskedAndHitsWithoutTouchingTheStorage) {
    RecordingStorage storage;
    storage.tiles[{3, 4}] = {1, 2, 3, 4};
    Cache cache("Z", &storage, 30);
    float* loaded = cache.getTile(3, 4, true);
    EXPECT_EQ(loaded[2], 3.0f);
    cache.releaseTile(3, 4);
    (void)cache.getTile(5, 5, false);
    cache.releaseTile(5, 5);
    EXPECT_EQ(storage.reads, (std::vector<std::pair<int, int>>{{3, 4}}));
    EXPECT_EQ(cache.getTile(3, 4, true), loaded) << "a hit returns the cached buffer";
    cache.releaseTile(3, 4);
    EXPECT_EQ(storage.reads.size(), 1u);
    EXPECT_TRUE(storage.writes.empty());
}

TEST(TileStorageCacheT, TheThirtyFirstTileEvictsTheFirstLoadedEvenIfUsedLast) {
    RecordingStorage storage;
    Cache cache("Z", &storage, 30);
    for (int i = 0; i < 30; ++i) touch(cache, i, 0, false, float(i));
    touch(cache, 0, 0, false, 100); // a hit does not renew tile 0
    EXPECT_TRUE(storage.writes.empty());
    touch(cache, 30, 0, false, 30);
    ASSERT_EQ(storage.writes, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(storage.tiles[std::make_pair(0, 0)][0], 100.0f) << "written back with its last contents";
    EXPECT_EQ(cache.getCachedTileCount(), 30);

    // Loaded again, it comes back whole; that evicts tile 1.
    float* again = cache.getTile(0, 0, true);
    EXPECT_EQ(again[3], 100.0f);
    cache.releaseTile(0, 0);
    EXPECT_EQ(storage.writes.back(), std::make_pair(1, 0));
}

TEST(TileStorageCacheT, PinnedTilesAreNeverEvictedOrShared) {
    RecordingStorage storage;
    Cache cache("Z", &storage, 30);
    float* pinned = cache.getTile(0, 0, false);
    std::set<float*> others;
    for (int i = 1; i <= 100; ++i) {
        float* tile = cache.getTile(i, 0, false);
        others.insert(tile);
        std::fill(tile, tile + 4, float(i));
        cache.releaseTile(i, 0);
    }
    EXPECT_EQ(others.count(pinned), 0u) << "the pinned buffer was handed to another tile";
    for (const auto& w : storage.writes) EXPECT_NE(w, std::make_pair(0, 0));
    std::fill(pinned, pinned + 4, 7.0f);
    cache.releaseTile(0, 0);
    cache.flushAll();
    EXPECT_EQ(storage.tiles[std::make_pair(0, 0)], (std::vector<float>{7, 7, 7, 7}));
    EXPECT_EQ(storage.tiles[std::make_pair(100, 0)], (std::vector<float>{100, 100, 100, 100}));
}

TEST(TileStorageCacheT, GrowsWhileEveryTileIsPinnedAndShrinksBackAfterwards) {
    RecordingStorage storage;
    Cache cache("Z", &storage, 3);
    std::set<float*> buffers;
    for (int i = 0; i < 5; ++i) buffers.insert(cache.getTile(i, 0, false));
    EXPECT_EQ(buffers.size(), 5u);
    EXPECT_EQ(cache.getCachedTileCount(), 5);
    for (int i = 0; i < 5; ++i) cache.releaseTile(i, 0);
    touch(cache, 9, 9, false, 1);
    EXPECT_EQ(cache.getCachedTileCount(), 3);
    EXPECT_EQ(storage.writes.size(), 3u) << "the three oldest were written back";
}

TEST(TileStorageCacheT, WriteBackKeepsTheTileAndFlushEmptiesNewestFirst) {
    RecordingStorage storage;
    Cache cache("Z", &storage, 30);
    touch(cache, 1, 0, false, 1);
    touch(cache, 2, 0, false, 2);
    EXPECT_FALSE(cache.writeBackTile(5, 5));
    EXPECT_TRUE(cache.writeBackTile(1, 0));
    EXPECT_EQ(cache.getCachedTileCount(), 2);
    cache.flushAll();
    EXPECT_EQ(storage.writes, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {1, 0}}));
    EXPECT_EQ(cache.getCachedTileCount(), 0);
}

TEST(TileStorageCacheT, DestructionWritesEveryTileBack) {
    RecordingStorage storage;
    {
        Cache cache("Z", &storage, 30);
        touch(cache, 4, 2, false, 42);
    }
    EXPECT_EQ(storage.tiles[std::make_pair(4, 2)], (std::vector<float>{42, 42, 42, 42}));
}

// A recording storage whose copies of one chosen tile wait on the test:
// `held` is set once such a copy has started, and it ends after `release`,
// or after two seconds (timedOut), so that a cache that waits for the
// copy under its lock fails instead of hanging.
class GatedStorage : public RecordingStorage {
public:
    explicit GatedStorage(std::pair<int, int> gated) : gated(gated) {}

    bool writeTile(const std::string& name, int tx, int ty, const float* source) override {
        hold(tx, ty);
        return RecordingStorage::writeTile(name, tx, ty, source);
    }
    bool readTile(const std::string& name, int tx, int ty, float* destination) override {
        hold(tx, ty);
        return RecordingStorage::readTile(name, tx, ty, destination);
    }

    void waitUntilHeld() {
        std::unique_lock<std::mutex> lock(gate);
        changed.wait(lock, [this] { return held; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(gate);
        released = true;
        changed.notify_all();
    }

    bool timedOut = false; // read after the copying threads are joined

private:
    void hold(int tx, int ty) {
        if (std::make_pair(tx, ty) != gated) return;
        std::unique_lock<std::mutex> lock(gate);
        held = true;
        changed.notify_all();
        if (!changed.wait_for(lock, std::chrono::seconds(2), [this] { return released; })) timedOut = true;
    }

    std::pair<int, int> gated;
    std::mutex gate;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

// While one tile is copied to or from the storage, other threads keep
// using the cache: a hit, a miss with its load and a release all finish.
// A tile asked for during its own copy waits for that copy, so it shows
// the pixels its write-back stored and the pixels its load brought.
TEST(TileStorageCacheT, CopiesRunOutsideTheLockAndTheirTileWaitsForThem) {
    struct Case {
        const char* name;
        bool gateWriteBack; // else the gate holds a load
    };
    for (const Case c : {Case{"write-back", true}, Case{"load", false}}) {
        GatedStorage storage({0, 0});
        storage.tiles[{0, 0}] = {5, 5, 5, 5};
        storage.tiles[{2, 0}] = {2, 2, 2, 2};
        Cache cache("Z", &storage, 2);
        if (c.gateWriteBack) touch(cache, 0, 0, false, 9); // cached, to be evicted
        touch(cache, 1, 0, false, 1);
        // Evicts tile 0 into the gated write-back, or loads it through the gate.
        std::thread copier([&] {
            if (c.gateWriteBack)
                touch(cache, 3, 0, false, 3);
            else
                (void)cache.getTile(0, 0, true);
        });
        storage.waitUntilHeld();
        float* hit = cache.getTile(1, 0, true);
        EXPECT_EQ(hit[0], 1.0f) << c.name;
        cache.releaseTile(1, 0);
        if (c.gateWriteBack) {
            float* other = cache.getTile(2, 0, true);
            EXPECT_EQ(other[0], 2.0f) << c.name;
            cache.releaseTile(2, 0);
        }
        float* waited = nullptr;
        std::thread asker([&] { waited = cache.getTile(0, 0, true); });
        // The asker cannot finish before the copy does; give it time to try.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        storage.release();
        copier.join();
        asker.join();
        EXPECT_FALSE(storage.timedOut) << c.name << ": the other threads waited for the copy";
        ASSERT_NE(waited, nullptr) << c.name;
        EXPECT_EQ(waited[0], c.gateWriteBack ? 9.0f : 5.0f) << c.name;
        cache.releaseTile(0, 0);
        if (!c.gateWriteBack) cache.releaseTile(0, 0);
    }
}

// Colour layer round trips over a layout of tiles smaller than the layer.
class TiledColorLayer : public ::testing::Test {
protected:
    // 100 x 70 pixels in 16 x 16 tiles: 7 x 5 tiles, partial ones at the right and bottom.
    kx::TiledMemoryLayerT<Color> layer{"beauty", Vec2<int>(100, 70), Vec2<int>(16, 16)};

    void pasteTagged(const Region& r, float round = 0) {
        const std::vector<Color> pixels = tagged(r, round);
        layer.pasteRegion(r, pixels.data(), -1);
    }
    // Every pixel of the layer: tag(x, y, round) inside `r`, `other` outside.
    void expectLayer(const Region& r, float round, const Color& other) {
        const std::vector<Color> all = readAll(layer);
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                ASSERT_TRUE(sameColor(all[size_t(y) * 100 + x], inside ? tag(x, y, round) : other))
                    << x << ", " << y;
            }
    }
    void fill(const Color& c) {
        std::vector<Color> pixels(100 * 70, c);
        layer.pasteRegion(makeRegion(0, 0, 100, 70), pixels.data(), -1);
    }
};

TEST_F(TiledColorLayer, RegionsAcrossTileBordersAndPartialTilesRoundTrip) {
    const Region regions[] = {
        makeRegion(0, 0, 100, 70),   // the whole layer, edge tiles partial
        makeRegion(15, 15, 17, 17),  // four tiles, one pixel each
        makeRegion(5, 3, 90, 66),    // partial tiles on every side
        makeRegion(96, 64, 100, 70), // the last, partial tile
        makeRegion(32, 16, 48, 32),  // exactly one tile
    };
    for (const Region& r : regions) {
        SCOPED_TRACE(testing::Message() << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1);
        fill(Color(-1, -1, -1, -1));
        pasteTagged(r, 1);
        expectLayer(r, 1, Color(-1, -1, -1, -1));

        // Read back through a wider buffer: the padding stays untouched.
        const int w = r.x1 - r.x0, h = r.y1 - r.y0, stride = w + 3;
        std::vector<Color> back(size_t(stride) * h, Color(5, 5, 5, 5));
        layer.readRegion(r, back.data(), stride);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < stride; ++i)
                ASSERT_TRUE(sameColor(back[size_t(j) * stride + i],
                                      i < w ? tag(r.x0 + i, r.y0 + j, 1) : Color(5, 5, 5, 5)))
                    << i << ", " << j;
    }
}

TEST_F(TiledColorLayer, PartlyCoveredTilesKeepTheirOtherPixelsAfterEviction) {
    pasteTagged(makeRegion(0, 0, 100, 70), 0);
    // Touch every one of the 35 tiles again so that the first ones leave the cache.
    std::vector<Color> probe(1);
    for (int ty = 0; ty < 5; ++ty)
        for (int tx = 0; tx < 7; ++tx) layer.readRegion(makeRegion(tx * 16, ty * 16, tx * 16 + 1, ty * 16 + 1), probe.data(), -1);
    // A partial paste into evicted tile (0, 0) must load it first.
    const Region part = makeRegion(4, 4, 12, 12);
    pasteTagged(part, 2);
    const std::vector<Color> all = readAll(layer);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
            ASSERT_TRUE(sameColor(all[size_t(y) * 100 + x], tag(x, y, inside ? 2 : 0))) << x << ", " << y;
        }
}

TEST_F(TiledColorLayer, RegionsReachingOutsideAreClippedAndNeverReachTheNextTileRow) {
    // Unclipped, column 112.. would address tile (7, 0), which is tile (0, 1) in storage.
    const Region wide = makeRegion(90, -5, 130, 10);
    fill(Color(-1, -1, -1, -1));
    kxtest::CallLog log;
    kxtest::RecordingObserver observer(log);
    layer.addObserver(&observer);
    const std::vector<Color> pixels = tagged(wide, 3);
    layer.pasteRegion(wide, pixels.data(), -1);
    expectLayer(makeRegion(90, 0, 100, 10), 3, Color(-1, -1, -1, -1));
    const auto calls = log.all();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(kxtest::corners(calls[1].region), std::make_tuple(90, 0, 100, 10, true));
    EXPECT_EQ(calls[1].data, pixels.data() + 5 * 40);
    EXPECT_EQ(calls[1].stride, 40);
}

TEST_F(TiledColorLayer, PasteOverFourTilesNotifiesOnce) {
    kxtest::CallLog log;
    kxtest::RecordingObserver observer(log);
    layer.addObserver(&observer);
    pasteTagged(makeRegion(8, 8, 24, 24));
    EXPECT_EQ(log.slots(), (std::vector<std::string>{"attach", "notifyColor"}));
}

// Render threads paste their own tiles at once while the 30-tile cache
// evicts: a tile one thread copies into must not be reused under it.
TEST(TiledMemoryLayerT, ConcurrentDisjointPastesSurviveEvictions) {
    kx::TiledMemoryLayerT<Color> big("beauty", Vec2<int>(256, 256), Vec2<int>(16, 16));
    for (int round = 0; round < 4; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&big, t, round] {
                // Blocks of 24 x 24 straddle tile borders, so neighbours share tiles.
                for (int b = t; b < 121; b += 8) {
                    const int bx = (b % 11) * 24, by = (b / 11) * 24;
                    const Region r = makeRegion(bx, by, std::min(bx + 24, 256), std::min(by + 24, 256));
                    const std::vector<Color> pixels = tagged(r, float(round));
                    big.pasteRegion(r, pixels.data(), -1);
                }
            });
        for (std::thread& t : threads) t.join();
        const std::vector<Color> all = readAll(big);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                ASSERT_TRUE(sameColor(all[size_t(y) * 256 + x], tag(x, y, float(round))))
                    << x << ", " << y << " round " << round;
    }
}

TEST(TiledMemoryLayerT, FloatAndBoolLayersRoundTripOverTileBorders) {
    kx::TiledMemoryLayerT<float> depth("Z", Vec2<int>(9, 7), Vec2<int>(4, 4));
    std::vector<float> values(9 * 7);
    for (size_t i = 0; i < values.size(); ++i) values[i] = float(i) * 0.5f;
    depth.pasteRegion(makeRegion(0, 0, 9, 7), values.data(), -1);
    std::vector<float> back(values.size(), -1.0f);
    depth.readRegion(makeRegion(0, 0, 9, 7), back.data(), -1);
    EXPECT_EQ(back, values);

    kx::TiledMemoryLayerT<bool> mask("mask", Vec2<int>(9, 7), Vec2<int>(4, 4));
    bool pattern[63];
    for (int i = 0; i < 63; ++i) pattern[i] = (i * 7) % 5 < 2;
    mask.pasteRegion(makeRegion(0, 0, 9, 7), pattern, -1);
    bool got[63] = {};
    mask.readRegion(makeRegion(0, 0, 9, 7), got, -1);
    for (int i = 0; i < 63; ++i) EXPECT_EQ(got[i], pattern[i]) << i;
}

// 8192 x 4096 colours are 512 MiB: the tiles live in a mapped temporary file.
TEST(TiledMemoryLayerT, LayerAboveTheHeapLimitIsBackedByAMappedFile) {
    kxtest::MappedFileDirectory dir;
    ASSERT_TRUE(dir.ok());
    NIMBAL_SKIP_WITHOUT_TEMPORARY_ROOM(dir.path(), uint64_t{8192} * 4096 * sizeof(Color));
    {
        std::unique_ptr<kx::TiledMemoryLayerT<Color>> layer;
        const std::string out = captureStdout([&] {
            layer.reset(new kx::TiledMemoryLayerT<Color>("beauty", Vec2<int>(8192, 4096), Vec2<int>(64, 64)));
        });
        EXPECT_EQ(out, "[INFO]     Mapping memory to file\n");
        ASSERT_TRUE(layer->hasStorage());
        EXPECT_TRUE(dir.tempFiles().empty()) << "the store's file has no name";

        // Far-apart regions, more than the cache holds, so tiles go to the file and back.
        std::vector<Region> regions;
        for (int i = 0; i < 40; ++i) regions.push_back(makeRegion(i * 200 + 30, i * 100 + 20, i * 200 + 130, i * 100 + 60));
        regions.push_back(makeRegion(8100, 4050, 8192, 4096));
        for (const Region& r : regions) {
            const std::vector<Color> pixels = tagged(r, 4);
            layer->pasteRegion(r, pixels.data(), -1);
        }
        for (const Region& r : regions) {
            const std::vector<Color> expected = tagged(r, 4);
            std::vector<Color> back(expected.size());
            layer->readRegion(r, back.data(), -1);
            for (size_t i = 0; i < back.size(); ++i) ASSERT_TRUE(sameColor(back[i], expected[i])) << r.x0 << ", " << i;
        }
    }
    EXPECT_TRUE(dir.tempFiles().empty());
}

// A temporary folder without room for the layer's file: the layer fails at
// construction with the reason, and stays a safe empty layer.
TEST(TiledMemoryLayerT, LayerBeyondTheTemporarySpaceFailsToInitialize) {
    kxtest::MappedFileDirectory dir;
    ASSERT_TRUE(dir.ok());
    kx::MemoryMappedFile::setTemporarySpaceLimit(256 << 20);
    std::unique_ptr<kx::TiledMemoryLayerT<Color>> layer;
    const std::string out = captureStdout([&] {
        layer.reset(new kx::TiledMemoryLayerT<Color>("beauty", Vec2<int>(8192, 4096), Vec2<int>(64, 64)));
    });
    kx::MemoryMappedFile::setTemporarySpaceLimit(-1);
    EXPECT_EQ(out, "[INFO]     Mapping memory to file\n"
                   "[ERROR]    Could not reserve 536870912 bytes for a temporary store in " +
                       dir.path() +
                       ": the temporary space limit of 268435456 bytes is reached\n"
                       "[ERROR]    Failed to initialize Tiled memory layer\n");
    EXPECT_FALSE(layer->hasStorage());
    const std::vector<Color> block(16, Color(1, 2, 3, 4));
    layer->pasteRegion(makeRegion(0, 0, 4, 4), block.data(), -1);
    EXPECT_TRUE(dir.tempFiles().empty());
}

} // namespace

// Cached levels: tiles loaded on the first read that touches them, within
// the allocator's budget, the tiles of oldest use given up first, and reads
// of tiles that cannot be loaded.
#include "texture/TexelKernels.h"
#include "texture/TextureCache.h"
#include "texture/TextureCacheFile.h"
#include "texture/TextureLookups.h"
#include "texture/TiledTexelBuffer.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

using kx::Color;
using kx::Vec2;
using texturetest::expectColorNear;
using texturetest::makeMipChain;
using texturetest::ScratchDirectory;

Color picture(int x, int y) { return Color(float(x) / 256, float(y) / 256, 0.25f, 1); }

struct Chain {
    explicit Chain(kx::TexelBuffer* top) : top(top) { top->retain(); }
    ~Chain() { top->release(); }
    kx::TexelBuffer* top;
};

Color readLocked(kx::TexelBuffer* level, int x, int y) {
    kx::TexelLevelLock hold(level);
    Color c;
    return level->readTexel(c, Vec2<int>(x, y));
}

// A float RGBA cache file of `picture` in a scratch folder, opened through a
// cache whose blocks are one 32 x 32 float tile each.
struct CachedPicture {
    CachedPicture(int w, int h, uint64_t budget, int compression = 3, int bits = 32,
                  const texturetest::Pattern& pattern = picture) {
        cache = std::make_unique<kx::TextureCache>(true, false, budget, 1, 32, 3, dir.path);
        path = dir.file("picture.exr");
        Chain source(makeMipChain(w, h, pattern, bits));
        EXPECT_TRUE(kx::writeTextureCacheFile(source.top, Vec2<int>(32, 32), path, compression));
        level0 = cache->openCacheFile(path, 32);
        EXPECT_TRUE(level0);
        level0->retain();
    }
    ~CachedPicture() {
        cache.reset(); // the allocator goes before the levels
        level0->release();
    }
    ScratchDirectory dir;
    std::unique_ptr<kx::TextureCache> cache;
    std::string path;
    kx::TexelBuffer* level0 = nullptr;
};

TEST(TiledTexelBuffer, TilesLoadOnlyWhenTouched) {
    CachedPicture cached(100, 33, 100000000);
    kx::TileAllocator* allocator = cached.cache->getAllocator();
    EXPECT_EQ(allocator->getBlockCount(), 0u);
    expectColorNear(readLocked(cached.level0, 99, 32), picture(99, 32), 1e-3f);
    EXPECT_EQ(allocator->getBlockCount(), 1u);
    expectColorNear(readLocked(cached.level0, 96, 0), picture(96, 0), 1e-3f); // another tile row
    expectColorNear(readLocked(cached.level0, 98, 31), picture(98, 31), 1e-3f);
    EXPECT_EQ(allocator->getBlockCount(), 2u);
    // Outside the level: repeated, never another memory.
    expectColorNear(readLocked(cached.level0, -1, 33), picture(99, 0), 1e-3f);
    EXPECT_EQ(cached.level0->getFormat(), Vec2<int>(32, 4));
    EXPECT_EQ(cached.level0->getMemoryUsage(), 0u);
}

// The elliptical sums read a cached level a row run per tile; they must be
// those of the same texels in memory, inside a tile, across tile borders and
// across both seams (the picture's values are exact in the file's halves).
TEST(TiledTexelBuffer, EllipseSumsMatchTheLevelInMemory) {
    CachedPicture cached(100, 70, 100000000);
    Chain memory(makeMipChain(100, 70, picture));
    const struct {
        float x, y;
    } centres[] = {{10.2f, 12.7f}, {31.5f, 31.5f}, {64.3f, 40.1f}, {0.4f, 20.0f}, {99.6f, 69.5f}, {50.0f, 0.3f}};
    for (const auto& c : centres) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        kx::EllipseFootprint f;
        f.A = 0.04;
        f.B = 0.03;
        f.C = 0.09;
        f.F = 1.0;
        f.limit = 3.0;
        f.centre = Vec2<float>(c.x, c.y);
        f.uMin = int(c.x) - 10;
        f.uMax = int(c.x) + 10;
        f.vMin = int(c.y) - 7;
        f.vMax = int(c.y) + 7;
        f.inside = f.uMin >= 0 && f.uMax < 100 && f.vMin >= 0 && f.vMax < 70;
        f.table = kx::ewaWeightTable();
        f.tableSize = kx::kEwaTableSize;
        Color fromCache(0, 0, 0, 0), fromMemory(0, 0, 0, 0);
        float cacheWeights = 0, memoryWeights = 0;
        cached.level0->accumulateEllipseTexels(f, fromCache, cacheWeights);
        memory.top->accumulateEllipseTexels(f, fromMemory, memoryWeights);
        EXPECT_GT(memoryWeights, 1.0f);
        EXPECT_EQ(cacheWeights, memoryWeights);
        expectColorNear(fromCache, fromMemory, 0);
    }
}

// Every level of cached chains of float and of byte texels gives the
// elliptical sums of their definition bit for bit: boxes inside one tile,
// across tile borders and both seams, levels smaller than a tile.
TEST(TiledTexelBuffer, EllipseSumsAreThoseOfTheDefinitionBitForBit) {
    const auto bytes = [](int x, int y) {
        return Color(float((x * 37 + y * 11) % 256) / 255.0f, float((x * 5 + y * 101) % 256) / 255.0f,
                     float((x + y * 3) % 256) / 255.0f, 1.0f);
    };
    const struct {
        int w, h, bits;
    } chains[] = {{100, 70, 32}, {130, 64, 8}, {33, 32, 8}};
    uint32_t seed = 40;
    for (const auto& c : chains) {
        CachedPicture cached(c.w, c.h, 100000000, 3, c.bits, c.bits == 8 ? texturetest::Pattern(bytes) : picture);
        for (kx::TexelBuffer* level = cached.level0; level; level = level->getNextLevel()) {
            SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", " << c.bits << " bits, level "
                                            << level->getSize().x << " x " << level->getSize().y);
            texturetest::expectEllipseSumsOfTheReference(level, seed++, 600);
        }
    }
}

TEST(TiledTexelBuffer, ReadsStayWithinTheBudgetAndReloadEvictedTiles) {
    // 64 tiles of 32 x 32 float RGBA; room for 8 blocks.
    CachedPicture cached(256, 256, 8 * 16384 - 1);
    kx::TileAllocator* allocator = cached.cache->getAllocator();
    ASSERT_EQ(allocator->getBlockLimit(), 8u);
    for (int pass = 0; pass < 2; ++pass)
        for (int y = 0; y < 256; y += 32)
            for (int x = 0; x < 256; x += 32) {
                expectColorNear(readLocked(cached.level0, x + 3, y + 5), picture(x + 3, y + 5), 1e-3f);
                allocator->advanceAge();
            }
    allocator->collectGarbage();
    EXPECT_LE(allocator->getBlockCount(), 8u - 5u);
    EXPECT_GE(allocator->getCollectionCount(), 2u);
}

TEST(TiledTexelBuffer, CollectionKeepsTheNewestTileAndUnreadableTilesReadZero) {
    // One block at most: a collection keeps only the block of newest use.
    // Uncompressed, so that the file's tiles lie far apart in it.
    CachedPicture cached(256, 256, 0, 0);
    kx::TileAllocator* allocator = cached.cache->getAllocator();
    expectColorNear(readLocked(cached.level0, 1, 1), picture(1, 1), 1e-3f);   // tile (0, 0)
    for (int i = 0; i < 3; ++i) allocator->advanceAge();
    expectColorNear(readLocked(cached.level0, 200, 200), picture(200, 200), 1e-3f); // tile (6, 6)
    allocator->collectGarbage();
    EXPECT_EQ(allocator->getBlockCount(), 1u);
    // The file loses its tiles: only the resident one still reads right.
    std::filesystem::resize_file(cached.path, 300);
    expectColorNear(readLocked(cached.level0, 201, 200), picture(201, 200), 1e-3f);
    Color lost;
    std::string text;
    {
        texturetest::CapturedLog log;
        lost = readLocked(cached.level0, 1, 1);
        text = log.text();
    }
    expectColorNear(lost, Color(0, 0, 0, 0), 0);
    EXPECT_NE(text.find("Error reading tile in Tiled EXR file, please rebuild the file"), std::string::npos);
}

TEST(TiledTexelBuffer, EveryLevelDownToOneTexelHasTiles) {
    CachedPicture cached(33, 32, 100000000);
    std::vector<Vec2<int>> sizes;
    for (kx::TexelBuffer* level = cached.level0; level; level = level->getNextLevel()) {
        sizes.push_back(level->getSize());
        const Vec2<int> s = level->getSize();
        // The last texel of every level reads the finer levels' average.
        const Color c = readLocked(level, s.x - 1, s.y - 1);
        EXPECT_GT(c.a, 0.99f);
    }
    const std::vector<Vec2<int>> expected{{33, 32}, {17, 16}, {9, 8}, {5, 4}, {3, 2}, {2, 1}, {1, 1}};
    EXPECT_EQ(sizes, expected);
}

} // namespace

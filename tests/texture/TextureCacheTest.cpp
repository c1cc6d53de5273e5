// The texture cache: file names, the files written (header, levels, rows),
// validation, reuse across runs, staleness, read-only caches, the flush and
// the factory's fallbacks.
#include "texture/TextureCache.h"
#include "texture/TextureCacheFile.h"
#include "texture/TextureFactory.h"
#include "TextureTestSupport.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using kx::Color;
using kx::Vec2;
using texturetest::CapturedLog;
using texturetest::expectColorNear;
using texturetest::makeMipChain;
using texturetest::PatternFactory;
using texturetest::ScratchDirectory;
using texturetest::VerboseTextureLog;
namespace fs = std::filesystem;

Color picture(int x, int y) { return Color(float(x % 7) / 8, float(y % 5) / 4, float((x + y) % 3) / 2, float(x % 2)); }

// A chain made without references, released at the end of the scope.
struct Chain {
    explicit Chain(kx::TexelBuffer* top) : top(top) { top->retain(); }
    ~Chain() { top->release(); }
    kx::TexelBuffer* top;
};

std::unique_ptr<kx::TextureCache> makeCache(const std::string& dir, int tileSize = 32, bool readOnly = false,
                                            uint64_t budget = 100000000);

// A cache and a tiled chain from it, taken down in the factory's order: the
// cache (and its allocator) before the chain.
struct CacheWithChain {
    std::unique_ptr<kx::TextureCache> cache;
    kx::TexelBuffer* top = nullptr;
    void hold(kx::TexelBuffer* chain) {
        top = chain;
        top->retain();
    }
    ~CacheWithChain() {
        cache.reset();
        if (top) top->release();
    }
};

std::unique_ptr<kx::TextureCache> makeCache(const std::string& dir, int tileSize, bool readOnly,
                                            uint64_t budget) {
    return std::make_unique<kx::TextureCache>(true, readOnly, budget, 1, tileSize, 3, dir);
}

TEST(TextureCache, FileNamesAreTheDigestOfFileAndOptionsLowNibbleFirst) {
    ScratchDirectory dir;
    auto cache = makeCache(dir.path);
    EXPECT_EQ(kx::hashTextureKey("tex.png|||||"), "hhkingdpgnkangbllkplafobapagggei");
    const kx::TextureCacheKey key{"tex.png", "||||"};
    EXPECT_EQ(key.text(), "tex.png|||||");
    EXPECT_EQ(cache->getCacheFileName(key), dir.path + "hhkingdpgnkangbllkplafobapagggei.exr");
    EXPECT_NE(cache->getCacheFileName({"tex.png", "||||A2"}), cache->getCacheFileName(key));
    const std::string name = kx::hashTextureKey("anything");
    ASSERT_EQ(name.size(), 32u);
    for (char c : name) EXPECT_TRUE(c >= 'a' && c <= 'p');
}

TEST(TextureCacheFile, HeaderLevelsAndChannelsFollowTheSource) {
    ScratchDirectory dir;
    const struct {
        int bits;
        bool grey, alpha;
        std::vector<std::string> channels;
        Imf::PixelType type;
        int hdr;
    } cases[] = {
        {8, false, true, {"A", "B", "G", "R"}, Imf::HALF, 0},
        {16, false, false, {"B", "G", "R"}, Imf::HALF, 1},
        {32, true, false, {"Y"}, Imf::FLOAT, 1},
        {8, true, true, {"A", "Y"}, Imf::HALF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, grey " << c.grey << ", alpha " << c.alpha);
        const std::string path = dir.file("c" + std::to_string(c.bits) + std::to_string(c.grey) + ".exr");
        Chain chain(makeMipChain(300, 200, picture, c.bits, c.grey, c.alpha));
        ASSERT_TRUE(kx::writeTextureCacheFile(chain.top, Vec2<int>(32, 32), path, 3));
        Imf::TiledRgbaInputFile file(path.c_str());
        const Imf::Header& header = file.header();
        std::vector<std::string> names;
        for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
            names.push_back(it.name());
            EXPECT_EQ(it.channel().type, c.type);
        }
        EXPECT_EQ(names, c.channels);
        EXPECT_EQ(header.typedAttribute<Imf::IntAttribute>("TCVersion").value(), 2);
        EXPECT_EQ(header.typedAttribute<Imf::IntAttribute>("TCSourceBPC").value(), c.bits);
        EXPECT_EQ(header.typedAttribute<Imf::IntAttribute>("TCSourceHDR").value(), c.hdr);
        EXPECT_EQ(file.numLevels(), 10);
        EXPECT_EQ(file.levelWidth(3), 38);
        EXPECT_EQ(file.levelHeight(3), 25);
        EXPECT_EQ(file.numXTiles(0), 10);
        EXPECT_EQ(file.numYTiles(0), 7);
        EXPECT_EQ(file.tileXSize(), 32u);
        EXPECT_TRUE(file.isComplete());
        // File row 0 holds the level's last row.
        std::vector<Imf::Rgba> tile(32 * 32);
        file.setFrameBuffer(tile.data(), 1, 32);
        file.readTile(0, 0, 0);
        Color top;
        chain.top->readTexel(top, Vec2<int>(1, 199));
        EXPECT_NEAR(float(tile[1].r), top.r, 2e-3f);
        if (!c.grey) {
            EXPECT_NEAR(float(tile[1].g), top.g, 2e-3f);
        }
        if (c.alpha) {
            EXPECT_NEAR(float(tile[1].a), top.a, 2e-3f);
        }
    }
}

TEST(TextureCache, TiledChainsReadBackEveryLevelOfTheirSource) {
    ScratchDirectory dir;
    const struct {
        int w, h, bits;
        bool grey, alpha;
        Vec2<int> format;
    } cases[] = {
        {300, 200, 8, false, true, {8, 4}}, {33, 32, 16, false, false, {16, 3}},
        {1, 1, 32, true, false, {32, 1}},   {40, 70, 8, true, true, {8, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.bits << " bits");
        Chain source(makeMipChain(c.w, c.h, picture, c.bits, c.grey, c.alpha));
        CacheWithChain cached{makeCache(dir.path)};
        // Files store halves; 8-bit texels come back to the same byte.
        const float tolerance = c.bits == 8 ? 0.0f : 2e-3f;
        const kx::TextureCacheKey key{"t" + std::to_string(c.w), "||||"};
        kx::TexelBuffer* tiled = cached.cache->cacheTexture(key, source.top);
        ASSERT_TRUE(tiled);
        cached.hold(tiled);
        EXPECT_EQ(tiled->getFormat(), c.format);
        int levels = 0;
        for (kx::TexelBuffer *a = source.top, *b = tiled; a || b; a = a->getNextLevel(), b = b->getNextLevel(), ++levels) {
            ASSERT_TRUE(a && b) << "level " << levels;
            ASSERT_EQ(a->getSize(), b->getSize());
            const Vec2<int> size = a->getSize();
            kx::TexelLevelLock hold(b);
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x) {
                    Color expected, got;
                    a->readTexel(expected, Vec2<int>(x, y));
                    b->readTexel(got, Vec2<int>(x, y));
                    if (std::fabs(got.r - expected.r) > tolerance || std::fabs(got.a - expected.a) > tolerance ||
                        std::fabs(got.b - expected.b) > tolerance)
                        FAIL() << "level " << levels << " texel " << x << "," << y;
                }
        }
        float lo, hi;
        EXPECT_TRUE(tiled->getValueRange(Vec2<int>(0, 0), Vec2<int>(0, 0), lo, hi, true));
        EXPECT_EQ(lo, hi);
        EXPECT_TRUE(tiled->getValueRange(Vec2<int>(1, 0), Vec2<int>(0, 0), lo, hi, true));
        EXPECT_GT(lo, hi);
    }
}

TEST(TextureCache, EveryByteValueSurvivesTheCache) {
    ScratchDirectory dir;
    // Texel x holds the byte x in every channel (alpha the byte 255 - x).
    const auto bytes = [](int x, int) { return Color(float(x) / 255, float(x) / 255, float(x) / 255, float(255 - x) / 255); };
    Chain source(makeMipChain(256, 1, bytes, 8, false, true));
    CacheWithChain cached{makeCache(dir.path)};
    kx::TexelBuffer* tiled = cached.cache->cacheTexture({"bytes", "||||"}, source.top);
    ASSERT_TRUE(tiled);
    cached.hold(tiled);
    kx::TexelLevelLock hold(tiled);
    for (int x = 0; x < 256; ++x) {
        Color plain, viaCache;
        source.top->readTexel(plain, Vec2<int>(x, 0));
        tiled->readTexel(viaCache, Vec2<int>(x, 0));
        ASSERT_EQ(plain.r, float(x) / 255) << x;
        EXPECT_EQ(viaCache.r, plain.r) << x;
        EXPECT_EQ(viaCache.g, plain.g) << x;
        EXPECT_EQ(viaCache.a, plain.a) << x;
    }
}

TEST(TextureCache, FilesAreReusedAcrossRunsUntilTheSourceIsNewer) {
    ScratchDirectory dir;
    const std::string source = dir.file("source.fake");
    std::ofstream(source) << "stands for an image";
    // File times tick coarsely: a cache file written right after the source
    // may carry the same time and count as stale.
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(1));
    const std::string cacheDir = dir.file("cache/");
    // One render: the factory and its cache made and destroyed; the log of
    // the run, the readers made and one texel looked up.
    auto run = [&](bool readOnly, int& created, std::string& log) {
        Color out;
        bool made = false;
        {
            VerboseTextureLog verbose;
            CapturedLog capture;
            {
                kx::TextureFactory factory(makeCache(cacheDir, 32, readOnly).release());
                auto* fake = new PatternFactory(50, 40, picture, 8);
                if (factory.registerReader("fake", fake)) {
                    std::unique_ptr<kx::KXTexture> texture(factory.createTexture(source, 0, "", "", "", "", false));
                    made = texture != nullptr;
                    if (texture)
                        texture->lookup(out, Vec2<float>(10.5f / 50, 3.5f / 40), Vec2<float>(0, 0), Vec2<float>(0, 0));
                }
                created = fake->created;
            }
            log = capture.text();
        }
        EXPECT_TRUE(made);
        // 8-bit texels truncate: 0.375 is stored as 95 / 255.
        expectColorNear(out, picture(10, 3), 1.0f / 255 + 1e-3f);
    };
    int created = 0;
    std::string log;
    run(false, created, log);
    EXPECT_EQ(created, 1);
    EXPECT_NE(log.find("Trying to cache " + source + "|||||"), std::string::npos);
    EXPECT_NE(log.find("Successfully cached"), std::string::npos);
    const std::string cacheFile = cacheDir + kx::hashTextureKey(source + "|||||") + ".exr";
    ASSERT_TRUE(fs::exists(cacheFile));
    const auto written = fs::last_write_time(cacheFile);

    run(false, created, log);
    EXPECT_EQ(created, 0) << "the second run reads the cache file only";
    EXPECT_NE(log.find("Using cached version of " + source + "|||||"), std::string::npos);

    // A newer source makes the file stale: rewritten by a writable cache...
    fs::last_write_time(source, written + std::chrono::hours(1));
    run(false, created, log);
    EXPECT_EQ(created, 1);
    EXPECT_NE(log.find("Trying to cache"), std::string::npos);
    // ...and passed over by a read-only one, which serves the image from memory.
    fs::last_write_time(source, fs::last_write_time(cacheFile) + std::chrono::hours(2));
    run(true, created, log);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(log.find("Trying to cache"), std::string::npos);
    EXPECT_NE(log.find("Read only cache can't find/use texture for file " + source + ", falling back"),
              std::string::npos);
}

// Makes readers that decode only the lower half of the image and then
// fail, as a truncated file does.
class CutShortFactory final : public kx::IRFactory {
public:
    class Reader final : public kx::ImageReader {
    public:
        explicit Reader(std::string name) : name(std::move(name)) {}
        bool isFloatingPoint() const override { return true; }
        bool getPixels(const Vec2<int>& lower, const Vec2<int>& upper, void* destination,
                       const kx::ColorSerializer& serializer) override {
            auto* out = static_cast<unsigned char*>(destination);
            const size_t step = size_t(serializer.getBytesPerPixel());
            for (int y = lower.y; y <= upper.y; ++y)
                for (int x = lower.x; x <= upper.x; ++x, out += step)
                    serializer.store(y < 32 ? picture(x, y) : Color(0, 0, 0, 0), out);
            printMessage(kx::ERROR, kx::kChannelShading, "Error reading %s", name.c_str());
            return false;
        }
        int getWidth() const override { return 64; }
        int getHeight() const override { return 64; }
        std::string getFileName() const override { return name; }

    private:
        std::string name;
    };
    kx::ImageReader* createReader(const std::string& fileName, const std::string&, const std::string&,
                                  const std::string&, const std::string&, kx::ImageFormatInfo& info) override {
        ++created;
        info.bitsPerChannel = 32;
        info.grayscale = false;
        info.alpha = true;
        return new Reader(fileName);
    }
    int created = 0;
};

// One render through a cache: a factory with its cache, the texture of
// `source` made by `readers` (registered for "fake", owned by the factory)
// and looked up at the texel centres `at`; the colours found, the readers
// made and the log.
struct CachedRun {
    std::vector<Color> colours;
    int readersMade = 0;
    std::string log;
};
template <class Readers>
CachedRun renderThroughCache(const std::string& cacheDir, const std::string& source, Readers* readers,
                             const std::vector<Vec2<int>>& at, bool readOnly = false) {
    CachedRun run;
    VerboseTextureLog verbose;
    CapturedLog capture;
    {
        kx::TextureFactory factory(makeCache(cacheDir, 32, readOnly).release());
        EXPECT_TRUE(factory.registerReader("fake", readers));
        std::unique_ptr<kx::KXTexture> texture(factory.createTexture(source, 0, "", "", "", "", false));
        EXPECT_NE(texture, nullptr);
        for (const Vec2<int>& texel : at) {
            Color out(-1, -1, -1, -1);
            if (texture)
                texture->lookup(out, Vec2<float>((float(texel.x) + 0.5f) / 64, (float(texel.y) + 0.5f) / 64),
                                Vec2<float>(0, 0), Vec2<float>(0, 0));
            run.colours.push_back(out);
        }
        run.readersMade = readers->created;
    }
    run.log = capture.text();
    return run;
}

// A source made an hour ago, so that a cache file written now is newer.
std::string oldSource(const ScratchDirectory& dir) {
    const std::string source = dir.file("source.fake");
    std::ofstream(source) << "stands for an image";
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(1));
    return source;
}

TEST(TextureCache, AnImageThatDoesNotDecodeWholeIsReadAgainByEveryRunAndNeverCached) {
    ScratchDirectory dir;
    const std::string source = oldSource(dir);
    const std::string cacheDir = dir.file("cache/");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const CachedRun result = renderThroughCache(cacheDir, source, new CutShortFactory, {{3, 40}});
        // Every run decodes the file again and says that it failed.
        EXPECT_EQ(result.readersMade, 1);
        EXPECT_NE(result.log.find("Error reading " + source), std::string::npos) << result.log;
        EXPECT_NE(result.log.find("Texture " + source + " was not read whole, it is not cached"), std::string::npos)
            << result.log;
        EXPECT_EQ(result.log.find("Trying to cache"), std::string::npos) << result.log;
        EXPECT_TRUE(fs::is_empty(cacheDir));
    }
}

// Overwrites the compressed data of tile (0, 0) of level 0 of a tiled
// OpenEXR file: its offset is the first of the table after the header, and
// a tile is stored as five int32 (x, y, level x, level y, data size), then
// its data.
void damageFirstTile(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    size_t at = 8; // magic number and version
    while (bytes.at(at) != 0) {
        while (bytes.at(at) != 0) ++at; // name
        ++at;
        while (bytes.at(at) != 0) ++at; // type
        ++at;
        int32_t size = 0;
        std::memcpy(&size, &bytes.at(at), 4);
        at += 4 + size_t(size);
    }
    ++at; // the end of the header
    uint64_t tile = 0;
    std::memcpy(&tile, &bytes.at(at), 8);
    int32_t dataSize = 0;
    std::memcpy(&dataSize, &bytes.at(tile + 16), 4);
    ASSERT_GT(dataSize, 0);
    ASSERT_LE(tile + 20 + size_t(dataSize), bytes.size());
    file.clear();
    file.seekp(std::streamoff(tile + 20));
    const std::vector<char> garbage(size_t(dataSize), char(0xff));
    file.write(garbage.data(), dataSize);
}

TEST(TextureCache, AFileWhoseTileFailsToReadIsMadeAgainFromTheSourceByTheNextRun) {
    ScratchDirectory dir;
    const std::string source = oldSource(dir);
    const std::string cacheDir = dir.file("cache/");
    const std::string cacheFile = cacheDir + kx::hashTextureKey(source + "|||||") + ".exr";
    // (10, 40) lies in file tile (0, 0): file rows run from the top. (40, 5)
    // lies in another tile.
    const std::vector<Vec2<int>> texels{{10, 40}, {40, 5}};
    auto expectPicture = [&](const CachedRun& run) {
        for (size_t i = 0; i < texels.size(); ++i) {
            SCOPED_TRACE(i);
            // 8-bit texels truncate: within one step of 255.
            expectColorNear(run.colours[i], picture(texels[i].x, texels[i].y), 1.0f / 255 + 1e-3f);
        }
    };
    auto pattern = [] { return new PatternFactory(64, 64, picture, 8); };
    CachedRun first = renderThroughCache(cacheDir, source, pattern(), texels);
    ASSERT_TRUE(fs::exists(cacheFile)) << first.log;
    expectPicture(first);
    damageFirstTile(cacheFile);

    // A read-only cache cannot make it again: the file stays, and each run
    // says that it needs rebuilding.
    for (int run = 0; run < 2; ++run) {
        const CachedRun result = renderThroughCache(cacheDir, source, pattern(), texels, true);
        EXPECT_NE(result.log.find("please rebuild the file " + cacheFile), std::string::npos) << result.log;
        EXPECT_TRUE(fs::exists(cacheFile));
    }

    // A writable one drops it on the failed read...
    const CachedRun damaged = renderThroughCache(cacheDir, source, pattern(), texels);
    EXPECT_NE(damaged.log.find("please rebuild the file " + cacheFile), std::string::npos) << damaged.log;
    EXPECT_NE(damaged.log.find("The damaged file " + cacheFile +
                               " is removed, the next render makes it again from its source"),
              std::string::npos)
        << damaged.log;
    EXPECT_FALSE(fs::exists(cacheFile));
    // ...and the next run caches the source again and reads it whole.
    const CachedRun rebuilt = renderThroughCache(cacheDir, source, pattern(), texels);
    EXPECT_EQ(rebuilt.readersMade, 1);
    EXPECT_NE(rebuilt.log.find("Trying to cache " + source), std::string::npos) << rebuilt.log;
    EXPECT_EQ(rebuilt.log.find("Error reading tile"), std::string::npos) << rebuilt.log;
    EXPECT_TRUE(fs::exists(cacheFile));
    expectPicture(rebuilt);
}

TEST(TextureCache, OnlyCompleteFilesOfTheCurrentVersionAndTileSizeAreValid) {
    ScratchDirectory dir;
    auto cache32 = makeCache(dir.path, 32);
    auto cache64 = makeCache(dir.path, 64);
    Chain chain(makeMipChain(100, 60, picture, 16));
    const std::string good = dir.file("good.exr");
    ASSERT_TRUE(kx::writeTextureCacheFile(chain.top, Vec2<int>(32, 32), good, 3));
    EXPECT_TRUE(cache32->isValidCacheFile(good));
    EXPECT_FALSE(cache64->isValidCacheFile(good)) << "another tile size";

    // A file cut short (as a crash in the middle of writing would leave it).
    const std::string cut = dir.file("cut.exr");
    fs::copy_file(good, cut);
    fs::resize_file(cut, fs::file_size(good) * 2 / 3);
    EXPECT_FALSE(cache32->isValidCacheFile(cut));

    // A file whose writer stopped after level 0, version attribute and all.
    const std::string unfinished = dir.file("unfinished.exr");
    {
        Imf::Header header(64, 64);
        header.insert("TCVersion", Imf::IntAttribute(2));
        Imf::TiledRgbaOutputFile file(unfinished.c_str(), header, Imf::WRITE_RGBA, 32, 32, Imf::MIPMAP_LEVELS,
                                      Imf::ROUND_UP);
        std::vector<Imf::Rgba> pixels(64 * 64, Imf::Rgba(1, 1, 1, 1));
        file.setFrameBuffer(pixels.data(), 1, 64);
        file.writeTiles(0, 1, 0, 1, 0);
    }
    EXPECT_TRUE(kx::isTextureCacheFile(unfinished));
    EXPECT_FALSE(cache32->isValidCacheFile(unfinished));

    // A tiled file without the version attribute, a scan-line file, text.
    const std::string noVersion = dir.file("plain.exr");
    {
        Imf::Header header(8, 8);
        Imf::TiledRgbaOutputFile file(noVersion.c_str(), header, Imf::WRITE_RGBA, 32, 32, Imf::MIPMAP_LEVELS,
                                      Imf::ROUND_UP);
        std::vector<Imf::Rgba> pixels(64, Imf::Rgba(1, 1, 1, 1));
        file.setFrameBuffer(pixels.data(), 1, 8);
        for (int l = 0; l < file.numLevels(); ++l) file.writeTiles(0, file.numXTiles(l) - 1, 0, file.numYTiles(l) - 1, l);
    }
    const std::string text = dir.file("notes.exr");
    std::ofstream(text) << "not an image";
    for (const std::string& path : {noVersion, text, dir.file("missing.exr")}) {
        EXPECT_FALSE(cache32->isValidCacheFile(path)) << path;
        EXPECT_FALSE(kx::isTextureCacheFile(path)) << path;
    }
    EXPECT_TRUE(kx::isTextureCacheFile(good));

    // Complete files of the right kind whose pixels lie away from the
    // origin: the cache's files start at (0, 0), and reading the last tile
    // of these stays inside its own buffer.
    for (const Imath::V2i& origin : {Imath::V2i(1000, 1000), Imath::V2i(-700, 5)}) {
        SCOPED_TRACE(std::to_string(origin.x) + ", " + std::to_string(origin.y));
        const std::string moved = dir.file("moved.exr");
        {
            const Imath::Box2i window(origin, origin + Imath::V2i(63, 63));
            Imf::Header header(window, window);
            header.insert("TCVersion", Imf::IntAttribute(2));
            Imf::TiledRgbaOutputFile file(moved.c_str(), header, Imf::WRITE_RGBA, 32, 32, Imf::MIPMAP_LEVELS,
                                          Imf::ROUND_UP);
            std::vector<Imf::Rgba> pixels(64 * 64, Imf::Rgba(1, 1, 1, 1));
            file.setFrameBuffer(pixels.data() - origin.x - ptrdiff_t(origin.y) * 64, 1, 64);
            for (int l = 0; l < file.numLevels(); ++l)
                file.writeTiles(0, file.numXTiles(l) - 1, 0, file.numYTiles(l) - 1, l);
        }
        EXPECT_FALSE(cache32->isValidCacheFile(moved));
    }
}

TEST(TextureCacheFile, AFailedWriteLeavesTheOldFileWhole) {
    ScratchDirectory dir;
    Chain chain(makeMipChain(64, 64, picture, 8));
    const std::string path = dir.file("keep.exr");
    ASSERT_TRUE(kx::writeTextureCacheFile(chain.top, Vec2<int>(32, 32), path, 2));
    const auto size = fs::file_size(path);
    // A lone level where the file wants seven: the write fails part way.
    Chain lone(texturetest::makeLevel(64, 64, picture, 8));
    CapturedLog log;
    EXPECT_FALSE(kx::writeTextureCacheFile(lone.top, Vec2<int>(32, 32), path, 2));
    EXPECT_NE(log.text().find("Error writing texture cache file " + path), std::string::npos);
    EXPECT_EQ(fs::file_size(path), size);
    auto cache = makeCache(dir.path);
    EXPECT_TRUE(cache->isValidCacheFile(path));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST(TextureCache, MissingDirectoryParentDisablesTheCache) {
    ScratchDirectory dir;
    CapturedLog log;
    kx::TextureCache cache(true, false, 1000000, 1, 32, 3, dir.file("no/such/place/"));
    EXPECT_FALSE(cache.isEnabled());
    EXPECT_EQ(cache.getAllocator(), nullptr);
    EXPECT_NE(log.text().find("Error creating texture cache directory " + dir.file("no/such/place/")),
              std::string::npos);
    Chain chain(makeMipChain(4, 4, picture));
    EXPECT_EQ(cache.findCachedTexture({"a", "||||"}), nullptr);
    EXPECT_EQ(cache.cacheTexture({"a", "||||"}, chain.top), nullptr);
}

TEST(TextureCache, FlushDeletesOnlyCacheFiles) {
    ScratchDirectory dir;
    Chain chain(makeMipChain(20, 20, picture));
    ASSERT_TRUE(kx::writeTextureCacheFile(chain.top, Vec2<int>(16, 16), dir.file("a.exr"), 0));
    ASSERT_TRUE(kx::writeTextureCacheFile(chain.top, Vec2<int>(32, 32), dir.file("b.exr"), 1));
    {
        Imf::RgbaOutputFile scanLines(dir.file("render.exr").c_str(), 4, 4, Imf::WRITE_RGBA);
        std::vector<Imf::Rgba> pixels(16);
        scanLines.setFrameBuffer(pixels.data(), 1, 4);
        scanLines.writePixels(4);
    }
    std::ofstream(dir.file("readme.txt")) << "keep me";
    fs::create_directory(dir.file("sub"));
    // Neither a cache file one folder down nor a link to a cache file
    // elsewhere (nor what it points at) belongs to this folder's cache.
    ASSERT_TRUE(kx::writeTextureCacheFile(chain.top, Vec2<int>(16, 16), dir.file("sub/deep.exr"), 0));
    ScratchDirectory elsewhere;
    ASSERT_TRUE(kx::writeTextureCacheFile(chain.top, Vec2<int>(16, 16), elsewhere.file("target.exr"), 0));
    fs::create_symlink(elsewhere.file("target.exr"), dir.file("link.exr"));
    kx::flushTextureCache(dir.path.substr(0, dir.path.size() - 1));
    EXPECT_FALSE(fs::exists(dir.file("a.exr")));
    EXPECT_FALSE(fs::exists(dir.file("b.exr")));
    EXPECT_TRUE(fs::exists(dir.file("render.exr")));
    EXPECT_TRUE(fs::exists(dir.file("readme.txt")));
    EXPECT_TRUE(fs::exists(dir.file("sub/deep.exr")));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.exr")));
    EXPECT_TRUE(fs::exists(elsewhere.file("target.exr")));
    kx::flushTextureCache(dir.file("missing"));
    kx::flushTextureCache(dir.file("sub"));
}

} // namespace

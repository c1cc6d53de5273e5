#include "texture/TextureCache.h"

#include "core/FileSystemUtilities.h"
#include "core/Log.h"
#include "core/Md5.h"
#include "imageio/ExrHeaderCheck.h"
#include "imageio/TiledExrReader.h"
#include "texture/TextureCacheFile.h"
#include "texture/TiledTexelBuffer.h"

#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfRgba.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <vector>

namespace kx {

namespace {

constexpr int kChannel = kChannelShading;

// The header's "TCVersion", or 0 when absent; throws for files that are
// not tiled OpenEXR files. `complete` and the tile size are reported too.
int cacheVersionOf(const std::string& path, bool& complete, int& tileWidth, int& tileHeight) {
    requireExrHeaderFitsFile(path);
    Imf::TiledRgbaInputFile file(path.c_str(), Imf::globalThreadCount());
    const Imf::Header header = file.header();
    complete = file.isComplete();
    tileWidth = int(file.tileXSize());
    tileHeight = int(file.tileYSize());
    const auto* version = header.findTypedAttribute<Imf::IntAttribute>("TCVersion");
    return version ? version->value() : 0;
}

// Tiles are written level by level, so the coarsest level's one tile ends
// the file: a file cut short after it was finished fails to read it. The
// cache's files start at (0, 0), which the buffer's placement relies on:
// the library stores pixels by their position in the data window.
bool lastTileReadable(const std::string& path) {
    requireExrHeaderFitsFile(path);
    Imf::TiledRgbaInputFile file(path.c_str(), Imf::globalThreadCount());
    const int last = file.numLevels() - 1;
    if (file.dataWindow().min != Imath::V2i(0, 0)) return false;
    if (last < 0 || file.numXTiles(last) != 1 || file.numYTiles(last) != 1) return false;
    std::vector<Imf::Rgba> pixels(size_t(file.tileXSize()) * file.tileYSize());
    file.setFrameBuffer(pixels.data(), 1, file.tileXSize());
    file.readTile(0, 0, last);
    return true;
}

} // namespace

std::string hashTextureKey(const std::string& keyText) {
    MD5Context context;
    md5Init(context);
    // Keys longer than an int32 are hashed in pieces.
    size_t done = 0;
    while (done < keyText.size()) {
        const size_t piece = std::min<size_t>(keyText.size() - done, 1u << 30);
        md5Update(context, reinterpret_cast<const uint8_t*>(keyText.data() + done), int32_t(piece));
        done += piece;
    }
    uint8_t digest[16];
    md5Final(context, digest);
    return md5DigestName(digest);
}

TextureCache::TextureCache(bool enabled, bool readOnly, uint64_t budgetBytes, int32_t minSize,
                           int32_t tileSize, int32_t compression, const std::string& directory,
                           ThreadPool* workers)
    : enabled(enabled), readOnly(readOnly), minSize(minSize), compression(compression),
      directory(directory) {
    if (!enabled) return;
    if (tileSize < 1 || tileSize > 256 || (tileSize & (tileSize - 1)) != 0) {
        printMessage(ERROR, kChannelGeneral, "Invalid texture cache tile size %d", tileSize);
        this->enabled = false;
        return;
    }
    if (!FileSystemUtilities::instance()->makeDirectory(directory)) {
        printMessage(ERROR, kChannelGeneral, "Error creating texture cache directory %s",
                     directory.c_str());
        this->enabled = false;
        return;
    }
    const uint64_t blockBytes = uint64_t(tileSize) * uint64_t(tileSize) * 16;
    const uint64_t limit = std::min<uint64_t>(budgetBytes / blockBytes + 1,
                                              std::numeric_limits<uint32_t>::max());
    allocator = std::make_unique<TileAllocator>(Vec2<int>(tileSize, tileSize), uint32_t(limit), 0.7f, workers);
}

TextureCache::~TextureCache() = default;

std::string TextureCache::getCacheFileName(const TextureCacheKey& key) const {
    return directory + hashTextureKey(key.text()) + ".exr";
}

bool TextureCache::isValidCacheFile(const std::string& path) const {
    if (!allocator) return false;
    try {
        bool complete = false;
        int tw = 0, th = 0;
        const int version = cacheVersionOf(path, complete, tw, th);
        const Vec2<int> tile = allocator->getTileSize();
        return complete && version == kTextureCacheVersion && tw == tile.x && th == tile.y &&
               lastTileReadable(path);
    } catch (const std::exception&) {
        return false;
    }
}

bool TextureCache::isUsableFile(const TextureCacheKey& key, const std::string& path) const {
    const FileSystemUtilities* fs = FileSystemUtilities::instance();
    // A source that is not a file on disk counts as older than the cache.
    return fs->isReadable(path) && fs->compareWriteTimes(key.fileName, path) < 0 &&
           isValidCacheFile(path);
}

TexelBuffer* TextureCache::findCachedTexture(const TextureCacheKey& key) {
    if (!enabled) return nullptr;
    const std::string path = getCacheFileName(key);
    if (!isUsableFile(key, path)) return nullptr;
    TexelBuffer* chain = openCacheFile(path, allocator->getTileSize().x);
    if (chain)
        printMessage(VERBOSE, kChannel, "Using cached version of %s (%s)", key.text().c_str(),
                     path.c_str());
    return chain;
}

TexelBuffer* TextureCache::cacheTexture(const TextureCacheKey& key, TexelBuffer* levelZero) {
    if (!enabled) return nullptr;
    const std::string path = getCacheFileName(key);
    if (!isUsableFile(key, path)) {
        if (readOnly) return nullptr;
        printMessage(VERBOSE, kChannel, "Trying to cache %s", key.text().c_str());
        const int tile = allocator->getTileSize().x;
        if (!writeTextureCacheFile(levelZero, Vec2<int>(tile, tile), path, compression))
            return nullptr;
    }
    TexelBuffer* chain = openCacheFile(path, allocator->getTileSize().x);
    if (chain)
        printMessage(VERBOSE, kChannel, "Successfully cached %s (%s)", key.text().c_str(),
                     path.c_str());
    return chain;
}

TexelBuffer* TextureCache::openCacheFile(const std::string& path, int32_t tileSize) {
    if (!allocator) return nullptr;
    bool ok = false, grey = false, alpha = false;
    int bits = 8;
    auto* reader = new TiledExrReader(path, ok, bits, grey, alpha, kTextureCacheVersion, 0);
    if (!ok) {
        delete reader;
        return nullptr;
    }
    // A damaged tile is found only when a render reads it: a writable cache
    // then drops the file, so the next render rebuilds it from the source.
    if (!readOnly) reader->removeFileWhenDamaged();
    printMessage(DEBUG, kChannel, "Creating Tiled texture from %s with %dx%d, %d bpc, %s and %s\n",
                 path.c_str(), reader->getWidth(), reader->getHeight(), bits,
                 grey ? "grayscale" : "color", alpha ? "alpha" : "no alpha");
    TiledExrSharedFile* shared = reader->getSharedFile();
    const Vec2<int> tiles(tileSize, tileSize);
    TiledTexelBufferBase* top =
        createTiledTexelBuffer(bits, grey, alpha, reader, tiles, allocator.get());
    TiledTexelBufferBase* level = top;
    for (int n = 1; level->getSize().x > 1 || level->getSize().y > 1; ++n) {
        bool levelOk = false, levelGrey = false, levelAlpha = false;
        int levelBits = 8;
        auto* next = new TiledExrReader(shared, levelOk, levelBits, levelGrey, levelAlpha,
                                        kTextureCacheVersion, n);
        if (!levelOk) {
            delete next;
            // Each level holds the next: deleting the top drops them all.
            delete top;
            return nullptr;
        }
        TiledTexelBufferBase* coarser =
            createTiledTexelBuffer(bits, grey, alpha, next, tiles, allocator.get());
        level->setNextLevel(coarser);
        level = coarser;
    }
    // Handed out with no reference, like a level just made.
    return top;
}

bool isTextureCacheFile(const std::string& path) {
    try {
        bool complete = false;
        int tw = 0, th = 0;
        return cacheVersionOf(path, complete, tw, th) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

void flushTextureCache(const std::string& directory) {
    const FileSystemUtilities* fs = FileSystemUtilities::instance();
    for (const std::string& path : fs->listFiles(directory + "/*")) {
        // The listing follows links; a link is not the cache's own file,
        // whatever it points at, so it stays.
        std::error_code error;
        if (std::filesystem::is_symlink(path, error) || error) continue;
        if (isTextureCacheFile(path)) (void)fs->deleteFile(path);
    }
}

} // namespace kx

// The on-disk texture cache: a tiled, mip-mapped copy of every loaded
// texture, one file per source file and option string, served through
// tiled levels whose tiles load on demand within a memory budget.
#pragma once

#include "texture/TexelBuffer.h"
#include "texture/TileAllocator.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kx {

// Names one cached texture: the source file and the option string
// ("|" + s1 + "|" + s2 + "|" + s3 + "|" + s4).
struct TextureCacheKey {
    std::string fileName;
    std::string options;
    // The text that is hashed: file name, "|", option string.
    [[nodiscard]] std::string text() const { return fileName + "|" + options; }
};

// The 32 letters 'a'..'p' of the MD5 digest of `keyText`, low nibble of
// each byte first.
[[nodiscard]] std::string hashTextureKey(const std::string& keyText);

// Owned by the texture factory, which calls it under its own mutex.
class TextureCache {
public:
    // When enabled, creates the directory's last component (an ERROR on
    // channel 6 and the cache disabled when that fails) and the tile
    // allocator: tiles of tileSize x tileSize, a collection at
    // budget / (tileSize^2 x 16) + 1 blocks (computed in 64 bits), freeing
    // down to 30 % of that, whose threads run on `workers` when given. File
    // names are `directory` + 32 letters + ".exr".
    TextureCache(bool enabled, bool readOnly, uint64_t budgetBytes, int32_t minSize,
                 int32_t tileSize, int32_t compression, const std::string& directory,
                 ThreadPool* workers = nullptr);
    // Deletes the allocator, which stops its threads and detaches every tile.
    virtual ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    [[nodiscard]] bool isEnabled() const { return enabled; }
    [[nodiscard]] bool isReadOnly() const { return readOnly; }
    // The minimum texture size setting; stored, not consulted.
    [[nodiscard]] int32_t getMinSize() const { return minSize; }
    [[nodiscard]] TileAllocator* getAllocator() const { return allocator.get(); }
    [[nodiscard]] std::string getCacheFileName(const TextureCacheKey& key) const;
    // Complete, tiled, "TCVersion" 2 and of the allocator's tile size.
    [[nodiscard]] bool isValidCacheFile(const std::string& path) const;
    // An up-to-date valid file's chain (level 0, not retained), or null.
    [[nodiscard]] TexelBuffer* findCachedTexture(const TextureCacheKey& key);
    // A chain read from the cache file of `key`, writing the file from the
    // in-memory chain `levelZero` first unless an up-to-date valid one
    // exists (never when read-only). Null when no file can be had.
    [[nodiscard]] TexelBuffer* cacheTexture(const TextureCacheKey& key, TexelBuffer* levelZero);
    // The levels of a cache file as a chain of tiled levels; null (with the
    // partial chain destroyed) when a level cannot be read. In a writable
    // cache the first tile that fails to read removes the file, so that the
    // next render makes it again from the source.
    [[nodiscard]] TexelBuffer* openCacheFile(const std::string& path, int32_t tileSize);

private:
    [[nodiscard]] bool isUsableFile(const TextureCacheKey& key, const std::string& path) const;

    bool enabled;
    bool readOnly;
    int32_t minSize;
    std::unique_ptr<TileAllocator> allocator;
    int32_t compression;
    std::string directory;
};

// True when the file opens as a tiled OpenEXR file whose "TCVersion" int
// attribute is present and not 0.
[[nodiscard]] bool isTextureCacheFile(const std::string& path);
// Deletes every texture-cache file directly in `directory`; other files,
// subfolders and links (to cache files too) stay. A missing or empty
// directory deletes nothing.
void flushTextureCache(const std::string& directory);

} // namespace kx

// Options of the on-disk texture cache: use, write access, tile size,
// memory budget, minimum texture size, file compression and directory.
// The class has no help texts.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"

namespace kx {

// The values are the tile edges in texels; the cache uses them as such.
enum TextureCacheTileSize : int {
    TextureCacheTile16 = 16,
    TextureCacheTile32 = 32,
    TextureCacheTile64 = 64,
    TextureCacheTile128 = 128,
    TextureCacheTile256 = 256,
};

template <>
struct EnumNames<TextureCacheTileSize> {
    static constexpr const char* typeName = "TextureCacheTileSize";
    static constexpr EnumEntry entries[] = {{"16", 16}, {"32", 32}, {"64", 64}, {"128", 128}, {"256", 256}};
};

// Compressions of the cache's tiled OpenEXR files. Run-length is named
// "LRE" in the table: stored options and scripts use that spelling.
enum TextureCacheCompressionType : int {
    TextureCacheCompressionNone = 0,
    TextureCacheCompressionRLE = 1,
    TextureCacheCompressionPIZ = 2,
    TextureCacheCompressionZIP = 3,
};

template <>
struct EnumNames<TextureCacheCompressionType> {
    static constexpr const char* typeName = "TextureCacheCompressionType";
    static constexpr EnumEntry entries[] = {{"None", 0}, {"LRE", 1}, {"PIZ", 2}, {"ZIP", 3}};
};

class TextureCacheSettingsBase : public KXCComplexType {
public:
    TextureCacheSettingsBase() : KXCComplexType("TextureCacheSettings") {}

    KXCType<bool> enable{"enable", false, this};
    KXCType<bool> readOnly{"readOnly", false, this};
    KXCEnum<TextureCacheTileSize> tileSize{"tileSize", TextureCacheTile32, this};
    // Megabytes of 1,000,000 bytes; may exceed 4294 MB, so scale it in 64 bits.
    KXCType<unsigned> cacheSize{"cacheSize", 100u, this};
    KXCType<unsigned> minSize{"minSize", 1u, this};
    KXCEnum<TextureCacheCompressionType> compressionType{"compressionType", TextureCacheCompressionZIP, this};
    KXCType<std::string> path{"path", "", this};
};

using TextureCacheSettings = KXCComplexTypeInstantiator<TextureCacheSettingsBase>;

} // namespace kx

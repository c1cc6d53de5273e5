// libFuzzer entry: arbitrary bytes as a texture-cache file (a tiled
// OpenEXR file with its version attributes): the test every cache lookup
// makes, then its levels opened as the cache opens them, and a texel and a
// region read from each level.
#include "FuzzSupport.h"
#include "core/Color.h"
#include "texture/TexelBuffer.h"
#include "texture/TextureCache.h"

#include <OpenEXR/ImfThreading.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::quietLog();
    static const bool single = [] {
        Imf::setGlobalThreadCount(0);
        return true;
    }();
    (void)single;
    const std::string path = kxfuzz::memoryFile(data, size);
    if (path.empty() || kxfuzz::scratchFolder().empty() || !kx::isTextureCacheFile(path)) return 0;
    // The cache makes its folder, and is disabled when it cannot; being
    // read-only, it never writes there.
    static const std::string directory = kxfuzz::scratchFolder() + "/texture-cache";
    auto cache = std::make_unique<kx::TextureCache>(true, true, uint64_t(64) << 20, 1, 32, 0, directory);
    (void)cache->isValidCacheFile(path);
    kx::TexelBuffer* levels = cache->openCacheFile(path, 32);
    if (levels) levels->retain();
    int depth = 0;
    for (kx::TexelBuffer* level = levels; level && depth < 16; level = level->getNextLevel(), ++depth) {
        const kx::Vec2<int> extent = level->getSize();
        if (extent.x <= 0 || extent.y <= 0 || int64_t(extent.x) * extent.y > (int64_t(1) << 20)) continue;
        kx::Color texel;
        (void)level->readTexel(texel, kx::Vec2<int>(extent.x / 2, extent.y / 2));
        std::vector<kx::Color> region(size_t(std::min(extent.x, 16)) * size_t(std::min(extent.y, 16)));
        level->readTexels(kx::Vec2<int>(0, 0), kx::Vec2<int>(std::min(extent.x, 16) - 1, std::min(extent.y, 16) - 1),
                          region.data());
    }
    cache.reset(); // the allocator goes before the levels
    if (levels) levels->release();
    return 0;
}

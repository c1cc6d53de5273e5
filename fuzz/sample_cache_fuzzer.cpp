// libFuzzer entry: arbitrary bytes as an irradiance or radiance cache file
// (a binary point-cloud file whose header must name the cache's samples),
// read into a cache of each kind and indexed.
#include "FuzzSupport.h"
#include "gi/IrradianceCache.h"
#include "gi/RadianceCache.h"
#include "gi/SampleCacheLi.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::quietLog();
    const std::string path = kxfuzz::memoryFile(data, size);
    if (path.empty()) return 0;
    {
        kx::IrradianceCache cache;
        if (kx::readCacheFile(path, cache)) cache.buildOctree();
    }
    {
        kx::RadianceCache cache;
        if (kx::readCacheFile(path, cache)) cache.buildOctree();
    }
    return 0;
}

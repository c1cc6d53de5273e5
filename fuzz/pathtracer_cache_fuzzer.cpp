// libFuzzer entry: arbitrary bytes as a path-tracer cache file, read by its
// header reader, its cloud reader and the cache's own load (box, flag,
// cloud and kd-tree, replaced only when the whole file is sound).
#include "FuzzSupport.h"
#include "photon/PathTracerCache.h"
#include "photon/PathTracerPointCloud.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::quietLog();
    const std::string path = kxfuzz::memoryFile(data, size);
    if (path.empty()) return 0;
    BBox box;
    bool precalculated = false;
    (void)kx::readPathTracerCacheHeader(path, box, precalculated);
    std::unique_ptr<kx::PathTracerPointCloud> cloud;
    (void)kx::readPathTracerCacheCloud(path, cloud);
    kx::PathTracerCache cache;
    (void)cache.load(path);
    return 0;
}

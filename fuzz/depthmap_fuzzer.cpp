// libFuzzer entry: arbitrary bytes as a depth-map file, offered to a map of
// each kind; whatever it reads is written back out. The input is read from
// memory; the copy goes to the process's scratch folder, which stays
// small: every save lists the folder for staging files left behind.
#include "FuzzSupport.h"
#include "lights/TiledDepthMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::quietLog();
    if (kxfuzz::scratchFolder().empty()) return 0;
    static const std::string copy = kxfuzz::scratchFolder() + "/copy.kxd";
    const std::string path = kxfuzz::memoryFile(data, size);
    if (path.empty()) return 0;

    kx::TiledDepthMap::Parameters p;
    p.resolution = 32;
    p.fileMode = 2;
    p.fileName = path;
    const kx::Vec3<float> at(0, 0, 0), axis(0, 0, -1);
    kx::DirectionalDMShadows directional(nullptr, axis, p, BBox(kx::Vec3<float>(-1, -1, -1), kx::Vec3<float>(1, 1, 1)));
    kx::HemisphericalDMShadows hemispherical(nullptr, at, axis, 0.5f, p);
    kx::OmnidirectionalDMShadows omnidirectional(nullptr, at, p);
    kx::TiledDepthMap* maps[] = {&directional, &hemispherical, &omnidirectional};
    for (kx::TiledDepthMap* map : maps) {
        map->prepare();
        (void)map->save(copy);
    }
    std::remove(copy.c_str());
    return 0;
}

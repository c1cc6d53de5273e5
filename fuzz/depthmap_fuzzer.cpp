// libFuzzer entry: arbitrary bytes as a depth-map file, offered to a map of
// each kind; whatever it reads is written back out.
#include "core/Log.h"
#include "lights/TiledDepthMap.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        kx::MessageLog::instance().setTypeEnabled(0x7f, false);
        return true;
    }();
    (void)quiet;
    static const std::string path = "/tmp/nimbal-fuzz-" + std::to_string(getpid()) + ".kxd";
    static const std::string copy = path + ".out";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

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
    std::remove(path.c_str());
    std::remove(copy.c_str());
    return 0;
}

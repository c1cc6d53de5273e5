// libFuzzer entry: arbitrary bytes as an IES light-profile file; a profile
// that parses is looked up in a spread of directions.
#include "core/Log.h"
#include "lights/LightProfile.h"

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
    // The extension passes the name check of 2002 files.
    static const std::string path = "/tmp/nimbal-fuzz-" + std::to_string(getpid()) + ".ies";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (bool counterClockwise : {false, true}) {
        kx::LightProfile profile(path.c_str(), counterClockwise);
        if (!profile.parse()) continue;
        float sum = 0.0f;
        for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j)
                for (int k = -2; k <= 2; ++k)
                    sum += profile.getCandelaForDirection(kx::Vec3<float>(float(i), float(j), float(k)));
        const float angles[2] = {0.5f, 1.0f};
        sum += profile.getCandela(angles);
        (void)sum;
    }
    std::remove(path.c_str());
    return 0;
}

// libFuzzer entry: arbitrary bytes as an IES light-profile file; a profile
// that parses is looked up in a spread of directions.
#include "FuzzSupport.h"
#include "lights/LightProfile.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::quietLog();
    // The extension passes the name check of 2002 files.
    const std::string path = kxfuzz::namedMemoryFile(data, size, ".ies");
    if (path.empty()) return 0;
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
    return 0;
}

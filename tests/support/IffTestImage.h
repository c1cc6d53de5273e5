// An 8-bit RGBA image written through the host's image library, for tests
// that hand the translator or a render a file. Needs vexa_iff (kx_imageio
// links it).
#pragma once

#include "iff/VexaIff.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// `rgba` holds width x height texels of four bytes, the file's first line
// (its bottom row) first. False when any step fails.
inline bool writeIffImage(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4) return false;
    vexa::IffFile* f = vexa::iffOpen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = vexa::iffSetType(f, vexa::kIffTypeRGB | vexa::kIffTypeAlpha) == 0 &&
              vexa::iffSetSize(f, width, height) == 0 && vexa::iffSetBytesPerChannel(f, 1) == 0 &&
              vexa::iffPutHeader(f) == 0;
    for (int row = 0; ok && row < height; ++row)
        ok = vexa::iffWriteLine(f, &rgba[size_t(row) * size_t(width) * 4], nullptr) == 0;
    ok = vexa::iffEndLines(f) == 0 && ok;
    return vexa::iffClose(f) == 0 && ok;
}

} // namespace testsupport

// The texture cache's files: one tiled, mip-mapped OpenEXR file holding
// every level of a texture, with the int attributes "TCVersion" (2),
// "TCSourceBPC" and "TCSourceHDR".
#pragma once

#include "core/Vec.h"
#include "texture/TexelBuffer.h"

#include <string>

namespace kx {

inline constexpr int kTextureCacheVersion = 2;

// Writes every level of the chain starting at `source` into `fileName`
// with square tiles of `tileSize` and the compression setting (0 none,
// 1 RLE, 2 PIZ, other ZIP). Channels "R", "G", "B" ("A" with alpha) for
// colour, "Y" ("A" with alpha) for grey; HALF up to 16 bits per channel,
// else FLOAT; file rows run from the top of the level. The file is written
// under a temporary name and moved into place only when complete, so an
// existing file stays whole when writing fails. False (with an ERROR
// naming the file) on any failure; no exception leaves.
[[nodiscard]] bool writeTextureCacheFile(TexelBuffer* source, const Vec2<int>& tileSize,
                                         const std::string& fileName, int compression);

} // namespace kx

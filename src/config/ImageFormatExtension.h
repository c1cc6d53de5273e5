// File extensions of the image format indexes the settings hold.
#pragma once

#include <string>

// The extension of a format index, without the dot: tga, ppm, exr, tif, tif,
// tif, iff, exr, bmp, png. Indices outside 0 to 9 give tga, the format they
// are written in.
[[nodiscard]] std::string imageFormatExtension(int formatIndex);

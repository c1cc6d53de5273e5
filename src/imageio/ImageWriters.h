// The writers of colour layers as Targa, TIFF, PNG and Windows bitmap
// files. Row 0 of a layer is the bottom row of the image.
//
// Each writer reads the layer through readRegion, a band of rows at a time,
// and only reads it. 8-bit output goes through the output colour correction
// (r, g, b) and then quantisation of all four channels, dithered when asked
// with an MT19937 generator seeded 5489. The file is written under a
// temporary name beside the target and moved into place when complete, so
// a failed write leaves an existing file as it was. Failures are logged,
// naming the file, and give false. Any thread may write; one layer is read
// by one writer at a time.
#pragma once

#include "core/Color.h"

#include <string>

namespace kx {
class ColorCorrectionSettingsBase;
template <typename T>
class LayerT;
} // namespace kx

// TIFF sample depths of writeTIFF.
inline constexpr int kTiffDepth8 = 0;
inline constexpr int kTiffDepth16 = 1;
inline constexpr int kTiffDepth32Float = 3;

// Uncompressed true-colour Targa, 24-bit BGR or 32-bit BGRA, bottom row
// first. False for a layer wider or higher than 65535 pixels, which the
// header cannot describe.
bool writeTGA(const std::string& fileName, kx::LayerT<kx::Color>& layer, bool alpha,
              const kx::ColorCorrectionSettingsBase& correction, bool dither);

// Uncompressed RGB(A) TIFF in strips of 10 rows, top row first: depth 8
// (corrected, quantised; the dither generator restarts every row), 16
// (channels times 65535, clamped, no correction) or 32-bit float (the
// floats unchanged).
bool writeTIFF(const std::string& fileName, kx::LayerT<kx::Color>& layer, bool alpha,
               const kx::ColorCorrectionSettingsBase& correction, bool dither, int depthCode);

// 8-bit RGB(A) PNG, top row first, with an sRGB chunk for the sRGB
// correction and a gAMA chunk of 1 / gamma for the gamma correction. A
// library error abandons the file.
bool writePNG(const std::string& fileName, kx::LayerT<kx::Color>& layer, bool alpha,
              const kx::ColorCorrectionSettingsBase& correction, bool dither);

// Uncompressed 24-bit BGR or 32-bit BGRA bitmap, bottom row first, rows
// padded to 4 bytes. False for an image whose size the header cannot hold.
bool writeBMP(const std::string& fileName, kx::LayerT<kx::Color>& layer, bool alpha,
              const kx::ColorCorrectionSettingsBase& correction, bool dither);

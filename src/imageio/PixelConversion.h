// Pixel conversions shared by the image readers and texel stores: 8-bit
// channels to floats, Radiance RGBE scan lines to colours, and the clamped
// float-to-half store. Pure functions; any thread may call them.
#pragma once

#include "core/Color.h"

#include <Imath/half.h>

#include <array>
#include <cstdint>

namespace kx {

// Entry i holds i / 255: entry 0 is 0 and entry 255 exactly 1.
inline constexpr std::array<float, 256> kByteToFloat = [] {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f;
    return table;
}();

} // namespace kx

// The four bytes r, g, b, a of `pixel` through the byte table into `out`,
// which is also returned.
inline kx::Color& byteRgbaToColor(const uint8_t* pixel, kx::Color& out) {
    using kx::kByteToFloat;
    out = kx::Color(kByteToFloat[pixel[0]], kByteToFloat[pixel[1]], kByteToFloat[pixel[2]],
                    kByteToFloat[pixel[3]]);
    return out;
}

// Decodes `count` RGBE pixels (four ints each: mantissas r, g, b and the
// shared exponent e, all 0 to 255) into `out`: each mantissa m becomes
// ((m + 0.5) * 2^(e - 136))^(1 / gamma), alpha the luminance of the result;
// an exponent of 0 gives (0, 0, 0, 0). A gamma below 0.1 (or NaN) counts as
// 1. A count of 0 or less does nothing.
void rgbeScanlineToColors(kx::Color* out, const int32_t* rgbe, int count, float gamma);

// Stores `value` in `destination` as a half, clamped to -65503..65503 (NaN
// gives -65503) so that the store never makes an infinity; a clamp is
// logged at DEBUG. Returns `destination`.
Imath::half& floatToHalfClamped(Imath::half& destination, float value);

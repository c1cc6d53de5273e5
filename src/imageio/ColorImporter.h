// Colour importers: one source pixel of raw channel data of any depth and
// channel count turned into a Color.
#pragma once

#include "core/Color.h"
#include "imageio/PixelConversion.h"

#include <Imath/half.h>

#include <cstring>

namespace kx {

// Converts stored pixels of one fixed layout. Immutable; any thread may use it.
class ColorImporter {
public:
    // The colour of the pixel at `address` (no alignment needed).
    [[nodiscard]] virtual Color importColor(const void* address) const = 0;
    // Bytes of one stored pixel: channels times bytes per channel.
    [[nodiscard]] virtual int getBytesPerPixel() const = 0;
    virtual ~ColorImporter() = default;
};

// One channel value scaled to a float: bytes through the byte table,
// 16-bit values times 1/65535, 32-bit values times 2^-32, halves and floats
// by value.
inline float importChannel(unsigned char c) { return kByteToFloat[c]; }
inline float importChannel(unsigned short c) { return static_cast<float>(c) * 1.5259022e-05f; }
inline float importChannel(unsigned int c) { return static_cast<float>(c) * 0x1p-32f; }
inline float importChannel(Imath::half c) { return static_cast<float>(c); }
inline float importChannel(float c) { return c; }

// Pixels of N channels (1 to 4) of type T (unsigned char, unsigned short,
// unsigned int, Imath::half or float). Layouts: 1 grey g gives (g, g, g, g);
// 2 grey and alpha give (g, g, g, a); 3 RGB give (r, g, b, luminance); 4 RGBA
// give (r, g, b, a).
template <typename T, int N>
class ColorImporterT final : public ColorImporter {
    static_assert(N >= 1 && N <= 4, "1 to 4 channels");

public:
    // The conversion itself, for callers that know the layout and call it
    // directly; `pixel` must be aligned for T.
    static Color toColor(const T* pixel) {
        if constexpr (N == 1) {
            const float g = importChannel(pixel[0]);
            return Color(g, g, g, g);
        } else if constexpr (N == 2) {
            const float g = importChannel(pixel[0]);
            return Color(g, g, g, importChannel(pixel[1]));
        } else if constexpr (N == 3) {
            Color c(importChannel(pixel[0]), importChannel(pixel[1]), importChannel(pixel[2]), 0);
            c.a = c.luminance();
            return c;
        } else {
            return Color(importChannel(pixel[0]), importChannel(pixel[1]), importChannel(pixel[2]),
                         importChannel(pixel[3]));
        }
    }

    [[nodiscard]] Color importColor(const void* address) const override {
        T pixel[N];
        std::memcpy(pixel, address, sizeof pixel);
        return toColor(pixel);
    }
    [[nodiscard]] int getBytesPerPixel() const override { return N * static_cast<int>(sizeof(T)); }
};

} // namespace kx

// A new importer owned by the caller for `channels` channels of
// `bytesPerChannel` bytes: 2 and 4 bytes are half and float when
// `floatingPoint`, else 1, 2 and 4 bytes are unsigned integers. Null, with an
// ERROR, for any other byte size (tested first) or channel count.
[[nodiscard]] kx::ColorImporter* createColorImporter(int channels, int bytesPerChannel,
                                                     bool floatingPoint);

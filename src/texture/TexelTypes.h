// One texel of N channels (1 to 4) of element type T, and the serializer
// through which image readers store colours into texels of that type.
#pragma once

#include "core/Color.h"
#include "imageio/ImageReader.h"
#include "imageio/PixelConversion.h"

#include <Imath/half.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kx {

using half = Imath::half;

// N channels of T back to back: three halves take 6 bytes. Channel order:
// 1 grey; 2 grey, alpha; 3 red, green, blue; 4 red, green, blue, alpha.
template <typename T, int N>
struct ColorT {
    static_assert(N >= 1 && N <= 4, "1 to 4 channels");
    T channel[N];
};

// Bits per channel that a buffer of element type T reports.
template <typename T>
inline constexpr int kTexelBits = sizeof(T) == 1 ? 8 : sizeof(T) == 2 ? 16 : 32;

// One colour channel scaled to an integer channel, `offset` added, and
// truncated toward zero. Values outside the channel's range saturate, so that 1.0 stores the
// largest value instead of wrapping to 0; NaN stores 0.
template <typename T>
inline T scaleToChannel(float c, double scale, double offset = 0.0) {
    const double v = double(c) * scale + offset;
    constexpr double top = double(T(~T(0)));
    if (!(v > 0.0)) return T(0);
    if (v >= top) return T(~T(0));
    return T(v);
}

inline void storeChannel(float c, unsigned char& out) { out = scaleToChannel<unsigned char>(c, 255.0); }
inline void storeChannel(float c, unsigned short& out) { out = scaleToChannel<unsigned short>(c, 65535.0); }
inline void storeChannel(float c, unsigned int& out) { out = scaleToChannel<unsigned int>(c, 4294967296.0); }
inline void storeChannel(float c, half& out) { floatToHalfClamped(out, c); }
inline void storeChannel(float c, float& out) { out = c; }

// An 8-bit channel rounded to the nearest byte: for values that went
// through a coarser or different encoding (the cache file's halves), where a
// byte k may come back just below k / 255.
inline void storeChannelNearest(float c, unsigned char& out) {
    out = scaleToChannel<unsigned char>(c, 255.0, 0.5);
}

// Stores colours as ColorT<T, N>; with `kNearest`, 8-bit channels round to
// the nearest byte instead of truncating. Stateless; any thread may use one.
template <typename T, int N, bool kNearest = false>
class ColorSerializerT final : public ColorSerializer {
public:
    using Texel = ColorT<T, N>;

    static void put(float c, T& out) {
        if constexpr (kNearest && std::is_same_v<T, unsigned char>)
            storeChannelNearest(c, out);
        else
            storeChannel(c, out);
    }
    static void write(const Color& color, Texel& texel) {
        if constexpr (N == 1) {
            put(color.r, texel.channel[0]);
        } else if constexpr (N == 2) {
            put(color.r, texel.channel[0]);
            put(color.a, texel.channel[1]);
        } else {
            put(color.r, texel.channel[0]);
            put(color.g, texel.channel[1]);
            put(color.b, texel.channel[2]);
            if constexpr (N == 4) put(color.a, texel.channel[3]);
        }
    }
    void store(const Color& color, void* address) const override {
        Texel texel;
        write(color, texel);
        std::memcpy(address, &texel, sizeof texel);
    }
    [[nodiscard]] int getBytesPerPixel() const override { return int(sizeof(Texel)); }
    [[nodiscard]] bool isFloat() const override {
        return std::is_same_v<T, half> || std::is_same_v<T, float>;
    }
};

// Calls `f.template operator()<T, N>()` for the texel type that a level of
// `bitsPerChannel` bits and the given channel layout uses; floating-point
// 16- and 32-bit types when `hdr`. Any other bit count gives 8-bit RGBA and
// returns false.
template <typename F>
bool dispatchTexelType(int bitsPerChannel, bool hdr, int channels, F&& f) {
    auto byChannels = [&]<typename T>() {
        switch (channels) {
        case 1: f.template operator()<T, 1>(); break;
        case 2: f.template operator()<T, 2>(); break;
        case 3: f.template operator()<T, 3>(); break;
        default: f.template operator()<T, 4>(); break;
        }
    };
    switch (bitsPerChannel) {
    case 8: byChannels.template operator()<unsigned char>(); return true;
    case 16:
        if (hdr) byChannels.template operator()<half>();
        else byChannels.template operator()<unsigned short>();
        return true;
    case 32:
        if (hdr) byChannels.template operator()<float>();
        else byChannels.template operator()<unsigned int>();
        return true;
    default: f.template operator()<unsigned char, 4>(); return false;
    }
}

// Channel count of a source layout: grey 1, grey and alpha 2, colour 3,
// colour and alpha 4.
inline int channelCount(bool greyscale, bool alpha) {
    return greyscale ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
}

} // namespace kx

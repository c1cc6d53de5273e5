#include "imageio/PixelConversion.h"

#include "core/Log.h"

#include <cmath>

void rgbeScanlineToColors(kx::Color* out, const int32_t* rgbe, int count, float gamma) {
    if (!(gamma >= 0.1f)) gamma = 1.0f;
    const double exponent = 1.0 / static_cast<double>(gamma);
    for (int i = 0; i < count; ++i) {
        const int32_t* p = rgbe + 4 * i;
        if (p[3] == 0) {
            out[i] = kx::Color(0, 0, 0, 0);
            continue;
        }
        // 2^(e - 128) / 256, with the half-step offset on the mantissa.
        const double f = std::ldexp(1.0, p[3] - 136);
        kx::Color c;
        c.r = static_cast<float>(std::pow((p[0] + 0.5) * f, exponent));
        c.g = static_cast<float>(std::pow((p[1] + 0.5) * f, exponent));
        c.b = static_cast<float>(std::pow((p[2] + 0.5) * f, exponent));
        // The HDR image carries its luminance in the alpha channel.
        c.a = c.luminance();
        out[i] = c;
    }
}

Imath::half& floatToHalfClamped(Imath::half& destination, float value) {
    // Just below the largest half (65504); the texel stores have always
    // clamped at this value.
    constexpr float kLimit = 65503.0f;
    float stored = value;
    if (!(value >= -kLimit))
        stored = -kLimit;
    else if (value > kLimit)
        stored = kLimit;
    if (stored != value) // NaN included
        printMessage(kx::DEBUG, kx::kChannelGeneral,
                     "Clamping value of %f to %f to avoid -inf in half float framebuffer",
                     static_cast<double>(value), static_cast<double>(stored));
    destination = Imath::half(stored);
    return destination;
}

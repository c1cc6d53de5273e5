// Colours: the four-channel colour of every shading result, pixel and texel,
// the three-channel colour of colour settings, and their value operations.
// Channels are linear and unclamped; hue is in degrees.
#pragma once

#include "core/MersenneTwister.h"

#include <cmath>
#include <string>

namespace kx {

// Three channels, no alpha (colour settings hold the float instance).
template <typename T>
struct _RGB {
    T r = 0;
    T g = 0;
    T b = 0;

    constexpr _RGB() = default;
    constexpr _RGB(T r, T g, T b) : r(r), g(g), b(b) {}
};

// Four channels; every component-wise operation carries alpha unless stated.
// HSV values live in r, g, b (hue, saturation, value).
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;

    constexpr Color() = default;
    constexpr Color(float r, float g, float b, float a) : r(r), g(g), b(b), a(a) {}

    // The one colour-to-scalar reduction of the renderer; alpha is ignored.
    float luminance() const { return 0.299f * r + 0.587f * g + 0.114f * b; }
    // True when the luminance is infinite or NaN.
    bool isInvalid() const { return !std::isfinite(luminance()); }
};

} // namespace kx

inline constexpr kx::Color colorWhite{1, 1, 1, 1};
// Transparent black: alpha 0.
inline constexpr kx::Color colorBlack{0, 0, 0, 0};

inline kx::Color colorAdd(const kx::Color& x, const kx::Color& y) {
    return kx::Color(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a);
}
inline kx::Color colorSub(const kx::Color& x, const kx::Color& y) {
    return kx::Color(x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a);
}
inline kx::Color colorMul(const kx::Color& x, const kx::Color& y) {
    return kx::Color(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a);
}
inline kx::Color colorScale(const kx::Color& c, float s) { return kx::Color(c.r * s, c.g * s, c.b * s, c.a * s); }
// All four channels times 1/s, the reciprocal formed once.
inline kx::Color colorDivide(const kx::Color& c, float s) { return colorScale(c, 1.0f / s); }

// The in-place forms change the first colour and return a copy of it.
inline kx::Color colorAddInPlace(kx::Color& c, const kx::Color& o) { return c = colorAdd(c, o); }
inline kx::Color colorMulInPlace(kx::Color& c, const kx::Color& o) { return c = colorMul(c, o); }
inline kx::Color colorScaleInPlace(kx::Color& c, float s) { return c = colorScale(c, s); }
inline kx::Color colorDivInPlace(kx::Color& c, float s) { return c = colorDivide(c, s); }

// x * t + y * (1 - t): the weight belongs to the first colour.
inline kx::Color colorLerp(const kx::Color& x, const kx::Color& y, float t) {
    const float u = 1.0f - t;
    return kx::Color(x.r * t + y.r * u, x.g * t + y.g * u, x.b * t + y.b * u, x.a * t + y.a * u);
}

// Clamps r, g, b (and a when `withAlpha`) into [lo, hi] channel by channel.
// The upper bound is tested first; NaN channels become lo's.
inline void colorClamp(kx::Color& c, const kx::Color& lo, const kx::Color& hi, bool withAlpha) {
    auto clampChannel = [](float& v, float low, float high) {
        if (v > high)
            v = high;
        else if (!(v >= low))
            v = low;
    };
    clampChannel(c.r, lo.r, hi.r);
    clampChannel(c.g, lo.g, hi.g);
    clampChannel(c.b, lo.b, hi.b);
    if (withAlpha) clampChannel(c.a, lo.a, hi.a);
}

// Replaces (h, s, v) by (r, g, b). Sector 6 (hue 360) repeats sector 0; hues
// of -60 or below, or 420 or above, give black.
inline void hsvToRgb(float& h, float& s, float& v) {
    const float hs = h * 0.016666668f;
    const float value = v;
    // Outside (-1, 7) the sector is negative or above 6: black. Tested before
    // the conversion to int so that NaN and huge hues are well defined.
    if (!(hs > -1.0f && hs < 7.0f)) {
        h = s = v = 0.0f;
        return;
    }
    const auto i = static_cast<int>(hs);
    const float f = hs - static_cast<float>(i);
    const float fw = (i & 1) ? f : 1.0f - f;
    const float p = value * (1.0f - s);
    const float m = value * (1.0f - s * fw);
    float r = 0.0f, g = 0.0f, b = 0.0f;
    switch (i) {
    case 0:
    case 6: r = value, g = m, b = p; break;
    case 1: r = m, g = value, b = p; break;
    case 2: r = p, g = value, b = m; break;
    case 3: r = p, g = m, b = value; break;
    case 4: r = m, g = p, b = value; break;
    case 5: r = value, g = p, b = m; break;
    default: break;
    }
    h = r;
    s = g;
    v = b;
}

// Replaces (r, g, b) by (h, s, v); h lies in (0, 360] (pure red gives 360).
// A grey gives h = s = 0.
inline void rgbToHsv(float& r, float& g, float& b) {
    float mx = r, mn = r;
    if (g > mx) mx = g;
    if (b > mx) mx = b;
    if (g < mn) mn = g;
    if (b < mn) mn = b;
    if (!(mx < mn || mx > mn)) { // equal, or NaN among them
        r = 0.0f;
        g = 0.0f;
        b = mx;
        return;
    }
    const float delta = mx - mn;
    float d, base;
    if (r == mn) {
        d = g - b;
        base = 3.0f;
    } else if (g == mn) {
        d = b - r;
        base = 5.0f;
    } else {
        d = r - g;
        base = 1.0f;
    }
    r = (base - d / delta) * 60.0f;
    g = delta / mx;
    b = mx;
}

// (h, s, v) in r, g, b to RGB, alpha 1.
inline kx::Color colorFromHsv(const kx::Color& hsv) {
    kx::Color c(hsv.r, hsv.g, hsv.b, 1.0f);
    hsvToRgb(c.r, c.g, c.b);
    return c;
}

// RGB to (h, s, v) in r, g, b, alpha 1.
inline kx::Color colorToHsv(const kx::Color& rgb) {
    kx::Color c(rgb.r, rgb.g, rgb.b, 1.0f);
    rgbToHsv(c.r, c.g, c.b);
    return c;
}

// Scales the colour down so that its largest channel is `limit`, keeping hue
// and saturation (alpha becomes 1); unchanged when no channel exceeds it.
inline void colorClampKeepHue(kx::Color& c, float limit) {
    if (limit >= c.r && limit >= c.g && limit >= c.b) return;
    kx::Color hsv = colorToHsv(c);
    hsv.b = limit;
    c = colorFromHsv(hsv);
}

// r, g, b raised to 1/gamma; alpha unchanged.
inline kx::Color colorGammaCorrect(const kx::Color& c, float gamma) {
    const float e = 1.0f / gamma;
    return kx::Color(std::pow(c.r, e), std::pow(c.g, e), std::pow(c.b, e), c.a);
}

// Every channel (r, g, b, a) becomes a whole number 0 to 255 (still a float):
// the floor of channel * 255, clamped. With `dither` the fraction rounds up
// with its own probability, one draw of `generator` per channel, so the
// expected result is channel * 255. `generator` is a MersenneTwister or
// anything else that hands out its draws through nextFloatClamped.
template <typename Generator>
inline void colorQuantize8Bit(kx::Color& c, Generator& generator, bool dither) {
    float* channels[4] = {&c.r, &c.g, &c.b, &c.a};
    for (float* channel : channels) {
        float x = *channel * 255.0f;
        if (dither) {
            const float f = x - std::floor(x);
            const float u = generator.nextFloatClamped();
            if (!(u >= f)) x += 1.0f;
        }
        if (x > 255.0f)
            x = 255.0f;
        else if (!(x >= 0.0f))
            x = 0.0f;
        *channel = std::floor(x);
    }
}

// "(r, g, b, a)" with each channel as "%2.4f", whatever its magnitude.
[[nodiscard]] std::string colorToString(const kx::Color& c);
// "(r, g, b)" with each channel as "%2.4f".
[[nodiscard]] std::string colorToString(const kx::_RGB<float>& c);

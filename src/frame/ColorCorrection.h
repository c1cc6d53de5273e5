// Output colour correction: what linear colours go through before they are
// quantised for an 8- or 16-bit image or the host's render view. Alpha is
// never changed.
#pragma once

#include "core/Color.h"

#include <cmath>
#include <vector>

// r, g, b raised to 1 / gamma in single precision.
struct CCGammaFunctor {
    float gamma = 1.0f;
    kx::Color operator()(const kx::Color& c) const { return colorGammaCorrect(c, gamma); }
};

// The sRGB transfer curve on r, g, b; the linear branch also takes the
// threshold itself, negative values and NaN.
struct CCToSRGBFunctor {
    static float encode(float c) {
        return c > 0.0031308f ? 1.055f * std::pow(c, 0.41666666f) - 0.055f : 12.92f * c;
    }
    kx::Color operator()(const kx::Color& c) const {
        return kx::Color(encode(c.r), encode(c.g), encode(c.b), c.a);
    }
};

namespace kx {

// Immutable after construction; several threads may use one at once.
class ColorCorrectionInterface {
public:
    // Replaces every colour by its corrected value.
    virtual void correctInPlace(std::vector<Color>& colors) const = 0;
    // Resizes `out` to the size of `in` and writes the corrected colours.
    virtual void correctInto(const std::vector<Color>& in, std::vector<Color>& out) const = 0;
    [[nodiscard]] virtual Color correctColor(const Color& color) const = 0;
    virtual ~ColorCorrectionInterface() = default;
};

// Passes colours through unchanged.
class NilColorCorrection final : public ColorCorrectionInterface {
public:
    void correctInPlace(std::vector<Color>&) const override {}
    void correctInto(const std::vector<Color>& in, std::vector<Color>& out) const override {
        out = in;
    }
    [[nodiscard]] Color correctColor(const Color& color) const override { return color; }
};

// Applies the functor F to each colour, in vector order.
template <typename F>
class ColorCorrectionT final : public ColorCorrectionInterface {
public:
    explicit ColorCorrectionT(F functor = F()) : functor(functor) {}

    void correctInPlace(std::vector<Color>& colors) const override {
        for (Color& c : colors) c = functor(c);
    }
    void correctInto(const std::vector<Color>& in, std::vector<Color>& out) const override {
        out.resize(in.size());
        for (size_t i = 0; i < in.size(); ++i) out[i] = functor(in[i]);
    }
    [[nodiscard]] Color correctColor(const Color& color) const override { return functor(color); }

private:
    F functor;
};

} // namespace kx

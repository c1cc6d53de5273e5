// The gamma correction of colour constants, constant environments and
// low-precision environment images.
#pragma once

#include "core/Color.h"

namespace kx {

// r, g and b raised to 1/gamma, alpha unchanged. A gamma that is not above
// 0 (NaN included) has no meaningful exponent and leaves the colour as is.
inline Color gammaCorrected(const Color& c, float gamma) {
    if (!(gamma > 0.0f) || gamma == 1.0f) return c;
    return colorGammaCorrect(c, gamma);
}

} // namespace kx

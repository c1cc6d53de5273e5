// The diffuse boost of GI material adjustments: a gamma-like lift of
// channels in [0, 1] that leaves brighter channels alone.
#pragma once

#include "core/Color.h"

#include <algorithm>
#include <cmath>

namespace kx {

// v when v is above 1, else min(v, 0.9999) raised to `exponent`; the cap
// keeps a channel of exactly 1 from saturating the lift.
[[nodiscard]] inline float boostValue(float v, float exponent) {
    if (v > 1.0f) return v;
    return std::pow(std::min(v, 0.9999f), exponent);
}

// Red, green and blue through boostValue with exponent 1 / boost, negative
// channels (and NaN) taken as 0; alpha unchanged. A boost above 1 brightens,
// below 1 darkens; a boost that is not above 0 gives black.
[[nodiscard]] inline Color boostColor(const Color& c, float boost) {
    if (!(boost > 0.0f)) return Color(0.0f, 0.0f, 0.0f, c.a);
    const float e = 1.0f / boost;
    const auto channel = [e](float v) { return boostValue(v > 0.0f ? v : 0.0f, e); };
    return Color(channel(c.r), channel(c.g), channel(c.b), c.a);
}

} // namespace kx

// The bound convention of the utility nodes: an input's lower (upper) bound
// is its value on a zero context when it is constant, otherwise its own
// lower (upper) bound. Called from bound queries, never per sample.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"

namespace kx {

class ShaderNode;

enum class BoundSide { Lower, Upper };

[[nodiscard]] inline BoundSide opposite(BoundSide side) {
    return side == BoundSide::Lower ? BoundSide::Upper : BoundSide::Lower;
}

[[nodiscard]] float floatBound(const ShaderNode& input, BoundSide side);
[[nodiscard]] Color colorBound(const ShaderNode& input, BoundSide side);
[[nodiscard]] Vec3<float> vec3Bound(const ShaderNode& input, BoundSide side);
[[nodiscard]] Vec2<float> vec2Bound(const ShaderNode& input, BoundSide side);
// An Int steering input as the bound slots read it: on a zero context,
// constant or not.
[[nodiscard]] int intOnZeroContext(const ShaderNode& input);
[[nodiscard]] float floatOnZeroContext(const ShaderNode& input);

// Colour arithmetic on all four channels.
[[nodiscard]] inline Color colorAddScalar(const Color& c, float s) { return Color(c.r + s, c.g + s, c.b + s, c.a + s); }
[[nodiscard]] inline Color colorSubScalar(const Color& c, float s) { return Color(c.r - s, c.g - s, c.b - s, c.a - s); }
// c scaled by (high - low), plus low: how the remapping nodes place a
// unit-range answer into their output range.
[[nodiscard]] inline Color colorIntoRange(const Color& c, float low, float high) {
    return colorAddScalar(colorScale(c, high - low), low);
}

} // namespace kx

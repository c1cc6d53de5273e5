/*
 * Answers bound queries for an input by one of two paths: a constant is evaluated on a freshly
 * made zero context, and a varying input is asked for its own minimum or maximum. The four bound
 * functions differ only in value type, while the two zero-context readers skip the constancy test.
 */
#include "convert/materials/UtilityBounds.h"

#include "raytrace/ShaderContext.h"
#include "shading/ShaderNode.h"

namespace kx {

float floatBound(const ShaderNode& input, BoundSide side) {
    // A constant's lower and upper bound are the same value, so `side` plays no part here.
    if (input.isConstant()) return floatOnZeroContext(input);
    return side == BoundSide::Lower ? input.minFloat() : input.maxFloat();
}

Color colorBound(const ShaderNode& input, BoundSide side) {
    if (input.isConstant()) {
        ShaderContext zero = ShaderContext::makeZeroContext();
        return input.calcColor(zero);
    }
    return side == BoundSide::Lower ? input.minColor() : input.maxColor();
}

Vec3<float> vec3Bound(const ShaderNode& input, BoundSide side) {
    if (input.isConstant()) {
        ShaderContext zero = ShaderContext::makeZeroContext();
        return input.calcVec3(zero);
    }
    return side == BoundSide::Lower ? input.minVec3() : input.maxVec3();
}

Vec2<float> vec2Bound(const ShaderNode& input, BoundSide side) {
    if (input.isConstant()) {
        ShaderContext zero = ShaderContext::makeZeroContext();
        return input.calcVec2(zero);
    }
    return side == BoundSide::Lower ? input.minVec2() : input.maxVec2();
}

int intOnZeroContext(const ShaderNode& input) {
    ShaderContext zero = ShaderContext::makeZeroContext();
    return input.calcInt(zero);
}

float floatOnZeroContext(const ShaderNode& input) {
    ShaderContext zero = ShaderContext::makeZeroContext();
    return input.calcFloat(zero);
}

} // namespace kx

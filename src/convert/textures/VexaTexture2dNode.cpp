/*
 * Supplies what 2D texture outputs have in common: linking the shared inputs, balancing a raw
 * colour, bounding the balanced result and sizing the filter. A concrete output calls init once,
 * computes its raw colour and passes it through the balance. The typed variants at the end derive
 * their other views from one main calc slot, so overriding that slot also serves the conversions.
 */
#include "convert/textures/VexaTexture2dNode.h"

#include "convert/textures/VexaTexture3dNode.h"
#include "core/Log.h"
#include "raytrace/ShaderContext.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

// Only logs the error; the caller then returns its fallback value and rendering goes on.
void notImplemented(const char* message) { printMessage(ERROR, kChannelShading, "%s", message); }

} // namespace

// The other methods follow these links without a null check, so the node may be evaluated only
// after this returns true.
bool VexaTexture2dNode::init(ShaderBlock& block) {
    InputLinker link(block);
    link(uvCoord, linkVec2Input, "uvCoord")(uvFilterSize, linkVec2Input, "uvFilterSize");
    link(filter, linkFloatInput, "filter")(filterOffset, linkFloatInput, "filterOffset");
    link(invert, linkBoolInput, "invert")(alphaIsLuminance, linkBoolInput, "alphaIsLuminance");
    link(colorGain, linkColorInput, "colorGain")(colorOffset, linkColorInput, "colorOffset");
    link(alphaGain, linkFloatInput, "alphaGain")(alphaOffset, linkFloatInput, "alphaOffset");
    link(defaultColor, linkColorInput, "defaultColor");
    return link.ok();
}

// Inverts before applying gain and offset, so both act on the inverted value: 0.2 inverted is 0.8,
// and gain 0.5 with offset 0.1 makes it 0.5. alphaIsLuminance plays no part here; alpha is used as
// the caller set it.
template <bool Secondary>
void VexaTexture2dNode::balance(ShaderContext& context, Color& c) const {
    const bool inverted = invert->calcBool(context);
    const Color gain = Secondary ? colorGain->evalColorSecondary(context) : colorGain->evalColor(context);
    const Color offset = Secondary ? colorOffset->evalColorSecondary(context) : colorOffset->evalColor(context);
    const float ag = Secondary ? alphaGain->calcFloatSecondary(context) : alphaGain->calcFloat(context);
    const float ao = Secondary ? alphaOffset->calcFloatSecondary(context) : alphaOffset->calcFloat(context);
    if (inverted) c = Color(1.0f - c.r, 1.0f - c.g, 1.0f - c.b, 1.0f - c.a);
    c = Color(gain.r * c.r + offset.r, gain.g * c.g + offset.g, gain.b * c.b + offset.b, ag * c.a + ao);
}

// The template body lives in this source file while the header's inline wrappers call both forms.
// Without these instantiations, other sources that use the wrappers would not link.
template void VexaTexture2dNode::balance<false>(ShaderContext&, Color&) const;
template void VexaTexture2dNode::balance<true>(ShaderContext&, Color&) const;

void VexaTexture2dNode::balanceBound(Color& c, bool rawInUnitRange, bool alphaFromLuminance, bool upper) const {
    Color gain = colorBound(*colorGain, upper);
    const Color offset = colorBound(*colorOffset, upper);
    // A bound belongs to no sample, so the two switches are read in a zero context.
    ShaderContext zero = ShaderContext::makeZeroContext();
    const bool inverted = invert->calcBool(zero);
    float ag = floatBound(*alphaGain, upper);
    const float ao = floatBound(*alphaOffset, upper);
    // Luminance replaces alpha before the gains change the colour, so it is that of the raw bound.
    if (alphaIsLuminance->calcBool(zero) || alphaFromLuminance) c.a = c.luminance();
    if (rawInUnitRange) {
        // A raw channel may be anywhere in [0, 1], so the extreme lies at one of its ends. For a
        // bound channel of 1, gain -2 and offset 0.3, the upper bound uses gain 0 and gives 0.3,
        // while the lower one keeps -2 and gives -1.7. Inverting maps [0, 1] onto itself, so it
        // needs no step here.
        auto pick = [upper](float g) { return upper ? std::max(g, 0.0f) : std::min(g, 0.0f); };
        gain = Color(pick(gain.r), pick(gain.g), pick(gain.b), gain.a);
        ag = pick(ag);
    } else if (inverted) {
        c = Color(1.0f - c.r, 1.0f - c.g, 1.0f - c.b, 1.0f - c.a);
    }
    c = Color(gain.r * c.r + offset.r, gain.g * c.g + offset.g, gain.b * c.b + offset.b, ag * c.a + ao);
}

// The larger side of the footprint counts, and a negative filter acts as 0. The offset may pull
// the sum below 0, hence the absolute value: sides 0.02 and 0.05, filter 2 and offset -0.3 give
// 0.2.
float VexaTexture2dNode::filterWidth(ShaderContext& context) const {
    const Vec2<float> size = uvFilterSize->evalVec2(context);
    const float f = std::max(filter->calcFloat(context), 0.0f);
    return std::fabs(std::max(size.x, size.y) * f + filterOffset->calcFloat(context));
}

// Any alpha in the input is overwritten, and no colour balance is applied here.
Color VexaTexture2dNode::defaultColorNoUV(ShaderContext& context, bool secondary) const {
    Color c = secondary ? defaultColor->evalColorSecondary(context) : defaultColor->evalColor(context);
    c.a = c.luminance();
    return c;
}

// --- typed variants -----------------------------------------------------------

VexaColorTexture2dNode::VexaColorTexture2dNode() : VexaTexture2dNode(ShaderType(ShaderTypeColor)) {}

// Reached only when a concrete output does not override it; the answer is transparent black.
Color VexaColorTexture2dNode::calcColor(ShaderContext&) const {
    notImplemented("calcColor not implemented in kx::Color Texture2d node");
    return Color(0, 0, 0, 0);
}

float VexaColorTexture2dNode::calcFloat(ShaderContext& context) const { return calcColor(context).luminance(); }

Vec3<float> VexaColorTexture2dNode::calcVec3(ShaderContext& context) const {
    const Color c = calcColor(context);
    return Vec3<float>(c.r, c.g, c.b);
}

// Goes through calcColorSecondary, so an output with its own Secondary colour is respected in the
// Vec3 view too.
Vec3<float> VexaColorTexture2dNode::calcVec3Secondary(ShaderContext& context) const {
    const Color c = calcColorSecondary(context);
    return Vec3<float>(c.r, c.g, c.b);
}

Vec3<float> VexaColorTexture2dNode::minVec3() const {
    const Color c = minColor();
    return Vec3<float>(c.r, c.g, c.b);
}

Vec3<float> VexaColorTexture2dNode::maxVec3() const {
    const Color c = maxColor();
    return Vec3<float>(c.r, c.g, c.b);
}

VexaFloatTexture2dNode::VexaFloatTexture2dNode() : VexaTexture2dNode(ShaderType(ShaderTypeFloat)) {}

float VexaFloatTexture2dNode::calcFloat(ShaderContext&) const {
    notImplemented("calcFloat not implemented in Float node");
    return 0.0f;
}

int VexaFloatTexture2dNode::calcInt(ShaderContext& context) const { return truncateToInt(calcFloat(context)); }

// Tests the float itself, not its integer view, so 0.5 is true although calcInt gives 0.
bool VexaFloatTexture2dNode::calcBool(ShaderContext& context) const { return isNonZero(calcFloat(context)); }

VexaVec3Texture2dNode::VexaVec3Texture2dNode() : VexaTexture2dNode(ShaderType(ShaderTypeVec3)) {}

// The fallback is a unit vector, so calcFloat answers 1 for it.
Vec3<float> VexaVec3Texture2dNode::calcVec3(ShaderContext&) const {
    notImplemented("calcVec3 not implemented in Vec3 node");
    return Vec3<float>(1, 0, 0);
}

float VexaVec3Texture2dNode::calcFloat(ShaderContext& context) const { return calcVec3(context).length(); }

Color VexaVec3Texture2dNode::calcColor(ShaderContext& context) const {
    const Vec3<float> v = calcVec3(context);
    return Color(v.x, v.y, v.z, 1.0f);
}

VexaVec2Texture2dNode::VexaVec2Texture2dNode() : VexaTexture2dNode(ShaderType(ShaderTypeVec2)) {}

Vec2<float> VexaVec2Texture2dNode::calcVec2(ShaderContext&) const {
    notImplemented("calcVec2 not implemented in Vec2 node");
    return Vec2<float>(1, 0);
}

float VexaVec2Texture2dNode::calcFloat(ShaderContext& context) const { return calcVec2(context).length(); }

} // namespace kx

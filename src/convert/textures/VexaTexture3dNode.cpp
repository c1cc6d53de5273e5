/*
 * Turns a shading sample into a placed point, a fade weight and a balanced colour, and derives
 * bounds by putting the inputs' own bounds through the same gain and offset arithmetic. init has
 * to succeed first, since the evaluation methods dereference the linked inputs without checking
 * them; prepare may then cache a determinant that sampleDeterminant prefers. Data flows from
 * calcPlacementMatrix through blendWeight to applyColorBalance, driven by shadeFrame, while
 * placeInside stops after the weight for outputs that need the point itself. The typed variants
 * derive their secondary calc slots from one main slot, and the alpha nodes read a borrowed colour
 * node.
 */
#include "convert/textures/VexaTexture3dNode.h"

#include "core/Log.h"
#include "raytrace/ShaderContext.h"
#include "shading/ShaderBlock.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {

void notImplemented(const char* message) { printMessage(ERROR, kChannelShading, "%s", message); }

constexpr double kPi = 3.141592653589793;

} // namespace

// A constant input yields the same number for both bounds, so `upper` matters only for inputs that
// vary.
float floatBound(const ShaderNode& input, bool upper) {
    if (input.isConstant()) {
        ShaderContext zero = ShaderContext::makeZeroContext();
        return input.calcFloat(zero);
    }
    return upper ? input.maxFloat() : input.minFloat();
}

Color colorBound(const ShaderNode& input, bool upper) {
    if (input.isConstant()) {
        ShaderContext zero = ShaderContext::makeZeroContext();
        return input.evalColor(zero);
    }
    return upper ? input.maxColor() : input.minColor();
}

bool VexaTexture3dNode::init(ShaderBlock& block) {
    InputLinker link(block);
    // All the statements share the one flag inside `link`, so a failure in one line also
    // suppresses the lines below it. Keep them on the same linker.
    link(pointObj, linkVec3Input, "pointObj")(pointWorld, linkVec3Input, "pointWorld")(filterSize, linkVec3Input,
                                                                                         "filterSize");
    link(placementMatrix, linkMatrixInput, "placementMatrix")(matrixEyeToWorld, linkMatrixInput, "matrixEyeToWorld");
    link(filter, linkFloatInput, "filter")(filterOffset, linkFloatInput, "filterOffset")(blend, linkFloatInput, "blend");
    link(local, linkBoolInput, "local")(wrap, linkBoolInput, "wrap")(invert, linkBoolInput, "invert");
    link(alphaIsLuminance, linkBoolInput, "alphaIsLuminance");
    link(colorGain, linkColorInput, "colorGain")(colorOffset, linkColorInput, "colorOffset");
    link(alphaGain, linkFloatInput, "alphaGain")(alphaOffset, linkFloatInput, "alphaOffset");
    link(defaultColor, linkColorInput, "defaultColor")(matrixWorldToObject, linkMatrixInput, "matrixWorldToObject");
    link(normalWorld, linkVec3Input, "normalWorld");
    return link.ok();
}

bool VexaTexture3dNode::prepare(ShaderLinkContext&) {
    // A constant matrix does not depend on the sample, so a zero context is enough to evaluate it
    // once here instead of per sample.
    if (placementMatrix && placementMatrix->isConstant()) {
        ShaderContext zero = ShaderContext::makeZeroContext();
        storedDeterminant = determinant3(placementMatrix->evalMatrix(zero));
    }
    return true;
}

// Returns before touching matrixWorldToObject when `local` is off, so that input is evaluated only
// for samples that need it.
Mtx4<float> VexaTexture3dNode::calcPlacementMatrix(ShaderContext& context) const {
    const Mtx4<float> placement = placementMatrix->evalMatrix(context);
    if (!local->calcBool(context)) return placement;
    return mtx4Mul(placement, matrixWorldToObject->evalMatrix(context));
}

// Multiplies one cosine ramp per axis, so closeness to any single face is enough to raise the
// weight. With blend 0.5 and q = (0.75, 0, 0), x gives t = 0.5, angle 1.5π and factor 0.5; y and z
// give t = 1 and factor 1; the weight is 1 - 0.5 = 0.5.
float VexaTexture3dNode::blendWeight(ShaderContext& context, const Vec3<float>& q) const {
    const float b = blend->calcFloat(context);
    // The negated test also catches a NaN blend, and it keeps the division below away from zero.
    if (!(b > 0.0f)) return 0.0f;
    const float inverse = 1.0f / b;
    float product = 1.0f;
    for (const float c : {q.x, q.y, q.z}) {
        // The cap at 1 holds the angle at 2π for points deeper than the blend distance. `q` must
        // already be inside the cube: outside it t goes negative and the cosine rises again, so
        // |c| = 1.5 with blend 0.5 would count as fully interior.
        const float t = std::min((1.0f - std::fabs(c)) * inverse, 1.0f);
        // The angle is formed in double and rounded before the cosine.
        const float angle = static_cast<float>((static_cast<double>(t) + 1.0) * kPi);
        product *= (std::cos(angle) + 1.0f) * 0.5f;
    }
    return 1.0f - product;
}

// Inversion comes before gain and offset, so swapping them changes the result: red 0.25 inverts to
// 0.75, and gain 2 with offset 0.1 makes it 1.6. Nothing is clamped here.
void VexaTexture3dNode::applyColorBalance(ShaderContext& context, Color& c, float weight) const {
    const bool inverted = invert->calcBool(context);
    const Color gain = colorGain->evalColor(context);
    const Color offset = colorOffset->evalColor(context);
    const float ag = alphaGain->calcFloat(context);
    const float ao = alphaOffset->calcFloat(context);
    if (inverted) c = Color(1.0f - c.r, 1.0f - c.g, 1.0f - c.b, 1.0f - c.a);
    c = Color(gain.r * c.r + offset.r, gain.g * c.g + offset.g, gain.b * c.b + offset.b, c.a * ag + ao);
    // The default colour is evaluated only past this threshold, which spares interior samples the
    // cost of that input.
    if (weight > 0.0001f) c = colorLerp(defaultColor->evalColor(context), c, weight);
}

// Repeats the invert, gain and offset steps of applyColorBalance, so a change to that arithmetic
// has to be made in both.
void VexaTexture3dNode::balanceBound(Color& c, bool upper) const {
    const Color gain = colorBound(*colorGain, upper);
    const Color offset = colorBound(*colorOffset, upper);
    ShaderContext zero = ShaderContext::makeZeroContext();
    const bool inverted = invert->calcBool(zero);
    const float ag = floatBound(*alphaGain, upper);
    const float ao = floatBound(*alphaOffset, upper);
    if (inverted) c = Color(1.0f - c.r, 1.0f - c.g, 1.0f - c.b, 1.0f - c.a);
    c = Color(gain.r * c.r + offset.r, gain.g * c.g + offset.g, gain.b * c.b + offset.b, c.a * ag + ao);
}

// Only x and y of the filter size count, and a negative filter is taken as 0. Size (0.2, 0.5),
// filter 2 and offset -1.5 give |0.5 × 2 - 1.5| = 0.5.
float VexaTexture3dNode::filterWidth(ShaderContext& context) const {
    const Vec3<float> size = filterSize->evalVec3(context);
    const float f = std::max(filter->calcFloat(context), 0.0f);
    const float w = std::fabs(std::max(size.x, size.y) * f + filterOffset->calcFloat(context));
    // Written so that a NaN width also falls to the minimum, which keeps the result above zero.
    return w > 0.0001f ? w : 0.0001f;
}

// Reads elements 0-2, 4-6 and 8-10 and skips every fourth one, so translation or projection terms
// have no influence. A diagonal of 2, 3, 4 gives 24.
float VexaTexture3dNode::determinant3(const Mtx4<float>& m) {
    const float* e = m.m;
    return e[0] * (e[5] * e[10] - e[6] * e[9]) - e[4] * (e[1] * e[10] - e[2] * e[9]) +
           e[8] * (e[1] * e[6] - e[2] * e[5]);
}

float VexaTexture3dNode::sampleDeterminant(ShaderContext& context, const Mtx4<float>& placement) const {
    // Zero doubles as the mark for "nothing stored", so a constant matrix whose determinant is 0
    // is simply worked out again for each sample.
    if (storedDeterminant != 0.0f) return storedDeterminant;
    // With `local` on, `placement` already contains the world-to-object factor. Evaluating
    // placementMatrix alone leaves it out, in line with what prepare stores.
    if (local->calcBool(context)) return determinant3(placementMatrix->evalMatrix(context));
    return determinant3(placement);
}

Color VexaTexture3dNode::defaultColorOf(ShaderContext& context, bool secondary) const {
    return secondary ? defaultColor->evalColorSecondary(context) : defaultColor->evalColor(context);
}

// `placement` and `q` are written even when the answer is false, but `weight` is left untouched
// when the point lies outside the cube. Callers should read it only after true.
bool VexaTexture3dNode::placeInside(ShaderContext& context, Mtx4<float>& placement, Vec3<float>& q,
                                    float& weight) const {
    placement = calcPlacementMatrix(context);
    q = mtx4TransformPoint(placement, pointWorld->evalVec3(context));
    const bool wrapped = wrap->calcBool(context);
    if (outsidePlacementCube(wrapped, q)) return false;
    weight = wrapped ? 0.0f : blendWeight(context, q);
    return weight < 1.0f;
}

Color VexaTexture3dNode::balancedBoundOf(std::initializer_list<const ShaderNode*> inputs, bool upper,
                                         bool luminanceAlpha) const {
    auto pick = [upper](float p, float r) { return upper ? std::max(p, r) : std::min(p, r); };
    Color result;
    bool first = true;
    for (const ShaderNode* input : inputs) {
        Color c = colorBound(*input, upper);
        // Luminance replaces alpha before balancing, so alphaGain and alphaOffset still apply to
        // it.
        if (luminanceAlpha) c.a = c.luminance();
        balanceBound(c, upper);
        // The first input seeds the result, which keeps the initial value of `result` out of the
        // minimum or maximum. An empty list returns that initial colour.
        result = first ? c : Color(pick(result.r, c.r), pick(result.g, c.g), pick(result.b, c.b), pick(result.a, c.a));
        first = false;
    }
    return result;
}

Color VexaTexture3dNode::greyValue(ShaderContext& context, float v) const {
    const float alpha = alphaIsLuminance->calcBool(context) ? 0.299f * v + 0.587f * v + 0.114f * v : v;
    return Color(v, v, v, alpha);
}

// --- typed variants -----------------------------------------------------------

VexaColorTexture3dNode::VexaColorTexture3dNode() : VexaTexture3dNode(ShaderType(ShaderTypeColor)) {}

Color VexaColorTexture3dNode::calcColor(ShaderContext&) const {
    notImplemented("calcColor not implemented in kx::Color Texture3d node");
    return Color(0, 0, 0, 0);
}

// Goes through the virtual calcColor, so an output that overrides only calcColor gets matching
// float and Vec3 views.
float VexaColorTexture3dNode::calcFloat(ShaderContext& context) const { return calcColor(context).luminance(); }

Vec3<float> VexaColorTexture3dNode::calcVec3(ShaderContext& context) const {
    const Color c = calcColor(context);
    return Vec3<float>(c.r, c.g, c.b);
}

VexaFloatTexture3dNode::VexaFloatTexture3dNode() : VexaTexture3dNode(ShaderType(ShaderTypeFloat)) {}

float VexaFloatTexture3dNode::calcFloat(ShaderContext&) const {
    notImplemented("calcFloat not implemented in Float node");
    return 0.0f;
}

int VexaFloatTexture3dNode::calcInt(ShaderContext& context) const { return truncateToInt(calcFloat(context)); }

bool VexaFloatTexture3dNode::calcBool(ShaderContext& context) const { return isNonZero(calcFloat(context)); }

VexaVec3Texture3dNode::VexaVec3Texture3dNode() : VexaTexture3dNode(ShaderType(ShaderTypeVec3)) {}

// The fallback has length 1, so an unfilled slot reads as 1 through calcFloat and as opaque red
// through calcColor.
Vec3<float> VexaVec3Texture3dNode::calcVec3(ShaderContext&) const {
    notImplemented("calcVec3 not implemented in Vec3 node");
    return Vec3<float>(1, 0, 0);
}

float VexaVec3Texture3dNode::calcFloat(ShaderContext& context) const { return calcVec3(context).length(); }

Color VexaVec3Texture3dNode::calcColor(ShaderContext& context) const {
    const Vec3<float> v = calcVec3(context);
    return Color(v.x, v.y, v.z, 1.0f);
}

VexaVec2Texture3dNode::VexaVec2Texture3dNode() : VexaTexture3dNode(ShaderType(ShaderTypeVec2)) {}

Vec2<float> VexaVec2Texture3dNode::calcVec2(ShaderContext&) const {
    notImplemented("calcVec2 not implemented in Vec2 node");
    return Vec2<float>(1, 0);
}

float VexaVec2Texture3dNode::calcFloat(ShaderContext& context) const { return calcVec2(context).length(); }

// Runs the colour node's full evaluation and keeps only alpha, so a sample of this output costs as
// much as one of the colour.
float VexaBalancedAlphaNode::calcFloat(ShaderContext& context) const { return colorNode.calcColor(context).a; }

// With alphaIsLuminance off, gain 2 and offset 0.1 give an upper bound of 2 × 1 + 0.1 = 2.1 and a
// lower bound of 0.1.
float VexaBalancedAlphaNode::bound(bool upper) const {
    float c = upper ? 1.0f : 0.0f;
    ShaderContext zero = ShaderContext::makeZeroContext();
    if (alphaIsLuminance->calcBool(zero)) c = colorBound(colorNode, upper).luminance();
    return floatBound(*alphaGain, upper) * c + floatBound(*alphaOffset, upper);
}

float VexaTexture3dAlphaNode::calcFloat(ShaderContext& context) const { return colorNode.calcColor(context).a; }

float VexaTexture3dAlphaNode::minFloat() const { return colorNode.minColor().a; }

float VexaTexture3dAlphaNode::maxFloat() const { return colorNode.maxColor().a; }

} // namespace kx

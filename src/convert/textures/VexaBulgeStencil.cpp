/*
 * Shades two 2D textures: a smooth bump computed from the coordinate alone, and an image that
 * gives way to a default colour. Each block registers one node per output, and both nodes share a
 * Pattern template over a colour or a float base. init links the inputs that shade later reads
 * through plain pointers, so it has to succeed first. shade answers the default colour when there
 * is no coordinate; otherwise it computes a colour and applies the colour balance, which the
 * stencil skips once its key reaches 1.
 */
#include "convert/textures/VexaBulgeStencil.h"

#include "convert/textures/VexaTexture3dNode.h"
#include "raytrace/ShaderContext.h"

#include <cmath>
#include <memory>
#include <numbers>

namespace kx {

namespace {

// Rises from 0 at the square's border to 1 at edgeBlend inside it.
float edgeWeight(float coordinate, float blend) {
    // The distance to the nearer border counts double, so the weight is full from blend / 2
    // inwards. With blend 0.5, a coordinate of 0.125 gives t = 0.5 and a weight of 0.5. blend must
    // be above 0, which stencilKey checks before calling.
    float t = (1.0f - std::fabs(2.0f * coordinate - 1.0f)) / blend;
    if (t > 1.0f) t = 1.0f;
    return 0.5f * (1.0f + std::cos(std::numbers::pi_v<float> * (t + 1.0f)));
}

} // namespace

float bulgeShape(float u, float v, float uWidth, float vWidth) {
    const float a = 1.0f - uWidth, b = 1.0f - vWidth;
    // A width of 1 leaves a square without width, whose centre line would
    // divide by 0; it reads as 0 like the points beside it.
    if (!(a > 0.0f) || !(b > 0.0f)) return 0.0f;
    // Shifts the wrapped coordinate so that 0 is the centre of the tile; the square then reaches
    // from -c to c and from -d to d.
    const float x = wrapKeepingOne(u) - 0.5f, y = wrapKeepingOne(v) - 0.5f;
    const float c = 0.5f * a, d = 0.5f * b;
    if (x < -c || x > c || y < -d || y > d) return 0.0f;
    const float ia = 1.0f / (a * a), ib = 1.0f / (b * b);
    // Each factor with a 4 is -1 on the centre line and 0 at the edge, so the two signs cancel.
    // With a = b = 0.5, x = 0.125 and y = 0 they are -0.75 and -1, giving about 0.75. The first
    // factor only flattens the bump slightly, to no less than 0.995 at the corners.
    return (1.0f - 0.01f * (x * x * ia + y * y * ib)) * (4.0f * (x - c) * (x + c) * ia) *
           (4.0f * (y - d) * (y + d) * ib);
}

// --- bulge ------------------------------------------------------------------

VexaBulge::VexaBulge(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<BulgeNodeColor>());
    addNode("outAlpha", std::make_unique<BulgeNodeAlpha>());
}

template <typename Base>
bool VexaBulge::Pattern<Base>::init(ShaderBlock& block) {
    if (!VexaTexture2dNode::init(block)) return false;
    InputLinker link(block);
    link(uWidth, ShaderNode::linkFloatInput, "uWidth")(vWidth, ShaderNode::linkFloatInput, "vWidth");
    return link.ok();
}

template <typename Base>
Color VexaBulge::Pattern<Base>::shade(ShaderContext& context, bool shapeAlpha) const {
    const Vec2<float> uv = this->uvCoord->evalVec2(context);
    if (isNoUV(uv)) return this->defaultColorNoUV(context, false);
    const float s = bulgeShape(uv.x, uv.y, uWidth->calcFloat(context), vWidth->calcFloat(context));
    Color c(s, s, s, shapeAlpha ? s : 0.0f);
    // Only the colour output reads alphaIsLuminance. The alpha is set before the colour balance,
    // so the balance receives the finished colour.
    if (!shapeAlpha && this->alphaIsLuminance->calcBool(context)) c.a = c.luminance();
    this->applyColorBalance(context, c);
    return c;
}

template <typename Base>
Color VexaBulge::Pattern<Base>::bound(bool upper) const {
    Color c(1, 1, 1, 1);
    if (upper)
        this->colorBalanceMax(c, true, false);
    else
        this->colorBalanceMin(c, true, false);
    return c;
}

// The member templates are defined in this file only, while the header's inline methods call them
// from wherever it is included. Without these instantiations such callers would not link.
template class VexaBulge::Pattern<VexaColorTexture2dNode>;
template class VexaBulge::Pattern<VexaFloatTexture2dNode>;

// --- stencil ----------------------------------------------------------------

VexaStencil::VexaStencil(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<ColorOutputNode>());
    addNode("outAlpha", std::make_unique<AlphaOutputNode>());
}

template <typename Base>
bool VexaStencil::Pattern<Base>::linkStencilInputs(ShaderBlock& block) {
    InputLinker link(block);
    link(image, ShaderNode::linkColorInput, "image")(edgeBlend, ShaderNode::linkFloatInput, "edgeBlend");
    link(mask, ShaderNode::linkFloatInput, "mask")(keyMasking, ShaderNode::linkBoolInput, "keyMasking");
    link(positiveKey, ShaderNode::linkBoolInput, "positiveKey")(colorKey, ShaderNode::linkColorInput, "colorKey");
    link(hueRange, ShaderNode::linkFloatInput, "hueRange");
    link(saturationRange, ShaderNode::linkFloatInput, "saturationRange");
    link(valueRange, ShaderNode::linkFloatInput, "valueRange")(threshold, ShaderNode::linkFloatInput, "threshold");
    return link.ok();
}

template <typename Base>
bool VexaStencil::Pattern<Base>::init(ShaderBlock& block) {
    return linkStencilInputs(block) && VexaTexture2dNode::init(block);
}

template <typename Base>
float VexaStencil::Pattern<Base>::stencilKey(ShaderContext& context, const Color& img, float m,
                                             const Vec2<float>& uv) const {
    float k = m;
    if (keyMasking->calcBool(context)) {
        const Color a = colorToHsv(img);
        const Color b = colorToHsv(colorKey->evalColor(context));
        // The factor is 1/180, so half a turn of hue counts as 1, and the fold takes the shorter
        // way round. Hues of 350 and 10 differ by 340, which gives 1.889 and then 0.111, the same
        // as 20 degrees.
        float dh = std::fabs(a.r - b.r) * 0.0055555557f;
        if (dh > 1.0f) dh = 2.0f - dh;
        const float ds = std::fabs(a.g - b.g), dv = std::fabs(a.b - b.b);
        // The floor keeps the divisions away from 0.
        auto range = [&context](const ShaderNode* n) {
            const float r = n->calcFloat(context);
            return r >= 0.004f ? r : 0.004f;
        };
        // Each factor is 1 for an exact match and falls to 0 where the difference equals its
        // range.
        float key = (1.0f - dh / range(hueRange)) * (1.0f - ds / range(saturationRange)) *
                    (1.0f - dv / range(valueRange));
        const float t = threshold->calcFloat(context);
        if (t > 0.0f) key /= t;
        if (key > 0.0f) key = 1.0f;
        // Without positiveKey a match adds 1 to the mask and so selects the default colour. With
        // it a match adds 0, and a miss adds 1 or more.
        if (positiveKey->calcBool(context)) key = 1.0f - key;
        k = m + key;
    }
    if (k > 1.0f) k = 1.0f;
    const float blend = edgeBlend->calcFloat(context);
    // The edge term is added after the cap, so k can reach 2. It is 0 where both weights are full
    // and 1 on the border. Testing blend first avoids a division by 0 in edgeWeight.
    if (blend > 0.0f) k += 1.0f - edgeWeight(uv.x, blend) * edgeWeight(uv.y, blend);
    return k;
}

template <typename Base>
Color VexaStencil::Pattern<Base>::shade(ShaderContext& context, bool secondary, bool alphaOutput) const {
    const Vec2<float> uv = this->uvCoord->evalVec2(context);
    if (isNoUV(uv)) return this->defaultColorNoUV(context, secondary);
    // The alpha output needs the image too, because the colour key compares its colour.
    Color c = secondary ? image->evalColorSecondary(context) : image->evalColor(context);
    const float m = secondary ? mask->calcFloatSecondary(context) : mask->calcFloat(context);
    const float k = stencilKey(context, c, m, uv);
    if (k >= 1.0f) {
        if (alphaOutput) return Color(0, 0, 0, k);
        return secondary ? this->defaultColor->evalColorSecondary(context) : this->defaultColor->evalColor(context);
    }
    if (k > 0.0f) {
        // The alpha output mixes nothing but its alpha.
        if (!alphaOutput) {
            const Color d =
                secondary ? this->defaultColor->evalColorSecondary(context) : this->defaultColor->evalColor(context);
            c = Color(c.r * (1.0f - k) + d.r * k, c.g * (1.0f - k) + d.g * k, c.b * (1.0f - k) + d.b * k, 0.0f);
        }
        // The mask value counts as the image's alpha and the default colour's alpha as 1: m = 0.25
        // and k = 0.5 give 0.625.
        c.a = (1.0f - k) * m + k;
    } else {
        c.a = m;
    }
    this->applyColorBalance(context, c);
    return c;
}

template <typename Base>
Color VexaStencil::Pattern<Base>::bound(bool upper) const {
    Color c = colorBound(*image, upper);
    if (upper)
        this->colorBalanceMax(c, false, false);
    else
        this->colorBalanceMin(c, false, false);
    return c;
}

template class VexaStencil::Pattern<VexaColorTexture2dNode>;
template class VexaStencil::Pattern<VexaFloatTexture2dNode>;

} // namespace kx

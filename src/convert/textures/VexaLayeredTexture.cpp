/*
 * Folds a stack of texture layers into one colour D and one alpha q, from which the colour, alpha
 * and transparency outputs are derived. Every output node owns a LayerStack that init fills. At a
 * sample D and q start at zero, the visible layers pass through layeredTextureBlend in turn, and
 * the node reads its result from the pair, so evaluating several outputs repeats the blend.
 */
#include "convert/textures/VexaLayeredTexture.h"

#include "convert/CompoundArrayInput.h"
#include "shading/ShaderBlock.h"

#include <cmath>
#include <memory>

namespace kx {

namespace {

Color addScalar(const Color& c, float s) { return Color(c.r + s, c.g + s, c.b + s, c.a + s); }

// A tie takes A; a NaN comparison takes D for the maximum and A for the
// minimum.
float maxOf(float A, float D) { return D > A ? D : (A >= D ? A : D); }
float minOf(float A, float D) { return D < A ? D : A; }

} // namespace

// A is the layer already scaled by its alpha. Modes 4 to 12 change D alone and leave q as it was,
// so a stack made up of such layers ends with q at 0.
void layeredTextureBlend(const Color& L, float a, Color& D, float& q, int mode) {
    const Color A = colorScale(L, a);
    const float keep = 1.0f - a;
    switch (mode) {
    // With L 0.8, a 0.25 and D 0.4 the colour becomes 0.2 + 0.3 = 0.5; a q of 0.5 becomes 1 - 0.5
    // · 0.75 = 0.625.
    case 1:
        D = colorAdd(A, colorScale(D, keep));
        q = 1.0f - (1.0f - q) * keep;
        break;
    case 2:
        D = colorScale(D, a);
        q *= a;
        break;
    case 3:
        D = colorScale(D, keep);
        q *= keep;
        break;
    case 4: D = colorAdd(D, A); break;
    case 5: D = colorSub(D, A); break;
    case 6: D = colorMul(D, addScalar(A, keep)); break;
    // The factor runs from 1 at alpha 0 to L at alpha 1, so a fully transparent layer leaves D
    // alone.
    case 7: {
        const Color diff(std::fabs(A.r - D.r), std::fabs(A.g - D.g), std::fabs(A.b - D.b), std::fabs(A.a - D.a));
        D = colorAdd(colorScale(diff, a), colorScale(D, keep));
        break;
    }
    case 8: {
        const Color m(maxOf(A.r, D.r), maxOf(A.g, D.g), maxOf(A.b, D.b), maxOf(A.a, D.a));
        D = colorAdd(colorScale(m, a), colorScale(D, keep));
        break;
    }
    case 9: {
        const Color m(minOf(A.r, D.r), minOf(A.g, D.g), minOf(A.b, D.b), minOf(A.a, D.a));
        D = colorAdd(colorScale(m, a), colorScale(D, keep));
        break;
    }
    case 10: D = colorMul(D, colorAdd(colorWhite, A)); break;
    case 11: D = colorMul(D, colorSub(colorWhite, A)); break;
    // A layer of 0.5 gives the factor 1 at any alpha and changes nothing; 0.8 at alpha 0.5 gives
    // 0.8 + 0.5 = 1.3.
    case 12: D = colorMul(D, addScalar(colorScale(A, 2.0f), keep)); break;
    default:
        // L goes in unscaled, so even a layer of alpha 0 replaces all below it.
        D = L;
        q = a;
        break;
    }
}

VexaLayeredTexture::VexaLayeredTexture(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<LayeredNode>());
    addNode("outAlpha", std::make_unique<LayeredAlphaNode>());
    addNode("outTransparency", std::make_unique<LayeredTransparencyNode>());
}

bool VexaLayeredTexture::LayerStack::link(ShaderBlock& block) {
    // The layers are taken only once both inputs resolve, so a failed init
    // leaves the stack as it was.
    std::vector<ShaderNode*> c, a, m, v;
    if (!linkCompoundArray("inputs", {ShaderTypeColor, ShaderTypeFloat, ShaderTypeInt, ShaderTypeBool}, block,
                           {&c, &a, &m, &v}))
        return false;
    ShaderNode* luminance = ShaderNode::linkBoolInput("alphaIsLuminance", block);
    if (!luminance) return false;
    alphaIsLuminance = luminance;
    // The four lists grow together, as blend uses one index for all of them.
    colors.insert(colors.end(), c.begin(), c.end());
    alphas.insert(alphas.end(), a.begin(), a.end());
    modes.insert(modes.end(), m.begin(), m.end());
    visible.insert(visible.end(), v.begin(), v.end());
    return true;
}

template <bool Secondary>
void VexaLayeredTexture::LayerStack::blend(ShaderContext& context, Color& D, float& q) const {
    // The test comes before the decrement, so the unsigned index runs from the last element down
    // to 0 and an empty stack never enters.
    for (size_t i = colors.size(); i-- > 0;) {
        // A hidden layer leaves both D and q alone, and its colour and alpha are not evaluated.
        if (!visible[i]->calcBool(context)) continue;
        const Color L = Secondary ? colors[i]->evalColorSecondary(context) : colors[i]->evalColor(context);
        const float a = Secondary ? alphas[i]->calcFloatSecondary(context) : alphas[i]->calcFloat(context);
        layeredTextureBlend(L, a, D, q, modes[i]->calcInt(context));
    }
}

float VexaLayeredTexture::LayerStack::alphaOf(ShaderContext& context, const Color& D, float q) const {
    return alphaIsLuminance->calcBool(context) ? D.luminance() : q;
}

template <bool Secondary>
Color VexaLayeredTexture::LayeredNode::shade(ShaderContext& context) const {
    // A stack whose layers are all hidden is not empty and gives zero instead of this grey.
    if (stack.empty()) return Color(0.5f, 0.5f, 0.5f, 0.5f);
    Color D(0, 0, 0, 0);
    float q = 0.0f;
    stack.blend<Secondary>(context, D, q);
    return D;
}

Color VexaLayeredTexture::LayeredNode::calcColor(ShaderContext& context) const { return shade<false>(context); }
Color VexaLayeredTexture::LayeredNode::calcColorSecondary(ShaderContext& context) const {
    return shade<true>(context);
}

float VexaLayeredTexture::LayeredAlphaNode::calcFloat(ShaderContext& context) const {
    if (stack.empty()) return 0.5f;
    Color D(0, 0, 0, 0);
    float q = 0.0f;
    // The colour is blended too, because alphaOf may need its luminance.
    stack.blend<false>(context, D, q);
    return stack.alphaOf(context, D, q);
}

template <bool Secondary>
Color VexaLayeredTexture::LayeredTransparencyNode::shade(ShaderContext& context) const {
    if (stack.empty()) return Color(0.5f, 0.5f, 0.5f, 0.5f);
    Color D(0, 0, 0, 0);
    float q = 0.0f;
    stack.blend<Secondary>(context, D, q);
    const float t = 1.0f - stack.alphaOf(context, D, q);
    return Color(t, t, t, t);
}

Color VexaLayeredTexture::LayeredTransparencyNode::calcColor(ShaderContext& context) const {
    return shade<false>(context);
}
Color VexaLayeredTexture::LayeredTransparencyNode::calcColorSecondary(ShaderContext& context) const {
    return shade<true>(context);
}

} // namespace kx

/*
 * Composites a stack of material layers into one colour and one transparency, walking from element
 * 0 to the last while tracking how much light still passes. Each node's init links its own layer
 * lists, and both evaluation forms share one templated body. The context's ray permissions are off
 * while layers are evaluated; the colour node traces its transparency ray only once they are
 * restored.
 */
#include "convert/materials/VexaLayeredShader.h"

#include "convert/CompoundArrayInput.h"
#include "convert/materials/MaterialOutputNodes.h"
#include "raytrace/ShaderContext.h"
#include "shading/ShaderBlock.h"
#include "shading/StructuralNodes.h"

#include <memory>

namespace kx {

namespace {

// Clears the context's refraction and transparency permissions while the
// layer materials shade, so that they trace nothing through themselves, and
// puts back what they were: a layered material inside another must leave
// the outer one's following layers as restricted as it found them.
class LayerFlagsScope {
public:
    explicit LayerFlagsScope(ShaderContext& context)
        : context(context), refraction(context.allowRefraction), transparency(context.allowTransparency) {
        context.allowRefraction = 0;
        context.allowTransparency = 0;
    }
    // Runs on every way out of the scope, an exception included.
    ~LayerFlagsScope() {
        context.allowRefraction = refraction;
        context.allowTransparency = transparency;
    }
    LayerFlagsScope(const LayerFlagsScope&) = delete;
    LayerFlagsScope& operator=(const LayerFlagsScope&) = delete;

private:
    ShaderContext& context;
    uint8_t refraction;
    uint8_t transparency;
};

template <bool Secondary>
Color layerColor(const ShaderNode& node, ShaderContext& context) {
    return Secondary ? node.evalColorSecondary(context) : node.evalColor(context);
}

} // namespace

VexaLayeredShader::VexaLayeredShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    auto transparency = std::make_unique<LayeredTransparencyNode>();
    // The matte node takes a reference to this node, so it is built before the pointer is moved;
    // the move hands over ownership but leaves the node at the same address.
    addNode("outMatteOpacity", std::make_unique<VexaMatteOpacityNode>(*transparency));
    addNode("outColor", std::make_unique<LayeredColorNode>());
    addNode("outTransparency", std::move(transparency));
    addNode("colorOverride", ColorConstantNode::create(Color(0.1f, 0.1f, 0.1f, 1.0f)));
    addNode("transparencyOverride", ColorConstantNode::create(Color(0, 0, 0, 0)));
    addNode("shadowPass", std::make_unique<ShadowPassNode>());
}

// One index later serves colours and transparencies alike, so the two lists must stay equal in
// length.
bool VexaLayeredShader::Layers::link(ShaderBlock& block) {
    return linkCompoundArray("inputs", {ShaderTypeColor, ShaderTypeColor, ShaderTypeColor}, block,
                             {&colors, &transparencies, &thirds});
}

bool VexaLayeredShader::LayeredColorNode::init(ShaderBlock& block) {
    // The layers are linked once; a later link pass adds nothing.
    if (layers.compositingFlag) return true;
    ShaderNode* flag = linkIntInput("compositingFlag", block);
    if (!flag) return false;
    matteOpacityMode = linkIntInput("matteOpacityMode", block);
    if (!matteOpacityMode) return false;
    matteOpacity = linkFloatInput("matteOpacity", block);
    if (!matteOpacity || !layers.link(block)) return false;
    // Set last because it also marks a finished link: after a failed step it stays null and shade
    // returns zero.
    layers.compositingFlag = flag;
    return true;
}

template <bool Secondary>
Color VexaLayeredShader::LayeredColorNode::shade(ShaderContext& context) const {
    if (!layers.compositingFlag) return Color(0, 0, 0, 0);
    const int mode = Secondary ? matteOpacityMode->calcIntSecondary(context) : matteOpacityMode->calcInt(context);
    if (mode == 0) return Color(0, 0, 0, 0);
    Color C(0, 0, 0, 0);
    Color R = colorWhite;
    // Colours 0.8 and 0.4 with transparencies 0.5 and 0 give 0.5 * 0.8 + 0.5 * 0.4 = 0.6 for k =
    // 1. For k = 0 no layer is weighted by its own opacity, which gives 0.8 + 0.2 = 1.
    const float k = layers.compositingFlag->calcInt(context) != 0 ? 1.0f : 0.0f;
    {
        LayerFlagsScope flags(context);
        for (size_t i = 0; i < layers.colors.size(); ++i) {
            const Color T = layerColor<Secondary>(*layers.transparencies[i], context);
            const Color K = layerColor<Secondary>(*layers.colors[i], context);
            C = colorAdd(C, colorMul(colorMul(R, colorSub(colorWhite, colorScale(T, k))), K));
            // Must follow the colour sum, or a layer would be dimmed by its own transmission.
            R = colorMul(R, T);
        }
    }
    R.a = R.luminance();
    const float m = Secondary ? matteOpacity->calcFloatSecondary(context) : matteOpacity->calcFloat(context);
    // With R.a = 0.25 and m = 0.5, mode 2 gives 0.625, mode 1 gives 0.5 whatever the layers are,
    // and other non-zero modes keep 0.25.
    if (mode == 2) {
        R.a = 1.0f - (1.0f - R.a) * m;
    } else if (mode == 1) {
        R.a = 1.0f - m;
    }
    // Traced after the scope has closed, since inside it the transparency permission would still
    // be cleared.
    const Color B = context.traceTransparency(R);
    return Color(C.r + B.r, C.g + B.g, C.b + B.b, 1.0f - R.a + B.a);
}

Color VexaLayeredShader::LayeredColorNode::calcColor(ShaderContext& context) const { return shade<false>(context); }
Color VexaLayeredShader::LayeredColorNode::calcColorSecondary(ShaderContext& context) const {
    return shade<true>(context);
}

bool VexaLayeredShader::LayeredTransparencyNode::init(ShaderBlock& block) {
    if (layers.compositingFlag) return true;
    ShaderNode* flag = linkIntInput("compositingFlag", block);
    if (!flag || !layers.link(block)) return false;
    layers.compositingFlag = flag;
    return true;
}

template <bool Secondary>
Color VexaLayeredShader::LayeredTransparencyNode::shade(ShaderContext& context) const {
    Color O = colorWhite;
    LayerFlagsScope flags(context);
    // An empty stack leaves the product white, fully transparent.
    for (ShaderNode* transparency : layers.transparencies) O = colorMul(O, layerColor<Secondary>(*transparency, context));
    return O;
}

Color VexaLayeredShader::LayeredTransparencyNode::calcColor(ShaderContext& context) const {
    return shade<false>(context);
}
Color VexaLayeredShader::LayeredTransparencyNode::calcColorSecondary(ShaderContext& context) const {
    return shade<true>(context);
}

} // namespace kx

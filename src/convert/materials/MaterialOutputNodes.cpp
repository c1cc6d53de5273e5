/*
 * Supplies the outputs that accompany a material's colour, and registers the whole set on a block.
 * The transparency and matte nodes pass on or combine linked inputs, while the shadow pass walks
 * the lights at the hit and compares their shadowed and unshadowed sums. Nodes that link inputs
 * give black with zero alpha while a link they need is missing.
 */
#include "convert/materials/MaterialOutputNodes.h"

#include "lights/LightSource.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightIterator.h"
#include "shading/ShaderBlock.h"

#include <algorithm>

namespace kx {

Color DefaultGlowNode::calcColor(ShaderContext&) const { return Color(0, 0, 0, 0); }

bool VexaTransparencyNode::init(ShaderBlock& block) {
    transparency = linkColorInput("transparency", block);
    return transparency != nullptr;
}

// An unlinked input counts as constant because calcColor then returns the same black each time.
bool VexaTransparencyNode::isConstant() const { return !transparency || transparency->isConstant(); }

Color VexaTransparencyNode::calcColor(ShaderContext& context) const {
    return transparency ? transparency->evalColor(context) : Color(0, 0, 0, 0);
}

Color VexaTransparencyNode::calcColorSecondary(ShaderContext& context) const {
    return transparency ? transparency->evalColorSecondary(context) : Color(0, 0, 0, 0);
}

bool VexaMatteOpacityNode::init(ShaderBlock& block) {
    mode = linkIntInput("matteOpacityMode", block);
    if (!mode) return false;
    opacity = linkFloatInput("matteOpacity", block);
    return opacity != nullptr;
}

Color VexaMatteOpacityNode::calcColor(ShaderContext& context) const {
    if (!mode || !opacity) return Color(0, 0, 0, 0);
    const int m = mode->calcInt(context);
    // Mode 0 returns before the opacity or the transparency is evaluated.
    if (m == 0) return Color(0, 0, 0, 0);
    const float value = opacity->calcFloat(context);
    if (m == 1) return Color(value, value, value, value);
    // With transparency 0.25 and opacity 0.8 a colour channel gives (1 - 0.25) * 0.8 = 0.6.
    return colorScale(colorSub(colorWhite, transparencyNode->evalColor(context)), value);
}

bool ShadowPassNode::init(ShaderBlock& block) {
    point = linkVec3Input("pointWorld", block);
    if (!point) return false;
    normal = linkVec3Input("normalWorld", block);
    return normal != nullptr;
}

Color ShadowPassNode::calcColor(ShaderContext& context) const {
    if (!point || !normal) return Color(0, 0, 0, 0);
    const Vec3<float> P = point->evalVec3(context);
    const Vec3<float> N = normal->evalVec3(context);
    Color lit(0, 0, 0, 0);
    Color unlit(0, 0, 0, 0);
    LightIterator lights;
    context.getLights(lights);
    while (LightSourceBase* base = lights.next()) {
        const LightSource& light = asLightSource(*base);
        // Skips lights facing away, and a NaN cosine too, before their colours are asked for. The
        // cosine only selects lights here; it does not scale the sums.
        if (!(light.getCosine(P, N) > 0.0f)) continue;
        Color shadowed;
        Color unshadowed;
        light.getColors(P, N, context, shadowed, unshadowed);
        colorAddInPlace(lit, shadowed);
        colorAddInPlace(unlit, unshadowed);
    }
    const float u = unlit.luminance();
    // Guards the division below: with no unshadowed light there is nothing to compare, so the
    // density is 0.
    if (!(u > 0.0f)) return Color(0, 0, 0, 0);
    // Lit 0.3 against unlit 1.2 gives a ratio of 0.25, hence an alpha of 0.75. The clamp that
    // follows keeps the density within 0 and 1.
    float ratio = lit.luminance() / u;
    // A NaN ratio (an infinite sum) counts as fully lit rather than reaching
    // the frame.
    ratio = ratio > 0.0f ? std::min(ratio, 1.0f) : (ratio < 0.0f ? 0.0f : (ratio == 0.0f ? 0.0f : 1.0f));
    return Color(0, 0, 0, 1.0f - ratio);
}

void addMaterialOutputs(ShaderBlock& block, std::unique_ptr<ShaderNode> colorNode) {
    auto transparency = std::make_unique<VexaTransparencyNode>();
    // The matte node keeps a pointer to the transparency node, so that one is created first.
    // Moving the unique_ptr into the block later hands over ownership without moving the node
    // itself, and the pointer stays good as long as the block keeps the node.
    auto matte = std::make_unique<VexaMatteOpacityNode>(*transparency);
    block.addNode("outMatteOpacity", std::move(matte));
    block.addNode("outTransparency", std::move(transparency));
    block.addNode("outColor", std::move(colorNode));
    block.addNode("outGlowColor", std::make_unique<DefaultGlowNode>());
    block.addNode("shadowPass", std::make_unique<ShadowPassNode>());
}

} // namespace kx

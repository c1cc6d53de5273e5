/*
 * Builds the output nodes of three shader blocks: a surface that passes on ready-made colours, a
 * scaled displacement, and a shading map that recolours its input through a lookup. Each block
 * registers its nodes by output name, and a node links its inputs before it is evaluated. The
 * colour nodes share one templated shade body between primary and secondary evaluation. Value
 * bounds are taken from the linked inputs through the four small helpers at the top.
 */
#include "convert/materials/VexaSurfaceShader.h"

#include "convert/EnvironmentShaderImp.h"
#include "convert/materials/MaterialOutputNodes.h"
#include "raytrace/ShaderContext.h"
#include "shading/ShaderBlock.h"

#include <algorithm>
#include <memory>

namespace kx {

// A constant input is its own bound, so its exact value replaces the node's general range. The
// three helpers below follow the same rule.
Color inputMinColor(const ShaderNode& input) {
    return input.isConstant() ? input.calcColor(linkTimeContext()) : input.minColor();
}
Color inputMaxColor(const ShaderNode& input) {
    return input.isConstant() ? input.calcColor(linkTimeContext()) : input.maxColor();
}
float inputMinFloat(const ShaderNode& input) {
    return input.isConstant() ? input.calcFloat(linkTimeContext()) : input.minFloat();
}
float inputMaxFloat(const ShaderNode& input) {
    return input.isConstant() ? input.calcFloat(linkTimeContext()) : input.maxFloat();
}

VexaSurfaceShader::VexaSurfaceShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<SurfaceColorNode>());
    addNode("shadowPass", std::make_unique<ShadowPassNode>());
}

bool VexaSurfaceShader::SurfaceColorNode::init(ShaderBlock& block) {
    color = linkColorInput("outColor", block);
    if (!color) return false;
    transparency = linkColorInput("outTransparency", block);
    if (!transparency) return false;
    glow = linkColorInput("outGlowColor", block);
    if (!glow) return false;
    // Linked last on purpose: shade tests only this pointer, and a non-null value means that the
    // inputs before it were linked as well.
    matteOpacity = linkColorInput("outMatteOpacity", block);
    return matteOpacity != nullptr;
}

template <bool Secondary>
Color VexaSurfaceShader::SurfaceColorNode::shade(ShaderContext& context) const {
    if (!matteOpacity) return Color(0, 0, 0, 0);
    // Secondary is a template constant, so one body serves both entry points and passes the kind
    // of evaluation on to the inputs.
    const auto eval = [&context](const ShaderNode& node) {
        return Secondary ? node.evalColorSecondary(context) : node.evalColor(context);
    };
    const Color C = eval(*color);
    const Color T = eval(*transparency);
    const Color M = eval(*matteOpacity);
    // The trace is weighted by T and its result is added to C as it stands; C is not scaled down
    // by the transparency here.
    const Color B = context.traceTransparency(T);
    // Alpha is the matte luminance plus the alpha seen behind: 0.25 and 0.75 give 1.
    return Color(C.r + B.r, C.g + B.g, C.b + B.b, M.luminance() + B.a);
}

Color VexaSurfaceShader::SurfaceColorNode::calcColor(ShaderContext& context) const { return shade<false>(context); }
Color VexaSurfaceShader::SurfaceColorNode::calcColorSecondary(ShaderContext& context) const {
    return shade<true>(context);
}
Color VexaSurfaceShader::SurfaceColorNode::minColor() const {
    // The bound follows the outColor input; before linking, the base class's bound applies.
    return color ? inputMinColor(*color) : ColorNode::minColor();
}
Color VexaSurfaceShader::SurfaceColorNode::maxColor() const {
    return color ? inputMaxColor(*color) : ColorNode::maxColor();
}

VexaDisplacementShader::VexaDisplacementShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("displacement", std::make_unique<DisplacementFloatNode>());
}

float VexaDisplacementShader::DisplacementFloatNode::calcFloat(ShaderContext& context) const {
    // An unlinked node displaces nothing. A linked displacement is taken to mean that scale is
    // linked too.
    if (!displacement) return 0.0f;
    return displacement->calcFloat(context) * scale->calcFloat(context);
}

// A negative scale swaps the ends: bounds must stay ordered, or displaced
// triangles are bounded wrongly.
float VexaDisplacementShader::DisplacementFloatNode::minFloat() const {
    if (!displacement) return FloatNode::minFloat();
    const float s = scale->calcFloat(linkTimeContext());
    // With a displacement range of 0 to 1 and a scale of -2 the products are 0 and -2, so the
    // minimum is -2 and maxFloat returns 0.
    return std::min(inputMinFloat(*displacement) * s, inputMaxFloat(*displacement) * s);
}
float VexaDisplacementShader::DisplacementFloatNode::maxFloat() const {
    if (!displacement) return FloatNode::maxFloat();
    const float s = scale->calcFloat(linkTimeContext());
    return std::max(inputMinFloat(*displacement) * s, inputMaxFloat(*displacement) * s);
}

// Picks one channel of a colour as a lookup coordinate: codes 0 to 2 read HSV, 3 to 5 read RGB,
// and 6 reads the luminance. Any other code gives 0.
float shaderMapCoordinate(const Color& c, int code) {
    switch (code) {
    // The factor is 1/360, which brings a hue in degrees to the unit range: 180 becomes 0.5.
    case 0: return colorToHsv(c).r * 0.0027777778f;
    case 1: return colorToHsv(c).g;
    case 2: return colorToHsv(c).b;
    case 3: return c.r;
    case 4: return c.g;
    case 5: return c.b;
    case 6: return c.luminance();
    default: return 0.0f;
    }
}

VexaShaderMap::VexaShaderMap(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<ShaderMapColor>());
    auto transparency = std::make_unique<ShaderMapTransparency>();
    // The matte node takes a reference to the transparency node, so it must be made before the
    // pointer is moved from. The move hands over ownership without relocating the node, and the
    // reference stays valid while the block keeps it.
    auto matte = std::make_unique<VexaMatteOpacityNode>(*transparency);
    addNode("outTransparency", std::move(transparency));
    addNode("outMatteOpacity", std::move(matte));
    addNode("shadowPass", std::make_unique<ShadowPassNode>());
}

bool VexaShaderMap::ShaderMapColor::init(ShaderBlock& block) {
    mapFunctionU = linkIntInput("mapFunctionU", block);
    if (!mapFunctionU) return false;
    mapFunctionV = linkIntInput("mapFunctionV", block);
    if (!mapFunctionV) return false;
    color = linkColorInput("color", block);
    if (!color) return false;
    // As the last link, this pointer tells shade that the other three are set.
    mapColor = linkColorInput("shadingMapColor", block);
    return mapColor != nullptr;
}

template <bool Secondary>
Color VexaShaderMap::ShaderMapColor::shade(ShaderContext& context) const {
    if (!mapColor) return Color(0, 0, 0, 0);
    // Evaluated before the offset changes, so the input colour is still looked up at the surface's
    // own coordinates.
    const Color c = Secondary ? color->evalColorSecondary(context) : color->evalColor(context);
    const float u = shaderMapCoordinate(c, mapFunctionU->calcInt(context));
    const float v = shaderMapCoordinate(c, mapFunctionV->calcInt(context));
    const Vec2<float> hit = contextHitUV(context);
    // The earlier offset is put back, not zeroed, so that a shading map
    // below a placement (or inside another map) leaves the outer lookup
    // as it found it.
    const Vec2<float> saved = context.uvOffset;
    // The offset is the difference that turns the hit UV into (u, v). With c = (0.8, 0.3, 0),
    // codes 3 and 4 and a hit at (0.2, 0.5), it is (0.6, -0.2), and the map is read at (0.8, 0.3).
    context.uvOffset = Vec2<float>(u - hit.x, v - hit.y);
    Color result = Secondary ? mapColor->evalColorSecondary(context) : mapColor->evalColor(context);
    context.uvOffset = saved;
    // The map supplies only RGB; alpha comes from the input colour.
    result.a = c.a;
    return result;
}

Color VexaShaderMap::ShaderMapColor::calcColor(ShaderContext& context) const { return shade<false>(context); }
Color VexaShaderMap::ShaderMapColor::calcColorSecondary(ShaderContext& context) const {
    return shade<true>(context);
}
Color VexaShaderMap::ShaderMapColor::minColor() const {
    // The map's own range bounds the result, since the input colour only chooses where the map is
    // read.
    return mapColor ? inputMinColor(*mapColor) : ColorNode::minColor();
}
Color VexaShaderMap::ShaderMapColor::maxColor() const {
    return mapColor ? inputMaxColor(*mapColor) : ColorNode::maxColor();
}

bool VexaShaderMap::ShaderMapTransparency::init(ShaderBlock& block) {
    transparency = linkColorInput("transparency", block);
    return transparency != nullptr;
}

Color VexaShaderMap::ShaderMapTransparency::calcColor(ShaderContext& context) const {
    // Unlinked means black, that is fully opaque, with the same alpha of 1 that the linked path
    // sets.
    if (!transparency) return Color(0, 0, 0, 1);
    Color T = transparency->calcColor(context);
    T.a = 1.0f;
    return T;
}
Color VexaShaderMap::ShaderMapTransparency::minColor() const {
    // Uses the input's bounds once linked and the base class's until then.
    return transparency ? inputMinColor(*transparency) : ColorNode::minColor();
}
Color VexaShaderMap::ShaderMapTransparency::maxColor() const {
    return transparency ? inputMaxColor(*transparency) : ColorNode::maxColor();
}

} // namespace kx

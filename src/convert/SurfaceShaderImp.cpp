/*
 * Answers surface colour, transparency and shadow queries from the output nodes of a converted
 * block. Construction resolves the outputs first, then gathers the inputs and intensity factors
 * into the shared shading data, and last derives flags from them, such as whether the surface is
 * opaque or spawns secondary rays. At render time a query only evaluates its stored node, scaled
 * by the ray's weight, and gives transparent black where the node is absent. A second shader
 * without a block answers all three queries with one fixed colour.
 */
#include "convert/SurfaceShaderImp.h"

#include "convert/NodeTypeTable.h"
#include "convert/VexaNormalProxy.h"
#include "core/Log.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "shading/ShaderNode.h"

#include <memory>

namespace kx {

namespace {

// Below this a constant colour or value counts as black or zero.
constexpr float kBlackLevel = 0.001f;

// True only when the node is known to be dark. A missing or varying node gives false, so callers
// treat it as possibly bright. Being constant, the node can be evaluated in a zero context,
// without a hit or ray.
bool constantLuminanceBelow(const ShaderNode* node, float level) {
    if (!node || !node->isConstant()) return false;
    ShaderContext zero = ShaderContext::makeZeroContext();
    return node->calcColor(zero).luminance() < level;
}

// The scalar counterpart, with the same answer of false for a missing or varying node.
bool constantFloatBelow(const ShaderNode* node, float level) {
    if (!node || !node->isConstant()) return false;
    ShaderContext zero = ShaderContext::makeZeroContext();
    return node->calcFloat(zero) < level;
}

// Not constant, or constant above the level.
bool mayExceed(const ShaderNode* node, float value) { return !node->isConstant() || value > kBlackLevel; }

// A null node counts as incompatible, which is how findInputs comes to replace absent inputs as
// well as mistyped ones.
bool compatible(const ShaderNode* node, int32_t typeId) {
    return node && node->getType().isCompatible(ShaderType(typeId));
}

} // namespace

Color nodeColor(const ShaderNode& node, ShaderContext& context) {
    return context.secondary ? node.calcColorSecondary(context) : node.calcColor(context);
}

Color weightedNodeColor(const ShaderNode& node, ShaderContext& context) {
    Color c = nodeColor(node, context);
    // The weight scales alpha too: an alpha of 1 under a weight alpha of 0.5 becomes 0.5. Without
    // a ray the colour is returned unscaled.
    if (context.ray) {
        const Color& w = context.ray->weight;
        c = Color(c.r * w.r, c.g * w.g, c.b * w.b, c.a * w.a);
    }
    return c;
}

SurfaceShaderImp::SurfaceShaderImp(ShaderBlock& block)
    : SurfaceShaderInterface(block.getName(), nullptr), block(&block) {
    sample = std::make_unique<ShadingSample>(&data);
    colorNode = block.getOutputNode("outColor");
    if (!colorNode) {
        printMessage(ERROR, kChannelShading, "No outColor node found for shader %s", block.getName().c_str());
        // Leaves the inputs unread and the flags unset; the queries still work, since each tests
        // its own node.
        return;
    }
    transparencyNode = block.getOutputNode("outTransparency");
    // Unlike a missing outColor this only warns: transparency() then answers transparent black,
    // and setFlags does not count the surface as see-through on that account.
    if (!transparencyNode)
        printMessage(WARNING, kChannelShading, "No outTransparency node found for shader %s", block.getName().c_str());
    shadowNode = block.getOutputNode("shadowPass");
    if (!shadowNode)
        printMessage(WARNING, kChannelShading, "No shadow pass node found for shader %s", block.getName().c_str());
    // The order matters: setFlags reads the nodes that findInputs stores, overrides included.
    findInputs();
    setFlags();
}

void SurfaceShaderImp::findInputs() {
    const ShaderBlock& b = *block;
    data.color = b.getInputNode("color");
    data.transparency = b.getInputNode("transparency");
    data.specularColor = b.getInputNode("specularColor");
    data.reflectivity = b.getInputNode("reflectivity");
    data.diffuse = b.getInputNode("diffuse");
    data.refractiveIndex = b.getInputNode("refractiveIndex");
    data.shadowAttenuation = b.getInputNode("shadowAttenuation");
    data.translucenceDepth = b.getInputNode("translucenceDepth");
    data.normal = b.getInputNode("normalWorld");
    data.reflectedColor = b.getInputNode("reflectedColor");
    data.refractions = b.getInputNode("refractions");
    data.incandescence = b.getInputNode("incandescence");

    // A factor without a constant input keeps its 1.0.
    const struct {
        const char* input;
        float* factor;
    } factors[] = {{"kxrGIPrimaryIntensity", &data.giPrimaryIntensity},
                   {"kxrGIPrimarySaturation", &data.giPrimarySaturation},
                   {"kxrGISecondaryIntensity", &data.giSecondaryIntensity},
                   {"kxrGISecondarySaturation", &data.giSecondarySaturation},
                   {"kxrGIDiffuseBoost", &data.giDiffuseBoost},
                   {"kxrGISpecularScale", &data.giSpecularScale},
                   {"kxrGIEmissiveScale", &data.giEmissiveScale}};
    for (const auto& f : factors) {
        float value = 1.0f;
        // The factor is written only when the block reports a constant, so a connected or absent
        // input leaves the default in place.
        if (b.getConstantFloat(f.input, value, true)) *f.factor = value;
    }

    // An input the block computes itself under another type is replaced by
    // the block's override output (which may be absent too).
    const struct {
        ShaderNode** node;
        int32_t typeId;
        const char* override;
    } overrides[] = {{&data.color, ShaderTypeColor, "colorOverride"},
                     {&data.diffuse, ShaderTypeFloat, "diffuseOverride"},
                     {&data.transparency, ShaderTypeColor, "transparencyOverride"},
                     {&data.specularColor, ShaderTypeColor, "specularOverride"},
                     {&data.reflectivity, ShaderTypeFloat, "reflectivityOverride"}};
    // Has to run after the inputs are stored. A diffuse input that is not compatible with float,
    // for example, gives way to "diffuseOverride", and the field becomes null if the block has no
    // such output.
    for (const auto& o : overrides)
        if (!compatible(*o.node, o.typeId)) *o.node = b.getOutputNode(o.override);
}

void SurfaceShaderImp::setFlags() {
    ShaderContext zero = ShaderContext::makeZeroContext();
    // Errs towards true: a textured or missing colour counts as non-black, and only a constant
    // luminance below 0.001 clears the flag.
    colorNonBlack = !constantLuminanceBelow(data.color, kBlackLevel);
    // False only if transparency is constant black and at least one of specular colour and
    // reflectivity is constant and near zero, as their product then vanishes. With reflectivity 0
    // and black transparency, even a white specular colour spawns nothing; a varying transparency
    // alone sets the flag.
    spawnsSecondaryRays = !((constantLuminanceBelow(data.specularColor, kBlackLevel) ||
                             constantFloatBelow(data.reflectivity, kBlackLevel)) &&
                            constantLuminanceBelow(data.transparency, kBlackLevel));

    // A varying node counts as see-through whatever its values. The 0.0 passed for it is a filler
    // that mayExceed never looks at, and it avoids evaluating the node without a real hit.
    const bool seeThrough = transparencyNode &&
                            mayExceed(transparencyNode, transparencyNode->isConstant()
                                                            ? transparencyNode->calcColor(zero).luminance()
                                                            : 0.0f);
    const ShaderNode* translucence = block->getInputNode("translucence");
    const ShaderNode* depth = data.translucenceDepth;
    // Translucence needs both inputs: a strength of 0.5 with a constant depth of 0 leaves the
    // surface opaque.
    const bool translucent = translucence && depth &&
                             mayExceed(translucence, translucence->isConstant() ? translucence->calcFloat(zero) : 0) &&
                             mayExceed(depth, depth->isConstant() ? depth->calcFloat(zero) : 0);
    opaque = !seeThrough && !translucent;

    const auto* proxy = dynamic_cast<const VexaNormalProxyNode*>(data.normal);
    // Layered blocks count as normal-mapped without a look at their normal input. For others the
    // cast gives null when the input is absent or of another kind, and the flag stays false.
    normalMapped = block->getTypeCode() == kLayeredShaderBlockCode || (proxy && proxy->perturbed != 0);
}

// Weighted by the ray inside the helper, so a caller that multiplies by the ray's weight again
// would apply it twice.
void SurfaceShaderImp::shade(ShaderContext& context, Color& out) const {
    out = colorNode ? weightedNodeColor(*colorNode, context) : Color(0, 0, 0, 0);
}

void SurfaceShaderImp::transparency(ShaderContext& context, Color& out) const {
    out = transparencyNode ? weightedNodeColor(*transparencyNode, context) : Color(0, 0, 0, 0);
}

void SurfaceShaderImp::shadowPass(ShaderContext& context, Color& out) const {
    out = shadowNode ? weightedNodeColor(*shadowNode, context) : Color(0, 0, 0, 0);
}

NullSurfaceShader::NullSurfaceShader(const std::string& name, const Color& color)
    : SurfaceShaderInterface(name, nullptr), color(color) {
    // With the factors at zero instead of their usual 1.0, the shading data of this shader scales
    // global illumination to nothing.
    data.giPrimaryIntensity = data.giPrimarySaturation = data.giSecondaryIntensity = data.giSecondarySaturation =
        data.giDiffuseBoost = data.giSpecularScale = data.giEmissiveScale = 0.0f;
    sample = std::make_unique<ShadingSample>(&data);
}

// The fixed colour is returned as given in all three queries, without the ray's weight that the
// block-based shader applies.
void NullSurfaceShader::shade(ShaderContext&, Color& out) const { out = color; }
void NullSurfaceShader::transparency(ShaderContext&, Color& out) const { out = color; }
void NullSurfaceShader::shadowPass(ShaderContext&, Color& out) const { out = color; }

} // namespace kx

/*
 * Computes the colour of a host image plane in two stages. At set-up, init links the source
 * texture, reads the display mode and settles where alpha comes from, dropping to the opaque mode
 * when there is no usable alpha. At render time calcColor only switches on that stored mode and
 * changes no member, so init must have succeeded before it runs.
 */
#include "convert/VexaImagePlaneShader.h"

#include "raytrace/ShaderContext.h"
#include "shading/StructuralNodes.h"

namespace kx {

VexaImagePlaneShader::VexaImagePlaneShader(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    const Color clear(0.0f, 0.0f, 0.0f, 0.0f);
    addNode("outColor", std::make_unique<OutputNode>());
    addNode("outTransparency", ColorConstantNode::create(clear));
    addNode("outMatteOpacity", ColorConstantNode::create(clear));
    addNode("colorOverride", ColorConstantNode::create(clear));
    addNode("transparencyOverride", ColorConstantNode::create(clear));
}

bool VexaImagePlaneShader::OutputNode::init(ShaderBlock& block) {
    sourceTexture = linkInput("sourceTexture", ShaderType(ShaderTypeVec3), block);
    if (!sourceTexture) return false;
    if (!block.getConstantInt("displayMode", displayMode, true)) return false;
    alpha = nullptr;
    if (displayMode >= 3 && displayMode <= 5) {
        // A missing channel and one that is not a reference both give null here, and so end in the
        // fallback below.
        if (const auto* reference = dynamic_cast<const ReferenceChannel*>(block.getChannel("sourceTexture"))) {
            const ShaderBlock* texture = reference->getBlock();
            if (texture && texture->getName().find("kxrTexFile") != std::string::npos)
                alpha = texture->getOutputNode("outAlpha");
        }
        // calcColor uses alpha unchecked in modes 3 to 5, so none of them may leave init with a
        // null alpha.
        if (!alpha) displayMode = 2;
    }
    return true;
}

Color VexaImagePlaneShader::OutputNode::calcColor(ShaderContext& context) const {
    switch (displayMode) {
    case 1:
    case 2: {
        const Color c = sourceTexture->evalColor(context);
        return Color(c.r, c.g, c.b, 1.0f);
    }
    case 3: {
        const Color c = sourceTexture->evalColor(context);
        const float a = alpha->calcFloat(context);
        const float t = 1.0f - a;
        // With colour (0.8, 0.4, 0.2) and alpha 0.25 the plane adds (0.2, 0.1, 0.05, 0.25), and
        // the trace behind it is filtered by 0.75.
        return colorAdd(Color(c.r * a, c.g * a, c.b * a, a), context.traceTransparency(Color(t, t, t, t)));
    }
    case 4: {
        const Color c = sourceTexture->evalColor(context);
        const float a = alpha->calcFloat(context);
        const float t = 1.0f - a;
        const float l = c.luminance() * a;
        return colorAdd(Color(l, l, l, a), context.traceTransparency(Color(t, t, t, 1.0f)));
    }
    case 5: {
        // The colour input is not evaluated in this mode.
        const float a = alpha->calcFloat(context);
        const float t = 1.0f - a;
        return colorAdd(Color(a, a, a, a), context.traceTransparency(Color(t, t, t, t)));
    }
    default: return Color(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

} // namespace kx

/*
 * Turns the lighting at a shaded point into a blend of two colours. For each light facing the
 * surface it adds up the light's colour with and without shadows, and the ratio of the two
 * luminances picks the place between minColor and maxColor. The block's constructor registers the
 * output node; that node's init must succeed before evaluation, which uses the linked inputs
 * unchecked.
 */
#include "convert/ownnodes/ShadowMask.h"

#include "convert/materials/MaterialOutputNodes.h"
#include "raytrace/LightLoopInterface.h"
#include "raytrace/RunServices.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightIterator.h"
#include "shading/ShaderNode.h"

#include <algorithm>
#include <memory>

namespace kx {

namespace {

// Linear in all four channels, alpha included: f = 0 gives `low`, f = 1 gives `high`.
Color blend(const Color& low, const Color& high, float f) {
    const float g = 1.0f - f;
    return Color(low.r * g + high.r * f, low.g * g + high.g * f, low.b * g + high.b * f, low.a * g + high.a * f);
}

} // namespace

class ShadowMask::OutColorNode : public ColorNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(point = linkVec3Input("pointWorld", block))) return false;
        if (!(normal = linkVec3Input("normalWorld", block))) return false;
        if (!(minColorInput = linkColorInput("minColor", block))) return false;
        if (!(maxColorInput = linkColorInput("maxColor", block))) return false;
        // The host spells these "DropOf".
        if (!(start = linkFloatInput("startDropOf", block))) return false;
        if (!(stop = linkFloatInput("stopDropOf", block))) return false;
        // Read once here as a constant, unlike the linked inputs, which are evaluated at every
        // shaded point.
        return block.getConstantBool("maskBackFacingSurfaces", maskBackFacing, true);
    }

    [[nodiscard]] Color minColor() const override { return bound(true); }
    [[nodiscard]] Color maxColor() const override { return bound(false); }

    [[nodiscard]] Color calcColor(ShaderContext& context) const override {
        const Vec3<float> P = point->evalVec3(context);
        const Vec3<float> N = normal->evalVec3(context);
        const float a = start->calcFloat(context);
        const float b = stop->calcFloat(context);
        Color shadowed(0, 0, 0, 0);
        Color unshadowed(0, 0, 0, 0);
        LightIterator lights;
        context.getLights(lights);
        const LightSourceBase* light = lights.next();
        // Reported once per run when missing.
        const LightLoopInterface* loop = light ? context.getServices().needLights() : nullptr;
        // Without a light or the light service the loop is skipped, both sums stay 0 and the
        // result is minColor.
        for (; light && loop; light = lights.next()) {
            const float c = loop->getCosine(*light, P, N);
            if (c > 0.0f) {
                const Color lu = loop->getColor(*light, P, N, context, false);
                Color ls = loop->getColor(*light, P, N, context, true);
                // The limits are compared with the cosine itself, not with an angle. Only the
                // shadowed colour fades, so the ratio falls towards minColor at grazing light.
                if (maskBackFacing && c < b) {
                    // The smoothstep is reached only for a <= c < b, so a >= b
                    // is a hard cut at b and never divides by zero.
                    float factor = 0.0f;
                    if (c >= a) {
                        const float t = (c - a) / (b - a);
                        // With a = 0, b = 0.5 and c = 0.125, t is 0.25 and the factor 2.5 * 0.0625
                        // = 0.15625.
                        factor = (3.0f - 2.0f * t) * t * t;
                    }
                    ls = colorScale(ls, factor);
                }
                colorAddInPlace(shadowed, ls);
                colorAddInPlace(unshadowed, lu);
            } else if (!maskBackFacing) {
                // A light behind the surface counts as fully lit here.
                colorAddInPlace(shadowed, Color(1, 1, 1, 1));
            }
        }
        // A zero unshadowed sum would make the ratio undefined, so it yields 0. The clamp keeps
        // the blend between the two input colours.
        const float lumU = unshadowed.luminance();
        const float f = lumU > 0.0f ? std::clamp(shadowed.luminance() / lumU, 0.0f, 1.0f) : 0.0f;
        return blend(minColorInput->evalColor(context), maxColorInput->evalColor(context), f);
    }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return calcColor(context); }

private:
    // Orders the two inputs by luminance, since a user may make minColor the brighter one. With
    // luminances 0.8 and 0.2, `ordered` is false, so the lower bound is `high` and the upper one
    // `low`. The inputs are evaluated in a zero context, so for a textured input this is one value
    // and not its true range.
    Color bound(bool lower) const {
        ShaderContext zero = ShaderContext::makeZeroContext();
        const Color low = minColorInput->evalColor(zero);
        const Color high = maxColorInput->evalColor(zero);
        const bool ordered = low.luminance() < high.luminance();
        return lower == ordered ? low : high;
    }

    ShaderNode* point = nullptr;
    ShaderNode* normal = nullptr;
    ShaderNode* minColorInput = nullptr;
    ShaderNode* maxColorInput = nullptr;
    ShaderNode* start = nullptr;
    ShaderNode* stop = nullptr;
    bool maskBackFacing = false;
};

ShadowMask::ShadowMask(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutColorNode>());
    addNode("shadowPass", std::make_unique<ShadowPassNode>());
}

} // namespace kx

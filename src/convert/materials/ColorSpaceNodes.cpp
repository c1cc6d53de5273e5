/*
 * Converts colours between RGB and HSV, reduces a colour to its luminance, and sums the light
 * arriving at a surface point into one brightness. Each block's constructor adds a single output
 * node, whose init links the inputs by name and reports failure when a link comes back null. The
 * evaluation methods then read those links without checking them, so init must have succeeded
 * first. Evaluation writes no member, only locals and the context, which lets several render
 * threads share a node.
 */
#include "convert/materials/ColorSpaceNodes.h"

#include "convert/materials/UtilityBounds.h"
#include "raytrace/LightLoopInterface.h"
#include "raytrace/RunServices.h"
#include "raytrace/ShaderContext.h"
#include "scene/LightIterator.h"

#include <memory>

namespace kx {

namespace {

// One colour input through a colour function, in every slot.
template <Color (*Convert)(const Color&)>
class ConvertedColorOutput : public ColorNode {
public:
    // Keeps the pointer without copying the text, so the name must outlive the node; the classes
    // below pass string literals.
    explicit ConvertedColorOutput(const char* inputName) : inputName(inputName) {}

    [[nodiscard]] bool init(ShaderBlock& block) override {
        return (input = linkColorInput(inputName, block)) != nullptr;
    }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return Convert(input->evalColor(context)); }
    // Asks the input for its secondary form, so a secondary evaluation stays secondary all the way
    // up the chain.
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
        return Convert(input->evalColorSecondary(context));
    }
    [[nodiscard]] Color minColor() const override { return Convert(colorBound(*input, BoundSide::Lower)); }
    [[nodiscard]] Color maxColor() const override { return Convert(colorBound(*input, BoundSide::Upper)); }

private:
    const char* inputName;
    ShaderNode* input = nullptr;
};

// The weights add up to 1, so a grey keeps its value: (0.5, 0.5, 0.5) gives 0.5. Alpha is ignored.
float luminanceOf(const Color& c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

} // namespace

class VexaRGBToHSV::OutputNode : public ConvertedColorOutput<colorToHsv> {
public:
    OutputNode() : ConvertedColorOutput("inRgb") {}
};

VexaRGBToHSV::VexaRGBToHSV(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outHsv", std::make_unique<OutputNode>());
}

class VexaHSVToRGB::OutputNode : public ConvertedColorOutput<colorFromHsv> {
public:
    OutputNode() : ConvertedColorOutput("inHsv") {}
};

VexaHSVToRGB::VexaHSVToRGB(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outRgb", std::make_unique<OutputNode>());
}

class VexaLuminance::OutputNode : public FloatNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return (value = linkColorInput("value", block)) != nullptr; }
    [[nodiscard]] float calcFloat(ShaderContext& context) const override { return luminanceOf(value->evalColor(context)); }
    [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override {
        return luminanceOf(value->evalColorSecondary(context));
    }
    // All three weights are positive, so luminance grows with each channel and the input's lower
    // and upper bounds map straight to the bounds of the result.
    [[nodiscard]] float minFloat() const override { return luminanceOf(colorBound(*value, BoundSide::Lower)); }
    [[nodiscard]] float maxFloat() const override { return luminanceOf(colorBound(*value, BoundSide::Upper)); }

private:
    ShaderNode* value = nullptr;
};

VexaLuminance::VexaLuminance(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outValue", std::make_unique<OutputNode>());
}

class VexaSurfaceLuminance::OutValueNode : public FloatNode {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        // The single equals sign is meant: it stores the link and tests it, so a missing point
        // stops before the normal is linked.
        if (!(pointWorld = linkVec3Input("pointWorld", block))) return false;
        return (normalWorld = linkVec3Input("normalWorld", block)) != nullptr;
    }
    // Not a bound of the sum: the host's fixed range for this node.
    [[nodiscard]] float minFloat() const override { return 0.0f; }
    [[nodiscard]] float maxFloat() const override { return 10.0f; }

    // The lights come from the context (those reaching the hit); each one's
    // colour and cosine from the run's light loop. Secondary rays use this
    // slot too.
    [[nodiscard]] float calcFloat(ShaderContext& context) const override {
        const Vec3<float> P = pointWorld->evalVec3(context);
        const Vec3<float> N = normalWorld->evalVec3(context);
        LightIterator lights;
        context.getLights(lights);
        const LightSourceBase* light = lights.next();
        // Leaving here with no light also avoids asking for the light loop, and so its missing
        // report, when nothing would use it.
        if (!light) return 0.0f;
        // Reported once per run when missing.
        const LightLoopInterface* loop = context.getServices().needLights();
        if (!loop) return 0.0f;
        Color sum = colorBlack;
        // The first light was already taken for the test above, so the loop starts with it and
        // advances only at the end of each pass.
        for (; light; light = lights.next()) {
            float w = loop->getCosine(*light, P, N);
            // Written as a negated comparison so that a NaN cosine becomes 0 along with the
            // negative ones.
            if (!(w >= 0.0f)) w = 0.0f;
            // A light facing away adds nothing: its colour, and the shadow
            // rays behind it, are not asked for.
            if (w == 0.0f) continue;
            // Each colour is weighted by its cosine before summing. Two lights of colour (1, 1, 1)
            // with cosines 0.5 and -0.2 leave (0.5, 0.5, 0.5), a luminance of 0.5.
            colorAddInPlace(sum, colorScale(loop->getColor(*light, P, N, context, true), w));
        }
        return luminanceOf(sum);
    }

private:
    ShaderNode* pointWorld = nullptr;
    ShaderNode* normalWorld = nullptr;
};

VexaSurfaceLuminance::VexaSurfaceLuminance(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outValue", std::make_unique<OutValueNode>());
}

} // namespace kx

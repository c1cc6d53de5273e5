/*
 * Implements blocks that move a value or colour from an input range to an output range by way of
 * ramps. The output nodes follow one path: init links ramps and inputs by name, prepare
 * precomputes the ramps, and a sample is then normalised, looked up and scaled. The plain and
 * secondary entry points share one evaluateAt, whose flag is passed down to the inputs. Minimum
 * and maximum come from the ramps' entries and the bounds of the output range, not from a sample.
 * RemapValueOutput and ThreeRampOutput hold what the nodes have in common.
 */
#include "convert/materials/RemapNodes.h"

#include "convert/VexaRampAttribute.h"
#include "convert/materials/UtilityBounds.h"
#include "raytrace/ShaderContext.h"

#include <cmath>
#include <memory>

namespace kx {

namespace {

// Ranges narrower than this are not divided by: the position is 0.
constexpr float kNarrowRange = 0.001f;
constexpr float kOneOver360 = 0.0027777778f;

// Nothing is clamped, so an x outside the range gives a position below 0 or above 1 and leaves the
// answer there to the ramp. A reversed range works too: x = 1 in 4 to 0 gives (1 - 4) / (0 - 4) =
// 0.75.
float unitPosition(float x, float lo, float hi) {
    return std::fabs(hi - lo) >= kNarrowRange ? (x - lo) / (hi - lo) : 0.0f;
}

// One scalar range serves the whole colour. The width test has to match unitPosition's, so that
// value and colour remaps give up dividing at the same width.
Color unitColor(const Color& c, float lo, float hi) {
    return std::fabs(hi - lo) >= kNarrowRange ? colorDivide(colorSubScalar(c, lo), hi - lo) : colorBlack;
}

// Keeps a secondary request secondary in the float inputs it reads; the flag comes down from
// evaluateAt.
float floatInput(const ShaderNode& node, ShaderContext& context, bool secondary) {
    return secondary ? node.calcFloatSecondary(context) : node.calcFloat(context);
}

// The four range inputs every remapping output reads after its ramps.
struct RangeInputs {
    ShaderNode* inputMin = nullptr;
    ShaderNode* inputMax = nullptr;
    ShaderNode* outputMin = nullptr;
    ShaderNode* outputMax = nullptr;

    // Stops at the first input that cannot be linked, leaving that pointer and the later ones
    // null. evaluate and outputBounds dereference all four unchecked, so they need a link that
    // returned true.
    [[nodiscard]] bool link(ShaderBlock& block) {
        if (!(inputMin = ShaderNode::linkFloatInput("inputMin", block))) return false;
        if (!(inputMax = ShaderNode::linkFloatInput("inputMax", block))) return false;
        if (!(outputMin = ShaderNode::linkFloatInput("outputMin", block))) return false;
        return (outputMax = ShaderNode::linkFloatInput("outputMax", block)) != nullptr;
    }
};

struct RangeValues {
    float inputMin, inputMax, outputMin, outputMax;
};

// Reads all four inputs for a sample, even when the input range turns out too narrow to use.
RangeValues evaluate(const RangeInputs& in, ShaderContext& context, bool secondary) {
    const float a = floatInput(*in.inputMin, context, secondary);
    const float b = floatInput(*in.inputMax, context, secondary);
    const float c = floatInput(*in.outputMin, context, secondary);
    return {a, b, c, floatInput(*in.outputMax, context, secondary)};
}

// The output range's bounds of one side: the input range plays no part.
struct OutputBounds {
    float low, high;
};
// Both ends are taken on the same side: Lower pairs the lower bounds of outputMin and outputMax,
// Upper pairs their upper bounds.
OutputBounds outputBounds(const RangeInputs& in, BoundSide side) {
    return {floatBound(*in.outputMin, side), floatBound(*in.outputMax, side)};
}

// remapValue's two outputs share the value input and the ranges.
template <typename Base>
class RemapValueOutput : public Base {
protected:
    // Must succeed before position is called, which dereferences inputValue and the range inputs.
    [[nodiscard]] bool linkInputs(ShaderBlock& block) {
        return (inputValue = ShaderNode::linkFloatInput("inputValue", block)) != nullptr && range.link(block);
    }
    // The position and the output range of a sample.
    [[nodiscard]] float position(ShaderContext& context, bool secondary, RangeValues& values) const {
        const float x = floatInput(*inputValue, context, secondary);
        // The ranges go back to the caller as well, so evaluateAt scales the ramp's answer without
        // evaluating the range inputs a second time.
        values = evaluate(range, context, secondary);
        return unitPosition(x, values.inputMin, values.inputMax);
    }

    ShaderNode* inputValue = nullptr;
    RangeInputs range;
};

} // namespace

// ------------------------------------------------------------ remapValue

class VexaRemapValue::OutputValueNode : public RemapValueOutput<FloatNode> {
public:
    // A ramp that fails to link ends init before an input is tried.
    [[nodiscard]] bool init(ShaderBlock& block) override { return ramp.link("value", block) && linkInputs(block); }
    // A ramp that cannot be precomputed makes prepare fail here, unlike in the three-ramp nodes
    // below.
    [[nodiscard]] bool prepare(ShaderLinkContext&) override { return ramp.precompute(); }
    [[nodiscard]] float calcFloat(ShaderContext& context) const override { return evaluateAt(context, false); }
    [[nodiscard]] float calcFloatSecondary(ShaderContext& context) const override { return evaluateAt(context, true); }
    [[nodiscard]] float minFloat() const override {
        const OutputBounds o = outputBounds(range, BoundSide::Lower);
        // A lowest entry of 0.25 over an output range of 2 to 6 gives 0.25 * 4 + 2 = 3.
        return minRampEntryValue(ramp) * (o.high - o.low) + o.low;
    }
    [[nodiscard]] float maxFloat() const override {
        const OutputBounds o = outputBounds(range, BoundSide::Upper);
        return maxRampEntryValue(ramp) * (o.high - o.low) + o.low;
    }

private:
    [[nodiscard]] float evaluateAt(ShaderContext& context, bool secondary) const {
        RangeValues v{};
        const float t = position(context, secondary, v);
        // For example, 5 in the input range 0 to 10 looks the ramp up at 0.5; an answer of 0.75
        // over the output range 2 to 6 becomes 0.75 * 4 + 2 = 5. An answer above 1 goes past
        // outputMax, as nothing is clamped.
        return ramp.evaluate(t, context) * (v.outputMax - v.outputMin) + v.outputMin;
    }

    VexaFloatRampAttribute ramp;
};

class VexaRemapValue::OutputColorNode : public RemapValueOutput<ColorNode> {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return ramp.link("color", block) && linkInputs(block); }
    [[nodiscard]] bool prepare(ShaderLinkContext&) override { return ramp.precompute(); }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return evaluateAt(context, false); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override { return evaluateAt(context, true); }
    [[nodiscard]] Color minColor() const override {
        const OutputBounds o = outputBounds(range, BoundSide::Lower);
        // The entry colour goes through the same colorIntoRange as a sample, so bounds and samples
        // are scaled alike and a change to the scaling reaches both.
        return colorIntoRange(minRampEntryColor(ramp), o.low, o.high);
    }
    [[nodiscard]] Color maxColor() const override {
        const OutputBounds o = outputBounds(range, BoundSide::Upper);
        return colorIntoRange(maxRampEntryColor(ramp), o.low, o.high);
    }

private:
    // The ramp colour's alpha is scaled and offset like its r, g and b.
    [[nodiscard]] Color evaluateAt(ShaderContext& context, bool secondary) const {
        RangeValues v{};
        const float t = position(context, secondary, v);
        return colorIntoRange(ramp.evaluate(t, context), v.outputMin, v.outputMax);
    }

    VexaColorRampAttribute ramp;
};

VexaRemapValue::VexaRemapValue(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    // Each output has its own ramp and its own input links, so the two are initialised and
    // evaluated independently.
    addNode("outColor", std::make_unique<OutputColorNode>());
    addNode("outValue", std::make_unique<OutputValueNode>());
}

// ------------------------------------------------------------ remapHsv, remapColor

namespace {

// Three float ramps over one colour input and the ranges; the output alpha
// is outputMax, since the ramps' colour has alpha 1. `Derived::lookUp` gives
// the ramps' answer for the normalised colour, alpha 1.
template <typename Derived>
class ThreeRampOutput : public ColorNode {
public:
    // The names are kept as pointers, not copied, so they must outlive the node; the derived
    // classes pass string literals.
    ThreeRampOutput(const char* first, const char* second, const char* third) : names{first, second, third} {}

    [[nodiscard]] bool init(ShaderBlock& block) override {
        // Name i belongs to ramp i. The derived classes rely on this order in lookUp and in their
        // bounds.
        for (size_t i = 0; i < 3; ++i) {
            if (!ramps[i].link(names[i], block)) return false;
        }
        return (color = linkColorInput("color", block)) != nullptr && range.link(block);
    }
    [[nodiscard]] bool prepare(ShaderLinkContext&) override {
        // A ramp whose precompute reports failure neither stops the others nor fails the node.
        for (VexaFloatRampAttribute& ramp : ramps) (void)ramp.precompute();
        return true;
    }
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return evaluateAt(context, false); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
        return evaluateAt(context, true);
    }

protected:
    [[nodiscard]] Color evaluateAt(ShaderContext& context, bool secondary) const {
        const Color c = secondary ? color->evalColorSecondary(context) : color->evalColor(context);
        const RangeValues v = evaluate(range, context, secondary);
        // With an input range of 0 to 2, a channel of 0.5 becomes 0.25 before the ramps see it.
        const Color unit = unitColor(c, v.inputMin, v.inputMax);
        // lookUp is reached through the template parameter, not a virtual call, so Derived must be
        // the very class that inherits from this one; with another type the cast would be invalid.
        return colorIntoRange(static_cast<const Derived*>(this)->lookUp(unit, context), v.outputMin, v.outputMax);
    }

    const char* names[3];
    VexaFloatRampAttribute ramps[3];
    ShaderNode* color = nullptr;
    RangeInputs range;
};

} // namespace

// Runs the ramps over hue, saturation and value. The input range acts on the colour before it is
// converted to HSV, and the output range acts after the ramps' answers are converted back.
class VexaRemapHSV::OutputNode : public ThreeRampOutput<VexaRemapHSV::OutputNode> {
public:
    OutputNode() : ThreeRampOutput("hue", "saturation", "value") {}

    // The hue ramp's entries are taken as degrees here, unscaled.
    [[nodiscard]] Color minColor() const override {
        const OutputBounds o = outputBounds(range, BoundSide::Lower);
        const Color hsv(minRampEntryValue(ramps[0]), minRampEntryValue(ramps[1]), minRampEntryValue(ramps[2]), 1.0f);
        return colorIntoRange(colorFromHsv(hsv), o.low, o.high);
    }
    [[nodiscard]] Color maxColor() const override {
        const OutputBounds o = outputBounds(range, BoundSide::Upper);
        const Color hsv(maxRampEntryValue(ramps[0]), maxRampEntryValue(ramps[1]), maxRampEntryValue(ramps[2]), 1.0f);
        return colorIntoRange(colorFromHsv(hsv), o.low, o.high);
    }

    // The hue ramp works on [0, 1]: degrees are scaled down to look it up
    // and its answer back up.
    [[nodiscard]] Color lookUp(const Color& unit, ShaderContext& context) const {
        // The HSV triple travels in a Color: hue in r, saturation in g, value in b.
        const Color hsv = colorToHsv(unit);
        const float v = ramps[2].evaluate(hsv.b, context);
        const float s = ramps[1].evaluate(hsv.g, context);
        // A hue of 120 is looked up at about 0.333, and a ramp answer of 0.5 becomes a hue of 180.
        const float h = ramps[0].evaluate(hsv.r * kOneOver360, context) * 360.0f;
        return colorFromHsv(Color(h, s, v, 1.0f));
    }
};

VexaRemapHSV::VexaRemapHSV(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutputNode>());
}

// Sends each channel through its own ramp with no mixing, so a grey input turns coloured where the
// three ramps differ.
class VexaRemapColor::OutputNode : public ThreeRampOutput<VexaRemapColor::OutputNode> {
public:
    OutputNode() : ThreeRampOutput("red", "green", "blue") {}

    [[nodiscard]] Color minColor() const override {
        const OutputBounds o = outputBounds(range, BoundSide::Lower);
        // Alpha 0 here against 1 in maxColor makes the alpha bounds run from the low end to the
        // high end of the output range; a sample's alpha is looked up as 1 and lands on outputMax.
        const Color c(minRampEntryValue(ramps[0]), minRampEntryValue(ramps[1]), minRampEntryValue(ramps[2]), 0.0f);
        return colorIntoRange(c, o.low, o.high);
    }
    [[nodiscard]] Color maxColor() const override {
        const OutputBounds o = outputBounds(range, BoundSide::Upper);
        const Color c(maxRampEntryValue(ramps[0]), maxRampEntryValue(ramps[1]), maxRampEntryValue(ramps[2]), 1.0f);
        return colorIntoRange(c, o.low, o.high);
    }

    [[nodiscard]] Color lookUp(const Color& unit, ShaderContext& context) const {
        const float b = ramps[2].evaluate(unit.b, context);
        const float g = ramps[1].evaluate(unit.g, context);
        const float r = ramps[0].evaluate(unit.r, context);
        // The input's alpha has no effect: the ramps read only r, g and b, and the result starts
        // with alpha 1.
        return Color(r, g, b, 1.0f);
    }
};

VexaRemapColor::VexaRemapColor(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    // Registering the node links nothing yet; its ramps and inputs are bound when init runs.
    addNode("outColor", std::make_unique<OutputNode>());
}

} // namespace kx

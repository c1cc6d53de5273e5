/*
 * Evaluates the host's arithmetic utility nodes: sums, products, clamps, remaps, comparisons, tone
 * curves, blends and vector products. Each block constructor lets the base class turn the node's
 * attributes into inputs, then adds its own output nodes. An output's init looks up those inputs
 * by name and keeps plain pointers to them. The calc and bound methods follow the pointers without
 * checking, so they need an init that returned true. Sampling and bounding write no member; init
 * does all the setup. The outputs that treat primary and Secondary evaluation alike share one
 * formula through a pair of templates.
 */
#include "convert/materials/ArithmeticNodes.h"

#include "convert/materials/UtilityBounds.h"
#include "core/Matrix.h"
#include "raytrace/ShaderContext.h"
#include "shading/StructuralNodes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kx {

namespace {

using V3 = Vec3<float>;

// The three calls to f are function arguments, so their order is unspecified; f must not depend on
// which component comes first.
template <typename F>
V3 perComponent(const V3& a, const V3& b, F f) {
    return V3(f(a.x, b.x), f(a.y, b.y), f(a.z, b.z));
}

// A zero divisor (or NaN) gives this instead of dividing, whatever the
// dividend: networks rely on a large finite value rather than inf or NaN.
constexpr float kDivideByZero = 1000000.0f;

// The quotient's sign is lost at a zero divisor: -6 / 0 gives +1000000, just as 6 / 0 and 0 / 0
// do.
float safeDivide(float a, float b) { return isNonZero(b) ? a / b : kDivideByZero; }

// Works on each component separately: 1 multiplies, 2 divides, 3 raises a to the power b. Any
// other operation returns a untouched, so b has no influence then.
V3 multiplyDivide(int operation, const V3& a, const V3& b) {
    switch (operation) {
    case 1: return perComponent(a, b, [](float x, float y) { return x * y; });
    case 2: return perComponent(a, b, safeDivide);
    case 3: return perComponent(a, b, [](float x, float y) { return std::pow(x, y); });
    default: return a;
    }
}

// This and the two helpers below let one evaluate() serve both slots: the flag picks the Secondary
// reader of the input, so a Secondary request stays Secondary all the way upstream.
V3 vec3Input(const ShaderNode& node, ShaderContext& context, bool secondary) {
    return secondary ? node.evalVec3Secondary(context) : node.evalVec3(context);
}
Color colorInput(const ShaderNode& node, ShaderContext& context, bool secondary) {
    return secondary ? node.evalColorSecondary(context) : node.evalColor(context);
}
float floatInput(const ShaderNode& node, ShaderContext& context, bool secondary) {
    return secondary ? node.calcFloatSecondary(context) : node.calcFloat(context);
}

// Outputs whose Secondary slot runs the calc slot's formula over Secondary
// inputs and whose two bounds share one formula: `Derived` gives
// evaluate(context, secondary) and bound(side).
template <typename Derived>
class SymmetricColorOutput : public ColorNode {
public:
    // The template calls evaluate and bound on the derived class directly, without a virtual call,
    // so both must be accessible from here, which is why the derived outputs keep them public.
    [[nodiscard]] Color calcColor(ShaderContext& context) const override { return self().evaluate(context, false); }
    [[nodiscard]] Color calcColorSecondary(ShaderContext& context) const override {
        return self().evaluate(context, true);
    }
    [[nodiscard]] Color minColor() const override { return self().bound(BoundSide::Lower); }
    [[nodiscard]] Color maxColor() const override { return self().bound(BoundSide::Upper); }

private:
    // The cast is unchecked and holds only while Derived is the very class that inherits from this
    // template; passing another class as the argument would be undefined behaviour.
    [[nodiscard]] const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// The Vec3 counterpart of SymmetricColorOutput, with the same demands on Derived; the two stay
// apart because their base nodes have different virtual slots.
template <typename Derived>
class SymmetricVec3Output : public Vec3Node {
public:
    [[nodiscard]] V3 calcVec3(ShaderContext& context) const override { return self().evaluate(context, false); }
    [[nodiscard]] V3 calcVec3Secondary(ShaderContext& context) const override { return self().evaluate(context, true); }
    [[nodiscard]] V3 minVec3() const override { return self().bound(BoundSide::Lower); }
    [[nodiscard]] V3 maxVec3() const override { return self().bound(BoundSide::Upper); }

private:
    [[nodiscard]] const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// ------------------------------------------------------------ plusMinusAverage

float elementValue(const ShaderNode& e, ShaderContext& c, float*) { return e.calcFloat(c); }
// The unnamed pointer parameter only selects the overload by value type. Callers pass a null T*,
// and it is never dereferenced.
Vec2<float> elementValue(const ShaderNode& e, ShaderContext& c, Vec2<float>*) { return e.evalVec2(c); }
V3 elementValue(const ShaderNode& e, ShaderContext& c, V3*) { return e.evalVec3(c); }
// Same overload selection as elementValue, but for a bound: Lower reads the element's minimum, and
// the other side its maximum.
float elementBound(const ShaderNode& e, BoundSide s, float*) { return s == BoundSide::Lower ? e.minFloat() : e.maxFloat(); }
Vec2<float> elementBound(const ShaderNode& e, BoundSide s, Vec2<float>*) {
    return s == BoundSide::Lower ? e.minVec2() : e.maxVec2();
}
V3 elementBound(const ShaderNode& e, BoundSide s, V3*) { return s == BoundSide::Lower ? e.minVec3() : e.maxVec3(); }

// Adds, subtracts or averages the elements of one array input. Base supplies the output slots to
// override, T is the value accumulated and ElementType the array's element type; the three have to
// describe the same kind of value. T{} must be zero, since every result starts from it.
template <typename Base, typename T, int32_t ElementType>
class PlusMinusAverageOutput : public Base {
public:
    explicit PlusMinusAverageOutput(const char* arrayName) : arrayName(arrayName) {}

    [[nodiscard]] bool init(ShaderBlock& block) override {
        // Starting from an empty list keeps a repeated init from appending the elements a second
        // time and skewing the average.
        elements.clear();
        reciprocalCount = 0.0f;
        operation = ShaderNode::linkIntInput("operation", block);
        if (!operation) return false;
        // The cast gives null both when the link fails and when the linked node is not an array,
        // so the one test below covers the two cases.
        const auto* array =
            dynamic_cast<const ArrayNode*>(ShaderNode::linkInput(arrayName, ShaderType::makeArray(ElementType), block));
        if (!array) return false;
        // The element pointers and the count are taken once here, so sampling does not go back to
        // the array node.
        for (size_t i = 0; i < array->size(); ++i) elements.push_back(array->getElement(i));
        // An empty list averages to zero rather than 0 * (1 / 0).
        if (!elements.empty()) reciprocalCount = 1.0f / static_cast<float>(elements.size());
        return true;
    }

protected:
    [[nodiscard]] T value(ShaderContext& context) const {
        T result{};
        // The operation is read once per sample, so a connected operation may change from one
        // sample to the next while the element list stays fixed.
        const int op = operation->calcInt(context);
        switch (op) {
        case 1:
        case 3:
            // Sum and average share this loop; the average then scales by the stored reciprocal.
            // Elements 1, 2, 3 and 6 add up to 12, and 12 * 0.25 gives 3.
            for (const ShaderNode* e : elements) result += elementValue(*e, context, static_cast<T*>(nullptr));
            if (op == 3) result *= reciprocalCount;
            break;
        case 2:
            // front() on an empty vector is undefined, so an empty list leaves here with the zero
            // result.
            if (elements.empty()) break;
            // The first element enters with a plus sign and the rest are taken away from it: 10, 3
            // and 2 give 5. A single element comes back unchanged.
            result = elementValue(*elements.front(), context, static_cast<T*>(nullptr));
            for (size_t i = 1; i < elements.size(); ++i)
                result -= elementValue(*elements[i], context, static_cast<T*>(nullptr));
            break;
        default: break;
        }
        return result;
    }

    // Operations other than 1 to 3, and an empty list, always give zero, so
    // their bounds are zero too.
    [[nodiscard]] T bound(BoundSide side) const {
        T result{};
        const int op = intOnZeroContext(*operation);
        if (elements.empty() || op < 1 || op > 3) return result;
        // A difference is smallest when the first element is small and the others are large, so
        // the others use the opposite side. With a first element in [1, 2] and a second in [0.5,
        // 1], the lower bound is 1 - 1 = 0 and the upper 2 - 0.5 = 1.5.
        if (op == 2) {
            result = elementBound(*elements.front(), side, static_cast<T*>(nullptr));
            for (size_t i = 1; i < elements.size(); ++i)
                result -= elementBound(*elements[i], opposite(side), static_cast<T*>(nullptr));
            return result;
        }
        // Sums grow with every element, so all of them contribute the same side; the reciprocal is
        // positive and keeps that order for the average.
        for (const ShaderNode* e : elements) result += elementBound(*e, side, static_cast<T*>(nullptr));
        if (op == 3) result *= reciprocalCount;
        return result;
    }

private:
    // Only the pointer is stored, so the name must outlive the node; the derived classes pass
    // string literals, which do.
    const char* arrayName;
    ShaderNode* operation = nullptr;
    std::vector<ShaderNode*> elements; // borrowed from the block's array input
    // Stays 0 for an empty list, otherwise 1 / element count; it is used by operation 3 alone.
    float reciprocalCount = 0.0f;
};

} // namespace

// The scalar form: the shared template does the work, and this class only connects value() and
// bound() to the float slots and names the array to read.
class VexaPlusMinusAverage::Output1DNode : public PlusMinusAverageOutput<FloatNode, float, ShaderTypeFloat> {
public:
    Output1DNode() : PlusMinusAverageOutput("input1D") {}
    [[nodiscard]] float calcFloat(ShaderContext& context) const override { return value(context); }
    [[nodiscard]] float minFloat() const override { return bound(BoundSide::Lower); }
    [[nodiscard]] float maxFloat() const override { return bound(BoundSide::Upper); }
};

// The two-component form of the same arithmetic, reading its own array, so its element count and
// average are independent of the other outputs.
class VexaPlusMinusAverage::Output2DNode : public PlusMinusAverageOutput<Vec2Node, Vec2<float>, ShaderTypeVec2> {
public:
    Output2DNode() : PlusMinusAverageOutput("input2D") {}
    [[nodiscard]] Vec2<float> calcVec2(ShaderContext& context) const override { return value(context); }
    [[nodiscard]] Vec2<float> minVec2() const override { return bound(BoundSide::Lower); }
    [[nodiscard]] Vec2<float> maxVec2() const override { return bound(BoundSide::Upper); }
};

// The three-component form; like its siblings it links "operation" for itself, so the outputs
// share the setting but no state.
class VexaPlusMinusAverage::Output3DNode : public PlusMinusAverageOutput<Vec3Node, V3, ShaderTypeVec3> {
public:
    Output3DNode() : PlusMinusAverageOutput("input3D") {}
    [[nodiscard]] V3 calcVec3(ShaderContext& context) const override { return value(context); }
    [[nodiscard]] V3 minVec3() const override { return bound(BoundSide::Lower); }
    [[nodiscard]] V3 maxVec3() const override { return bound(BoundSide::Upper); }
};

// All three outputs are added whatever the operation or the arrays in use. Each one links its
// inputs in its own init, so one output failing to link does not stop another from linking.
VexaPlusMinusAverage::VexaPlusMinusAverage(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("output1D", std::make_unique<Output1DNode>());
    addNode("output2D", std::make_unique<Output2DNode>());
    addNode("output3D", std::make_unique<Output3DNode>());
}

// ------------------------------------------------------------ multiplyDivide

class VexaMultiplyDivide::OutputNode : public Vec3Node {
public:
    // Links the inputs and settles how the operation is read. A constant operation does not depend
    // on the sample, so it is evaluated once on a zero context and kept; a connected one is marked
    // to be read for each sample.
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(operation = linkIntInput("operation", block))) return false;
        if (!(input1 = linkVec3Input("input1", block))) return false;
        if (!(input2 = linkVec3Input("input2", block))) return false;
        if (operation->isConstant()) {
            ShaderContext zero = ShaderContext::makeZeroContext();
            cachedOperation = operation->calcInt(zero);
        } else {
            cachedOperation = kPerSample;
        }
        return true;
    }
    [[nodiscard]] V3 calcVec3(ShaderContext& context) const override {
        // The cached value spares a virtual call per sample. Reading the input again would give
        // the same number for a constant operation, so the cache changes the cost and not the
        // result.
        const int op = cachedOperation == kPerSample ? operation->calcInt(context) : cachedOperation;
        return multiplyDivide(op, input1->evalVec3(context), input2->evalVec3(context));
    }
    // Takes the operation straight from its input instead of the cache, and both operands from
    // their Secondary readers.
    [[nodiscard]] V3 calcVec3Secondary(ShaderContext& context) const override {
        const int op = operation->calcInt(context);
        return multiplyDivide(op, input1->evalVec3Secondary(context), input2->evalVec3Secondary(context));
    }
    [[nodiscard]] V3 minVec3() const override { return bound(BoundSide::Lower); }
    [[nodiscard]] V3 maxVec3() const override { return bound(BoundSide::Upper); }

private:
    // Marks an operation that must be read per sample. It lies outside the 1 to 3 that
    // multiplyDivide acts on, so a constant operation that happens to be 4 is merely read again
    // each time and still returns input1.
    static constexpr int kPerSample = 4;

    // The divisor's bound is taken from the other side.
    [[nodiscard]] V3 bound(BoundSide side) const {
        const int op = intOnZeroContext(*operation);
        const V3 a = vec3Bound(*input1, side);
        // Mirrors the default case of multiplyDivide: an unknown operation passes input1 through,
        // so its bound is input1's bound and input2 is not consulted.
        if (op < 1 || op > 3) return a;
        // Dividing by more gives less for positive ranges: with input1 in [2, 4] and input2 in [1,
        // 2], the lower bound is 2 / 2 = 1 and the upper 4 / 1 = 4.
        return multiplyDivide(op, a, vec3Bound(*input2, op == 2 ? opposite(side) : side));
    }

    ShaderNode* operation = nullptr;
    ShaderNode* input1 = nullptr;
    ShaderNode* input2 = nullptr;
    int cachedOperation = kPerSample;
};

VexaMultiplyDivide::VexaMultiplyDivide(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("output", std::make_unique<OutputNode>());
}

// ------------------------------------------------------------ reverse

class VexaReverse::OutputNode : public SymmetricVec3Output<VexaReverse::OutputNode> {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override { return (input = linkVec3Input("input", block)) != nullptr; }
    [[nodiscard]] V3 evaluate(ShaderContext& context, bool secondary) const {
        return V3(1, 1, 1) - vec3Input(*input, context, secondary);
    }
    // Subtracting from 1 turns the range round, so the lower bound comes from the input's upper
    // one: an input in [0.2, 0.7] gives [0.3, 0.8].
    [[nodiscard]] V3 bound(BoundSide side) const { return V3(1, 1, 1) - vec3Bound(*input, opposite(side)); }

private:
    ShaderNode* input = nullptr;
};

VexaReverse::VexaReverse(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("output", std::make_unique<OutputNode>());
}

// ------------------------------------------------------------ clamp

namespace {

// NaN and values below the minimum take the minimum, so min above max
// gives max only to values that reach min.
float clampChannel(float v, float lo, float hi) {
    // Written as a negated >= because a comparison with NaN is false, which sends NaN to lo as
    // well. With lo 0.8 and hi 0.2, a value of 0.5 gives 0.8 and a value of 0.9 gives 0.2.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// Only red, green and blue are limited; alpha is copied from v, and the alphas of lo and hi are
// ignored.
Color clampColor(const Color& v, const Color& lo, const Color& hi) {
    return Color(clampChannel(v.r, lo.r, hi.r), clampChannel(v.g, lo.g, hi.g), clampChannel(v.b, lo.b, hi.b), v.a);
}

} // namespace

// Clamps a colour between two colour inputs that may themselves be connected, so both limits are
// evaluated for each sample and can vary over a surface.
class VexaClamp::OutputNode : public SymmetricColorOutput<VexaClamp::OutputNode> {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(input = linkColorInput("input", block))) return false;
        if (!(minimum = linkColorInput("min", block))) return false;
        return (maximum = linkColorInput("max", block)) != nullptr;
    }
    [[nodiscard]] Color evaluate(ShaderContext& context, bool secondary) const {
        const Color lo = colorInput(*minimum, context, secondary);
        const Color hi = colorInput(*maximum, context, secondary);
        return clampColor(colorInput(*input, context, secondary), lo, hi);
    }
    [[nodiscard]] Color bound(BoundSide side) const {
        // Clamping never decreases when the value or either limit increases, so all three inputs
        // use the same side.
        return clampColor(colorBound(*input, side), colorBound(*minimum, side), colorBound(*maximum, side));
    }

private:
    ShaderNode* input = nullptr;
    ShaderNode* minimum = nullptr;
    ShaderNode* maximum = nullptr;
};

VexaClamp::VexaClamp(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("output", std::make_unique<OutputNode>());
}

// ------------------------------------------------------------ setRange

class VexaSetRange::OutputNode : public SymmetricVec3Output<VexaSetRange::OutputNode> {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        // The order of these names fixes the indices that setRange uses: 0 value, 1 min, 2 max, 3
        // oldMin, 4 oldMax. Reordering them means changing the formula too.
        static constexpr const char* kNames[] = {"value", "min", "max", "oldMin", "oldMax"};
        for (size_t i = 0; i < 5; ++i) {
            if (!(inputs[i] = linkVec3Input(kNames[i], block))) return false;
        }
        return true;
    }
    [[nodiscard]] V3 evaluate(ShaderContext& context, bool secondary) const {
        V3 v[5];
        for (size_t i = 0; i < 5; ++i) v[i] = vec3Input(*inputs[i], context, secondary);
        return setRange(v);
    }
    [[nodiscard]] V3 bound(BoundSide side) const {
        V3 v[5];
        for (size_t i = 0; i < 5; ++i) v[i] = vec3Bound(*inputs[i], side);
        return setRange(v);
    }

private:
    // No guard against oldMax == oldMin: the division gives what floats give.
    static V3 setRange(const V3 (&v)[5]) {
        // Finds where the value lies between oldMin and oldMax and places it at the same fraction
        // between min and max. Value 5 in the old range 0 to 10 with a new range 2 to 4 gives 5 /
        // 10 * 2 + 2 = 3. Nothing is clamped, so value 15 gives 5.
        const auto channel = [&](uint16_t i) {
            return (v[0][i] - v[3][i]) / (v[4][i] - v[3][i]) * (v[2][i] - v[1][i]) + v[1][i];
        };
        return V3(channel(0), channel(1), channel(2));
    }

    ShaderNode* inputs[5] = {}; // value, min, max, oldMin, oldMax
};

VexaSetRange::VexaSetRange(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outValue", std::make_unique<OutputNode>());
}

// ------------------------------------------------------------ condition

namespace {

// With a NaN term, "equal", "less than" and "less or equal" hold and the
// others do not; -1 for operations outside 0 to 5.
int compare(int operation, float a, float b) {
    // Must come before the ordinary comparisons: in floating point, NaN makes every one of them
    // false except !=, so operations 0, 1, 4 and 5 would give the opposite answer.
    if (std::isnan(a) || std::isnan(b)) {
        switch (operation) {
        case 0:
        case 4:
        case 5: return 1;
        case 1:
        case 2:
        case 3: return 0;
        default: return -1;
        }
    }
    // The comparison results convert to 1 or 0, which leaves -1 free to report an unknown
    // operation through the same int.
    switch (operation) {
    case 0: return a == b;
    case 1: return a != b;
    case 2: return a > b;
    case 3: return a >= b;
    case 4: return a < b;
    case 5: return a <= b;
    default: return -1;
    }
}

Color channelMin(const Color& a, const Color& b) {
    return Color(std::min(a.r, b.r), std::min(a.g, b.g), std::min(a.b, b.b), std::min(a.a, b.a));
}
Color channelMax(const Color& a, const Color& b) {
    return Color(std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b), std::max(a.a, b.a));
}
// Widens towards the requested side, channel by channel and alpha included, so the result may mix
// channels from both colours.
Color channelExtreme(const Color& a, const Color& b, BoundSide side) {
    return side == BoundSide::Lower ? channelMin(a, b) : channelMax(a, b);
}

} // namespace

// Picks one of two colours by comparing two floats. The choice is made per sample, with the
// Secondary versions of the terms and colours when asked; the operation is read the same way for
// both.
class VexaCondition::OutputNode : public SymmetricColorOutput<VexaCondition::OutputNode> {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(firstTerm = linkFloatInput("firstTerm", block))) return false;
        if (!(secondTerm = linkFloatInput("secondTerm", block))) return false;
        if (!(operation = linkIntInput("operation", block))) return false;
        if (!(colorIfTrue = linkVec3Input("colorIfTrue", block))) return false;
        return (colorIfFalse = linkVec3Input("colorIfFalse", block)) != nullptr;
    }
    // Both colours are evaluated whatever the comparison gives.
    [[nodiscard]] Color evaluate(ShaderContext& context, bool secondary) const {
        const float a = floatInput(*firstTerm, context, secondary);
        const float b = floatInput(*secondTerm, context, secondary);
        const int op = operation->calcInt(context);
        const Color ifTrue = secondary ? colorIfTrue->evalColorSecondary(context) : colorIfTrue->calcColor(context);
        const Color ifFalse = secondary ? colorIfFalse->evalColorSecondary(context) : colorIfFalse->calcColor(context);
        // An unknown operation yields -1, lands in the default case and gives black rather than
        // either input colour.
        switch (compare(op, a, b)) {
        case 1: return ifTrue;
        case 0: return ifFalse;
        default: return colorBlack;
        }
    }
    [[nodiscard]] Color bound(BoundSide side) const {
        // The comparison is not consulted, since either colour may be chosen. With a true colour
        // in [0.2, 0.4] and a false one in [0.1, 0.3], a channel gets the bounds 0.1 and 0.4.
        return channelExtreme(colorBound(*colorIfTrue, side), colorBound(*colorIfFalse, side), side);
    }

private:
    ShaderNode* firstTerm = nullptr;
    ShaderNode* secondTerm = nullptr;
    ShaderNode* operation = nullptr;
    ShaderNode* colorIfTrue = nullptr;
    ShaderNode* colorIfFalse = nullptr;
};

VexaCondition::VexaCondition(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outColor", std::make_unique<OutputNode>());
}

// ------------------------------------------------------------ contrast

namespace {

// The host's curve constant, kept as it is rather than ln 0.5.
constexpr float kContrastLog = -0.6931f;

// Bends a value around the bias, which maps to 0.5. With bias 0.5 and contrast 2 the exponent is
// about 2, so 0.25 gives 0.5 * 0.5^2 = 0.125 and 0.75 gives 1 - 0.5 * 0.5^2 = 0.875.
float contrastChannel(float v, float c, float b) {
    // An unusable bias would make the logarithm infinite or undefined.
    const float bias = (b > 0.0f && b < 1.0f) ? b : 0.001f;
    // Zero, negative and NaN values all end here, so the powers below never see a base at or under
    // zero from v / bias.
    if (!(v > 0.0f)) return 0.0f;
    // The bias is strictly between 0 and 1, so its logarithm is negative; divided into the
    // negative constant it gives a positive exponent for positive contrast.
    const float lnBias = std::log(bias);
    // Above the bias the curve is measured down from 1. The factor (1 / bias - 1) gives both
    // halves the same slope where they meet at 0.5. At a contrast within 0.001 of 1 the lower
    // formula serves the whole range: with bias 0.25 it takes 1 to about 0.5 * 4^0.5 = 1.
    if (v > bias && std::fabs(c - 1.0f) >= 0.001f)
        return 1.0f - 0.5f * std::pow((1.0f - v) / (1.0f - bias), (1.0f / bias - 1.0f) * c * kContrastLog / lnBias);
    return 0.5f * std::pow(v / bias, c * kContrastLog / lnBias);
}

} // namespace

class VexaContrast::OutputNode : public Vec3Node {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(value = linkVec3Input("value", block))) return false;
        if (!(contrast = linkVec3Input("contrast", block))) return false;
        return (bias = linkVec3Input("bias", block)) != nullptr;
    }
    [[nodiscard]] V3 calcVec3(ShaderContext& context) const override {
        const V3 v = value->evalVec3(context);
        const V3 c = contrast->evalVec3(context);
        const V3 b = bias->evalVec3(context);
        return V3(contrastChannel(v.x, c.x, b.x), contrastChannel(v.y, c.y, b.y), contrastChannel(v.z, c.z, b.z));
    }
    // Secondary rays get a cheap linear curve through (bias, 0.5).
    [[nodiscard]] V3 calcVec3Secondary(ShaderContext& context) const override {
        const V3 v = value->evalVec3Secondary(context);
        const V3 c = contrast->evalVec3Secondary(context);
        const V3 b = bias->evalVec3Secondary(context);
        // Equals 0.5 + c * (v - b): with bias 0.5 and contrast 2, a value of 0.75 gives 1, where
        // the full curve gives about 0.875. The result is not limited to [0, 1].
        const auto channel = [&](uint16_t i) { return 0.5f - b[i] * c[i] + v[i] * c[i]; };
        return V3(channel(0), channel(1), channel(2));
    }
    [[nodiscard]] V3 minVec3() const override { return bound(BoundSide::Lower); }
    [[nodiscard]] V3 maxVec3() const override { return bound(BoundSide::Upper); }

private:
    // The linear curve's bounds; the contrast always contributes its upper
    // bound.
    [[nodiscard]] V3 bound(BoundSide side) const {
        // The bias is subtracted, so it comes from the opposite side. A value in [0, 1], bias 0.5
        // and contrast of at most 2 give -0.5 and 1.5.
        const V3 v = vec3Bound(*value, side);
        const V3 c = vec3Bound(*contrast, BoundSide::Upper);
        const V3 b = vec3Bound(*bias, opposite(side));
        const auto channel = [&](uint16_t i) { return 0.5f - b[i] * c[i] + c[i] * v[i]; };
        return V3(channel(0), channel(1), channel(2));
    }

    ShaderNode* value = nullptr;
    ShaderNode* contrast = nullptr;
    ShaderNode* bias = nullptr;
};

VexaContrast::VexaContrast(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("outValue", std::make_unique<OutputNode>());
}

// ------------------------------------------------------------ gammaCorrect

namespace {

// Negative (or NaN) values lift to 0 and gammas below 0.1 to 0.1, so the
// power stays defined.
float gammaChannel(float v, float g) {
    // Both tests are phrased so that NaN fails them and takes the fallback. The exponent is
    // therefore at most about 10: gamma 0 counts as 0.1, while 0.25 with gamma 2 gives 0.25^0.5 =
    // 0.5.
    const float value = v >= 0.0f ? v : 0.0f;
    const float gamma = g >= 0.1f ? g : 0.1f;
    return std::pow(value, 1.0f / gamma);
}

// Alpha is always set to 1, whatever the alpha of the value or of the gamma input.
Color gammaColor(const Color& v, const Color& g) {
    return Color(gammaChannel(v.r, g.r), gammaChannel(v.g, g.g), gammaChannel(v.b, g.b), 1.0f);
}

} // namespace

// Reads gamma as a colour, so red, green and blue can each have their own exponent.
class VexaGammaCorrect::OutputNode : public SymmetricColorOutput<VexaGammaCorrect::OutputNode> {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(value = linkColorInput("value", block))) return false;
        return (gamma = linkColorInput("gamma", block)) != nullptr;
    }
    [[nodiscard]] Color evaluate(ShaderContext& context, bool secondary) const {
        const Color v = colorInput(*value, context, secondary);
        return gammaColor(v, colorInput(*gamma, context, secondary));
    }
    // The gamma's bound is taken from the other side.
    [[nodiscard]] Color bound(BoundSide side) const {
        return gammaColor(colorBound(*value, side), colorBound(*gamma, opposite(side)));
    }

private:
    ShaderNode* value = nullptr;
    ShaderNode* gamma = nullptr;
};

VexaGammaCorrect::VexaGammaCorrect(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("outValue", std::make_unique<OutputNode>());
}

// ------------------------------------------------------------ blendColors

namespace {

// Not clamped: a blender outside [0, 1] extrapolates, alpha included.
Color blend(const Color& c1, const Color& c2, float b) { return colorAdd(colorScale(c1, b), colorScale(c2, 1.0f - b)); }

} // namespace

// Mixes two colours with the blender as the weight of color1: 0.25 gives a quarter of color1 and
// three quarters of color2, 1 gives color1 alone and 0 gives color2 alone.
class VexaBlendColors::OutputNode : public SymmetricColorOutput<VexaBlendColors::OutputNode> {
public:
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(color1 = linkColorInput("color1", block))) return false;
        if (!(color2 = linkColorInput("color2", block))) return false;
        return (blender = linkFloatInput("blender", block)) != nullptr;
    }
    [[nodiscard]] Color evaluate(ShaderContext& context, bool secondary) const {
        const Color c1 = colorInput(*color1, context, secondary);
        const Color c2 = colorInput(*color2, context, secondary);
        return blend(c1, c2, floatInput(*blender, context, secondary));
    }
    [[nodiscard]] Color bound(BoundSide side) const {
        const Color c1 = colorBound(*color1, side);
        const Color c2 = colorBound(*color2, side);
        // A constant blender has one known weight, so the bounds are blended with it: channels in
        // [0.2, 0.4] and [0.5, 0.8] at 0.25 give 0.425 and 0.7. With a varying blender the outer
        // values of the two colours are taken, here 0.2 and 0.8.
        if (blender->isConstant()) return blend(c1, c2, floatOnZeroContext(*blender));
        return channelExtreme(c1, c2, side);
    }

private:
    ShaderNode* color1 = nullptr;
    ShaderNode* color2 = nullptr;
    ShaderNode* blender = nullptr;
};

VexaBlendColors::VexaBlendColors(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("output", std::make_unique<OutputNode>());
}

// ------------------------------------------------------------ vectorProduct

class VexaVectorProduct::OutputNode : public Vec3Node {
public:
    // Every input is required, even those the current operation does not use, because the
    // operation may be connected and differ between samples.
    [[nodiscard]] bool init(ShaderBlock& block) override {
        if (!(input1 = linkVec3Input("input1", block))) return false;
        if (!(input2 = linkVec3Input("input2", block))) return false;
        if (!(normalizeOutput = linkBoolInput("normalizeOutput", block))) return false;
        if (!(operation = linkIntInput("operation", block))) return false;
        return (matrix = linkMatrixInput("matrix", block)) != nullptr;
    }
    // The bounds stay unbounded, and the Secondary slot is this one.
    [[nodiscard]] V3 calcVec3(ShaderContext& context) const override {
        const bool normalize = normalizeOutput->calcBool(context);
        const V3 a = input1->evalVec3(context);
        const V3 b = input2->evalVec3(context);
        V3 result;
        // Operations 0, 2, 3 and 4 produce a vector and go on to the shared normalisation; the dot
        // product and the unknown case return early and skip it. The matrix is evaluated only for
        // 3 and 4.
        switch (operation->calcInt(context)) {
        case 0: result = a; break;
        case 1: {
            // The clamped dot product is the answer itself, not a direction.
            float d = a.dot(b);
            if (normalize) {
                // Here normalising means limiting to [-1, 1]; the input vectors are not scaled.
                // (2, 0, 0) and (3, 0, 0) have the dot product 6, which becomes 1.
                if (d > 1.0f) d = 1.0f;
                // The negated comparison also catches NaN, which becomes -1; without normalisation
                // NaN is passed on.
                if (!(d >= -1.0f)) d = -1.0f;
            }
            // The scalar fills all three components, so whichever one a connection reads holds the
            // dot product.
            return V3(d, d, d);
        }
        case 2: result = vec3Cross(a, b); break;
        case 3: result = mtx4TransformVector(matrix->evalMatrix(context), a); break;
        case 4: result = mtx4TransformPoint(matrix->evalMatrix(context), a); break;
        // An unknown operation writes zero rather than leaving the caller's
        // value undefined.
        default: return V3(0, 0, 0);
        }
        if (normalize) vec3Normalize(result);
        return result;
    }

private:
    ShaderNode* input1 = nullptr;
    ShaderNode* input2 = nullptr;
    ShaderNode* normalizeOutput = nullptr;
    ShaderNode* operation = nullptr;
    ShaderNode* matrix = nullptr;
};

VexaVectorProduct::VexaVectorProduct(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("output", std::make_unique<OutputNode>());
}

} // namespace kx

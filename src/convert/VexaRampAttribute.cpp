/*
 * Evaluates host ramps by linking three parallel node lists, gathering them into entries sorted by
 * position and interpolating between neighbours. link fills the lists and calls precompute, which
 * stores a ready table if every node is constant; evaluation then searches that table, or gathers
 * and sorts a fresh local list for each sample. Evaluation writes no member of the ramp, so
 * concurrent samples can share it. The bound functions read the value nodes directly and ignore
 * positions and interpolation.
 */
#include "convert/VexaRampAttribute.h"

#include "convert/CompoundArrayInput.h"
#include "raytrace/ShaderContext.h"
#include "shading/ShaderBlock.h"
#include "shading/StructuralNodes.h"
#include "shading/interfaces/ShaderType.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kx {

namespace {

template <typename T>
constexpr int32_t kValueTypeId = ShaderTypeFloat;
template <>
constexpr int32_t kValueTypeId<Color> = ShaderTypeColor;

// The unnamed pointer carries no data; its type alone selects the float or the colour overload,
// since the node does not reveal T.
float valueOf(const ShaderNode& node, ShaderContext& context, bool secondary, float*) {
    return secondary ? node.calcFloatSecondary(context) : node.calcFloat(context);
}
Color valueOf(const ShaderNode& node, ShaderContext& context, bool secondary, Color*) {
    return secondary ? node.calcColorSecondary(context) : node.calcColor(context);
}

float blend(float a, float b, float s) { return (1.0f - s) * a + s * b; }
Color blend(const Color& a, const Color& b, float s) {
    return Color(blend(a.r, b.r, s), blend(a.g, b.g, s), blend(a.b, b.b, s), blend(a.a, b.a, s));
}

template <typename Entry>
void sortByPosition(std::vector<Entry>& list) {
    // std::sort is not stable, so entries that share a position may end up in either order.
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.position < b.position; });
}

} // namespace

template <typename T>
bool VexaRampAttributeT<T>::link(const std::string& name, ShaderBlock& block) {
    // Linking into locals leaves the ramp's earlier lists and table untouched when it fails.
    std::vector<ShaderNode*> linkedPositions, linkedValues, linkedInterpolations;
    if (!linkCompoundArray(name, {ShaderTypeFloat, kValueTypeId<T>, ShaderTypeInt}, block,
                           {&linkedPositions, &linkedValues, &linkedInterpolations}))
        return false;
    positions = std::move(linkedPositions);
    values = std::move(linkedValues);
    interpolations = std::move(linkedInterpolations);
    return precompute();
}

template <typename T>
bool VexaRampAttributeT<T>::precompute() {
    // Without entries the loop never runs: the ramp counts as constant with an empty table, and
    // lookup gives zero.
    constant = true;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (!positions[i]->isConstant() || !values[i]->isConstant() || !interpolations[i]->isConstant()) {
            constant = false;
            break;
        }
    }
    // Rebuilt rather than appended to, so that preparing twice keeps one copy.
    entries.clear();
    if (constant) {
        // Constant nodes need nothing from a sample, so a zero context is enough to read them.
        ShaderContext zero = ShaderContext::makeZeroContext();
        entries = collect(zero, false);
    }
    return true;
}

template <typename T>
std::vector<RampEntryT<T>> VexaRampAttributeT<T>::collect(ShaderContext& context, bool secondary) const {
    std::vector<Entry> list(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        Entry& e = list[i];
        e.interpolation =
            secondary ? interpolations[i]->calcIntSecondary(context) : interpolations[i]->calcInt(context);
        e.value = valueOf(*values[i], context, secondary, static_cast<T*>(nullptr));
        e.position = secondary ? positions[i]->calcFloatSecondary(context) : positions[i]->calcFloat(context);
    }
    sortByPosition(list);
    return list;
}

template <typename T>
T VexaRampAttributeT<T>::evaluate(float x, ShaderContext& context) const {
    if (constant) return lookup(entries, x);
    return lookup(collect(context, false), x);
}

template <typename T>
T VexaRampAttributeT<T>::evaluateSecondary(float x, ShaderContext& context) const {
    if (constant) return lookup(entries, x);
    return lookup(collect(context, true), x);
}

template <typename T>
T VexaRampAttributeT<T>::lookup(const std::vector<Entry>& sorted, float x) {
    // A host ramp without elements has nothing to give but zero.
    if (sorted.empty()) return T{};
    // Negated so that a NaN x also stops here and takes the first value, as does an x before the
    // first entry.
    if (!(x >= sorted.front().position)) return sorted.front().value;
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        const Entry& a = sorted[i];
        const Entry& b = sorted[i + 1];
        // An x equal to b.position moves on, so a position belongs to the segment it starts: with
        // positions 0, 0.5 and 1, x = 0.5 uses the second segment with t = 0.
        if (!(x < b.position)) continue;
        // Reached through a skipped segment, a segment may have no width: it
        // starts at its first value instead of dividing by zero.
        const float width = b.position - a.position;
        const float t = width > 0.0f ? (x - a.position) / width : 0.0f;
        switch (a.interpolation) {
        case 0: return a.value;
        case 1: return blend(a.value, b.value, t);
        case 2:
        case 3: {
            // Half a cosine wave turns t into an eased weight with flat ends: t = 0 gives 0, 0.5
            // gives 0.5, and 0.25 gives (cos(1.25 pi) + 1) / 2, about 0.146.
            const float s = (std::cos(static_cast<float>((static_cast<double>(t) + 1.0) * M_PI)) + 1.0f) / 2.0f;
            return blend(a.value, b.value, s);
        }
        default: break; // an unknown code hands the point to the next segment
        }
    }
    // Reached when x is at or past the last position, when there is a single entry, or when
    // unknown codes skipped the remaining segments.
    return sorted.back().value;
}

template class VexaRampAttributeT<float>;
template class VexaRampAttributeT<Color>;

namespace {

constexpr float kLargest = 3.4028235e38f;

void takeMax(float& running, float v) {
    if (v > running) running = v;
}
// Written so that NaN replaces the running minimum, and any value replaces
// a NaN one.
void takeMin(float& running, float v) {
    if (!(v >= running)) running = v;
}

template <typename Take>
Color colorEntryBound(const VexaColorRampAttribute& ramp, float start, Take take) {
    ShaderContext zero = ShaderContext::makeZeroContext();
    Color result(start, start, start, 1.0f);
    for (const ShaderNode* node : ramp.getValueNodes()) {
        const Color c = node->calcColor(zero);
        take(result.r, c.r);
        take(result.g, c.g);
        take(result.b, c.b);
    }
    return result;
}

template <typename Take>
float floatEntryBound(const VexaFloatRampAttribute& ramp, float start, Take take) {
    ShaderContext zero = ShaderContext::makeZeroContext();
    float result = start;
    for (const ShaderNode* node : ramp.getValueNodes()) take(result, node->calcFloat(zero));
    return result;
}

} // namespace

// Without entries the starting bound itself comes back, here -3.4028235e38.
float maxRampEntryValue(const VexaFloatRampAttribute& ramp) { return floatEntryBound(ramp, -kLargest, takeMax); }
float minRampEntryValue(const VexaFloatRampAttribute& ramp) { return floatEntryBound(ramp, kLargest, takeMin); }
Color maxRampEntryColor(const VexaColorRampAttribute& ramp) { return colorEntryBound(ramp, -kLargest, takeMax); }
Color minRampEntryColor(const VexaColorRampAttribute& ramp) { return colorEntryBound(ramp, kLargest, takeMin); }

} // namespace kx

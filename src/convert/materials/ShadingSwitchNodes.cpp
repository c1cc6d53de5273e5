/*
 * Gives each connected shape its own input value by looking up which shape a ray has hit. init
 * asks the host for the shapes connected to the node, in a fixed order of types, and pairs them by
 * position with the elements of the input array in the map `entries`. While shading, chosen finds
 * the hit instance's name in that map or falls back to the default input, and pick evaluates the
 * node it returns. bound covers all the candidates, because the choice is not known before the
 * hit. One template serves float, two- and three-component values.
 */
#include "convert/materials/ShadingSwitchNodes.h"

#include "convert/materials/UtilityBounds.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/hit/Intersection.h"
#include "scene/Instance.h"
#include "shading/ShaderBlock.h"
#include "shading/StructuralNodes.h"
#include "vexa/VexaHelpers.h"

#include <vexa/VGlobal.h>
#include <vexa/VTypes.h>

#include <algorithm>
#include <cfloat>
#include <memory>

namespace kx {

// Appends to `shapes` without clearing it, so calls for several types build one list. Returns
// false for an unsuitable node name or a failed command; an empty answer still counts as success.
bool listShapeConnections(const std::string& nodeName, const std::string& shapeType,
                          std::vector<std::string>& shapes) {
    // The name goes into a command: anything but a plain name could end it
    // and start another.
    if (!checkVelName(nodeName)) return false;
    VStringArray connected;
    if (!VGlobal::executeCommand(VString("listConnections -sh on -type " + shapeType + " " + nodeName + ".input"),
                                 connected, false, false))
        return false;
    for (unsigned i = 0; i < connected.length(); ++i) {
        const std::string shape = connected[i].str();
        // The returned name goes into a second command, so it has to pass the same check; one that
        // does not is left out.
        if (!checkVelName(shape)) continue;
        VStringArray longName;
        // The long name is what gets stored. chosen later looks the hit instance's name up among
        // these strings, so both must use the same form.
        if (VGlobal::executeCommand(VString("ls -l " + shape), longName, false, false) && longName.length() > 0)
            shapes.push_back(longName[0].str());
    }
    return true;
}

namespace {

// The argument only selects the overload: init passes T{}, and its value is not read. linkDefault
// works the same way.
ShaderType valueType(float) { return ShaderType(ShaderTypeFloat); }
ShaderType valueType(Vec2<float>) { return ShaderType(ShaderTypeVec2); }
ShaderType valueType(Vec3<float>) { return ShaderType(ShaderTypeVec3); }

ShaderNode* linkDefault(ShaderBlock& block, float) { return ShaderNode::linkFloatInput("default", block); }
ShaderNode* linkDefault(ShaderBlock& block, Vec2<float>) { return ShaderNode::linkVec2Input("default", block); }
ShaderNode* linkDefault(ShaderBlock& block, Vec3<float>) { return ShaderNode::linkVec3Input("default", block); }

// Declared without a general body, so each value type needs its own specialisation.
template <typename T>
T evaluate(const ShaderNode& node, ShaderContext& context, bool secondary);
template <>
float evaluate<float>(const ShaderNode& node, ShaderContext& context, bool secondary) {
    return secondary ? node.calcFloatSecondary(context) : node.calcFloat(context);
}
template <>
Vec2<float> evaluate<Vec2<float>>(const ShaderNode& node, ShaderContext& context, bool secondary) {
    return secondary ? node.evalVec2Secondary(context) : node.evalVec2(context);
}
template <>
Vec3<float> evaluate<Vec3<float>>(const ShaderNode& node, ShaderContext& context, bool secondary) {
    return secondary ? node.evalVec3Secondary(context) : node.evalVec3(context);
}

// The library's bound convention (a constant bounds at its value): the
// elements and the default are mostly constants, whose own bounds are
// unbounded.
void widen(const ShaderNode& node, BoundSide side, float& bound) {
    const float b = floatBound(node, side);
    bound = side == BoundSide::Lower ? std::min(bound, b) : std::max(bound, b);
}
void widen(const ShaderNode& node, BoundSide side, Vec2<float>& bound) {
    const Vec2<float> b = vec2Bound(node, side);
    const auto pick = [side](float x, float y) { return side == BoundSide::Lower ? std::min(x, y) : std::max(x, y); };
    // Components are widened separately: the lower bound of (1, 5) and (3, 2) is (1, 2), a pair
    // that neither node need give.
    bound = Vec2<float>(pick(bound.x, b.x), pick(bound.y, b.y));
}
void widen(const ShaderNode& node, BoundSide side, Vec3<float>& bound) {
    const Vec3<float> b = vec3Bound(node, side);
    const auto pick = [side](float x, float y) { return side == BoundSide::Lower ? std::min(x, y) : std::max(x, y); };
    bound = Vec3<float>(pick(bound.x, b.x), pick(bound.y, b.y), pick(bound.z, b.z));
}

template <typename T>
T filled(float v) {
    if constexpr (std::is_same_v<T, float>) return v;
    else if constexpr (std::is_same_v<T, Vec2<float>>) return Vec2<float>(v, v);
    else return Vec3<float>(v, v, v);
}

} // namespace

template <typename T>
bool ShadingSwitchNode<T>::init(ShaderBlock& block) {
    ShaderType element = ShaderType::makeCompound();
    // The value must stay the first member, since it is fetched below as getMember(0). The second
    // is typed void and is not read.
    element.addMember(valueType(T{}));
    element.addMember(ShaderType(ShaderTypeVoid));
    ShaderNode* inputs = ShaderNode::linkInput("input", ShaderType::makeArrayOf(element), block);
    if (!inputs) return false;
    std::vector<std::string> shapes;
    // Meshes first, then subdivision and NURBS surfaces: the order in which
    // the elements are paired with the shapes.
    for (const char* type : {"mesh", "subdiv", "nurbsSurface"}) (void)listShapeConnections(block.getName(), type, shapes);
    const auto& array = static_cast<const ArrayNode&>(*inputs);
    // A surplus on either side is ignored: three elements and two shapes leave the third element
    // unused.
    const size_t paired = std::min(array.size(), shapes.size());
    for (size_t i = 0; i < paired; ++i) {
        const auto* compound = static_cast<const CompoundNode*>(array.getElement(i));
        // A shape listed twice keeps the later element, since the assignment overwrites the
        // earlier one.
        entries[shapes[i]] = compound->getMember(0);
    }
    // A default that cannot be linked fails init, so after success a fallback exists for shapes
    // without an entry.
    fallback = linkDefault(block, T{});
    return fallback != nullptr;
}

template <typename T>
const ShaderNode* ShadingSwitchNode<T>::chosen(const ShaderContext& context) const {
    const Intersection* hit = context.intersection;
    // Samples without a hit, or whose hit has no instance, take the default.
    if (hit && hit->instance) {
        const auto found = entries.find(hit->instance->getName());
        if (found != entries.end()) return found->second;
    }
    return fallback;
}

template <typename T>
T ShadingSwitchNode<T>::pick(ShaderContext& context, bool secondary) const {
    const ShaderNode* node = chosen(context);
    // A null node gives T{}, which is 0 for float, instead of being dereferenced.
    if (!node) return T{};
    return evaluate<T>(*node, context, secondary);
}

template <typename T>
T ShadingSwitchNode<T>::bound(BoundSide side) const {
    // Starting at the far end lets the first candidate replace the start value: the lower bound
    // begins at FLT_MAX, and min then takes a smaller bound.
    T bound = filled<T>(side == BoundSide::Lower ? FLT_MAX : -FLT_MAX);
    for (const auto& [name, node] : entries) widen(*node, side, bound);
    if (fallback) widen(*fallback, side, bound);
    return bound;
}

// The template's members are defined in this source, so other sources can link only the types
// instantiated here. A new type also needs overloads of valueType, linkDefault and widen, a case
// in filled and a specialisation of evaluate.
template class ShadingSwitchNode<float>;
template class ShadingSwitchNode<Vec2<float>>;
template class ShadingSwitchNode<Vec3<float>>;

VexaSingleSwitch::VexaSingleSwitch(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("output", std::make_unique<SwitchNode>());
}
VexaDoubleSwitch::VexaDoubleSwitch(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("output", std::make_unique<SwitchNode>());
}
VexaTripleSwitch::VexaTripleSwitch(const VFnDependencyNode& node, float gammaExponent)
    : VexaShaderBlock(node, gammaExponent) {
    addNode("output", std::make_unique<SwitchNode>());
}

} // namespace kx

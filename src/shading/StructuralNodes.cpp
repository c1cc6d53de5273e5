/*
 * Implements the shader nodes that pass values along rather than compute them: constants,
 * forwarding, picking or replacing one component, grouping members, and the bases for photon and
 * displacement shaders. At link time init looks up the nodes a node depends on by name in its
 * ShaderBlock; evaluation then hands the caller's context on to them. Nodes whose links may stay
 * empty test for that on each call and fall back to ShaderNode. Member lists get their nodes from
 * a channel through refresh instead, and that must run before prepare or isConstant can see the
 * members.
 */
#include "shading/StructuralNodes.h"

#include "shading/ShaderBlock.h"
#include "shading/ShaderChannel.h"

#include <cfloat>
#include <type_traits>

namespace kx {

namespace {

// Components by index; an index outside the value reads 0 and writes
// nothing, so a converter's bad index cannot reach past the value.
float component(const Color& c, int i) {
    // Color is read through its named fields, so it has its own overloads; being non-templates,
    // they win over the generic versions below for a Color argument.
    switch (i) {
    case 0: return c.r;
    case 1: return c.g;
    case 2: return c.b;
    case 3: return c.a;
    default: return 0.0f;
    }
}
void setComponent(Color& c, int i, float v) {
    switch (i) {
    case 0: c.r = v; break;
    case 1: c.g = v; break;
    case 2: c.b = v; break;
    case 3: c.a = v; break;
    default: break;
    }
}
// The component count is taken from the type's size, so V must hold nothing but floats: a Vec3
// gives 3, and index 3 reads 0. The test for i >= 0 has to come before the cast, which would turn
// -1 into 65535.
template <typename V>
float component(const V& v, int i) {
    return i >= 0 && i < static_cast<int>(sizeof(V) / sizeof(float)) ? v[static_cast<uint16_t>(i)] : 0.0f;
}
template <typename V>
void setComponent(V& v, int i, float value) {
    if (i >= 0 && i < static_cast<int>(sizeof(V) / sizeof(float))) v[static_cast<uint16_t>(i)] = value;
}

Vec3<float> rgbOf(const Color& c) { return Vec3<float>(c.r, c.g, c.b); }
// A Vec3 has no alpha, so the colour made from it gets alpha 0.
Color colorOf(const Vec3<float>& v) { return Color(v.x, v.y, v.z, 0.0f); }

// A node's value of type V (Color, Vec3 or Vec2), primary or secondary.
template <typename V>
V valueOf(const ShaderNode& node, ShaderContext& context, bool secondary) {
    // The last branch takes any type that is neither Color nor Vec3 as a Vec2, so supporting
    // another value type means adding a branch here.
    if constexpr (std::is_same_v<V, Color>)
        return secondary ? node.evalColorSecondary(context) : node.evalColor(context);
    else if constexpr (std::is_same_v<V, Vec3<float>>)
        return secondary ? node.evalVec3Secondary(context) : node.evalVec3(context);
    else
        return secondary ? node.evalVec2Secondary(context) : node.evalVec2(context);
}

// The base's value with component `index` replaced by the override's
// float, both read the same way (primary or secondary); base first.
template <typename V>
V overridden(const ShaderNode& base, const ShaderNode& over, int index, ShaderContext& context, bool secondary) {
    // Works on a copy of the base value. Base (0.2, 0.4, 0.6, 1) with index 1 and an override of
    // 0.9 gives (0.2, 0.9, 0.6, 1). An index outside the value leaves the base as it is, though
    // the override is still evaluated.
    V value = valueOf<V>(base, context, secondary);
    setComponent(value, index, secondary ? over.calcFloatSecondary(context) : over.calcFloat(context));
    return value;
}

} // namespace

// The create functions hand ownership of the new node to the caller.
std::unique_ptr<FloatConstantNode> FloatConstantNode::create(float value) {
    return std::make_unique<FloatConstantNode>(value);
}
std::unique_ptr<IntConstantNode> IntConstantNode::create(int value) { return std::make_unique<IntConstantNode>(value); }
std::unique_ptr<BoolConstantNode> BoolConstantNode::create(bool value) {
    return std::make_unique<BoolConstantNode>(value);
}
std::unique_ptr<ColorConstantNode> ColorConstantNode::create(const Color& value) {
    return std::make_unique<ColorConstantNode>(value);
}
std::unique_ptr<Vec2ConstantNode> Vec2ConstantNode::create(const Vec2<float>& value) {
    return std::make_unique<Vec2ConstantNode>(value);
}
std::unique_ptr<Vec3ConstantNode> Vec3ConstantNode::create(const Vec3<float>& value) {
    return std::make_unique<Vec3ConstantNode>(value);
}
std::unique_ptr<StringConstantNode> StringConstantNode::create(std::string value) {
    // The string arrives by value and is moved into the node, so a caller passing a temporary pays
    // for no copy.
    return std::make_unique<StringConstantNode>(std::move(value));
}
std::unique_ptr<MatrixConstantNode> MatrixConstantNode::create(const Mtx4<float>& value) {
    return std::make_unique<MatrixConstantNode>(value);
}
std::unique_ptr<VoidConstantNode> VoidConstantNode::create() { return std::make_unique<VoidConstantNode>(); }

// ---------------------------------------------------------------------------
// Propagation. A missing source is allowed at link time; evaluating one
// falls back to the base operations, which print the type error.

PropagationNode::PropagationNode(const ShaderType& type, std::string inputName)
    : ShaderNode(type), inputName(std::move(inputName)) {}

bool PropagationNode::init(ShaderBlock& block) {
    // The lookup result is not checked here, which is why each operation below tests source before
    // using it.
    source = block.getInputNode(inputName);
    return true;
}

float PropagationNode::minFloat() const { return source ? source->minFloat() : ShaderNode::minFloat(); }
float PropagationNode::maxFloat() const { return source ? source->maxFloat() : ShaderNode::maxFloat(); }
bool PropagationNode::isConstant() const { return source ? source->isConstant() : ShaderNode::isConstant(); }
// The calc operations ask the source for the very type they were asked for and convert nothing, so
// the source has to support that type itself.
float PropagationNode::calcFloat(ShaderContext& context) const {
    return source ? source->calcFloat(context) : ShaderNode::calcFloat(context);
}
int PropagationNode::calcInt(ShaderContext& context) const {
    return source ? source->calcInt(context) : ShaderNode::calcInt(context);
}
Color PropagationNode::calcColor(ShaderContext& context) const {
    return source ? source->calcColor(context) : ShaderNode::calcColor(context);
}
Vec2<float> PropagationNode::calcVec2(ShaderContext& context) const {
    return source ? source->calcVec2(context) : ShaderNode::calcVec2(context);
}
Vec3<float> PropagationNode::calcVec3(ShaderContext& context) const {
    return source ? source->calcVec3(context) : ShaderNode::calcVec3(context);
}
bool PropagationNode::calcBool(ShaderContext& context) const {
    return source ? source->calcBool(context) : ShaderNode::calcBool(context);
}
Mtx4<float> PropagationNode::calcMatrix(ShaderContext& context) const {
    return source ? source->calcMatrix(context) : ShaderNode::calcMatrix(context);
}
std::string PropagationNode::calcString(ShaderContext& context) const {
    return source ? source->calcString(context) : ShaderNode::calcString(context);
}

// ---------------------------------------------------------------------------
// Child references.

template <typename T>
ChildReferenceNode<T>::ChildReferenceNode(std::string parentOutputName, int index)
    : ShaderNode(ShaderType(ShaderType::componentTypeId(kComponentValueTypeId<T>))),
      parentOutputName(std::move(parentOutputName)), index(index) {}

// Unlike the propagation node, this one looks among the block's outputs, since it reads one
// component of a value the same block produces. A missing parent does not fail the link.
template <typename T>
bool ChildReferenceNode<T>::init(ShaderBlock& block) {
    parent = block.getOutputNode(parentOutputName);
    return true;
}

// Takes the chosen component of the parent's lower bound. A Vec2 reference has no branch here and
// reports the widest range, as does one without a parent. An index outside the value gives 0, the
// same value calcFloat then returns.
template <typename T>
float ChildReferenceNode<T>::minFloat() const {
    if constexpr (std::is_same_v<T, Color>) {
        if (parent) return component(parent->minColor(), index);
    } else if constexpr (std::is_same_v<T, Vec3<float>>) {
        if (parent) return component(parent->minVec3(), index);
    }
    return -FLT_MAX;
}

template <typename T>
float ChildReferenceNode<T>::maxFloat() const {
    if constexpr (std::is_same_v<T, Color>) {
        if (parent) return component(parent->maxColor(), index);
    } else if constexpr (std::is_same_v<T, Vec3<float>>) {
        if (parent) return component(parent->maxVec3(), index);
    }
    return FLT_MAX;
}

// Judged on the whole parent: a component that never changes still counts as varying when another
// component of the parent varies.
template <typename T>
bool ChildReferenceNode<T>::isConstant() const {
    return parent ? parent->isConstant() : ShaderNode::isConstant();
}

// Evaluates the parent's full value and keeps one component: a colour (0.1, 0.2, 0.3, 1) with
// index 2 gives 0.3.
template <typename T>
float ChildReferenceNode<T>::calcFloat(ShaderContext& context) const {
    return parent ? component(valueOf<T>(*parent, context, false), index) : ShaderNode::calcFloat(context);
}

// Passing true makes the parent answer with its secondary evaluation, so the secondary request
// carries on up the node chain.
template <typename T>
float ChildReferenceNode<T>::calcFloatSecondary(ShaderContext& context) const {
    return parent ? component(valueOf<T>(*parent, context, true), index) : ShaderNode::calcFloat(context);
}

// ---------------------------------------------------------------------------
// Overrides. The base value is read first, then the overriding float.

template <typename T>
OverrideNode<T>::OverrideNode(std::string baseName, std::string overrideName, int index)
    : ShaderNode(ShaderType(kComponentValueTypeId<T>)), baseName(std::move(baseName)),
      overrideName(std::move(overrideName)), index(index) {}

// Both inputs are required, so the link fails when either is missing, in contrast to the two node
// kinds above.
template <typename T>
bool OverrideNode<T>::init(ShaderBlock& block) {
    base = block.getInputNode(baseName);
    overrideNode = block.getInputNode(overrideName);
    return base && overrideNode;
}

// The result mixes both inputs, so one varying input is enough to make it vary.
template <typename T>
bool OverrideNode<T>::isConstant() const {
    return base && overrideNode && base->isConstant() && overrideNode->isConstant();
}

// The replaced component takes its bound from the override node: a base minimum of (0, 0, 0, 0)
// with index 0 and an override minimum of 0.5 gives (0.5, 0, 0, 0). Vec3 and Vec2 overrides report
// the ShaderNode bound.
template <typename T>
Color OverrideNode<T>::minColor() const {
    if constexpr (std::is_same_v<T, Color>) {
        if (base && overrideNode) {
            Color c = base->minColor();
            setComponent(c, index, overrideNode->minFloat());
            return c;
        }
    }
    return ShaderNode::minColor();
}

// Must replace the same component as minColor, so that both bounds of that component come from the
// override.
template <typename T>
Color OverrideNode<T>::maxColor() const {
    if constexpr (std::is_same_v<T, Color>) {
        if (base && overrideNode) {
            Color c = base->maxColor();
            setComponent(c, index, overrideNode->maxFloat());
            return c;
        }
    }
    return ShaderNode::maxColor();
}

// Serves colour overrides directly and Vec3 overrides with alpha 0. For a Vec2 override neither
// branch is compiled in, so the call ends in the ShaderNode fallback.
template <typename T>
Color OverrideNode<T>::calcColor(ShaderContext& context) const {
    if (base && overrideNode) {
        if constexpr (std::is_same_v<T, Color>)
            return overridden<Color>(*base, *overrideNode, index, context, false);
        else if constexpr (std::is_same_v<T, Vec3<float>>)
            return colorOf(overridden<Vec3<float>>(*base, *overrideNode, index, context, false));
    }
    return ShaderNode::calcColor(context);
}

// Differs from calcColor in the final true, which switches the base and the override to secondary
// evaluation together.
template <typename T>
Color OverrideNode<T>::calcColorSecondary(ShaderContext& context) const {
    if (base && overrideNode) {
        if constexpr (std::is_same_v<T, Color>)
            return overridden<Color>(*base, *overrideNode, index, context, true);
        else if constexpr (std::is_same_v<T, Vec3<float>>)
            return colorOf(overridden<Vec3<float>>(*base, *overrideNode, index, context, true));
    }
    return ShaderNode::calcColorSecondary(context);
}

// Only a Vec2 override answers here; colour and Vec3 overrides are not cut down to two components.
template <typename T>
Vec2<float> OverrideNode<T>::calcVec2(ShaderContext& context) const {
    if constexpr (std::is_same_v<T, Vec2<float>>) {
        if (base && overrideNode) return overridden<Vec2<float>>(*base, *overrideNode, index, context, false);
    }
    return ShaderNode::calcVec2(context);
}

template <typename T>
Vec2<float> OverrideNode<T>::calcVec2Secondary(ShaderContext& context) const {
    if constexpr (std::is_same_v<T, Vec2<float>>) {
        if (base && overrideNode) return overridden<Vec2<float>>(*base, *overrideNode, index, context, true);
    }
    return ShaderNode::calcVec2Secondary(context);
}

// A colour override answers the (r, g, b) of its overridden colour.
template <typename T>
Vec3<float> OverrideNode<T>::calcVec3(ShaderContext& context) const {
    // On a colour override, index 3 changes only alpha, so the result here equals the base's (r,
    // g, b).
    if (base && overrideNode) {
        if constexpr (std::is_same_v<T, Color>)
            return rgbOf(overridden<Color>(*base, *overrideNode, index, context, false));
        else if constexpr (std::is_same_v<T, Vec3<float>>)
            return overridden<Vec3<float>>(*base, *overrideNode, index, context, false);
    }
    return ShaderNode::calcVec3(context);
}

template <typename T>
Vec3<float> OverrideNode<T>::calcVec3Secondary(ShaderContext& context) const {
    if (base && overrideNode) {
        if constexpr (std::is_same_v<T, Color>)
            return rgbOf(overridden<Color>(*base, *overrideNode, index, context, true));
        else if constexpr (std::is_same_v<T, Vec3<float>>)
            return overridden<Vec3<float>>(*base, *overrideNode, index, context, true);
    }
    return ShaderNode::calcVec3Secondary(context);
}

// The member templates are defined in this source file, so other files can link only against the
// types instantiated here. A new value type needs its own pair of lines.
template class ChildReferenceNode<Vec3<float>>;
template class ChildReferenceNode<Vec2<float>>;
template class ChildReferenceNode<Color>;
template class OverrideNode<Vec3<float>>;
template class OverrideNode<Vec2<float>>;
template class OverrideNode<Color>;

// ---------------------------------------------------------------------------
// Member lists.

bool MemberListNode::isConstant() const {
    // An empty list counts as constant. The nodes need no null test because collect never stores a
    // null.
    for (const ShaderNode* node : nodes)
        if (!node->isConstant()) return false;
    return true;
}

// Stops at the first member that fails, leaving the members after it unprepared.
bool MemberListNode::prepare(ShaderLinkContext& context) {
    for (ShaderNode* node : nodes)
        if (!node->prepare(context)) return false;
    return true;
}

// Clearing first lets a refresh be repeated without doubling the list. Collection ends at the
// first member without a node rather than skipping it, so entry i always belongs to member i: with
// members a, b, c and no node for b, only a is kept.
void MemberListNode::collect(const std::vector<ShaderChannel*>& members) {
    nodes.clear();
    for (const ShaderChannel* member : members) {
        ShaderNode* node = member->getNode();
        if (!node) break;
        nodes.push_back(node);
    }
}

CompoundNode::CompoundNode(CompoundChannel& channel) : MemberListNode(channel.getType()), channel(channel) {}

// Takes over the channel's current type as well as its members, as the type set at construction
// may no longer match.
void CompoundNode::refresh() {
    setType(channel.getType());
    collect(channel.getMembers());
}

ArrayNode::ArrayNode(ArrayChannel& channel) : MemberListNode(channel.getType()), channel(channel) {}

// Renews only the members; the type stays the one read from the channel at construction.
void ArrayNode::refresh() { collect(channel.getMembers()); }

// ---------------------------------------------------------------------------
// Photon and displacement bases.

PhotonShaderNode::PhotonShaderNode() : ShaderNode(ShaderType(ShaderTypeInt)) {}

// The displacement input is mandatory and fails the link when absent, while the scale is optional
// and falls back to a constant 1.0, which leaves the displacement unscaled.
bool DisplacementShaderNode::init(ShaderBlock& block) {
    displacement = linkFloatInput("displacement", block);
    if (!displacement) return false;
    scale = linkFloatInput("kxrDisplacementScale", block);
    if (!scale) {
        // The fallback node is made once and reused if init runs again. This object owns it and
        // scale only points at it, so defaultScale must not be reset while scale is in use.
        if (!defaultScale) defaultScale = FloatConstantNode::create(1.0f);
        scale = defaultScale.get();
    }
    return true;
}

} // namespace kx

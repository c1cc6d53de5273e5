/*
 * Turns a host dependency node into a shader block by walking its attributes and giving each
 * usable plug an input channel: a reference if something drives it, an implicit input if its name
 * is a known one, otherwise a constant holding the current value. Arrays and compounds recurse
 * through convertPlug, and a null result travels upward as "not converted". Once the inputs stand,
 * the constructor adds the missing standard inputs, then an output for each input, then outputs
 * for single components. plugShaderType decides the types throughout and needs no block state.
 */
#include "convert/VexaShaderBlock.h"

#include "convert/VexaNormalProxy.h"
#include "core/Log.h"
#include "shading/ImplicitNode.h"
#include "shading/StructuralNodes.h"
#include "vexa/VAttributes.h"
#include "vexa/VexaHelpers.h"

#include <optional>
#include <utility>

namespace kx {

namespace {

// Host function-set kinds whose connections stand for a value the host has
// already computed: such a source gives a constant, not a reference.
constexpr int kConstantSourceKinds[] = {VFn::kUnnamed7, VFn::kUnnamed326};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool isImplicitName(const std::string& name) { return lookupImplicitInput(name) != kNotImplicit; }

// Numeric unit codes of the host, grouped as the block reads them.
enum class NumericKind { Bool, Int, Float, Two, Three, Other };

// Integer widths fold into Int and double folds into Float, so value reading and typing share one
// small set of cases and cannot disagree on the grouping.
NumericKind numericKind(int unitType) {
    switch (unitType) {
    case VFnNumericData::kBoolean: return NumericKind::Bool;
    case VFnNumericData::kByte:
    case VFnNumericData::kChar:
    case VFnNumericData::kShort:
    case VFnNumericData::kInt: return NumericKind::Int;
    case VFnNumericData::k2Short:
    case VFnNumericData::k2Int:
    case VFnNumericData::k2Float:
    case VFnNumericData::k2Double: return NumericKind::Two;
    case VFnNumericData::k3Short:
    case VFnNumericData::k3Int:
    case VFnNumericData::k3Float:
    case VFnNumericData::k3Double: return NumericKind::Three;
    case VFnNumericData::kFloat:
    case VFnNumericData::kDouble: return NumericKind::Float;
    default: return NumericKind::Other;
    }
}

// This is a range test: it relies on the host numbering its angle, distance and time units
// consecutively from kAngle to kTime.
bool isTimeDistanceOrAngle(const VObject& attribute) {
    const int unit = VFnUnitAttribute(attribute).unitType();
    return unit >= VFnUnitAttribute::kAngle && unit <= VFnUnitAttribute::kTime;
}

const char* nodeName(const VFnDependencyNode& node) { return node.name().asChar(); }

} // namespace

std::string plugPartialName(const VPlug& plug) { return plug.partialName(true).str(); }

VexaShaderBlock::VexaShaderBlock(const VFnDependencyNode& node, float gammaExponent)
    : ShaderBlock(node.name().str()), gammaExponent(gammaExponent) {
    // Inputs from the top-level attributes; children are reached through
    // their parents.
    VStatus status;
    const unsigned count = node.attributeCount(&status);
    if (!status) {
        printMessage(ERROR, kChannelShading, "Error getting attribute count for %s", nodeName(node));
    } else {
        for (unsigned i = 0; i < count; ++i) {
            const VObject attribute = node.attribute(i, &status);
            if (!status) printMessage(DEBUG, kChannelShading, "Error getting attribute %d in %s", i, nodeName(node));
            if (!VFnAttribute(attribute).parent().isNull()) continue;
            const VPlug plug = node.findPlug(attribute, false, &status);
            if (status) {
                (void)convertPlug(plug);
            } else {
                printMessage(DEBUG, kChannelShading, "Error converting attribute %s in %s",
                             VFnAttribute(attribute).name().asChar(), nodeName(node));
            }
        }
    }
    // The three steps below depend on their order. Implicit inputs come after conversion because
    // hasInput must already see the node's own attributes. Pass-through outputs follow, so that
    // the implicit inputs get one too. Component outputs come last and fill only names still free.
    addStandardImplicitInputs();
    addPassThroughOutputs();
    addComponentOutputs(node);
    addNode("message", VoidConstantNode::create());
}

void VexaShaderBlock::addStandardImplicitInputs() {
    for (const char* input : kStandardImplicitInputs) {
        // An attribute of the node with this name has already made its channel, and that one is
        // kept.
        if (hasInput(input)) continue;
        // The world normal cannot be a plain implicit input, since it has to follow whatever
        // drives "normalCamera". The proxy looks for its source only in init, when the block's
        // other channels exist.
        if (std::string(input) == "normalWorld") {
            std::unique_ptr<ShaderChannel> proxy = std::make_unique<VexaNormalProxyChannel>(*this);
            (void)addChannel(std::move(proxy));
        } else {
            (void)addImplicitInput(input);
        }
    }
}

// Lets other blocks read an input of this one as if it were an output: each channel gets a
// propagation node of the same name and type.
void VexaShaderBlock::addPassThroughOutputs() {
    for (const ShaderChannel* channel : getChannels())
        addNode(channel->getName(), std::make_unique<PropagationNode>(channel->getType(), channel->getName()));
}

// Makes the single components of a readable vector or colour available as outputs, so that a
// connection leaving from one child finds something to refer to. A host error ends the walk with a
// message; outputs added before it stay.
void VexaShaderBlock::addComponentOutputs(const VFnDependencyNode& node) {
    const char* owner = nodeName(node);
    VStatus status;
    const unsigned count = node.attributeCount(&status);
    if (!status) {
        printMessage(ERROR, kChannelShading, "Failed to get attribute count for node \"%s\".", owner);
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        const VObject attribute = node.attribute(i, &status);
        if (!status) {
            printMessage(ERROR, kChannelShading, "Failed to get attribute object %d of node \"%s\".", i, owner);
            return;
        }
        const VFnAttribute fn(attribute, &status);
        if (!status) {
            printMessage(ERROR, kChannelShading, "Failed to get attribute interface %d of node \"%s\".", i, owner);
            return;
        }
        if (!fn.isReadable()) continue;
        const VPlug plug = node.findPlug(attribute, true, &status);
        if (!status) {
            printMessage(ERROR, kChannelShading, "Failed to get attribute plug %d of node \"%s\".", i, owner);
            return;
        }
        // Only a whole plug with children has components to publish. Elements and children are
        // passed over here because the walk handles children through their parent.
        if (plug.isElement() || plug.isChild() || !plug.isCompound()) continue;
        const ShaderType type = plugShaderType(plug);
        // A three-number attribute types as Color or Vec3 although its plug has children; this
        // test lets such values through and drops compounds of separate members, which have
        // channels of their own.
        if (!type.isSimple()) continue;
        const std::string parentName = plugPartialName(plug);
        const unsigned children = plug.numChildren(&status);
        if (!status) {
            printMessage(ERROR, kChannelShading,
                         "Failed to get child count for compound attribute plug %d of node \"%s\".", i, owner);
            return;
        }
        for (unsigned j = 0; j < children; ++j) {
            const VPlug child = plug.child(j, &status);
            if (!status) {
                printMessage(ERROR, kChannelShading,
                             "Failed to get child plug %d of compound attribute plug %d of node \"%s\".", j, i,
                             owner);
                return;
            }
            const std::string childName = plugPartialName(child);
            // A name already in use keeps its output, for instance the pass-through of a child
            // with its own connection. Otherwise the child refers to its parent by position: the
            // third child of a colour gets index 2.
            if (!hasOutput(childName)) (void)addChildReference(childName, parentName, static_cast<int>(j), type);
        }
    }
}

// Hands the channel to the block and returns a borrowed pointer for arrays and compounds to hold.
// Null is accepted, so a factory's result can be passed in unchecked, and null comes back when the
// block refuses the channel.
ShaderChannel* VexaShaderBlock::registerChannel(std::unique_ptr<ShaderChannel> channel) {
    if (!channel) return nullptr;
    ShaderChannel* raw = channel.get();
    if (!addChannel(std::move(channel))) return nullptr; // the unique_ptr still holds it and deletes it
    return raw;
}

// The recursive entry for every plug, whether top-level, element, member or component. A null
// result means the plug has no channel of its own; at the top level that is harmless, but inside
// an array or compound it makes convertMembers give up the whole container.
ShaderChannel* VexaShaderBlock::convertPlug(const VPlug& plug) {
    const std::string name = plugPartialName(plug);
    if (hasInput(name)) {
        printMessage(DEBUG, kChannelShading, "Duplicate attribute %s", name.c_str());
        return nullptr;
    }
    if (contains(name, "[-1]")) {
        printMessage(DEBUG, kChannelShading,
                     "Skipping attribute with negative index in name \"%s\" while extracting inputs", name.c_str());
        return nullptr;
    }
    if (contains(name, "hardwareShader")) return nullptr;
    // Arrays are tested before compounds, so an array of compounds is walked element by element,
    // and each element then comes back here as a compound.
    if (plug.isArray()) return convertArrayPlug(plug, name);
    if (plugShaderType(plug).isCompound()) return convertCompoundPlug(plug, name);

    // The parent goes first because a component's override refers to it by name. If the parent
    // gets no channel, its components are not visited.
    ShaderChannel* channel = convertSinglePlug(plug, name);
    if (!channel) return nullptr;
    // A connected child puts an override in the parent's place; the last one
    // made is what now stands for the plug.
    ShaderChannel* last = nullptr;
    const unsigned children = plug.numChildren();
    for (unsigned i = 0; i < children; ++i) {
        // With only the second child of a colour connected, children 0 and 2 return null and child
        // 1 returns its override, which becomes the result for the colour.
        if (ShaderChannel* result = convertPlug(plug.child(i))) last = result;
    }
    return last ? last : channel;
}

ShaderChannel* VexaShaderBlock::convertArrayPlug(const VPlug& plug, const std::string& name) {
    const ShaderType type = plugShaderType(plug);
    if (!type.isArray()) {
        printMessage(WARNING, kChannelShading, "Tried to add an array attribute with non array type %s",
                     type.toString().c_str());
        return nullptr;
    }
    // The per-vertex sets are left out of the block altogether; the null result also drops a
    // container that holds them.
    if (contains(name, "uvSetPoints") || contains(name, "colorSetPoints")) {
        if (!contains(name, "inputHair"))
            printMessage(DEBUG, kChannelShading, "Ignoring Shading representation of %s", name.c_str());
        return nullptr;
    }
    if (contains(name, "inputHair")) return nullptr;

    // The array is not registered until every element converted, so a
    // failure leaves nothing that refers to it; element channels already
    // registered stay inputs of their own.
    auto channel = std::make_unique<ArrayChannel>(name, type);
    const bool converted = convertMembers(name, [&](unsigned i, VStatus& status) -> std::optional<VPlug> {
        // The count is read again at every step: conversion may add elements.
        if (i >= plug.numElements()) return std::nullopt;
        // Physical indices run without gaps over the existing elements: an array with logical
        // elements 0 and 5 is read as 0 and 1.
        return plug.elementByPhysicalIndex(i, &status);
    }, [&](ShaderChannel* element) { channel->addElement(element); });
    return converted ? registerChannel(std::move(channel)) : nullptr;
}

ShaderChannel* VexaShaderBlock::convertCompoundPlug(const VPlug& plug, const std::string& name) {
    auto channel = std::make_unique<CompoundChannel>(name);
    // The number of members is fixed by the attribute, so one reading is enough here, unlike the
    // element count of an array.
    const unsigned children = plug.numChildren();
    const bool converted = convertMembers(name, [&](unsigned i, VStatus& status) -> std::optional<VPlug> {
        if (i >= children) return std::nullopt;
        return plug.child(i, &status);
    }, [&](ShaderChannel* member) { channel->addMember(member); });
    // As with arrays, one member that fails to convert means no compound channel, while members
    // registered before it remain inputs. A compound without children converts to an empty
    // channel.
    return converted ? registerChannel(std::move(channel)) : nullptr;
}

// The loop shared by arrays and compounds. `member` fetches the i-th plug, or nullopt past the
// end, and `append` receives each converted channel in order. The result is true only if every
// member converted, which includes the case of no members.
bool VexaShaderBlock::convertMembers(const std::string& name,
                                     const std::function<std::optional<VPlug>(unsigned, VStatus&)>& member,
                                     const std::function<void(ShaderChannel*)>& append) {
    for (unsigned i = 0;; ++i) {
        VStatus status;
        const std::optional<VPlug> plug = member(i, status);
        // The end is tested before the status, because nullopt means that no plug was asked for.
        if (!plug) return true;
        if (!status) {
            printMessage(DEBUG, kChannelShading, "Error getting array element in %s", name.c_str());
            return false;
        }
        ShaderChannel* converted = convertPlug(*plug);
        if (!converted) return false;
        append(converted);
    }
}

// Handles a plug that is neither an array nor a compound of separate members. Components of a
// vector or colour take the first branch; everything else, including members of a true compound,
// gets a reference, an implicit or a constant channel below.
ShaderChannel* VexaShaderBlock::convertSinglePlug(const VPlug& plug, const std::string& name) {
    const VFnAttribute attribute(plug.attribute());
    const bool keyableOrWritable = attribute.isKeyable() || attribute.isWritable();

    if (plug.isChild()) {
        const VPlug parent = plug.parent();
        // Members of a true compound are independent inputs and fall through to the general path.
        // Only the components of a single value, such as the red of a colour, are handled here.
        if (!plugShaderType(parent).isCompound()) {
            // An unconnected component is covered by its parent's channel.
            if (!keyableOrWritable || !plug.isConnected()) return nullptr;
            std::unique_ptr<ShaderChannel> reference = createReferenceChannel(plug);
            if (!reference) return nullptr;
            // The index is looked up before anything is added to the block, so a failed lookup
            // leaves no half-made override behind.
            const int index = childIndex(parent, plug);
            if (index < 0) return nullptr;
            // Two channels serve a connected component: the reference, under the child's own name,
            // brings in the value, and the override puts it in the parent's place at this index.
            // The override is returned because it now stands for the parent.
            ShaderChannel* override = addChildOverride(name, plugPartialName(parent), index);
            if (!addChannel(std::move(reference))) return nullptr;
            return override;
        }
    }
    if (contains(name, "hairDescriptions") || contains(name, "furGlobals") || contains(name, "FurGlobals")) {
        printMessage(WARNING, kChannelShading, "Ignoring %s", name.c_str());
        return nullptr;
    }
    // An attribute that is neither keyable nor writable, such as a pure output, gets no input.
    if (!keyableOrWritable) return nullptr;

    // A connection wins over an implicit name: a connected "normalCamera" becomes a reference, and
    // only an unconnected one is left to the renderer's implicit value.
    if (plug.isConnected()) return registerChannel(createReferenceChannel(plug));
    if (isImplicitName(name)) return registerChannel(std::make_unique<ImplicitChannel>(name));
    return registerChannel(createConstantChannel(plug, name));
}

// Builds the channel of a connected plug without registering it; the caller owns the result.
// isConnected is also true for a plug that merely drives others, so the incoming side is asked for
// separately and may turn out empty.
std::unique_ptr<ShaderChannel> VexaShaderBlock::createReferenceChannel(const VPlug& plug) {
    const std::string name = plugPartialName(plug);
    VPlugArray sources;
    VStatus status;
    (void)plug.connectedTo(sources, true, false, &status);
    if (!status) {
        printMessage(ERROR, kChannelShading, "Error getting source connections for %s", name.c_str());
        return nullptr;
    }
    if (sources.length() > 0) {
        const VObject source = sources[0].node();
        for (int kind : kConstantSourceKinds) {
            // The value is read from this plug, not from the source, so it already has this plug's
            // type.
            if (source.hasFn(kind)) return createConstantChannel(plug, name);
        }
        // Only names are stored, the source's plug and its node, so the upstream block need not
        // exist while this one is being built.
        return std::make_unique<ReferenceChannel>(name, plugShaderType(plug), plugPartialName(sources[0]),
                                                  VFnDependencyNode(source).name().str());
    }
    // The plug only drives others: it is an input like an unconnected one.
    if (isImplicitName(name)) return std::make_unique<ImplicitChannel>(name);
    if (plug.isCompound()) return createConstantChannel(plug, name);
    if (plug.isChild()) {
        const VFnAttribute attribute(plug.attribute());
        // A component of an implicit input must not be frozen as a constant beside a parent that
        // varies. Null leaves it to the parent's implicit channel.
        if (attribute.isReadable() && attribute.isWritable() && isImplicitName(plugPartialName(plug.parent())))
            return nullptr;
    }
    return createConstantChannel(plug, name);
}

// Gives the channel an input would have without its connection, looking the host node up again by
// the block's name. The channel is not registered and belongs to the caller; null means that the
// node or the plug was not found, or that its type has no constant form.
std::unique_ptr<ShaderChannel> VexaShaderBlock::unconnectedChannel(const std::string& channelName) {
    VStatus status;
    const VFnDependencyNode node(findNodeByName(getName()), &status);
    if (!status) return nullptr;
    const VPlug plug = node.findPlug(VString(channelName.c_str()), false, &status);
    if (!status) return nullptr;
    // Tested after findPlug, so even an implicit name yields null when the node has no such
    // attribute.
    if (isImplicitName(channelName)) return std::make_unique<ImplicitChannel>(channelName);
    return createConstantChannel(plug, channelName);
}

// Reads the plug's value once, at conversion; a later change in the host does not reach the
// channel. The attribute's kind selects the reader, and null means the kind cannot be held as a
// constant.
std::unique_ptr<ShaderChannel> VexaShaderBlock::createConstantChannel(const VPlug& plug, const std::string& name) {
    const VObject attribute = plug.attribute();
    if (attribute.hasFn(VFn::kNumericAttribute)) {
        const VFnNumericAttribute numeric(attribute);
        switch (numericKind(numeric.unitType())) {
        case NumericKind::Bool: return std::make_unique<ConstantChannel>(name, getPlugBoolValue(plug));
        case NumericKind::Two:
            return std::make_unique<ConstantChannel>(name, getVec2PlugValue(plug, Vec2<float>(0.0f, 0.0f)));
        case NumericKind::Three:
            // Colours alone are passed on with the gamma exponent. Other triples, such as
            // positions and directions, become a plain Vec3, which a gamma curve would distort.
            if (numeric.isUsedAsColor()) {
                const Color color = getPlugColorChildren(plug, Color(0.0f, 0.0f, 0.0f, 0.0f));
                return std::make_unique<ConstantChannel>(name, color, gammaExponent);
            }
            return std::make_unique<ConstantChannel>(name, getPlugColorValue(plug, Vec3<float>(0.0f, 0.0f, 0.0f)));
        case NumericKind::Float: return std::make_unique<ConstantChannel>(name, getPlugFloatValue(plug));
        case NumericKind::Int: return std::make_unique<ConstantChannel>(name, getPlugIntValue(plug));
        case NumericKind::Other: return nullptr;
        }
    }
    if (attribute.hasFn(VFn::kUnitAttribute)) {
        // Angles, distances and times all end up as one float; other units have no constant form.
        if (!isTimeDistanceOrAngle(attribute)) return nullptr;
        return std::make_unique<ConstantChannel>(name, getPlugFloatValue(plug));
    }
    if (attribute.hasFn(VFn::kEnumAttribute)) return std::make_unique<ConstantChannel>(name, getPlugIntValue(plug));
    if (attribute.hasFn(VFn::kTypedAttribute)) {
        const int data = VFnTypedAttribute(attribute).attrType();
        if (data == VFnData::kString) return std::make_unique<ConstantChannel>(name, getPlugStringValue(plug));
        if (data == VFnData::kMatrix)
            return std::make_unique<ConstantChannel>(name, getPlugMatrixValue(plug, Mtx4<float>()));
        return nullptr;
    }
    if (attribute.hasFn(VFn::kMatrixAttribute))
        return std::make_unique<ConstantChannel>(name, getPlugMatrixValue(plug, Mtx4<float>()));
    // A compound has no value of its own; its members carry the values in their own channels.
    if (attribute.hasFn(VFn::kCompoundAttribute)) return nullptr;
    if (attribute.hasFn(VFn::kGenericAttribute)) {
        printMessage(WARNING, kChannelShading, "Constant generic attribute %s is assumed to be of type float",
                     name.c_str());
        return std::make_unique<ConstantChannel>(name, getPlugFloatValue(plug));
    }
    // The connection member of a compound (a shading switch element's shape)
    // left unconnected: the element and its array keep their other members,
    // instead of the whole array failing.
    if (attribute.hasFn(VFn::kMessageAttribute) && plug.isChild()) return ConstantChannel::makeVoid(name);
    return nullptr;
}

// Maps a plug to a shader type by the attribute alone, whether or not it is connected. Arrays and
// compounds recurse, and Void marks whatever the shader side cannot represent.
ShaderType VexaShaderBlock::plugShaderType(const VPlug& plug) {
    if (plug.isArray()) {
        // An empty array has no physical element: its first logical one
        // gives the element type all the same.
        VStatus status;
        const VPlug element = plug.numElements() > 0 ? plug.elementByPhysicalIndex(0, &status)
                                                     : plug.elementByLogicalIndex(0, &status);
        // The first element speaks for the whole array. If it cannot be fetched, the result is
        // still an array type, with Void elements, so isArray holds in convertArrayPlug.
        return ShaderType::makeArrayOf(status ? plugShaderType(element) : ShaderType(ShaderTypeVoid));
    }
    const VObject attribute = plug.attribute();
    // The numeric test precedes the compound one, so a triple whose plug has children stays a
    // single Vec3 or Color instead of becoming a compound of three floats.
    if (attribute.hasFn(VFn::kNumericAttribute)) {
        const VFnNumericAttribute numeric(attribute);
        switch (numericKind(numeric.unitType())) {
        case NumericKind::Bool: return ShaderType(ShaderTypeBool);
        case NumericKind::Two: return ShaderType(ShaderTypeVec2);
        case NumericKind::Three: {
            const std::string name = numeric.name().str();
            // The host's flag or the name makes a triple a colour. The match is case-sensitive:
            // "colorGain" qualifies by name, while "outColor" needs the flag.
            const bool color = numeric.isUsedAsColor() || contains(name, "color") || contains(name, "kx::Color");
            return ShaderType(color ? ShaderTypeColor : ShaderTypeVec3);
        }
        case NumericKind::Float: return ShaderType(ShaderTypeFloat);
        case NumericKind::Int: return ShaderType(ShaderTypeInt);
        case NumericKind::Other: return ShaderType(ShaderTypeVoid);
        }
    }
    if (attribute.hasFn(VFn::kUnitAttribute))
        return ShaderType(isTimeDistanceOrAngle(attribute) ? ShaderTypeFloat : ShaderTypeVoid);
    if (attribute.hasFn(VFn::kEnumAttribute)) return ShaderType(ShaderTypeInt);
    if (attribute.hasFn(VFn::kTypedAttribute)) {
        const int data = VFnTypedAttribute(attribute).attrType();
        if (data == VFnData::kString) return ShaderType(ShaderTypeString);
        if (data == VFnData::kMatrix) return ShaderType(ShaderTypeMatrix);
        return ShaderType(ShaderTypeVoid);
    }
    if (attribute.hasFn(VFn::kMatrixAttribute)) return ShaderType(ShaderTypeMatrix);
    if (attribute.hasFn(VFn::kCompoundAttribute)) {
        ShaderType compound = ShaderType::makeCompound();
        const unsigned children = plug.numChildren();
        // Member types follow the host's child order, the same order in which convertCompoundPlug
        // adds the member channels.
        for (unsigned i = 0; i < children; ++i) compound.addMember(plugShaderType(plug.child(i)));
        return compound;
    }
    return ShaderType(ShaderTypeVoid);
}

// Finds a component's position by comparing names, so the second child gives 1. The -1 for no
// match is not a usable index, and callers must test for it first.
int VexaShaderBlock::childIndex(const VPlug& parent, const VPlug& child) {
    const VString childName = child.name();
    const unsigned children = parent.numChildren();
    for (unsigned i = 0; i < children; ++i) {
        if (parent.child(i).name() == childName) return static_cast<int>(i);
    }
    printMessage(ERROR, kChannelShading, "Error finding index for child attribute %s", childName.asChar());
    return -1;
}

} // namespace kx

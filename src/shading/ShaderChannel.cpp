/*
 * Gives each kind of block input its node and its share of the block's passes. Constant, implicit,
 * group and override channels own the node they answer; a reference channel borrows one from
 * another block's outputs. Passes run in a fixed order: createReferences finds blocks, closeCycle
 * may then cut a reference, init and linkReferences link, and prepare comes last. The recursion
 * between blocks runs from a reference channel into ShaderBlock::linkVisited or prepareVisited and
 * back to that block's channels, with one visited set shared along the way.
 */
#include "shading/ShaderChannel.h"

#include "core/Log.h"
#include "shading/ColorGamma.h"
#include "shading/ImplicitNode.h"
#include "shading/ReferenceCreator.h"
#include "shading/StructuralNodes.h"

#include <type_traits>

namespace kx {

bool ShaderChannel::init(ShaderBlock&) { return true; }
bool ShaderChannel::createReferences(ReferenceCreator&) { return true; }
bool ShaderChannel::linkReferences(VisitedBlocks&) { return true; }
bool ShaderChannel::prepare(ShaderLinkContext&, VisitedBlocks&) { return true; }

// ---------------------------------------------------------------------------
// Constants: the channel takes its type from the node it made.

ConstantChannel::ConstantChannel(std::string name, std::unique_ptr<ShaderNode> node)
    : ShaderChannel(std::move(name), node->getType()), node(std::move(node)) {}

// The public constructors build a node and delegate to the private one, which reads the type from
// the node before moving it: the base class is initialised ahead of the member, so the pointer is
// still valid there.
ConstantChannel::ConstantChannel(std::string name, float value)
    : ConstantChannel(std::move(name), FloatConstantNode::create(value)) {}
ConstantChannel::ConstantChannel(std::string name, int value)
    : ConstantChannel(std::move(name), IntConstantNode::create(value)) {}
ConstantChannel::ConstantChannel(std::string name, bool value)
    : ConstantChannel(std::move(name), BoolConstantNode::create(value)) {}
ConstantChannel::ConstantChannel(std::string name, const Vec2<float>& value)
    : ConstantChannel(std::move(name), Vec2ConstantNode::create(value)) {}
ConstantChannel::ConstantChannel(std::string name, const Vec3<float>& value)
    : ConstantChannel(std::move(name), Vec3ConstantNode::create(value)) {}
ConstantChannel::ConstantChannel(std::string name, std::string value)
    : ConstantChannel(std::move(name), StringConstantNode::create(std::move(value))) {}
// A null pointer becomes an empty string, since building a std::string from null is undefined.
ConstantChannel::ConstantChannel(std::string name, const char* value)
    : ConstantChannel(std::move(name), StringConstantNode::create(value ? value : "")) {}
ConstantChannel::ConstantChannel(std::string name, const Mtx4<float>& value)
    : ConstantChannel(std::move(name), MatrixConstantNode::create(value)) {}
// The correction is applied once, before the node is made, so readers of the node get the
// corrected value. With gamma 2 a red of 0.25 is stored as 0.5.
ConstantChannel::ConstantChannel(std::string name, const Color& value, float gamma)
    : ConstantChannel(std::move(name), ColorConstantNode::create(gammaCorrected(value, gamma))) {}

// Uses new because std::make_unique cannot reach the private constructor.
std::unique_ptr<ConstantChannel> ConstantChannel::makeVoid(std::string name) {
    return std::unique_ptr<ConstantChannel>(new ConstantChannel(std::move(name), VoidConstantNode::create()));
}

ConstantChannel::~ConstantChannel() = default;

void ConstantChannel::accept(ShaderVisitor& visitor) { visitor.visitConstantChannel(*this); }

// ---------------------------------------------------------------------------
// Implicit values.

ImplicitChannel::ImplicitChannel(std::string name)
    : ShaderChannel(std::move(name), ShaderType(ShaderTypeVoid)) {
    // Reads the member through this->name, because the parameter of the same name has been moved
    // from. The Void type given to the base is a placeholder until the index yields the real one.
    const uint32_t index = lookupImplicitInput(this->name);
    type = getImplicitValueType(index);
    node = std::make_unique<ImplicitNode>(index);
}

// Defined here because the header only forward-declares ImplicitNode, and unique_ptr needs the
// complete type to delete it.
ImplicitChannel::~ImplicitChannel() = default;

ShaderNode* ImplicitChannel::getNode() const { return node.get(); }

void ImplicitChannel::accept(ShaderVisitor& visitor) { visitor.visitImplicitChannel(*this); }

// ---------------------------------------------------------------------------
// References.

ReferenceChannel::ReferenceChannel(std::string name, const ShaderType& type, std::string outputName,
                                   std::string blockName)
    : ShaderChannel(std::move(name), type), outputName(std::move(outputName)), blockName(std::move(blockName)) {}

ReferenceChannel::~ReferenceChannel() = default;

ShaderBlock* ReferenceChannel::getBlock() const {
    if (cut) return nullptr;
    if (!block) printMessage(WARNING, kChannelShading, "Block lookup failed: %s", blockName.c_str());
    return block;
}

ShaderNode* ReferenceChannel::getNode() const {
    if (cut) return unconnected ? unconnected->getNode() : nullptr;
    const ShaderBlock* found = getBlock();
    return found ? found->getOutputNode(outputName) : nullptr;
}

bool ReferenceChannel::init(ShaderBlock& owner) { return !cut || !unconnected || unconnected->init(owner); }

bool ReferenceChannel::createReferences(ReferenceCreator& creator) {
    if (cut) return true;
    // Overwrites any earlier result, so a failed lookup leaves null and later uses warn and fail.
    block = creator.getBlock(blockName);
    return block != nullptr;
}

// A block already in the visited set answers true even while its own linking is unfinished. In an
// uncut cycle a block could therefore initialise its outputs before those it reads, which is why
// cycles are cut first.
bool ReferenceChannel::linkReferences(VisitedBlocks& visited) {
    if (cut) return !unconnected || unconnected->linkReferences(visited);
    ShaderBlock* found = getBlock();
    return found && ShaderBlock::linkVisited(*found, visited);
}

bool ReferenceChannel::prepare(ShaderLinkContext& context, VisitedBlocks& visited) {
    if (cut) return !unconnected || unconnected->prepare(context, visited);
    ShaderBlock* found = getBlock();
    return found && ShaderBlock::prepareVisited(*found, context, visited);
}

// The found block pointer stays set but is masked by the cut flag. Call this before linking, as
// nodes keep what their channels answered at link time.
void ReferenceChannel::closeCycle(std::unique_ptr<ShaderChannel> channel) {
    cut = true;
    unconnected = std::move(channel);
}

void ReferenceChannel::accept(ShaderVisitor& visitor) { visitor.visitReferenceChannel(*this); }

// ---------------------------------------------------------------------------
// Compounds and arrays. Members are also direct channels of the block, so
// their passes may run twice; the visited set keeps the second a no-op.

bool ChannelGroup::createReferences(ReferenceCreator& creator) {
    // Stops at the first failure, whereas the block goes on to ask its remaining channels.
    for (ShaderChannel* member : members)
        if (!member->createReferences(creator)) return false;
    return true;
}

bool ChannelGroup::linkReferences(VisitedBlocks& visited) {
    for (ShaderChannel* member : members)
        if (!member->linkReferences(visited)) return false;
    // Runs only after all members have linked, so a nested group has already refreshed its own
    // node. A failed member returns earlier and skips this.
    refreshNode();
    return true;
}

bool ChannelGroup::prepare(ShaderLinkContext& context, VisitedBlocks& visited) {
    for (ShaderChannel* member : members)
        if (!member->prepare(context, visited)) return false;
    return true;
}

ShaderChannel* ChannelGroup::memberAt(size_t index) const {
    // The index is unsigned, so a negative int passed in wraps to a huge value and is caught too.
    // With three members, 2 is the last valid index and 3 warns.
    if (index >= members.size()) {
        printMessage(WARNING, kChannelShading, "Accessing child node out of bounds in %s", name.c_str());
        return nullptr;
    }
    return members[index];
}

CompoundChannel::CompoundChannel(std::string name) : ChannelGroup(std::move(name), ShaderType::makeCompound()) {
    node = std::make_unique<CompoundNode>(*this);
}

CompoundChannel::~CompoundChannel() = default;

// Keeps the member list and the type's member list in step, so position n means the same in both.
// The member must not be null, as its type is read at once.
void CompoundChannel::addMember(ShaderChannel* member) {
    members.push_back(member);
    type.addMember(member->getType());
}

ShaderNode* CompoundChannel::getNode() const { return node.get(); }
void CompoundChannel::accept(ShaderVisitor& visitor) { visitor.visitCompoundChannel(*this); }
void CompoundChannel::refreshNode() { node->refresh(); }

ArrayChannel::ArrayChannel(std::string name, const ShaderType& type) : ChannelGroup(std::move(name), type) {
    node = std::make_unique<ArrayNode>(*this);
}

ArrayChannel::~ArrayChannel() = default;

// Neither null nor a mismatched element type is checked here; the group passes dereference every
// element.
void ArrayChannel::addElement(ShaderChannel* element) { members.push_back(element); }

ShaderNode* ArrayChannel::getNode() const { return node.get(); }
void ArrayChannel::accept(ShaderVisitor& visitor) { visitor.visitArrayChannel(*this); }
void ArrayChannel::refreshNode() { node->refresh(); }

// ---------------------------------------------------------------------------
// Overrides.

template <typename T>
OverrideChannel<T>::OverrideChannel(std::string name, std::string baseName, std::string overrideName, int index)
    : ShaderChannel(std::move(name), ShaderType(kComponentValueTypeId<T>)),
      node(std::make_unique<OverrideNode<T>>(std::move(baseName), std::move(overrideName), index)) {}

template <typename T>
OverrideChannel<T>::~OverrideChannel() = default;

template <typename T>
ShaderNode* OverrideChannel<T>::getNode() const {
    return node.get();
}

template <typename T>
bool OverrideChannel<T>::init(ShaderBlock& block) {
    return node->init(block);
}

// Both names live only in the node. The cycle search uses them to follow the two inputs an
// override reads.
template <typename T>
const std::string& OverrideChannel<T>::getBaseName() const {
    return node->getBaseName();
}

template <typename T>
const std::string& OverrideChannel<T>::getOverrideName() const {
    return node->getOverrideName();
}

template <typename T>
void OverrideChannel<T>::accept(ShaderVisitor& visitor) {
    // The choice is made at compile time, since each visitor operation accepts only its own
    // channel type. Any T other than Vec3 or Vec2 falls through to the colour operation.
    if constexpr (std::is_same_v<T, Vec3<float>>)
        visitor.visitVec3OverrideChannel(*this);
    else if constexpr (std::is_same_v<T, Vec2<float>>)
        visitor.visitVec2OverrideChannel(*this);
    else
        visitor.visitColorOverrideChannel(*this);
}

// The template members are defined only in this source file and the header declares these
// instantiations extern, so another component type needs its own line here to link.
template class OverrideChannel<Vec3<float>>;
template class OverrideChannel<Vec2<float>>;
template class OverrideChannel<Color>;

} // namespace kx

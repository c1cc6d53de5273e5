/*
 * Holds one block of a shader network: input channels and output nodes, both owned by the block
 * and found by name. Building adds channels, nodes and overrides of single components; the
 * constant readers then evaluate an input without a real hit. Linking and preparing walk from this
 * block through its channels into the blocks they refer to, sharing a set of visited blocks so
 * that shared or cyclic references end. Within a block, channels are handled before outputs,
 * because output nodes borrow what the channels hold.
 */
#include "shading/ShaderBlock.h"

#include "core/Log.h"
#include "raytrace/ShaderContext.h"
#include "shading/ImplicitNode.h"
#include "shading/ReferenceCreator.h"
#include "shading/ShaderChannel.h"
#include "shading/StructuralNodes.h"

namespace kx {

namespace {

// Evaluates the node of `inputName` into `result` for the constant readers.
template <typename T, typename Calc>
bool readConstant(const ShaderBlock& block, const std::string& inputName, T& result, bool onlyIfConstant, Calc calc) {
    // Both a missing channel and a channel without a node end here, and `result` keeps the
    // caller's value, so a default can be set beforehand.
    const ShaderNode* node = block.getInputNode(inputName);
    if (!node) return false;
    if (onlyIfConstant && !node->isConstant()) return false;
    // With onlyIfConstant false a varying node gets this far too, and the result is just its value
    // in the zero context, not one that holds for real hits.
    ShaderContext zero = ShaderContext::makeZeroContext();
    result = calc(*node, zero);
    return true;
}

} // namespace

ShaderBlock::ShaderBlock(std::string name) : name(std::move(name)) {}

// Outputs go first: their nodes borrow the nodes of the block's channels.
ShaderBlock::~ShaderBlock() {
    // Resetting before clearing destroys each node while its key is still in the map.
    for (auto& entry : outputs) entry.second.reset();
    outputs.clear();
    for (auto& entry : inputs) entry.second.reset();
    inputs.clear();
}

void ShaderBlock::accept(ShaderVisitor& visitor) { visitor.visitBlock(*this); }

// Returns true in both cases. A node already held under the name is destroyed by the assignment,
// so pointers obtained earlier from getOutputNode become invalid. addChildReference, by contrast,
// refuses a name in use.
bool ShaderBlock::addNode(const std::string& outputName, std::unique_ptr<ShaderNode> node) {
    auto it = outputs.find(outputName);
    if (it != outputs.end()) {
        printMessage(DEBUG, kChannelShading, "Attribute %s already present in %s, adding anyway", outputName.c_str(),
                     name.c_str());
        it->second = std::move(node);
        return true;
    }
    outputs.emplace(outputName, std::move(node));
    return true;
}

bool ShaderBlock::addChannel(std::unique_ptr<ShaderChannel>&& channel) {
    // A refused channel is not moved from: the parameter is an rvalue reference, so the caller
    // still owns it after false.
    if (!channel || inputs.count(channel->getName()) != 0) return false;
    const std::string key = channel->getName();
    inputs.emplace(key, std::move(channel));
    return true;
}

bool ShaderBlock::addImplicitInput(const std::string& inputName) {
    // A channel already entered under the name wins over the implicit one, and names that the
    // implicit lookup does not know are refused.
    if (hasInput(inputName) || lookupImplicitInput(inputName) == kNotImplicit) return false;
    inputs.emplace(inputName, std::make_unique<ImplicitChannel>(inputName));
    return true;
}

// Puts an override channel in the place of the input `parentName` and keeps the original under a
// longer name, which the override receives along with the child's name and the component index.
// Readers asking for the old name thus reach the override. For an input "color" and index 1, the
// original moves to "colorPARENTPARENT" and the new channel is entered as "color". The returned
// pointer is borrowed; the block owns the channel.
ShaderChannel* ShaderBlock::addChildOverride(const std::string& childName, const std::string& parentName, int index) {
    auto found = inputs.find(parentName);
    if (found == inputs.end()) {
        printMessage(ERROR, kChannelShading, "Error adding child reference for %s, parent not found",
                     childName.c_str());
        return nullptr;
    }
    std::unique_ptr<ShaderChannel> parent = std::move(found->second);
    // The old key has to go before the override is entered below, since emplace leaves an existing
    // entry as it is.
    inputs.erase(found);

    // One "PARENT" per component position keeps the overrides of several
    // components of one input apart; overriding a component twice would
    // reuse a name, so the suffix grows until it is free rather than losing
    // a channel.
    std::string renamed = parent->getName();
    for (int i = 0; i <= index; ++i) renamed += "PARENT";
    while (inputs.count(renamed) != 0) renamed += "PARENT";
    // The channel's own name and its map key are separate strings, so both have to be changed
    // together: the name here, the key by the emplace below.
    parent->setName(renamed);
    // Read now, because `parent` is null once it has been moved into the map.
    const int32_t typeId = parent->getType().simpleId();
    inputs.emplace(renamed, std::move(parent));

    std::unique_ptr<ShaderChannel> override;
    switch (typeId) {
    case ShaderTypeVec3: override = std::make_unique<Vec3OverrideChannel>(parentName, renamed, childName, index); break;
    case ShaderTypeVec2: override = std::make_unique<Vec2OverrideChannel>(parentName, renamed, childName, index); break;
    case ShaderTypeColor:
        override = std::make_unique<ColorOverrideChannel>(parentName, renamed, childName, index);
        break;
    default:
        printMessage(DEBUG, kChannelShading, "Unsupported type when creating override node %s", childName.c_str());
        return nullptr;
    }
    // Taken before the move, which leaves `override` null.
    ShaderChannel* result = override.get();
    inputs.emplace(parentName, std::move(override));
    return result;
}

// Enters an output that stands for one component of another output. The parent output is not
// looked up here, so this call does not need it to exist yet; its type comes from the caller and
// picks the node class. On failure the outputs stay as they were.
bool ShaderBlock::addChildReference(const std::string& outputName, const std::string& parentOutputName, int index,
                                    const ShaderType& parentType) {
    if (hasOutput(outputName)) {
        printMessage(ERROR, kChannelShading, "Redeclaration of node: %s", outputName.c_str());
        return false;
    }
    std::unique_ptr<ShaderNode> node;
    switch (parentType.simpleId()) {
    case ShaderTypeVec3: node = std::make_unique<Vec3ChildReferenceNode>(parentOutputName, index); break;
    case ShaderTypeVec2: node = std::make_unique<Vec2ChildReferenceNode>(parentOutputName, index); break;
    case ShaderTypeColor: node = std::make_unique<ColorChildReferenceNode>(parentOutputName, index); break;
    default:
        printMessage(DEBUG, kChannelShading, "Unsupported type when creating childnode %s", outputName.c_str());
        return false;
    }
    outputs.emplace(outputName, std::move(node));
    return true;
}

ShaderChannel* ShaderBlock::getChannel(const std::string& inputName) const {
    const auto it = inputs.find(inputName);
    return it == inputs.end() ? nullptr : it->second.get();
}

bool ShaderBlock::hasInput(const std::string& inputName) const { return inputs.count(inputName) != 0; }
bool ShaderBlock::hasOutput(const std::string& outputName) const { return outputs.count(outputName) != 0; }

// Null means either that the input does not exist or that its channel has no node; callers that
// must tell them apart can ask hasInput.
ShaderNode* ShaderBlock::getInputNode(const std::string& inputName) const {
    const ShaderChannel* channel = getChannel(inputName);
    return channel ? channel->getNode() : nullptr;
}

// The pointers are borrowed and stay valid only while the block keeps those channels.
std::vector<ShaderChannel*> ShaderBlock::getChannels() const {
    std::vector<ShaderChannel*> channels;
    channels.reserve(inputs.size());
    for (const auto& [inputName, channel] : inputs) channels.push_back(channel.get());
    return channels;
}

std::vector<std::string> ShaderBlock::getOutputNames() const {
    std::vector<std::string> names;
    names.reserve(outputs.size());
    for (const auto& entry : outputs) names.push_back(entry.first);
    return names;
}

ShaderNode* ShaderBlock::getOutputNode(const std::string& outputName) const {
    const auto it = outputs.find(outputName);
    return it == outputs.end() ? nullptr : it->second.get();
}

// This reader and those below differ just in the evaluation call they pass to readConstant; the
// lookup, the constant test and the untouched `result` on failure are the same for all.
bool ShaderBlock::getConstantBool(const std::string& inputName, bool& result, bool onlyIfConstant) const {
    return readConstant(*this, inputName, result, onlyIfConstant,
                        [](const ShaderNode& n, ShaderContext& c) { return n.calcBool(c); });
}
bool ShaderBlock::getConstantInt(const std::string& inputName, int& result, bool onlyIfConstant) const {
    return readConstant(*this, inputName, result, onlyIfConstant,
                        [](const ShaderNode& n, ShaderContext& c) { return n.calcInt(c); });
}
bool ShaderBlock::getConstantFloat(const std::string& inputName, float& result, bool onlyIfConstant) const {
    return readConstant(*this, inputName, result, onlyIfConstant,
                        [](const ShaderNode& n, ShaderContext& c) { return n.calcFloat(c); });
}
bool ShaderBlock::getConstantVec3(const std::string& inputName, Vec3<float>& result, bool onlyIfConstant) const {
    return readConstant(*this, inputName, result, onlyIfConstant,
                        [](const ShaderNode& n, ShaderContext& c) { return n.evalVec3(c); });
}
bool ShaderBlock::getConstantVec2(const std::string& inputName, Vec2<float>& result, bool onlyIfConstant) const {
    return readConstant(*this, inputName, result, onlyIfConstant,
                        [](const ShaderNode& n, ShaderContext& c) { return n.evalVec2(c); });
}
bool ShaderBlock::getConstantColor(const std::string& inputName, Color& result, bool onlyIfConstant) const {
    return readConstant(*this, inputName, result, onlyIfConstant,
                        [](const ShaderNode& n, ShaderContext& c) { return n.evalColor(c); });
}
bool ShaderBlock::getConstantMatrix(const std::string& inputName, Mtx4<float>& result, bool onlyIfConstant) const {
    return readConstant(*this, inputName, result, onlyIfConstant,
                        [](const ShaderNode& n, ShaderContext& c) { return n.evalMatrix(c); });
}
bool ShaderBlock::getConstantString(const std::string& inputName, std::string& result, bool onlyIfConstant) const {
    return readConstant(*this, inputName, result, onlyIfConstant,
                        [](const ShaderNode& n, ShaderContext& c) { return n.calcString(c); });
}

// Every channel is asked, also after one failed, so that all missing blocks
// are reported in one pass.
bool ShaderBlock::createReferences(ReferenceCreator& creator) {
    bool ok = true;
    for (auto& entry : inputs) {
        if (!entry.second->createReferences(creator)) ok = false;
    }
    return ok;
}

// Each call starts with an empty set, so linking from another root initialises shared blocks
// again, while within one call a linked block is not repeated.
bool ShaderBlock::link() {
    VisitedBlocks visited;
    return linkVisited(*this, visited);
}

bool ShaderBlock::linkVisited(ShaderBlock& block, VisitedBlocks& visited) {
    // True here can also mean that the block is still being linked further up the call stack. If A
    // refers to B and B back to A, B gets this answer for A and initialises its own outputs before
    // A's.
    if (visited.count(&block) != 0) return true;
    // All channels are initialised before the first reference is followed, because a cycle can
    // lead back to this block while its references are still being linked.
    for (auto& [channelName, channel] : block.inputs) {
        if (!channel->init(block)) {
            printMessage(ERROR, kChannelShading, "Error initializing channel %s in block %s", channelName.c_str(),
                         block.name.c_str());
            return false;
        }
    }
    // Entered before following references, so a cycle ends at the check
    // above; a block whose channels failed stays out and is tried again from
    // the next root.
    visited.insert(&block);
    for (auto& [channelName, channel] : block.inputs) {
        if (!channel->linkReferences(visited)) {
            printMessage(ERROR, kChannelShading, "Error linking references for channel %s in block %s",
                         channelName.c_str(), block.name.c_str());
            return false;
        }
    }
    // Outputs come last, when the channels whose nodes they borrow have been initialised and
    // linked.
    for (auto& [outputName, node] : block.outputs) {
        if (!node->init(block)) {
            printMessage(ERROR, kChannelShading, "Error linking node %s in block %s", outputName.c_str(),
                         block.name.c_str());
            return false;
        }
    }
    return true;
}

bool ShaderBlock::prepare(ShaderLinkContext& context) {
    VisitedBlocks visited;
    return prepareVisited(*this, context, visited);
}

bool ShaderBlock::prepareVisited(ShaderBlock& block, ShaderLinkContext& context, VisitedBlocks& visited) {
    if (visited.count(&block) != 0) return true;
    // Entered before the channels are prepared, as they pass the set on and may lead back here.
    // Unlike in linkVisited, a block that fails is therefore not tried again in the same walk.
    visited.insert(&block);
    for (auto& entry : block.inputs) {
        // A failing channel stops the block at once, so its outputs are not prepared on top of
        // incomplete inputs.
        if (!entry.second->prepare(context, visited)) return false;
    }
    // Every output is prepared, also after a failure, so that each reports.
    bool ok = true;
    for (auto& entry : block.outputs) {
        if (!entry.second->prepare(context)) ok = false;
    }
    return ok;
}

} // namespace kx

// Shader channels: the named, typed inputs of a shader block. Each tells the
// block's nodes which node feeds the input and takes part in the block's
// reference, link and post-link passes.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "shading/ShaderBlock.h"
#include "shading/interfaces/ShaderType.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class ArrayNode;
class CompoundNode;
class ImplicitNode;
class ReferenceCreator;
class ShaderLinkContext;
class ShaderNode;
class ShaderVisitor;
template <typename T>
class OverrideNode;

// A channel is built, stored in its block, linked and prepared on the
// translating thread and owned by the block. While rendering channels are
// not used: nodes hold the nodes their channels answered at link time.
class ShaderChannel {
public:
    ShaderChannel(std::string name, const ShaderType& type) : name(std::move(name)), type(type) {}
    virtual ~ShaderChannel() = default;
    ShaderChannel(const ShaderChannel&) = delete;
    ShaderChannel& operator=(const ShaderChannel&) = delete;

    // The node that feeds the input, or null.
    [[nodiscard]] virtual ShaderNode* getNode() const = 0;
    // Called by the block's link pass before its references are followed.
    // Base: true.
    [[nodiscard]] virtual bool init(ShaderBlock& block);
    // Finds the blocks this channel names. Base: true.
    [[nodiscard]] virtual bool createReferences(ReferenceCreator& creator);
    // Links the blocks this channel reaches, each once per pass. Base: true.
    [[nodiscard]] virtual bool linkReferences(VisitedBlocks& visited);
    // Prepares the blocks this channel reaches, each once per pass. Base: true.
    [[nodiscard]] virtual bool prepare(ShaderLinkContext& context, VisitedBlocks& visited);
    // Calls the visitor's operation for this channel's kind.
    virtual void accept(ShaderVisitor& visitor) = 0;

    [[nodiscard]] const std::string& getName() const { return name; }
    // Renames the channel; only the block that stores it may call this.
    void setName(std::string newName) { name = std::move(newName); }
    [[nodiscard]] const ShaderType& getType() const { return type; }

protected:
    std::string name;
    ShaderType type;
};

// An input that holds a fixed value, through a constant node it owns.
class ConstantChannel : public ShaderChannel {
public:
    ConstantChannel(std::string name, float value);
    ConstantChannel(std::string name, int value);
    ConstantChannel(std::string name, bool value);
    ConstantChannel(std::string name, const Vec2<float>& value);
    ConstantChannel(std::string name, const Vec3<float>& value);
    ConstantChannel(std::string name, std::string value);
    // Kept so that a text literal does not become a bool.
    ConstantChannel(std::string name, const char* value);
    ConstantChannel(std::string name, const Mtx4<float>& value);
    // Stores r, g and b raised to 1/gamma (alpha unchanged). The host block
    // passes its gamma exponent, every other creator 1; a gamma that is not
    // above 0 stores the colour unchanged.
    ConstantChannel(std::string name, const Color& value, float gamma);
    // A Void input that holds nothing: a connection member left unconnected.
    [[nodiscard]] static std::unique_ptr<ConstantChannel> makeVoid(std::string name);
    ~ConstantChannel() override;

    [[nodiscard]] ShaderNode* getNode() const override { return node.get(); }
    void accept(ShaderVisitor& visitor) override;

private:
    ConstantChannel(std::string name, std::unique_ptr<ShaderNode> node);

    std::unique_ptr<ShaderNode> node;
};

// An input fed by an implicit value of the shading state, through an
// implicit node it owns, typed as the registry holds the name.
class ImplicitChannel : public ShaderChannel {
public:
    explicit ImplicitChannel(std::string name);
    ~ImplicitChannel() override;

    [[nodiscard]] ShaderNode* getNode() const override;
    void accept(ShaderVisitor& visitor) override;

private:
    std::unique_ptr<ImplicitNode> node;
};

// An input fed by output `outputName` of the block `blockName`, found in
// the reference-creation pass. Its own type is not checked against the
// node it answers: the consuming node's link operation does that. Every
// use without a block prints WARNING "Block lookup failed: <block name>"
// (channel 3) and fails.
//
// A reference that closes a cycle of the network is cut before linking
// (closeCycle): from then on it answers the input as it would be without
// the connection, and the block it named is no longer reached through it.
class ReferenceChannel : public ShaderChannel {
public:
    ReferenceChannel(std::string name, const ShaderType& type, std::string outputName, std::string blockName);
    ~ReferenceChannel() override;

    // The referenced block's output (null when it has no such output), or
    // null with the warning before the block is found. Once cut, the node
    // of the unconnected input, or null when it has none.
    [[nodiscard]] ShaderNode* getNode() const override;
    // Once cut, the unconnected input's; else true.
    [[nodiscard]] bool init(ShaderBlock& owner) override;
    // Asks `creator` for the block; true when it answered one.
    [[nodiscard]] bool createReferences(ReferenceCreator& creator) override;
    // Links the referenced block (once cut: the unconnected input's).
    [[nodiscard]] bool linkReferences(VisitedBlocks& visited) override;
    // Prepares the referenced block (once cut: the unconnected input's).
    [[nodiscard]] bool prepare(ShaderLinkContext& context, VisitedBlocks& visited) override;
    void accept(ShaderVisitor& visitor) override;

    // The referenced block (borrowed), or null with the warning; null,
    // silently, once cut.
    [[nodiscard]] ShaderBlock* getBlock() const;
    // The block the reference pass found, or null; prints nothing.
    [[nodiscard]] ShaderBlock* foundBlock() const { return cut ? nullptr : block; }
    [[nodiscard]] const std::string& getOutputName() const { return outputName; }
    [[nodiscard]] const std::string& getBlockName() const { return blockName; }

    // Cuts the reference: `unconnected` (may be null: a kind of input with
    // no value of its own) stands for the input from now on.
    void closeCycle(std::unique_ptr<ShaderChannel> unconnected);
    [[nodiscard]] bool closesCycle() const { return cut; }

private:
    std::string outputName;
    std::string blockName;
    ShaderBlock* block = nullptr;
    bool cut = false;
    std::unique_ptr<ShaderChannel> unconnected;
};

// What compound and array channels share: an ordered list of member
// channels of the same block (borrowed; the block owns them) whose passes
// run member by member, stopping at the first failure.
class ChannelGroup : public ShaderChannel {
public:
    using ShaderChannel::ShaderChannel;

    [[nodiscard]] bool createReferences(ReferenceCreator& creator) override;
    // Links the members' references, then collects their nodes again.
    [[nodiscard]] bool linkReferences(VisitedBlocks& visited) override;
    [[nodiscard]] bool prepare(ShaderLinkContext& context, VisitedBlocks& visited) override;

    [[nodiscard]] size_t size() const { return members.size(); }
    [[nodiscard]] const std::vector<ShaderChannel*>& getMembers() const { return members; }

protected:
    // The member at `index`, or null with WARNING "Accessing child node out
    // of bounds in <channel name>" (channel 3).
    [[nodiscard]] ShaderChannel* memberAt(size_t index) const;
    // Collects the members' nodes into the group's node.
    virtual void refreshNode() = 0;

    std::vector<ShaderChannel*> members;
};

// A compound input: its type lists the members' types in the order added.
class CompoundChannel : public ChannelGroup {
public:
    explicit CompoundChannel(std::string name);
    ~CompoundChannel() override;

    // Appends `member` (a channel of the same block) and its type.
    void addMember(ShaderChannel* member);
    [[nodiscard]] ShaderChannel* getMember(size_t index) const { return memberAt(index); }

    [[nodiscard]] ShaderNode* getNode() const override;
    void accept(ShaderVisitor& visitor) override;

private:
    void refreshNode() override;

    std::unique_ptr<CompoundNode> node;
};

// An array input; its type is the array type it was made with.
class ArrayChannel : public ChannelGroup {
public:
    ArrayChannel(std::string name, const ShaderType& type);
    ~ArrayChannel() override;

    // Appends `element` (a channel of the same block); the type stays.
    void addElement(ShaderChannel* element);
    [[nodiscard]] ShaderChannel* getElement(size_t index) const { return memberAt(index); }

    [[nodiscard]] ShaderNode* getNode() const override;
    void accept(ShaderVisitor& visitor) override;

private:
    void refreshNode() override;

    std::unique_ptr<ArrayNode> node;
};

// Replaces one component of a Vec3, Vec2 or Color input (T): its override
// node reads the input `baseName` of the same block with component `index`
// replaced by the float of the input `overrideName`. Made by the block when
// the host connects one component of a compound input.
template <typename T>
class OverrideChannel : public ShaderChannel {
public:
    OverrideChannel(std::string name, std::string baseName, std::string overrideName, int index);
    ~OverrideChannel() override;

    [[nodiscard]] ShaderNode* getNode() const override;
    // Resolves both inputs in `block`; false unless both exist.
    [[nodiscard]] bool init(ShaderBlock& block) override;
    void accept(ShaderVisitor& visitor) override;

    [[nodiscard]] const std::string& getBaseName() const;
    [[nodiscard]] const std::string& getOverrideName() const;

private:
    std::unique_ptr<OverrideNode<T>> node;
};

using Vec3OverrideChannel = OverrideChannel<Vec3<float>>;
using Vec2OverrideChannel = OverrideChannel<Vec2<float>>;
using ColorOverrideChannel = OverrideChannel<Color>;

extern template class OverrideChannel<Vec3<float>>;
extern template class OverrideChannel<Vec2<float>>;
extern template class OverrideChannel<Color>;

// One operation per channel kind and one for blocks; each kind's accept
// calls its own. Nothing in the renderer implements it; tools walking a
// network do.
class ShaderVisitor {
public:
    virtual ~ShaderVisitor() = default;

    virtual void visitReferenceChannel(ReferenceChannel& channel) = 0;
    virtual void visitVec3OverrideChannel(Vec3OverrideChannel& channel) = 0;
    virtual void visitVec2OverrideChannel(Vec2OverrideChannel& channel) = 0;
    virtual void visitColorOverrideChannel(ColorOverrideChannel& channel) = 0;
    virtual void visitImplicitChannel(ImplicitChannel& channel) = 0;
    virtual void visitConstantChannel(ConstantChannel& channel) = 0;
    virtual void visitCompoundChannel(CompoundChannel& channel) = 0;
    // For a channel kind of its own that a visitor's network may carry; no
    // channel here calls it.
    virtual void visitOtherChannel(ShaderChannel& channel) = 0;
    virtual void visitArrayChannel(ArrayChannel& channel) = 0;
    virtual void visitBlock(ShaderBlock& block) = 0;
};

} // namespace kx

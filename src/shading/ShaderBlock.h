// Shader blocks: one converted host shading node, publishing its outputs as
// shader nodes and taking its inputs through named channels, and the three
// passes that make a freshly built network evaluable.
#pragma once

#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Vec.h"
#include "shading/ShaderNode.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kx {

class ReferenceCreator;
class ShaderChannel;
class ShaderLinkContext;
class ShaderVisitor;

// The blocks one link or post-link pass has entered.
using VisitedBlocks = std::set<const ShaderBlock*>;

// Built, linked and prepared on the translating thread; read-only while
// rendering. Owns its output nodes and its input channels; pointers between
// blocks (reference channels, node inputs) are borrowed, and every block of
// a render is owned by the shader converter, which deletes them together.
// Outputs and inputs are kept in byte-wise name order and every pass visits
// them in that order.
class ShaderBlock {
public:
    explicit ShaderBlock(std::string name);
    // Deletes the output nodes in name order, then the channels in name order.
    virtual ~ShaderBlock();
    ShaderBlock(const ShaderBlock&) = delete;
    ShaderBlock& operator=(const ShaderBlock&) = delete;

    // The integer kind code of the concrete block class.
    [[nodiscard]] virtual int getTypeCode() const = 0;
    // Calls the visitor's block operation with this block.
    virtual void accept(ShaderVisitor& visitor);

    [[nodiscard]] const std::string& getName() const { return name; }

    // Publishes `node` under `outputName` and takes it. An output of that name
    // is deleted first, with a DEBUG message. Always true.
    bool addNode(const std::string& outputName, std::unique_ptr<ShaderNode> node);
    // Stores the channel under its own name and takes it (`channel` is then
    // empty); false, leaving `channel` with the caller, when the name is taken.
    [[nodiscard]] bool addChannel(std::unique_ptr<ShaderChannel>&& channel);
    // Adds an implicit channel of that name; false when the name is taken or
    // is not an implicit value.
    [[nodiscard]] bool addImplicitInput(const std::string& inputName);
    // Replaces component `index` of the compound input `parentName` by the
    // input `childName`: the existing channel moves to a name with "PARENT"
    // appended index + 1 times and an override channel takes its place.
    // Answers the override channel (owned by the block), or null when the
    // parent is missing (ERROR) or not of type Vec3, Vec2 or Color (DEBUG).
    ShaderChannel* addChildOverride(const std::string& childName, const std::string& parentName, int index);
    // Publishes under `outputName` a child-reference node for component
    // `index` of output `parentOutputName` of type `parentType` (Vec3, Vec2
    // or Color). False when the output exists (ERROR) or the type is another
    // (DEBUG).
    bool addChildReference(const std::string& outputName, const std::string& parentOutputName, int index,
                           const ShaderType& parentType);

    [[nodiscard]] ShaderChannel* getChannel(const std::string& inputName) const;
    [[nodiscard]] bool hasInput(const std::string& inputName) const;
    [[nodiscard]] bool hasOutput(const std::string& outputName) const;
    // The node that feeds the input; null without such a channel or when the
    // channel has no node.
    [[nodiscard]] ShaderNode* getInputNode(const std::string& inputName) const;
    [[nodiscard]] ShaderNode* getOutputNode(const std::string& outputName) const;
    // The input channels in name order (owned by the block).
    [[nodiscard]] std::vector<ShaderChannel*> getChannels() const;
    // The names of the outputs, in name order.
    [[nodiscard]] std::vector<std::string> getOutputNames() const;

    // Constant readers: evaluate the node of input `inputName` against the
    // shared zero context and store the value in `result`. False, leaving
    // `result` untouched, without such a node, or when `onlyIfConstant` is set
    // and the node is not constant. They never print.
    [[nodiscard]] bool getConstantBool(const std::string& inputName, bool& result, bool onlyIfConstant) const;
    [[nodiscard]] bool getConstantInt(const std::string& inputName, int& result, bool onlyIfConstant) const;
    [[nodiscard]] bool getConstantFloat(const std::string& inputName, float& result, bool onlyIfConstant) const;
    [[nodiscard]] bool getConstantVec3(const std::string& inputName, Vec3<float>& result, bool onlyIfConstant) const;
    [[nodiscard]] bool getConstantVec2(const std::string& inputName, Vec2<float>& result, bool onlyIfConstant) const;
    [[nodiscard]] bool getConstantColor(const std::string& inputName, Color& result, bool onlyIfConstant) const;
    [[nodiscard]] bool getConstantMatrix(const std::string& inputName, Mtx4<float>& result,
                                         bool onlyIfConstant) const;
    [[nodiscard]] bool getConstantString(const std::string& inputName, std::string& result,
                                         bool onlyIfConstant) const;

    // Reference creation: asks every channel, in name order, to find its
    // blocks through `creator`; false when any of them answered false.
    [[nodiscard]] bool createReferences(ReferenceCreator& creator);
    // Links this block and every block it reaches, depth first, each once.
    [[nodiscard]] bool link();
    // The post-link pass over this block and every block it reaches.
    [[nodiscard]] bool prepare(ShaderLinkContext& context);

    // The recursive bodies of link and prepare, also entered by reference
    // channels. A block in `visited` answers true at once. Linking
    // initialises the channels, enters the block into `visited`, links the
    // channels' references, then initialises the output nodes, stopping with
    // an ERROR at the first failure; preparing enters the block, prepares the
    // channels (stopping at the first failure) and then every output node.
    [[nodiscard]] static bool linkVisited(ShaderBlock& block, VisitedBlocks& visited);
    [[nodiscard]] static bool prepareVisited(ShaderBlock& block, ShaderLinkContext& context, VisitedBlocks& visited);

private:
    std::string name;
    std::map<std::string, std::unique_ptr<ShaderNode>> outputs;
    std::map<std::string, std::unique_ptr<ShaderChannel>> inputs;
};

} // namespace kx

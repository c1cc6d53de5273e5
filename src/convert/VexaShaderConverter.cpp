#include "convert/VexaShaderConverter.h"

#include "convert/NodeTypeTable.h"
#include "convert/UVChooserInterface.h"
#include "convert/VexaShaderBlock.h"
#include "core/Log.h"
#include "shading/ShaderChannel.h"
#include "shading/ShaderCycles.h"
#include "vexa/VexaHelpers.h"

namespace kx {

VexaShaderConverter::VexaShaderConverter(const BlockClassRegistry& registry, TextureFactory* textures,
                                         float gammaExponent)
    : registry(registry), services{gammaExponent, textures} {}

VexaShaderConverter::~VexaShaderConverter() {
    // Blocks go in name order; none touches another while being deleted.
    for (auto& [name, block] : blocks) block.reset();
    blocks.clear();
}

ShaderBlock* VexaShaderConverter::getBlock(const std::string& nodeName) {
    // The host comes first, so a name whose node has gone is refused even
    // when a block is still cached under it.
    VStatus status;
    const VFnDependencyNode node(findNodeByName(nodeName), &status);
    if (!status) {
        printMessage(ERROR, kChannelShading, "Failed to lookup vexa node %s", nodeName.c_str());
        return nullptr;
    }
    if (ShaderBlock* cached = findBlock(nodeName)) return cached;

    const std::string typeName = node.typeName().str();
    const int code = getNodeTypeTable().lookup(typeName);
    std::unique_ptr<ShaderBlock> made = makeBlock(node, code);
    if (code == kUVChooserBlockCode) {
        if (auto* chooser = dynamic_cast<UVChooserInterface*>(made.get())) choosers.push_back(chooser);
    }

    // Cached before its references exist, so that a cycle back to this node
    // finds it instead of converting it again.
    ShaderBlock* block = (blocks[nodeName] = std::move(made)).get();
    newBlocks.push_back(block);
    ++depth;
    if (!block->createReferences(*this))
        printMessage(ERROR, kChannelShading, "Failed to create references for: %s", typeName.c_str());
    // Cycles are looked for once the whole network is there: the blocks made
    // earlier cannot reach the new ones.
    if (--depth == 0) closeCycles();
    return block;
}

void VexaShaderConverter::closeCycles() {
    std::vector<ShaderBlock*> blocksMade;
    blocksMade.swap(newBlocks);
    for (const ClosingReference& closing : findClosingReferences(blocksMade)) {
        ReferenceChannel& channel = *closing.channel;
        const std::string source = channel.getBlockName() + "." + channel.getOutputName();
        const std::string input = closing.block->getName() + "." + channel.getName();
        printMessage(WARNING, kChannelShading,
                     "The connection from %s to %s closes a cycle in the shading network; %s is rendered as if "
                     "unconnected, at its own value",
                     source.c_str(), input.c_str(), input.c_str());
        auto* owner = dynamic_cast<VexaShaderBlock*>(closing.block);
        channel.closeCycle(owner ? owner->unconnectedChannel(channel.getName()) : nullptr);
    }
}

std::unique_ptr<ShaderBlock> VexaShaderConverter::makeBlock(const VFnDependencyNode& node, int code) const {
    const float gamma = services.gammaExponent;
    if (code == kAnimCurveBlockCode) {
        printMessage(WARNING, kChannelShading, "Anim curve node found (%s), this may cause problems",
                     node.name().str().c_str());
        return std::make_unique<VexaShaderBlock>(node, gamma);
    }
    if (code == kSilentPlainBlockCode) return std::make_unique<VexaShaderBlock>(node, gamma);
    if (code == kUnknownBlockCode || code < 1 || code > kLastBlockClassCode) {
        auto block = std::make_unique<VexaShaderBlock>(node, gamma);
        printMessage(DEBUG, kChannelShading, "Unknown node: %s", node.typeName().str().c_str());
        return block;
    }
    if (const BlockMaker maker = registry.find(code)) return maker(node, services);
    // A tabled type whose converter library was not registered (or is not
    // built yet) still converts, as a plain host block.
    printMessage(VERBOSE, kChannelShading, "No block class registered for node type %s (code %d), converted as a plain node",
                 node.typeName().str().c_str(), code);
    return std::make_unique<VexaShaderBlock>(node, gamma);
}

ShaderBlock* VexaShaderConverter::findBlock(const std::string& nodeName) const {
    const auto it = blocks.find(nodeName);
    return it == blocks.end() ? nullptr : it->second.get();
}

bool VexaShaderConverter::removeBlock(const VFnDependencyNode& node) {
    const auto it = blocks.find(node.name().str());
    if (it == blocks.end()) return false;
    (void)it->second.release(); // the caller holds the block and now owns it
    blocks.erase(it);
    return true;
}

} // namespace kx

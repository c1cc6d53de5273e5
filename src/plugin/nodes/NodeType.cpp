/*
 * Carries out what a NodeType table describes, for all classes built on TableNode. Initialisation
 * fills the class's handles first and then declares dependencies by looking names up in the rows.
 * compute later uses the same handles, so it relies on initialisation having succeeded.
 */
#include "plugin/nodes/NodeType.h"

#include "vexa/VNodes.h"

#include <string_view>

namespace kx::nodes {

VStatus initializeNodeType(const NodeType& type, std::span<VObject> handles) {
    if (VStatus status = initializeAttributes(type.rows, handles); !status) return status;
    for (const Affects& affects : type.affects) {
        forEachName(affects.inputs, [&](std::string_view input) {
            const size_t from = rowIndex(type.rows, input);
            forEachName(affects.outputs, [&](std::string_view output) {
                const size_t to = rowIndex(type.rows, output);
                // rowIndex returns the row count for an unknown name; handles has that same
                // length, so the pair is skipped.
                if (from < handles.size() && to < handles.size())
                    (void)VPxNode::attributeAffects(handles[from], handles[to]);
            });
        });
    }
    return VStatus::kSuccess;
}

void applyExistence(VPxNode& node, Existence existence) {
    switch (existence) {
    case Existence::Unconnected: existUnconnected(node); break;
    case Existence::NeedsOutputs:
        node.setExistWithoutInConnections(true);
        node.setExistWithoutOutConnections(false);
        break;
    case Existence::HostDefaults: break;
    }
}

VStatus computeNodeType(const NodeType& type, std::span<const VObject> handles, const VPlug& plug,
                        VDataBlock& block) {
    if (type.compute == ComputeKind::NoOutputs) return VStatus::kSuccess;
    const VObject& output = handles[type.output];
    // Accepts a component plug too: a request for one channel of outColor has outColor as its
    // parent, and all three values are then written.
    if (!(plug == output) && !(plug.parent() == output)) return VStatus::kUnknownParameter;
    std::array<float, 3> value = type.constant;
    if (type.compute == ComputeKind::PassThrough) {
        VDataHandle input = block.inputValue(handles[type.input]);
        const float(&source)[3] = input.asFloatVector();
        value = {source[0], source[1], source[2]};
    }
    VDataHandle handle = block.outputValue(output);
    float(&target)[3] = handle.asFloatVector();
    for (size_t i = 0; i < 3; ++i) target[i] = value[i];
    // Marks the output as up to date, so the host need not compute it again until an input
    // changes.
    handle.setClean();
    return VStatus::kSuccess;
}

} // namespace kx::nodes

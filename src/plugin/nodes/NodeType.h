// The shading and utility node types as data: their attribute rows, the
// dependencies they declare, how a new node may exist and what compute
// gives. Each class is a `TableNode` over its own `NodeType`, so creator,
// initialiser, postConstructor and compute are written once.
#pragma once

#include "plugin/nodes/NodeAttributes.h"

#include <array>
#include <new>
#include <string_view>

namespace kx::nodes {

// Every name of the space-separated `inputs` affects every name of
// `outputs`, declared input by input.
struct Affects {
    const char* inputs;
    const char* outputs;
};

enum class Existence : uint8_t {
    Unconnected,   // may exist without input and without output connections
    NeedsOutputs,  // may exist without inputs, not without outputs
    HostDefaults,  // the host's own settings stay
};

enum class ComputeKind : uint8_t {
    NoOutputs,    // success for every plug, nothing written
    Constant,     // `constant` on the main output
    PassThrough,  // the three values of `input` on the main output
};

struct NodeType {
    std::span<const AttributeRow> rows;
    std::span<const Affects> affects;
    Existence existence = Existence::Unconnected;
    ComputeKind compute = ComputeKind::NoOutputs;
    size_t output = 0;  // row of the main output
    size_t input = 0;   // row the pass-through copies
    std::array<float, 3> constant{};
};

// Calls `each` with every space-separated name of `names`.
template <class Each>
constexpr void forEachName(const char* names, Each each) {
    const std::string_view text(names);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) each(text.substr(at, end - at));
        at = end + 1;
    }
}

// Whether every name of the affects lists is a row's long name; checked
// where each type is defined.
constexpr bool affectsNameRows(std::span<const AttributeRow> rows, std::span<const Affects> affects) {
    bool all = true;
    for (const Affects& a : affects)
        for (const char* names : {a.inputs, a.outputs})
            forEachName(names, [&](std::string_view name) { all = all && rowIndex(rows, name) < rows.size(); });
    return all;
}

constexpr size_t rowOf(std::span<const AttributeRow> rows, std::string_view longName) {
    const size_t at = rowIndex(rows, longName);
    if (at == rows.size()) throw "no attribute of that name"; // a compile-time error where it is used
    return at;
}

constexpr NodeType noOutputs(std::span<const AttributeRow> rows, std::span<const Affects> affects) {
    return {rows, affects};
}
constexpr NodeType constantOutput(std::span<const AttributeRow> rows, std::span<const Affects> affects,
                                  std::array<float, 3> value, Existence existence = Existence::Unconnected) {
    return {rows, affects, existence, ComputeKind::Constant, rowOf(rows, "outColor"), 0, value};
}

// Creates and adds the rows' attributes (as initializeAttributes), then
// declares the dependencies; their statuses are not tested.
VStatus initializeNodeType(const NodeType& type, std::span<VObject> handles);

void applyExistence(VPxNode& node, Existence existence);

// The main output or one of its children: written whole and left clean,
// success. Any other plug of a computing type: status code 5 (unknown
// parameter) and the data block unchanged.
VStatus computeNodeType(const NodeType& type, std::span<const VObject> handles, const VPlug& plug,
                        VDataBlock& block);

// One class per node type; `Node` gives `static const NodeType& table()`.
template <class Node, size_t Count, class Base = VPxNode>
class TableNode : public Base {
public:
    static constexpr size_t kAttributeCount = Count;

    static void* creator() { return new (std::nothrow) Node; }
    static VStatus initialize() { return initializeNodeType(Node::table(), handles); }
    void postConstructor() override { applyExistence(*this, Node::table().existence); }
    VStatus compute(const VPlug& plug, VDataBlock& block) override {
        return computeNodeType(Node::table(), handles, plug, block);
    }

private:
    static inline std::array<VObject, Count> handles;

};

} // namespace kx::nodes

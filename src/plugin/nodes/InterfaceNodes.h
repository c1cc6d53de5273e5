// The node types only the plug-in's user-interface scripts read: bake
// layers (object sets of the objects to bake, with one bake set-up each),
// the manager of their numbers, and the tools' last-used settings. They
// compute nothing.
#pragma once

#include "plugin/nodes/NodeType.h"

namespace kx::nodes {

class kxrBakeLayer final : public TableNode<kxrBakeLayer, 124, VPxObjectSet> {
public:
    static const NodeType& table();
    // A layer stays when its last member goes.
    bool canBeDeleted(bool) override { return false; }
};

class kxrBakeLayerManager final : public TableNode<kxrBakeLayerManager, 3> {
public:
    static const NodeType& table();
};

class kxrUIOptionsNode final : public TableNode<kxrUIOptionsNode, 45> {
public:
    static const NodeType& table();
};

} // namespace kx::nodes

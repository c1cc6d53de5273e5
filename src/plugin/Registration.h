// What initializePlugin registers and uninitializePlugin removes, as data:
// the rows in registration order, and the orders of removal. A row whose
// class is not built yet has no creator; it is neither registered nor
// removed, so removal names only what registration made.
#pragma once

#include "vexa/VPlugin.h"

#include <span>

namespace kx {

struct NodeRegistration {
    const char* name;
    const VTypeId* id;
    VPxNode::Type kind;
    const char* classification; // null: none passed
    VCreatorFunction creator;
    VInitializeFunction initialize;
};

struct ShapeRegistration {
    const char* name;
    const VTypeId* id;
    VCreatorFunction creator;
    VInitializeFunction initialize;
    VCreatorFunction uiCreator;
};

struct CommandRegistration {
    const char* name;
    VCreatorFunction creator;
    VCreateSyntaxFunction syntax;
    const char* failureMessage;
};

struct RegistrationTables {
    std::span<const NodeRegistration> nodes;
    std::span<const ShapeRegistration> shapes;
    std::span<const CommandRegistration> commands;
    // Removal orders: command names, then type ids (node types and shapes).
    std::span<const char* const> commandRemoval;
    std::span<const VTypeId* const> typeRemoval;
};

// The plug-in's own tables.
[[nodiscard]] const RegistrationTables& pluginRegistrations();

} // namespace kx

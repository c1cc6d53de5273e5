// The plug-in registry: what a plug-in's initializePlugin registers.
#pragma once

#include "vexa/VCommands.h"
#include "vexa/VPxNode.h"

// The API version a plug-in built against these headers reports through its
// exported VApiVersion text.
#define VEXA_API_VERSION "20260100"

using VCreatorFunction = void* (*)();
using VInitializeFunction = VStatus (*)();
using VCreateSyntaxFunction = VSyntax (*)();

// The plug-in being loaded; made from the object initializePlugin receives.
class VFnPlugin : public VFnBase {
public:
    VFnPlugin() = default;
    VFnPlugin(const VObject& plugin, const char* vendor = "Unknown", const char* version = "Unknown",
              const char* requiredApiVersion = "Any", VStatus* status = nullptr);
    // The folder the library was loaded from, without a trailing "/".
    VString loadPath(VStatus* status = nullptr) const;
    VString name(VStatus* status = nullptr) const;
    VString vendor(VStatus* status = nullptr) const;
    VString version(VStatus* status = nullptr) const;
    // Runs `initialize` once, whose addAttribute calls build the type.
    VStatus registerNode(const VString& typeName, const VTypeId& typeId, VCreatorFunction creator,
                         VInitializeFunction initialize, VPxNode::Type type = VPxNode::kDependNode,
                         const VString* classification = nullptr);
    VStatus registerShape(const VString& typeName, const VTypeId& typeId, VCreatorFunction creator,
                          VInitializeFunction initialize, VCreatorFunction uiCreator,
                          const VString* classification = nullptr);
    VStatus registerCommand(const VString& name, VCreatorFunction creator,
                            VCreateSyntaxFunction createSyntax = nullptr);
    // The names of four VEL procedures the host runs to build and remove
    // the plug-in's menus, in interactive and batch sessions.
    VStatus registerUI(const VString& create, const VString& remove,
                       const VString& batchCreate = "", const VString& batchRemove = "");
    VStatus deregisterNode(const VTypeId& typeId);
    VStatus deregisterCommand(const VString& name);
};

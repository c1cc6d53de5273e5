// A plug-in for tests that run the host queries of src/vexa end to end:
// vexa-host loads it, a scene script builds the scene, and its commands
// print what the queries answer.
//
//   queryScene                  one line for the options node, then one per
//                               shape path: flags, visibility, shading group
//   queryRenderScript <which>   runs the preFrame, postFrame, preLayer or
//                               postLayer script of the render settings
//
// At load it sources scripts/kxrStartup.vel from its own folder, as the
// renderer's plug-in does, and it registers a stand-in of the renderer's
// options node type (no attributes, the options type id).
#include "vexa/VexaHelpers.h"

#include "core/Log.h"

#include "vexa/VCommands.h"
#include "vexa/VGeometry.h"
#include "vexa/VGlobal.h"
#include "vexa/VMesh.h"
#include "vexa/VPlugin.h"

#include <exception>
#include <string>

extern "C" {
__attribute__((visibility("default"))) extern const char VApiVersion[];
const char VApiVersion[] = VEXA_API_VERSION;
}

namespace {

class OptionsStandIn : public VPxNode {
public:
    static void* creator() { return new OptionsStandIn; }
    static VStatus initialize() { return VStatus::kSuccess; }
};

// Host entry points turn exceptions into a failed status.
template <class Body>
VStatus guarded(const char* command, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        VGlobal::displayError(VString(std::string(command) + ": " + e.what()));
        return VStatus::kFailure;
    }
}

// The shading engine of one shape path by the query its surface kind uses.
VObject shadingGroupOf(const VDagPath& path) {
    const unsigned instance = path.instanceNumber();
    if (path.hasFn(VFn::kMesh)) return kx::findMeshShadingGroup(VFnMesh(path), instance);
    if (path.hasFn(VFn::kSubdiv)) return kx::findSubdivShadingGroup(VFnSubd(path), instance);
    return kx::findInstanceShadingGroup(VFnDagNode(path), instance);
}

class QuerySceneCommand : public VPxCommand {
public:
    static void* creator() { return new QuerySceneCommand; }
    VStatus doIt(const VArgList&) override {
        return guarded("queryScene", [] {
            VObject options;
            printMessage(kx::INFO, kx::kChannelGeneral, "options node %s",
                         kx::findOptionsNode(options) ? "found" : "missing");
            for (VItDag it(VItDag::kDepthFirst); !it.isDone(); (void)it.next()) {
                VDagPath path;
                (void)it.getPath(path);
                if (!path.hasFn(VFn::kMesh) && !path.hasFn(VFn::kNurbsSurface) && !path.hasFn(VFn::kSubdiv)) continue;
                const kx::RenderStats stats = kx::readRenderStats(VFnDagNode(path));
                const VObject group = shadingGroupOf(path);
                const std::string groupName = group.isNull() ? "none" : VFnDependencyNode(group).name().str();
                printMessage(kx::INFO, kx::kChannelGeneral, "%s flags 0x%05X visible %d shadingGroup %s",
                             path.fullPathName().asChar(), stats.flags, kx::isPathVisible(path) ? 1 : 0,
                             groupName.c_str());
            }
            return VStatus(VStatus::kSuccess);
        });
    }
};

class QueryRenderScriptCommand : public VPxCommand {
public:
    static void* creator() { return new QueryRenderScriptCommand; }
    VStatus doIt(const VArgList& args) override {
        return guarded("queryRenderScript", [&] {
            const std::string which = args.length() == 1 ? args.asString(0).str() : std::string();
            if (which == "preFrame") kx::runPreRenderFrameCommand();
            else if (which == "postFrame") kx::runPostRenderFrameCommand();
            else if (which == "preLayer") kx::runPreRenderLayerCommand();
            else if (which == "postLayer") kx::runPostRenderLayerCommand();
            else {
                displayError("queryRenderScript: preFrame, postFrame, preLayer or postLayer expected");
                return VStatus(VStatus::kInvalidParameter);
            }
            return VStatus(VStatus::kSuccess);
        });
    }
};

const VTypeId kOptionsStandInId(kx::kOptionsNodeTypeId);

} // namespace

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" __attribute__((visibility("default"))) VStatus initializePlugin(VObject object) {
    VStatus s;
    VFnPlugin plugin(object, "Nimbal query tests", "1.0", "Any", &s);
    if (!s) return s;
    s = VGlobal::sourceFile(plugin.loadPath() + VString("/scripts/kxrStartup.vel"));
    if (!s) return s;
    s = plugin.registerNode("queryOptionsNode", kOptionsStandInId, OptionsStandIn::creator, OptionsStandIn::initialize);
    if (!s) return s;
    s = plugin.registerCommand("queryScene", QuerySceneCommand::creator);
    if (!s) return s;
    return plugin.registerCommand("queryRenderScript", QueryRenderScriptCommand::creator);
}

extern "C" __attribute__((visibility("default"))) VStatus uninitializePlugin(VObject object) {
    VFnPlugin plugin(object);
    VStatus s = plugin.deregisterCommand("queryRenderScript");
    if (!s) return s;
    s = plugin.deregisterCommand("queryScene");
    if (!s) return s;
    return plugin.deregisterNode(kOptionsStandInId);
}

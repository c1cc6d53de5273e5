// The options node type, the tool options, the bake layer manager and the
// bake layer, under registrations the host keeps whatever their
// initialisers return, so that the tests can see which attributes a failed
// addition left on a type; and the option readers behind one command:
//
//   readOptionsSettings   runs the render, output, texture-cache and GI
//                         readers on fresh records; the result is each
//                         reader's answer and record as "Record.member value"
//                         lines
#include "plugin/NodeTypeIds.h"
#include "plugin/PluginExports.h"
#include "plugin/nodes/InterfaceNodes.h"
#include "plugin/nodes/OptionsNode.h"

#include "support/SettingsListing.h"
#include "translate/OptionsReaders.h"

#include "vexa/VCommands.h"

#include <array>
#include <string>

namespace {

template <class Node>
VStatus initializeAndKeep() {
    (void)Node::initialize();
    return VStatus::kSuccess;
}

class ReadOptionsCommand : public VPxCommand {
public:
    static void* creator() { return new ReadOptionsCommand; }
    VStatus doIt(const VArgList&) override {
        std::string out;
        const auto report = [&](const char* reader, bool answer, const kx::KXCComplexType& record) {
            out += std::string(reader) + (answer ? " true\n" : " false\n") + testsupport::settingsListing(record);
        };
        kx::RenderSettings render;
        report("readRenderOptions", kx::readRenderOptions(render, 1.0f), render);
        kx::FrameSettings frame;
        report("readOutputOptions", kx::readOutputOptions(frame), frame);
        kx::TextureCacheSettings cache;
        report("readTextureCacheOptions", kx::readTextureCacheOptions(cache), cache);
        kx::GISettings gi;
        report("readGIOptions", kx::readGIOptions(gi), gi);
        setResult(out);
        return VStatus::kSuccess;
    }
};

using namespace kx::nodes;
const std::array<kx::NodeRegistration, 4> kNodes = {{
    {"kxrOptionsNode", &kx::nodetypes::kxrOptionsNode, VPxNode::kDependNode, nullptr, kxrOptionsNode::creator,
     initializeAndKeep<kxrOptionsNode>},
    {"kxrUIOptionsNode", &kx::nodetypes::kxrUIOptionsNode, VPxNode::kDependNode, nullptr,
     kxrUIOptionsNode::creator, initializeAndKeep<kxrUIOptionsNode>},
    {"kxrBakeLayerManager", &kx::nodetypes::kxrBakeLayerManager, VPxNode::kDependNode, nullptr,
     kxrBakeLayerManager::creator, initializeAndKeep<kxrBakeLayerManager>},
    {"kxrBakeLayer", &kx::nodetypes::kxrBakeLayer, VPxNode::kObjectSet, nullptr, kxrBakeLayer::creator,
     initializeAndKeep<kxrBakeLayer>},
}};
const std::array<kx::CommandRegistration, 1> kCommands = {{
    {"readOptionsSettings", ReadOptionsCommand::creator, nullptr, "readOptionsSettings registerCommand() failed"},
}};
const std::array<const char*, 1> kCommandRemoval = {"readOptionsSettings"};
const std::array<const VTypeId*, 4> kTypeRemoval = {&kx::nodetypes::kxrOptionsNode, &kx::nodetypes::kxrUIOptionsNode,
                                                    &kx::nodetypes::kxrBakeLayerManager,
                                                    &kx::nodetypes::kxrBakeLayer};

const kx::RegistrationTables kTables{kNodes, {}, kCommands, kCommandRemoval, kTypeRemoval};

} // namespace

NIMBAL_PLUGIN_EXPORTS(kTables)

// The options node type alone, under a registration the host keeps whatever
// its initialiser returns, so that the tests can see which attributes a
// failed addition left on the type; and the option readers behind one
// command:
//
//   readOptionsSettings   runs the render, output, texture-cache and GI
//                         readers on fresh records; the result is each
//                         reader's answer and record as "Record.member value"
//                         lines
#include "plugin/NodeTypeIds.h"
#include "plugin/PluginExports.h"
#include "plugin/nodes/OptionsNode.h"

#include "support/SettingsListing.h"
#include "translate/OptionsReaders.h"

#include "vexa/VCommands.h"

#include <array>
#include <string>

namespace {

VStatus initializeAndKeep() {
    (void)kx::nodes::kxrOptionsNode::initialize();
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

const std::array<kx::NodeRegistration, 1> kNodes = {{
    {"kxrOptionsNode", &kx::nodetypes::kxrOptionsNode, VPxNode::kDependNode, nullptr,
     kx::nodes::kxrOptionsNode::creator, initializeAndKeep},
}};
const std::array<kx::CommandRegistration, 1> kCommands = {{
    {"readOptionsSettings", ReadOptionsCommand::creator, nullptr, "readOptionsSettings registerCommand() failed"},
}};
const std::array<const char*, 1> kCommandRemoval = {"readOptionsSettings"};
const std::array<const VTypeId*, 1> kTypeRemoval = {&kx::nodetypes::kxrOptionsNode};

const kx::RegistrationTables kTables{kNodes, {}, kCommands, kCommandRemoval, kTypeRemoval};

} // namespace

NIMBAL_PLUGIN_EXPORTS(kTables)

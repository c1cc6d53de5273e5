// The plug-in entry over stub registration rows, loaded by the tests the
// way the host loads the real library: it shows the orders, the failure
// handling and the host thread's data while the real node types and
// commands are not built. One row has no creator, as an unbuilt class.
//
//   stubThreadData   sets the result "same zero" when the calling thread's
//                    data is the host thread's record with every field zero
#include "plugin/PluginExports.h"

#include "vexa/VCommands.h"
#include "vexa/VPlugin.h"

#include <array>

namespace {

const VTypeId kNodeA(0x7f101);
const VTypeId kSet(0x7f102);
const VTypeId kUnbuilt(0x7f103);
const VTypeId kHw(0x7f104);
const VTypeId kShape(0x7f105);

void* createNothing() { return nullptr; }
VStatus initializeNothing() { return VStatus::kSuccess; }

class ThreadDataCmd : public VPxCommand {
public:
    static void* creator() { return new ThreadDataCmd; }
    VStatus doIt(const VArgList&) override {
        const kx::TLSData* data = kx::getThreadData();
        const bool same = data && data == kx::hostThreadData();
        const bool zero = data && data->raySerial == 0 && !data->displacementCache && !data->triangleCache &&
                          !data->timers && !data->interpolationCache;
        setResult(std::string(same ? "same" : "other") + (zero ? " zero" : " set"));
        return VStatus::kSuccess;
    }
};

class NoOpCmd : public VPxCommand {
public:
    static void* creator() { return new NoOpCmd; }
    VStatus doIt(const VArgList&) override { return VStatus::kSuccess; }
};

const std::array<kx::NodeRegistration, 4> kNodes = {{
    {"stubNode", &kNodeA, VPxNode::kDependNode, "utility/general", createNothing, initializeNothing},
    {"stubSet", &kSet, VPxNode::kObjectSet, nullptr, createNothing, initializeNothing},
    {"stubUnbuilt", &kUnbuilt, VPxNode::kDependNode, "utility/general", nullptr, nullptr},
    {"stubHw", &kHw, VPxNode::kHwShaderNode, "shader/surface", createNothing, initializeNothing},
}};
const std::array<kx::ShapeRegistration, 1> kShapes = {{
    {"stubShape", &kShape, createNothing, initializeNothing, createNothing},
}};
const std::array<kx::CommandRegistration, 3> kCommands = {{
    {"stubThreadData", ThreadDataCmd::creator, nullptr, "stubThreadData registerCommand() failed"},
    {"stubUnbuiltCmd", nullptr, nullptr, "stubUnbuiltCmd registerCommand() failed"},
    {"stubNoOp", NoOpCmd::creator, nullptr, "stubNoOp registerCommand() failed"},
}};
const std::array<const char*, 3> kCommandRemoval = {"stubNoOp", "stubUnbuiltCmd", "stubThreadData"};
const std::array<const VTypeId*, 5> kTypeRemoval = {&kHw, &kUnbuilt, &kNodeA, &kSet, &kShape};

const kx::RegistrationTables kTables{kNodes, kShapes, kCommands, kCommandRemoval, kTypeRemoval};

} // namespace

NIMBAL_PLUGIN_EXPORTS(kTables)

/*
 * Resolves the -node name to a single dependency node, checks its type and calls reloadSH on the
 * bake visualiser behind it. doIt goes on to redoIt only when both flags are present, and redoIt
 * works from the stored nodeName alone.
 */
#include "plugin/commands/HwBakeVisualizerCommand.h"

#include "plugin/ArgFlags.h"
#include "plugin/commands/CommandRefusal.h"
#include "plugin/NodeTypeIds.h"
#include "plugin/nodes/BakeVisualizer.h"

#include "vexa/VSelection.h"

namespace kx {

void* kxrHwBakeVisualizerCmd::creator() { return new kxrHwBakeVisualizerCmd; }

VSyntax kxrHwBakeVisualizerCmd::newSyntax() {
    VSyntax syntax;
    syntax.addFlag("-n", "-node", VSyntax::kString);
    syntax.addFlag("-rsh", "-reloadsh");
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

VStatus kxrHwBakeVisualizerCmd::parseArgs(const VArgList& args) {
    if (!getArgFlagString(args, "-n", "-node", nodeName)) return refuseCommand("No shader node given, use -node <path>");
    if (!hasArgFlag(args, "-rsh", "-reloadsh")) return refuseCommand("No operation given, use -reloadsh");
    return VStatus::kSuccess;
}

VStatus kxrHwBakeVisualizerCmd::doIt(const VArgList& args) {
    const VStatus parsed = parseArgs(args);
    return parsed ? redoIt() : parsed;
}

VStatus kxrHwBakeVisualizerCmd::redoIt() {
    VSelectionList list;
    (void)list.add(VString(nodeName));
    // The result of add is dropped because the count decides: 0 is no match, 2 or more an
    // ambiguous name, and both fail here without a message.
    if (list.length() != 1) return VStatus::kFailure;
    VObject object;
    if (VStatus s = list.getDependNode(0, object); !s) return s;
    VFnDependencyNode fn;
    if (VStatus s = fn.setObject(object); !s) {
        s.perror("kxrHwBakeVisualizer");
        return s;
    }
    // The type id is compared before userNode is used, since the static_cast below is unchecked; a
    // node of another type gives null and takes the same error path.
    VPxNode* user = fn.typeId() == nodetypes::kxrHwBakeVisualizer ? fn.userNode() : nullptr;
    if (!user) {
        const VStatus s(VStatus::kInvalidParameter, "not a kxrHwBakeVisualizer node: " + nodeName);
        s.perror("kxrHwBakeVisualizer");
        return s;
    }
    static_cast<nodes::kxrHwBakeVisualizer*>(user)->reloadSH();
    return VStatus::kSuccess;
}

} // namespace kx

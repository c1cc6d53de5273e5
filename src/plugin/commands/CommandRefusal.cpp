/*
 * Sends one refusal text to log and host, through "%s" so percent signs stay literal.
 */
#include "plugin/commands/CommandRefusal.h"

#include "core/Log.h"

#include "vexa/VCommands.h"

namespace kx {

VStatus refuseCommand(const char* text) {
    printMessage(ERROR, kChannelGeneral, "%s", text);
    VPxCommand::displayError(VString(text));
    return VStatus::kFailure;
}

} // namespace kx

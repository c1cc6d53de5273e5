// The commands loaded plug-ins registered, with the syntax the host parses
// their flags by: for harnesses that call every command. Plug-ins never
// include this header.
#pragma once

#include "vexa/VCommands.h"

#include <string>
#include <vector>

namespace vexahost {

struct PluginCommand {
    std::string name;
    VSyntax syntax;
};

// By name.
std::vector<PluginCommand> pluginCommands();

} // namespace vexahost

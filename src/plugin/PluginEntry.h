// The plug-in's entry: what initializePlugin and uninitializePlugin do,
// over registration tables handed in (the module passes its own). Neither
// lets an exception out: it becomes a failure status for the host.
#pragma once

#include "plugin/Registration.h"

#include "core/ThreadData.h"
#include "core/ThreadPool.h"

#include "vexa/VTypes.h"

#include <string>
#include <string_view>

namespace kx {

// The installation root: the load path cut before its last "/" (the folder
// above the plug-in's own); a path without "/" stays whole.
[[nodiscard]] std::string pluginRoot(std::string_view loadPath);
// The VEL call that hands the plug-in's name and root to kxrStartup.
[[nodiscard]] std::string startupCall(std::string_view name, std::string_view root);

// The host thread's per-thread data: made by initializePlugin, deleted by
// a successful uninitializePlugin; null otherwise.
[[nodiscard]] TLSData* hostThreadData();

// The workers the plug-in's commands start their render and bake threads
// on, kept from one command to the next so that a long session does not
// grow with the number of commands: made by a successful initializePlugin,
// ended by uninitializePlugin before anything else; null otherwise.
[[nodiscard]] ThreadPool* pluginThreads();

// Banner, the host thread's data, the start-up script, then every built
// row of `tables` in order. The first failed registration is logged and
// returned; what came before it stays registered.
[[nodiscard]] VStatus initializePlugin(const VObject& plugin, const RegistrationTables& tables);
// Hardware releases, kxrUnRegisterRenderer, then removal in the tables'
// orders. The first failed removal is logged and returned; what comes
// after it stays registered, and the host thread keeps its data.
[[nodiscard]] VStatus uninitializePlugin(const VObject& plugin, const RegistrationTables& tables);

} // namespace kx

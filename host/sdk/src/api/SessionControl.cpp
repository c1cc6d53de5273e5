// Session controls of the test and command-line side: progress
// cancelling, the registered commands' syntax and the VEL record's dump.
#include "api/HostSession.h"
#include "vexahost/PluginCommands.h"

#include <cstdio>

using namespace vexahost;

// A negative count is stored as 0. The poll counter starts again from zero here.
void Session::setProgressCancelAfter(int polls) {
    Scene& scene = currentScene();
    scene.state.progressCancelAfter = polls < 0 ? 0 : polls;
    scene.state.progressPolls = 0;
}

// The strings must match what the calls pass to Scene::injectFailure, as sampleShadingNetwork
// does.
const std::vector<std::string>& Session::failureCalls() {
    static const std::vector<std::string> calls = {"addAttribute", "attributeAffects", "deregisterCommand", "deregisterNode",
                                                   "registerCommand", "registerNode", "registerShape", "registerUI",
                                                   "sampleShadingNetwork"};
    return calls;
}

// The qualification matters: the bare name would find this member and recurse.
int Session::foreignThreadCalls() { return vexahost::foreignThreadCalls(); }

std::vector<std::string> Session::registeredCommands() {
    std::vector<std::string> names;
    for (const auto& [name, entry] : currentScene().state.commands) names.push_back(name);
    return names;
}

// Gives null for an unknown name. Otherwise the pointer leads into the session's own entry, so it
// must not be used once that command is gone.
const VSyntax* Session::commandSyntax(const std::string& name) {
    const auto& commands = currentScene().state.commands;
    const auto found = commands.find(name);
    return found == commands.end() ? nullptr : &found->second.syntax;
}

std::vector<PluginCommand> vexahost::pluginCommands() {
    std::vector<PluginCommand> out;
    for (const auto& [name, entry] : currentScene().state.commands)
        if (entry.plugin) out.push_back(PluginCommand{name, entry.syntax});
    return out;
}

int Session::progressPolls() { return currentScene().state.progressPolls; }

bool Session::writeVelLog(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot write the VEL log " + path;
        return false;
    }
    bool ok = true;
    for (const std::string& text : currentScene().state.velLog) {
        // One text per line: line breaks inside a text are written as "\n".
        std::string line;
        for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
        // After the first failed write the remaining texts are skipped, but control still reaches
        // the close below.
        ok = ok && std::fprintf(file, "%s\n", line.c_str()) >= 0;
    }
    // fclose stands first so that the file is closed even after a failed write. It also flushes
    // buffered text, so a late write error shows up here.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) error = "writing the VEL log " + path + " failed";
    return ok;
}

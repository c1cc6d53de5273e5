// What one host session keeps besides the scene: the message and VEL
// records, the command-line switches, failure injection, and what the
// plug-ins registered (their libraries and commands).
#pragma once

#include "model/Graph.h"
#include "vexahost/Session.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vexahost {

// A plug-in as the host keeps it while loaded.
class Plugin : public Object {
public:
    std::string path, name, vendor, version;
    std::vector<std::string> ui;
    int apiType() const override { return VFn::kPlugin; }
};

struct CommandEntry {
    std::string name;
    VCreatorFunction creator = nullptr;
    VSyntax syntax;
    bool hasSyntaxFunction = false;
    // Refuses an argument list whose flags do not fit the syntax, as the
    // application does before it makes the command: a declared flag without
    // its values or with a value of the wrong type. Set by the plug-in API
    // for a command registered with a syntax.
    std::function<VStatus(const std::vector<std::string>& tokens)> checkArguments;
    Plugin* plugin = nullptr;
};

// Host calls are for the thread that loaded the plug-in. `recordHostThread`
// marks the calling thread as that one (and `clearHostThread` forgets it);
// `checkHostThread` prints an ERROR naming the call when another thread
// makes it, and aborts when the environment sets VEXA_HOST_THREAD_ABORT=1
// (the tests' switch). Before any plug-in is loaded every thread passes.
void recordHostThread();
void clearHostThread();
void checkHostThread(const char* call);
// How many calls came from another thread since the thread was recorded.
int foreignThreadCalls();

class SessionState {
public:
    // Records a message and, with `echo`, prints it (errors and warnings
    // to stderr, the rest to stdout), flushing both so a combined log
    // keeps their order.
    void message(HostMessage::Kind kind, const std::string& text);
    std::vector<HostMessage> messages;
    std::vector<std::string> velLog;
    std::vector<std::string> undoableTexts; // sent by plug-ins with undo on
    std::vector<RegistryCall> registryCalls;
    bool echo = false;
    // Whether the records the tests query are kept: the messages, the
    // undoable texts, the registry calls and the render view's calls,
    // progress and sampler batches, and apart from them the VEL log.
    // vexa-host reads none of them (the VEL log only for --vel-log): kept
    // there, they would grow with every command of a long session.
    bool keepRecords = true;
    bool keepVelLog = true;
    // ERROR messages so far, kept or not.
    size_t errorCount = 0;
    bool batch = false;
    std::string sceneFile;
    int progressCancelAfter = 0;
    int progressPolls = 0;

    std::map<std::string, CommandEntry> commands;
    std::vector<Plugin*> plugins;
    // The command result a running plug-in command sets.
    VelValue commandResult;

    // Failure injection: the Nth further call of `call` fails.
    void failNthCall(const std::string& call, int n) { m_failAt[call] = m_calls[call] + n; }
    void clearFailures() { m_failAt.clear(); }
    bool injectFailure(const std::string& call);

private:
    std::map<std::string, int> m_calls, m_failAt;
};

} // namespace vexahost

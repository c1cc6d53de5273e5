// Control of the host process for vexa-host and the tests: the scene, VEL,
// the message record, failure injection and plug-in loading. Plug-ins never
// include this header.
#pragma once

#include "vexa/VCommands.h"
#include "vexa/VTypes.h"

#include <string>
#include <vector>

class VPxSurfaceShapeUI;

namespace vexahost {

// A VEL result: a type and its strings or numbers.
struct VelValue {
    enum Type { kNone = 0, kInt = 1, kIntArray = 2, kDouble = 3, kDoubleArray = 4,
                kString = 5, kStringArray = 6 };
    Type type = kNone;
    std::vector<std::string> strings;
    std::vector<double> numbers;
    // The value as VEL prints it: arrays space-separated.
    std::string text() const;
    static VelValue fromInt(long long v) { return VelValue{kInt, {}, {static_cast<double>(v)}}; }
    static VelValue fromDouble(double v) { return VelValue{kDouble, {}, {v}}; }
    static VelValue fromString(std::string s) { return VelValue{kString, {std::move(s)}, {}}; }
    static VelValue fromStrings(std::vector<std::string> s) { return VelValue{kStringArray, std::move(s), {}}; }
};

struct HostMessage {
    enum Kind { kInfo, kWarning, kError, kResult };
    Kind kind;
    std::string text;
};

// One registry call of a plug-in, as the host answered it.
struct RegistryCall {
    // "registerNode", "registerShape", "registerCommand", "registerUI",
    // "deregisterNode" or "deregisterCommand".
    std::string call;
    // The type or command name; registerUI's creation procedure; for
    // deregisterNode the name of the type the id named, if any.
    std::string name;
    unsigned id = 0;        // type calls only
    int kind = -1;          // VPxNode::Type of a node or shape registration
    std::string classification;
    VStatus status;
};

class Session {
public:
    // Empties the scene (plug-in nodes included) and makes the default nodes.
    static void resetScene();
    // Runs VEL text; a failure carries the error message, which is also
    // recorded and displayed.
    static VStatus run(const std::string& text, VelValue* result = nullptr);
    static VStatus runFile(const std::string& path);
    // Forgets the VEL procedures and global variables scripts defined (a
    // scene reset keeps them).
    static void resetVel();
    // Every text VEL received, in order (scripts, commands and the texts
    // plug-ins send).
    static const std::vector<std::string>& velLog();
    // The texts plug-ins sent through VGlobal::executeCommand with undo on
    // (this host keeps no undo; the record shows what would be undoable).
    static const std::vector<std::string>& undoableTexts();
    static const std::vector<HostMessage>& messages();
    // The registry calls of plug-ins, in order.
    static const std::vector<RegistryCall>& registryCalls();
    // The commands plug-ins have registered now, by name, and the syntax a
    // command's syntax function gave the host (null for a name not
    // registered; an empty syntax for a command registered without one).
    static std::vector<std::string> registeredCommands();
    static const VSyntax* commandSyntax(const std::string& name);
    // Empties the VEL, undoable-text, message and registry records.
    static void clearRecords();
    // Print messages and results to stdout/stderr as they come.
    static void setEcho(bool echo);
    // Whether the records queried here and in RenderRecord are kept (the
    // messages, undoable texts, registry calls, the render view's calls,
    // progress and sampler batches) and, apart, the VEL log; both by
    // default. A host that reads none lets them go, so that a session of
    // many commands does not grow with each.
    static void setKeepRecords(bool records, bool velLog);
    // The Nth further call of `call` fails ("addAttribute", "registerNode",
    // "registerShape", "registerCommand", "registerUI", "deregisterNode",
    // "deregisterCommand", "attributeAffects").
    static void failNthCall(const std::string& call, int n);
    // The calls failNthCall can make fail.
    static const std::vector<std::string>& failureCalls();
    static void clearFailures();
    static void setBatch(bool batch);
    static bool batch();
    // The 3D view: its lighting mode (0 all lights, 2 selected, 3 the
    // default light), its refresh calls, and a drawing of the scene through
    // its camera with the scene's lights into RGBA8 rows from the bottom up
    // (fails under --batch or without a GL context).
    static void setViewLightingMode(int mode);
    // The display style the view draws shapes in (a V3dView::DisplayStyle,
    // shaded by default), and whether it draws hardware shaders through
    // glBind/glGeometry/glUnbind rather than bind/geometry/unbind.
    static void setViewDisplayStyle(int style);
    static void setViewHwShaderGlCalls(bool glCalls);
    // The UI object of a plug-in shape node (by name or path), or null.
    static VPxSurfaceShapeUI* shapeUI(const std::string& shape);
    static int viewRefreshes();
    static bool drawView(unsigned width, unsigned height, std::vector<unsigned char>& rgba, std::string& error);
    // The view drawn at 640 x 480 and saved as PNG.
    static bool saveViewPng(const std::string& path, std::string& error);
    static void setSceneFile(const std::string& path);
    // "progressWindow -query -isCancelled" (and with it the start-up
    // script's kxrProgressIsCancelled) answers 1 from the Nth poll after
    // this call on; 0 never cancels. Resetting the scene keeps the setting.
    static void setProgressCancelAfter(int polls);
    static int progressPolls();
    // Host calls made from a thread other than the one that loaded the
    // plug-in since it was loaded (each also printed as an ERROR).
    static int foreignThreadCalls();
    // Writes the record of VEL texts, one text per line; false with a reason.
    static bool writeVelLog(const std::string& path, std::string& error);
};

// A plug-in library loaded into the host.
class LoadedPlugin {
public:
    LoadedPlugin() = default;
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
    // Checks the file (a regular ELF file whose segments lie inside it),
    // dlopen, the VApiVersion check, initializePlugin, which runs on the
    // calling thread: host calls are for that thread from then on. On
    // failure the library is closed again and `error` says why.
    VStatus load(const std::string& path, std::string& error);
    // uninitializePlugin, removal of what the plug-in still has in the
    // scene, dlclose. The uninitialize status is returned.
    VStatus unload(std::string& error);
    bool loaded() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
    VObject m_plugin;
};

} // namespace vexahost

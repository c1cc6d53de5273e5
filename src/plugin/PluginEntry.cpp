/*
 * Brings the plug-in up and takes it down from the tables the caller passes. Both public entries
 * run their work through guarded; initialize makes the host thread's record, runs the start-up
 * script, registers the built rows and last makes the thread pool, while uninitialize ends the
 * pool first and deletes the record last. The two file-level pointers are the state they share,
 * read elsewhere through hostThreadData and pluginThreads. Loading and unloading test the same
 * creator fields, so a row without a creator is skipped on both sides.
 */
#include "plugin/PluginEntry.h"

#include "plugin/HardwareRelease.h"
#include "plugin/PluginVersion.h"

#include "core/Log.h"
#include "core/Process.h"
#include "core/Thread.h"
#include "vexa/VexaHelpers.h"

#include "vexa/VGlobal.h"
#include "vexa/VPlugin.h"

#include <cstdio>
#include <exception>

namespace kx {

namespace {

TLSData* g_hostThreadData = nullptr;
ThreadPool* g_pluginThreads = nullptr;

constexpr const char* kVendor = "Nimbal";

void writeLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushing makes each line appear at once, even when stdout is buffered and a later step stops
    // the process.
    std::fflush(stdout);
}

// The two ERROR lines of a failed registry call.
VStatus reportFailure(const char* what, const VStatus& status) {
    printMessage(ERROR, kChannelGeneral, "%s", what);
    printMessage(ERROR, kChannelGeneral, "%s", status.errorString().c_str());
    return status;
}

// A row of the tables is registered, and later removed, only once its
// class exists.
template <class Row>
const Row* builtRow(std::span<const Row> rows, const VTypeId& id) {
    // Compares id numbers, so another VTypeId of the same value finds the row too. The first match
    // decides: without a creator the answer is null and no later row is tried.
    for (const Row& row : rows)
        if (row.id->id() == id.id()) return row.creator ? &row : nullptr;
    return nullptr;
}

// The unload's counterpart of the creator test in initialize: an unknown name counts as not built,
// so its removal is skipped rather than reported as failed.
bool commandBuilt(const RegistrationTables& tables, std::string_view name) {
    for (const CommandRegistration& row : tables.commands)
        if (name == row.name) return row.creator != nullptr;
    return false;
}

// No exception leaves an entry: the host gets a failure status instead.
template <class Entry>
VStatus guarded(const char* entry, Entry&& run) {
    try {
        return run();
    } catch (const std::exception& e) {
        return VStatus(VStatus::kFailure, std::string(entry) + " failed: " + e.what());
    } catch (...) {
        return VStatus(VStatus::kFailure, std::string(entry) + " failed: unknown exception");
    }
}

} // namespace

// "/opt/kxr/plug-ins" gives "/opt/kxr"; "/plug-ins" gives an empty root.
std::string pluginRoot(std::string_view loadPath) {
    const size_t slash = loadPath.rfind('/');
    return std::string(slash == std::string_view::npos ? loadPath : loadPath.substr(0, slash));
}

std::string startupCall(std::string_view name, std::string_view root) {
    return "kxrStartup( " + quoteVelString(name) + " , " + quoteVelString(root) + " )";
}

TLSData* hostThreadData() { return g_hostThreadData; }

ThreadPool* pluginThreads() { return g_pluginThreads; }

namespace {

VStatus initialize(const VObject& pluginObject, const RegistrationTables& tables) {
    writeLine(std::string("Nimbal Renderer ") + getVersionString() + " (" + getBuildDate() + ")");
    writeLine("Built for Vexa " + VGlobal::vexaVersion().str());

    // Loading again after an unload makes a fresh record; one kept from a
    // failed unload stays the host thread's.
    if (!g_hostThreadData) g_hostThreadData = new TLSData();
    initThreadData(g_hostThreadData);

    VFnPlugin plugin(pluginObject, kVendor, getVersionString(), "Any");
    const std::string root = pluginRoot(plugin.loadPath().str());
    const std::string script = root + "/scripts/kxrStartup.vel";
    writeLine("Running Nimbal startup script in " + script);
    (void)VGlobal::sourceFile(script);
    (void)VGlobal::executeCommand(startupCall(plugin.name().str(), root), false, false);

    VStatus s = plugin.registerUI("kxrUserInterface(true)", "kxrUserInterface(false)", "", "");
    if (!s) return reportFailure("registerUI() failed", s);
    for (const NodeRegistration& row : tables.nodes) {
        if (!row.creator) continue;
        // The conditional keeps a null text out of the VString constructor; such a row passes the
        // host a null pointer, not an empty classification.
        const VString classification(row.classification ? row.classification : "");
        s = plugin.registerNode(row.name, *row.id, row.creator, row.initialize, row.kind,
                                row.classification ? &classification : nullptr);
        if (!s) return reportFailure("registerNode failed", s);
    }
    for (const ShapeRegistration& row : tables.shapes) {
        if (!row.creator) continue;
        s = plugin.registerShape(row.name, *row.id, row.creator, row.initialize, row.uiCreator);
        if (!s) return reportFailure("registerShape() failed", s);
    }
    for (const CommandRegistration& row : tables.commands) {
        if (!row.creator) continue;
        s = plugin.registerCommand(row.name, row.creator, row.syntax);
        // Commands carry their own failure text, unlike nodes and shapes, which share one per
        // kind.
        if (!s) return reportFailure(row.failureMessage, s);
    }
    (void)VGlobal::executeCommand("kxrRegisterRenderer", false, false);
    // Made once everything is registered: a failed entry is unloaded without
    // uninitializePlugin, which would leave the pool behind.
    if (!g_pluginThreads) {
        // Reached only when a pool is about to be made, so not on a load that finds one.
        holdAllocatorThresholds();
        g_pluginThreads = new ThreadPool();
    }
    return VStatus::kSuccess;
}

VStatus uninitialize(const VObject& pluginObject, const RegistrationTables& tables) {
    VFnPlugin plugin(pluginObject, "Unknown", "Unknown", "Any");
    // The workers run the library's code: they end before it can be unloaded,
    // whatever fails below.
    delete g_pluginThreads;
    // Cleared at once, since a removal below can return early: pluginThreads then gives null, a
    // second unload deletes nothing, and the next load makes a new pool.
    g_pluginThreads = nullptr;
    // Both releases come before the removals, so a failed removal does not skip them.
    kxrHwTextureCache::destroyInstance();
    kxrHwShaderNode::releaseCgContext();
    (void)VGlobal::executeCommand("kxrUnRegisterRenderer", false, false);
    for (const char* name : tables.commandRemoval) {
        if (!commandBuilt(tables, name)) continue;
        const VStatus s = plugin.deregisterCommand(name);
        if (!s) return reportFailure("deregisterCommand() failed", s);
    }
    // Nodes and shapes share this one list and deregisterNode, so each id is looked up in both
    // tables; an id built in neither is passed over.
    for (const VTypeId* id : tables.typeRemoval) {
        if (!builtRow(tables.nodes, *id) && !builtRow(tables.shapes, *id)) continue;
        const VStatus s = plugin.deregisterNode(*id);
        if (!s) return reportFailure("deregisterNode() failed", s);
    }
    // The slot must not keep pointing at the deleted record.
    initThreadData(nullptr);
    delete g_hostThreadData;
    g_hostThreadData = nullptr;
    return VStatus::kSuccess;
}

} // namespace

VStatus initializePlugin(const VObject& plugin, const RegistrationTables& tables) {
    return guarded("initializePlugin", [&] { return initialize(plugin, tables); });
}

VStatus uninitializePlugin(const VObject& plugin, const RegistrationTables& tables) {
    return guarded("uninitializePlugin", [&] { return uninitialize(plugin, tables); });
}

} // namespace kx

// The plug-in library as the host loads it: the real library (most of whose
// node types and commands are not built yet) and the same entry over stub rows.
// This program links only the host, never the plug-in's own libraries.
#include "HostTestSupport.h"

#include "vexa/VPxNode.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using hosttest::HostTest;
using vexahost::RegistryCall;
using vexahost::Session;

const std::string kNimbal = NIMBAL_PLUGIN;
const std::string kStub = STUB_ROWS_PLUGIN;
// The scene folders are build-time macros joined to the file name by literal concatenation, so
// they must expand to string literals and not to expressions.
const std::string kEmptyScene = PLUGIN_TEST_SCENES "/empty.vel";
const std::string kMainScene = HOST_SCENES "/main.vel";

// Compares whole entries, not substrings: a log line with extra text around the wanted call does
// not count as a match.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t == text) return true;
    return false;
}

// "call name" of every registry call, with "!" before a failed one.
std::vector<std::string> registryLines() {
    // Keeps the order in which the host recorded the calls. Tests compare the whole vector, so a
    // missing, additional or reordered call fails just as a wrong name does. A failed
    // registerShape call on stubShape, for example, becomes "!registerShape stubShape".
    std::vector<std::string> lines;
    for (const RegistryCall& c : Session::registryCalls())
        lines.push_back((c.status ? "" : "!") + c.call + " " + c.name);
    return lines;
}

// Binary mode leaves the bytes unchanged. A file that cannot be opened reads as an empty string,
// which callers then notice as a text they cannot find.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the host as a separate process and judges it from outside: its exit code, its printed
// output and the log file it was told to write.
TEST(PluginLibrary, LoadsUnderVexaHostOnTheMainScene) {
    const std::string velLog = ::testing::TempDir() + "nimbal-vel.log";
    const hosttest::HostRun run = hosttest::runHost("--vel-log " + velLog + " " + kNimbal + " " + kMainScene +
                                                      " -c \"ls -type mesh\"");
    // Stops here on a failed run, since the output and log checks below would only repeat the same
    // failure.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string root = std::string(NIMBAL_ROOT);
    const std::string banner = "Nimbal Renderer 5.4.0.2 (2012-04-25)\nBuilt for Vexa ";
    // Compares just the start of the output, so the banner has to come first, while whatever
    // follows "Built for Vexa " on its line stays open. Output shorter than the banner is compared
    // as it is and fails without throwing.
    EXPECT_EQ(run.output.substr(0, banner.size()), banner) << run.output;
    EXPECT_NE(run.output.find("\nRunning Nimbal startup script in " + root + "/scripts/kxrStartup.vel\n"),
              std::string::npos)
        << run.output;
    // The stand-in kxrStartup prints the name it is given.
    EXPECT_NE(run.output.find("libnimbal"), std::string::npos) << run.output;
    // Shows that the scene was loaded along with the plug-in: its mesh shapes are listed in this
    // order by the command given with -c.
    EXPECT_NE(run.output.find("// Result: floorShape cubeShape bakeTargetShape pyramidShape"), std::string::npos)
        << run.output;

    // Read after the host process has ended, so the log also holds what was run during unloading.
    const std::string log = readAll(velLog);
    const size_t startup = log.find("kxrStartup( \"libnimbal\" , \"" + root + "\" )\n");
    // This search cannot hit the unregister line by mistake, because there "Un" stands between
    // "kxr" and "Register".
    const size_t registered = log.find("kxrRegisterRenderer\n");
    const size_t unregistered = log.find("kxrUnRegisterRenderer\n");
    // These three must be assertions that stop the test: npos is the largest size_t, so a missing
    // later entry would otherwise satisfy the less-than checks below.
    ASSERT_NE(startup, std::string::npos) << log;
    ASSERT_NE(registered, std::string::npos) << log;
    ASSERT_NE(unregistered, std::string::npos) << log;
    EXPECT_LT(startup, registered);
    EXPECT_LT(registered, unregistered);
}

// The texture cache command from scripts, with and without a view; the
// cache it made goes at unload.
TEST(PluginLibrary, RunsTheHardwareTextureCacheCommand) {
    // The trailing space in "--batch " is needed, as the mode is put directly in front of the
    // plug-in path.
    for (const char* mode : {"", "--batch "}) {
        SCOPED_TRACE(mode);
        // The three operations share one process, so the clear runs after both updates. The exit
        // code must be 0 even though one update names a texture called missing.tga.
        const hosttest::HostRun ok = hosttest::runHost(std::string(mode) + kNimbal + " " + kEmptyScene +
                                                       " -c \"kxrHwTextureCacheCmd -updateall\"" +
                                                       " -c \"kxrHwTextureCacheCmd -u -t missing.tga\"" +
                                                       " -c \"kxrHwTextureCacheCmd -clear\"");
        EXPECT_EQ(ok.exitCode, 0) << ok.output;
        // Needs its own run because it has to end with exit code 1: a texture is named but no
        // operation is.
        const hosttest::HostRun refused =
            hosttest::runHost(std::string(mode) + kNimbal + " " + kEmptyScene + " -c \"kxrHwTextureCacheCmd -t x\"");
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_NE(refused.output.find("No operation given, use -update, -updateall or -clear"), std::string::npos)
            << refused.output;
    }
}

TEST(PluginLibrary, ExportsOnlyTheEntryPointsAndTheApiVersion) {
    // Asks nm for the dynamic symbols and leaves out those the library merely imports, so the set
    // holds what a loader could look up in it.
    FILE* pipe = popen(("nm -D --defined-only " + kNimbal).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // The name is what follows the last space, as in "0000000000001139 T initializePlugin".
        // Trailing blanks must be gone by now, or the name would come out empty. With no space at
        // all, npos + 1 wraps to 0 and the whole line is taken.
        const size_t space = text.rfind(' ');
        exported.insert(text.substr(space + 1));
    }
    // A non-zero result means that nm itself failed, which is reported here instead of as a wrong
    // set of symbols.
    ASSERT_EQ(pclose(pipe), 0);
    // The sanitizer runtime may add its own hooks; everything else is ours.
    std::set<std::string> ours;
    // rfind with position 0 can match only at the start, so each test asks whether the name begins
    // with that prefix.
    for (const std::string& name : exported)
        if (name.rfind("__asan", 0) != 0 && name.rfind("__ubsan", 0) != 0 && name.rfind("__sanitizer", 0) != 0 && name.rfind("__odr_asan", 0) != 0 &&
            name.rfind("_init", 0) != 0 && name.rfind("_fini", 0) != 0)
            ours.insert(name);
    // Set equality works both ways: a lost entry point fails as surely as an additional exported
    // symbol.
    EXPECT_EQ(ours, (std::set<std::string>{"VApiVersion", "initializePlugin", "uninitializePlugin"}));
}

// The second round must give exactly the same calls as the first, so anything an unload leaves
// behind that changes the next load shows up.
TEST_F(HostTest, RealLibraryLoadsUnloadsAndLoadsAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The session's records outlive a plugin object, so without this the second round would
        // still see the first round's calls.
        Session::clearRecords();
        vexahost::LoadedPlugin plugin;
        std::string error;
        ASSERT_TRUE(plugin.load(kNimbal, error)) << error;
        EXPECT_TRUE(contains(Session::velLog(), "kxrRegisterRenderer"));
        // Only the built rows are registered, in the table's order, and only
        // they are removed, in the removal order.
        const std::vector<std::string> built = {
            "kxrOptionsNode",         "kxrUIOptionsNode",      "kxrBakeLayerManager",   "kxrBakeLayer",
            "kxrBssrdfShader",        "kxrOccSampler",         "kxrOccData",
            "kxrNormalMap",           "kxrSurfaceThickness",   "kxrRaySampler",         "kxrBasicPhotonShader",
            "kxrPhysicPhotonShader",  "kxrDielectricPhotonShader", "kxrOrenNayarShader", "kxrAshikhminShader",
            "kxrDielectricShader",    "kxrLuaNode",            "kxrHwBakeVisualizer",   "kxrShadowMask",
            "kxrPolyColorPerVertex",  "kxrUVMappingVisualizer", "kxrOutputShaderBackendNode"};
        // Builds the expected lines for one kind of call: "registerNode" with {"kxrLuaNode"} gives
        // "registerNode kxrLuaNode". The inner parentheses make a std::string first; adding the
        // two character pointers would not compile.
        const auto calls = [](const char* call, const std::vector<std::string>& names) {
            std::vector<std::string> lines;
            for (const std::string& name : names) lines.push_back(call + (" " + name));
            return lines;
        };
        // The expected load is the user interface, the 22 nodes, the shape and then the commands.
        // The interface is inserted at the front because the node lines are built first.
        std::vector<std::string> registered = calls("registerNode", built);
        registered.insert(registered.begin(), "registerUI kxrUserInterface(true)");
        registered.emplace_back("registerShape kxrPointCloudShape");
        for (const char* command :
             {"kxrRenderCmd", "kxrBatchRenderCmd", "kxrTextureBakeCmd", "kxrVertexBakeCmd", "kxrImportVertexColorsCmd",
              "kxrClearTextureCacheCmd", "kxrUVSACmd", "kxrCreateSharedUVCmd", "kxrCacheTextureCmd",
              "kxrGetFileLayersCmd", "kxrDisplacementToPolyCmd", "kxrInternalVar", "kxrIBLCmd", "kxrPointCloudCmd",
              "kxrRenderWindowCmd", "kxrHwTextureCacheCmd", "kxrHwBakeVisualizerCmd"}) {
            registered.push_back(std::string("registerCommand ") + command);
        }
        EXPECT_EQ(registryLines(), registered);
        // Drops the load's calls so that the comparison after the unload sees the removals alone.
        Session::clearRecords();
        ASSERT_TRUE(plugin.unload(error)) << error;
        // Holds the same 22 names as the list above in a different order, so neither list can be
        // derived from the other, not even by reversing it.
        const std::vector<std::string> removalOrder = {
            "kxrBssrdfShader",     "kxrBasicPhotonShader", "kxrPhysicPhotonShader", "kxrDielectricPhotonShader",
            "kxrOccSampler",       "kxrOccData",           "kxrOrenNayarShader",    "kxrAshikhminShader",
            "kxrDielectricShader", "kxrLuaNode",           "kxrHwBakeVisualizer",   "kxrShadowMask",
            "kxrNormalMap",
            "kxrSurfaceThickness", "kxrRaySampler",        "kxrPolyColorPerVertex", "kxrUVMappingVisualizer",
            "kxrOptionsNode",      "kxrUIOptionsNode",     "kxrBakeLayerManager",   "kxrBakeLayer",
            "kxrOutputShaderBackendNode"};
        std::vector<std::string> removed = calls("deregisterNode", removalOrder);
        const std::vector<std::string> commandsRemoved =
            calls("deregisterCommand",
                  {"kxrUVSACmd", "kxrCreateSharedUVCmd", "kxrTextureBakeCmd", "kxrVertexBakeCmd",
                   "kxrImportVertexColorsCmd", "kxrRenderCmd", "kxrBatchRenderCmd", "kxrClearTextureCacheCmd",
                   "kxrCacheTextureCmd", "kxrGetFileLayersCmd", "kxrDisplacementToPolyCmd", "kxrIBLCmd",
                   "kxrInternalVar", "kxrPointCloudCmd", "kxrRenderWindowCmd", "kxrHwTextureCacheCmd",
                   "kxrHwBakeVisualizerCmd"});
        // Commands go before the node types. The shape comes last and is removed through
        // deregisterNode, although it was registered with registerShape.
        removed.insert(removed.begin(), commandsRemoved.begin(), commandsRemoved.end());
        removed.emplace_back("deregisterNode kxrPointCloudShape");
        EXPECT_EQ(registryLines(), removed);
        EXPECT_TRUE(contains(Session::velLog(), "kxrUnRegisterRenderer"));
    }
}

TEST_F(HostTest, StubRowsRegisterAndGoInTheTablesOrders) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Session::clearRecords();
        vexahost::LoadedPlugin plugin;
        std::string error;
        ASSERT_TRUE(plugin.load(kStub, error)) << error;
        vexahost::VelValue result;
        // Has to run between load and unload, while the plug-in's command is registered.
        ASSERT_TRUE(Session::run("stubThreadData", &result));
        EXPECT_EQ(result.text(), "same zero");
        ASSERT_TRUE(plugin.unload(error)) << error;
        // Records are not cleared between load and unload here, so one list covers the full cycle
        // and also proves that no removal comes before the last registration.
        const std::vector<std::string> expected = {
            "registerUI kxrUserInterface(true)",
            "registerNode stubNode",
            "registerNode stubSet",
            "registerNode stubHw",
            "registerShape stubShape",
            "registerCommand stubThreadData",
            "registerCommand stubNoOp",
            "deregisterCommand stubNoOp",
            "deregisterCommand stubThreadData",
            "deregisterNode stubHw",
            "deregisterNode stubNode",
            "deregisterNode stubSet",
            "deregisterNode stubShape",
        };
        EXPECT_EQ(registryLines(), expected);
    }
    const std::vector<RegistryCall>& calls = Session::registryCalls();
    // Guards the indexing below, which reaches element 4. The records are those of the second
    // round: 0 is the user interface, 1 stubNode, 2 stubSet, 3 stubHw and 4 stubShape.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[1].classification, "utility/general");
    EXPECT_EQ(calls[2].kind, VPxNode::kObjectSet);
    EXPECT_EQ(calls[2].classification, "");
    EXPECT_EQ(calls[3].kind, VPxNode::kHwShaderNode);
    EXPECT_EQ(calls[3].classification, "shader/surface");
    EXPECT_EQ(calls[4].id, 0x7f105u);
}

// One injected failure per row: the two ERROR lines, the calls made up to
// it (the rest never made), whether the last renderer procedure ran, and
// the status the entry returned.
TEST_F(HostTest, FailedRegistryCallsStopTheEntryWhereTheyHappen) {
    // The number n starts at 1 and counts calls of the named kind alone: registerNode 3 hits
    // stubHw, although that is the fourth registry call overall. The field duringLoad tells which
    // of the two statuses must carry the failure.
    struct Case {
        const char* call;
        int n;
        bool duringLoad;
        const char* firstError;
        std::vector<std::string> calls;
    };
    // What a complete load records. The unload cases begin with it, because their failure comes
    // after a load that succeeded.
    const std::vector<std::string> loaded = {
        "registerUI kxrUserInterface(true)", "registerNode stubNode", "registerNode stubSet", "registerNode stubHw",
        "registerShape stubShape", "registerCommand stubThreadData", "registerCommand stubNoOp"};
    auto loadedThen = [&](std::vector<std::string> more) {
        std::vector<std::string> all = loaded;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"registerUI", 1, true, "registerUI() failed", {"!registerUI kxrUserInterface(true)"}},
        {"registerNode", 1, true, "registerNode failed",
         {"registerUI kxrUserInterface(true)", "!registerNode stubNode"}},
        {"registerNode", 3, true, "registerNode failed",
         {"registerUI kxrUserInterface(true)", "registerNode stubNode", "registerNode stubSet", "!registerNode stubHw"}},
        {"registerShape", 1, true, "registerShape() failed",
         {"registerUI kxrUserInterface(true)", "registerNode stubNode", "registerNode stubSet", "registerNode stubHw",
          "!registerShape stubShape"}},
        {"registerCommand", 2, true, "stubNoOp registerCommand() failed",
         {"registerUI kxrUserInterface(true)", "registerNode stubNode", "registerNode stubSet", "registerNode stubHw",
          "registerShape stubShape", "registerCommand stubThreadData", "!registerCommand stubNoOp"}},
        {"deregisterCommand", 1, false, "deregisterCommand() failed", loadedThen({"!deregisterCommand stubNoOp"})},
        {"deregisterNode", 2, false, "deregisterNode() failed",
         loadedThen({"deregisterCommand stubNoOp", "deregisterCommand stubThreadData", "deregisterNode stubHw",
                     "!deregisterNode stubNode"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + ":" + std::to_string(c.n));
        // Clears both the injected failure and the calls of the previous case, since the session
        // is shared by all cases.
        Session::clearFailures();
        Session::clearRecords();
        vexahost::LoadedPlugin plugin;
        std::string error;
        // Must be set before the load, because the load cases fail inside it. For the unload cases
        // the load passes untouched, as it makes no deregister calls.
        Session::failNthCall(c.call, c.n);
        VStatus loadStatus, unloadStatus;
        // Capturing spans load and unload, so the ERROR lines are found whichever of the two
        // fails.
        testing::internal::CaptureStdout();
        loadStatus = plugin.load(kStub, error);
        if (loadStatus) {
            // A registry call left unrecorded would be taken for one never made.
            unloadStatus = plugin.unload(error);
        }
        // Capturing ends before the first check, so that messages about failed expectations are
        // not swallowed with the plug-in's output.
        const std::string out = testing::internal::GetCapturedStdout();
        // After a failed load no unload is tried, and unloadStatus is then never looked at.
        const VStatus& failed = c.duringLoad ? loadStatus : unloadStatus;
        EXPECT_FALSE(failed);
        EXPECT_EQ(failed.errorString(), std::string(c.call) + " failed (injected)");
        // The entry's own message comes first and the host's status text directly after it. For
        // registerCommand 2 that is "stubNoOp registerCommand() failed", then "registerCommand
        // failed (injected)".
        const std::string lines = std::string("[ERROR]    ") + c.firstError + "\n[ERROR]    " + c.call +
                                  " failed (injected)\n";
        EXPECT_NE(out.find(lines), std::string::npos) << out;
        // The failed call must be the last one recorded. When the second deregisterNode fails at
        // stubNode, for instance, no removal of stubSet or stubShape may follow.
        EXPECT_EQ(registryLines(), c.calls);
        // kxrRegisterRenderer runs only after every registration; the hardware
        // releases and kxrUnRegisterRenderer come before any removal.
        EXPECT_EQ(contains(Session::velLog(), "kxrRegisterRenderer"), !c.duringLoad);
        EXPECT_EQ(contains(Session::velLog(), "kxrUnRegisterRenderer"), !c.duringLoad);
    }
}

// The same failures from vexa-host's command line: a failed load is a
// refused load (exit 2), a failed unload exits 1.
TEST(PluginLibrary, VexaHostReportsFailedEntries) {
    struct Case {
        const char* fail;
        int exitCode;
        const char* lines;
    };
    // The --fail option takes the call and its number joined by a colon, the same pair that
    // failNthCall gets as two arguments.
    const Case cases[] = {
        {"registerShape:1", 2, "[ERROR]    registerShape() failed\n[ERROR]    registerShape failed (injected)\n"},
        {"deregisterNode:1", 1, "[ERROR]    deregisterNode() failed\n[ERROR]    deregisterNode failed (injected)\n"},
    };
    for (const Case& c : cases) {
        const hosttest::HostRun run =
            hosttest::runHost(std::string("--fail ") + c.fail + " " + kStub + " " + kEmptyScene);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.fail << "\n" << run.output;
        // Searching for both lines as one text also checks that they are adjacent and in this
        // order.
        EXPECT_NE(run.output.find(c.lines), std::string::npos) << c.fail << "\n" << run.output;
    }
}

} // namespace

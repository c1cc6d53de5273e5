// vexa-host run as its own process: load, scene script, commands, unload,
// output and exit status. Under the sanitizers a leak or a fault at unload
// fails the run.
#include "HostTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using hosttest::HostRun;
using hosttest::runHost;

const std::string kPlugin = HOST_TEST_PLUGIN;
const std::string kScenes = HOST_SCENES_DIR;

TEST(VexaHost, LoadsRunsSceneAndCommandsAndUnloadsClean) {
    HostRun run = runHost("--batch " + kPlugin + " " + kScenes + "/instancing.vel" +
                      " -c 'ls -l -type mesh' -c 'getAttr probe.output' -c 'listConnections -type shadingEngine skin'"
                      " -c 'hostTestCmd -s 2 -n x obj' -c 'listRelatives -ap handShape'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const char* expected[] = {"hostTestPlugin loaded from", "scene built", "// Result: |rig|arm|handShape |mirror|handShape",
                              "// Result: 8.5", "// Result: skinSG", "// Result: scale=2.000000 name=x object=obj args=5",
                              "// Result: arm mirror"};
    for (const char* e : expected) EXPECT_NE(run.output.find(e), std::string::npos) << e << "\n" << run.output;
}

TEST(VexaHost, FailuresGiveNonZeroExitStatus) {
    struct Case {
        std::string arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {kPlugin + " " + kScenes + "/broken.vel", 1, "No attribute 'nothing' on fine"},
        {kPlugin + " " + kScenes + "/instancing.vel -c 'hostTestCmd -fail'", 1, "asked to fail"},
        {kPlugin + " " + kScenes + "/instancing.vel -c 'noSuchCommand'", 1, "Cannot find procedure"},
        {kPlugin + " /nonexistent/scene.vel", 1, "Cannot open file"},
        {"/nonexistent/plugin.so " + kScenes + "/instancing.vel", 2, "cannot load"},
        {kPlugin, 2, "usage"},
        {"--bogus " + kPlugin + " " + kScenes + "/instancing.vel", 2, "unknown option"},
        {kPlugin + " " + kScenes + "/instancing.vel -c", 2, "usage"},
        // A folder or an unreadable file is no scene.
        {kPlugin + " " + kScenes, 1, "is a directory"},
        {kPlugin + " /proc/self/mem", 1, "Cannot read file: /proc/self/mem"},
        // Refused by name, before anything is loaded.
        {"'' " + kScenes + "/instancing.vel", 2, "the plug-in path is empty"},
        {"--fail registerNodes:1 " + kPlugin + " " + kScenes + "/instancing.vel", 2, "--fail names no call that can fail: registerNodes"},
        // Errors name the script and its line; the commands after a failure are named as skipped.
        {kPlugin + " " + kScenes + "/broken.vel", 1, "broken.vel line 2: setAttr: No attribute 'nothing' on fine"},
        {kPlugin + " " + kScenes + "/broken.vel -c 'objExists fine' -c ls", 1, "skipped -c \"objExists fine\""},
        {kPlugin + " " + kScenes + "/instancing.vel -c 'objExists a' -c 'noSuch' -c 'ls -sl'", 1, "skipped -c \"ls -sl\""},
        {"--no-plugin " + kScenes + "/broken.vel", 1, "No attribute 'nothing' on fine"},
        {"--no-plugin", 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        HostRun run = runHost(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // A failing line stops the script there.
    HostRun broken = runHost(kPlugin + " " + kScenes + "/broken.vel -c 'objExists neverMade'");
    EXPECT_EQ(broken.output.find("// Result: 1"), std::string::npos) << broken.output;
}

// Asked for, the usage is the answer: on standard output with exit 0,
// whatever else the line holds; a mistake keeps it on standard error with 2.
TEST(VexaHost, HelpPrintsTheUsageOnStandardOutputAndSucceeds) {
    for (const std::string& arguments : {std::string("--help"), "--batch --help " + kPlugin, std::string("--bogus --help")}) {
        SCOPED_TRACE(arguments);
        const hosttest::HostStreams run = hosttest::runHostStreams(arguments);
        if (arguments.rfind("--bogus", 0) == 0) {
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_NE(run.errors.find("unknown option --bogus"), std::string::npos) << run.errors;
            EXPECT_EQ(run.output, "");
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(run.output.rfind("usage: vexa-host", 0), 0u) << run.output;
        EXPECT_NE(run.output.find("--help"), std::string::npos) << run.output;
        EXPECT_EQ(run.errors, "");
    }
    const hosttest::HostStreams mistake = hosttest::runHostStreams(kPlugin);
    EXPECT_EQ(mistake.exitCode, 2);
    EXPECT_NE(mistake.errors.find("usage: vexa-host"), std::string::npos) << mistake.errors;
    EXPECT_EQ(mistake.output, "");
}

// Damaged plug-in files are refused before the loader maps them: a
// truncated library used to end the process with a bus error in dlopen.
TEST(VexaHost, DamagedPluginFilesAreRefusedWithExitTwo) {
    std::ifstream in(kPlugin, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(good.size(), 8192u);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        // Past the program headers, inside the first segment (the debug
        // sections at the end of the file are never mapped).
        {"cut.so", good.substr(0, 1024), "lies beyond the end of the file"},
        {"headers.so", good.substr(0, 64), "program headers lie beyond the end"},
        {"text.so", "not a library", "not an ELF shared library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ::testing::TempDir() + "vexaHostDamaged-" + c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        HostRun run = runHost("'" + path + "' " + kScenes + "/instancing.vel");
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("cannot load " + path + ": "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        std::remove(path.c_str());
    }
}

// A script that sources itself, directly or through eval, recursed until
// the stack ran out (SIGSEGV, no message); the files now nest as deep as
// procedure calls may, and the run fails by name, once: the limit is not
// reported again by each level it unwinds through.
TEST(VexaHost, ScriptsThatSourceThemselvesFailByName) {
    const std::string folder = ::testing::TempDir() + "vexaHostSelfSource-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    const struct {
        const char* name;
        const char* body; // %s: the script's own path
        const char* error; // %s: the same
    } cases[] = {
        {"self.vel", "source \"%s\";\n", "source: files nested more than 256 deep, at %s"},
        // Each level through eval runs deeper: the run's own cap ends it.
        {"evaluated.vel", "eval \"source \\\"%s\\\"\";\n", "VEL calls and blocks nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        std::string body(c.body);
        body.replace(body.find("%s"), 2, path);
        std::ofstream(path) << body;
        std::string error(c.error);
        if (error.find("%s") != std::string::npos) error.replace(error.find("%s"), 2, path);
        HostRun run = runHost("--no-plugin " + path);
        EXPECT_EQ(run.exitCode, 1) << run.output.substr(0, 2000);
        EXPECT_NE(run.output.find(error), std::string::npos) << run.output.substr(0, 2000);
        EXPECT_EQ(run.output.find("// Error:"), run.output.rfind("// Error:")) << run.output.substr(0, 2000);
        std::remove(path.c_str());
    }
    ::rmdir(folder.c_str());
}

TEST(VexaHost, NoPluginRunsTheSceneAlone) {
    HostRun run = runHost("--no-plugin " + kScenes + "/instancing.vel -c 'ls -l -type mesh' -c 'objExists probe'");
    EXPECT_EQ(run.exitCode, 1) << run.output; // the scene makes a plug-in node
    HostRun plain = runHost("--no-plugin " + std::string(HOST_EXAMPLE_SCENES) + "/room.vel -c 'objExists floor'");
    EXPECT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_NE(plain.output.find("// Result: 1"), std::string::npos) << plain.output;
    EXPECT_EQ(plain.output.find("loaded from"), std::string::npos) << plain.output;
}

TEST(VexaHost, ResultsAndErrorsComeOutInOrder) {
    HostRun run = runHost("--no-plugin " + std::string(HOST_EXAMPLE_SCENES) + "/bake.vel -c 'objExists sun'"
                          " -c 'print \"between\\n\"' -c 'setAttr sun.nothing 1' -c 'objExists bakeMat'");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    size_t result = run.output.find("// Result: 1"), printed = run.output.find("between"),
           error = run.output.find("// Error: setAttr"), skipped = run.output.find("skipped -c \"objExists bakeMat\"");
    ASSERT_NE(skipped, std::string::npos) << run.output;
    EXPECT_LT(result, printed) << run.output;
    EXPECT_LT(printed, error) << run.output;
    EXPECT_LT(error, skipped) << run.output;
}

// ERROR and WARNING lines, the host's and those a plug-in's log writes, go
// to standard error, the rest to standard output, each stream in order; a
// failed last command fails the run.
TEST(VexaHost, ErrorsAndWarningsGoToStandardErrorTheRestToStandardOutput) {
    hosttest::HostStreams run = hosttest::runHostStreams(
        "--batch " + kPlugin + " " + kScenes + "/instancing.vel -c 'objExists probe'"
        " -c 'hostTestCmd -p \"[INFO]     first\" -p \"[WARNING]  second\" -p \"[ERROR]    third\" -p \"[INFO]     fourth\"'"
        " -c 'hostTestCmd -fail'");
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    for (const char* out : {"hostTestPlugin loaded from", "// Result: 1", "[INFO]     first", "[INFO]     fourth"}) {
        EXPECT_NE(run.output.find(out), std::string::npos) << out << "\n" << run.output;
        EXPECT_EQ(run.errors.find(out), std::string::npos) << out << "\n" << run.errors;
    }
    EXPECT_LT(run.output.find("[INFO]     first"), run.output.find("[INFO]     fourth")) << run.output;
    const char* errors[] = {"[WARNING]  second", "[ERROR]    third", "// Error: hostTestCmd: asked to fail"};
    size_t previous = 0;
    for (const char* err : errors) {
        const size_t at = run.errors.find(err);
        EXPECT_NE(at, std::string::npos) << err << "\n" << run.errors;
        EXPECT_EQ(run.output.find(err), std::string::npos) << err << "\n" << run.output;
        EXPECT_GE(at, previous) << err << "\n" << run.errors;
        previous = at;
    }
}

TEST(VexaHost, TruncatedPluginIsRefusedWithoutACrash) {
    std::ifstream in(kPlugin, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string path = ::testing::TempDir() + "/libtruncated.so";
    std::ofstream(path, std::ios::binary) << bytes.substr(0, 3000);
    HostRun run = runHost(path + " " + kScenes + "/instancing.vel");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("cannot load " + path), std::string::npos) << run.output;
}

TEST(VexaHost, FlagsInjectFailuresCancelProgressAndDump) {
    const std::string scene = kPlugin + " " + kScenes + "/instancing.vel";
    // A failed registration makes initializePlugin fail, so the load does.
    HostRun failed = runHost("--fail registerNode:1 " + scene);
    EXPECT_EQ(failed.exitCode, 2) << failed.output;
    EXPECT_NE(failed.output.find("registerNode failed"), std::string::npos) << failed.output;
    HostRun late = runHost("--fail registerCommand:1 --fail registerNode:2 " + scene);
    EXPECT_EQ(late.exitCode, 2) << late.output;

    // The second poll and every later one cancel, also through the start-up script.
    HostRun cancel = runHost("--cancel-after 2 " + scene + " -c 'progressWindow -q -ic' -c 'source \"" +
                             std::string(HOST_STARTUP_SCRIPT) + "\"' -c 'kxrProgressIsCancelled' -c 'kxrProgressIsCancelled'");
    EXPECT_EQ(cancel.exitCode, 0) << cancel.output;
    size_t first = cancel.output.find("// Result: 0");
    EXPECT_NE(first, std::string::npos) << cancel.output;
    EXPECT_NE(cancel.output.find("// Result: 1", first), std::string::npos) << cancel.output;
    HostRun never = runHost(scene + " -c 'progressWindow -q -ic' -c 'progressWindow -q -ic'");
    EXPECT_EQ(never.output.find("// Result: 1"), std::string::npos) << never.output;

    std::string log = ::testing::TempDir() + "/vexaHostVelLog.txt";
    std::remove(log.c_str());
    HostRun logged = runHost("--batch --vel-log " + log + " " + scene + " -c 'objExists probe'");
    EXPECT_EQ(logged.exitCode, 0) << logged.output;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("currentTime 4;"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("objExists probe\n"), std::string::npos) << text.str();
    in.close();
    std::remove(log.c_str());

    // Nothing was rendered: the PNG dump fails the run but the rest stands.
    HostRun png = runHost("--png " + ::testing::TempDir() + "/vexaHostView.png " + scene);
    EXPECT_EQ(png.exitCode, 1) << png.output;
    EXPECT_NE(png.output.find("the render view holds no image"), std::string::npos) << png.output;

    for (const char* bad : {"--fail registerNode ", "--fail registerNode:0 ", "--fail :1 ", "--cancel-after x ",
                            "--cancel-after 0 ", "--png "}) {
        HostRun run = runHost(std::string(bad) + (std::string(bad) == "--png " ? "" : scene));
        EXPECT_EQ(run.exitCode, 2) << bad << run.output;
    }
}

} // namespace

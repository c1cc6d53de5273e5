// vexa-host run as its own process: load, scene script, commands, unload,
// output and exit status. Under the sanitizers a leak or a fault at unload
// fails the run.
#include "HostTestSupport.h"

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

} // namespace

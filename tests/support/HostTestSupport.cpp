#include "HostTestSupport.h"

#include <cstdio>
#include <sys/wait.h>

namespace hosttest {

void HostTest::SetUp() {
    vexahost::Session::clearFailures();
    vexahost::Session::resetScene();
    vexahost::Session::clearRecords();
}

void HostTest::TearDown() {
    vexahost::Session::clearFailures();
    vexahost::Session::resetScene();
}

std::string HostTest::vel(const std::string& text) {
    vexahost::VelValue result;
    VStatus s = vexahost::Session::run(text, &result);
    EXPECT_TRUE(s) << text << ": " << s.errorString();
    return result.text();
}

std::string HostTest::velError(const std::string& text) {
    VStatus s = vexahost::Session::run(text, nullptr);
    EXPECT_FALSE(s) << text << " succeeded";
    const auto& messages = vexahost::Session::messages();
    EXPECT_FALSE(messages.empty());
    if (messages.empty() || messages.back().kind != vexahost::HostMessage::kError) return "";
    return messages.back().text;
}

void PluginTest::SetUp() {
    HostTest::SetUp();
    std::string error;
    ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
}

void PluginTest::TearDown() {
    vexahost::Session::resetScene();
    std::string error;
    EXPECT_TRUE(plugin.unload(error)) << error;
    HostTest::TearDown();
}

VObject nodeNamed(const std::string& name) {
    VSelectionList list;
    VObject node;
    EXPECT_TRUE(list.add(name)) << name;
    EXPECT_TRUE(list.getDependNode(0, node)) << name;
    return node;
}

VDagPath pathNamed(const std::string& name) {
    VSelectionList list;
    VDagPath path;
    EXPECT_TRUE(list.add(name)) << name;
    EXPECT_TRUE(list.getDagPath(0, path)) << name;
    return path;
}

VPlug plugNamed(const std::string& name) {
    VSelectionList list;
    VPlug plug;
    EXPECT_TRUE(list.add(name)) << name;
    EXPECT_TRUE(list.getPlug(0, plug)) << name;
    return plug;
}

void expectVectorNear(const VVector& v, double x, double y, double z, double tolerance) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

HostRun runHost(const std::string& arguments) {
    std::string command = std::string(VEXA_HOST_PROGRAM) + " " + arguments + " 2>&1";
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace hosttest

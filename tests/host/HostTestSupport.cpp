/*
 * Puts the host's session into a known state around each test and runs script text in it, turning
 * the returned status into a gtest expectation. Plug-in tests load their library into that clean
 * session and unload it before the base teardown.
 */
#include "HostTestSupport.h"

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
    // EXPECT_FALSE does not return, so this check keeps back() off an empty list.
    if (messages.empty() || messages.back().kind != vexahost::HostMessage::kError) return "";
    return messages.back().text;
}

void PluginTest::SetUp() {
    HostTest::SetUp();
    std::string error;
    ASSERT_TRUE(plugin.load(HOST_TEST_PLUGIN, error)) << error;
}

void PluginTest::TearDown() {
    // The scene goes first, ahead of the unload.
    vexahost::Session::resetScene();
    std::string error;
    EXPECT_TRUE(plugin.unload(error)) << error;
    HostTest::TearDown();
}

} // namespace hosttest

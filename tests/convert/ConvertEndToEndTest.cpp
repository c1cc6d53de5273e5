// End to end: vexa-host loads the query plug-in, a scene script builds a
// small network, and the plug-in prints the blocks' channels and outputs at
// fixed hits. The checked-in listing holds hand-computed values: with input
// gamma 2 the ramp's green 0.5 becomes 0.25 and the material's grey 0.5 becomes
// 0.25, the ramp is linear in the ray distance, and the transform's "matrix"
// is worldMatrix · parentInverseMatrix, which under the parent turned a
// quarter about z moves the origin to (0, 2, 0).
#include "HostTestSupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ConvertEndToEnd, TheNetworkPrintsTheCheckedInChannelsAndValues) {
    const hosttest::HostRun host = hosttest::runHost(
        std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" + CONVERT_TEST_SCENES +
        "/network.vel' -c 'queryShading mat color colorR at 0 0.5 2' -c 'queryShading ramp outColor outColorG at 0.25 "
        "1.5' -c 'queryShading hand matrix inverseMatrix worldMatrix parentInverseMatrix translate at 1'");
    ASSERT_EQ(host.exitCode, 0) << host.output;
    EXPECT_EQ(host.output, fileText(std::string(CONVERT_TEST_SCENES) + "/network.txt"));
}

TEST(ConvertEndToEnd, ANetworkThatDoesNotLinkIsReported) {
    // An image plane's display mode fed per sample is not a constant.
    const hosttest::HostRun host = hosttest::runHost(
        std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" + CONVERT_TEST_SCENES +
        "/network.vel' -c 'createNode imagePlane -n ip; connectAttr probe.rayDistance ip.displayMode' -c "
        "'queryShading ip outColor at 1'");
    EXPECT_NE(host.output.find("Error linking node outColor in block ip"), std::string::npos) << host.output;
    EXPECT_NE(host.output.find("queryShading: the network of ip does not link"), std::string::npos) << host.output;
}

TEST(ConvertEndToEnd, ACycleAndAnUnknownTypeConvertOnceEachWithoutSendingCommands) {
    const std::string velLog = ::testing::TempDir() + "/convertCycleVelLog.txt";
    std::remove(velLog.c_str());
    const hosttest::HostRun host = hosttest::runHost(
        std::string("--batch --vel-log '") + velLog + "' '" + VEXA_QUERY_PLUGIN + "' '" + CONVERT_TEST_SCENES +
        "/cycle.vel' -c 'queryConversion mat loopA loopB placement NimbalRenderOptions'");
    ASSERT_EQ(host.exitCode, 0) << host.output;
    const std::string expected = "block mat code 75\n"
                                 "  diffuse <- loopA.outA (cached block)\n"
                                 "block loopA code 75\n"
                                 "  fromB <- loopB.outB (cached block)\n"
                                 "  fromOptions <- NimbalRenderOptions.gammaInput (cached block)\n"
                                 "  fromPlace <- placement.translateX (cached block)\n"
                                 "block loopB code 75\n"
                                 "  fromA <- loopA.outA (cached block)\n"
                                 "  fromPlace <- placement.translateX (cached block)\n"
                                 "block placement code 78\n"
                                 "block NimbalRenderOptions code 75\n";
    EXPECT_NE(host.output.find(expected), std::string::npos) << host.output;
    // The conversion only reads the host: the command is the last VEL the
    // host received.
    const std::string received = fileText(velLog);
    const std::string command = "queryConversion mat loopA loopB placement NimbalRenderOptions\n";
    ASSERT_GE(received.size(), command.size()) << received;
    EXPECT_EQ(received.substr(received.size() - command.size()), command) << received;
}

} // namespace

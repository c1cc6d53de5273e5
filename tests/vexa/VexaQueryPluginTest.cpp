/*
 * Runs the query plug-in inside vexa-host and judges it by exit code and printed text. Both tests
 * go through run, which starts the host in batch mode with the plug-in and the queries scene and
 * then appends the test's own commands. Those commands take effect in the order given.
 */
#include "VexaTest.h"

#include "vexa/VexaHelpers.h"

#include <string>

namespace {

using vexatest::VexaTest;

class VexaQueryPlugin : public VexaTest {
protected:
    // vexa-host with the query plug-in on the queries scene, then `commands`.
    static hosttest::HostRun run(const std::string& commands) {
        // The single quotes keep a path that contains spaces together as one argument.
        return hosttest::runHost(std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" + VEXA_TEST_SCENES +
                                 "/queries.vel' " + commands);
    }
};

TEST_F(VexaQueryPlugin, TheSceneReportGivesFlagsVisibilityAndShadingGroups) {
    // The script is set to an unknown command before preFrame is queried, so its error line leads
    // the report and the scene query still follows.
    const hosttest::HostRun host = run("-c kxrRegisterRenderer -c 'setAttr -type \"string\" "
                                       "defaultRenderGlobals.preRenderVel \"noSuchCommand\"' "
                                       "-c 'queryRenderScript preFrame' -c queryScene");
    ASSERT_EQ(host.exitCode, 0) << host.output;
    const std::string report = "[ERROR]    Error executing Pre Render Frame VEL Command\n"
                               "[INFO]     options node found\n"
                               "[INFO]     |box|boxShape flags 0x4EDF7 visible 1 shadingGroup woodSG\n"
                               "[INFO]     |copy|boxShape flags 0x4EDF7 visible 1 shadingGroup metalSG\n"
                               "[INFO]     |crate|crateShape flags 0x4EEF7 visible 0 shadingGroup metalSG\n"
                               "[INFO]     |hidden|ghost|ghostShape flags 0x4EDF7 visible 0 shadingGroup "
                               "initialShadingGroup\n";
    std::string printed;
    // Keeps only lines that begin with "[", dropping other host output; a last line without a line
    // break is still taken.
    for (size_t at = 0; at < host.output.size();) {
        const size_t end = host.output.find('\n', at);
        const std::string line = host.output.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line.rfind("[", 0) == 0) printed += line;
        at = end == std::string::npos ? host.output.size() : end + 1;
    }
    EXPECT_EQ(printed, report) << host.output;
}

TEST_F(VexaQueryPlugin, AnUnknownScriptIsRefused) {
    const hosttest::HostRun host = run("-c 'queryRenderScript nightly'");
    EXPECT_EQ(host.exitCode, 1);
    EXPECT_NE(host.output.find("queryRenderScript: preFrame, postFrame, preLayer or postLayer expected"),
              std::string::npos)
        << host.output;
}

} // namespace

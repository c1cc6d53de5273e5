// End to end: vexa-host loads the query plug-in, a scene script builds a
// network of utility nodes, and the plug-in evaluates it at head-on hits
// (facing ratio 1).
#include "HostTestSupport.h"

#include <sstream>
#include <string>

namespace {

TEST(UtilityEndToEnd, AConditionOnTheFacingRatioThroughSetRangeChoosesItsColour) {
    // The three queries share one host run and one scene. The first two evaluate colours, the
    // third prints the links from pick through toUnit to si.
    const hosttest::HostRun host = hosttest::runHost(
        std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" + UTILITY_TEST_SCENES +
        "/facing.vel' -c 'queryShading pick outColor at 2' -c 'queryShading pickFlipped outColor at 2' -c "
        "'queryConversion pick toUnit si'");
    ASSERT_EQ(host.exitCode, 0) << host.output;
    // At facing ratio 1 pick answers red and pickFlipped blue, so the two show both sides of the
    // condition.
    const std::string expected = "block pick code 33 gamma exponent 1.0000\n"
                                 "at 2.0000 outColor: 1.0000 0.0000 0.0000 0.0000\n"
                                 "block pickFlipped code 33 gamma exponent 1.0000\n"
                                 "at 2.0000 outColor: 0.0000 0.0000 1.0000 0.0000\n"
                                 "block pick code 33\n"
                                 "  firstTerm <- toUnit.outValueX (cached block)\n"
                                 "block toUnit code 29\n"
                                 "  valueX <- si.facingRatio (cached block)\n"
                                 "block si code 21\n";
    std::string answers;
    std::istringstream lines(host.output);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 tests for a prefix. Other host output is dropped, so start-up
        // messages do not matter, but the order and spacing of the kept lines do.
        if (line.rfind("block ", 0) == 0 || line.rfind("at ", 0) == 0 || line.rfind("  ", 0) == 0)
            answers += line + "\n";
    }
    EXPECT_EQ(answers, expected) << host.output;
}

} // namespace

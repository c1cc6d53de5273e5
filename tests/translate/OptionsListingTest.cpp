#include "HostTestSupport.h"

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// vexa-host with the query plug-in on a scene of this folder, then
// queryOptions; the printed records and passes, the log lines among them.
hosttest::HostRun queryOptions(const std::string& scene) {
    return hosttest::runHost(std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" + TRANSLATE_TEST_SCENES + "/" +
                             scene + "' -c queryOptions");
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Listing {
    const char* scene;
    const char* expected;
    const char* name;
};

void PrintTo(const Listing& listing, std::ostream* out) { *out << listing.scene; }

class OptionsListing : public ::testing::TestWithParam<Listing> {};

TEST_P(OptionsListing, TheReadersPrintTheCheckedInRecords) {
    const hosttest::HostRun host = queryOptions(GetParam().scene);
    ASSERT_EQ(host.exitCode, 0) << host.output;
    EXPECT_EQ(host.output, fileText(std::string(TRANSLATE_TEST_SCENES) + "/" + GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Scenes, OptionsListing,
                         ::testing::Values(Listing{"options.vel", "options.txt", "WithOptions"},
                                           Listing{"no-options.vel", "no-options.txt", "WithoutOptions"},
                                           Listing{"fallbacks.vel", "fallbacks.txt", "WithUntrustedHostAnswers"}),
                         [](const ::testing::TestParamInfo<Listing>& info) { return std::string(info.param.name); });

// Each light converted and set up at its DAG path, evaluated at world
// points: hand-computed decay, cone and penumbra factors and the spot's and
// the directional light's texture coordinates.
TEST(LightListing, EachLightPrintsItsIntensityAtTheListedPoints) {
    const hosttest::HostRun host = hosttest::runHost(
        std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" + TRANSLATE_TEST_SCENES +
        "/lights.vel' -c 'queryLight bulbShape at 0 0 0 3 4 0 0 4.5 0; queryLight spotShape at 0 0 0 7.0020754 0 0 "
        "9 0 0; queryLight sunShape at 2 3 5'");
    ASSERT_EQ(host.exitCode, 0) << host.output;
    EXPECT_EQ(host.output, fileText(std::string(TRANSLATE_TEST_SCENES) + "/lights.txt"));
}

// Through vexa-host: the perspective camera fits the 1.417-inch film across
// the 2:1 image, the orthographic one is 10 by 5, both have no ray-traced
// environment (weights 0) and the sky light at 0.5 x 2 and 0.25 x 2 for GI;
// the strip's two faces keep their groups and have no UVs in the second set.
TEST(TranslationEndToEnd, CamerasAndATwoGroupMeshAsTheRendererGetsThem) {
    const hosttest::HostRun host = hosttest::runHost(std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" +
                                                     TRANSLATE_TEST_SCENES +
                                                     "/cameras-mesh.vel' -c 'queryTranslation persp1Shape "
                                                     "ortho1Shape stripShape'");
    ASSERT_EQ(host.exitCode, 0) << host.output;
    const std::string expected = fileText(std::string(TRANSLATE_TEST_SCENES) + "/cameras-mesh.txt");
    EXPECT_NE(host.output.find(expected), std::string::npos) << host.output;
}

} // namespace

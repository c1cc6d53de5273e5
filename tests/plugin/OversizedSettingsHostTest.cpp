// Settings whose tables cannot fit, under vexa-host on the main job's scene:
// each used to end the host process (a null tile buffer pasted, or
// std::bad_alloc leaving a render thread) or to grow without bound. Each is
// now refused before the run starts and before anything it asked for is
// allocated, with an ERROR naming the setting and a failed command, so the
// host exits 1.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kNimbal = NIMBAL_PLUGIN;
const std::string kMainScene = HOST_SCENES "/main.vel";

class OversizedSettingsHost : public ::testing::Test {
protected:
    void SetUp() override {
        workspace = fs::temp_directory_path() / ("nimbal-oversized-" + std::to_string(::getpid()));
        fs::remove_all(workspace);
        fs::create_directories(workspace);
    }
    void TearDown() override { fs::remove_all(workspace); }

    // The main scene with an options node in the test's workspace, then
    // `commands` as -c arguments (no single quotes in them).
    hosttest::HostRun run(const std::string& commands) const {
        return hosttest::runHost(kNimbal + " " + kMainScene + " -c 'workspace -o \"" +
                                 workspace.string() + "\"; createNode kxrOptionsNode -n NimbalRenderOptions;" +
                                 " setAttr NimbalRenderOptions.renderThreads 2; setAttr NimbalRenderOptions.autoThreads 0;" +
                                 commands + "'");
    }

    fs::path workspace;
};

constexpr const char* kRender = " kxrRenderCmd -camera mainCam -resolution 16 16 -frame 1;";
constexpr const char* kBake = " kxrTextureBakeCmd -t bakeTarget -c mainCam -w 16 -h 16 -fn \"bake.$e\" -ff 9";

TEST_F(OversizedSettingsHost, TablesThatCannotFitAreRefusedByTheirSetting) {
    struct Case {
        std::string commands;
        const char* error;
    };
    // Budgets: 512 MiB of sampler records per tile, 1 GiB of tables per
    // setting; a gather ray costs its 44-byte distributor cell and, per
    // render thread, a 108-byte node, a 24-byte heap and a 12-byte colour
    // (44 + 2 * 144 = 332 bytes with two threads).
    const Case cases[] = {
        // The options' rates -2..0 give one lattice point a pixel and a
        // coarsest step of 4; a filter 10^5 pixels wide adds
        // ceil(50000 - 0.5) = 50000 points each side, so a 16 x 16 tile has
        // (roundUp4(16 + 100000) + 1)^2 = 100017^2 points of 64 bytes:
        // 6.40e11 bytes = 610559.1 MiB.
        {" setAttr NimbalRenderOptions.aaFilterSizeX 100000; setAttr NimbalRenderOptions.aaFilterSizeY 100000;" +
             std::string(kRender),
         "The anti-aliasing filter of aaFilterSizeX 100000 by aaFilterSizeY 100000 needs 610559 MiB of samples "
         "for each 16 x 16 tile, more than the 512 MiB a tile may take"},
        // 10^4: 10017^2 points * 64 bytes = 6124.3 MiB.
        {" setAttr NimbalRenderOptions.aaFilterSizeX 10000; setAttr NimbalRenderOptions.aaFilterSizeY 10000;" +
             std::string(kRender),
         "aaFilterSizeY 10000 needs 6124 MiB"},
        // 10^8 rays * 356 bytes = 3.56e10 bytes = 33950.81 MiB.
        {" setAttr NimbalRenderOptions.enableGI 1; setAttr NimbalRenderOptions.primaryIntegrator 4;"
         " setAttr NimbalRenderOptions.fgRays 100000000;" + std::string(kRender),
         "fgRays 100000000 needs 33951 MiB of tables, more than the 1024 MiB one setting may take"},
        // 10^9 photons * 48 bytes = 4.8e10 bytes = 45776.4 MiB.
        {" setAttr NimbalRenderOptions.enableGI 1; setAttr NimbalRenderOptions.primaryIntegrator 2;"
         " setAttr NimbalRenderOptions.dynamicPhotonMapTotalPhotons 1000000000;" + std::string(kRender),
         "dynamicPhotonMapTotalPhotons 1000000000 needs 45776 MiB"},
        // 10^8 cells * 24 bytes = 2.4e9 bytes = 2288.8 MiB.
        {" setAttr NimbalRenderOptions.enableGI 1; setAttr NimbalRenderOptions.primaryIntegrator 2;"
         " setAttr NimbalRenderOptions.dynamicPhotonMapGridCells 100000000;" + std::string(kRender),
         "dynamicPhotonMapGridCells 100000000 needs 2289 MiB"},
        // 10^9 cells * 8 bytes (a list head each) = 8e9 bytes = 7629.4 MiB;
        // the grid is the default algorithm of the global photon map.
        {" setAttr NimbalRenderOptions.enableGI 1; setAttr NimbalRenderOptions.primaryIntegrator 1;"
         " setAttr NimbalRenderOptions.globalPhotonMapGridCells 1000000000;" + std::string(kRender),
         "globalPhotonMapGridCells 1000000000 needs 7629 MiB of tables, more than the 1024 MiB one setting may take"},
        // 10^9 gather samples * 356 bytes = 339508.1 MiB.
        {std::string(kBake) + " -dirOcc true -dirOccSamples 1000000000;", "-dirOccSamples 1000000000 needs 339508 MiB"},
        {std::string(kBake) + " -rnm true -rnmSamples 1000000000;", "-rnmSamples 1000000000 needs 339508 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        const hosttest::HostRun result = run(c.commands);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(c.error), std::string::npos) << result.output;
        // Refused before the first pixel: nothing rendered, nothing written.
        EXPECT_EQ(result.output.find("Rendering Frame"), std::string::npos) << result.output;
        // ... and before the tables were allocated: the whole run stays
        // below the budget it was refused for.
        EXPECT_LT(result.peakResidentKiB, 1024L * 1024L) << result.output;
        for (const auto& entry : fs::recursive_directory_iterator(workspace))
            EXPECT_FALSE(entry.is_regular_file()) << entry.path() << "\n" << result.output;
    }
}

} // namespace

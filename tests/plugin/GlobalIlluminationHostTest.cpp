// Global illumination rendered end to end: vexa-host loads the plug-in,
// builds a closed box on the stage and renders it through the batch render
// command. Monte Carlo path tracing in the box must give the furnace's
// analytic radiance whatever its path depth, and photon-map renders must be
// the same image at any thread count.
#include "HostTestSupport.h"
#include "support/ExrTestImage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

using Image = testsupport::ExrImage;

// A closed 4 x 4 x 4 box of six inward-facing planes around the origin, all
// of one lambert `wall` (colour 0.5, diffuse 1, incandescence `e`), seen
// from inside by the stage's orthographic camera looking at the floor.
std::string closedBox(float e) {
    const std::string glow = std::to_string(e);
    return "delete stage;\ndelete sun;\n"
           "setAttr topCam.translate 0 1.5 0;\n"
           "setAttr topCamShape.orthographicWidth 2;\n"
           "polyPlane -w 4 -h 4 -n floorP;\nsetAttr floorP.translate 0 -2 0;\n"
           "polyPlane -w 4 -h 4 -n ceilP;\nsetAttr ceilP.translate 0 2 0;\nsetAttr ceilP.rotate 180 0 0;\n"
           "polyPlane -w 4 -h 4 -n leftP;\nsetAttr leftP.translate -2 0 0;\nsetAttr leftP.rotate 0 0 -90;\n"
           "polyPlane -w 4 -h 4 -n rightP;\nsetAttr rightP.translate 2 0 0;\nsetAttr rightP.rotate 0 0 90;\n"
           "polyPlane -w 4 -h 4 -n backP;\nsetAttr backP.translate 0 0 -2;\nsetAttr backP.rotate 90 0 0;\n"
           "polyPlane -w 4 -h 4 -n frontP;\nsetAttr frontP.translate 0 0 2;\nsetAttr frontP.rotate -90 0 0;\n"
           "createNode lambert -n wall;\n"
           "setAttr wall.color 0.5 0.5 0.5;\nsetAttr wall.diffuse 1;\n"
           "setAttr wall.incandescence " + glow + " " + glow + " " + glow + ";\n"
           "sets -renderable true -noSurfaceShader true -empty -name wallSG;\n"
           "connectAttr wall.outColor wallSG.surfaceShader;\n"
           "sets -fe wallSG floorPShape;\nsets -fe wallSG ceilPShape;\nsets -fe wallSG leftPShape;\n"
           "sets -fe wallSG rightPShape;\nsets -fe wallSG backPShape;\nsets -fe wallSG frontPShape;\n";
}

class GlobalIlluminationRender : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        workspace = fs::temp_directory_path() / ("nimbal-gi-render-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(workspace);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(workspace, ignored);
        HostTest::TearDown();
    }
    // The stage's beauty at `size` x `size` after `vel`, one sample per
    // pixel on `threads` threads, in linear EXR.
    Image render(const std::string& name, const std::string& vel, int size, int threads) {
        const fs::path folder = workspace / name;
        fs::create_directories(folder);
        const std::string script = hosttest::batchRenderOptions(folder.string(), threads) +
                                   "setAttr NimbalRenderOptions.inputGammaCorrection 0;\n"
                                   "setAttr defaultResolution.width " + std::to_string(size) + ";\n"
                                   "setAttr defaultResolution.height " + std::to_string(size) + ";\n" +
                                   vel + "\nkxrBatchRenderCmd;\n";
        const hosttest::HostRun run =
            hosttest::runBatchScript(NIMBAL_PLUGIN, std::string(TEST_SCENES) + "/stage.vel", folder.string(), script);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const Image image =
            testsupport::readExrImage((folder / "images" / "stage_masterLayer.0001.exr").string());
        EXPECT_EQ(image.width, size) << run.output;
        return image;
    }

    fs::path workspace;
};

bool samePixels(const Image& a, const Image& b) {
    if (a.pixels.empty() || a.pixels.size() != b.pixels.size()) return false;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const kx::Color& p = a.pixels[i];
        const kx::Color& q = b.pixels[i];
        if (!(p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a)) return false;
    }
    return true;
}

double meanRed(const Image& image) {
    double sum = 0.0;
    for (const kx::Color& p : image.pixels) sum += p.r;
    return image.pixels.empty() ? 0.0 : sum / static_cast<double>(image.pixels.size());
}

// In a closed box of emission e and albedo rho every wall leaves
// e / (1 - rho): with rho 0.5, twice the emission. Russian roulette keeps
// that mean at every path depth and every brightness. 8 x 8 pixels of 256
// paths, or 32 x 32 of the default 16, leave about 0.3 % of noise in the
// image's mean.
TEST_F(GlobalIlluminationRender, MonteCarloFurnaceGivesTheAnalyticRadianceAtEveryDepth) {
    struct Case {
        int depth;
        float e;
        int rays;
        int size;
    };
    const Case cases[] = {{1, 0.2f, 256, 8}, {2, 0.2f, 256, 8},  {6, 0.2f, 256, 8}, {1, 0.02f, 256, 8},
                          {1, 0.8f, 256, 8}, {6, 0.8f, 256, 8},  {2, 0.02f, 256, 8}, {1, 0.2f, 16, 32}};
    for (const Case& c : cases) {
        const std::string name = "mc" + std::to_string(c.depth) + "-" + std::to_string(static_cast<int>(c.e * 100)) +
                                 "-" + std::to_string(c.rays);
        const Image image = render(name,
                                   closedBox(c.e) +
                                       "setAttr NimbalRenderOptions.enableGI 1;\n"
                                       "setAttr NimbalRenderOptions.primaryIntegrator 5;\n"
                                       "setAttr NimbalRenderOptions.secondaryIntegrator 0;\n"
                                       "setAttr NimbalRenderOptions.mcRays " + std::to_string(c.rays) + ";\n"
                                       "setAttr NimbalRenderOptions.mcDepth " + std::to_string(c.depth) + ";\n",
                                   c.size, 4);
        const double expected = c.e / (1.0 - 0.5);
        EXPECT_NEAR(meanRed(image), expected, 0.015 * expected)
            << "mcDepth " << c.depth << " e " << c.e << " mcRays " << c.rays;
    }
}

// The stage's floor lit at 45 degrees by the sun, which emits global and
// caustics photons, with a glass ball that focuses a caustic on it; the
// global photon map answers every camera hit directly, so the image shows
// the map's photons as they were stored. Two runs, on one and on four
// threads, give the same bytes.
TEST_F(GlobalIlluminationRender, PhotonMapRendersAreTheSameAtAnyThreadCount) {
    const std::string scene =
        "setAttr sun.rotate -45 0 0;\n"
        "addAttr -ln kxrEmit -at bool sunShape;\nsetAttr sunShape.kxrEmit 1;\n"
        "addAttr -ln kxrGlobalPhotons -at long sunShape;\nsetAttr sunShape.kxrGlobalPhotons 6000;\n"
        "addAttr -ln kxrCausticsPhotons -at long sunShape;\nsetAttr sunShape.kxrCausticsPhotons 2000;\n"
        "createNode lambert -n floor;\n"
        "sets -renderable true -noSurfaceShader true -empty -name floorSG;\n"
        "connectAttr floor.outColor floorSG.surfaceShader;\nsets -fe floorSG stageShape;\n"
        "polySphere -r 0.6 -sx 24 -sy 12 -n ball;\nsetAttr ball.translate 0 0.9 0.6;\n"
        "createNode kxrDielectricShader -n glass;\n"
        "sets -renderable true -noSurfaceShader true -empty -name glassSG;\n"
        "connectAttr glass.outColor glassSG.surfaceShader;\nsets -fe glassSG ballShape;\n"
        "addAttr -ln kxrPhotonShader -at message glassSG;\n"
        "connectAttr glass.message glassSG.kxrPhotonShader;\n"
        "setAttr NimbalRenderOptions.enableGI 1;\n"
        "setAttr NimbalRenderOptions.enableCaustics 1;\n"
        "setAttr NimbalRenderOptions.primaryIntegrator 1;\n"
        "setAttr NimbalRenderOptions.secondaryIntegrator 1;\n";
    const Image one = render("photons-one", scene, 24, 1);
    const Image four = render("photons-four", scene, 24, 4);
    const Image again = render("photons-again", scene, 24, 4);
    ASSERT_FALSE(one.pixels.empty());
    // The map lights the floor.
    EXPECT_GT(meanRed(one), 0.01);
    EXPECT_TRUE(samePixels(one, four));
    EXPECT_TRUE(samePixels(four, again));
}

} // namespace

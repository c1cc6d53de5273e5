// The room scene of the host, translated and rendered small by vexa-host
// through the query plug-in's render command, under the default light.
#include "HostTestSupport.h"
#include "support/ExrTestImage.h"

#include <vexa/VDag.h>
#include <vexa/VGlobal.h>
#include <vexa/VMesh.h>
#include <vexa/VSelection.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The picked pixels in the first test only land on the intended floor and box faces at this size
// and its 4:3 aspect, so changing either number means picking them again.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

using Image = testsupport::ExrImage;

Image readImage(const std::string& file) { return testsupport::readExrImage(file); }

// What the host holds of the room: shapes with a rendered path, their
// paths, and their triangles (the NURBS patch through the host's render
// tessellation).
struct HostCounts {
    size_t shapes = 0;
    size_t triangles = 0;
    // Counts paths, not nodes: a shape reached by three paths adds 1 to `shapes`, 3 here, and its
    // triangles once.
    size_t instances = 0;
};

// Adds up what the host reports per polygon, so a quad gives 2 and a hexagon 4. A polygon whose
// query fails adds nothing and does not fail the test.
size_t meshTriangles(const VObject& mesh) {
    size_t n = 0;
    for (VItMeshPolygon polygon(mesh); !polygon.isDone(); polygon.next()) {
        int count = 0;
        if (polygon.numTriangles(count)) n += static_cast<size_t>(count);
    }
    return n;
}

// Works on the scene open in this process, so the room has to be loaded first. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
HostCounts countRoom() {
    HostCounts counts;
    VStringArray names;
    // The names are taken once before the loop, so the temporary tessellations made below never
    // enter the count.
    EXPECT_TRUE(VGlobal::executeCommand("ls -type mesh -type nurbsSurface", names));
    std::set<std::string> seen;
    for (unsigned i = 0; i < names.length(); ++i) {
        const VDagPath path = hosttest::pathNamed(names[i].str());
        VDagPathArray all;
        EXPECT_TRUE(VDagPath::getAllPathsTo(path.node(), all));
        // An instanced shape may be listed under several names; the first of its paths is the same
        // whichever name led here, so it serves as the key and the shape is counted once.
        if (!seen.insert(all[0].fullPathName().str()).second) continue;
        ++counts.shapes;
        counts.instances += all.length();
        if (path.node().hasFn(VFn::kMesh)) {
            counts.triangles += meshTriangles(path.node());
            continue;
        }
        VStringArray made;
        EXPECT_TRUE(VGlobal::executeCommand(("nurbsToPoly -mrt 1 -name counted " + names[i].str()).c_str(), made));
        // The triangles belong to the mesh shape below the node that was made, hence the extension
        // of the path; the deletion further down goes by the made name itself.
        VDagPath tessellation = hosttest::pathNamed(made[0].str());
        EXPECT_TRUE(tessellation.extendToShape());
        counts.triangles += meshTriangles(tessellation.node());
        EXPECT_TRUE(VGlobal::deleteNode(hosttest::nodeNamed(made[0].str())));
    }
    return counts;
}

class RoomRender : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The process id and the test name keep tests that run at the same time out of each
        // other's directory.
        directory = std::filesystem::temp_directory_path() /
                    ("nimbal-room-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override {
        // With an error code remove_all reports a failure instead of throwing, so leftover files
        // cannot fail the test or keep the base class from tearing down.
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        HostTest::TearDown();
    }
    // The room at 64 x 48 without its own lights but with the default light
    // on, an options node and the layer's illumination pass, rendered on
    // `threads` threads.
    hosttest::HostRun render(const std::string& prefix, int threads, const std::string& extra = "") {
        const std::string size = " -c 'setAttr defaultResolution.width " + std::to_string(kWidth) +
                                 "' -c 'setAttr defaultResolution.height " + std::to_string(kHeight) + "'";
        // queryRender is placed last so that the settings before it apply to the render, and
        // `extra` goes just before it so that a test can still change them. The illumination
        // attribute has to be added to the layer before it can be set.
        return hosttest::runHost(
            std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" + HOST_SCENES + "/room.vel'" +
            " -c 'createNode kxrOptionsNode -n NimbalRenderOptions'" + " -c 'delete spot bulb panel'" +
            " -c 'setAttr defaultRenderGlobals.enableDefaultLight 1'" + size +
            " -c 'setAttr renderCamShape.backgroundColor 0.2 0.4 0.6'" +
            " -c 'addAttr -ln kxrIllumination -at bool defaultRenderLayer'" +
            " -c 'setAttr defaultRenderLayer.kxrIllumination 1'" + extra + " -c 'queryRender renderCam " +
            (directory / prefix).string() + " " + std::to_string(threads) + "'");
    }
    // Pass "beauty" of prefix "one" is read from one_beauty.exr, so the render with that prefix
    // must have succeeded first.
    [[nodiscard]] Image image(const std::string& prefix, const std::string& pass) const {
        return readImage((directory / (prefix + "_" + pass + ".exr")).string());
    }

    std::filesystem::path directory;
};

TEST_F(RoomRender, TheDefaultLightLightsTheRoomTheSameOnOneAndFourThreads) {
    const hosttest::HostRun one = render("one", 1);
    ASSERT_EQ(one.exitCode, 0) << one.output;
    const hosttest::HostRun four = render("four", 4);
    ASSERT_EQ(four.exitCode, 0) << four.output;

    // The room is loaded here as well, to get a count from the host that is independent of the one
    // the render printed. Removing lights and adding an options node for the render does not touch
    // the counted shapes.
    ASSERT_TRUE(vexahost::Session::runFile(std::string(HOST_SCENES) + "/room.vel"));
    const HostCounts host = countRoom();
    const std::string counts = "Scene: " + std::to_string(host.shapes) + " shapes, " +
                               std::to_string(host.triangles) + " triangles, " + std::to_string(host.instances) +
                               " instances";
    EXPECT_NE(one.output.find(counts), std::string::npos) << counts << "\n" << one.output;

    for (const char* pass : {"beauty", "tpIllumination"}) {
        const Image a = image("one", pass);
        const Image b = image("four", pass);
        ASSERT_EQ(a.width, kWidth) << pass;
        ASSERT_EQ(a.height, kHeight) << pass;
        ASSERT_EQ(a.pixels.size(), b.pixels.size()) << pass;
        for (size_t i = 0; i < a.pixels.size(); ++i) {
            // The comparison is exact, since the number of threads must not change a single value.
            // A NaN would fail it too, being unequal to itself.
            ASSERT_TRUE(a.pixels[i].r == b.pixels[i].r && a.pixels[i].g == b.pixels[i].g &&
                        a.pixels[i].b == b.pixels[i].b && a.pixels[i].a == b.pixels[i].a)
                << pass << " pixel " << i;
        }
    }

    // The light travels along the camera's view, half right and half down:
    // (0.5, -0.5, -1) / sqrt(1.5) for renderCam, which looks down -z. It
    // meets the floor (normal +y) at cos 0.5 / sqrt(1.5) and the boxes'
    // faces towards the camera (+z) at cos 1 / sqrt(1.5), in white.
    const float floorValue = 0.5f / std::sqrt(1.5f);
    // The root is the length of the direction, as 0.25 + 0.25 + 1 = 1.5, which gives about 0.408
    // for the floor and 0.816 for the front faces.
    const float frontValue = 1.0f / std::sqrt(1.5f);
    // The image of the one-thread run is enough from here on, because the loop above has shown the
    // other to be equal.
    const Image lit = image("one", "tpIllumination");
    struct Pick {
        const char* what;
        // Rows count upwards from the bottom of the picture: the floor is picked at y = 2 and the
        // background at y = 46.
        int x, y;
        float value;
    } const picks[] = {
        {"floor, left front", 5, 2, floorValue},
        {"floor, right front", 47, 2, floorValue},
        {"box1, top face", 19, 13, floorValue},
        {"box1, front face", 18, 9, frontValue},
        {"box2, front face", 37, 6, frontValue},
    };
    for (const Pick& p : picks) {
        const kx::Color& c = lit.at(p.x, p.y);
        EXPECT_NEAR(c.r, p.value, 1e-3f) << p.what;
        EXPECT_NEAR(c.g, p.value, 1e-3f) << p.what;
        EXPECT_NEAR(c.b, p.value, 1e-3f) << p.what;
    }

    // The beauty: plain materials shade black, so the shapes stand out as
    // silhouettes against the camera's background.
    const Image beauty = image("one", "beauty");
    const kx::Color& sky = beauty.at(2, kHeight - 2);
    EXPECT_NEAR(sky.r, 0.2f, 1e-4f);
    EXPECT_NEAR(sky.g, 0.4f, 1e-4f);
    EXPECT_NEAR(sky.b, 0.6f, 1e-4f);
    for (const Pick& p : picks) {
        const kx::Color& c = beauty.at(p.x, p.y);
        // These pixels were lit in the illumination pass, so exact black here means a shape covers
        // them; an uncovered pixel would show the background colour.
        EXPECT_TRUE(c.r == 0.0f && c.g == 0.0f && c.b == 0.0f) << p.what;
    }
}

// Builds its own command line because render() always names renderCam. Both the specific message
// and the general one are expected, along with a failing exit code.
TEST_F(RoomRender, AnUnknownCameraFailsTheTranslation) {
    const hosttest::HostRun run = hosttest::runHost(std::string("--batch '") + VEXA_QUERY_PLUGIN + "' '" +
                                                    HOST_SCENES + "/room.vel'" +
                                                    " -c 'createNode kxrOptionsNode -n NimbalRenderOptions'" +
                                                    " -c 'queryRender nobody " +
                                                    (directory / "none").string() + " 1'");
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find("Can't find render camera nobody"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Scene translation failed!"), std::string::npos) << run.output;
}

} // namespace

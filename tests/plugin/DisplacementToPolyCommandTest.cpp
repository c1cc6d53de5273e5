// Displaced meshes of the loaded library's conversion rebuilt as host
// meshes: the displaced radius, the faces, the shading group, the source
// left as it was, and the objects that cannot be converted.
#include "LoadedNimbal.h"

#include "CapturedOutput.h"

#include "vexa/VMesh.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::captureOutput;
using vexahost::HostMessage;
using vexahost::Session;

// "dispSG": a constant displacement of 0.2 by the given method, subdividing
// each triangle once when it pre-tessellates.
std::string displacedGroup(int method) {
    return "createNode lambert -n stone; createNode displacementShader -n disp;"
           "addAttr -ln kxrDisplacementMethod -at long disp; setAttr disp.kxrDisplacementMethod " +
           std::to_string(method) +
           ";"
           "addAttr -ln kxrPTMaxSubdivs -at long disp; setAttr disp.kxrPTMaxSubdivs 1;"
           "setAttr disp.displacement 0.2;"
           "sets -renderable true -noSurfaceShader true -empty -name dispSG;"
           "connectAttr stone.outColor dispSG.surfaceShader; connectAttr disp.displacement dispSG.displacementShader;";
}

// A unit sphere of 8 x 6 segments (48 triangles after the fan split) at
// (0, 2, 0) in dispSG.
const char* const kBall = "polySphere -r 1 -sx 8 -sy 6 -n ball; sets -e -forceElement dispSG ball;"
                          "setAttr ball.translate 0 2 0;";

class DisplacementToPoly : public nimbaltest::LoadedNimbal {
protected:
    bool run(const std::string& text) {
        bool ok = false;
        log = captureOutput([&] { ok = static_cast<bool>(Session::run(text)); });
        return ok;
    }
    // The distances of a mesh's world points from (0, 2, 0).
    static std::vector<double> radii(const std::string& shape) {
        VPointArray points;
        EXPECT_TRUE(VFnMesh(hosttest::pathNamed(shape)).getPoints(points, VSpace::kWorld));
        std::vector<double> out;
        for (unsigned i = 0; i < points.length(); ++i)
            out.push_back(std::sqrt(points[i].x * points[i].x + (points[i].y - 2) * (points[i].y - 2) +
                                    points[i].z * points[i].z));
        return out;
    }
    static int sourceTriangles(const std::string& shape) {
        int total = 0;
        for (VItMeshPolygon it(hosttest::pathNamed(shape)); !it.isDone(); it.next()) {
            int n = 0;
            (void)it.numTriangles(n);
            total += n;
        }
        return total;
    }
    std::string log;
};

TEST_F(DisplacementToPoly, PreTessellatedSphereBecomesANewMeshAtTheDisplacedRadius) {
    vel(displacedGroup(1) + kBall);
    VPointArray before;
    ASSERT_TRUE(VFnMesh(hosttest::pathNamed("ballShape")).getPoints(before));
    const int triangles = sourceTriangles("ballShape");
    vexahost::Session::clearRecords();
    ASSERT_TRUE(run("kxrDisplacementToPolyCmd ball")) << log;

    const std::string created = vel("ls -type mesh");
    ASSERT_EQ(created, "ballShape polySurfaceShape1");
    const VFnMesh mesh(hosttest::pathNamed("polySurfaceShape1"));
    // Each triangle subdivided once: four, each a face of three corners.
    EXPECT_EQ(mesh.numPolygons(), 4 * triangles);
    EXPECT_EQ(mesh.numFaceVertices(), 3 * mesh.numPolygons());
    for (VItMeshPolygon it(hosttest::pathNamed("polySurfaceShape1")); !it.isDone(); it.next())
        ASSERT_EQ(it.polygonVertexCount(), 3u);
    // The source's corners move out by 0.2 exactly; the new midpoints lie
    // on the flat triangles, moved out by 0.2 from there.
    int onSphere = 0;
    for (double r : radii("polySurfaceShape1")) {
        EXPECT_GT(r, 1.2 * std::cos(3.14159265 / 6) - 1e-4);
        EXPECT_LT(r, 1.2 + 1e-4);
        onSphere += std::fabs(r - 1.2) < 1e-4 ? 1 : 0;
    }
    EXPECT_GE(onSphere, static_cast<int>(before.length()));
    // One UV per vertex.
    EXPECT_EQ(mesh.numUVs(), mesh.numVertices());
    EXPECT_EQ(vel("sets -q initialShadingGroup"), "polySurfaceShape1");
    EXPECT_EQ(messagesOf(HostMessage::kInfo),
              std::vector<std::string>{"polySurfaceShape1 created with " + std::to_string(4 * triangles) + " triangles"});
    EXPECT_EQ(messagesOf(HostMessage::kError), std::vector<std::string>{});

    // The source is as it was; a second run makes a second mesh.
    VPointArray after;
    ASSERT_TRUE(VFnMesh(hosttest::pathNamed("ballShape")).getPoints(after));
    ASSERT_EQ(after.length(), before.length());
    for (unsigned i = 0; i < after.length(); ++i) {
        EXPECT_EQ(after[i].x, before[i].x);
        EXPECT_EQ(after[i].y, before[i].y);
        EXPECT_EQ(after[i].z, before[i].z);
    }
    EXPECT_EQ(vel("sets -q dispSG"), "ballShape");
    vel("select ball");
    ASSERT_TRUE(run("kxrDisplacementToPolyCmd")) << log;
    EXPECT_EQ(vel("ls -type mesh"), "ballShape polySurfaceShape1 polySurfaceShape2");
}

TEST_F(DisplacementToPoly, AnotherMethodGivesThePlainTriangulation) {
    vel(displacedGroup(0) + kBall);
    ASSERT_TRUE(run("kxrDisplacementToPolyCmd ballShape")) << log;
    EXPECT_EQ(VFnMesh(hosttest::pathNamed("polySurfaceShape1")).numPolygons(), sourceTriangles("ballShape"));
    for (double r : radii("polySurfaceShape1")) EXPECT_NEAR(r, 1.0, 1e-5);
}

TEST_F(DisplacementToPoly, ObjectsThatCannotBeConvertedAreReportedAndTheOthersGoOn) {
    vel(displacedGroup(1) + kBall +
        "nurbsPlane -n patch; polyCube -n plain; polyPlane -n flat; sets -e -forceElement dispSG flat;"
        "polyPlane -sx 2 -sy 1 -n split; sets -e -forceElement dispSG split.f[0];");
    // Every corner of "flat" at one point: no triangle survives conversion.
    VFnMesh flat(hosttest::pathNamed("flatShape"));
    ASSERT_TRUE(flat.setPoints(VPointArray(static_cast<unsigned>(flat.numVertices()), VPoint(0, 0, 0))));
    struct Case {
        const char* objects;
        bool ok;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        // Each object is reported and skipped; the command succeeds once one
        // of them converts.
        {"patch", false, {"patchShape is not a valid polygon surface!"}, {}},
        {"patch plain ball",
         true,
         {"patchShape is not a valid polygon surface!", "plainShape has no displacement shader assigned!",
          "Failed to tessellate plainShape : no displacement shader"},
         {}},
        {"plain ball",
         true,
         {"plainShape has no displacement shader assigned!",
          "Failed to tessellate plainShape : no displacement shader"},
         {}},
        {"flat ball", true, {"Failed to tessellate flatShape : the renderer made no shape of it"}, {}},
        // The first group, the host's default one, has no displacement.
        {"split",
         false,
         {"splitShape has no displacement shader assigned!", "Failed to tessellate splitShape : no displacement shader"},
         {"splitShape has multiple materials, only the first one will be used"}},
        {"",
         false,
         {"A shape or its transform node must be specified as a command argument, or using your current selection."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objects);
        vel("select -cl");
        vexahost::Session::clearRecords();
        EXPECT_EQ(run(std::string("kxrDisplacementToPolyCmd ") + c.objects), c.ok) << log;
        std::vector<std::string> errors = messagesOf(HostMessage::kError);
        // The host adds its own line for a failed command.
        if (!c.ok && !errors.empty()) errors.pop_back();
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(messagesOf(HostMessage::kWarning), c.warnings);
    }
}

// Under vexa-host: a run that converts none of its objects fails, each
// object named with its reason; one that converts any of them succeeds.
TEST(DisplacementToPolyHost, ARunThatConvertsNothingFails) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("nimbal-displacement-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "scene.vel") << displacedGroup(1) << kBall << "\npolyCube -n plain;\n";
    struct Case {
        const char* objects;
        int exitCode;
        const char* shown;
    };
    const Case cases[] = {
        {"plain", 1, "// Error: Failed to tessellate plainShape : no displacement shader"},
        {"plain ball", 0, "polySurfaceShape1 created with "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objects);
        const hosttest::HostRun run = hosttest::runHost(std::string(NIMBAL_PLUGIN) + " " +
                                                        (folder / "scene.vel").string() +
                                                        " -c 'kxrDisplacementToPolyCmd " + c.objects + "'");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
    }
    fs::remove_all(folder);
}

} // namespace

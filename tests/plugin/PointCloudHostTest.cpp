// The point-cloud command under vexa-host on scene scripts: clouds created
// from a cube and read back, merges and header reports with their
// messages, and Lua bakes of dough clouds with light links and thread
// counts, read back from the files they write.
#include "HostTestSupport.h"
#include "support/CapturedOutput.h"

#include "gi/IrradianceCache.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "pointcloud/PointSample.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The build supplies this macro; run() puts it between --batch and the script on the host's
// command line.
const std::string kNimbal = NIMBAL_PLUGIN;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test works in a folder of its own. command() builds script lines whose output goes to that
// folder, run() appends them to a common scene and starts the host on it, and at() gives the paths
// under which the test then reads the results.
class PointCloudHost : public ::testing::Test {
protected:
    // The process id and the test's name together keep test processes running at the same time out
    // of each other's folders.
    void SetUp() override {
        workspace = fs::temp_directory_path() / ("nimbal-point-cloud-" + std::to_string(getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(workspace);
    }
    void TearDown() override {
        // The overload taking an error_code reports a failed removal through it instead of
        // throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(workspace, ignored);
    }
    // `vel` after a cube of six quads (translated to x = 2) and, for the
    // bakes, two planes under two directional lights pointing down; the
    // first light is linked to the floor only, the second to nothing, so it
    // lights both.
    hosttest::HostRun run(const std::string& vel) const {
        // A second run in the same test overwrites this script, but clouds written by the first
        // run stay in the folder.
        const fs::path script = workspace / "scene.vel";
        // The stream is a temporary, destroyed at the end of this statement, so the script is
        // flushed and closed before the host is started. A named stream would still be open at
        // that point and might hold back the last lines. The default light is turned off so that
        // the light counts in the bake tests come from the two directional lights.
        std::ofstream(script) << "setAttr defaultRenderGlobals.enableDefaultLight 0;\n"
                                 "polyCube -n cube;\n"
                                 "setAttr cube.translateX 2;\n"
                                 "createNode transform -n xform;\n"
                                 "polyPlane -w 2 -h 2 -sx 2 -sy 2 -n floor;\n"
                                 "polyPlane -w 2 -h 2 -sx 1 -sy 1 -n other;\n"
                                 "setAttr other.translateX 5;\n"
                                 "createNode transform -n key;\n"
                                 "createNode directionalLight -n keyShape -p key;\n"
                                 "setAttr key.rotateX -90;\n"
                                 "createNode transform -n fill;\n"
                                 "createNode directionalLight -n fillShape -p fill;\n"
                                 "setAttr fill.rotateX -90;\n"
                                 "createNode lightLinker -n links;\n"
                                 "connectAttr keyShape.message links.link[0].light;\n"
                                 "connectAttr floorShape.message links.link[0].object;\n"
                                 "createNode kxrOptionsNode -n NimbalRenderOptions;\n"
                                 "setAttr NimbalRenderOptions.autoThreads 0;\n"
                              << vel << "\n";
        return hosttest::runHost("--batch " + kNimbal + " " + script.string());
    }
    std::string at(const std::string& name) const { return (workspace / name).string(); }
    // Nothing is escaped here, so a name with a quote or a backslash in it would break the script
    // line.
    std::string quoted(const std::string& name) const { return "\"" + at(name) + "\""; }
    // The -od folder is what a relative -out name is resolved against, so "$s.pc" ends up where
    // at() looks. The closing semicolon and newline let several commands be joined with a plus
    // into one script.
    std::string command(const std::string& flags) const {
        return "kxrPointCloudCmd -od \"" + workspace.string() + "\" " + flags + ";\n";
    }

    // Set in SetUp before any helper can use it and removed with all its content in TearDown.
    fs::path workspace;
};

// Create on a transform samples the mesh below it, as the bake commands
// take a transform for its shape; a run whose targets give no sample at all
// (a transform without a shape, a name that is no node) writes nothing and
// fails.
TEST_F(PointCloudHost, CreateTakesATransformForItsMeshAndFailsWhenNothingIsSampled) {
    // $s stands for the target's name as it was given, so -is floor writes floor.pc and not
    // floorShape.pc.
    hosttest::HostRun result = run(command("-c -t 6 -out \"$s.pc\" -is floor"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Four quads of four corners each.
    EXPECT_TRUE(contains(result.output, "Generated point cloud, 16 samples. Done.")) << result.output;
    kx::DoughPointCloud cloud;
    ASSERT_TRUE(kx::readPointCloudFile(at("floor.pc"), cloud));
    EXPECT_EQ(cloud.getSampleCount(), 16u);

    struct Case {
        const char* name;
        std::string flags;
        std::string skipped;
    };
    // The two cases reach the same failure by different ways: xform exists but has no shape below
    // it, while "nothing" is not found at all. Each expects its own skip message before the common
    // error.
    const Case cases[] = {
        {"transform without a shape", "-c -t 6 -out \"$s_none.pc\" -is xform",
         "|xform is not a supported geometry type (ignored)"},
        {"no such node", "-c -t 6 -out \"$i_none.pc\" -in nothing", "Shape nothing not found (ignored)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result of the first run is replaced here, but its floor.pc is still in the folder
        // and is counted after the loop.
        result = run(command(c.flags));
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_TRUE(contains(result.output, c.skipped)) << result.output;
        EXPECT_TRUE(contains(result.output, "[ERROR]    No point cloud created: no target gave a sample"))
            << result.output;
        EXPECT_FALSE(contains(result.output, "Generated point cloud")) << result.output;
    }
    // A default-constructed directory iterator is the end, so the distance is the number of
    // entries in the folder. This catches a stray file under any name: an xform_none.pc, for
    // example, would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(workspace), fs::directory_iterator()), 2) // script, floor.pc
        << result.output;
}

// Dough samples made for the test files: `n` points along x from `x0`.
void writeDough(const std::string& path, int n, float x0) {
    // The ASSERT macros leave only this helper, not the test that called it, and they compile here
    // because it returns void. With n = 2 and x0 = 10 the points lie at x = 10 and x = 11, indexed
    // 0 and 1, all with z = 1 and a normal along y.
    kx::DoughPointCloud cloud;
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(cloud.addVertexSample(kx::Vec3<float>(x0 + static_cast<float>(i), 0.0f, 1.0f), i,
                                          kx::Vec3<float>(0.0f, 1.0f, 0.0f)));
    ASSERT_TRUE(kx::writePointCloudFile(path, cloud));
}

// One sample is enough, since the tests use this file only as a readable cloud of a type other
// than dough.
void writeIrradiance(const std::string& path) {
    kx::IrradianceCache cloud;
    // The cloud hands out the sample, which is filled in and then given back through insert; the
    // pointer is checked first because the next lines write through it.
    kx::IrradianceSample* sample = cloud.newSample();
    ASSERT_NE(sample, nullptr);
    sample->position = kx::Vec3<float>(1.0f, 2.0f, 3.0f);
    sample->normal = kx::Vec3<float>(0.0f, 0.0f, 1.0f);
    cloud.insert(sample);
    ASSERT_TRUE(kx::writePointCloudFile(path, cloud));
}

TEST_F(PointCloudHost, CreateSamplesTheCubeByCornerOrByVertex) {
    // Four creates share one host run, each with its own suffix in -out so that none overwrites
    // another's file.
    const hosttest::HostRun result =
        run(command("-c -t 6 -out \"$s_corners.pc\" -is cubeShape") +
            command("-c -t 6 -vt \"Vertex\" -out \"$s_vertices.pc\" -is cubeShape") +
            command("-c -t 2 -out \"$s_irradiance.pc\" -is cubeShape") +
            // A transform is not a mesh: skipped, the command succeeds.
            command("-c -t 6 -out \"$s_skipped.pc\" -is xform -is cubeShape"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "Generated point cloud, 24 samples. Done.")) << result.output;
    EXPECT_TRUE(contains(result.output, "Generated point cloud, 8 samples. Done.")) << result.output;
    EXPECT_TRUE(contains(result.output, "|xform is not a supported geometry type (ignored)")) << result.output;
    // $s is expanded for each target, so the skipped transform would have had a file of its own
    // name; only the mesh's file may exist.
    EXPECT_FALSE(fs::exists(workspace / "xform_skipped.pc"));
    EXPECT_TRUE(fs::exists(workspace / "cubeShape_skipped.pc"));

    struct Case {
        std::string file;
        int count;
        float normalComponent; // |n| on every axis it is not zero on
    };
    // Sampling by corner gives 6 faces x 4 corners = 24 points, each with its face's normal, which
    // has a single component of size 1. Sampling by vertex gives 8 points whose normal is shared
    // by three perpendicular faces, so each component is 1 / sqrt(3) = 0.57735.
    for (const Case& c : {Case{"cubeShape_corners.pc", 24, 1.0f}, Case{"cubeShape_vertices.pc", 8, 0.57735026f}}) {
        SCOPED_TRACE(c.file);
        kx::DoughPointCloud cloud;
        ASSERT_TRUE(kx::readPointCloudFile(at(c.file), cloud));
        ASSERT_EQ(cloud.getSampleCount(), static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i) {
            // The cast is not checked at run time; it relies on the cloud being a dough cloud,
            // which the successful read into that class has established.
            const auto& s = static_cast<const kx::DoughPointSample&>(*cloud.getSamples()[i]);
            // Samples come back in the order they were created, numbered from zero without gaps.
            EXPECT_EQ(s.index, i);
            // Object space: the unit cube about the origin.
            EXPECT_FLOAT_EQ(std::fabs(s.position.x), 0.5f);
            EXPECT_FLOAT_EQ(std::fabs(s.position.z), 0.5f);
            EXPECT_NEAR(s.normal.length(), 1.0f, 1e-6f);
            // A face normal such as (0, 1, 0) has two zero components, which are passed over. The
            // length check above makes sure that not all three are zero.
            for (float v : {s.normal.x, s.normal.y, s.normal.z}) {
                if (v != 0.0f) {
                    EXPECT_NEAR(std::fabs(v), c.normalComponent, 1e-6f);
                }
            }
        }
        // The cloud carries the mesh's world matrix.
        EXPECT_FLOAT_EQ(cloud.getObjectToWorldMatrix().m[12], 2.0f);
    }

    // Creating an irradiance cloud only places points and normals. The lighting values, the radius
    // and the occlusion are still zero in the file.
    kx::IrradianceCache irradiance;
    ASSERT_TRUE(kx::readPointCloudFile(at("cubeShape_irradiance.pc"), irradiance));
    ASSERT_EQ(irradiance.getSampleCount(), 24u);
    for (const kx::PointSample* p : irradiance.getSamples()) {
        const auto& s = static_cast<const kx::IrradianceSample&>(*p);
        EXPECT_NEAR(s.normal.length(), 1.0f, 1e-6f);
        EXPECT_EQ(s.irradiance.x + s.irradiance.y + s.irradiance.z, 0.0f);
        EXPECT_EQ(s.radius, 0.0f);
        EXPECT_EQ(s.occlusion, 0.0f);
    }
}

TEST_F(PointCloudHost, RebuildLoadsTheCreatedCloudIntoTheScenesShape) {
    // The script's order matters: the first command writes cubeShape.pc, setAttr then points the
    // shape at it, and only the -r command loads it. The two prints come last, so their values
    // follow the point count directly in the output.
    const hosttest::HostRun result =
        run(command("-c -t 6 -out \"$s.pc\" -is cubeShape") +
            "createNode transform -n shown;\n"
            "createNode kxrPointCloudShape -n shownShape -p shown;\n"
            "setAttr shownShape.inputFile -type \"string\" " + quoted("cubeShape.pc") + ";\n" +
            command("-r -is shownShape") + "print `getAttr shownShape.pointCloudType`;\n"
            "print `getAttr shown.translateX`;\n");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "Rebuilding point cloud from file " + at("cubeShape.pc") + "\n"))
        << result.output;
    // The dough type, and the cube's placement on the shape's transform.
    EXPECT_TRUE(contains(result.output, "Point cloud has 24 points\n6\n2\n")) << result.output;
}

TEST_F(PointCloudHost, MergeJoinsFilesOfOneTypeAndNamesTheOthers) {
    // The merge joins a .pc and an .xml file, since the sample type has to agree and not the file
    // format. The points are at x = 0, 1, 2 and at x = 10, 11, so their order in the result can be
    // told from x.
    writeDough(at("a.pc"), 3, 0.0f);
    writeDough(at("b.xml"), 2, 10.0f);
    writeIrradiance(at("irradiance.pc"));
    // A header naming the SSS type, which has no cloud class.
    writeDough(at("sss.pc"), 1, 0.0f);
    {
        // Opening for both reading and writing keeps the existing content; with out alone the file
        // would be cut to nothing and lose its header and sample.
        std::fstream file(at("sss.pc"), std::ios::in | std::ios::out | std::ios::binary);
        // The type id follows a four-byte field and two text fields of 32 bytes, the second being
        // the type name, so it starts at byte 68.
        file.seekp(4 + 32 + 32);
        const int32_t sss = 5;
        file.write(reinterpret_cast<const char*>(&sss), 4);
    }
    // The order of the inputs counts: the first file sets the type, and later files are compared
    // with it.
    const hosttest::HostRun result = run(command("-m -out \"merged_$i.pc\" -in " + quoted("a.pc") + " -in " +
                                                 quoted("b.xml") + " -in " + quoted("irradiance.pc") + " -in " +
                                                 quoted("missing.pc") + " -in " + quoted("sss.pc")));
    // Three of the five inputs are left out, each with a message, and the command still succeeds
    // because the first one loads.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "Point cloud types mismatch in files " + at("a.pc") + " " +
                                            at("irradiance.pc")))
        << result.output;
    EXPECT_TRUE(contains(result.output, "File " + at("irradiance.pc") + " will be ignored")) << result.output;
    EXPECT_TRUE(contains(result.output, "Unable to load point cloud file " + at("missing.pc"))) << result.output;
    // The file with the unknown type gives two messages, first the reason and then the general one
    // that it could not be loaded.
    EXPECT_TRUE(contains(result.output, "Unsupported point sample type found in file " + at("sss.pc"))) << result.output;
    EXPECT_TRUE(contains(result.output, "Unable to load point cloud file " + at("sss.pc"))) << result.output;
    // The template is taken as it stands.
    kx::DoughPointCloud merged;
    ASSERT_TRUE(kx::readPointCloudFile(at("merged_$i.pc"), merged));
    // Three points from a.pc and two from b.xml make five.
    ASSERT_EQ(merged.getSampleCount(), 5u);
    // Index 4 is the second point of b.xml, 10 + 1 = 11, so the files are appended in the order
    // they were given.
    EXPECT_FLOAT_EQ(merged.getSamples()[4]->position.x, 11.0f);

    // Without a loadable first file nothing is written.
    const hosttest::HostRun none =
        run(command("-m -out \"none.pc\" -in " + quoted("missing.pc") + " -in " + quoted("a.pc")));
    // a.pc is a good file here, but it comes second and does not take the place of the missing
    // first one.
    EXPECT_NE(none.exitCode, 0);
    EXPECT_TRUE(contains(none.output, "Unable to load point cloud file " + at("missing.pc"))) << none.output;
    EXPECT_FALSE(fs::exists(workspace / "none.pc"));
}

TEST_F(PointCloudHost, InfoReportsHeadersAndFailsAtAnUnreadableOne) {
    // With points at x = 0 to 999 the upper bound is 999, and the count of 1000 must be printed
    // without a digit separator.
    writeDough(at("thousand.pc"), 1000, 0.0f);
    writeDough(at("two.xml"), 2, 1.0f);
    // A header whose type name fills its 32 bytes without a terminating
    // zero, the type id right behind it: the text stops within its field.
    writeDough(at("full.pc"), 1, 0.0f);
    {
        std::fstream file(at("full.pc"), std::ios::in | std::ios::out | std::ios::binary);
        // The type name starts at byte 36. Writing exactly 32 bytes overwrites its terminating
        // zero and leaves the type id behind it untouched.
        file.seekp(4 + 32);
        file.write(std::string(32, 'T').data(), 32);
    }
    std::ofstream(at("broken.pc")) << "not a point cloud";

    const hosttest::HostRun result = run(command("-i -in " + quoted("thousand.pc") + " -in " + quoted("two.xml") +
                                                 " -in " + quoted("full.pc")));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The lines are compared as one block, which also fixes their order. The point count is looked
    // for separately.
    const std::string binary = "Point cloud info (" + at("thousand.pc") +
                               ") : \n"
                               "Description : KX Point Cloud\n"
                               "Type Name   : doughPoint\n"
                               "Type Id     : 6\n"
                               "Compression : 0\n"
                               "Lower Bound : 0 0 1\n"
                               "Upper Bound : 999 0 1\n";
    EXPECT_TRUE(contains(result.output, binary)) << result.output;
    EXPECT_TRUE(contains(result.output, "Point Count : 1000\n")) << result.output;
    EXPECT_TRUE(contains(result.output, "Point cloud info (" + at("two.xml") +
                                            ") : \nDescription : KX Point Cloud\nType Name   : doughPoint\n"
                                            "Type Id     : 6\n"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "Point Count : 2\n")) << result.output;
    // 31 of the 32 letters are reported. The label before them and the newline after them make the
    // match exact, so a longer name or one running on into the type id would not pass.
    EXPECT_TRUE(contains(result.output, "Type Name   : " + std::string(31, 'T') + "\nType Id     : 6\n"))
        << result.output;

    // The good file is placed first so that its report must appear although the command fails at
    // the second one.
    const hosttest::HostRun failed = run(command("-i -in " + quoted("two.xml") + " -in " + quoted("broken.pc")));
    EXPECT_NE(failed.exitCode, 0);
    const size_t report = failed.output.find("Point cloud info (" + at("two.xml"));
    const size_t error = failed.output.find("Error reading header in file " + at("broken.pc"));
    // Both positions must be found before they are compared: npos is the largest size_t, so a
    // missing error message would otherwise pass as coming after the report.
    ASSERT_NE(report, std::string::npos) << failed.output;
    ASSERT_NE(error, std::string::npos) << failed.output;
    EXPECT_LT(report, error);
}

// Lights reaching the point, their summed red, and the point's x and z in
// world space; the gather is off.
const char* const kBakeScript = R"(function setup() bset('gather.sampletype', 'none') end
function bake()
  local n = getLights()
  local red = 0
  for i = 1, n do red = red + getLightCol(i)[1] end
  local p = getPoint()
  return {n, red, p[1], p[3]}
end
)";

// The width must be the number of floats per point that the pass wrote. A failed read is recorded
// with EXPECT, as ASSERT cannot be used in a function returning a value; the caller still gets a
// cloud, never null, and has to check its sample count before indexing.
std::unique_ptr<kx::FloatArrayPointCloud> readBaked(const std::string& path, uint32_t width) {
    auto cloud = std::make_unique<kx::FloatArrayPointCloud>(width);
    EXPECT_TRUE(kx::readPointCloudFile(path, *cloud)) << path;
    return cloud;
}

// The index is not checked, so callers assert the sample count first. The reference points into
// the cloud and must not outlive it.
const kx::FloatArrayPointSample& bakedAt(const kx::FloatArrayPointCloud& cloud, size_t i) {
    return static_cast<const kx::FloatArrayPointSample&>(*cloud.getSamples()[i]);
}

// A Lua result of the wrong size (three values for the four the pass
// declares) is named, and the bake writes no cloud of the fallback values
// and fails.
TEST_F(PointCloudHost, BakeOfALuaResultOfTheWrongSizeWritesNothingAndFails) {
    std::ofstream(at("short.lua")) << "function setup() bset('gather.sampletype', 'none') end\n"
                                      "function bake() return {1, 2, 3} end\n";
    // Both commands are in one script because the bake reads the dough cloud the first one writes.
    // $i becomes the input's name without its extension, which gives floorShape_dough_out.pc.
    const hosttest::HostRun result =
        run(command("-c -t 6 -out \"$s_dough.pc\" -is floorShape") +
            command("-b -t 7 -lua " + quoted("short.lua") + " -out \"$i_out.pc\" -in " +
                    quoted("floorShape_dough.pc")));
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_TRUE(contains(result.output, "Lua pass: output size incorrect")) << result.output;
    EXPECT_TRUE(contains(result.output, "The tpLua pass failed, its result is not kept")) << result.output;
    EXPECT_FALSE(fs::exists(workspace / "floorShape_dough_out.pc"));
}

TEST_F(PointCloudHost, BakeShadesDoughCloudsWithTheLuaScriptAndTheLightLinks) {
    std::ofstream(at("bake.lua")) << kBakeScript;
    // This script declares two floats per point instead of four and returns exactly two, the
    // number of lights and a constant 3.
    std::ofstream(at("narrow.lua")) << "function setup() bset('gather.sampletype', 'none') bset('output.size', 2) end\n"
                                       "function bake() return {getLights(), 3} end\n";
    // The bake mixes shape targets with a file target. For a shape $s is its name and $i adds
    // nothing, for a file it is the other way round, so "$s$i_1.pc" gives floorShape_1.pc as well
    // as floorShape_dough_1.pc.
    const std::string bake = "-b -t 7 -lua " + quoted("bake.lua") + " -is floorShape -is otherShape -in " +
                             quoted("floorShape_dough.pc");
    // The dough cloud has to be created before the bakes that read it, and each renderThreads
    // setting holds for the commands after it.
    const hosttest::HostRun result =
        run(command("-c -t 6 -out \"$s_dough.pc\" -is floorShape") +
            "setAttr NimbalRenderOptions.renderThreads 1;\n" + command(bake + " -out \"$s$i_1.pc\"") +
            "setAttr NimbalRenderOptions.renderThreads 4;\n" + command(bake + " -out \"$s$i_4.pc\"") +
            command(bake + " -out \"$s$i.xml\"") +
            // A pass two floats wide writes clouds two floats wide.
            command("-b -t 7 -lua " + quoted("narrow.lua") + " -out \"$i_narrow.pc\" -in " +
                    quoted("floorShape_dough.pc")));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The message comes once per bake command, not once per target: one thread, four threads, XML
    // and the narrow pass.
    EXPECT_EQ(testsupport::countOf(result.output, "NIMBAL finished point cloud baking"), 4) << result.output;

    // What the bake must return for one target: how many points, how many lights reach each of
    // them, and the world x of the plane's centre.
    struct Target {
        std::string name;
        size_t points;
        float lights;
        float centreX;
    };
    // The floor's file and the floor shape give the same points; the other
    // plane is lit by the unlinked light only.
    const Target targets[] = {{"floorShape", 16, 2, 0}, {"otherShape", 4, 1, 5}, {"floorShape_dough", 16, 2, 0}};
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        const std::string& stem = t.name;
        const std::unique_ptr<kx::FloatArrayPointCloud> oneCloud = readBaked(at(stem + "_1.pc"), 4);
        const std::unique_ptr<kx::FloatArrayPointCloud> fourCloud = readBaked(at(stem + "_4.pc"), 4);
        const kx::FloatArrayPointCloud& one = *oneCloud;
        const kx::FloatArrayPointCloud& four = *fourCloud;
        // These counts guard the loop below, which indexes both clouds up to t.points.
        ASSERT_EQ(one.getSampleCount(), t.points);
        ASSERT_EQ(four.getSampleCount(), t.points);
        for (size_t i = 0; i < t.points; ++i) {
            const kx::FloatArrayPointSample& a = bakedAt(one, i);
            const kx::FloatArrayPointSample& b = bakedAt(four, i);
            // The samples keep the order of the dough points whatever the thread count, so point i
            // of one file can be compared with point i of the other.
            EXPECT_EQ(a.index, static_cast<int32_t>(i));
            ASSERT_EQ(a.size, 4);
            // An exact comparison is fine here, as small whole numbers such as 1 and 2 are
            // represented exactly in a float.
            EXPECT_EQ(a.values[0], t.lights);
            EXPECT_GT(a.values[1], 0.0f);
            // The planes are 2 wide, so a corner lies at most 1 from the centre: x from -1 to 1
            // for the floor and from 4 to 6 for the other plane. The rest of the tolerance is for
            // rounding.
            EXPECT_NEAR(a.values[2], t.centreX, 1.0001f);
            EXPECT_EQ(b.index, a.index);
            // The values must be equal bit for bit and not just close: the number of threads may
            // change who shades a point, but not the result.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(a.values[k], b.values[k]) << i << " " << k;
        }
    }
    // The extension given in -out chooses the format of the baked file.
    EXPECT_EQ(kx::getPointCloudFileType(at("otherShape.xml")), kx::kPointCloudFileXML);
    const std::unique_ptr<kx::FloatArrayPointCloud> xml = readBaked(at("otherShape.xml"), 4);
    ASSERT_EQ(xml->getSampleCount(), 4u);
    EXPECT_EQ(bakedAt(*xml, 3).values[0], 1.0f);

    // The reading cloud is made two floats wide to match the narrow pass. The floor is reached by
    // both lights, so each point should hold 2 and the constant 3.
    const std::unique_ptr<kx::FloatArrayPointCloud> narrow = readBaked(at("floorShape_dough_narrow.pc"), 2);
    ASSERT_EQ(narrow->getSampleCount(), 16u);
    EXPECT_EQ(bakedAt(*narrow, 5).size, 2);
    EXPECT_EQ(bakedAt(*narrow, 5).values[0], 2.0f);
    EXPECT_EQ(bakedAt(*narrow, 5).values[1], 3.0f);
}

// An occlusion gather per point beside the cube: each point draws its own
// gather directions, so a bake gives the same cloud every run and at any
// thread count.
TEST_F(PointCloudHost, GatheringBakesGiveTheSameCloudEveryRunAndAtAnyThreadCount) {
    // The gather takes up to 32 samples with rays no longer than 4. The script returns their mean
    // with a fixed 1 as the fourth value.
    std::ofstream(at("occ.lua")) << "function setup() bset('gather.sampletype', 'occ') bset('gather.maxsamples', 32) "
                                    "bset('gather.maxraylength', 4) end\n"
                                    "function bake() local m = getSampleMean() return {m[1], m[2], m[3], 1} end\n";
    const std::string bake = "-b -t 7 -lua " + quoted("occ.lua") + " -in " + quoted("gridShape_dough.pc");
    // The grid spans x from -1 to 2 at y = -0.49, while the cube spans x from 1.5 to 2.5 and y
    // from -0.5 to 0.5. The grid therefore runs into the cube just above its underside, which puts
    // points at many distances from it.
    const hosttest::HostRun result =
        run("polyPlane -w 3 -h 3 -sx 12 -sy 12 -n grid;\nsetAttr grid.translate 0.5 -0.49 0;\n" +
            command("-c -t 6 -out \"$s_dough.pc\" -is gridShape") + "setAttr NimbalRenderOptions.renderThreads 4;\n" +
            command(bake + " -out \"$i_first.pc\"") + command(bake + " -out \"$i_second.pc\"") +
            "setAttr NimbalRenderOptions.renderThreads 1;\n" + command(bake + " -out \"$i_one.pc\""));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The first bake, made with four threads, is the reference for a repeat at four threads and
    // for one at a single thread.
    const std::unique_ptr<kx::FloatArrayPointCloud> first = readBaked(at("gridShape_dough_first.pc"), 4);
    // 12 x 12 quads, a point per corner.
    ASSERT_EQ(first->getSampleCount(), 576u);
    for (const char* other : {"gridShape_dough_second.pc", "gridShape_dough_one.pc"}) {
        SCOPED_TRACE(other);
        const std::unique_ptr<kx::FloatArrayPointCloud> cloud = readBaked(at(other), 4);
        ASSERT_EQ(cloud->getSampleCount(), first->getSampleCount());
        // ASSERT stops at the first difference, where EXPECT could print up to 576 x 4 = 2304
        // failures for one cloud.
        for (size_t i = 0; i < first->getSampleCount(); ++i)
            for (int k = 0; k < 4; ++k) ASSERT_EQ(bakedAt(*cloud, i).values[k], bakedAt(*first, i).values[k]) << i;
    }
}

TEST_F(PointCloudHost, BakeRefusesInputsThatAreNoDoughClouds) {
    std::ofstream(at("bake.lua")) << kBakeScript;
    writeIrradiance(at("irradiance.pc"));
    std::ofstream(at("broken.pc")) << "not a point cloud";
    struct Case {
        std::string input;
        std::string message;
    };
    // The two inputs fail at different stages: the irradiance file has a readable header of the
    // wrong type, while the other file has no header to read.
    const Case cases[] = {
        {"irradiance.pc", "Unsupported point cloud type for bake action (input must be Dough Point Cloud), in file " +
                              at("irradiance.pc")},
        {"broken.pc", "Error reading header in file " + at("broken.pc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Each input gets a run of its own, so that the exit code and the messages belong to that
        // input alone.
        const hosttest::HostRun result =
            run(command("-b -t 7 -lua " + quoted("bake.lua") + " -out \"$i_out.pc\" -in " + quoted(c.input)));
        EXPECT_NE(result.exitCode, 0);
        EXPECT_TRUE(contains(result.output, c.message)) << result.output;
        // The name is built as $i would expand it, so irradiance.pc would have given
        // irradiance_out.pc.
        EXPECT_FALSE(fs::exists(workspace / (fs::path(c.input).stem().string() + "_out.pc")));
    }
}

TEST_F(PointCloudHost, FailedWritesAreNamedAndFailTheCommandAfterTheOtherTargets) {
    std::ofstream(at("bake.lua")) << kBakeScript;
    writeDough(at("a.pc"), 3, 0.0f);
    writeDough(at("b.pc"), 2, 0.0f);
    // "a" names a folder that does not exist; "b" is written.
    const std::string bake = "-b -t 7 -lua " + quoted("bake.lua") + " -out \"$i/out.pc\" -in " + quoted("a.pc") +
                             " -in " + quoted("b.pc");
    // Only the folder for b is made. As a.pc comes first in the command, finding b/out.pc shows
    // that the bake went on after the failed write.
    fs::create_directories(workspace / "b");
    const hosttest::HostRun baked = run(command(bake));
    EXPECT_NE(baked.exitCode, 0);
    EXPECT_TRUE(contains(baked.output, "Error writing to file " + at("a/out.pc"))) << baked.output;
    EXPECT_TRUE(fs::exists(workspace / "b" / "out.pc"));

    // Creating follows the same rule: a folder missing below the -od directory is not made but
    // reported as a failed write, with the full path in the message.
    const hosttest::HostRun created = run(command("-c -t 6 -out \"nowhere/$s.pc\" -is cubeShape"));
    EXPECT_NE(created.exitCode, 0);
    EXPECT_TRUE(contains(created.output, "Error writing to file " + at("nowhere/cubeShape.pc"))) << created.output;
}

} // namespace

// The vertex-colour import and the vertex bake in the host, with the real
// plug-in loaded: clouds written here imported onto meshes of scene scripts
// and read back through VFnMesh (matching, set names, blending, alpha,
// instances, refusals); then vertex bakes of the main job's sphere, their
// cloud files under the templates and their colour sets.
#include "HostTestSupport.h"

#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"
#include "support/CapturedOutput.h"
#include "support/ExrTestImage.h"

#include <vexa/VMesh.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vexahost::HostMessage;
using vexahost::Session;

// NIMBAL_PLUGIN and HOST_SCENES are macros that must expand to string expressions. The plug-in
// path is used both to load the plug-in into this process and on the command line of a separate
// host.
const std::string kNimbal = NIMBAL_PLUGIN;
const std::string kMainScene = std::string(HOST_SCENES) + "/main.vel";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The errors the plug-in showed, without the host's own line for a failed command.
std::vector<std::string> hostErrors() {
    // Tests compare this list with the full set of expected texts, so one extra message fails
    // them. They call Session::clearRecords() just before the command under test, so that messages
    // of earlier commands do not count.
    std::vector<std::string> texts;
    for (const HostMessage& m : Session::messages())
        if (m.kind == HostMessage::kError && !contains(m.text, ": command failed")) texts.push_back(m.text);
    return texts;
}

// Takes a shape name or, for instances, a full path such as |copy|boxShape, which picks the
// instance as well as the shape.
VFnMesh meshOf(const std::string& name) { return VFnMesh(hosttest::pathNamed(name)); }

// The order the mesh reports is kept, and tests rely on it: they expect the newest set last and
// read it with back() or by index.
std::vector<std::string> colorSetsOf(const std::string& mesh) {
    VStringArray names;
    EXPECT_TRUE(meshOf(mesh).getColorSetNames(names));
    std::vector<std::string> out;
    for (unsigned i = 0; i < names.length(); ++i) out.push_back(names[i].str());
    return out;
}

// Returns one colour per face-vertex. Corners without a colour in the set come back as -9, a value
// none of the tests writes, so a set that exists but was not filled can be told from one holding
// black.
std::vector<VColor> colorsOf(const std::string& mesh, const std::string& set) {
    VColorArray colors;
    const VString name(set);
    EXPECT_TRUE(meshOf(mesh).getFaceVertexColors(colors, &name, VColor(-9, -9, -9, -9))) << mesh << " " << set;
    return std::vector<VColor>(&colors[0], &colors[0] + colors.length());
}

// Each test gets the loaded plug-in, an empty scene folder of its own on disk, and helpers that
// write a cloud, run VEL and build an import command. Bake tests derive from it and add a scene.
class VertexColorsHost : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string error;
        ASSERT_TRUE(plugin.load(kNimbal, error)) << error;
        // The process id and the test's name together keep the folder apart from those of other
        // tests, also when several test processes run at once.
        folder = fs::temp_directory_path() / ("nimbal-vertex-colors-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so a cancel still pending from the test is
        // switched off here and cannot reach the next one. The scene is emptied before the plug-in
        // is unloaded, because test scenes hold nodes such as kxrOptionsNode that must not outlive
        // it.
        Session::setProgressCancelAfter(0);
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        // With an error code passed in, remove_all reports a failure there instead of throwing, so
        // a folder that cannot be removed does not fail the test.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        HostTest::TearDown();
    }
    // A cloud of `length` floats per sample, sample i at `position(i)` with
    // `normal(i)` and values value(i, k), written as `name` in the folder.
    std::string writeCloud(const std::string& name, uint32_t length, size_t count,
                           const std::function<float(size_t, uint32_t)>& value,
                           const std::function<kx::Vec3<float>(size_t)>& position = {},
                           const std::function<kx::Vec3<float>(size_t)>& normal = {}) {
        // `length` fixes the number of floats per sample for the whole cloud. The buffer below has
        // the same length and is refilled for each sample.
        kx::FloatArrayPointCloud cloud(length);
        std::vector<float> values(length);
        for (size_t i = 0; i < count; ++i) {
            for (uint32_t k = 0; k < length; ++k) values[k] = value(i, k);
            // Without `position` the samples lie along x at 0, 1, 2 and so on, and without
            // `normal` they face up. That is enough for direct imports, which go by file order.
            // The lookup test passes both functions.
            const kx::Vec3<float> p = position ? position(i) : kx::Vec3<float>(static_cast<float>(i), 0, 0);
            const kx::Vec3<float> n = normal ? normal(i) : kx::Vec3<float>(0, 1, 0);
            EXPECT_TRUE(cloud.addPoint(p, static_cast<int32_t>(i), n, values.data()));
        }
        // The writer's console output is captured and dropped, while a failed write is still
        // reported through the expectation inside the lambda.
        const std::string path = (folder / name).string();
        (void)testsupport::captureOutput([&] { EXPECT_TRUE(kx::writePointCloudFile(path, cloud)); });
        return path;
    }
    // Runs VEL, its output kept.
    std::string run(const std::string& text, bool succeeds = true) {
        // The command's success is compared with `succeeds`, so a command that wrongly succeeds
        // fails the test as well. The script and its output are printed on a mismatch, and the
        // output is returned for callers that search the log.
        VStatus status;
        const std::string output = testsupport::captureOutput([&] { status = Session::run(text); });
        EXPECT_EQ(static_cast<bool>(status), succeeds) << text << "\n" << output;
        return output;
    }
    // The file path is quoted, and the meshes come last, separated by spaces. Flags may be empty,
    // which leaves the command's defaults in force.
    std::string importLine(const std::string& file, const std::string& flags, const std::string& meshes) const {
        return "kxrImportVertexColorsCmd -pcf \"" + file + "\" " + flags + " " + meshes + ";";
    }

    vexahost::LoadedPlugin plugin;
    fs::path folder;
};

// A unit plane of one quad (4 face-vertices) and a cube (24).
constexpr const char* kTwoMeshes = "polyCube -n box; polyPlane -w 1 -h 1 -sx 1 -sy 1 -n quad;";

// A direct import uses one running sample index over all listed meshes. With 28 samples the cube
// takes 0 to 23 and the plane 24 to 27.
TEST_F(VertexColorsHost, DirectImportTakesSamplesInOrderOverMeshesAndStopsWhenThemRunOut) {
    run(kTwoMeshes);
    // The counts are asserted first because the cloud sizes 28 and 27 below are worked out from 24
    // + 4.
    ASSERT_EQ(meshOf("boxShape").numFaceVertices(), 24);
    ASSERT_EQ(meshOf("quadShape").numFaceVertices(), 4);
    // Red holds the sample's index, so each corner shows which sample it took. The other channels
    // are fixed at 0.25, 0.5 and 0.75, which shows that the channel order is kept.
    const auto value = [](size_t i, uint32_t k) { return k == 0 ? static_cast<float>(i) : 0.25f * static_cast<float>(k); };
    run(importLine(writeCloud("28.pc", 4, 28, value), "", "boxShape quadShape"));
    // With no -cs and four floats per sample, there is a single set with the default name and no
    // number behind it.
    EXPECT_EQ(colorSetsOf("boxShape"), std::vector<std::string>{"importedColorSet"});
    const std::vector<VColor> box = colorsOf("boxShape", "importedColorSet");
    const std::vector<VColor> quad = colorsOf("quadShape", "importedColorSet");
    ASSERT_EQ(box.size(), 24u);
    ASSERT_EQ(quad.size(), 4u);
    // Exact comparison is fine here, since small whole numbers have an exact float value.
    for (size_t k = 0; k < 24; ++k) EXPECT_EQ(box[k].r, static_cast<float>(k)) << k;
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(quad[k].r, static_cast<float>(24 + k)) << k;
    EXPECT_EQ(box[0].g, 0.25f);
    EXPECT_EQ(box[0].b, 0.5f);
    EXPECT_EQ(box[0].a, 0.75f);

    // One sample short: the cube is coloured, the plane is refused whole.
    run("delete quad; polyPlane -w 1 -h 1 -sx 1 -sy 1 -n quad;");
    Session::clearRecords();
    // The cube uses 24 of the 27 samples, leaving 3 for the plane's 4 corners. The command itself
    // still succeeds, as run() expects by default. The refusal shows only in the error messages
    // and the log.
    const std::string log = run(importLine(writeCloud("27.pc", 4, 27, value), "-cs short", "boxShape quadShape"));
    EXPECT_EQ(hostErrors(), (std::vector<std::string>{
                                "Number of vertices mismatch during vertex color import",
                                "If the mesh vertices doesn't match the point cloud, import must be done using the "
                                "import method Nearest or Filtering (-importMethod 1 or 2)"}));
    EXPECT_TRUE(contains(log, "Import of vertex colors to mesh |quad|quadShape failed")) << log;
    // Red 23 on the last corner shows that the cube was filled to its end before the plane was
    // refused.
    EXPECT_EQ(colorsOf("boxShape", "short")[23].r, 23.0f);
    EXPECT_EQ(colorSetsOf("quadShape"), std::vector<std::string>{"short"});
    EXPECT_EQ(colorsOf("quadShape", "short")[0].r, -9.0f) << "the plane's set was made but not filled";
}

struct LookupCase {
    const char* name;
    std::string flags;
    bool matched; // each corner takes its vertex's sample, else all zero, which a warning counts
};

// Unlike hostErrors(), nothing is filtered out, so a case expected to match must raise no warning
// at all.
std::vector<std::string> hostWarnings() {
    std::vector<std::string> texts;
    for (const HostMessage& m : Session::messages())
        if (m.kind == HostMessage::kWarning) texts.push_back(m.text);
    return texts;
}

TEST_F(VertexColorsHost, NearestAndFilteredLookupMatchWithinTheNormalError) {
    // The plane is moved away from the origin so that its world and object positions differ. The
    // cloud below stores world positions, so a lookup in object space would find nothing within
    // the small radii.
    run("polyPlane -w 2 -h 2 -sx 2 -sy 2 -n grid; setAttr grid.translate 5 1 0;");
    VFnMesh grid = meshOf("gridShape");
    VPointArray points;
    ASSERT_TRUE(grid.getPoints(points, VSpace::kWorld));
    VVector up;
    // The plane is flat, so the normal of vertex 0 serves for all samples.
    ASSERT_TRUE(grid.getVertexNormal(0, false, up, VSpace::kWorld));
    // One sample per vertex, in reverse order so that file order cannot match.
    const size_t n = points.length();
    // Sample i describes vertex n - 1 - i and stores that vertex's index plus one in red. With the
    // grid's 9 vertices, sample 0 sits at vertex 8 and holds 9. The added one keeps vertex 0's
    // value, 1, apart from the 0 of a corner without a match.
    const std::string file = writeCloud(
        "grid.pc", 4, n, [&](size_t i, uint32_t k) { return k == 0 ? static_cast<float>(n - 1 - i) + 1.0f : 0.5f; },
        [&](size_t i) {
            const VPoint& p = points[static_cast<unsigned>(n - 1 - i)];
            return kx::Vec3<float>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
        },
        [&](size_t) {
            return kx::Vec3<float>(static_cast<float>(up.x), static_cast<float>(up.y), static_cast<float>(up.z));
        });
    // Vertices are 1 apart, so a radius of 0.1 reaches only the sample at the corner's own
    // position. A normal error of 0 rejects every sample here, even though the normals are the
    // same, which gives the cases without a match.
    const std::vector<LookupCase> cases = {
        {"nearest", "-im 1", true},
        {"nearest within a radius", "-im 1 -sr 0.1", true},
        {"filtered within a small radius", "-im 2 -sr 0.1", true},
        {"nearest with normal error 0", "-im 1 -mne 0", false},
        {"filtered with normal error 0", "-im 2 -mne 0", false},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session::clearRecords();
        // All cases write to the same set, so each one replaces the colours of the case before it.
        // The cases without a match come last and must turn matched colours into zeros.
        run(importLine(file, c.flags + " -cs lookup", "gridShape"));
        // 2 x 2 quads: 16 face-vertices, none of which matched.
        EXPECT_EQ(hostWarnings(), c.matched ? std::vector<std::string>{}
                                            : std::vector<std::string>{
                                                  "16 of 16 face-vertices of mesh |grid|gridShape found no sample "
                                                  "within the search radius and normal error, they import 0 (black)"});
        const std::vector<VColor> colors = colorsOf("gridShape", "lookup");
        // Walking the polygons and their corners in order gives the same sequence as the
        // face-vertex colours, so k indexes both. vertexIndex() turns a polygon's corner into the
        // mesh vertex whose sample is expected.
        VItMeshPolygon polygons(hosttest::pathNamed("gridShape"));
        size_t k = 0;
        for (; !polygons.isDone(); polygons.next())
            for (unsigned c2 = 0; c2 < polygons.polygonVertexCount(); ++c2, ++k) {
                const float expected = c.matched ? static_cast<float>(polygons.vertexIndex(static_cast<int>(c2))) + 1 : 0;
                ASSERT_EQ(colors[k].r, expected) << k;
                ASSERT_EQ(colors[k].g, c.matched ? 0.5f : 0.0f) << k;
            }
        // Guards the walk itself: if it ended early, some of the colours would have gone
        // unchecked.
        EXPECT_EQ(k, colors.size());
    }
    // The default filter radius (a tenth of the box diagonal) still reaches
    // only a corner's own sample on this coarse grid.
    run(importLine(file, "-im 2 -cs wide", "gridShape"));
    // The plane's diagonal is about 2.83, so the default radius is about 0.28, well below the
    // spacing of 1. Green is 0.5 in every sample and 0 where none is found, so this value shows
    // that the corner found a sample.
    EXPECT_EQ(colorsOf("gridShape", "wide")[0].g, 0.5f);
}

TEST_F(VertexColorsHost, WideSamplesSplitOverNumberedSets) {
    run(kTwoMeshes);
    // Six floats per sample, 0.1 to 0.6, need two sets of four channels. The first takes 0.1 to
    // 0.4, the second 0.5 and 0.6, and its unused blue and alpha become 0.
    const std::string file = writeCloud("wide.pc", 6, 24, [](size_t, uint32_t k) { return 0.1f * static_cast<float>(k + 1); });
    run(importLine(file, "-as 1", "boxShape"));
    EXPECT_EQ(colorSetsOf("boxShape"), (std::vector<std::string>{"importedColorSet0", "importedColorSet1"}));
    const VColor first = colorsOf("boxShape", "importedColorSet0")[5];
    const VColor second = colorsOf("boxShape", "importedColorSet1")[5];
    EXPECT_FLOAT_EQ(first.r, 0.1f);
    EXPECT_FLOAT_EQ(first.a, 0.4f);
    EXPECT_FLOAT_EQ(second.r, 0.5f);
    EXPECT_FLOAT_EQ(second.g, 0.6f);
    EXPECT_EQ(second.b, 0.0f);
    EXPECT_EQ(second.a, 0.0f);
    // The template's tokens, the mesh name for $s.
    run(importLine(file, "-cs \"$b_$p_$s\" -bl layer1 -rp beauty", "boxShape"));
    const std::vector<std::string> sets = colorSetsOf("boxShape");
    EXPECT_EQ(sets.size(), 4u);
    // $b is replaced by the -bl value, $p by the -rp value and $s by the shape name. The set's
    // number is added after the expanded template. The two earlier sets stay, so the new ones are
    // at indices 2 and 3.
    EXPECT_EQ(sets[2], "layer1_beauty_boxShape0");
    EXPECT_EQ(sets[3], "layer1_beauty_boxShape1");
}

// `mode` is passed to both -rb and -ab, so colour and alpha are combined by the same rule.
// `expected` is the result for one existing and one imported colour.
struct BlendCase {
    uint32_t mode;
    VColor expected;
};

TEST_F(VertexColorsHost, BlendModesCombineWithTheSetsColours) {
    run(kTwoMeshes);
    // Existing (0.5, 0.2, 0.4, 0.6), imported (0.25, 0, 2, 0.5).
    const std::string existing = writeCloud("e.pc", 4, 24, [](size_t, uint32_t k) {
        const float v[4] = {0.5f, 0.2f, 0.4f, 0.6f};
        return v[k];
    });
    const std::string imported = writeCloud("m.pc", 4, 24, [](size_t, uint32_t k) {
        const float v[4] = {0.25f, 0.0f, 2.0f, 0.5f};
        return v[k];
    });
    // Mode 0 replaces, 1 adds, 2 subtracts the imported value from the existing one, 3 multiplies,
    // 4 divides existing by imported and 5 averages; 6 and the out-of-range 9 keep the existing
    // colour. In red, mode 4 gives 0.5 / 0.25 = 2. In green the divisor is 0 and the result is 0,
    // not infinity. Blue in mode 2 is 0.4 - 2 = -1.6, so results are not clamped.
    const std::vector<BlendCase> cases = {
        {0, {0.25f, 0.0f, 2.0f, 0.5f}},   {1, {0.75f, 0.2f, 2.4f, 1.1f}},  {2, {0.25f, 0.2f, -1.6f, 0.1f}},
        {3, {0.125f, 0.0f, 0.8f, 0.3f}},  {4, {2.0f, 0.0f, 0.2f, 1.2f}},   {5, {0.375f, 0.1f, 1.2f, 0.55f}},
        {6, {0.5f, 0.2f, 0.4f, 0.6f}},    {9, {0.5f, 0.2f, 0.4f, 0.6f}},
    };
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // The existing colours are imported again before each case, without a blend flag and so as
        // a plain replacement. Otherwise each mode would start from the result of the one before.
        run(importLine(existing, "-cs blend", "boxShape"));
        const std::string mode = std::to_string(c.mode);
        run(importLine(imported, "-cs blend -rb " + mode + " -ab " + mode, "boxShape"));
        const VColor got = colorsOf("boxShape", "blend")[7];
        EXPECT_FLOAT_EQ(got.r, c.expected.r);
        EXPECT_FLOAT_EQ(got.g, c.expected.g);
        EXPECT_FLOAT_EQ(got.b, c.expected.b);
        EXPECT_FLOAT_EQ(got.a, c.expected.a);
    }
    // Not overwriting makes a new set, whose colours replace whatever the mode.
    run(importLine(imported, "-cs blend -ocs 0 -rb 1", "boxShape"));
    // The original set is kept beside the new one. Red in the new set is 0.25, the imported value
    // alone, where adding to the old colours would have given 0.75.
    EXPECT_EQ(colorSetsOf("boxShape").size(), 2u);
    EXPECT_FLOAT_EQ(colorsOf("boxShape", colorSetsOf("boxShape")[1])[0].r, 0.25f);

    // A set whose corners have no colour, or the colour (-1, -1, -1), blends
    // with (0, 0, 0, 0).
    run("polyColorSet -create -colorSet empty quadShape;");
    // The set exists but has no colours, so adding gives 0 + 0.25 in red and 0 + 0.5 in alpha.
    run(importLine(imported, "-cs empty -rb 1 -ab 1", "quadShape"));
    EXPECT_FLOAT_EQ(colorsOf("quadShape", "empty")[0].r, 0.25f);
    EXPECT_FLOAT_EQ(colorsOf("quadShape", "empty")[0].a, 0.5f);
    run("polyColorSet -create -colorSet unset quadShape; polyColorSet -currentColorSet -colorSet unset quadShape;"
        "polyColorPerVertex -rgb -1 -1 -1 -a 0.9 quadShape;");
    // The whole existing colour is ignored, alpha included: the result is 0.5, not 0.9 + 0.5.
    // Taken literally, the red of -1 would have given -0.75.
    run(importLine(imported, "-cs unset -rb 1 -ab 1", "quadShape"));
    EXPECT_FLOAT_EQ(colorsOf("quadShape", "unset")[0].r, 0.25f);
    EXPECT_FLOAT_EQ(colorsOf("quadShape", "unset")[0].a, 0.5f);
}

// Two imports with the same flags differ only in whether the set exists beforehand. That decides
// where the alpha comes from when -ia is 0.
TEST_F(VertexColorsHost, ImportAlphaOffKeepsAnExistingSetsAlphaAndClampsColourOnly) {
    run(kTwoMeshes);
    // Colour 0.7 and alpha 0.9 both lie above the bounds used below, so any clamping that takes
    // place is visible.
    const std::string file = writeCloud("a.pc", 4, 24, [](size_t, uint32_t k) { return k == 3 ? 0.9f : 0.7f; });
    run("polyColorSet -create -colorSet kept boxShape; polyColorSet -currentColorSet -colorSet kept boxShape;"
        "polyColorPerVertex -rgb 0 0 0 -a 0.3 boxShape;");
    const std::string flags = "-ia 0 -cl 1 -rmx 0.5 0.5 0.5 -amn 0.2";
    run(importLine(file, "-cs kept " + flags, "boxShape"));
    run(importLine(file, "-cs fresh " + flags, "boxShape"));
    const VColor kept = colorsOf("boxShape", "kept")[3];
    const VColor fresh = colorsOf("boxShape", "fresh")[3];
    // The colour goes from 0.7 to the bound 0.5 in the existing set too, while its alpha stays at
    // the 0.3 set by polyColorPerVertex.
    EXPECT_FLOAT_EQ(kept.r, 0.5f);
    EXPECT_FLOAT_EQ(kept.a, 0.3f);
    // A new set still takes the imported alpha, unclamped.
    EXPECT_FLOAT_EQ(fresh.r, 0.5f);
    // Had the alpha been clamped, -amn 0.2 would have lowered it, as the next import shows with
    // 0.8.
    EXPECT_FLOAT_EQ(fresh.a, 0.9f);
    // With alpha on, -amn bounds it from above and -amx from below.
    run(importLine(file, "-cs clamped -cl 1 -amn 0.8 -amx 0.1", "boxShape"));
    EXPECT_FLOAT_EQ(colorsOf("boxShape", "clamped")[3].a, 0.8f);
    // Without -cl the bounds are not read.
    run(importLine(file, "-cs loose -rmx 0.5 0.5 0.5 -amn 0.2", "boxShape"));
    // Red keeps the file's 0.7 although -rmx is 0.5.
    EXPECT_FLOAT_EQ(colorsOf("boxShape", "loose")[3].r, 0.7f);
}

TEST_F(VertexColorsHost, InstancesGetSetsOfTheirOwn) {
    // Both transforms share a single shape, so both imports write to the same mesh and must be
    // kept apart by instance.
    run("polyCube -n box; instance -n copy box;");
    ASSERT_TRUE(meshOf("|box|boxShape").isInstanced(true));
    const std::string one = writeCloud("1.pc", 4, 24, [](size_t, uint32_t) { return 0.25f; });
    const std::string two = writeCloud("2.pc", 4, 24, [](size_t, uint32_t) { return 0.75f; });
    run(importLine(one, "-cs inst", "|box|boxShape"));
    // The set name is the same as for the first instance. The import must not overwrite that
    // instance's colours but make a second set tied to this one.
    run(importLine(two, "-cs inst", "|copy|boxShape"));
    VFnMesh mesh = meshOf("|box|boxShape");
    const std::vector<std::string> sets = colorSetsOf("|box|boxShape");
    ASSERT_EQ(sets.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(sets[i]);
        // Each set must be per-instance and belong to exactly one instance. Instance 0 is the
        // original cube with 0.25, the other is the copy with 0.75. Looking the number up avoids
        // relying on the order of the sets.
        EXPECT_TRUE(mesh.isColorSetPerInstance(VString(sets[i])));
        VIntArray instances;
        ASSERT_TRUE(mesh.getAssociatedColorSetInstances(VString(sets[i]), instances));
        ASSERT_EQ(instances.length(), 1u);
        EXPECT_FLOAT_EQ(colorsOf("|box|boxShape", sets[i])[0].r, instances[0] == 0 ? 0.25f : 0.75f);
    }
    // Importing again onto the first instance reuses its set.
    run(importLine(two, "-cs inst", "|box|boxShape"));
    // The same two names must remain. A third set here would mean that the import had not
    // recognised the instance's own set.
    EXPECT_EQ(colorSetsOf("|box|boxShape"), sets);
}

// `line` is the complete command, since some cases leave out the file or the mesh. `error` must be
// the only error the plug-in shows.
struct RefusalCase {
    const char* name;
    std::string line;
    std::string error;
};

TEST_F(VertexColorsHost, CommandRefusesMissingArgumentsAndUnusableFiles) {
    run(kTwoMeshes);
    // This cloud has no samples either, yet the expected error names its type. The type therefore
    // has to be checked before the number of samples.
    kx::RGBArrayPointCloud rgbArray(3);
    const std::string rgbPath = (folder / "rgb.pc").string();
    (void)testsupport::captureOutput([&] { ASSERT_TRUE(kx::writePointCloudFile(rgbPath, rgbArray)); });
    // A readable cloud with no samples. The case without a mesh uses it too and expects the error
    // about the mesh, so the arguments are checked before the cloud's contents.
    const std::string empty = writeCloud("empty.pc", 4, 0, [](size_t, uint32_t) { return 0.0f; });
    const std::string garbage = (folder / "garbage.pc").string();
    {
        std::FILE* f = std::fopen(garbage.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a point cloud at all, but long enough to hold a header's first fields", f);
        std::fclose(f);
    }
    const std::vector<RefusalCase> cases = {
        {"no mesh", "kxrImportVertexColorsCmd -pcf \"" + empty + "\";",
         "No mesh given, use kxrImportVertexColorsCmd [flags] [list of meshes...]"},
        {"no file", "kxrImportVertexColorsCmd -ia 1 boxShape;", "No point cloud file given, use -pointCloudFile \"path\""},
        {"missing file", importLine((folder / "none.pc").string(), "", "boxShape"), "Failed to read point cloud file!"},
        {"damaged file", importLine(garbage, "", "boxShape"), "Failed to read point cloud file!"},
        {"RGB-array samples", importLine(rgbPath, "", "boxShape"),
         "Unsupported point cloud type (only FloatArrayPointCloud is supported)!"},
        {"no samples", importLine(empty, "", "boxShape"), "Point cloud contains no data!"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session::clearRecords();
        // These refusals make the command fail, unlike problems with a single mesh, which are
        // reported while the command succeeds.
        run(c.line, false);
        EXPECT_EQ(hostErrors(), std::vector<std::string>{c.error});
        // Nothing may be left on the mesh, not even an empty set, because the command is refused
        // before it reaches the meshes.
        EXPECT_TRUE(colorSetsOf("boxShape").empty());
    }
    // A name that is not a mesh stops the import; later meshes are not touched.
    const std::string file = writeCloud("ok.pc", 4, 28, [](size_t, uint32_t) { return 0.5f; });
    Session::clearRecords();
    // `box` names the cube's transform, not its shape. The command succeeds although the error is
    // shown, and quadShape gets no set even though the cloud has samples enough for it.
    const std::string log = run(importLine(file, "", "box quadShape"));
    EXPECT_EQ(hostErrors(), std::vector<std::string>{"Object is not a valid mesh"});
    EXPECT_TRUE(contains(log, "Import of vertex colors to mesh box failed")) << log;
    EXPECT_TRUE(colorSetsOf("quadShape").empty());
}

// The vertex bake of the main job's sphere at two threads, then `flags`.
class VertexBakeHost : public VertexColorsHost {
protected:
    void SetUp() override {
        VertexColorsHost::SetUp();
        // The main scene supplies bakeTarget and mainCam, which bake() names. The thread count is
        // fixed here, and tests that need another one change only renderThreads.
        run("source \"" + kMainScene + "\";\n"
            "createNode kxrOptionsNode -n NimbalRenderOptions;\n"
            "setAttr NimbalRenderOptions.autoThreads 0;\n"
            "setAttr NimbalRenderOptions.renderThreads 2;");
    }
    // `flags` follows the fixed target and can add to it: a further "-t cube" bakes both objects.
    // Files go to the test's folder, but only when the flags ask for them with -sf 1.
    std::string bake(const std::string& flags, bool succeeds = true) {
        return run("kxrVertexBakeCmd -t bakeTarget -c mainCam -d \"" + folder.string() + "\" " + flags + ";", succeeds);
    }
    // Reads a baked cloud back as one row of floats per sample, in file order. It is used for both
    // .xml and .pc files.
    std::vector<std::vector<float>> cloudValues(const std::string& name) {
        kx::FloatArrayPointCloud cloud(4);
        bool read = false;
        (void)testsupport::captureOutput([&] { read = kx::readPointCloudFile((folder / name).string(), cloud); });
        EXPECT_TRUE(read) << name;
        std::vector<std::vector<float>> rows;
        for (const kx::PointSample* s : cloud.getSamples()) {
            const auto* sample = static_cast<const kx::FloatArrayPointSample*>(s);
            // The values are copied out because the cloud exists only inside this function. The
            // cast relies on a FloatArrayPointCloud holding samples of the matching type.
            rows.emplace_back(sample->values, sample->values + sample->size);
        }
        return rows;
    }
};

TEST_F(VertexBakeHost, CloudFilesUnderTheTemplateAndColourSetsHoldTheBakedValues) {
    // -fullShading gives the beauty pass and -albedo the tpAlbedo pass. $p puts these names into
    // both the file names and the set names, so each pass has its own file and set.
    const std::string log = bake("-sf 1 -fn \"$s_$p.xml\" -cs \"bake_$p\" -fullShading 1 -albedo 1");
    EXPECT_TRUE(contains(log, "NIMBAL finished vertex baking")) << log;
    const int faceVertices = meshOf("bakeTargetShape").numFaceVertices();
    for (const char* pass : {"beauty", "tpAlbedo"}) {
        SCOPED_TRACE(pass);
        const std::vector<std::vector<float>> rows = cloudValues(std::string("bakeTargetShape_") + pass + ".xml");
        // The bake writes one sample per face-vertex in the mesh's own order, which is why row k
        // can be compared with colour k.
        ASSERT_EQ(rows.size(), static_cast<size_t>(faceVertices));
        const std::vector<VColor> colors = colorsOf("bakeTargetShape", std::string("bake_") + pass);
        ASSERT_EQ(colors.size(), rows.size());
        size_t lit = 0;
        for (size_t k = 0; k < rows.size(); ++k) {
            // The XML file keeps six significant digits.
            ASSERT_NEAR(colors[k].r, rows[k][0], 1e-5f) << k;
            ASSERT_NEAR(colors[k].b, rows[k][2], 1e-5f) << k;
            // The vertex bake's alpha scale is 0.
            ASSERT_EQ(colors[k].a, 0.0f) << k;
            // Counts corners with visible blue, so that a bake that came out entirely black cannot
            // pass just because file and set agree.
            lit += rows[k][2] > 0.01f ? 1 : 0;
        }
        // The sphere is blue and mostly lit.
        EXPECT_GT(lit, rows.size() / 3);
    }
    // The albedo pass is the lambert's colour, 0.85 in blue, wherever sampled.
    EXPECT_NEAR(colorsOf("bakeTargetShape", "bake_tpAlbedo")[0].b, 0.85f, 1e-3f);
}

TEST_F(VertexBakeHost, TwoTargetInstancesShareTheShapesFile) {
    bake("-t cube -sf 1 -fn \"$s_$p.xml\" -scs 0");
    // With more than one target, $s becomes "shapes" in place of a shape's name, and a single file
    // holds the samples of both meshes.
    EXPECT_TRUE(fs::exists(folder / "shapes_beauty.xml"));
    EXPECT_EQ(cloudValues("shapes_beauty.xml").size(),
              static_cast<size_t>(meshOf("bakeTargetShape").numFaceVertices() + meshOf("cubeShape").numFaceVertices()));
    // -scs 0 turns the colour sets off, so the file is the only result.
    EXPECT_TRUE(colorSetsOf("cubeShape").empty());
}

TEST_F(VertexBakeHost, BlendingIntoOneSetOrOneSetPerPass) {
    bake("-cs \"bake_$p\" -fullShading 1 -albedo 1 -ub 1");
    // With -ub 1 each pass gets its own set. These two sets are the reference for the sums checked
    // below.
    EXPECT_EQ(colorSetsOf("bakeTargetShape"), (std::vector<std::string>{"bake_beauty", "bake_tpAlbedo"}));
    const std::vector<VColor> beauty = colorsOf("bakeTargetShape", "bake_beauty");
    const std::vector<VColor> albedo = colorsOf("bakeTargetShape", "bake_tpAlbedo");

    // All passes into "blended": the first replaces, the next adds.
    bake("-cs \"sum_$p\" -fullShading 1 -albedo 1 -ub 2 -rb 1");
    EXPECT_EQ(colorSetsOf("bakeTargetShape").back(), "sum_blended");
    // Mode 1 adds, so each blended corner should be beauty plus albedo. This also needs the second
    // bake to repeat the beauty values of the first.
    const std::vector<VColor> sum = colorsOf("bakeTargetShape", "sum_blended");
    ASSERT_EQ(sum.size(), beauty.size());
    // Every 97th corner is enough to cover the sphere without checking all of them.
    for (size_t k = 0; k < sum.size(); k += 97) EXPECT_FLOAT_EQ(sum[k].b, beauty[k].b + albedo[k].b) << k;

    // No blending replaces whatever -rb says.
    bake("-cs \"sum_$p\" -albedo 1 -ub 0 -rb 1");
    EXPECT_EQ(colorSetsOf("bakeTargetShape").back(), "sum_tpAlbedo");
    bake("-cs \"bake_$p\" -albedo 1 -ub 0 -rb 1");
    // The set already holds the albedo from the first bake. If -rb 1 were applied, the value would
    // be twice as large.
    EXPECT_FLOAT_EQ(colorsOf("bakeTargetShape", "bake_tpAlbedo")[0].b, albedo[0].b);
}

TEST_F(VertexBakeHost, PathTracerCachePrepassRunsOverTheTargetsFromZero) {
    // enableGI together with primary integrator 3 makes the bake run the path tracer's cache
    // prepass before it shades.
    run("setAttr NimbalRenderOptions.enableGI 1; setAttr NimbalRenderOptions.primaryIntegrator 3;");
    const std::string log = bake("-t cube -albedo 1 -scs 0");
    // Prepasses are counted from 0, so a single one shows as "0 / 1", and "1 / 1" must not appear.
    EXPECT_TRUE(contains(log, "Rendering prepass 0 / 1")) << log;
    EXPECT_FALSE(contains(log, "Rendering prepass 1 / 1")) << log;
    // The cache's paths traced from the cube's vertex samples, then the
    // cache finalised.
    EXPECT_TRUE(contains(log, "Successfully executed command Path Tracer Prepass (Vertex)")) << log;
    EXPECT_TRUE(contains(log, "Number of paths per vertex sample")) << log;
    EXPECT_TRUE(contains(log, "NIMBAL finished vertex baking")) << log;
    // Only the prepasses: no pass is baked.
    run("setAttr NimbalRenderOptions.renderGIPrepassOnly 1;");
    // The flags ask for a pass, a file and, by default, colour sets. The empty folder and the
    // missing sets below therefore come from the option alone.
    const std::string prepassOnly = bake("-t cube -albedo 1 -sf 1 -fn \"$s.pc\"");
    EXPECT_TRUE(contains(prepassOnly, "Rendering prepass 0 / 1")) << prepassOnly;
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(colorSetsOf("bakeTargetShape").empty());
}

TEST_F(VertexBakeHost, WritingNothingStillFinishesAndACancelFails) {
    // A pass is requested but has nowhere to go, and the bake must still run to its end and report
    // success.
    const std::string log = bake("-scs 0 -sf 0 -albedo 1");
    EXPECT_TRUE(contains(log, "NIMBAL finished vertex baking")) << log;
    EXPECT_TRUE(colorSetsOf("bakeTargetShape").empty());
    EXPECT_TRUE(fs::is_empty(folder));

    // A cancel at the first poll after the translation, while the output
    // passes are baked or written, fails the bake; one during the
    // translation stops it with success. The translation's polls are
    // counted on a run that bakes no pass.
    Session::setProgressCancelAfter(0);
    // With GI on and prepasses only, the scene is translated but no pass is baked, so the polls
    // counted afterwards belong to the translation.
    run("setAttr NimbalRenderOptions.enableGI 1; setAttr NimbalRenderOptions.primaryIntegrator 0;"
        "setAttr NimbalRenderOptions.renderGIPrepassOnly 1;");
    (void)bake("-albedo 1 -fullShading 1");
    const int translationPolls = Session::progressPolls();
    // With no polls counted, the limit used below would be 1, the same as for the cancel during
    // translation, and the two cases could not be told apart.
    ASSERT_GT(translationPolls, 0);
    // The options are set back so that the next bakes shade their passes.
    run("setAttr NimbalRenderOptions.enableGI 0; setAttr NimbalRenderOptions.renderGIPrepassOnly 0;");
    Session::setProgressCancelAfter(1);
    // The first poll falls into the translation. The command logs the abort but succeeds, as
    // bake() expects here.
    EXPECT_TRUE(contains(bake("-albedo 1 -fullShading 1"), "Scene translation aborted!"));
    // If the translation polls 5 times, for example, the sixth poll is the first one of the bake
    // itself, and a cancel there must make the command fail.
    Session::setProgressCancelAfter(translationPolls + 1);
    const std::string cancelled = bake("-albedo 1 -fullShading 1", false);
    EXPECT_TRUE(contains(cancelled, "Aborting vertex baking...")) << cancelled;
    EXPECT_FALSE(contains(cancelled, "NIMBAL finished vertex baking")) << cancelled;
}

TEST_F(VertexBakeHost, ImportingTheBakedFileOntoACopyGivesTheBakedColours) {
    // The copy must have the same number and order of face-vertices as bakeTarget, because the
    // import below goes by file order and not by position.
    run("polySphere -r 0.9 -sx 32 -sy 16 -n sphereCopy; setAttr sphereCopy.translate 0.4 0.9 -0.4;");
    bake("-sf 1 -fn \"$s.pc\" -fullShading 1");
    run(importLine((folder / "bakeTargetShape.pc").string(), "-as 0", "sphereCopyShape"));
    const std::vector<VColor> baked = colorsOf("bakeTargetShape", "importedColorSet");
    const std::vector<VColor> imported = colorsOf("sphereCopyShape", "importedColorSet");
    ASSERT_EQ(baked.size(), imported.size());
    for (size_t k = 0; k < baked.size(); ++k) {
        // Exact equality holds because the .pc file keeps the floats in full. The XML file is
        // rounded, which is why the test of the XML clouds allows a tolerance.
        ASSERT_EQ(baked[k].r, imported[k].r) << k;
        ASSERT_EQ(baked[k].g, imported[k].g) << k;
        ASSERT_EQ(baked[k].b, imported[k].b) << k;
        ASSERT_EQ(baked[k].a, imported[k].a) << k;
    }
}

TEST_F(VertexBakeHost, OneAndFourThreadsBakeTheSameCloud) {
    run("setAttr NimbalRenderOptions.renderThreads 1;");
    bake("-sf 1 -fn one.pc -scs 0 -fullShading 1");
    run("setAttr NimbalRenderOptions.renderThreads 4;");
    bake("-sf 1 -fn four.pc -scs 0 -fullShading 1");
    const std::vector<std::vector<float>> one = cloudValues("one.pc");
    // Two clouds that could not be read would both be empty and compare equal, so an empty one has
    // to fail first.
    ASSERT_FALSE(one.empty());
    // The vectors are compared float by float without a tolerance, so even a change in the order
    // of summation would show.
    EXPECT_EQ(one, cloudValues("four.pc"));
}

// Final gather with the irradiance cache fills the cache while the bake
// shades: each vertex's answer may only depend on the scene and the
// settings, never on which thread reached which vertex first.
TEST_F(VertexBakeHost, FinalGatherBakesTheSameCloudEveryRunAndAtAnyThreadCount) {
    // Primary integrator 4 with fgUseCache on selects the cached final gather. With 16 rays the
    // estimate is coarse, so differences in the cache are likely to show in the result.
    run("setAttr NimbalRenderOptions.enableGI 1; setAttr NimbalRenderOptions.primaryIntegrator 4;"
        "setAttr NimbalRenderOptions.secondaryIntegrator 0; setAttr NimbalRenderOptions.fgUseCache 1;"
        "setAttr NimbalRenderOptions.fgRays 16;");
    // Two runs at four threads reveal results that depend on timing. The run at one thread, where
    // vertices are reached in a fixed order, reveals those that depend on the number of threads.
    const char* const runs[][2] = {{"4", "first.pc"}, {"4", "second.pc"}, {"1", "one.pc"}};
    for (const auto& r : runs) {
        run(std::string("setAttr NimbalRenderOptions.renderThreads ") + r[0] + ";");
        bake(std::string("-sf 1 -fn ") + r[1] + " -scs 0 -fullShading 1");
    }
    const std::vector<std::vector<float>> first = cloudValues("first.pc");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, cloudValues("second.pc"));
    EXPECT_EQ(first, cloudValues("one.pc"));
}

// The main job's road: the baked colour set shown in a batch render through
// a kxrPolyColorPerVertex node lighting a black lambert. Without the colour
// set the sphere is black; with it, it shows the baked shading.
TEST_F(VertexColorsHost, BakedColourSetShowsInARenderThroughThePerVertexColourNode) {
    // Runs the whole job in a batch host and returns the image. The two runs differ only in the
    // bake command and the output folder.
    const auto render = [&](bool withBake) {
        const fs::path out = folder / (withBake ? "baked" : "plain");
        fs::create_directories(out);
        // The order of the script matters. The bake has to come before the sphere is assigned to
        // bakedSG, because afterwards it would bake the new material instead of the blue one. With
        // colour and diffuse at 0, that material shows nothing but the incandescence fed by the
        // colour node.
        const std::string script =
            hosttest::batchRenderOptions(out.string(), 2) +
            "setAttr defaultResolution.width 64;\nsetAttr defaultResolution.height 48;\n"
            "setAttr mainCamShape.renderable 1;\nsetAttr perspShape.renderable 0;\n" +
            (withBake ? "kxrVertexBakeCmd -t bakeTarget -c mainCam -fullShading 1 -cs vertexBake -as 1;\n" : "") +
            "createNode kxrPolyColorPerVertex -n bakedColors;\ncreateNode lambert -n bakedMat;\n"
            "setAttr bakedMat.color 0 0 0;\nsetAttr bakedMat.diffuse 0;\n"
            "connectAttr bakedColors.outColor bakedMat.incandescence;\n"
            "sets -renderable true -noSurfaceShader true -empty -name bakedSG;\n"
            "connectAttr bakedMat.outColor bakedSG.surfaceShader;\nsets -fe bakedSG bakeTargetShape;\n"
            "kxrBatchRenderCmd;\n";
        const hosttest::HostRun run = hosttest::runBatchScript(kNimbal, kMainScene, out.string(), script);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return testsupport::readExrImage((out / "images" / "main.exr").string());
    };
    const testsupport::ExrImage plain = render(false);
    const testsupport::ExrImage baked = render(true);
    // The pixels read below lie inside a 64 by 48 image, so the size is asserted before at() is
    // called.
    ASSERT_EQ(plain.width, 64);
    ASSERT_EQ(baked.width, 64);
    // The sphere's middle, a little above the image's centre.
    const kx::Color dark = plain.at(34, 27);
    const kx::Color lit = baked.at(34, 27);
    EXPECT_LT(dark.b, 0.01f);
    EXPECT_GT(lit.b, 0.2f);
    // The baked sphere is blue, so blue must clearly exceed red. A material that merely glows
    // white or grey would pass the brightness check but not this one.
    EXPECT_GT(lit.b, 1.5f * lit.r);
    // The floor, untouched by the material, is the same in both.
    EXPECT_FLOAT_EQ(plain.at(5, 5).g, baked.at(5, 5).g);
}

} // namespace

namespace {

// The main job's scene rendered on two threads, then `vel`.
std::string mainSceneScript(const std::string& vel) {
    // Gives scripts for a separate vexa-host process the same scene and options that
    // VertexBakeHost sets up in this one.
    return "source \"" + kMainScene + "\";\n"
           "createNode kxrOptionsNode -n NimbalRenderOptions;\n"
           "setAttr NimbalRenderOptions.autoThreads 0;\n"
           "setAttr NimbalRenderOptions.renderThreads 2;\n" + vel;
}

// One way in which saving can fail. `folder` goes into the command as it stands and is also the
// start of the path expected in the error message.
struct UnsavedCase {
    const char* name;
    std::string folder;          // the -directory value
    unsigned long fileSizeLimit; // 0: none
};

} // namespace

// Under vexa-host: a point-cloud file the vertex bake cannot write is an
// ERROR naming it and fails the command once the bake is done: a full disk (every file limited to 64 bytes, below the cloud's
// header and samples), a folder that does not exist, and a file where the
// folder should be.
TEST(VertexBakeThroughHost, UnsavedCloudFileFailsTheBake) {
    // These tests run without the fixture and manage the folder themselves. Its name holds only
    // the process id, so anything left by an earlier process with the same id is removed first.
    const fs::path folder = fs::temp_directory_path() / ("nimbal-vertex-unsaved-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "blocked") << "not a folder";
    // The entries are only path strings. "clouds" is created after the table, while "none" is
    // never created, so that its case meets a missing folder.
    const std::vector<UnsavedCase> cases = {
        {"full disk", (folder / "clouds").string(), 64},
        {"missing folder", (folder / "none" / "deeper").string(), 0},
        {"a file for a folder", (folder / "blocked").string(), 0},
    };
    fs::create_directories(folder / "clouds");
    for (const UnsavedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path script = folder / "bake.vel";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before the host reads it. It is written by the test process and is therefore not cut off
        // by the file size limit, which is passed to the host.
        std::ofstream(script) << mainSceneScript("kxrVertexBakeCmd -t bakeTarget -c mainCam -albedo 1 -cs baked -sf 1 -d \"" +
                                                 c.folder + "\" -fn \"$s_$p.pc\";\n");
        const std::string arguments = "--batch " + kNimbal + " " + script.string();
        // A limit of 0 means none, so the call without a limit is used instead of one that would
        // forbid any output.
        const hosttest::HostRun result =
            c.fileSizeLimit ? hosttest::runHost(arguments, c.fileSizeLimit) : hosttest::runHost(arguments);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_TRUE(contains(result.output, "Failed to save vertex colors to file: " + c.folder +
                                                "/bakeTargetShape_tpAlbedo.pc"))
            << result.output;
        // The bake must reach its end despite the failed save. Only the exit code and the error
        // message show that the file was lost.
        EXPECT_TRUE(contains(result.output, "NIMBAL finished vertex baking")) << result.output;
        // In the full-disk case writing starts and then breaks off. The truncated file must be
        // gone, so that no later import can pick it up.
        EXPECT_FALSE(fs::exists(fs::path(c.folder) / "bakeTargetShape_tpAlbedo.pc"));
    }
    fs::remove_all(folder);
}

// Under vexa-host: a target scaled by 1e30 has triangle areas past the float
// range; the bake gives each triangle the most samples and finishes, with no
// count made of an infinite or undefined area (the checked build reports
// such a conversion as a runtime error).
TEST(VertexBakeThroughHost, AMeshScaledPastTheFloatRangeBakesWithoutUndefinedCounts) {
    const fs::path folder = fs::temp_directory_path() / ("nimbal-vertex-huge-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path script = folder / "bake.vel";
    // Areas grow with the square of the scale, here by about 1e60, while the largest float is
    // about 3.4e38. The areas therefore become infinite in float, and converting such a value to
    // an integer is undefined in C++.
    std::ofstream(script) << mainSceneScript("setAttr bakeTarget.scale 1e30 1e30 1e30;\n"
                                             "kxrVertexBakeCmd -t bakeTarget -c mainCam -albedo 1 -sf 1 -d \"" +
                                             folder.string() + "\" -fn \"$s_$p.pc\";\n");
    const hosttest::HostRun result = hosttest::runHost("--batch " + kNimbal + " " + script.string());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The checked build may print such a report and carry on with exit code 0, so the output is
    // searched as well. The file check below then shows that the bake still wrote its cloud.
    EXPECT_FALSE(contains(result.output, "runtime error")) << result.output;
    EXPECT_TRUE(fs::exists(folder / "bakeTargetShape_tpAlbedo.pc")) << result.output;
    fs::remove_all(folder);
}

// The point-cloud shape as the host sees it once the real library is
// loaded: its attributes, an empty shape, and the point-cloud command's
// rebuild loading files of each kind into a shape made by a scene script.
#include "NodeTypeTesting.h"

#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"

#include "vexa/VAttributes.h"
#include "vexa/VDag.h"
#include "vexa/VPxSurfaceShape.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using nodetypetest::expectLimits;
using nodetypetest::kindOf;
using nodetypetest::loadFailing;
using nodetypetest::node;
using nodetypetest::ownAttributes;
using vexahost::Session;

namespace fs = std::filesystem;

// Each test loads the plugin and works on one shape, `cloudShape`, below the transform `cloud`.
// Data takes one path: a test writes a cloud file into `folder`, sets its path as `inputFile`, and
// runs the command through `rebuild`. The outcome is then read back from four places: the
// command's status, its standard error, getAttr, and the shape object with its bounds and recorded
// change calls. Loads into the same shape build on one another, so the order of the file cases
// matters. The scene has to be emptied before the plugin is unloaded.
const std::string kNimbal = NIMBAL_PLUGIN;
// Fills the limit columns of rows that name no limit. NaN is unequal even to itself, so it can't
// be mistaken for a real limit such as 0, but a plain equality check against it fails too.
constexpr double N = std::numeric_limits<double>::quiet_NaN();

class PointCloudShapeTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string out;
        // The load has to come before createNode, which needs the node type the plugin brings. A
        // fatal failure here leaves SetUp, and gtest then skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(loadFailing(plugin, kNimbal, 0, out)) << out;
        vel("createNode transform -n cloud; createNode kxrPointCloudShape -n cloudShape -p cloud;");
        // The process id keeps test processes running side by side out of each other's files.
        // Tests within one process share the name, so TearDown has to remove the folder between
        // them.
        folder = fs::temp_directory_path() / ("nimbal-point-cloud-shape-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        // Resetting first removes the nodes whose code lives in the plugin, before that code is
        // unloaded.
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        std::error_code ignored;
        // The error_code overload reports failure without throwing, so a folder that can't be
        // removed doesn't fail the test.
        fs::remove_all(folder, ignored);
        HostTest::TearDown();
    }
    // Looks the node up by name on each call, so the reference is good only while that node is in
    // the scene. The cast reaches the surface-shape interface, which the tests need for
    // `isRenderable` and `childChangedCalls`.
    static VPxSurfaceShape& shape() {
        VPxNode* user = node("cloudShape").userNode();
        EXPECT_NE(user, nullptr);
        return *dynamic_cast<VPxSurfaceShape*>(user);
    }
    // The rebuild of `name` through the command; its status, and what it
    // wrote to standard error in `err`.
    VStatus rebuild(const std::string& name, std::string& err) {
        // gtest allows one stderr capture at a time, so nothing may return between this call and
        // GetCapturedStderr. `err` is overwritten, not appended to, which lets a test reuse one
        // string.
        testing::internal::CaptureStderr();
        const VStatus status = Session::run("kxrPointCloudCmd -r -is " + name, nullptr);
        err = testing::internal::GetCapturedStderr();
        return status;
    }
    std::string at(const std::string& name) const { return (folder / name).string(); }

    vexahost::LoadedPlugin plugin;
    fs::path folder;
};

// Three points, placed by a translation of (7, 8, 9).
const kx::Vec3<float> kPoints[] = {{-1, 0, 2}, {3, 4, 5}, {0, -2, 1}};

// The matrix is set through the base class, but each cloud type adds points by a method of its
// own, hence the callback. The return type must stay void because ASSERT_TRUE returns without a
// value. A failed assertion leaves only `fill`; the calling test goes on.
void fill(kx::PointCloud& cloud, const std::function<bool(const kx::Vec3<float>&, int)>& add) {
    kx::Mtx4<float> placed;
    placed.setTranslation(7.0f, 8.0f, 9.0f);
    cloud.setObjectToWorldMatrix(placed);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(add(kPoints[i], i));
}

TEST_F(PointCloudShapeTest, AttributesWithTheirKindsLimitsAndFlags) {
    struct Row {
        const char* longName;
        const char* shortName;
        const char* kind;
        const char* value; // as getAttr gives it on a new node
        double min, max, softMin, softMax;
    };
    // Rows are matched to the attributes by position, so they must stay in the order in which the
    // node lists them.
    const Row rows[] = {
        {"coordSys", "cs", "enum", "1", N, N, N, N},
        {"pointCloudType", "pct", "enum", "0", N, N, N, N},
        {"faInterpretation", "ip", "enum", "0", N, N, N, N},
        {"version", "ver", "float", "5.402", N, N, N, N},
        {"pointSize", "ps", "float", "1", 1, 1000000, 1, 10},
        {"normalLength", "nl", "float", "0", 0, 1000000, 0, 10},
        {"directionLength", "dl", "float", "0", 0, 1000000, 0, 10},
        {"color", "col", "colour", "1 1 0", N, N, N, N},
        {"usePointColors", "upc", "bool", "0", N, N, N, N},
        {"depth", "dpt", "int", "0", 0, 100, 0, 5},
        {"displayGamma", "dg", "float", "1", 1, 10000, 1, 2.2},
        {"displaceAlongNormal", "dan", "float", "0", -100000, 100000, -1, 1},
        {"inputFile", "if", "string", "", N, N, N, N},
        {"faArraySize", "fas", "int", "0", N, N, N, N},
        {"shVisualizeAsSpheres", "svs", "bool", "0", N, N, N, N},
    };
    const VFnDependencyNode fn = node("cloudShape");
    // The shape's own attributes follow those every DAG shape has.
    std::vector<VObject> own = ownAttributes(fn);
    while (!own.empty() && VFnAttribute(own.front()).name().str() != "coordSys") own.erase(own.begin());
    // Fatal because the loop below indexes `rows` with positions from `own`; an extra attribute
    // would read past the table. If coordSys were missing, the search above would have emptied
    // `own`, and this would report 0 against 15.
    ASSERT_EQ(own.size(), std::size(rows));
    for (size_t i = 0; i < own.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.longName);
        const VFnAttribute a(own[i]);
        EXPECT_EQ(a.name().str(), r.longName);
        EXPECT_EQ(a.shortName().str(), r.shortName);
        EXPECT_EQ(kindOf(own[i]), r.kind);
        EXPECT_EQ(vel(std::string("getAttr cloudShape.") + r.longName), r.value);
        // The version is the one attribute that must be neither writable nor connectable. Whether
        // it is keyable or storable is left unchecked.
        const bool version = std::string(r.longName) == "version";
        EXPECT_EQ(a.isWritable(), !version);
        EXPECT_EQ(a.isConnectable(), !version);
        EXPECT_TRUE(a.isReadable());
        if (!version) {
            EXPECT_TRUE(a.isKeyable());
            EXPECT_TRUE(a.isStorable());
        }
        // The version and faArraySize pass through here too, with N in all four places. The other
        // kinds skip the check, so their N columns are just fillers.
        if (std::string(r.kind) == "float" || std::string(r.kind) == "int") {
            expectLimits(own[i], r.min, r.max, r.softMin, r.softMax);
        }
    }
    // The slider's top for the gamma is the float 2.2 widened.
    double softMax = 0;
    ASSERT_TRUE(VFnNumericAttribute(fn.attribute("displayGamma")).getSoftMax(softMax));
    // Widened, 2.2f is about 2.20000005, so an exact comparison with the double 2.2 would fail.
    EXPECT_EQ(softMax, static_cast<double>(2.2f));

    struct Fields {
        const char* attribute;
        std::vector<std::pair<std::string, short>> fields;
    };
    const Fields enums[] = {
        {"coordSys", {{"Object Space", 1}, {"World Space", 2}}},
        {"pointCloudType",
         {{"None", 0}, {"Motion Vector", 1}, {"Irradiance", 2}, {"Occlusion", 3}, {"Photon", 4}, {"SSS", 5},
          {"Dough", 6}, {"Float Array", 7}, {"RGB Array", 8}, {"PathTracer", 9}, {"Radiance", 10}}},
        {"faInterpretation",
         {{"FLOATARRAY_NONE", 0}, {"FLOATARRAY_COLOR_MONO", 1}, {"FLOATARRAY_COLOR_RGB", 2},
          {"FLOATARRAY_COLOR_RGBA", 3}, {"FLOATARRAY_SH_MONO", 4}, {"FLOATARRAY_SH_RGB", 5},
          {"FLOATARRAY_SH_RGBA", 6}}},
    };
    for (const Fields& e : enums) {
        SCOPED_TRACE(e.attribute);
        const VFnEnumAttribute attribute(fn.attribute(e.attribute));
        std::vector<std::pair<std::string, short>> got;
        // `k` is a position, not the enum value: for coordSys, position 0 holds "Object Space"
        // with value 1.
        for (unsigned k = 0; k < attribute.numFields(); ++k) {
            VString label;
            short value = 0;
            ASSERT_TRUE(attribute.field(k, label, value));
            got.emplace_back(label.str(), value);
        }
        // Comparing whole vectors checks labels, values, order and count at once, so an added
        // field fails as well.
        EXPECT_EQ(got, e.fields);
    }
    // The version cannot be set.
    EXPECT_FALSE(Session::run("setAttr cloudShape.version 1", nullptr));
    EXPECT_EQ(vel("getAttr cloudShape.version"), "5.402");
}

TEST_F(PointCloudShapeTest, ANewShapeIsBoundedAtTheOriginAndNotRenderable) {
    EXPECT_FALSE(shape().isRenderable());
    EXPECT_TRUE(shape().isBounded());
    std::string err;
    // Rebuilding with an empty inputFile loads nothing and says nothing.
    ASSERT_TRUE(rebuild("cloudShape", err));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(shape().childChangedCalls().empty());
    const VBoundingBox box = VFnDagNode(node("cloudShape").object()).boundingBox();
    // With tolerance 0 both corners must be exactly the origin: the shape counts as bounded
    // although its box has no size.
    hosttest::expectVectorNear(VVector(box.min().x, box.min().y, box.min().z), 0, 0, 0, 0);
    hosttest::expectVectorNear(VVector(box.max().x, box.max().y, box.max().z), 0, 0, 0, 0);
}

TEST_F(PointCloudShapeTest, RebuildLoadsEachKindOfFileWithItsBoundsAndPlacement) {
    const kx::Vec3<float> up(0, 1, 0);
    kx::DoughPointCloud dough;
    fill(dough, [&](const kx::Vec3<float>& p, int i) { return dough.addVertexSample(p, i, up); });
    ASSERT_TRUE(kx::writePointCloudFile(at("dough.pc"), dough));
    // Each point gets the same three floats from `values`; the case table expects them back as
    // faArraySize 3.
    kx::FloatArrayPointCloud array(3);
    const float values[3] = {0.25f, 0.5f, 0.75f};
    fill(array, [&](const kx::Vec3<float>& p, int i) { return array.addPoint(p, i, up, values); });
    ASSERT_TRUE(kx::writePointCloudFile(at("array.pc"), array));
    // A header naming the SSS type (5), which no cloud holds.
    fs::copy_file(at("dough.pc"), at("sss.pc"));
    {
        // Opening with both in and out keeps the existing contents, where out alone would truncate
        // the file. The block closes the stream, so the change is on disk before the command reads
        // it.
        std::fstream file(at("sss.pc"), std::ios::in | std::ios::out | std::ios::binary);
        // 4 + 32 + 32 = 68, so bytes 68 to 71 are replaced and the rest stays a valid dough file.
        file.seekp(4 + 32 + 32);
        const int32_t sss = 5;
        file.write(reinterpret_cast<const char*>(&sss), 4);
    }
    {
        // A path-tracer cache: its tag, version, box and flag, then points.
        std::ofstream out(at("cache.ptc"), std::ios::binary);
        // 31 is the length of the text without its terminating null, so the version follows
        // directly.
        out.write("KXR brenvoscade pathtracercache", 31);
        const int32_t version = 1, count = 2;
        // The box agrees with the two points written below, (0, 0, 0) and (1, 2, 3). The case
        // table expects the same corners.
        const float box[6] = {0, 0, 0, 1, 2, 3};
        out.write(reinterpret_cast<const char*>(&version), 4);
        out.write(reinterpret_cast<const char*>(box), sizeof box);
        out.put(0);
        out.write(reinterpret_cast<const char*>(&count), 4);
        for (int i = 0; i < count; ++i) {
            // A point takes 40 bytes: nine floats, then the 4-byte sample count. The position
            // comes first, (i, 2i, 3i).
            const float record[9] = {float(i), float(2 * i), float(3 * i), 0, 0, 1, 0.5f, 0.5f, 0.5f};
            const int32_t samples = 4;
            out.write(reinterpret_cast<const char*>(record), sizeof record);
            out.write(reinterpret_cast<const char*>(&samples), 4);
        }
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file.
    std::ofstream(at("broken.pc")) << "not a point cloud";

    struct Case {
        std::string file;
        const char* type;      // getAttr pointCloudType afterwards
        const char* arraySize; // getAttr faArraySize afterwards
        std::array<float, 3> lo, hi;
        // Searched for as a substring; an empty string is found in any text and so checks nothing.
        std::string err;
        bool childChanged;
    };
    // The order matters, as all cases load into the same shape. The last two expect type 9 and
    // size 0 because cache.ptc left them so: a failed load keeps these attributes but clears the
    // bounds.
    const Case cases[] = {
        {"dough.pc", "6", "0", {-1, -2, 1}, {3, 4, 5}, "Point cloud has 3 points\n", true},
        {"array.pc", "7", "3", {-1, -2, 1}, {3, 4, 5}, "Point cloud has 3 points\n", true},
        {"cache.ptc", "9", "0", {0, 0, 0}, {1, 2, 3}, "Point cloud has 2 points\n", true},
        // Nothing the shape can show: no cloud, no bounds.
        {"sss.pc", "9", "0", {0, 0, 0}, {0, 0, 0}, "Unsupported point sample type found in file ", false},
        {"broken.pc", "9", "0", {0, 0, 0}, {0, 0, 0}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        vel("setAttr cloudShape.inputFile -type \"string\" \"" + at(c.file) + "\"");
        // Calls accumulate over the cases, so only the growth counts. It is taken after setAttr,
        // so that the rebuild alone is measured.
        const size_t calls = shape().childChangedCalls().size();
        std::string err;
        // The command must succeed even for sss.pc and broken.pc; a file that can't be shown is no
        // failure of the rebuild.
        ASSERT_TRUE(rebuild("cloudShape", err));
        EXPECT_NE(err.find("Rebuilding point cloud from file " + at(c.file) + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(vel("getAttr cloudShape.pointCloudType"), c.type);
        EXPECT_EQ(vel("getAttr cloudShape.faArraySize"), c.arraySize);
        const std::vector<int>& changed = shape().childChangedCalls();
        // Fatal so that `back()` below is reached only with at least one call in the list.
        ASSERT_EQ(changed.size(), calls + (c.childChanged ? 1 : 0));
        if (c.childChanged) {
            EXPECT_EQ(changed.back(), VPxSurfaceShape::kBoundingBoxChanged);
        }
        const VBoundingBox box = VFnDagNode(node("cloudShape").object()).boundingBox();
        // The bounds are those of the points as stored: dough.pc gives x from -1, not 6, since the
        // translation by 7 belongs to the transform.
        hosttest::expectVectorNear(VVector(box.min().x, box.min().y, box.min().z), c.lo[0], c.lo[1], c.lo[2], 1e-6);
        hosttest::expectVectorNear(VVector(box.max().x, box.max().y, box.max().z), c.hi[0], c.hi[1], c.hi[2], 1e-6);
    }
    // The dough file's matrix placed the shape's transform.
    vel("setAttr cloudShape.inputFile -type \"string\" \"" + at("dough.pc") + "\"");
    // The loop ended on broken.pc, so dough.pc is loaded anew. This time the shape is named by its
    // full path, and the placement is looked for on the parent `cloud`.
    std::string err;
    ASSERT_TRUE(rebuild("|cloud|cloudShape", err));
    EXPECT_EQ(vel("getAttr cloud.translate"), "7 8 9");
}

TEST_F(PointCloudShapeTest, RebuildRefusesNodesThatAreNoPointCloudShape) {
    // The cube brings a shape of another type, `boxShape`, so the name is found but the type is
    // wrong.
    vel("polyCube -n box;");
    std::string err;
    const VStatus status = rebuild("boxShape", err);
    // The status tells a wrong node type from other failures, and the message has to name the type
    // that was expected.
    EXPECT_EQ(status.statusCode(), VStatus::kInvalidParameter);
    EXPECT_NE(err.find("kxrPointCloudShape"), std::string::npos) << err;
    // A name that selects nothing fails without a message of its own.
    EXPECT_FALSE(rebuild("noSuchNode", err));
}

} // namespace

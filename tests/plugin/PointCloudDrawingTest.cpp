// The point-cloud shape drawn by the real library in the host's headless
// view: its draw requests, its display list, and the pixels its clouds
// light.
#include "NodeTypeTesting.h"

#include "pointcloud/PointCloud.h"
#include "pointcloud/PointCloudFile.h"

#include "vexa/VImage.h"
#include "vexa/VPxSurfaceShape.h"
#include "vexahost/Session.h"
#include "vexagl/GlContext.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using nodetypetest::loadFailing;
using nodetypetest::node;
using vexahost::Session;

namespace fs = std::filesystem;

const std::string kNimbal = NIMBAL_PLUGIN;
constexpr unsigned kSize = 64;

struct Pixel {
    int r, g, b;
};

class PointCloudDrawingTest : public hosttest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        std::string out;
        ASSERT_TRUE(loadFailing(plugin, kNimbal, 0, out)) << out;
        folder = fs::temp_directory_path() / ("nimbal-point-cloud-drawing-" + std::to_string(getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override {
        Session::setViewLightingMode(V3dView::kLightAll);
        Session::setViewDisplayStyle(V3dView::kGouraudShaded);
        Session::resetScene();
        std::string error;
        EXPECT_TRUE(plugin.unload(error)) << error;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        HostTest::TearDown();
    }
    std::string at(const std::string& name) const { return (folder / name).string(); }

    // A shape `name` 10 units in front of the default camera (at (28, 21,
    // 28) looking down -z), showing `file`.
    void makeShape(const std::string& name, const std::string& file) {
        vel("createNode transform -n " + name + "T; setAttr " + name + "T.translate 28 21 18;"
            "createNode kxrPointCloudShape -n " + name + " -p " + name + "T;"
            "setAttr " + name + ".inputFile -type \"string\" \"" + at(file) + "\"");
    }
    void draw() {
        std::string error;
        testing::internal::CaptureStderr();
        const bool drawn = Session::drawView(kSize, kSize, image, error);
        drawErr = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(drawn) << error;
    }
    Pixel pixel(unsigned x, unsigned y) const {
        const unsigned char* p = image.data() + (size_t(y) * kSize + x) * 4;
        return {p[0], p[1], p[2]};
    }
    // Centroid of the pixels near `want`; false when none is.
    bool find(Pixel want, double& x, double& y, int& count) const {
        double sx = 0, sy = 0;
        count = 0;
        for (unsigned j = 0; j < kSize; ++j) {
            for (unsigned i = 0; i < kSize; ++i) {
                const Pixel p = pixel(i, j);
                if (std::abs(p.r - want.r) < 8 && std::abs(p.g - want.g) < 8 && std::abs(p.b - want.b) < 8) {
                    sx += i, sy += j, ++count;
                }
            }
        }
        if (count == 0) return false;
        x = sx / count, y = sy / count;
        return true;
    }
    // The display lists the GL context holds among the first few ids.
    static std::set<GLuint> lists() {
        std::string error;
        EXPECT_TRUE(vexagl::makeCurrent(8, 8, error)) << error;
        std::set<GLuint> ids;
        for (GLuint id = 1; id < 256; ++id)
            if (glIsList(id)) ids.insert(id);
        vexagl::releaseCurrent();
        return ids;
    }

    vexahost::LoadedPlugin plugin;
    fs::path folder;
    std::vector<unsigned char> image;
    std::string drawErr;
};

struct Expected {
    int token;
    short color;
    int table;
    int style; // -1: the view's
};

TEST_F(PointCloudDrawingTest, DrawRequestsByDisplayStyleAndStatus) {
    vel("createNode transform -n t; createNode kxrPointCloudShape -n pc -p t;"
        "createNode lambert -n lm; sets -renderable true -noSurfaceShader true -empty -name lmSG;"
        "connectAttr lm.outColor lmSG.surfaceShader; sets -fe lmSG pc;");
    VPxSurfaceShapeUI* ui = Session::shapeUI("pc");
    ASSERT_NE(ui, nullptr);
    const VDagPath path = hosttest::pathNamed("pc");
    struct Case {
        int style, status;
        std::vector<Expected> requests;
    };
    using V = V3dView;
    const Case cases[] = {
        {V::kBoundingBox, V::kDormant, {}},
        {V::kFlatShaded, V::kDormant, {}},
        {V::kFlatShaded, V::kHilite, {{0, 8, 0, -1}}},
        {V::kGouraudShaded, V::kDormant, {{3, 0, 0, -1}}},
        {V::kGouraudShaded, V::kActive, {{3, 0, 0, -1}, {2, 15, 0, V::kWireFrame}}},
        {V::kGouraudShaded, V::kHilite, {{3, 0, 0, -1}, {2, 17, 0, V::kWireFrame}, {0, 8, 0, -1}}},
        {V::kGouraudShaded, V::kLead, {{3, 0, 0, -1}, {2, 18, 0, V::kWireFrame}}},
        {V::kWireFrame, V::kActive, {{1, 15, 0, -1}}},
        {V::kWireFrame, V::kDormant, {{1, 4, 2, -1}}},
        {V::kWireFrame, V::kHilite, {{1, 17, 0, -1}, {0, 8, 0, -1}}},
        {V::kWireFrame, V::kLead, {{1, 18, 0, -1}}},
        {V::kWireFrame, V::kActiveAffected, {{1, 8, 0, -1}}},
        {V::kWireFrame, V::kTemplate, {{1, 0, 0, -1}}}, // colour left alone
        {V::kPoints, V::kDormant, {{0, 8, 0, -1}}},
    };
    for (const Case& c : cases) {
        for (bool objectAndActiveOnly : {false, true}) {
            SCOPED_TRACE("style " + std::to_string(c.style) + " status " + std::to_string(c.status) +
                         (objectAndActiveOnly ? " object only" : ""));
            VDrawRequestQueue queue;
            ui->getDrawRequests(VDrawInfo(V3dView(), path, V::DisplayStyle(c.style), V::DisplayStatus(c.status)),
                                objectAndActiveOnly, queue);
            std::vector<Expected> want;
            for (const Expected& e : c.requests)
                if (!objectAndActiveOnly || e.token != 0) want.push_back(e);
            ASSERT_EQ(queue.requests().size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                const VDrawRequest& r = queue.requests()[i];
                EXPECT_EQ(r.token(), want[i].token);
                EXPECT_EQ(r.colorIndex(), want[i].color);
                EXPECT_EQ(r.colorTable(), want[i].table);
                EXPECT_EQ(r.displayStyle(), want[i].style < 0 ? c.style : want[i].style);
                EXPECT_EQ(r.drawData().geometry(), nullptr); // nothing loaded
                EXPECT_EQ(r.material().evaluated(), r.token() == 3);
                EXPECT_FALSE(r.isTransparent());
            }
        }
    }

    // The material's transparency marks the shaded request; a shape with no
    // material says so and is queued all the same.
    vel("setAttr lm.transparency 0.5 0.5 0.5; createNode kxrPointCloudShape -n bare -p t");
    const auto shaded = [&](const std::string& name, std::string& err) {
        VDrawRequestQueue queue;
        testing::internal::CaptureStderr();
        Session::shapeUI(name)->getDrawRequests(
            VDrawInfo(V3dView(), hosttest::pathNamed(name), V::kGouraudShaded, V::kDormant), false, queue);
        err = testing::internal::GetCapturedStderr();
        return queue.requests();
    };
    std::string err;
    std::vector<VDrawRequest> got = shaded("pc", err);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].isTransparent());
    EXPECT_EQ(err, "");
    got = shaded("bare", err);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(err, "Couldn't evaluate\n");

    // Selected components add a request of their own for the first one.
    auto* shape = dynamic_cast<VPxSurfaceShape*>(node("pc").userNode());
    ASSERT_NE(shape, nullptr);
    VObjectArray components;
    components.append(hosttest::nodeNamed("lm"));
    components.append(hosttest::nodeNamed("t"));
    shape->setActiveComponents(components);
    VDrawRequestQueue queue;
    ui->getDrawRequests(VDrawInfo(V3dView(), path, V::kWireFrame, V::kDormant), false, queue);
    ASSERT_EQ(queue.requests().size(), 2u);
    EXPECT_EQ(queue.requests()[1].token(), 0);
    EXPECT_EQ(queue.requests()[1].colorIndex(), 16);
    EXPECT_EQ(queue.requests()[1].component(), hosttest::nodeNamed("lm"));
    VDrawRequestQueue objectOnly;
    ui->getDrawRequests(VDrawInfo(V3dView(), path, V::kWireFrame, V::kDormant), true, objectOnly);
    EXPECT_EQ(objectOnly.requests().size(), 1u);
}

// Three coloured points of an RGB float-array cloud: red at the shape's
// origin, green one unit left, blue one unit right.
void writeColouredPoints(const std::string& path) {
    kx::FloatArrayPointCloud cloud(3);
    const kx::Vec3<float> up(0, 1, 0);
    const float red[3] = {1, 0, 0}, green[3] = {0, 1, 0}, blue[3] = {0, 0, 1};
    ASSERT_TRUE(cloud.addPoint({0, 0, 0}, 0, up, red));
    ASSERT_TRUE(cloud.addPoint({-1, 0, 0}, 1, up, green));
    ASSERT_TRUE(cloud.addPoint({1, 0, 0}, 2, up, blue));
    ASSERT_TRUE(kx::writePointCloudFile(path, cloud));
}

TEST_F(PointCloudDrawingTest, PointsLightTheirPixelsInTheirColours) {
    writeColouredPoints(at("rgb.pc"));
    makeShape("pc", "rgb.pc");
    vel("setAttr pc.faInterpretation 2; setAttr pc.usePointColors 1; setAttr pc.pointSize 3");
    draw();
    EXPECT_NE(drawErr.find("Point cloud has 3 points"), std::string::npos) << drawErr;
    double rx, ry, gx, gy, bx, by;
    int rn, gn, bn;
    ASSERT_TRUE(find({255, 0, 0}, rx, ry, rn));
    ASSERT_TRUE(find({0, 255, 0}, gx, gy, gn));
    ASSERT_TRUE(find({0, 0, 255}, bx, by, bn));
    // Points of 3 x 3 pixels, the red one in the middle of the view, the
    // others the same distance either side of it.
    EXPECT_EQ(rn, 9);
    EXPECT_EQ(gn, 9);
    EXPECT_EQ(bn, 9);
    EXPECT_NEAR(rx, kSize / 2.0, 1.0);
    EXPECT_NEAR(ry, kSize / 2.0, 1.0);
    EXPECT_LT(gx, rx - 3);
    EXPECT_NEAR(bx - rx, rx - gx, 1.0);
    EXPECT_NEAR(gy, ry, 0.01);
    EXPECT_NEAR(by, ry, 0.01);

    // Without point colours all three take the shape's colour.
    vel("setAttr pc.usePointColors 0; setAttr pc.color 1 0 1");
    draw();
    int magenta = 0;
    ASSERT_TRUE(find({255, 0, 255}, rx, ry, magenta));
    EXPECT_EQ(magenta, 27);
}

TEST_F(PointCloudDrawingTest, DisplayListIsReplayedUntilASettingOrTheCloudChanges) {
    writeColouredPoints(at("rgb.pc"));
    makeShape("pc", "rgb.pc");
    const std::set<GLuint> before = lists();
    draw();
    std::set<GLuint> after = lists();
    ASSERT_EQ(after.size(), before.size() + 1);
    std::set<GLuint> added;
    for (GLuint id : after)
        if (!before.count(id)) added.insert(id);
    ASSERT_EQ(added.size(), 1u);
    const GLuint first = *added.begin();

    // Nothing changed: the same list is replayed.
    draw();
    draw();
    EXPECT_EQ(lists(), after);
    // A setting the list does not depend on keeps it too.
    vel("setAttr pc.shVisualizeAsSpheres 1; setAttr pc.faArraySize 9");
    draw();
    EXPECT_EQ(lists(), after);

    // A draw setting: a new list replaces the old one.
    vel("setAttr pc.pointSize 4");
    draw();
    std::set<GLuint> now = lists();
    EXPECT_EQ(now.size(), after.size());
    EXPECT_FALSE(now.count(first));
    after = now;

    // Reloading the cloud drops the list; the next draw makes one.
    std::string err;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Session::run("kxrPointCloudCmd -r -is pc", nullptr));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lists().size(), before.size());
    draw();
    EXPECT_EQ(lists().size(), before.size() + 1);
}

TEST_F(PointCloudDrawingTest, NormalsAreLinesOfTheSetLength) {
    kx::DoughPointCloud cloud;
    ASSERT_TRUE(cloud.addVertexSample({0, 0, 0}, 0, {0, 1, 0}));
    ASSERT_TRUE(kx::writePointCloudFile(at("dough.pc"), cloud));
    makeShape("pc", "dough.pc");
    // The line's pixels: yellow, the default colour, straight up from the point.
    const auto column = [&](int& lo, int& hi) {
        draw();
        lo = kSize, hi = -1;
        for (unsigned y = 0; y < kSize; ++y)
            for (unsigned x = 0; x < kSize; ++x) {
                const Pixel p = pixel(x, y);
                if (p.r > 240 && p.g > 240 && p.b < 16) lo = std::min(lo, int(y)), hi = std::max(hi, int(y));
            }
    };
    int lo1, hi1, lo2, hi2;
    vel("setAttr pc.normalLength 1");
    column(lo1, hi1);
    vel("setAttr pc.normalLength 2");
    column(lo2, hi2);
    ASSERT_GE(hi1, 0);
    EXPECT_EQ(lo1, lo2); // both start at the point
    EXPECT_NEAR(lo1, kSize / 2.0, 1.0);
    EXPECT_NEAR(hi2 - lo2, 2 * (hi1 - lo1), 1.0);
    EXPECT_GT(hi1 - lo1, 3);
}

TEST_F(PointCloudDrawingTest, EmptyAndUnsupportedShapesDrawNothing) {
    // A header naming the SSS type (5), which no cloud holds.
    writeColouredPoints(at("rgb.pc"));
    fs::copy_file(at("rgb.pc"), at("sss.pc"));
    {
        std::fstream file(at("sss.pc"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(4 + 32 + 32);
        const int32_t sss = 5;
        file.write(reinterpret_cast<const char*>(&sss), 4);
    }
    vel("createNode transform -n et; setAttr et.translate 28 21 18; createNode kxrPointCloudShape -n empty -p et");
    makeShape("sss", "sss.pc");
    draw();
    EXPECT_NE(drawErr.find("Unsupported point sample type found in file " + at("sss.pc") + "\n"), std::string::npos)
        << drawErr;
    double x, y;
    int background = 0;
    const Pixel corner = pixel(0, 0);
    ASSERT_TRUE(find(corner, x, y, background));
    EXPECT_EQ(background, int(kSize * kSize));
}

TEST_F(PointCloudDrawingTest, HostSavesTheDrawnViewAsPng) {
    writeColouredPoints(at("rgb.pc"));
    const std::string scene = at("cloud.vel"), png = at("cloud.png");
    std::ofstream(scene) << "createNode transform -n pcT; setAttr pcT.translate 28 21 18;\n"
                            "createNode kxrPointCloudShape -n pc -p pcT;\n"
                            "setAttr pc.inputFile -type \"string\" \"" << at("rgb.pc") << "\";\n"
                            "setAttr pc.faInterpretation 2; setAttr pc.usePointColors 1; setAttr pc.pointSize 6;\n";
    const hosttest::HostRun run = hosttest::runHost(kNimbal + " " + scene + " --view-png " + png);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    VImage saved;
    ASSERT_TRUE(saved.readFromFile(png.c_str()));
    unsigned w = 0, h = 0;
    ASSERT_TRUE(saved.getSize(w, h));
    size_t counts[3] = {0, 0, 0};
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const unsigned char* p = saved.pixels() + 4 * i;
        for (int c = 0; c < 3; ++c) counts[c] += p[c] > 240 && p[(c + 1) % 3] < 16 && p[(c + 2) % 3] < 16;
    }
    // One point of 6 x 6 pixels in each colour.
    EXPECT_EQ(counts[0], 36u);
    EXPECT_EQ(counts[1], 36u);
    EXPECT_EQ(counts[2], 36u);
}

} // namespace

// The point-cloud shape drawn by the real library in the host's headless
// view: its draw requests, its display list, and the pixels its clouds
// light.
#include "NodeTypeTesting.h"

#include "gi/IrradianceCache.h"
#include "gi/RadianceCache.h"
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
    // The draw requests of the shape `name` in wireframe, dormant.
    static std::vector<VDrawRequest> wireFrameRequests(const std::string& name) {
        VDrawRequestQueue queue;
        testing::internal::CaptureStderr();
        Session::shapeUI(name)->getDrawRequests(
            VDrawInfo(V3dView(), hosttest::pathNamed(name), V3dView::kWireFrame, V3dView::kDormant), false, queue);
        testing::internal::GetCapturedStderr();
        return queue.requests();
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

template <class S>
S& newSample(kx::PointCloud& cloud, const kx::Vec3<float>& at) {
    auto* sample = static_cast<S*>(cloud.getSampleFactory().createSample());
    sample->position = at;
    cloud.insert(sample);
    return *sample;
}

// A path-tracer cache of one sample at the origin: its tag, version, box
// and flag, then the point.
void writePathTracerCache(const std::string& path, float r, float g, float b, int32_t samples) {
    std::ofstream out(path, std::ios::binary);
    out.write("KXR brenvoscade pathtracercache", 31);
    const int32_t version = 1, count = 1;
    const float box[6] = {0, 0, 0, 0, 0, 0};
    out.write(reinterpret_cast<const char*>(&version), 4);
    out.write(reinterpret_cast<const char*>(box), sizeof box);
    out.put(0);
    out.write(reinterpret_cast<const char*>(&count), 4);
    const float record[9] = {0, 0, 0, 0, 0, 1, r, g, b};
    out.write(reinterpret_cast<const char*>(record), sizeof record);
    out.write(reinterpret_cast<const char*>(&samples), 4);
}

TEST_F(PointCloudDrawingTest, PointColoursFollowTheSampleType) {
    {
        // The depth-1 sample, nearer the camera, is filtered out.
        kx::IrradianceCache cloud;
        auto& kept = newSample<kx::IrradianceSample>(cloud, {0, 0, 0});
        kept.irradiance = {1, 0.5f, 0}, kept.depth = 0, kept.normal = {0, 1, 0};
        auto& deeper = newSample<kx::IrradianceSample>(cloud, {0, 0, 1});
        deeper.irradiance = {0, 0, 1}, deeper.depth = 1, deeper.normal = {0, 1, 0};
        ASSERT_TRUE(kx::writePointCloudFile(at("irradiance.pc"), cloud));
    }
    {
        kx::PhotonPointCloud cloud;
        auto& photon = newSample<kx::PhotonPointSample>(cloud, {0, 0, 0});
        photon.flux = {0, 1, 0}, photon.normal = {0, 1, 0}, photon.incident = {1, 0, 0};
        ASSERT_TRUE(kx::writePointCloudFile(at("photon.pc"), cloud));
    }
    {
        kx::RadianceCache cloud;
        auto& sample = newSample<kx::RadianceSample>(cloud, {0, 0, 0});
        sample.normal = {0, 0, 1};
        for (int k = 0; k < 9; ++k) sample.rvalues[k] = sample.gvalues[k] = sample.bvalues[k] = 0;
        sample.rvalues[0] = 1, sample.bvalues[0] = 0.5f;
        ASSERT_TRUE(kx::writePointCloudFile(at("radiance.pc"), cloud));
    }
    writePathTracerCache(at("mean.ptc"), 2, 1, 0, 2);
    writePathTracerCache(at("unsampled.ptc"), 2, 1, 0, 0);
    const auto floats = [&](const std::string& name, std::vector<float> values) {
        kx::FloatArrayPointCloud cloud(uint32_t(values.size()));
        ASSERT_TRUE(cloud.addPoint({0, 0, 0}, 0, {0, 1, 0}, values.data()));
        ASSERT_TRUE(kx::writePointCloudFile(at(name), cloud));
    };
    floats("mono.pc", {0.5f});
    floats("mono-gamma.pc", {0.25f});
    floats("short-rgb.pc", {1, 0.5f});
    floats("short-rgba.pc", {0.5f});

    struct Case {
        const char* file;
        const char* settings;
        Pixel want;
    };
    const Case cases[] = {
        {"irradiance.pc", "", {255, 128, 0}},
        {"photon.pc", "", {0, 255, 0}},
        // The irradiance along +z of a constant radiance L is 0.886227 L pi;
        // over pi it shows 0.886227 L.
        {"radiance.pc", "", {226, 0, 113}},
        {"mean.ptc", "", {255, 128, 0}},
        // Nothing gathered: black, not a division by zero.
        {"unsampled.ptc", "", {0, 0, 0}},
        {"mono.pc", "setAttr $.faInterpretation 1", {128, 128, 128}},
        {"mono-gamma.pc", "setAttr $.faInterpretation 1; setAttr $.displayGamma 2", {128, 128, 128}},
        // Values the array does not hold read as 0.
        {"short-rgb.pc", "setAttr $.faInterpretation 2", {255, 128, 0}},
        {"short-rgba.pc", "setAttr $.faInterpretation 3", {128, 0, 0}},
        // Positions only, in the shape's colour.
        {"short-rgb.pc", "setAttr $.faInterpretation 0; setAttr $.color 0 1 1", {0, 255, 255}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "pc" + std::to_string(n++);
        SCOPED_TRACE(std::string(c.file) + " " + c.settings);
        makeShape(name, c.file);
        std::string settings = std::string("setAttr $.usePointColors 1; setAttr $.pointSize 5; ") + c.settings;
        for (size_t i; (i = settings.find('$')) != std::string::npos;) settings.replace(i, 1, name);
        vel(settings);
        draw();
        vel("delete " + name + "T");
        const Pixel p = pixel(kSize / 2, kSize / 2);
        EXPECT_NEAR(p.r, c.want.r, 2);
        EXPECT_NEAR(p.g, c.want.g, 2);
        EXPECT_NEAR(p.b, c.want.b, 2);
    }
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

TEST_F(PointCloudDrawingTest, DrawLeavesTheGlStateAsItFoundIt) {
    writeColouredPoints(at("rgb.pc"));
    makeShape("pc", "rgb.pc");
    VPxSurfaceShapeUI* ui = Session::shapeUI("pc");
    ASSERT_NE(ui, nullptr);
    const std::vector<VDrawRequest> requests = wireFrameRequests("pc");
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_NE(requests[0].drawData().geometry(), nullptr);

    V3dView view = V3dView::active3dView();
    ASSERT_TRUE(view.beginGL());
    glEnable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glPointSize(2.0f);
    glShadeModel(GL_FLAT);
    glFrontFace(GL_CCW);
    glCullFace(GL_FRONT);
    ui->draw(requests[0], view);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLfloat size = 0;
    glGetFloatv(GL_POINT_SIZE, &size);
    EXPECT_EQ(size, 2.0f);
    GLint value = 0;
    glGetIntegerv(GL_SHADE_MODEL, &value);
    EXPECT_EQ(value, GL_FLAT);
    glGetIntegerv(GL_FRONT_FACE, &value);
    EXPECT_EQ(value, GL_CCW);
    glGetIntegerv(GL_CULL_FACE_MODE, &value);
    EXPECT_EQ(value, GL_FRONT);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDisable(GL_LIGHTING);
    glShadeModel(GL_SMOOTH);
    glCullFace(GL_BACK);
    glPointSize(1.0f);
    EXPECT_TRUE(view.endGL());
}

// A view whose beginGL fails (none under batch) gets no GL calls and no
// endGL, and leaves no empty display list to be replayed by the next draw.
TEST_F(PointCloudDrawingTest, ADrawWithoutAContextLeavesTheNextDrawWhole) {
    writeColouredPoints(at("rgb.pc"));
    makeShape("pc", "rgb.pc");
    vel("setAttr pc.faInterpretation 2; setAttr pc.usePointColors 1; setAttr pc.pointSize 3");
    VPxSurfaceShapeUI* ui = Session::shapeUI("pc");
    ASSERT_NE(ui, nullptr);
    const std::vector<VDrawRequest> requests = wireFrameRequests("pc");
    ASSERT_EQ(requests.size(), 1u);
    const std::set<GLuint> before = lists();

    Session::setBatch(true);
    VStatus status;
    V3dView none = V3dView::active3dView(&status);
    EXPECT_FALSE(status);
    ui->draw(requests[0], none);
    Session::setBatch(false);
    EXPECT_EQ(lists(), before);

    draw();
    EXPECT_EQ(lists().size(), before.size() + 1);
    double x, y;
    int red = 0;
    ASSERT_TRUE(find({255, 0, 0}, x, y, red));
    EXPECT_EQ(red, 9);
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

// Spherical-harmonics coefficients per channel, non-zero only where the
// basis has no azimuth (m = 0, index l (l + 1)), so that the function's
// value at the poles is known in closed form.
constexpr float kCoefficients[16] = {1, 0, -0.5f, 0, 0, 0, 0.4f, 0, 0, 0, 0, 0, -0.1f, 0, 0, 0};
// The channel scales of a cloud with several channels.
constexpr float kChannelScale[4] = {1.0f, 0.5f, 0.25f, 0.125f};

// At (0, 0, z), z = +-1, Y(l, 0) is sqrt((2l + 1) / 4 pi) z^l: the value of
// the function of `bands` bands whose coefficients start at `values`.
float shAtPole(const float* values, int bands, float z) {
    float sum = 0;
    for (int l = 0; l < bands; ++l)
        sum += std::sqrt((2.0f * l + 1) / (4.0f * float(M_PI))) * std::pow(z, float(l)) * values[l * (l + 1)];
    return sum;
}

// One sample at the shape's origin: `channels` runs of the coefficients,
// `perChannel` each, scaled by channel and by `scale`.
std::vector<float> writeShSample(const std::string& path, int perChannel, int channels, float scale = 1.0f) {
    std::vector<float> values;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < perChannel; ++k) values.push_back(scale * kCoefficients[k] * kChannelScale[c]);
    kx::FloatArrayPointCloud cloud(uint32_t(values.size()));
    EXPECT_TRUE(cloud.addPoint({0, 0, 0}, 0, {0, 1, 0}, values.data()));
    EXPECT_TRUE(kx::writePointCloudFile(path, cloud));
    return values;
}

// Two directional lights: one shining down -z, one along -x (dark unless
// a case lights it).
const char* const kLights =
    "createNode transform -n front; createNode directionalLight -n frontShape -p front;"
    "createNode transform -n side; setAttr side.rotate 0 90 0; createNode directionalLight -n sideShape -p side;"
    "setAttr sideShape.intensity 0";

TEST_F(PointCloudDrawingTest, SphericalHarmonicsPointsAreLitByTheViewsLights) {
    vel(kLights);
    struct Case {
        int interpretation, perChannel, channels;
        int mode;  // the view's lighting mode
        float z;   // the light's direction along z; 0: no light
        int bands; // as the cloud's array length gives them
    };
    const Case cases[] = {
        {4, 4, 1, V3dView::kLightAll, -1, 2},
        {4, 9, 1, V3dView::kLightAll, -1, 3},
        {4, 16, 1, V3dView::kLightAll, -1, 4},
        // 27 values in one channel: five bands, the last two values unused.
        {4, 9, 3, V3dView::kLightAll, -1, 5},
        {5, 9, 3, V3dView::kLightAll, -1, 3},
        {5, 16, 3, V3dView::kLightSelected, -1, 4},
        {6, 4, 4, V3dView::kLightAll, -1, 2},
        // The default light looks along the camera's +z: towards the viewer.
        {5, 9, 3, V3dView::kLightDefault, 1, 3},
        {4, 16, 1, V3dView::kLightActive, 0, 4},
        // Fewer values than channels: no band, black.
        {5, 1, 2, V3dView::kLightAll, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "sh" + std::to_string(n++);
        SCOPED_TRACE(name);
        const std::vector<float> values = writeShSample(at(name + ".pc"), c.perChannel, c.channels);
        makeShape(name, name + ".pc");
        vel("setAttr " + name + ".faInterpretation " + std::to_string(c.interpretation) + "; setAttr " + name +
            ".usePointColors 1; setAttr " + name + ".pointSize 5");
        // The side light counts only when chosen: give it light, select the front one.
        vel(c.mode == V3dView::kLightSelected ? "setAttr sideShape.intensity 1; select -r front"
                                              : "setAttr sideShape.intensity 0; select -cl");
        Session::setViewLightingMode(c.mode);
        draw();
        vel("delete " + name + "T");
        const Pixel p = pixel(kSize / 2, kSize / 2);
        const int got[3] = {p.r, p.g, p.b};
        const int count = c.bands * c.bands;
        for (int ch = 0; ch < 3; ++ch) {
            const int offset = c.interpretation == 4 ? 0 : ch * count;
            const float want = c.z == 0 ? 0.0f : shAtPole(values.data() + offset, c.bands, c.z);
            EXPECT_NEAR(got[ch], std::clamp(want, 0.0f, 1.0f) * 255, 2.5) << "channel " << ch;
        }
    }
}

TEST_F(PointCloudDrawingTest, SphericalHarmonicsListFollowsTheLights) {
    vel(kLights);
    const std::vector<float> values = writeShSample(at("sh.pc"), 9, 1);
    makeShape("sh", "sh.pc");
    vel("setAttr sh.faInterpretation 4; setAttr sh.usePointColors 1; setAttr sh.pointSize 5");
    draw();
    EXPECT_NEAR(pixel(kSize / 2, kSize / 2).r, shAtPole(values.data(), 3, -1) * 255, 2.5);
    // Turned round, the light shines up +z: the list is made again.
    vel("setAttr front.rotate 0 180 0");
    draw();
    EXPECT_NEAR(pixel(kSize / 2, kSize / 2).r, shAtPole(values.data(), 3, 1) * 255, 2.5);
    // A negative sum shows black, whatever the gamma.
    vel("setAttr sh.displayGamma 2.2; setAttr front.rotate 0 0 0");
    writeShSample(at("sh.pc"), 9, 1, -1.0f);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Session::run("kxrPointCloudCmd -r -is sh", nullptr));
    testing::internal::GetCapturedStderr();
    // The reload placed the transform by the cloud's matrix: put it back.
    vel("setAttr shT.translate 28 21 18");
    draw();
    EXPECT_EQ(pixel(kSize / 2, kSize / 2).r, 0);
}

TEST_F(PointCloudDrawingTest, SphericalHarmonicsSpheresShowTheFunction) {
    // Only the constant term: the sphere is one colour all round.
    writeShSample(at("flat.pc"), 1, 1, 2.0f);
    makeShape("flat", "flat.pc");
    // 200 x 0.005: a sphere of radius 1, ten units from the camera.
    vel("setAttr flat.faInterpretation 4; setAttr flat.shVisualizeAsSpheres 1; setAttr flat.pointSize 200");
    draw();
    const int want = int(std::lround(2 * 0.2820948 * 255));
    double x, y;
    int covered = 0;
    ASSERT_TRUE(find({want, want, want}, x, y, covered));
    EXPECT_NEAR(x, kSize / 2.0, 1.0);
    EXPECT_NEAR(y, kSize / 2.0, 1.0);
    EXPECT_GT(covered, 50);
    // Lights play no part: the same without any.
    Session::setViewLightingMode(V3dView::kLightActive);
    draw();
    EXPECT_EQ(pixel(kSize / 2, kSize / 2).r, want);
    vel("delete flatT");

    // A z-dependent function: the side facing the camera (+z) takes the
    // function's value there.
    const std::vector<float> values = writeShSample(at("z.pc"), 4, 1);
    makeShape("z", "z.pc");
    vel("setAttr z.faInterpretation 4; setAttr z.shVisualizeAsSpheres 1; setAttr z.pointSize 200");
    draw();
    EXPECT_NEAR(pixel(kSize / 2, kSize / 2).r, shAtPole(values.data(), 2, 1) * 255, 6);
    vel("delete zT");

    // No band: a black sphere.
    writeShSample(at("none.pc"), 1, 2);
    makeShape("none", "none.pc");
    vel("setAttr none.faInterpretation 5; setAttr none.shVisualizeAsSpheres 1; setAttr none.pointSize 200");
    draw();
    const Pixel centre = pixel(kSize / 2, kSize / 2);
    EXPECT_EQ(centre.r + centre.g + centre.b, 0);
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

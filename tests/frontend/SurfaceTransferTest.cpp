/*
 * Bakes world-space normals from a bumpy sphere onto the UVs of a smooth one and compares the
 * texels with normals computed from the formula of the bumps. Transfer builds the scene and the
 * settings, and its run method takes the front end through choosing the outputs, the pass and the
 * target before rendering into the frame. The tests then read the layer back, decode each colour
 * to a vector and measure angles over the texels that forEachTexel visits. One test sets the
 * search ranges to 0 so that no source is found, and the last checks the choice between two hits
 * without any bake.
 */
#include "frontend/HLSTRender.h"
#include "BakeScene.h"
#include "frontend/STBakeSampleGenerator.h"

#include "frame/Frame.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/NormalPasses.h"
#include "shading/RenderPassTable.h"

#include "FrontEndTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = 64;
constexpr int kHeight = 32;

// The bumps of the source: up to 0.05 out and in, in four waves around.
double bumpyRadius(double theta, double phi) {
    // At the equator the radius is 1.05 for phi = 0 and 0.95 for phi = 45 degrees. The squared
    // sine fades the waves out towards the poles, where phi has no meaning and the radius must be
    // 1 for all of its values.
    return 1.0 + 0.05 * std::sin(theta) * std::sin(theta) * std::cos(4.0 * phi);
}

// The outward unit normal of the bumpy surface at (theta, phi).
kx::Vec3<double> bumpyNormal(double theta, double phi) {
    const auto point = [](double t, double p) {
        const double r = bumpyRadius(t, p);
        return kx::Vec3<double>(r * std::sin(t) * std::cos(p), r * std::cos(t), r * std::sin(t) * std::sin(p));
    };
    // Step for central differences. The division by 2h is left out because the result is
    // normalised anyway.
    const double h = 1e-6;
    // The phi difference comes first so that the normal points outwards: at the equator with phi =
    // 0 the tangents run along +z and -y, and their cross product is +x.
    const kx::Vec3<double> n = vec3Cross(point(theta, phi + h) - point(theta, phi - h),
                                         point(theta + h, phi) - point(theta - h, phi));
    // At a pole the phi difference is zero and so is the length, so callers must stay away from
    // theta = 0 and pi.
    return n * (1.0 / n.length());
}

// A smooth unit sphere "smooth" (the target, 96 x 48) and, around it, the
// bumpy sphere "bumpy" (the source, 256 x 128), baked into world-space
// normals at 64 x 32 over the target's UVs.
struct Transfer {
    explicit Transfer(float ranges) : grey(kx::Color(0.5f, 0.5f, 0.5f, 1)), material("grey", &grey, nullptr, nullptr) {
        add(nimbal::makeLatLongSphere("smooth", 96, 48, [](double, double) { return 1.0; }, &material));
        add(nimbal::makeLatLongSphere("bumpy", 256, 128, bumpyRadius, &material));
        kx::Mtx4<float> cameraToWorld;
        cameraToWorld.setTranslation(0.0f, 0.0f, 5.0f);
        scene.addCamera(std::make_unique<kx::PerspectiveCamera>("persp", cameraToWorld, kx::CameraEnvironment(), 0.6f,
                                                                0.45f, fetest::V2(0, 0), kx::Camera::kDofNone, 0,
                                                                1.0f, 1.0f));
        frameSettings.resolution.set(kx::Vec2<int>(kWidth, kHeight));
        frameSettings.regionTopRight.set(kx::Vec2<int>(kWidth, kHeight));
        frameSettings.renderThreads.set(2u);
        frameSettings.tileSize.set(kx::Vec2<int>(16, 16));
        frameSettings.premultiply.set(true);
        aaSettings.samplingMode.set(2);
        bake.edgeDilation.set(0);
        bake.bilinearFilter.set(false);
        // One value serves both directions. The bumps lie partly outside and partly inside the
        // smooth sphere, so the source has to be found on either side.
        transferSettings.frontRange.set(ranges);
        transferSettings.backRange.set(ranges);
        // Filled from the inside out: the source "bumpy" goes into the target "smooth", the target
        // into the texture, and the texture into the settings.
        kx::SurfaceTransferTarget target;
        target.target.set("smooth");
        target.name.set("smooth");
        target.sourceSurfaces.addClone(kx::KXCType<std::string>("element", "bumpy"));
        kx::SurfaceTransferTexture texture;
        texture.textureName.set("smoothNormals");
        texture.targetSurfaces.addClone(target);
        transferSettings.targets.addClone(texture);
        // The name given here is also the name of the layer that the tests read back from the
        // frame.
        outputs.addPass("tpNormals", std::make_unique<kx::NormalsPass>(kx::kNormalsWorldSpace, false, false,
                                                                       kx::kFlipDefault, nullptr, registry));
    }
    void add(std::unique_ptr<kx::Shape> shape) {
        // Both the name and the instance need the shape after the scene has taken it over.
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::make_unique<kx::Instance>(raw->name, kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()),
                          {}, 2);
    }

    kx::FrontEndStatus run() {
        frontEnd = std::make_unique<kx::HLSTRender>(kx::RenderRequest{.scene = &scene,
                                                                      .frameSettings = &frameSettings,
                                                                      .aaSettings = &aaSettings,
                                                                      .giSettings = &giSettings,
                                                                      .io = &io,
                                                                      .observer = &observer,
                                                                      .statistics = &statistics,
                                                                      .extraDataRegistry = &registry,
                                                                      .services = engine.services()},
                                                    bake, transferSettings);
        // Returns before anything is selected if the outputs are refused, so the checks below run
        // only on a front end that accepted them.
        if (frontEnd->setOutputs(&outputs) != kx::kFrontEndDone) return kx::kFrontEndError;
        frontEnd->beginOutputs();
        // Pass and target have to be selected, in this order, before render. The setup holds one
        // of each, so a single call is enough for both.
        EXPECT_NE(frontEnd->nextOutput(), nullptr);
        std::string name;
        EXPECT_TRUE(frontEnd->nextTarget(name));
        EXPECT_TRUE(frontEnd->isTransferMode());
        return frontEnd->render(frame);
    }

    // The baked normal of texel (x, y), decoded.
    [[nodiscard]] kx::Vec3<double> normal(const std::vector<kx::Color>& texels, int x, int y) const {
        // Texels lie row by row: (3, 2) is at 2 * 64 + 3 = 131.
        const kx::Color& c = texels[static_cast<size_t>(y * kWidth + x)];
        // Undoes the mapping of [-1, 1] to colours in [0, 1]: 0.5 becomes 0 and 1 becomes 1. The
        // vector is normalised afterwards because a mean of unit normals is shorter than 1.
        kx::Vec3<double> n(2.0 * c.r - 1.0, 2.0 * c.g - 1.0, 2.0 * c.b - 1.0);
        return n * (1.0 / n.length());
    }

    const kx::RenderServices engine{};
    fetest::DiffuseShader grey;
    kx::MaterialInterface material;
    kx::Scene scene;
    kx::FrameSettings frameSettings;
    kx::AASettings aaSettings;
    kx::GISettings giSettings;
    kx::TextureBakeSettings bake;
    kx::SurfaceTransferSettings transferSettings;
    fetest::TestIO io;
    fetest::WaitingObserver observer{io};
    kx::IntersectionExtraDataHandler registry;
    RunStatistics statistics{"Bake"};
    kx::RenderPassTable outputs;
    kx::Frame frame{kx::Vec2<int>(kWidth, kHeight)};
    // Declared last and so destroyed first, while the scene, settings, io and registry that its
    // request points to still exist.
    std::unique_ptr<kx::HLSTRender> frontEnd;
};

double degrees(const kx::Vec3<double>& a, const kx::Vec3<double>& b) {
    // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN;
    // the clamp prevents that.
    return std::acos(std::clamp(a.dot(b), -1.0, 1.0)) * 180.0 / kPi;
}

// Away from the poles, where the target's triangles collapse.
template <typename F>
void forEachTexel(F&& body) {
    // Leaves out four rows at each end. The first row used is centred at 4.5 / 32 of 180 degrees,
    // about 25.3 from the pole, and 24 rows of 64 give 1536 texels.
    for (int y = 4; y < kHeight - 4; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // The half puts the angle at the centre of the texel instead of at its edge.
            const double theta = kPi * (y + 0.5) / kHeight;
            const double phi = 2.0 * kPi * (x + 0.5) / kWidth;
            body(x, y, theta, phi);
        }
    }
}

TEST(SurfaceTransfer, BakedNormalsOfTheSmoothSphereRecoverTheBumps) {
    // A range of 100 is far more than the 0.05 that separates the two surfaces at most.
    Transfer transfer(100.0f);
    ASSERT_EQ(transfer.run(), kx::kFrontEndDone);
    EXPECT_EQ(transfer.frontEnd->getExcludedTargets().count("smooth"), 1u);
    // The read writes through a bare pointer, so the buffer must already hold the whole region, 64
    // * 32 = 2048 colours.
    std::vector<kx::Color> texels(kWidth * kHeight);
    ASSERT_TRUE(transfer.frame.readColorRegion("tpNormals", kx::Region{0, 0, kWidth, kHeight, true}, texels.data(), -1));
    // Tolerance: the source's facets, the texel-to-angle placement and the
    // texel being the filtered mean of its corner samples keep each baked
    // normal within 0.5 degrees of the bumpy surface's (measured: about 0.11
    // on average), while the bumps tilt it up to about 11 degrees off the
    // radius.
    double worst = 0, meanError = 0, tilt = 0;
    int count = 0;
    forEachTexel([&](int x, int y, double theta, double phi) {
        const kx::Vec3<double> baked = transfer.normal(texels, x, y);
        worst = std::max(worst, degrees(baked, bumpyNormal(theta, phi)));
        meanError += degrees(baked, bumpyNormal(theta, phi));
        // This is the smooth sphere's own normal, the result to expect if the source had been
        // missed.
        const kx::Vec3<double> radial(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
        tilt = std::max(tilt, degrees(baked, radial));
        ++count;
    });
    EXPECT_LT(worst, 0.5);
    EXPECT_LT(meanError / count, 0.15);
    // Makes sure that bumps were really baked. At the equator the radius changes by up to 0.05 * 4
    // = 0.2 per radian, which tilts the normal by atan(0.2), about 11.3 degrees; the smooth
    // sphere's normals would stay near 0.
    EXPECT_GT(tilt, 8.0);
}

TEST(SurfaceTransfer, WithoutASourceInRangeTheTargetIsBaked) {
    // Ranges of 0 cast no ray: the "Target" mismatch mode bakes the smooth
    // sphere's own, radial normals.
    Transfer transfer(0.0f);
    ASSERT_EQ(transfer.run(), kx::kFrontEndDone);
    std::vector<kx::Color> texels(kWidth * kHeight);
    ASSERT_TRUE(transfer.frame.readColorRegion("tpNormals", kx::Region{0, 0, kWidth, kHeight, true}, texels.data(), -1));
    double worst = 0;
    forEachTexel([&](int x, int y, double theta, double phi) {
        const kx::Vec3<double> radial(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
        worst = std::max(worst, degrees(transfer.normal(texels, x, y), radial));
    });
    // The bumps would tilt normals by up to about 11 degrees, so this limit clearly tells the two
    // spheres apart.
    EXPECT_LT(worst, 1.5);
}

TEST(SurfaceTransfer, PreferFrontFollowsTheSelectionMode) {
    kx::RayHit none;
    // A negative distance marks a miss. It must not count as the nearer hit, although -1 is less
    // than 1.
    none.distance = -1.0f;
    kx::RayHit nearHit;
    nearHit.distance = 1.0f;
    kx::RayHit farHit;
    farHit.distance = 2.0f;
    // Back comes before front, in the order in which preferFront takes its arguments.
    struct Case {
        const kx::RayHit* back;
        const kx::RayHit* front;
        int mode;
        bool frontWins;
    };
    const kx::Vec3<float> up(0, 0, 1);
    // In mode 0 the nearer hit wins: back at 2 and front at 1 gives the front. If one side missed,
    // the other is taken whatever its distance. The pair that gives the front in modes 0 and 2
    // gives the back in mode 7.
    const Case cases[] = {
        {&farHit, &nearHit, 0, true},  {&nearHit, &farHit, 0, false}, {&nearHit, &nearHit, 0, false}, // ties: back
        {&nearHit, &none, 0, false},   {&none, &farHit, 0, true},     {&farHit, &nearHit, 2, true},
        {&farHit, &nearHit, 7, false}, // an unknown mode never takes the front
    };
    for (const Case& c : cases)
        EXPECT_EQ(kx::STBakeSampleGenerator::preferFront(*c.back, *c.front, up, c.mode), c.frontWins) << c.mode;
}

} // namespace

// Camera renders with final gather and the irradiance cache on, through the
// render front-end: a furnace with a known answer, and the same image on
// one and on four render threads.
#include "frontend/HLRenderRender.h"

#include "frame/Frame.h"
#include "frontend/RenderServices.h"
#include "frontend/RunStatistics.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"

#include "FrontEndTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using fetest::V2;
using fetest::V3;

constexpr float kPi = 3.14159265f;

// The same colour on every ray: an emitter whose light does not depend on
// where it comes from.
class EmitterShader final : public kx::SurfaceShaderInterface {
public:
    explicit EmitterShader(const kx::Color& emission)
        : SurfaceShaderInterface("emitter", std::make_unique<kx::ShadingSampleInterface>()), emission(emission) {
        opaque = true;
    }
    void shade(kx::ShaderContext& context, kx::Color& out) const override {
        // Camera rays see the indirect irradiance arriving at the wall,
        // gather rays the wall's constant radiance.
        if (context.ray && context.ray->type == kx::RayFinalGather) {
            out = emission;
            return;
        }
        if (!showIrradiance) {
            out = emission;
            return;
        }
        const V3 e = context.getIndirectIrradiance();
        out = kx::Color(e.x, e.y, e.z, 1.0f);
    }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }

    kx::Color emission;
    bool showIrradiance = true;
};

// A quad through four corners in order; its normal follows the winding.
std::unique_ptr<kx::Shape> makeQuad(const std::string& name, const V3 (&corners)[4], kx::MaterialInterface* material) {
    const V3 normal = vec3Normalized(vec3Cross(corners[1] - corners[0], corners[2] - corners[0]));
    auto list = std::make_unique<kx::VertexList>(4, 1);
    for (uint64_t i = 0; i < 4; ++i) {
        list->setVertex(i, corners[i], normal);
        list->setUVTangent(i, 0, V2(static_cast<float>(i & 1), static_cast<float>(i >> 1)), V3(1, 0, 0),
                           V3(0, 1, 0));
    }
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    kx::MaterialInterface* const materials[] = {material, material};
    return kx::Shape::createTriangles(name, std::move(list), indices, materials);
}

// One run of the render protocol with every GI prepass.
class FinalGatherRender : public ::testing::Test {
protected:
    FinalGatherRender() {
        giSettings.enableGI.set(true);
        giSettings.primaryIntegrator.set(kx::LightIntegratorFinalGather);
        giSettings.secondaryIntegrator.set(kx::LightIntegratorNone);
        giSettings.fgUseCache.set(kx::FinalGatherCacheIrradiance);
        giSettings.fgRays.set(256u);
        // The stand-in shaders' samples report no diffuse colour, which
        // would keep every hit out of the prepass.
        giSettings.ignoreNonDiffuse.set(false);
        frameSettings.resolution.set(kx::Vec2<int>(kWidth, kHeight));
        frameSettings.regionTopRight.set(kx::Vec2<int>(kWidth, kHeight));
        frameSettings.renderThreads.set(2u);
        frameSettings.premultiply.set(true);
    }

    void addShape(std::unique_ptr<kx::Shape> shape) {
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::make_unique<kx::Instance>(raw->getName(), kx::Mtx4<float>(), raw, nullptr,
                                                         kx::RenderStats()),
                          {}, 2);
    }
    void addCamera(const kx::Mtx4<float>& cameraToWorld) {
        scene.addCamera(std::make_unique<kx::PerspectiveCamera>("persp", cameraToWorld, kx::CameraEnvironment(), 0.6f,
                                                                0.45f, V2(0, 0), kx::Camera::kDofNone, 0, 1.0f, 1.0f));
    }

    // Renders the beauty layer into a new frame; the output the run printed
    // goes to `printed`.
    std::unique_ptr<kx::Frame> render(std::string& printed) {
        auto frame = std::make_unique<kx::Frame>(kx::Vec2<int>(kWidth, kHeight));
        testing::internal::CaptureStdout();
        {
            fetest::TestIO io;
            RunStatistics statistics("Render");
            kx::RenderPassTable outputs;
            EXPECT_NE(outputs.getPass("beauty"), nullptr);
            kx::HLRenderRender frontEnd({.scene = &scene,
                                         .frameSettings = &frameSettings,
                                         .aaSettings = &aaSettings,
                                         .giSettings = &giSettings,
                                         .io = &io,
                                         .statistics = &statistics,
                                         .services = engine.services()});
            EXPECT_EQ(frontEnd.setOutputs(&outputs), kx::kFrontEndDone);
            frontEnd.resetPrepasses();
            std::string target;
            int prepasses = 0;
            while (frontEnd.nextPrepass()) {
                ++prepasses;
                while (frontEnd.nextTarget(target)) {
                    EXPECT_EQ(frontEnd.runPrepass(*frame), kx::kFrontEndDone);
                    io.clearDone();
                }
                EXPECT_EQ(frontEnd.runPrepassFinalize(), kx::kFrontEndDone);
                io.clearDone();
            }
            EXPECT_EQ(prepasses, 1) << "the irradiance cache's frame prepass";
            EXPECT_EQ(frontEnd.reportGI(), kx::kFrontEndDone);
            frontEnd.beginOutputs();
            EXPECT_NE(frontEnd.nextOutput(), nullptr);
            EXPECT_TRUE(frontEnd.nextTarget(target));
            EXPECT_EQ(frontEnd.render(*frame), kx::kFrontEndDone);
            statistics.print();
        }
        printed = testing::internal::GetCapturedStdout();
        return frame;
    }

    static std::vector<kx::Color> pixels(kx::Frame& frame) {
        std::vector<kx::Color> colours(static_cast<size_t>(kWidth * kHeight));
        frame.readColorRegion("beauty", kx::Region{0, 0, kWidth, kHeight, true}, colours.data(), -1);
        return colours;
    }

    static constexpr int kWidth = 32;
    static constexpr int kHeight = 24;
    const kx::RenderServices engine{};
    kx::Scene scene;
    kx::FrameSettings frameSettings;
    kx::AASettings aaSettings;
    kx::GISettings giSettings;
};

// A camera inside a closed box whose walls all leave radiance L: every
// wall point receives the irradiance pi L. The gather is cosine-weighted and
// the radiance uniform, so the answer is exact but for float rounding; the
// tolerance (0.1 %) also covers the interpolation weights.
TEST_F(FinalGatherRender, ClosedUniformBoxGivesPiTimesItsRadiance) {
    EmitterShader walls(kx::Color(0.6f, 0.3f, 0.15f, 1.0f));
    kx::MaterialInterface material("walls", &walls, nullptr, nullptr);
    const float h = 2.0f;
    const V3 c[8] = {V3(-h, -h, -h), V3(h, -h, -h), V3(h, h, -h), V3(-h, h, -h),
                     V3(-h, -h, h),  V3(h, -h, h),  V3(h, h, h),  V3(-h, h, h)};
    // Each face wound so that its normal points into the box.
    const V3 faces[6][4] = {{c[0], c[1], c[2], c[3]}, {c[4], c[7], c[6], c[5]}, {c[0], c[3], c[7], c[4]},
                            {c[1], c[5], c[6], c[2]}, {c[0], c[4], c[5], c[1]}, {c[3], c[2], c[6], c[7]}};
    for (int i = 0; i < 6; ++i) addShape(makeQuad("wall" + std::to_string(i), faces[i], &material));
    addCamera(kx::Mtx4<float>());

    std::string printed;
    const std::unique_ptr<kx::Frame> frame = render(printed);
    EXPECT_EQ(printed.find("is not available"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Primary Integrator Points"), std::string::npos) << printed;
    for (const kx::Color& p : pixels(*frame)) {
        EXPECT_NEAR(p.r, kPi * 0.6f, 1e-3f * kPi * 0.6f);
        EXPECT_NEAR(p.g, kPi * 0.3f, 1e-3f * kPi * 0.3f);
        EXPECT_NEAR(p.b, kPi * 0.15f, 1e-3f * kPi * 0.15f);
    }
}

// A grey floor lit by the default light with a red emitting card above it:
// the floor picks up red light, and the image is the same whatever the
// number of render threads.
TEST_F(FinalGatherRender, IndirectLightIsTheSameOnOneAndFourThreads) {
    fetest::DiffuseShader grey(kx::Color(0.5f, 0.5f, 0.5f, 1.0f));
    EmitterShader red(kx::Color(2.0f, 0.3f, 0.3f, 1.0f));
    red.showIrradiance = false;
    kx::MaterialInterface greyMaterial("grey", &grey, nullptr, nullptr);
    kx::MaterialInterface redMaterial("red", &red, nullptr, nullptr);
    addShape(fetest::makeSquare("floor", 1.0f, 0.0f, &greyMaterial));
    addShape(fetest::makeSquare("card", 0.25f, 0.4f, &redMaterial));
    kx::Mtx4<float> cameraToWorld;
    cameraToWorld.setTranslation(0.0f, 0.0f, 5.0f);
    addCamera(cameraToWorld);
    kx::addBuiltInLights(scene, true, true, cameraToWorld);
    scene.prepareLights();

    std::string printed;
    frameSettings.renderThreads.set(1u);
    const std::vector<kx::Color> one = pixels(*render(printed));
    frameSettings.renderThreads.set(4u);
    const std::vector<kx::Color> four = pixels(*render(printed));
    ASSERT_EQ(one.size(), four.size());
    int differing = 0;
    for (size_t i = 0; i < one.size(); ++i)
        differing += one[i].r != four[i].r || one[i].g != four[i].g || one[i].b != four[i].b ? 1 : 0;
    EXPECT_EQ(differing, 0);

    // Just beside the card's image, on the floor.
    const kx::Color beside = one[static_cast<size_t>(12 * kWidth + 21)];
    EXPECT_GT(beside.r, 1.05f * beside.g) << "red light from the card reaches the floor";
    EXPECT_GT(beside.g, 0.0f);
}

} // namespace

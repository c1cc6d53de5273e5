// The rules the four front-ends share through their engine, checked for each
// kind on one small scene: the camera a kind needs, the output walk, the
// status of a cancelled step, the run's timers and its ray counts.
#include "frontend/HLPointCloudBakeRender.h"
#include "frontend/HLRenderRender.h"
#include "frontend/HLSTRender.h"
#include "frontend/HLVertexTransferRender.h"

#include "frame/Frame.h"
#include "frontend/RenderServices.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/IrradianceCacheLiOld.h"
#include "gi/IrradianceCacheOld.h"
#include "gi/RadianceCacheLiOld.h"
#include "lights/BuiltInLights.h"
#include "pointcloud/PointCloud.h"
#include "pointcloud/PointSample.h"
#include "scene/MaterialConverterInterface.h"
#include "shading/RenderPassTable.h"

#include "FrontEndTestSupport.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::captureOutput;
using testsupport::countOf;

enum class Kind { Camera, Texture, Vertex, PointCloud };

std::string kindName(const testing::TestParamInfo<Kind>& info) {
    switch (info.param) {
    case Kind::Camera: return "CameraRender";
    case Kind::Texture: return "TextureBake";
    case Kind::Vertex: return "VertexBake";
    case Kind::PointCloud: return "PointCloudBake";
    }
    return "Unknown";
}

class DummyMaterials final : public kx::MaterialConverterInterface {
public:
    explicit DummyMaterials(kx::MaterialInterface* material) : material(material) {}
    kx::MaterialInterface* getMaterial(const std::string& name) override {
        return name == "KXDUMMYMATERIAL" ? material : nullptr;
    }
    kx::MaterialInterface* material;
};

// The camera scene of the front-end tests, its "card" the target of the
// texture and vertex bakes, and a row of points as the point-cloud bake's
// input; one output, "beauty".
struct EngineRun {
    EngineRun(Kind kind, bool withCamera)
        : kind(kind), world(withCamera), materials(&world.greyMaterial), input(1) {
        world.scene.setMaterialConverter(&materials);
        world.frameSettings.cameraName.set("persp");
        world.frameSettings.resolution.set(kx::Vec2<int>(16, 16));
        world.frameSettings.regionTopRight.set(kx::Vec2<int>(16, 16));
        outputs.addPass("beauty", std::make_unique<kx::NullRenderPass>());
        kx::SurfaceTransferTarget entry;
        entry.target.set("card");
        entry.name.set("card");
        kx::SurfaceTransferTexture texture;
        texture.textureName.set("cardTexture");
        texture.targetSurfaces.addClone(entry);
        transfer.targets.addClone(texture);
        kx::PCBakeTarget target;
        target.input.set("points");
        pointSettings.targets.addClone(target);
        const float zero = 0.0f;
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(input.addPoint(fetest::V3(-0.2f + 0.05f * static_cast<float>(i), 0.0f, 0.0f), i,
                                       fetest::V3(0, 0, 1), &zero));
    }

    [[nodiscard]] kx::RenderRequest request() {
        return {.scene = &world.scene,
                .frameSettings = &world.frameSettings,
                .aaSettings = &world.aaSettings,
                .giSettings = &world.giSettings,
                .outputs = &outputs,
                .io = &io,
                .observer = &observer,
                .statistics = &statistics,
                .services = services.services(),
                .integrators = services.integrators()};
    }

    void make() {
        switch (kind) {
        case Kind::Camera: camera = std::make_unique<kx::HLRenderRender>(request()); break;
        case Kind::Texture: texture = std::make_unique<kx::HLSTRender>(request(), bake, transfer); break;
        case Kind::Vertex: vertex = std::make_unique<kx::HLVertexTransferRender>(request(), vertexSettings, transfer); break;
        case Kind::PointCloud: points = std::make_unique<kx::HLPointCloudBakeRender>(request(), pointSettings); break;
        }
    }
    kx::HLRenderInterface& frontEnd() {
        if (camera) return *camera;
        if (texture) return *texture;
        if (vertex) return *vertex;
        return *points;
    }
    // The whole protocol through the kind's driver.
    kx::FrontEndStatus run() {
        if (camera) return runRequest(*camera, frame);
        if (texture) return runRequest(*texture, frame, {}, {.clearBeforePrepass = true});
        if (vertex) return runRequest(*vertex, kx::CloudResult{});
        return runRequest(*points, [this](const std::string&) { return &input; }, kx::CloudResult{});
    }
    // One render of whatever is current.
    kx::FrontEndStatus render() {
        kx::FloatArrayPointCloud cloud(4);
        if (camera) return camera->render(frame);
        if (texture) return texture->render(frame);
        if (vertex) return vertex->render(cloud);
        return points->render(input, cloud);
    }

    Kind kind;
    const kx::RenderServices services;
    fetest::CameraScene world;
    DummyMaterials materials;
    kx::FloatArrayPointCloud input;
    kx::TextureBakeSettings bake;
    kx::SurfaceTransferSettings transfer;
    kx::VertexBakeSettings vertexSettings;
    kx::PointCloudBakeSettings pointSettings;
    fetest::TestIO io;
    fetest::WaitingObserver observer{io};
    RunStatistics statistics{"Run"};
    kx::RenderPassTable outputs;
    kx::Frame frame{kx::Vec2<int>(16, 16)};
    std::unique_ptr<kx::HLRenderRender> camera;
    std::unique_ptr<kx::HLSTRender> texture;
    std::unique_ptr<kx::HLVertexTransferRender> vertex;
    std::unique_ptr<kx::HLPointCloudBakeRender> points;
};

class EachFrontEnd : public testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, EachFrontEnd,
                         testing::Values(Kind::Camera, Kind::Texture, Kind::Vertex, Kind::PointCloud), kindName);

// The point-cloud bake shades points without a camera; the others cannot
// run without one, and say so once, in the same words, with status 2.
TEST_P(EachFrontEnd, MissingCameraIsOneErrorWhereTheKindNeedsOne) {
    EngineRun run(GetParam(), false);
    kx::FrontEndStatus status = kx::kFrontEndDone;
    const std::string printed = captureOutput([&] {
        run.make();
        status = run.run();
    });
    const bool needsCamera = GetParam() != Kind::PointCloud;
    EXPECT_EQ(status, needsCamera ? kx::kFrontEndError : kx::kFrontEndDone) << printed;
    EXPECT_EQ(countOf(printed, "[ERROR]    camera persp not found in scene"), needsCamera ? 1 : 0) << printed;
}

// Once the outputs are walked, nothing is current: a render then fails
// instead of rendering the last output again.
TEST_P(EachFrontEnd, RenderPastTheLastOutputFails) {
    EngineRun run(GetParam(), true);
    run.make();
    kx::HLRenderInterface& frontEnd = run.frontEnd();
    ASSERT_EQ(frontEnd.setOutputs(&run.outputs), kx::kFrontEndDone);
    frontEnd.beginOutputs();
    std::string target;
    ASSERT_NE(frontEnd.nextOutput(), nullptr);
    ASSERT_TRUE(frontEnd.nextTarget(target));
    EXPECT_EQ(frontEnd.nextOutput(), nullptr);
    kx::FrontEndStatus status = kx::kFrontEndDone;
    const std::string printed = captureOutput([&] { status = run.render(); });
    EXPECT_EQ(status, kx::kFrontEndError);
    EXPECT_NE(printed.find("Render called without a current output"), std::string::npos) << printed;
}

// A step the user stopped is status 1 in every kind, so every driver stops
// the protocol there and reports success.
TEST_P(EachFrontEnd, StoppedRenderIsStatusOne) {
    EngineRun run(GetParam(), true);
    run.make();
    run.io.aborted = true;
    EXPECT_EQ(run.run(), kx::kFrontEndStopped);
}

// After the run nothing goes on timing: a pass holds its own time, not what
// the driver does before it prints the report.
TEST_P(EachFrontEnd, EveryTimerStopsWithTheRun) {
    EngineRun run(GetParam(), true);
    run.make();
    ASSERT_EQ(run.run(), kx::kFrontEndDone);
    std::vector<const RunStatisticsEntry*> open;
    std::vector<const RunStatisticsEntry*> stack{&run.statistics};
    while (!stack.empty()) {
        const RunStatisticsEntry* entry = stack.back();
        stack.pop_back();
        if (entry->isTiming()) open.push_back(entry);
        for (const auto& child : entry->getChildren()) stack.push_back(child.get());
    }
    for (const RunStatisticsEntry* entry : open) ADD_FAILURE() << entry->getName() << " still timing";
    ASSERT_FALSE(run.statistics.getChildren().empty());
}

// With final gather and its cache, every context's rays end in the run's
// statistics, which the driver prints as every host command does.
TEST_P(EachFrontEnd, NoRayCountIsLost) {
    const std::string printed = captureOutput([] {
        EngineRun run(GetParam(), true);
        run.world.giSettings.enableGI.set(true);
        run.world.giSettings.primaryIntegrator.set(kx::LightIntegratorFinalGather);
        run.world.giSettings.fgUseCache.set(kx::FinalGatherCacheIrradiance);
        run.world.giSettings.fgRays.set(16u);
        run.make();
        EXPECT_EQ(run.run(), kx::kFrontEndDone);
        run.statistics.print();
    });
    EXPECT_EQ(printed.find("was lost"), std::string::npos) << printed;
}

// The names of the commands recorded under every target of every pass
// named `pass`.
std::vector<std::string> commandsOfPass(const RunStatistics& statistics, const std::string& pass) {
    std::vector<std::string> names;
    for (const auto& entry : statistics.getChildren()) {
        if (entry->getName() != pass) continue;
        for (const auto& target : entry->getChildren())
            for (const auto& command : target->getChildren()) names.push_back(command->getName());
    }
    return names;
}

// The legacy caches prepass the bake points themselves, through the bake
// commands the engine hands its GI handler: their samples are made at the
// targets before the bake reads them.
TEST(CachePrepasses, TheLegacyCachesAreFilledAtTheBakePoints) {
    struct Case {
        kx::FinalGatherCacheType cache;
        const char* prefix;
    };
    for (const Case c : {Case{kx::FinalGatherCacheIrradiance, "Irradiance Cache Prepass"},
                         Case{kx::FinalGatherCacheRadianceSH, "Radiance Cache Prepass"}}) {
        for (const Kind kind : {Kind::Vertex, Kind::PointCloud}) {
            EngineRun run(kind, true);
            kx::GISettings& gi = run.world.giSettings;
            gi.enableGI.set(true);
            gi.primaryIntegrator.set(kx::LightIntegratorFinalGather);
            gi.secondaryIntegrator.set(kx::LightIntegratorNone);
            gi.fgUseCache.set(c.cache);
            gi.fgUseLegacy.set(true);
            gi.ignoreNonDiffuse.set(false); // the test shader has no albedo to read
            gi.fgRays.set(16u);
            const std::string printed = captureOutput([&] {
                run.make();
                EXPECT_EQ(run.run(), kx::kFrontEndDone);
            });
            const std::string name =
                std::string(c.prefix) + (kind == Kind::Vertex ? " (Vertex)" : " (Point Cloud)");
            EXPECT_EQ(commandsOfPass(run.statistics, "GI Prepass"), std::vector<std::string>{name}) << printed;
            // The radiance cache keeps no sample where the albedo is black,
            // as the test shader's reads; the irradiance cache is told not
            // to look.
            const kx::LightIntegrator* primary = run.frontEnd().getEngine().getGIHandler().getPrimary();
            if (const auto* irradiance = dynamic_cast<const kx::IrradianceCacheLiOld*>(primary)) {
                ASSERT_GT(irradiance->getLevelCount(), 0u);
                EXPECT_GT(irradiance->getLevel(0).getSampleCount(), 0u) << name;
            } else {
                EXPECT_NE(dynamic_cast<const kx::RadianceCacheLiOld*>(primary), nullptr) << name;
            }
        }
    }
}

// A quad of four host vertices: `origin`, then along `u`, `u` + `v`, `v`.
std::unique_ptr<kx::Shape> makeQuad(const std::string& name, const fetest::V3& origin, const fetest::V3& u,
                                    const fetest::V3& v, kx::MaterialInterface* material) {
    auto list = std::make_unique<kx::VertexList>(4, 1, 4);
    fetest::V3 normal = vec3Cross(u, v);
    normal = normal * (1.0f / normal.length());
    const fetest::V3 corners[4] = {origin, origin + u, origin + u + v, origin + v};
    for (uint64_t i = 0; i < 4; ++i) {
        list->setVertex(i, corners[i], normal);
        list->setSourceVertex(i, static_cast<int32_t>(i));
    }
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    kx::MaterialInterface* const materials[] = {material, material};
    return kx::Shape::createTriangles(name, std::move(list), indices, materials);
}

// The summed red of the baked vertices of a wall standing beside a white
// floor, under the default light straight from above, which reaches the
// floor and not the wall; with `finalGather`, final gather with the
// irradiance cache, as the main job renders.
float bakedWall(bool finalGather) {
    fetest::DiffuseShader white(kx::Color(1, 1, 1, 1), true);
    fetest::DiffuseShader grey(kx::Color(0.5f, 0.5f, 0.5f, 1), true);
    kx::MaterialInterface floorMaterial("floor", &white, nullptr, nullptr);
    kx::MaterialInterface wallMaterial("wall", &grey, nullptr, nullptr);
    kx::Scene scene;
    std::unique_ptr<kx::Shape> quads[] = {
        makeQuad("floor", fetest::V3(0, -1, 0), fetest::V3(2, 0, 0), fetest::V3(0, 2, 0), &floorMaterial),
        makeQuad("wall", fetest::V3(0, -1, 0), fetest::V3(0, 2, 0), fetest::V3(0, 0, 1), &wallMaterial)};
    for (std::unique_ptr<kx::Shape>& shape : quads) {
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::make_unique<kx::Instance>(raw->name, kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()),
                          {}, 2);
    }
    kx::Mtx4<float> cameraToWorld;
    cameraToWorld.setTranslation(1.0f, 0.0f, 5.0f);
    scene.addCamera(std::make_unique<kx::PerspectiveCamera>("persp", cameraToWorld, kx::CameraEnvironment(), 0.6f,
                                                            0.45f, fetest::V2(0, 0), kx::Camera::kDofNone, 0, 1.0f,
                                                            1.0f));
    kx::addBuiltInLights(scene, true, finalGather, cameraToWorld);
    scene.prepareLights();

    kx::GISettings gi;
    gi.enableGI.set(finalGather);
    gi.primaryIntegrator.set(kx::LightIntegratorFinalGather);
    gi.secondaryIntegrator.set(kx::LightIntegratorNone);
    gi.fgUseCache.set(kx::FinalGatherCacheIrradiance);
    gi.fgRays.set(64u);
    kx::VertexBakeSettings vertexSettings;
    vertexSettings.vertexBakeSamplingOptions.Type.set(kx::VertexSamplingPerVertex);
    kx::SurfaceTransferSettings transfer;
    kx::SurfaceTransferTarget entry;
    entry.target.set("wall");
    entry.name.set("wall");
    kx::SurfaceTransferTexture texture;
    texture.textureName.set("wall");
    texture.targetSurfaces.addClone(entry);
    transfer.targets.addClone(texture);
    kx::RenderPassTable outputs;
    EXPECT_NE(outputs.getPass("beauty"), nullptr);
    const kx::RenderServices services;
    fetest::TestIO io;
    float red = 0.0f;
    int rows = 0;
    const std::string printed = captureOutput([&] {
        kx::HLVertexTransferRender frontEnd({.scene = &scene,
                                             .giSettings = &gi,
                                             .camera = "persp",
                                             .threads = 2,
                                             .outputs = &outputs,
                                             .io = &io,
                                             .services = services.services(),
                                             .integrators = services.integrators()},
                                            vertexSettings, transfer);
        EXPECT_EQ(runRequest(frontEnd,
                             [&](const kx::RenderPass&, const std::string&, kx::FloatArrayPointCloud& cloud) {
                                 for (const kx::PointSample* p : cloud.getSamples()) {
                                     red += static_cast<const kx::FloatArrayPointSample&>(*p).values[0];
                                     ++rows;
                                 }
                                 return kx::kFrontEndDone;
                             }),
                  kx::kFrontEndDone);
    });
    EXPECT_EQ(rows, 4) << printed;
    return red;
}

// Final gather works in a vertex bake: the floor's bounced light reaches the
// wall's vertices, which the light itself does not.
TEST(VertexBakeWithFinalGather, TheWallGetsTheFloorsBouncedLight) {
    const float direct = bakedWall(false);
    const float gathered = bakedWall(true);
    EXPECT_LT(direct, 1e-3f);
    EXPECT_GT(gathered, 0.05f) << "direct " << direct;
}

} // namespace

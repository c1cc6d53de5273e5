// A small photon scene for the photon tests: a grey diffuse square that
// casts and receives GI, a default photon shader on its material, lights
// that carry photon emitters, the acceleration grid, a GI handler with the
// photon factory, and a progress channel that can be stopped.
#pragma once

#include "config/ADSSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "core/Matrix.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "gi/GlobalIlluminationHandler.h"
#include "lights/DefaultLight.h"
#include "lights/PhotonEmitter.h"
#include "photon/DefaultPhotonShader.h"
#include "photon/PhotonIntegratorFactory.h"
#include "raytrace/CompleteGrid.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "scene/Instance.h"
#include "scene/motion/GatherEventHandler.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"
#include "support/CapturedOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace phtest {

using V3 = kx::Vec3<float>;

using testsupport::captureOutput;
using testsupport::countOf;

// A file name under the test's temporary folder, removed with the object.
struct TempFile {
    // The process id keeps test processes that run at once apart.
    explicit TempFile(const std::string& leaf)
        : path(testing::TempDir() + std::to_string(::getpid()) + "-" + leaf) {
        std::remove(path.c_str());
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

// Records labels and progress; stops at the first progress report when
// abortOnProgress is set.
class TestIO final : public kx::RenderIOInterface {
public:
    bool isAborted() override { return aborted.load(); }
    bool isDone() override { return false; }
    void setLabel(const std::string& title) override {
        std::lock_guard<std::mutex> guard(mutex);
        labels.push_back(title);
    }
    void beginProgress() override { ++spans; }
    void endProgress() override {}
    void setProgress(float value) override {
        std::lock_guard<std::mutex> guard(mutex);
        progress.push_back(value);
        if (abortOnProgress) aborted = true;
    }
    void abort() override { aborted = true; }
    void setDone() override {}
    void clearDone() override {}

    std::atomic<bool> aborted{false};
    bool abortOnProgress = false;
    int spans = 0;
    std::mutex mutex;
    std::vector<std::string> labels;
    std::vector<float> progress;
};

// A material's colours as plain values; the normal is the hit's.
class PlainSample final : public kx::ShadingSampleInterface {
public:
    PlainSample() : kx::ShadingSampleInterface(kx::ShaderContext::readShadingNormal) {}
    kx::Color diffuseColor(kx::ShaderContext&) const override { return diffuse; }
    kx::Color specularReflectance(kx::ShaderContext&) const override { return specular; }
    kx::Color transparency(kx::ShaderContext&) const override { return transmission; }
    bool isSpecularReflectanceConstant() const override { return specularConstant; }
    bool isTransparencyConstant() const override { return true; }
    float refractiveIndex(kx::ShaderContext&) const override { return ior; }

    kx::Color diffuse{0.5f, 0.5f, 0.5f, 1.0f};
    kx::Color specular{0, 0, 0, 1};
    kx::Color transmission{0, 0, 0, 0};
    bool specularConstant = true;
    float ior = 1.5f;
};

class PlainShader final : public kx::SurfaceShaderInterface {
public:
    PlainShader() : kx::SurfaceShaderInterface("plain", std::make_unique<PlainSample>()) {}
    void shade(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(); }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(); }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = kx::Color(); }
    [[nodiscard]] PlainSample& plain() const { return static_cast<PlainSample&>(*sample); }
};

// A square of half width `half` in the plane z = `z`, facing +z (or -z).
inline std::unique_ptr<kx::Shape> makeSquare(const std::string& name, float half, kx::MaterialInterface* material,
                                             float z = 0.0f, bool facingDown = false) {
    auto list = std::make_unique<kx::VertexList>(4, 1);
    const V3 corners[4] = {V3(-half, -half, z), V3(half, -half, z), V3(half, half, z), V3(-half, half, z)};
    for (uint64_t i = 0; i < 4; ++i) {
        list->setVertex(i, corners[i], V3(0, 0, facingDown ? -1.0f : 1.0f));
        list->setUVTangent(i, 0, kx::Vec2<float>(corners[i].x, corners[i].y), V3(1, 0, 0), V3(0, 1, 0));
    }
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    kx::MaterialInterface* const materials[] = {material, material};
    return kx::Shape::createTriangles(name, std::move(list), indices, materials);
}

// The square "floor" of half width `half` (render flags `flags`) and the
// lights added with addLight. build() makes the grid, the GI handler (the
// global photon map as secondary and no primary, so direct photons are
// stored) and the render context photon commands run with.
struct PhotonScene {
    explicit PhotonScene(float half = 20.0f, uint32_t flags = kx::RenderStats::kDefault)
        : photonShader(&surface, "defaultPhoton"), material("grey", &surface, &photonShader, nullptr) {
        std::unique_ptr<kx::Shape> shape = makeSquare("floor", half, &material);
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::make_unique<kx::Instance>("floor", kx::Mtx4<float>(), raw, nullptr,
                                                         kx::RenderStats(flags)),
                          {}, 2);
        giSettings.enableGI.set(true);
        giSettings.primaryIntegrator.set(kx::LightIntegratorNone);
        giSettings.secondaryIntegrator.set(kx::LightIntegratorGlobalPhotonMap);
        giSettings.globalPhotonMapAlgorithm.set(kx::PhotonMapStandard);
        frameSettings.renderThreads.set(2u);
    }

    // A second square of the same material at height `z`, facing down.
    void addCeiling(float half, float z) {
        std::unique_ptr<kx::Shape> shape = makeSquare("ceiling", half, &material, z, true);
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(
            std::make_unique<kx::Instance>("ceiling", kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()), {}, 2);
    }

    // A light that carries `emitter` (owned by the light from now on).
    void addLight(kx::PhotonEmitter* emitter) {
        auto light = std::make_unique<kx::DefaultLight>(scene.newLightId(), kx::Mtx4<float>());
        light->photonEmitter = emitter;
        scene.addLight(std::move(light), {}, 2);
    }

    void build() {
        scene.prepareLights();
        grid = std::make_unique<kx::CompleteGrid>(&scene, &adsSettings, nullptr, false, nullptr, nullptr);
        handler = std::make_unique<kx::GlobalIlluminationHandler>(scene, giSettings, &events, &factory);
        context = std::make_unique<kx::RenderContext>(kx::RenderContext::Options{
            .grid = grid.get(),
            .lightManager = scene.getLightManager(),
            .settings = &renderSettings,
            .giHandler = handler.get(),
            .frameSettings = &frameSettings});
    }

    // Runs every photon command of the handler; the number run.
    int emit(kx::RenderIOInterface& io) {
        std::vector<std::unique_ptr<kx::CommandInterface>> commands;
        handler->createPhotonCommands(*context, nullptr, commands);
        for (auto& command : commands) EXPECT_TRUE(command->execute(io));
        return static_cast<int>(commands.size());
    }

    PlainShader surface;
    kx::DefaultPhotonShader photonShader;
    kx::MaterialInterface material;
    kx::Scene scene;
    kx::GISettings giSettings;
    kx::FrameSettings frameSettings;
    kx::RenderSettings renderSettings;
    kx::ADSSettings adsSettings;
    kx::GatherEventHandler events;
    kx::PhotonIntegratorFactory factory;
    std::unique_ptr<kx::CompleteGrid> grid;
    std::unique_ptr<kx::GlobalIlluminationHandler> handler;
    std::unique_ptr<kx::RenderContext> context;
};

} // namespace phtest

// Stand-ins and a small scene for the front-end tests: a progress channel
// that can be cancelled, a host-like observer that waits for the command
// thread, a diffuse surface shader lit through the lights' light loop and
// the settings of one camera render.
#pragma once

#include "config/AASettings.h"
#include "config/ADSSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "core/Color.h"
#include "core/Matrix.h"
#include "core/Process.h"
#include "frame/Frame.h"
#include "frame/Layer.h"
#include "frame/LayerObserver.h"
#include "frontend/HLRenderInterface.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "lights/BuiltInLights.h"
#include "lights/LightLoop.h"
#include "raytrace/base/Ray.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "scene/Instance.h"
#include "scene/LightManager.h"
#include "scene/PerspectiveCamera.h"
#include "scene/Scene.h"
#include "scene/Shape.h"
#include "scene/VertexList.h"
#include "shading/RenderPassTable.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/OutputShaderInterface.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fetest {

using V2 = kx::Vec2<float>;
using V3 = kx::Vec3<float>;

// Progress channel whose cancel mark can be set from any thread, by abort,
// by the test, or at the first progress report of a span when
// abortOnProgress is set.
class TestIO final : public kx::RenderIOInterface {
public:
    bool isAborted() override { return aborted.load(); }
    bool isDone() override { return done.load(); }
    void setLabel(const std::string& title) override {
        std::lock_guard<std::mutex> guard(mutex);
        labels.push_back(title);
    }
    void beginProgress() override { ++spans; }
    void endProgress() override { ++ends; }
    void setProgress(float) override {
        if (abortOnProgress.load()) aborted = true;
    }
    void abort() override { aborted = true; }
    void setDone() override {
        done = true;
        ++doneCount;
    }
    void clearDone() override { done = false; }

    [[nodiscard]] std::vector<std::string> getLabels() const {
        std::lock_guard<std::mutex> guard(mutex);
        return labels;
    }

    std::atomic<bool> aborted{false};
    std::atomic<bool> done{false};
    std::atomic<bool> abortOnProgress{false};
    std::atomic<int> doneCount{0};
    std::atomic<int> spans{0};
    std::atomic<int> ends{0};

private:
    mutable std::mutex mutex;
    std::vector<std::string> labels;
};

// The host's render view as far as the front-end sees it: counts the colour
// regions pasted into the layer it watches, and waits, polling the channel,
// until the command list is done or cancelled.
class WaitingObserver final : public kx::LayerObserver {
public:
    explicit WaitingObserver(kx::RenderIOInterface& io) : io(io) {}
    void attach(kx::Layer& layer) override { attached.push_back(layer.getName()); }
    void notifyColor(const kx::Region&, const kx::Color*, int, const std::string&) override { ++regions; }
    void synchronizeColor(kx::LayerT<kx::Color>&) override {}
    bool wait() override {
        while (!io.isDone() && !io.isAborted()) kx::sleepSeconds(0.002f);
        ++waits;
        return true;
    }

    kx::RenderIOInterface& io;
    std::vector<std::string> attached; // layer names, on the command thread
    std::atomic<int> regions{0};
    int waits = 0;
};

// A shading sample whose diffuse colour (what the GI caches read) is
// `albedo`.
class AlbedoSample final : public kx::ShadingSampleInterface {
public:
    explicit AlbedoSample(const kx::Color& albedo) : albedo(albedo) {}
    kx::Color diffuseColor(kx::ShaderContext&) const override { return albedo; }
    kx::Color albedo;
};

// Albedo times the light the shader context's light loop delivers at the
// hit; opaque. With `albedoSample` its shading sample tells GI the albedo
// too (else it reads black).
class DiffuseShader final : public kx::SurfaceShaderInterface {
public:
    explicit DiffuseShader(const kx::Color& albedo, bool albedoSample = false)
        : SurfaceShaderInterface("diffuse", albedoSample ? std::make_unique<AlbedoSample>(albedo)
                                                         : std::make_unique<kx::ShadingSampleInterface>()),
          albedo(albedo) {}
    void shade(kx::ShaderContext& context, kx::Color& out) const override {
        const kx::Color light = context.illuminateAt(context.intersection->position, context.intersection->normal);
        out = kx::Color(albedo.r * light.r, albedo.g * light.g, albedo.b * light.b, 1.0f);
    }
    void transparency(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }
    void shadowPass(kx::ShaderContext&, kx::Color& out) const override { out = colorBlack; }

    kx::Color albedo;
};

// Records every run (layer name and region) in a shared log; fails when
// told to.
class RecordingOutputShader final : public kx::OutputShaderInterface {
public:
    struct Call {
        std::string shader;
        std::string layer;
        kx::Region region;
    };

    RecordingOutputShader(std::string name, std::vector<Call>& log, bool succeed = true)
        : OutputShaderInterface(std::move(name)), log(log), succeed(succeed) {}
    bool execute(kx::Frame&, const kx::Region& region, const std::string& layerName,
                 const std::vector<kx::LayerObserver*>&, kx::RenderIOInterface&) override {
        log.push_back({name, layerName, region});
        return succeed;
    }

    std::vector<Call>& log;
    bool succeed;
};

// A square of half width `half` in the plane z = `z`, facing +z.
inline std::unique_ptr<kx::Shape> makeSquare(const std::string& name, float half, float z,
                                             kx::MaterialInterface* material) {
    auto list = std::make_unique<kx::VertexList>(4, 1);
    const V3 corners[4] = {V3(-half, -half, z), V3(half, -half, z), V3(half, half, z), V3(-half, half, z)};
    for (uint64_t i = 0; i < 4; ++i) {
        list->setVertex(i, corners[i], V3(0, 0, 1));
        list->setUVTangent(i, 0, V2(corners[i].x + 0.5f, corners[i].y + 0.5f), V3(1, 0, 0), V3(0, 1, 0));
    }
    const uint32_t indices[] = {0, 1, 2, 0, 2, 3};
    kx::MaterialInterface* const materials[] = {material, material};
    return kx::Shape::createTriangles(name, std::move(list), indices, materials);
}

// A grey square of half width 1 at z = 0 and a smaller white one at z = 1
// in front of its centre, seen by the perspective camera "persp" from z = 5
// (field of view 0.6 radians, so the frame's corners see nothing), lit by
// the default light from behind the camera. Settings of a 32 x 24 frame on
// two render threads with depth and motion layers; premultiply on.
struct CameraScene {
    explicit CameraScene(bool withCamera = true)
        : grey(kx::Color(0.5f, 0.5f, 0.5f, 1.0f)), white(kx::Color(1.0f, 1.0f, 1.0f, 1.0f)),
          greyMaterial("grey", &grey, nullptr, nullptr), whiteMaterial("white", &white, nullptr, nullptr) {
        addSquare("floor", 1.0f, 0.0f, &greyMaterial);
        addSquare("card", 0.25f, 1.0f, &whiteMaterial);
        cameraToWorld.setTranslation(0.0f, 0.0f, 5.0f);
        if (withCamera) camera = addCamera("persp");
        kx::addBuiltInLights(scene, true, false, cameraToWorld);
        scene.prepareLights();

        frameSettings.resolution.set(kx::Vec2<int>(32, 24));
        frameSettings.regionTopRight.set(kx::Vec2<int>(32, 24));
        frameSettings.renderThreads.set(2u);
        frameSettings.depthChannel.set(true);
        frameSettings.motionChannel.set(true);
        frameSettings.premultiply.set(true);
    }

    void addSquare(const std::string& name, float half, float z, kx::MaterialInterface* material) {
        std::unique_ptr<kx::Shape> shape = makeSquare(name, half, z, material);
        kx::Shape* raw = shape.get();
        scene.addShape(std::move(shape));
        scene.addInstance(std::make_unique<kx::Instance>(name, kx::Mtx4<float>(), raw, nullptr, kx::RenderStats()),
                          {}, 2);
    }
    kx::Camera* addCamera(const std::string& name) {
        auto made = std::make_unique<kx::PerspectiveCamera>(name, cameraToWorld, kx::CameraEnvironment(), 0.6f,
                                                            0.45f, V2(0, 0), kx::Camera::kDofNone, 0, 1.0f, 1.0f);
        kx::Camera* raw = made.get();
        scene.addCamera(std::move(made));
        return raw;
    }

    DiffuseShader grey;
    DiffuseShader white;
    kx::MaterialInterface greyMaterial;
    kx::MaterialInterface whiteMaterial;
    kx::Mtx4<float> cameraToWorld;
    kx::Scene scene;
    kx::Camera* camera = nullptr;
    kx::FrameSettings frameSettings;
    kx::AASettings aaSettings;
    kx::ADSSettings adsSettings;
    kx::GISettings giSettings;
    kx::RenderSettings renderSettings;
};

// The protocol up to the first output's render: outputs, no prepasses, the
// GI report, the first output and its target.
template <typename FrontEnd>
kx::FrontEndStatus renderFirstOutput(FrontEnd& frontEnd, kx::RenderPassTable& outputs, kx::Frame& frame) {
    EXPECT_EQ(frontEnd.setOutputs(&outputs), kx::kFrontEndDone);
    frontEnd.resetPrepasses();
    EXPECT_FALSE(frontEnd.nextPrepass());
    EXPECT_EQ(frontEnd.reportGI(), kx::kFrontEndDone);
    frontEnd.beginOutputs();
    EXPECT_NE(frontEnd.nextOutput(), nullptr);
    std::string target;
    EXPECT_TRUE(frontEnd.nextTarget(target));
    return frontEnd.render(frame);
}

} // namespace fetest

#include "OcclusionBake.h"
#include "QuietProgress.h"

#include "config/AASettings.h"
#include "config/ADSSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "config/TextureBakeSettings.h"
#include "core/MersenneTwister.h"
#include "frame/Frame.h"
#include "frame/LayerObserver.h"
#include "frontend/HLSTRender.h"
#include "frontend/RunStatistics.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/Ray.h"
#include "scene/motion/GatherEventHandler.h"
#include "shading/RenderPassTable.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>

namespace nimbal {

CosineOcclusionSampler::CosineOcclusionSampler(uint32_t raysPerSide, kx::MersenneTwister& random)
    : side(raysPerSide < 1 ? 1 : raysPerSide), total(side * side), random(random) {}

void CosineOcclusionSampler::setFrame(const kx::Vec3<float>& frameU, const kx::Vec3<float>& frameV,
                                      const kx::Vec3<float>& frameW) {
    u = frameU;
    v = frameV;
    w = frameW;
}

kx::Vec3<float> CosineOcclusionSampler::nextDirection() {
    // Stratum (i, j) of the unit square, jittered, then the concentric map
    // onto the disk, which keeps strata of equal area.
    const uint32_t i = taken % side;
    const uint32_t j = taken / side;
    const float inverse = 1.0f / static_cast<float>(side);
    const float a = 2.0f * (static_cast<float>(i) + random.nextFloat()) * inverse - 1.0f;
    const float b = 2.0f * (static_cast<float>(j) + random.nextFloat()) * inverse - 1.0f;
    float r = 0.0f;
    float phi = 0.0f;
    constexpr float quarter = std::numbers::pi_v<float> / 4.0f;
    if (a * a > b * b) {
        r = a;
        phi = quarter * (b / a);
    } else if (b != 0.0f) {
        r = b;
        phi = 2.0f * quarter - quarter * (a / b);
    }
    const float x = r * std::cos(phi);
    const float y = r * std::sin(phi);
    const float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
    current = u * x + v * y + w * z;
    return current;
}

void CosineOcclusionSampler::currentDifferential(kx::Vec3<float>& dDdx, kx::Vec3<float>& dDdy) const {
    dDdx = kx::Vec3<float>();
    dDdy = kx::Vec3<float>();
}

void CosineOcclusionSampler::addSample(const kx::Vec3<float>& value, float, float, uint32_t) {
    sum += value.x;
    ++taken;
}

uint32_t CosineOcclusionSampler::beginSphere(uint32_t) { return 0; }

void CosineOcclusionSampler::sphereSample(uint32_t, kx::Vec3<float>& direction, kx::Vec3<float>& dDdx,
                                          kx::Vec3<float>& dDdy) {
    direction = w;
    dDdx = kx::Vec3<float>();
    dDdy = kx::Vec3<float>();
}

OcclusionBakePass::OcclusionBakePass(uint32_t raysPerSide, float maxDistance)
    : RenderPass("occlusion"), raysPerSide(raysPerSide), maxDistance(maxDistance) {
    overridesShading = true;
}

void OcclusionBakePass::evaluate(kx::ShaderContext& context, const kx::SurfaceShaderInterface*,
                                 kx::Color& out) const {
    out = kx::Color(0.0f, 0.0f, 0.0f, 1.0f);
    if (!context.intersection || !context.ray || context.ray->type != kx::RayPrimary || !context.renderContext)
        return;
    kx::GatherParameters parameters;
    parameters.sampleType = kx::GatherParameters::kOcclusion;
    parameters.space = 3; // about the shading normal
    parameters.sampleCount = static_cast<int32_t>(raysPerSide * raysPerSide);
    parameters.maxDistance = maxDistance;
    CosineOcclusionSampler sampler(raysPerSide, context.renderContext->getRandom());
    context.gather(sampler, parameters);
    const float visibility = sampler.visibility();
    out = kx::Color(visibility, visibility, visibility, 1.0f);
}

namespace {

// The host's side of the command thread: waits until the list is done.
class WaitingObserver final : public kx::LayerObserver {
public:
    explicit WaitingObserver(kx::RenderIOInterface& io) : io(io) {}
    void attach(kx::Layer&) override {}
    void notifyColor(const kx::Region&, const kx::Color*, int, const std::string&) override {}
    void synchronizeColor(kx::LayerT<kx::Color>&) override {}
    bool wait() override {
        while (!io.isDone() && !io.isAborted()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        return true;
    }

private:
    kx::RenderIOInterface& io;
};

} // namespace

kx::FrontEndStatus bakeOcclusion(kx::Scene& scene, const OcclusionBakeRequest& request,
                                 const kx::RunServices& services, kx::Frame& frame, double& seconds) {
    seconds = 0.0;
    kx::FrameSettings frameSettings;
    frameSettings.resolution.set(kx::Vec2<int>(request.resolution, request.resolution));
    frameSettings.regionTopRight.set(kx::Vec2<int>(request.resolution, request.resolution));
    frameSettings.renderThreads.set(request.threads);
    frameSettings.cameraName.set(request.cameraName);
    frameSettings.premultiply.set(true);
    kx::AASettings aaSettings;
    aaSettings.samplingMode.set(2);
    aaSettings.maxSampleRate.set(0); // texel corners, no refinement
    kx::ADSSettings adsSettings;
    kx::GISettings giSettings;
    kx::RenderSettings renderSettings;
    kx::TextureBakeSettings bakeSettings;
    if (!request.filters) {
        bakeSettings.edgeDilation.set(0);
        bakeSettings.bilinearFilter.set(false);
    }
    kx::SurfaceTransferSettings transferSettings;
    kx::SurfaceTransferTarget target;
    target.target.set(request.target);
    target.name.set(request.target);
    kx::SurfaceTransferTexture texture;
    texture.textureName.set(request.target + "Occlusion");
    texture.targetSurfaces.addClone(target);
    transferSettings.targets.addClone(texture);

    QuietProgress io;
    WaitingObserver observer(io);
    kx::IntersectionExtraDataHandler registry;
    RunStatistics statistics("Bake");
    kx::GatherEventHandler gatherEvents;
    kx::RenderPassTable outputs;
    outputs.addPass("occlusion", std::make_unique<OcclusionBakePass>(request.raysPerSide, request.maxDistance));

    kx::HLSTRender frontEnd(scene, frameSettings, aaSettings, adsSettings, giSettings, renderSettings, &observer, io,
                            bakeSettings, transferSettings, &registry, statistics, gatherEvents, services);
    if (frontEnd.setOutputs(&outputs) != kx::kFrontEndDone) return kx::kFrontEndError;
    frontEnd.beginOutputs();
    std::string name;
    if (!frontEnd.nextOutput() || !frontEnd.nextTarget(name)) return kx::kFrontEndError;
    const auto start = std::chrono::steady_clock::now();
    const kx::FrontEndStatus status = frontEnd.render(frame);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status;
}

} // namespace nimbal

#include "OcclusionBake.h"
#include "QuietProgress.h"

#include "config/AASettings.h"
#include "config/FrameSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "config/TextureBakeSettings.h"
#include "core/MersenneTwister.h"
#include "frame/Frame.h"
#include "frame/LayerObserver.h"
#include "frontend/HLSTRender.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/base/Ray.h"
#include "shading/RenderPassTable.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

namespace nimbal {

CosineOcclusionSampler::CosineOcclusionSampler(uint32_t raysPerSide, kx::MersenneTwister& random)
    : side(raysPerSide < 1 ? 1 : raysPerSide), total(side * side), inverse(1.0f / static_cast<float>(side)),
      random(random) {}

void CosineOcclusionSampler::setFrame(const kx::Vec3<float>& frameU, const kx::Vec3<float>& frameV,
                                      const kx::Vec3<float>& frameW) {
    u = frameU;
    v = frameV;
    w = frameW;
}

namespace {

// Sine and cosine of an angle in [-pi/4, pi/4], to about one unit in the
// last place of a float: the short polynomials that range allows, in place
// of a library call per occlusion ray.
void quarterSinCos(float angle, float& sine, float& cosine) {
    const float a2 = angle * angle;
    sine = angle + angle * a2 * (-1.6666654611e-1f + a2 * (8.3321608736e-3f + a2 * -1.9515295891e-4f));
    cosine = 1.0f - 0.5f * a2 +
             a2 * a2 * (4.166664568298827e-2f + a2 * (-1.388731625493765e-3f + a2 * 2.443315711809948e-5f));
}

} // namespace

kx::Vec3<float> CosineOcclusionSampler::nextDirection() {
    // Stratum (i, j) of the unit square, jittered, then the concentric map
    // onto the disk, which keeps strata of equal area. Its angle is
    // pi/4 (b / a) in the sectors where |a| > |b|, else pi/2 - pi/4 (a / b),
    // so sine and cosine are only ever needed within pi/4 of zero.
    const float a = 2.0f * (static_cast<float>(column) + random.nextFloat()) * inverse - 1.0f;
    const float b = 2.0f * (static_cast<float>(row) + random.nextFloat()) * inverse - 1.0f;
    constexpr float quarter = std::numbers::pi_v<float> / 4.0f;
    float x = 0.0f;
    float y = 0.0f;
    if (a * a > b * b) {
        float sine = 0.0f;
        float cosine = 0.0f;
        quarterSinCos(quarter * (b / a), sine, cosine);
        x = a * cosine;
        y = a * sine;
    } else if (b != 0.0f) {
        float sine = 0.0f;
        float cosine = 0.0f;
        quarterSinCos(quarter * (a / b), sine, cosine);
        x = b * sine;
        y = b * cosine;
    }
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
    if (++column == side) {
        column = 0;
        ++row;
    }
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

// The host's side of the command thread: sleeps until the list is done
// (nothing aborts the app's bakes).
class WaitingObserver final : public kx::LayerObserver {
public:
    explicit WaitingObserver(QuietProgress& io) : io(io) {}
    void attach(kx::Layer&) override {}
    void notifyColor(const kx::Region&, const kx::Color*, int, const std::string&) override {}
    void synchronizeColor(kx::LayerT<kx::Color>&) override {}
    bool wait() override {
        io.waitDone();
        return true;
    }

private:
    QuietProgress& io;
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
    kx::RenderPassTable outputs;
    outputs.addPass("occlusion", std::make_unique<OcclusionBakePass>(request.raysPerSide, request.maxDistance));

    kx::HLSTRender frontEnd({.scene = &scene,
                             .frameSettings = &frameSettings,
                             .aaSettings = &aaSettings,
                             .outputs = &outputs,
                             .io = &io,
                             .observer = &observer,
                             .statistics = request.statistics,
                             .services = services},
                            bakeSettings, transferSettings);
    const auto start = std::chrono::steady_clock::now();
    const kx::FrontEndStatus status = runRequest(frontEnd, frame, {}, {.clearBeforePrepass = true});
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status;
}

} // namespace nimbal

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

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

namespace nimbal {

CosineOcclusionSampler::CosineOcclusionSampler(uint32_t raysPerSide, kx::MersenneTwister& random,
                                               uint32_t otherDraws)
    : side(raysPerSide < 1 ? 1 : raysPerSide), total(side * side), inverse(1.0f / static_cast<float>(side)),
      otherDraws(otherDraws), random(random) {}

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

// All ones when `condition` holds, else zero: a mask for pick.
uint32_t allOnesIf(bool condition) { return 0u - static_cast<uint32_t>(condition); }

// `yes` where `mask` is all ones, `no` where it is zero, bit for bit.
float pick(uint32_t mask, float yes, float no) {
    return std::bit_cast<float>((std::bit_cast<uint32_t>(yes) & mask) | (std::bit_cast<uint32_t>(no) & ~mask));
}

// The directions in the gather frame (x, y along u, v; z along the pole)
// of `count` strata (column, row), 1 / side `inverse`, each jittered by its
// two draws `first` and `second` taken as MersenneTwister::nextFloat reads
// them. The loop's body has no branch, so that it runs as vector code.
void stratumDirections(uint32_t count, const uint32_t* columns, const uint32_t* rows, float inverse,
                       const uint32_t* first, const uint32_t* second, float* xs, float* ys, float* zs) {
    for (uint32_t k = 0; k < count; ++k) {
        // Stratum (i, j) of the unit square, jittered, then the concentric
        // map onto the disk, which keeps strata of equal area. Its angle is
        // pi/4 (b / a) in the sectors where |a| > |b|, else
        // pi/2 - pi/4 (a / b), so sine and cosine are only ever needed
        // within pi/4 of zero.
        const float a =
            2.0f * (static_cast<float>(columns[k]) + static_cast<float>(first[k]) * 0x1p-32f) * inverse - 1.0f;
        const float b =
            2.0f * (static_cast<float>(rows[k]) + static_cast<float>(second[k]) * 0x1p-32f) * inverse - 1.0f;
        constexpr float quarter = std::numbers::pi_v<float> / 4.0f;
        // Both pairs of sectors take one path of bitwise selects (compilers
        // turn a conditional expression back into a branch), each with the
        // operations of its own formula; the centre (a = b = 0) gives
        // (+0, +0).
        const uint32_t acrossA = allOnesIf(a * a > b * b);
        const float major = pick(acrossA, a, b);
        const float minor = pick(acrossA, b, a);
        const uint32_t centre = allOnesIf(major == 0.0f);
        const float ratio = pick(centre, 0.0f, minor / major);
        const float radius = pick(centre, 0.0f, major);
        float sine = 0.0f;
        float cosine = 0.0f;
        quarterSinCos(quarter * ratio, sine, cosine);
        const float alongMajor = radius * cosine;
        const float alongMinor = radius * sine;
        const float x = pick(acrossA, alongMajor, alongMinor);
        const float y = pick(acrossA, alongMinor, alongMajor);
        xs[k] = x;
        ys[k] = y;
        zs[k] = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
    }
}

} // namespace

void CosineOcclusionSampler::fillBlock() {
    blockStart = taken;
    blockCount = std::min(kBlock, total - taken);
    // The draws first, in the order they will be taken, without taking
    // them: the real generator is drawn only as directions are asked for,
    // so the draws of others between them stay theirs. Read in place while
    // they come before the generator's next twist, else from a copy.
    const uint32_t stride = 2 + otherDraws;
    uint32_t peeked[kBlock * (2 + kGatherOtherDraws)];
    if (stride <= 2 + kGatherOtherDraws && random.peek(peeked, blockCount * stride)) {
        for (uint32_t k = 0; k < blockCount; ++k) {
            expectedFirst[k] = peeked[k * stride];
            expectedSecond[k] = peeked[k * stride + 1];
        }
    } else {
        kx::MersenneTwister lookahead = random;
        for (uint32_t k = 0; k < blockCount; ++k) {
            expectedFirst[k] = lookahead.nextUInt();
            expectedSecond[k] = lookahead.nextUInt();
            for (uint32_t skip = 0; skip < otherDraws; ++skip) (void)lookahead.nextUInt();
        }
    }
    uint32_t columns[kBlock];
    uint32_t rows[kBlock];
    uint32_t c = column;
    uint32_t r = row;
    for (uint32_t k = 0; k < blockCount; ++k) {
        columns[k] = c;
        rows[k] = r;
        if (++c == side) {
            c = 0;
            ++r;
        }
    }
    stratumDirections(blockCount, columns, rows, inverse, expectedFirst, expectedSecond, blockX, blockY, blockZ);
}

kx::Vec3<float> CosineOcclusionSampler::nextDirection() {
    if (ahead && taken < total && taken - blockStart >= blockCount) fillBlock();
    const uint32_t first = random.nextUInt();
    const uint32_t second = random.nextUInt();
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    const uint32_t k = taken - blockStart;
    if (ahead && k < blockCount && first == expectedFirst[k] && second == expectedSecond[k]) {
        x = blockX[k];
        y = blockY[k];
        z = blockZ[k];
        ++handedAhead;
    } else {
        ahead = false;
        stratumDirections(1, &column, &row, inverse, &first, &second, &x, &y, &z);
    }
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
    CosineOcclusionSampler sampler(raysPerSide, context.renderContext->getRandom(),
                                   CosineOcclusionSampler::kGatherOtherDraws);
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
    // One gather at each texel corner and no refinement: occlusion lies in
    // [0, 1], so no two corners differ by more than this contrast, where the
    // default one would refine between noisy corners.
    aaSettings.maxSampleRate.set(0);
    aaSettings.contrast.set(1.0f);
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

// The ambient-occlusion texture bake that the main job and the bake
// benchmark run: a bake pass gathering cosine-weighted occlusion rays, and
// one texture bake of a target's UVs through the texture-bake front-end.
#pragma once

#include "frontend/HLRenderInterface.h"
#include "raytrace/GatherSamplerInterface.h"
#include "shading/interfaces/RenderPass.h"

#include <cstdint>
#include <string>

namespace kx {
class Frame;
class MersenneTwister;
class RunServices;
class Scene;
} // namespace kx

class RunStatistics;

namespace nimbal {

// A gather sampler of n x n strata of the unit disk, one jittered direction
// per stratum lifted onto the hemisphere (so cosine-weighted), drawn from
// the render thread's generator: two draws per direction, taken when the
// direction is asked for. Directions are worked out ahead, a block of
// strata in one loop, from the draws the sampler expects: its own two per
// stratum with `otherDraws` draws of others between (the gather's shutter
// time); one is handed out only when the stratum and the draws actually
// taken are those it was worked out from, so a direction is always that of
// its stratum and draws. Lives on the stack of one shading call.
class CosineOcclusionSampler final : public kx::GatherSamplerInterface {
public:
    static constexpr uint32_t kBlock = 64;         // strata worked out at once
    static constexpr uint32_t kGatherOtherDraws = 1; // the gather's draws between two directions

    CosineOcclusionSampler(uint32_t raysPerSide, kx::MersenneTwister& random, uint32_t otherDraws);

    void setFrame(const kx::Vec3<float>& u, const kx::Vec3<float>& v, const kx::Vec3<float>& w) override;
    [[nodiscard]] kx::Vec3<float> nextDirection() override;
    [[nodiscard]] kx::Vec3<float> currentDirection() const override { return current; }
    void currentDifferential(kx::Vec3<float>& dDdx, kx::Vec3<float>& dDdy) const override;
    void addSample(const kx::Vec3<float>& value, float weight, float distance, uint32_t flags) override;
    // Only the visibility counts.
    [[nodiscard]] bool readsDistances() const override { return false; }
    [[nodiscard]] int32_t getMinimumSamples() const override { return static_cast<int32_t>(total); }
    [[nodiscard]] bool isFinished() const override { return taken >= total; }
    [[nodiscard]] uint32_t beginSphere(uint32_t sampleCount) override;
    void sphereSample(uint32_t index, kx::Vec3<float>& direction, kx::Vec3<float>& dDdx,
                      kx::Vec3<float>& dDdy) override;

    // The mean visibility of the samples taken: 1 unoccluded, 0 blocked.
    [[nodiscard]] float visibility() const { return taken ? sum / static_cast<float>(taken) : 1.0f; }
    // How many directions were handed out from a block worked out ahead.
    [[nodiscard]] uint32_t directionsAhead() const { return handedAhead; }

private:
    // Works out the directions of the next kBlock strata (or those left)
    // from the generator's coming draws, none of them taken.
    void fillBlock();

    uint32_t side;
    uint32_t total;
    float inverse; // 1 / side
    uint32_t otherDraws;
    uint32_t taken = 0;
    // The stratum of the next sample, taken row by row: taken % side and
    // taken / side, kept without a division per ray.
    uint32_t column = 0;
    uint32_t row = 0;
    float sum = 0.0f;
    kx::MersenneTwister& random;
    kx::Vec3<float> u, v, w;
    kx::Vec3<float> current;
    // The block: strata [blockStart, blockStart + blockCount), each with the
    // two draws expected for it and its direction in the gather frame.
    // Once the draws taken differ from those expected, the pattern of draws
    // is not the one assumed, and no further block is worked out.
    uint32_t blockStart = 0;
    uint32_t blockCount = 0;
    bool ahead = true;
    uint32_t handedAhead = 0;
    uint32_t expectedFirst[kBlock];
    uint32_t expectedSecond[kBlock];
    float blockX[kBlock];
    float blockY[kBlock];
    float blockZ[kBlock];
};

// "occlusion": primary rays (the bake's texels) gather raysPerSide^2
// occlusion rays up to maxDistance through the shader context and give
// (v, v, v, 1), v the visibility; other rays see (0, 0, 0, 1). Read-only
// while rendering.
class OcclusionBakePass final : public kx::RenderPass {
public:
    OcclusionBakePass(uint32_t raysPerSide, float maxDistance);

    void evaluate(kx::ShaderContext& context, const kx::SurfaceShaderInterface* surface,
                  kx::Color& out) const override;

private:
    uint32_t raysPerSide;
    float maxDistance;
};

// One occlusion texture bake.
struct OcclusionBakeRequest {
    std::string target;         // the instance whose UVs are baked
    int32_t resolution = 1024;  // texels per side
    uint32_t raysPerSide = 8;   // 64 rays per texel
    float maxDistance = 1.0f;   // occluders farther away do not count
    uint32_t threads = 1;
    std::string cameraName;     // any camera of the scene will do
    bool filters = false;       // the bake filters of the default settings (else none)
    RunStatistics* statistics = nullptr; // where the bake is recorded (null: not recorded)
};

// Bakes the request's target into `frame` (of the request's resolution),
// layer "occlusion", with "Z" negative on texels no target triangle covers.
// The status of the run; `seconds` is its wall time (the render and its
// filters; the bake has no GI prepass).
[[nodiscard]] kx::FrontEndStatus bakeOcclusion(kx::Scene& scene, const OcclusionBakeRequest& request,
                                               const kx::RunServices& services, kx::Frame& frame, double& seconds);

} // namespace nimbal

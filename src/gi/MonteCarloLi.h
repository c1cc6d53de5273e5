// Monte Carlo path tracing: at a shading point one hemisphere gather of
// paths, each gather ray continuing as a random walk with Russian roulette
// over the diffuse, specular and transmissive parts of the surfaces it meets,
// collecting direct light at every vertex. Paths the roulette stops end in
// the inner integrator (a photon map or the path-tracer cache) when there is
// one.
#pragma once

#include "core/Color.h"
#include "core/Mutex.h"
#include "gi/BruteForceLi.h"

#include <cstdint>
#include <iosfwd>

namespace kx {

class MersenneTwister;
struct Ray;

// Made by the GI handler's factory, `init` once on the host thread; the
// evaluations run concurrently on every render thread with all path state
// per call. The statistics are merged once per evaluation under statsLock.
class MonteCarloLi final : public BruteForceLi {
public:
    // `inner` (not owned, may be null) ends the paths; it outlives the
    // integrator.
    explicit MonteCarloLi(LightIntegrator* inner);
    ~MonteCarloLi() override;

    // The base init, then `mcMaxRayLength` (else the GI bounds' diagonal),
    // the path limit 40, the termination probability 1 / (`mcDepth` + 1)
    // (`mcDepth` below 0 counts as 0) and the energy limit 0.95. True.
    bool init(const Scene& scene, GlobalIlluminationHandler& handler) override;
    // The mean radiance of the gathered paths times pi; black at and beyond
    // the path limit. The rays come from the record's `rays`.
    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    // The hit material's full shading.
    void shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                      Vec3<float>& radiance) override;
    // Four lines (total rays, paths, longest and average path length);
    // nothing before the first path.
    void printStatistics(std::ostream& out) const override;

    // The radiance leaving the context's hit toward the previous path vertex
    // (`pathLength` rays so far): emission, direct light and one roulette
    // bounce, RGB.
    [[nodiscard]] Vec3<float> shadePathVertex(ShaderContext& context, int32_t pathLength);

    [[nodiscard]] float getTerminationProbability() const { return terminationProbability; }
    [[nodiscard]] float getEnergyLimit() const { return energyLimit; }
    [[nodiscard]] uint32_t getTotalPaths() const;

private:
    // The path statistics of one evaluation.
    struct PathCounts {
        uint32_t rays = 0;
        uint32_t longest = 0;
    };

    [[nodiscard]] Vec3<float> shadeVertex(ShaderContext& context, int32_t pathLength, PathCounts& counts);
    [[nodiscard]] Vec3<float> tracePathRay(ShaderContext& context, Ray& ray, int32_t pathLength, PathCounts& counts);
    [[nodiscard]] Vec3<float> environmentOf(ShaderContext& context, Ray& ray) const;

    bool diffuseBounces = true;
    bool specularBounces = true;
    bool transmissiveBounces = true;
    float terminationProbability = 1.0f;
    float energyLimit = 0.95f;
    uint32_t totalRays = 0;
    uint32_t totalPaths = 0;
    uint32_t maxPathLength = 0;
    KXMutexHolder statsLock;
};

} // namespace kx

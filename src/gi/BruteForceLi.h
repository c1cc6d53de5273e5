// Final gather without a cache: every evaluation traces a full hemisphere
// gather at the shading point, and gather rays that hit a surface are shaded
// by its material, recursing until the final-gather depth is used up;
// beyond it the secondary integrator answers.
#pragma once

#include "gi/LightIntegrator.h"
#include "gi/SamplingOptions.h"

#include <cstdint>

namespace kx {

class GlobalIlluminationHandler;

// Made by the GI handler's factory, `init` once on the host thread; then
// evaluate and shadeDiffuse run concurrently on every render thread, all
// per-call state living in the gather and the caller's render context.
class BruteForceLi : public LightIntegrator {
public:
    using SamplingOptions = BruteForceSamplingOptions;

    // `secondary` (not owned, may be null) answers gather hits at and beyond
    // the final-gather depth; it outlives the integrator.
    explicit BruteForceLi(LightIntegrator* secondary);
    ~BruteForceLi() override;

    // Reads `fgClampRadiance`, `fgDepth` and the ray length (`fgMaxRayLength`,
    // else the diagonal of the GI bounds). True.
    bool init(const Scene& scene, GlobalIlluminationHandler& handler) override;
    // The gathered irradiance at the hit (mean radiance times pi, dimmed by
    // the AO influence); black at and beyond the final-gather depth. The
    // rays come from the record's `rays` (a brute-force or final-gather
    // record), shifted right by the ray depth.
    void evaluate(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                  Vec3<float>& irradiance) override;
    // The hit material's full shading below the final-gather depth, else the
    // secondary integrator's answer (black without one).
    void shadeDiffuse(ShaderContext& context, const LightIntegrator::SamplingOptions* options,
                      Vec3<float>& radiance) override;

    [[nodiscard]] int32_t getMaxDepth() const { return maxDepth; }
    [[nodiscard]] float getMaxRayLength() const { return maxRayLength; }

protected:
    // For derived integrators, which report under their own `name`.
    BruteForceLi(const char* name, LightIntegrator* secondary);

    // The gather rays a record asks for: its `rays` when it is a brute-force
    // or final-gather record, else `fallbackRays`.
    [[nodiscard]] int32_t requestedRays(const LightIntegrator::SamplingOptions* options) const;

    LightIntegrator* secondary;
    GlobalIlluminationHandler* handler = nullptr;
    int32_t maxDepth = 0;
    float maxRayLength = 0.0f;
    bool clampRadiance = false;
    int32_t fallbackRays = 0;
};

// The ray depth that selects a GI integrator's work: the final-gather
// bounces above the context's ray (0 without a ray).
[[nodiscard]] int32_t giRayDepth(const ShaderContext& context);
// `rays` shifted right by `depth`, 0 for depths of 31 and more.
[[nodiscard]] int32_t raysAtDepth(int32_t rays, int32_t depth);

} // namespace kx

// The integrators that stand in where no indirect light is wanted: the GI
// handler's only integrator when GI is off, and the inner integrator of
// photon maps and the path-tracer cache.
#pragma once

#include "gi/LightIntegrator.h"

namespace kx {

// No indirect light; a gather ray that hits a surface sees the material's
// ordinary direct-lit appearance. Keeps no state: safe on all threads.
class DirectLightLi : public LightIntegrator {
public:
    // Named "DirectLight".
    DirectLightLi();

    // True; keeps nothing.
    bool init(const Scene& scene, GlobalIlluminationHandler& handler) override;
    // Always (0, 0, 0).
    void evaluate(ShaderContext& context, const SamplingOptions* options, Vec3<float>& irradiance) override;
    // The red, green and blue of the hit material's full shading (its
    // surface shader's shade, from (0, 0, 0, 0)); black without a surface
    // shader.
    void shadeDiffuse(ShaderContext& context, const SamplingOptions* options, Vec3<float>& radiance) override;
    // Writes nothing.
    void printStatistics(std::ostream& out) const override;

    SamplingOptions options; // the empty record this integrator reads
};

// For caches that already hold direct light: a gather ray sees only what
// the hit surface emits itself.
class DirectLightGIOnlyLi : public DirectLightLi {
public:
    // The red, green and blue of the hit material's incandescence; black
    // without a shading sample.
    void shadeDiffuse(ShaderContext& context, const SamplingOptions* options, Vec3<float>& radiance) override;
};

} // namespace kx

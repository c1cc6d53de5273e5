/*
 * Answers gather rays with light found directly at the hit surface, either its full shading or
 * only its own emission, and reports no indirect light of its own.
 */
#include "gi/DirectLightLi.h"

#include "gi/HitShading.h"
#include "shading/interfaces/ShadingSampleInterface.h"
#include "shading/interfaces/SurfaceShaderInterface.h"

namespace kx {

DirectLightLi::DirectLightLi() : LightIntegrator("DirectLight") {}

bool DirectLightLi::init(const Scene&, GlobalIlluminationHandler&) { return true; }

void DirectLightLi::evaluate(ShaderContext&, const SamplingOptions*, Vec3<float>& irradiance) {
    irradiance = Vec3<float>(0.0f, 0.0f, 0.0f);
}

void DirectLightLi::shadeDiffuse(ShaderContext& context, const SamplingOptions*, Vec3<float>& radiance) {
    // Starting from zero makes a hit without a surface shader come out black; the shaded alpha is
    // dropped.
    Color shaded(0.0f, 0.0f, 0.0f, 0.0f);
    if (const SurfaceShaderInterface* surface = hitSurfaceShader(context)) surface->shade(context, shaded);
    radiance = Vec3<float>(shaded.r, shaded.g, shaded.b);
}

void DirectLightLi::printStatistics(std::ostream&) const {}

// Only this answer differs from the base class; evaluate still gives black, so nothing indirect is
// added twice.
void DirectLightGIOnlyLi::shadeDiffuse(ShaderContext& context, const SamplingOptions*, Vec3<float>& radiance) {
    radiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    if (const ShadingSampleInterface* sample = hitShadingSample(context)) {
        const Color emitted = sample->incandescence(context);
        radiance = Vec3<float>(emitted.r, emitted.g, emitted.b);
    }
}

} // namespace kx

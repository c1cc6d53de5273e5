/*
 * Supplies the behaviour an integrator inherits where it overrides nothing: no commands, zeroed
 * spherical-harmonic results and empty statistics. The default with real work is the diffuse
 * bounce, which takes the albedo from the hit's shading sample, lets the GI handler adjust it, and
 * then calls the derived class's `evaluate` for the irradiance to scale. These defaults read and
 * write no members, so concurrent calls on separate contexts share no integrator state here.
 */
#include "gi/LightIntegrator.h"

#include "frontend/interfaces/CommandInterface.h"
#include "gi/GlobalIlluminationHandler.h"
#include "gi/HitShading.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "shading/interfaces/ShadingSampleInterface.h"

#include <algorithm>
#include <ostream>

namespace kx {

std::unique_ptr<CommandInterface> LightIntegrator::createPhotonCommand(RenderContext&, const Scene&,
                                                                       GatherEventHandler*,
                                                                       IntersectionExtraDataHandler*) {
    return nullptr;
}

std::unique_ptr<CommandInterface> LightIntegrator::createVertexPrepassCommand(RenderContext&, const Scene&,
                                                                              GatherEventHandler*,
                                                                              IntersectionExtraDataHandler*,
                                                                              VertexSampleSet*,
                                                                              VertexSampleGenerator*,
                                                                              const VertexBakeSettingsBase*) {
    return nullptr;
}

std::unique_ptr<CommandInterface> LightIntegrator::createPointCloudPrepassCommand(
    RenderContext&, const Scene&, GatherEventHandler*, IntersectionExtraDataHandler*, PointCloudBakeSampleSet*,
    const PointCloudBakeSettingsBase*, const VertexBakeSettingsBase*) {
    return nullptr;
}

std::unique_ptr<FrameCommand> LightIntegrator::createFramePrepassCommand(RenderContext&, const Scene&,
                                                                         GatherEventHandler*,
                                                                         IntersectionExtraDataHandler*,
                                                                         SampleGenerator*) {
    return nullptr;
}

std::unique_ptr<CommandInterface> LightIntegrator::createFinalizeCommand(RenderContext&) { return nullptr; }

void LightIntegrator::evaluateSH(ShaderContext&, const SamplingOptions*, float* red, float* green, float* blue,
                                 int bands) {
    // A negative count would become a huge size_t in the cast, so it is mapped to 0 and the arrays
    // stay untouched.
    clearSHCoefficients(red, green, blue, bands > 0 ? static_cast<size_t>(bands) : 0);
}

void LightIntegrator::shadeDiffuseSH(ShaderContext&, const SamplingOptions*, float* red, float* green, float* blue,
                                     unsigned bands) {
    clearSHCoefficients(red, green, blue, bands);
}

void LightIntegrator::shadeDiffuse(ShaderContext& context, const SamplingOptions* options, Vec3<float>& radiance) {
    // Black is written first, so both early returns below leave a defined result.
    radiance = Vec3<float>(0.0f, 0.0f, 0.0f);
    const ShadingSampleInterface* sample = hitShadingSample(context);
    if (!sample) return;

    Color albedo = sample->diffuseColor(context);
    // The part of the light that passes through is not reflected: albedo 0.8 with transparency
    // 0.25 becomes 0.8 * (1 - 0.25) = 0.6 in that channel.
    if (!context.intersection->opaque) {
        const Color transparency = sample->transparency(context);
        albedo = colorMul(albedo, colorSub(colorWhite, transparency));
    }
    if (GlobalIlluminationHandler* handler = contextGIHandler(context)) {
        Color specular; // only the diffuse colour matters to the bounce
        handler->adjustMaterialColors(*sample, albedo, specular);
    }
    // Tested after the handler's adjustment, so the adjusted albedo decides whether `evaluate`
    // runs. The negated comparison also stops a NaN luminance.
    if (!(albedo.luminance() > 0.001f)) return;

    // `radiance` holds irradiance from here until the scaling below converts it in place. With
    // albedo 0.5, an irradiance of 3.14 ends as about 0.5.
    evaluate(context, options, radiance);
    constexpr float kInvPi = 0.31830987f;
    radiance.x *= albedo.r * kInvPi;
    radiance.y *= albedo.g * kInvPi;
    radiance.z *= albedo.b * kInvPi;
}

void LightIntegrator::printStatistics(std::ostream&) const {}

int LightIntegrator::getSizes(int& points, int& size) const {
    points = 0;
    size = 0;
    return 0;
}

void clearSHCoefficients(float* red, float* green, float* blue, size_t bands) {
    // Each array must have room for the square of the band count: 3 bands clear 9 floats per
    // channel, 0 bands clear none.
    const size_t n = bands * bands;
    std::fill(red, red + n, 0.0f);
    std::fill(green, green + n, 0.0f);
    std::fill(blue, blue + n, 0.0f);
}

} // namespace kx

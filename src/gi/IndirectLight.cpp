/*
 * Passes gather queries to the GI handler found through the context and supplies neutral answers
 * when there is none. The outputs are set to black or cleared on that path, so callers can read
 * them without asking whether a handler exists. The basis evaluation needs no handler and depends
 * only on its arguments.
 */
#include "gi/IndirectLight.h"

#include "gi/GlobalIlluminationHandler.h"
#include "raytrace/RenderContext.h"
#include "raytrace/ShaderContext.h"
#include "shading/SphericalHarmonics.h"

#include <algorithm>
#include <vector>

namespace kx {

namespace {

// The integrators' SH evaluations and the radiance cache work with three
// bands.
constexpr int kHandlerSHBands = 3;

GlobalIlluminationHandler* handlerOf(const ShaderContext& ctx) {
    return ctx.renderContext ? ctx.renderContext->giHandler : nullptr;
}

// Each channel holds bands squared coefficients, so 3 bands clear 9 floats. The test matters
// because squaring would turn -2 bands into 4 writes.
void clearSets(float* red, float* green, float* blue, int bands) {
    const int count = bands > 0 ? bands * bands : 0;
    std::fill(red, red + count, 0.0f);
    std::fill(green, green + count, 0.0f);
    std::fill(blue, blue + count, 0.0f);
}

} // namespace

Vec3<float> IndirectLight::getDiffuseRadiance(ShaderContext& ctx) const {
    Vec3<float> radiance(0, 0, 0);
    // The radiance starts black, which is what a context without a handler returns.
    if (GlobalIlluminationHandler* handler = handlerOf(ctx)) handler->computeDiffuse(ctx, radiance);
    return radiance;
}

void IndirectLight::getDiffuseRadianceSH(ShaderContext& ctx, float* red, float* green, float* blue,
                                         int bands) const {
    GlobalIlluminationHandler* handler = handlerOf(ctx);
    // Testing bands here also keeps a negative count from becoming a huge unsigned one in the call
    // below.
    if (!handler || bands <= 0) {
        clearSets(red, green, blue, bands);
        return;
    }
    handler->computeDiffuseSH(ctx, red, green, blue, static_cast<unsigned>(bands));
}

Vec3<float> IndirectLight::getIndirectIrradiance(ShaderContext& ctx) const {
    Vec3<float> irradiance(0, 0, 0);
    if (GlobalIlluminationHandler* handler = handlerOf(ctx)) handler->computeIndirect(ctx, irradiance);
    return irradiance;
}

int IndirectLight::getSHBands(const ShaderContext& ctx) const { return handlerOf(ctx) ? kHandlerSHBands : 0; }

// The caller provides room for bands squared floats; with no bands, out is left untouched.
void IndirectLight::evaluateSHBasis(const Vec3<float>& direction, int bands, float* out) const {
    if (bands <= 0) return;
    // Signless: the coefficients the handler gives are rotated with the
    // signless rotations. A band count the basis cannot give (above 10)
    // yields zeros rather than a read past its table.
    std::vector<float> basis;
    if (!evalSHBasisDirection(basis, vec3Normalized(direction), bands, true)) basis.assign(size_t(bands * bands), 0.0f);
    std::copy(basis.begin(), basis.end(), out);
}

void IndirectLight::adjustIntensitySaturation(const ShaderContext& ctx, const ShadingSampleInterface& sample,
                                              int bounce, Vec3<float>& color) const {
    if (const GlobalIlluminationHandler* handler = handlerOf(ctx))
        handler->adjustIntensitySaturation(sample, bounce, color);
}

} // namespace kx

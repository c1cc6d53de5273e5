#include "shading/GatherPasses.h"

#include "core/Log.h"
#include "core/MersenneTwister.h"
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "raytrace/base/Ray.h"
#include "raytrace/GatherCellPool.h"
#include "raytrace/GatherServicesInterface.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/RenderContext.h"
#include "raytrace/RunServices.h"
#include "raytrace/ShaderContext.h"
#include "shading/interfaces/SurfaceShaderInterface.h"
#include "shading/LuaBakePass.h"
#include "shading/NormalPasses.h"
#include "shading/PassRegistry.h"
#include "shading/SphericalHarmonics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace kx {

namespace {

constexpr float kPi = 3.14159265f;
constexpr int32_t kEquiareal = 1;
constexpr Color kNoTarget(1, 0, 0, 1);

// The record every gathering pass starts from.
GatherParameters bakeGather(int32_t sampleType, int32_t space, int32_t samples, bool cosineWeighted) {
    GatherParameters p;
    p.sampleType = sampleType;
    p.space = space;
    p.basisSamples = samples > 0 ? static_cast<uint32_t>(samples) : 0u;
    p.sampleCount = samples;
    p.cosineWeighted = cosineWeighted ? 1 : 0;
    return p;
}

// Defines a pass's wide-output slot (count floats) and its target slot.
void defineSlots(IntersectionExtraDataHandler& handler, RenderPass& pass, const char* outputName, uint32_t count,
                 OutputSlot& output, int32_t& targetSlot) {
    output.index = handler.define(outputName, static_cast<int32_t>(count * sizeof(float)));
    output.count = count;
    pass.slotNames.insert(outputName);
    targetSlot = handler.define(kTargetIntersectionSlot, static_cast<int32_t>(sizeof(Intersection)));
    pass.slotNames.insert(kTargetIntersectionSlot);
}

// The pseudo-inverse of the basis rows of the cells of a gather made with a
// fixed seed, so every run of the same settings projects alike.
bool computeBasis(const RunServices& run, float coneAngle, uint32_t resolution, FloatMatrix& out,
                  void (*row)(std::vector<float>&, const Vec3<float>&, const void*), const void* data) {
    const GatherServicesInterface* services = run.needGather();
    if (!services) return false;
    MersenneTwister random;
    random.seed(5489);
    GatherCellPool pool;
    const std::unique_ptr<HemisphereGatherInterface> gather =
        services->createGather(kEquiareal, coneAngle, resolution, random, pool);
    if (!gather) return false;
    const auto cells = static_cast<uint32_t>(gather->getCellValues().size());
    std::vector<float> values;
    FloatMatrix B;
    for (uint32_t i = 0; i < cells; ++i) {
        row(values, gather->getCellDirection(i, false), data);
        if (i == 0) B = FloatMatrix::FloatMatrixWithSize(static_cast<uint32_t>(values.size()), cells);
        for (uint32_t j = 0; j < B.getRows() && j < values.size(); ++j) B.at(j, i) = values[j];
    }
    B.pseudoInverse(out);
    return true;
}

// Tangent-space gathers of a transfer bake run in the target's frame.
// False when the target is asked for and the hit carries none.
bool useTargetFrame(const ShaderContext& context, int32_t targetSlot, GatherParameters& parameters) {
    Intersection target;
    if (!storedTargetIntersection(targetSlot, context, target)) return false;
    parameters.space = 6;
    parameters.axisU = target.getTangent();
    parameters.axisV = target.getBitangent();
    parameters.axisW = target.normal;
    return true;
}

// Coefficients of a gather on `basis`: per channel, one after the other,
// with `rgb`, else of the luminance.
void projectCells(const HemisphereGatherInterface& gather, const FloatMatrix& basis, bool rgb,
                  std::vector<std::vector<float>>& out) {
    const std::span<const _RGB<float>> cells = gather.getCellValues();
    out.assign(rgb ? 3 : 1, {});
    if (!rgb) {
        projectSamplesOnBasis(out[0], basis, cells, -1);
        return;
    }
    for (int channel = 0; channel < 3; ++channel)
        projectSamplesOnBasis(out[static_cast<size_t>(channel)], basis, cells, channel);
}

} // namespace

std::unique_ptr<HemisphereGatherInterface> gatherAtHit(ShaderContext& context, const GatherParameters& parameters,
                                                       float coneAngle, const SurfaceShaderInterface* surface) {
    RenderContext* rc = context.renderContext;
    const GatherServicesInterface* services = rc ? rc->getServices().needGather() : nullptr;
    if (!services) return nullptr;
    // Without per-thread scratch (caches disabled) the cells come from a pool
    // of this call's own, which must outlive the gather: keep it with it.
    GatherCellPool* pool = rc->gatherScratch.get();
    thread_local GatherCellPool ownPool;
    std::unique_ptr<HemisphereGatherInterface> gather =
        services->createGather(kEquiareal, coneAngle, parameters.basisSamples, rc->getRandom(), pool ? *pool : ownPool);
    if (gather) context.gather(*gather, parameters, surface);
    return gather;
}

void writeWideOutput(const ShaderContext& context, const OutputSlot& slot, const std::vector<float>& values) {
    if (!context.intersection) return;
    if (ExtraDataFrame* extra = context.intersection->objectData)
        if (unsigned char* stored = extra->getSlot(slot.index))
            std::memcpy(stored, values.data(), std::min<size_t>(slot.count, values.size()) * sizeof(float));
}

bool bakesOwnValue(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) {
    if (context.intersection && context.ray && context.ray->type == RayPrimary) return true;
    if (surface) surface->shade(context, out);
    return false;
}

namespace {

void shRow(std::vector<float>& out, const Vec3<float>& d, const void* data) {
    const auto* pass = static_cast<const ShPass*>(data);
    (void)evalSHBasisDirection(out, d, static_cast<int>(pass->bands), pass->signless);
}

void ptmRow(std::vector<float>& out, const Vec3<float>& d, const void*) { ptmBasisRow(out, d.x, d.y); }

} // namespace

std::unique_ptr<ShPass> ShPass::create(int32_t sampleType, int32_t space, int32_t samples, uint32_t bands,
                                       float coneAngleDegrees, bool signless, bool rgb, bool useTarget,
                                       IntersectionExtraDataHandler& handler, const RunServices& run) {
    // The basis tables stop at 10 bands.
    if (bands < 1 || bands > static_cast<uint32_t>(kShMaxBands)) {
        printMessage(ERROR, kChannelShading, "Spherical harmonics pass: %u bands requested, 1 to %d supported",
                     bands, kShMaxBands);
        return nullptr;
    }
    std::unique_ptr<ShPass> pass(
        new ShPass(sampleType, space, samples, bands, coneAngleDegrees, signless, rgb, useTarget, handler));
    if (!computeBasis(run, pass->coneAngle, pass->gather.basisSamples, pass->basis, shRow, pass.get())) {
        printMessage(ERROR, kChannelShading, "Spherical harmonics pass: no hemisphere gather available");
        return nullptr;
    }
    return pass;
}

ShPass::ShPass(int32_t sampleType, int32_t space, int32_t samples, uint32_t bands, float coneAngleDegrees,
               bool signless, bool rgb, bool useTarget, IntersectionExtraDataHandler& handler)
    : RenderPass("tpSh"), gather(bakeGather(sampleType, space, samples, true)), signless(signless), bands(bands),
      coefficientCount(bands * bands), coneAngle(coneAngleDegrees * kPi / 180.0f), rgb(rgb), useTarget(useTarget) {
    overridesShading = true;
    const uint32_t count = rgb ? coefficientCount * 3 : coefficientCount;
    wideOutput = std::make_unique<WideOutputMapper>("shPassWideOutput", count);
    defineSlots(handler, *this, "shPassWideOutput", count, outputSlot, targetSlot);
}

void ShPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    if (!bakesOwnValue(context, surface, out)) return;
    GatherParameters parameters = gather;
    if (useTarget && parameters.space == 2 && !useTargetFrame(context, targetSlot, parameters)) {
        out = kNoTarget;
        return;
    }
    const std::unique_ptr<HemisphereGatherInterface> cells = gatherAtHit(context, parameters, coneAngle, surface);
    if (!cells) return;
    std::vector<std::vector<float>> channels;
    projectCells(*cells, basis, rgb, channels);
    std::vector<float> values;
    for (const std::vector<float>& c : channels) values.insert(values.end(), c.begin(), c.end());
    writeWideOutput(context, outputSlot, values);
}

std::unique_ptr<PtmPass> PtmPass::create(int32_t sampleType, bool rgb, int32_t samples, bool useTarget,
                                         IntersectionExtraDataHandler& handler, const RunServices& run) {
    std::unique_ptr<PtmPass> pass(new PtmPass(sampleType, rgb, samples, useTarget, handler));
    if (!computeBasis(run, kPi, pass->gather.basisSamples, pass->basis, ptmRow, nullptr)) {
        printMessage(ERROR, kChannelShading, "Polynomial texture map pass: no hemisphere gather available");
        return nullptr;
    }
    return pass;
}

PtmPass::PtmPass(int32_t sampleType, bool rgb, int32_t samples, bool useTarget, IntersectionExtraDataHandler& handler)
    : RenderPass("tpPtm"), gather(bakeGather(sampleType, 2, samples, true)), rgb(rgb), useTarget(useTarget) {
    overridesShading = true;
    const uint32_t count = rgb ? 24 : 8;
    wideOutput = std::make_unique<WideOutputMapper>("ptmPassWideOutput", count);
    defineSlots(handler, *this, "ptmPassWideOutput", count, outputSlot, targetSlot);
}

void PtmPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    if (!bakesOwnValue(context, surface, out)) return;
    GatherParameters parameters = gather;
    if (useTarget && parameters.space == 2 && !useTargetFrame(context, targetSlot, parameters)) {
        out = kNoTarget;
        return;
    }
    const std::unique_ptr<HemisphereGatherInterface> cells = gatherAtHit(context, parameters, kPi, surface);
    if (!cells) return;
    std::vector<std::vector<float>> channels;
    projectCells(*cells, basis, rgb, channels);
    // Per channel: the quadratic terms, then the linear and constant terms,
    // each as a colour with alpha 1.
    std::vector<float> values;
    for (const std::vector<float>& c : channels)
        for (size_t half = 0; half < 2; ++half) {
            for (size_t k = 0; k < 3; ++k) values.push_back(half * 3 + k < c.size() ? c[half * 3 + k] : 0.0f);
            values.push_back(1.0f);
        }
    writeWideOutput(context, outputSlot, values);
}

DirOccPass::DirOccPass(int32_t samples, float exponent, const Vec3<float>& direction1, const Vec3<float>& direction2,
                       const Vec3<float>& direction3, const Vec3<float>& direction4, bool useTarget,
                       IntersectionExtraDataHandler& handler)
    : RenderPass("tpDirOcc"), gather(bakeGather(GatherParameters::kOcclusion, 2, samples, false)),
      directions{direction1, direction2, direction3, direction4}, exponent(exponent), useTarget(useTarget) {
    overridesShading = true;
    targetSlot = handler.define(kTargetIntersectionSlot, static_cast<int32_t>(sizeof(Intersection)));
    slotNames.insert(kTargetIntersectionSlot);
}

void DirOccPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    if (!bakesOwnValue(context, surface, out)) return;
    GatherParameters parameters = gather;
    if (useTarget && !useTargetFrame(context, targetSlot, parameters)) {
        out = kNoTarget;
        return;
    }
    out = colorBlack;
    const std::unique_ptr<HemisphereGatherInterface> cells = gatherAtHit(context, parameters, kPi, surface);
    if (!cells) return;
    const std::span<const _RGB<float>> values = cells->getCellValues();
    float acc[4] = {0, 0, 0, 0};
    float weight = 0;
    for (uint32_t i = 0; i < values.size(); ++i) {
        const Vec3<float> c = cells->getCellDirection(i, false);
        for (int k = 0; k < 4; ++k) {
            const float e = c.dot(directions[k]);
            if (e > 0) acc[k] += std::pow(e, exponent) * values[i].r;
        }
        if (c.z > 0) weight += std::pow(c.z, exponent);
    }
    // No cell above the horizon: nothing to normalise by, the texel stays black.
    if (!(weight > 0)) return;
    out = Color(acc[0] / weight, acc[1] / weight, acc[2] / weight, acc[3] / weight);
}

} // namespace kx

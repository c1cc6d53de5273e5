// Gathering bake passes: per primary sample, a hemisphere gather above the
// texel reduced to spherical-harmonic coefficients, polynomial-texture-map
// coefficients or the occlusion along four fixed directions. Other rays are
// shaded by the material.
#pragma once

#include "core/FloatMatrix.h"
#include "core/Vec.h"
#include "raytrace/GatherParameters.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/interfaces/RenderPass.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {

class HemisphereGatherInterface;
class IntersectionExtraDataHandler;
class RunServices;

// The gather sample type of a bake command's sample-type flag: 1, 2 and 3
// give the dynamic types 2, 3 and 4, anything else occlusion (0).
[[nodiscard]] inline constexpr int32_t gatherSampleTypeFromFlag(int flag) {
    return flag >= 1 && flag <= 3 ? flag + 1 : GatherParameters::kOcclusion;
}

// A gather of the hemisphere above the context's hit: equiareal cells over
// the cone of full apex angle `coneAngle` (radians) for
// `parameters.basisSamples` samples, drawn from the render context's
// generator in use and its gather scratch, then filled through
// ShaderContext::gather. Null without a render context or without the run's
// gather service (then reported once per run).
[[nodiscard]] std::unique_ptr<HemisphereGatherInterface> gatherAtHit(ShaderContext& context,
                                                                     const GatherParameters& parameters,
                                                                     float coneAngle,
                                                                     const SurfaceShaderInterface* surface);

// Whether a bake pass computes its own value for the context's ray: a
// primary ray on a context with a hit. Otherwise the pass shades `out`
// through `surface` (when there is one) and the caller stops.
[[nodiscard]] bool bakesOwnValue(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out);

// An extra-data slot and the floats it carries.
struct OutputSlot {
    int32_t index = -1;
    uint32_t count = 0;
};

// Copies `values` into the hit's slot (at most the slot's float count);
// nothing when the hit has no extra data or no such slot.
void writeWideOutput(const ShaderContext& context, const OutputSlot& slot, const std::vector<float>& values);

// "tpSh": the least-squares spherical-harmonic fit of the gathered cells,
// written to the wide output "shPassWideOutput" (bands squared floats, per
// channel with `rgb`: all red, then green, then blue). Built on the command
// thread (the projection matrix is computed there), then read by every bake
// thread. Gathers through the gather service of the run it is built for
// (`run`, for the projection) and of each context's run (for the samples).
class ShPass final : public RenderPass {
public:
    // Null, with an ERROR on channel 3, when `bands` is not from 1 to 10 or
    // `run` has no gather service.
    [[nodiscard]] static std::unique_ptr<ShPass> create(int32_t sampleType, int32_t space, int32_t samples,
                                                        uint32_t bands, float coneAngleDegrees, bool signless,
                                                        bool rgb, bool useTarget,
                                                        IntersectionExtraDataHandler& handler,
                                                        const RunServices& run);

    // Primary rays: the coefficients into the hit's output slot, `out`
    // unchanged; (1, 0, 0, 1) when `useTarget` in tangent space finds no
    // target. Other rays: the material's shade.
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;
    [[nodiscard]] const OutputMapper* getWideOutput() const override { return wideOutput.get(); }
    [[nodiscard]] GatherRequest gatherRequest() const override { return {"-sphSamples", double(gather.sampleCount)}; }

    std::unique_ptr<WideOutputMapper> wideOutput;
    GatherParameters gather;
    bool signless;
    uint32_t bands;
    uint32_t coefficientCount;
    float coneAngle; // radians
    FloatMatrix basis;
    bool rgb;
    bool useTarget;
    OutputSlot outputSlot;
    int32_t targetSlot = -1;

private:
    ShPass(int32_t sampleType, int32_t space, int32_t samples, uint32_t bands, float coneAngleDegrees, bool signless,
           bool rgb, bool useTarget, IntersectionExtraDataHandler& handler);
};

// "tpPtm": the biquadratic polynomial (u^2, v^2, uv, u, v, 1) fitted to the
// gathered hemisphere, as colours of three coefficients with alpha 1 in the
// wide output "ptmPassWideOutput" (24 floats with `rgb`, else 8).
class PtmPass final : public RenderPass {
public:
    // Null, with an ERROR, when `run` has no gather service.
    [[nodiscard]] static std::unique_ptr<PtmPass> create(int32_t sampleType, bool rgb, int32_t samples, bool useTarget,
                                                         IntersectionExtraDataHandler& handler, const RunServices& run);

    // As ShPass::evaluate.
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;
    [[nodiscard]] const OutputMapper* getWideOutput() const override { return wideOutput.get(); }
    [[nodiscard]] GatherRequest gatherRequest() const override { return {"-ptmSamples", double(gather.sampleCount)}; }

    std::unique_ptr<WideOutputMapper> wideOutput;
    GatherParameters gather;
    FloatMatrix basis;
    bool rgb;
    bool useTarget;
    OutputSlot outputSlot;
    int32_t targetSlot = -1;

private:
    PtmPass(int32_t sampleType, bool rgb, int32_t samples, bool useTarget, IntersectionExtraDataHandler& handler);
};

// "tpDirOcc": per direction k, the visibility gathered around it, weighted
// by max(c . d_k, 0)^exponent and normalised by the same weight of the
// normal; one channel per direction. A gather with no cell above the
// horizon gives (0, 0, 0, 0).
class DirOccPass final : public RenderPass {
public:
    // Directions in gather space (x tangent, y bitangent, z normal).
    DirOccPass(int32_t samples, float exponent, const Vec3<float>& direction1, const Vec3<float>& direction2,
               const Vec3<float>& direction3, const Vec3<float>& direction4, bool useTarget,
               IntersectionExtraDataHandler& handler);

    // Primary rays: the four occlusions ((1, 0, 0, 1) when `useTarget` finds
    // no target, (0, 0, 0, 0) without the run's gather service); others:
    // shade.
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;
    [[nodiscard]] GatherRequest gatherRequest() const override {
        return {"-dirOccSamples", double(gather.sampleCount)};
    }

    GatherParameters gather;
    Vec3<float> directions[4];
    float exponent;
    bool useTarget;
    int32_t targetSlot = -1;
};

} // namespace kx

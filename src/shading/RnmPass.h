// The radiosity-normal-map bake pass: per primary sample, the light arriving
// along three fixed tangent-space directions (and optionally the normal),
// direct from the scene's lights and indirect from a gather or the radiance
// cache, written as the wide output "rnmPassWideOutput".
#pragma once

#include "config/BakePassSettings.h"
#include "core/Vec.h"
#include "raytrace/GatherParameters.h"
#include "shading/GatherPasses.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/interfaces/RenderPass.h"
#include "shading/PassRegistry.h"

#include <cstdint>
#include <memory>

namespace kx {

class GISettingsBase;
class IntersectionExtraDataHandler;

// The "components" value of a bake command's "-rnmSampleType" flag: 0
// DirectAndIndirectLight, 1 DirectLight, 2 IndirectLight. False for other
// values.
[[nodiscard]] bool rnmComponentsFromFlag(int flag, int& components);

// The three tangent-space basis vectors of an "RNMBasis" value (x tangent,
// y bitangent, z normal); unknown values give "HL2".
void rnmBasisVectors(int basis, Vec3<float> out[3]);

// "tpRnm": built on the command thread, then evaluated by every bake thread
// at once, reading only its fields. Lights, gathers and the radiance cache
// come through the services of each context's run.
class RnmPass final : public RenderPass {
public:
    // Copies `rnm`; its "adaptive" becomes whether the radiance cache serves
    // indirect light (GI on, final gather, radiance-SH cache), which also
    // picks the sample count ("fgRays" or "samples"). Defines the output and
    // target slots in `handler`.
    RnmPass(const RNMSettingsBase& rnm, const GISettingsBase& gi, IntersectionExtraDataHandler& handler);

    // Primary rays outside transparency: the basis colours into the hit's
    // output slot (`out` unchanged). Other rays: the material's shade.
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;
    [[nodiscard]] const OutputMapper* getWideOutput() const override { return wideOutput.get(); }
    [[nodiscard]] GatherRequest gatherRequest() const override {
        return {settings.adaptive.get() ? "fgRays" : "-rnmSamples", double(gather.sampleCount)};
    }

    RNMSettings settings;
    std::unique_ptr<WideOutputMapper> wideOutput;
    GatherParameters gather;
    OutputSlot outputSlot;
    TargetSlots targetSlots;
    Vec3<float> basisVectors[3];
};

} // namespace kx

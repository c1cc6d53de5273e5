// The Lua bake pass: for every primary sample of a bake, the array of
// numbers a user's Lua script computes from the gathered hemisphere, the hit
// and its lights, or the projection of the gathered samples onto a basis,
// stored as the sample's wide output "luaPassWideOutput".
#pragma once

#include "core/FloatMatrix.h"
#include "shading/interfaces/OutputMapper.h"
#include "shading/interfaces/RenderPass.h"
#include "shading/LuaBakeFunctions.h"
#include "shading/LuaInterface.h"
#include "shading/LuaStatePool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class GatherServicesInterface;
class GISettingsBase;
class IntersectionExtraDataHandler;
class RunServices;

// Built once per bake command on the command thread; the script's setup, the
// radiance-cache checks and the basis all happen in the constructor. Then
// evaluate runs on every bake thread at once: the options and the basis are
// read-only, the state pool locks, and the disabled flag is only ever set.
class LuaPass final : public RenderPass {
public:
    // Named "tpLua", overriding shading. Runs the script's setup protocol in
    // `scriptFile` (disabled when it fails), then defines in
    // `extraDataRegistry` the slots "luaPassWideOutput" (output-size floats)
    // and "targetIntersection" (one Intersection record) and carries both.
    // `useTarget` (texture baking) takes each sample's frame from the target
    // intersection its generator stored. `giSettings` is read for the
    // radiance-cache checks only. Gathers through the gather service of
    // `run`, the run the pass is built for, which outlives the pass.
    LuaPass(const std::string& scriptFile, bool useTarget, IntersectionExtraDataHandler& extraDataRegistry,
            const GISettingsBase& giSettings, const RunServices& run);
    ~LuaPass() override;

    // Non-primary rays: what `surface` shades (black without one). Primary
    // rays: (1, 0, 0, 1), and unless disabled the script's or the basis's
    // output-size floats in the hit's "luaPassWideOutput" slot. A result of
    // another size logs "Lua pass: output size incorrect" and disables the
    // pass; a texture-bake sample without a target intersection disables it
    // silently.
    void evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const override;
    // The "luaPassWideOutput" mapper of output-size floats.
    [[nodiscard]] const OutputMapper* getWideOutput() const override;

    [[nodiscard]] bool isDisabled() const { return disabled.load(std::memory_order_relaxed); }
    // A setup that failed or a result of the wrong size.
    [[nodiscard]] bool failed() const override {
        return setupFailed || wrongSize.load(std::memory_order_relaxed);
    }
    [[nodiscard]] const LuaPassOptions& getOptions() const { return options; }
    // The pseudo-inverse of the basis: one row per basis function, one column
    // per gather cell; empty without a basis.
    [[nodiscard]] const FloatMatrix& getBasis() const { return basisMatrix; }
    [[nodiscard]] bool getHasBake() const { return hasBake; }
    [[nodiscard]] bool getHasBasis() const { return hasBasis; }
    [[nodiscard]] const LuaStatePool& getPool() const { return *pool; }
    [[nodiscard]] int32_t getWideOutputSlot() const { return wideOutputSlot; }
    [[nodiscard]] int32_t getTargetSlot() const { return targetSlot; }

private:
    struct SampleFrame;

    [[nodiscard]] bool runSetup(const GISettingsBase& giSettings);
    void checkRadianceCache(const GISettingsBase& giSettings);
    [[nodiscard]] bool computeBasis();
    void callBake(ShaderContext& context, HemisphereGatherInterface& gather, const GatherParameters& parameters,
                  bool frameSet, const float* const* sh, const SampleFrame& frame, std::vector<float>& output) const;
    void projectGather(const HemisphereGatherInterface& gather, std::vector<float>& output) const;
    void projectRadianceCache(const float* const* sh, std::vector<float>& output) const;

    LuaPassOptions options;
    FloatMatrix basisMatrix;
    std::unique_ptr<LuaStatePool> pool;
    const GatherServicesInterface* services; // the run's; null when it has none
    bool useTarget;
    bool hasBake = false;
    bool hasBasis = false;
    mutable std::atomic<bool> disabled{false};
    mutable std::atomic<bool> wrongSize{false};
    bool setupFailed = false;
    int32_t wideOutputSlot = -1; // "luaPassWideOutput", output-size floats
    int32_t targetSlot = -1;     // "targetIntersection"
    std::unique_ptr<WideOutputMapper> mapper;
};

} // namespace kx

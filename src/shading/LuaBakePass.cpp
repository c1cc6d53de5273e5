/*
 * Runs a user's Lua script, or a projection onto a basis, over the hemisphere gathered for a
 * primary sample and stores the resulting floats with the hit. The constructor runs the script's
 * setup to fill the options, checks them and computes the basis matrix, and then defines slots
 * sized from those options. During the bake the options and the matrix are read-only, and Lua
 * states are borrowed from the pool for one call at a time. evaluate picks the frame, gathers or
 * reads the radiance cache, and lets callBake or one of the projections fill a vector, whose
 * length must equal the output size.
 */
#include "shading/LuaBakePass.h"

#include "config/GISettings.h"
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
#include "shading/PassRegistry.h"
#include "shading/SphericalHarmonics.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace kx {

namespace {

constexpr const char* kWideOutputSlot = "luaPassWideOutput";
constexpr float kPi = 3.14159265f;

// The pass's states all carry its own function set.
LuaPassFunctions& passFunctions(const LuaStatePool::State& state) {
    return static_cast<LuaPassFunctions&>(*state.functions);
}

} // namespace

// ---------------------------------------------------------------- construction

// The frame a sample is baked in, world space.
struct LuaPass::SampleFrame {
    Vec3<float> tangentU;
    Vec3<float> tangentV;
    Vec3<float> normal;
};

LuaPass::LuaPass(const std::string& scriptFile, bool useTarget, IntersectionExtraDataHandler& extraDataRegistry,
                 const GISettingsBase& giSettings, const RunServices& run)
    : RenderPass("tpLua"), pool(std::make_unique<LuaStatePool>(
          scriptFile, [] { return std::make_unique<LuaPassFunctions>(); }, true)), services(run.needGather()),
      useTarget(useTarget) {
    overridesShading = true;
    // A failed setup does not stop construction: the slots and the mapper are still made, and
    // evaluate returns early because disabled is set.
    setupFailed = !runSetup(giSettings);
    disabled.store(setupFailed);
    slotNames.insert(kWideOutputSlot);
    slotNames.insert(kTargetIntersectionSlot);
    // After setup, so that the script's "output.size" sizes the slot.
    wideOutputSlot =
        extraDataRegistry.define(kWideOutputSlot, options.outputSize * static_cast<int32_t>(sizeof(float)));
    targetSlot = extraDataRegistry.define(kTargetIntersectionSlot, static_cast<int32_t>(sizeof(Intersection)));
    mapper = std::make_unique<WideOutputMapper>(kWideOutputSlot, static_cast<uint32_t>(options.outputSize));
}

LuaPass::~LuaPass() = default;

const OutputMapper* LuaPass::getWideOutput() const { return mapper.get(); }

// Runs setup in one pooled state, then the checks in that same state. Without a state the options
// keep their defaults, hasBake stays false, and the checks fail because a pass with no basis needs
// bake().
bool LuaPass::runSetup(const GISettingsBase& giSettings) {
    LuaStatePool::State state;
    const bool acquired = pool->acquire(state);
    if (acquired) {
        LuaPassFunctions& functions = passFunctions(state);
        functions.phase = LuaPassFunctions::kPhaseSetup;
        functions.options = &options;
        functions.setupOptions = &options;
        // False covers both a missing setup and one that raised an error. Neither fails the pass,
        // and whatever was written to the options before an error stays.
        const bool ran = state.lua->callFunction("setup", false);
        printMessage(INFO, kChannelShading,
                     ran ? "Lua pass: executing setup" : "Lua pass: setup function not found, using default settings");
        // Must follow setup, whose options it reads, and precede computeBasis, which uses the band
        // count and cone angle it may change.
        if (options.useRadianceCache) checkRadianceCache(giSettings);
    }

    // The first check that fails decides the message, and the later ones are skipped, so hasBasis
    // is looked up only once the bake check has passed.
    const auto checks = [&]() {
        if (!options.gatherEnabled && options.basisType != LuaPassOptions::kBasisNone) {
            printMessage(ERROR, kChannelShading, "Lua pass: basis must be set to \"none\" if sample type is \"none\".");
            return false;
        }
        // Looked up even when a basis is set, because evaluate prefers bake() to the built-in
        // projection. functionExists runs the script's top level again before it looks.
        hasBake = acquired && state.lua->functionExists("bake");
        if (options.basisType == LuaPassOptions::kBasisNone && !hasBake) {
            printMessage(ERROR, kChannelShading,
                         "Lua pass: function bake() not found (must be present for custom bake).");
            return false;
        }
        hasBasis = acquired && state.lua->functionExists("basis");
        if (options.basisType == LuaPassOptions::kBasisCustom && !hasBasis) {
            printMessage(ERROR, kChannelShading, "Lua pass: function basis() not found.");
            return false;
        }
        // Every sample needs a gather, which global illumination makes.
        if (!services) {
            printMessage(ERROR, kChannelShading, "Lua pass: no hemisphere gather available");
            return false;
        }
        // Comes last because it needs the gather service and hasBasis. For a custom basis it
        // acquires a second state while this one is still held, so the pool must be able to hand
        // out two at once.
        return options.basisType == LuaPassOptions::kBasisNone || computeBasis();
    };
    const bool ok = checks();
    // The state stays in the setup phase, as the checks above ran its top
    // level in it, but bset no longer reaches the options.
    if (acquired) passFunctions(state).setupOptions = nullptr;
    pool->release(std::move(state), !acquired);
    return ok;
}

// An incompatible configuration does not fail the pass: it clears the option, and evaluate falls
// back to an ordinary gather.
void LuaPass::checkRadianceCache(const GISettingsBase& gi) {
    const bool compatible = gi.enableGI.get() && gi.primaryIntegrator.get() == LightIntegratorFinalGather &&
                            gi.fgUseCache.get() == FinalGatherCacheRadianceSH &&
                            options.basisType == LuaPassOptions::kBasisSh;
    if (!compatible) {
        options.useRadianceCache = false;
        printMessage(INFO, kChannelShading, "Lua pass: Enabled Radiance Cache without a compatible setup");
        printMessage(INFO, kChannelShading, "Lua pass: Make sure you use SH as basis and Final Gather as Primary GI");
        printMessage(INFO, kChannelShading,
                     "Lua pass: Make sure that Final Gather \"Use Cache\" is set to \" \"Radiance SH\"");
        return;
    }
    printMessage(INFO, kChannelShading,
                 "Lua pass: Using Radiance Cache for Lua pass. min and max samples will be taken from the Final "
                 "Gather settings");
    // The radiance cache holds three bands over the whole hemisphere.
    if (options.shBands > 3) {
        // Three bands are nine coefficients, the size of one cache set; five bands would ask for
        // 25.
        options.shBands = 3;
        printMessage(INFO, kChannelShading,
                     "Lua pass: Using more than 3 bands with Radiance Cache, result will be clamped to 3 bands");
    }
    if (std::fabs(options.coneAngle - kPi) > 0.001f)
        printMessage(INFO, kChannelShading,
                     "Lua pass: Using non 180 degrees cone angle with Radiance Cache. Will force to 180 degrees");
    // The tolerance above decides only whether a message is printed; the angle is set to exactly
    // pi either way.
    options.coneAngle = kPi;
}

// Evaluates the basis functions in the direction of each gather cell and keeps the pseudo-inverse
// of the resulting table. Nothing is stored in basisMatrix on failure.
bool LuaPass::computeBasis() {
    // A private generator and cell pool: the basis is the same for every run
    // of the same options.
    GatherCellPool cellPool;
    MersenneTwister random;
    random.seed(5489);
    // The matrix gets one column per cell, so evaluate has to create its gathers with the same
    // distribution, cone angle and sample count, or columns and cells would no longer match.
    std::unique_ptr<HemisphereGatherInterface> gather =
        services->createGather(options.distribution, options.coneAngle, options.gather.basisSamples, random, cellPool);
    if (!gather) return false;
    const auto count = static_cast<uint32_t>(gather->getCellValues().size());
    LuaStatePool::State state;
    const bool custom = options.basisType == LuaPassOptions::kBasisCustom;
    // The PTM and SH bases are computed in C++ and borrow no state.
    const bool haveState = custom && pool->acquire(state);

    FloatMatrix basis;
    std::vector<float> row;
    uint32_t n = 0;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        const Vec3<float> d = gather->getCellDirection(i, false);
        row.clear();
        switch (options.basisType) {
        case LuaPassOptions::kBasisPtm: ptmBasisRow(row, d.x, d.y); break;
        // A basis of b bands has b * b functions: the default of 2 bands gives rows of 4 values,
        // which fits the default output size of 4.
        case LuaPassOptions::kBasisSh: (void)evalSHBasisDirection(row, d, options.shBands, options.shSignless); break;
        case LuaPassOptions::kBasisCustom:
            if (hasBasis && haveState) {
                passFunctions(state).phase = LuaPassFunctions::kPhaseBasis;
                passFunctions(state).options = &options;
                // Arguments are queued in the interface and cleared by callFunction, so the
                // direction is pushed again for each cell.
                state.lua->pushArgument(d.x);
                state.lua->pushArgument(d.y);
                state.lua->pushArgument(d.z);
                std::string error;
                // A row longer than any output could hold is refused.
                if (!state.lua->callFunction("basis", true) ||
                    !state.lua->readTable(row, error, static_cast<size_t>(kLuaMaxOutputSize))) {
                    printMessage(ERROR, kChannelShading, "Lua pass, baking() function: error in basis function. %s",
                                 error.c_str());
                    ok = false;
                }
            }
            break;
        default: break;
        }
        if (!ok) break;
        // The first cell's row fixes the number of functions, and with it the size of the table.
        if (i == 0) {
            n = static_cast<uint32_t>(row.size());
            basis = FloatMatrix::FloatMatrixWithSize(n, count);
        }
        // readTable sizes a row by its largest key, so a script that leaves its last entry nil in
        // one direction returns a shorter row. Six values for cell 0 and five for cell 1 end here.
        if (row.size() != n) {
            printMessage(ERROR, kChannelShading,
                         "Lua pass: error in basis function, returned array must have fixed size");
            ok = false;
            break;
        }
        for (uint32_t j = 0; j < n; ++j) basis.at(j, i) = row[j];
    }
    if (ok) basis.pseudoInverse(basisMatrix);
    // The loop leaves by break rather than return so that a borrowed state reaches this release on
    // failure too.
    if (haveState) pool->release(std::move(state), false);
    return ok;
}

// ---------------------------------------------------------------- evaluation

void LuaPass::evaluate(ShaderContext& context, const SurfaceShaderInterface* surface, Color& out) const {
    // Other rays get ordinary shading, so what a gather ray sees is the surface and not this
    // pass's marker colour. Black is written first for the case without a surface.
    if (!context.ray || context.ray->type != RayPrimary) {
        out = colorBlack;
        if (surface) surface->shade(context, out);
        return;
    }
    out = Color(1, 0, 0, 1);
    // The marker colour is set before this test, so a disabled pass still returns it.
    if (isDisabled() || !context.intersection || !context.renderContext || !services) return;

    // The frame: the target surface's in a texture bake, else the hit's own.
    GatherParameters parameters = options.gather;
    const Intersection* frameHit = context.intersection;
    Intersection target;
    if (useTarget) {
        const ExtraDataFrame* extra = context.intersection->objectData;
        const unsigned char* stored = extra ? extra->getSlot(targetSlot) : nullptr;
        if (!stored) {
            // wrongSize is left alone here, so failed() does not report this case.
            disabled.store(true);
            return;
        }
        // The slot holds the record byte for byte, at no particular alignment;
        // its objectData belongs to another hit and is not read.
        std::memcpy(static_cast<void*>(&target), stored, sizeof(Intersection));
        frameHit = &target;
    }
    const SampleFrame frame{frameHit->getTangent(), frameHit->getBitangent(), frameHit->normal};
    // Works on the local copy, since the options are shared by the bake threads. The explicit axes
    // make the gather follow the target surface rather than the hit; other space values pass
    // through unchanged.
    if (useTarget && parameters.space == 2) {
        parameters.space = 6;
        parameters.axisU = frame.tangentU;
        parameters.axisV = frame.tangentV;
        parameters.axisW = frame.normal;
    }

    RenderContext& rc = *context.renderContext;
    GatherCellPool ownPool;
    // ownPool is declared before the gather, so it outlives the gather that uses it.
    GatherCellPool& cellPool = rc.gatherScratch ? *rc.gatherScratch : ownPool;
    std::unique_ptr<HemisphereGatherInterface> gather = services->createGather(
        options.distribution, options.coneAngle, parameters.basisSamples, rc.getRandom(), cellPool);
    if (!gather) return;

    std::vector<float> output;
    // The gather object is created in this mode too, because bake() receives it, but no rays are
    // gathered into it here.
    if (options.useRadianceCache) {
        float sets[3][kSh3Count] = {};
        services->computeIndirectSH(context, sets[0], sets[1], sets[2], 3);
        if (parameters.space != 0)
            shRotateRGB(sets[0], sets[1], sets[2], sets[0], sets[1], sets[2], frame.tangentU, frame.tangentV,
                        frame.normal);
        const float* sh[3] = {sets[0], sets[1], sets[2]};
        if (hasBake)
            callBake(context, *gather, parameters, false, sh, frame, output);
        else if (options.basisType == LuaPassOptions::kBasisSh)
            projectRadianceCache(sh, output);
    } else {
        // With gathering off, the false passed on as frameSet tells callBake to compute the gather
        // space itself.
        if (options.gatherEnabled) context.gather(*gather, parameters, surface);
        if (hasBake)
            callBake(context, *gather, parameters, options.gatherEnabled, nullptr, frame, output);
        else if (options.basisType != LuaPassOptions::kBasisNone)
            projectGather(*gather, output);
    }
    gather.reset();

    const auto size = static_cast<size_t>(options.outputSize);
    // The length must match exactly: with an output size of 12, nine values are refused. An empty
    // vector, left by a failed bake() or by a state that could not be acquired, is refused too.
    if (size >= 1 && output.size() == size) {
        if (ExtraDataFrame* extra = context.intersection->objectData)
            if (unsigned char* slot = extra->getSlot(wideOutputSlot))
                std::memcpy(slot, output.data(), size * sizeof(float));
        return;
    }
    wrongSize.store(true, std::memory_order_relaxed);
    // Several threads can arrive here together; exchange lets just the one that flips the flag
    // print.
    if (!disabled.exchange(true)) printMessage(ERROR, kChannelShading, "Lua pass: output size incorrect");
}

// Calls bake() in a borrowed state and reads its table into output. On failure output stays empty,
// which evaluate then treats as a wrong size.
void LuaPass::callBake(ShaderContext& context, HemisphereGatherInterface& gather, const GatherParameters& parameters,
                       bool frameSet, const float* const* sh, const SampleFrame& frame,
                       std::vector<float>& output) const {
    LuaStatePool::State state;
    if (!pool->acquire(state)) return;
    // Without a preceding gather nothing has set the gather space that the script's conversions
    // depend on.
    if (!frameSet) (void)context.computeGatherSpace(parameters, gather);
    LuaPassFunctions& functions = passFunctions(state);
    // The record is filled anew for this call because a pooled state may last have served setup, a
    // basis or another sample.
    functions.phase = LuaPassFunctions::kPhaseBake;
    functions.shadingContext = &context;
    functions.gather = &gather;
    functions.options = &options;
    functions.basis = &basisMatrix;
    functions.shR = sh ? sh[0] : nullptr;
    functions.shG = sh ? sh[1] : nullptr;
    functions.shB = sh ? sh[2] : nullptr;
    functions.tangentU = frame.tangentU;
    functions.tangentV = frame.tangentV;
    functions.normal = frame.normal;

    bool failed = false;
    // callFunction runs the script's top level again before bake(), so globals assigned there are
    // reset for each sample. After a failed call the stack is empty, so readTable below fails as
    // well and clears output.
    if (!state.lua->callFunction("bake", true)) {
        printMessage(ERROR, kChannelShading, "Lua pass: error in bake() function");
        failed = true;
    }
    // Keys beyond the output are not read: a table longer than the output
    // is a wrong size, however large its keys.
    std::string error;
    bool cut = false;
    if (!state.lua->readTable(output, error, static_cast<size_t>(options.outputSize), &cut)) {
        printMessage(ERROR, kChannelShading, "Lua pass: failed to read array returned from bake() function. %s",
                     error.c_str());
        failed = true;
    } else if (cut) {
        // With an output size of 4 and keys 1 to 6, readTable returns the first four values, which
        // would pass the size test in evaluate. Clearing them makes the result count as a wrong
        // size.
        output.clear();
    }
    // The record must not point at this sample once the state is idle.
    functions.shadingContext = nullptr;
    // The options and basis pointers may stay, as they refer to members that outlive the pool.
    functions.gather = nullptr;
    functions.shR = functions.shG = functions.shB = nullptr;
    pool->release(std::move(state), failed);
}

void LuaPass::projectGather(const HemisphereGatherInterface& gather, std::vector<float>& output) const {
    const std::span<const _RGB<float>> cells = gather.getCellValues();
    if (!options.basisRGB) {
        // Channel -1 projects luminance, giving one coefficient per basis function.
        projectSamplesOnBasis(output, basisMatrix, cells, -1);
        return;
    }
    // Three projections at thirds of the output; an output too small for
    // them stays empty and is reported as a wrong size.
    const auto size = static_cast<size_t>(options.outputSize);
    const size_t third = size / 3;
    // For 27 floats a third is 9, so three SH bands fit exactly, with red at 0, green at 9 and
    // blue at 18. Four bands need 16 per channel and are refused. Fewer functions than a third
    // leave zeros at the end of each part.
    if (basisMatrix.getRows() > third) return;
    output.assign(size, 0.0f);
    std::vector<float> coefficients;
    for (int channel = 0; channel < 3; ++channel) {
        projectSamplesOnBasis(coefficients, basisMatrix, cells, channel);
        std::copy(coefficients.begin(), coefficients.end(), output.begin() + static_cast<ptrdiff_t>(third * channel));
    }
}

// Copies cache coefficients, scaled by pi, up to the output size or the nine available; the rest
// stay zero. The output size alone sets how many are used, not shBands, and the result has the
// right length by construction.
void LuaPass::projectRadianceCache(const float* const* sh, std::vector<float>& output) const {
    const auto size = static_cast<size_t>(options.outputSize);
    output.assign(size, 0.0f);
    if (options.basisRGB) {
        const size_t n = size / 3;
        // An output size of 12 gives n = 4: red fills 0 to 3, green 4 to 7 and blue 8 to 11.
        for (size_t k = 0; k < n && k < static_cast<size_t>(kSh3Count); ++k)
            for (size_t c = 0; c < 3; ++c) output[c * n + k] = sh[c][k] * kPi;
        return;
    }
    // The weights are the usual luma weights and sum to 1, so equal channels keep their value
    // before the scaling by pi.
    for (size_t k = 0; k < size && k < static_cast<size_t>(kSh3Count); ++k)
        output[k] = (0.299f * sh[0][k] + 0.587f * sh[1][k] + 0.114f * sh[2][k]) * kPi;
}

} // namespace kx

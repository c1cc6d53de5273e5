// The function set the Lua bake pass registers in each of its Lua states:
// the options a script's setup sets with bset, and the functions through
// which its bake reads the gathered samples, the hit, the lights and the
// basis, converts vectors between gather space and world space, and casts
// rays.
#pragma once

#include "core/Color.h"
#include "core/Vec.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/HemisphereGatherInterface.h"
#include "shading/LuaInterface.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kx {

class FloatMatrix;
class ShaderContext;

// The most gather samples ("gather.minsamples", "gather.maxsamples") and
// floats per baked sample ("output.size") a script may ask for; bset
// refuses anything outside 1 to these.
inline constexpr int32_t kLuaMaxSamples = 16384;
inline constexpr int32_t kLuaMaxOutputSize = 1024;

// The options of one Lua pass: defaults at construction, changed only by the
// script's setup through bset, read-only while baking.
struct LuaPassOptions {
    // Values of distribution.
    static constexpr int32_t kCosineWeighted = 0;
    static constexpr int32_t kEquiareal = 1;
    // Values of basisType.
    static constexpr int32_t kBasisNone = 0;
    static constexpr int32_t kBasisPtm = 1;
    static constexpr int32_t kBasisSh = 2;
    static constexpr int32_t kBasisCustom = 3;

    bool gatherEnabled = true; // "gather.sampletype" "none" clears it
    GatherParameters gather;   // its own defaults are the pass's
    int32_t distribution = kEquiareal;
    float coneAngle = 3.14159265f; // full apex angle, radians; pi is the hemisphere
    int32_t basisType = kBasisNone;
    int32_t outputSize = 4;        // floats per sample, 1 to kLuaMaxOutputSize
    bool basisRGB = false;         // one projection per colour channel instead of luminance
    int32_t shBands = 2;           // 1 to 10
    bool shSignless = true;        // no Condon-Shortley phase
    bool useRadianceCache = false; // SH radiance from the radiance cache instead of a gather
};

// The record one Lua state's functions read: the pass sets it before each
// call of setup, basis or bake in that state, and the functions are valid
// only during that call. One per state, reached from Lua through the
// state's "listate" handle, used by one thread at a time.
class LuaPassFunctions final : public LuaFunctions {
public:
    // Bits of phase: which call the state is in.
    static constexpr int32_t kPhaseRegistered = 1;
    static constexpr int32_t kPhaseSetup = 2;
    static constexpr int32_t kPhaseBake = 4;
    static constexpr int32_t kPhaseBasis = 8;

    // Sets the phase to registered, then registers bset and the 30 bake
    // functions as globals.
    bool registerFunctions(LuaInterface& lua) override;
    // The record of the state running a C function; null when the state has
    // none.
    [[nodiscard]] static LuaPassFunctions* currentState(lua_State* L);

    ShaderContext* shadingContext = nullptr; // the sample being baked
    HemisphereGatherInterface* gather = nullptr;
    const LuaPassOptions* options = nullptr; // the pass's
    LuaPassOptions* setupOptions = nullptr;  // the same while setup runs, for bset; null otherwise
    // The rotated radiance-cache SH sets, nine floats each; radiance-cache
    // mode only, null otherwise.
    const float* shR = nullptr;
    const float* shG = nullptr;
    const float* shB = nullptr;
    const FloatMatrix* basis = nullptr; // the pass's projector
    int32_t phase = 0;
    // The frame of the sample (tangent, bitangent, normal), world space.
    Vec3<float> tangentU;
    Vec3<float> tangentV;
    Vec3<float> normal;
    // The values of a table being returned. Kept here, not on the C stack,
    // because a Lua error may leave a function while Lua builds the table.
    std::vector<float> scratch;
};

} // namespace kx

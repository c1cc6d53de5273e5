/*
 * Gives the Lua script of a bake pass its native functions: bset changes options during setup, the
 * others read gathered samples, the hit and the lights or shoot rays during the bake. A call finds
 * its LuaPassFunctions record through the Lua state, passes the phase check, validates its
 * arguments, then pushes its result and returns the number of values pushed, 0 when refused. The
 * record only points to the gather, context and options, so the pass must fill it before it runs
 * the script. In radiance-cache mode, functions built on cells either switch to spherical-harmonic
 * coefficients or refuse.
 */
#include "shading/LuaBakeFunctions.h"

#include "core/FloatMatrix.h"
#include "core/Log.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "shading/LuaSampleFunctions.h"
#include "shading/SphericalHarmonics.h"

#include <lua.hpp>

#include <cfloat>
#include <cmath>
#include <cstring>

// Every function here is called by Lua. None raises a Lua error of its own:
// a misuse prints its message and returns no value. The Lua API calls that
// push results come last, when no C++ object with a destructor is left on
// the stack (see LuaInterface.cpp).

namespace kx {

namespace {

using Functions = LuaPassFunctions;

// ---------------------------------------------------------------- checks

void typeError(const char* name, int argument, const char* usage) {
    printMessage(ERROR, kChannelShading, "Lua pass, %s: argument %d type error. Use %s", name, argument, usage);
}

void indexError(const char* name) { printMessage(ERROR, kChannelShading, "Lua pass, %s: index out of range", name); }

// The calling state's record when it is in `phase`; otherwise the
// function's wrong-phase message and null.
Functions* inPhase(lua_State* L, int32_t phase, const char* name) {
    // A state that carries no record of this kind ends here without a message, and the script
    // simply gets no value.
    Functions* f = Functions::currentState(L);
    if (!f) return nullptr;
    // The phase is tested as a bit mask, so one function could be allowed in several phases by
    // passing their bits together.
    if (!(f->phase & phase)) {
        printMessage(ERROR, kChannelShading, "Lua pass, %s: must be called from within %s function", name,
                     phase == Functions::kPhaseSetup ? "setup" : "bake");
        return nullptr;
    }
    return f;
}

// The record of a bake call, which the pass always fills with a hit, its
// ray, a gather and the options.
Functions* inBake(lua_State* L, const char* name) {
    Functions* f = inPhase(L, Functions::kPhaseBake, name);
    // These checks let the bake functions below dereference the hit, ray, gather and options
    // without testing them again. A missing piece is refused silently; only a wrong phase prints a
    // message, from inPhase.
    if (!f || !f->shadingContext || !f->shadingContext->intersection || !f->shadingContext->ray || !f->gather ||
        !f->options)
        return nullptr;
    return f;
}

// The options are tested here because refusedWithRadianceCache asks before inBake has confirmed
// that they exist.
bool radianceCacheMode(const Functions& f) { return f.options && f.options->useRadianceCache; }

// The functions that need gathered cells refuse radiance-cache mode before
// they look at the phase.
bool refusedWithRadianceCache(lua_State* L, const char* name) {
    const Functions* f = Functions::currentState(L);
    // Without a record the answer is false, meaning not refused; the inBake call that follows in
    // each caller then stops on the same missing record.
    if (!f || !radianceCacheMode(*f)) return false;
    printMessage(ERROR, kChannelShading, "%s not supported when using Radiance Cache", name);
    return true;
}

// lua_isnumber also accepts a string that converts to a number, so a script may pass "2" where 2
// is expected.
bool isNumber(lua_State* L, int index) { return lua_isnumber(L, index) != 0; }

// A 1-based index argument within 1..count, as a 0-based one.
bool indexArgument(lua_State* L, int argument, size_t count, const char* name, uint32_t& out) {
    const int32_t i = luaTruncate(lua_tonumber(L, argument));
    // With a count of 3, argument 1 gives 0 and argument 3 gives 2, while 0 and 4 are refused. The
    // test against 1 comes first so that the cast to size_t sees only positive values. A count of
    // 0 refuses every index.
    if (i < 1 || static_cast<size_t>(i) > count) {
        indexError(name);
        return false;
    }
    out = static_cast<uint32_t>(i - 1);
    return true;
}

Vec3<float> rgb(const _RGB<float>& c) { return Vec3<float>(c.r, c.g, c.b); }

int pushVec3(lua_State* L, const Vec3<float>& v) {
    luaPushVec3(L, v);
    return 1;
}

int pushNumber(lua_State* L, double value) {
    lua_pushnumber(L, value);
    return 1;
}

// The scratch buffer belongs to the record and is refilled by each function that returns an array,
// so its contents matter only until the push.
int pushScratch(lua_State* L, const Functions& f) {
    luaPushFloatArray(L, f.scratch);
    return 1;
}

// ---------------------------------------------------------------- bset

struct EnumValue {
    const char* name;
    int32_t value;
};

// A marker for the table below, not a sample type: applySetting catches it and clears
// gatherEnabled instead of storing it in the gather parameters.
constexpr int32_t kNoGather = -1;

// Short and long spellings share a value. enumValue compares with strcmp, so the script must match
// the case and the spaces exactly.
constexpr EnumValue kSampleTypes[] = {
    {"n", kNoGather},
    {"none", kNoGather},
    {"occ", GatherParameters::kOcclusion},
    {"occlusion", GatherParameters::kOcclusion},
    {"ii", GatherParameters::kIndirectIllumination},
    {"indirect illumination", GatherParameters::kIndirectIllumination},
    {"dyni", GatherParameters::kDynamicIllumination},
    {"dynamic illumination", GatherParameters::kDynamicIllumination},
    {"ddyni", GatherParameters::kDirectDynamic},
    {"direct dynamic illumination", GatherParameters::kDirectDynamic},
    {"idyni", GatherParameters::kIndirectDynamic},
    {"indirect dynamic illumination", GatherParameters::kIndirectDynamic},
};
constexpr EnumValue kSpaces[] = {
    {"ws", 0}, {"world space", 0},   {"os", 1},  {"object space", 1},
    {"ts", 2}, {"tangent space", 2}, {"sos", 3}, {"source orthonormal space", 3},
};
constexpr EnumValue kDistributions[] = {
    {"cw", LuaPassOptions::kCosineWeighted},
    {"cosine weighted", LuaPassOptions::kCosineWeighted},
    {"ea", LuaPassOptions::kEquiareal},
    {"equiareal", LuaPassOptions::kEquiareal},
};
constexpr EnumValue kBasisTypes[] = {
    {"n", LuaPassOptions::kBasisNone}, {"none", LuaPassOptions::kBasisNone}, {"ptm", LuaPassOptions::kBasisPtm},
    {"sh", LuaPassOptions::kBasisSh},  {"c", LuaPassOptions::kBasisCustom},  {"custom", LuaPassOptions::kBasisCustom},
};

// The value argument (2) of bset for `key`, as each kind of setting reads
// it; false after the key's message.
bool enumValue(lua_State* L, const char* key, std::span<const EnumValue> names, int32_t& out) {
    // lua_isstring is also true for a number, which lua_tostring then converts in place. Such a
    // value matches no name in the tables and ends in the "unknown" message. As in the other value
    // readers, a refusal leaves `out` untouched, so the option keeps its earlier value.
    if (!lua_isstring(L, 2)) {
        printMessage(ERROR, kChannelShading, "%s must be string", key);
        return false;
    }
    const char* text = lua_tostring(L, 2);
    for (const EnumValue& entry : names)
        if (std::strcmp(text, entry.name) == 0) {
            out = entry.value;
            return true;
        }
    printMessage(ERROR, kChannelShading, "unknown %s", key);
    return false;
}

bool numberValue(lua_State* L, const char* key, double& out) {
    if (!isNumber(L, 2)) {
        printMessage(ERROR, kChannelShading, "%s must be number", key);
        return false;
    }
    out = lua_tonumber(L, 2);
    return true;
}

bool floatValue(lua_State* L, const char* key, float& out) {
    double value = 0;
    if (!numberValue(L, key, value)) return false;
    out = static_cast<float>(value);
    return true;
}

// A truncated count from `low` to `high`: scripts are outside input, and a
// count below 1 or a huge one would size buffers and loops from it.
bool countValue(lua_State* L, const char* key, int32_t low, int32_t high, int32_t& out) {
    double value = 0;
    if (!numberValue(L, key, value)) return false;
    const double truncated = std::trunc(value);
    // The test is written as a negated "inside" so that NaN, for which both comparisons are false,
    // is refused as well. It runs on the double, before the cast, because converting a value that
    // does not fit in int32_t is undefined. With a low bound of 1, 64.8 is stored as 64 and 0.9
    // becomes 0 and is refused.
    if (!(truncated >= low && truncated <= high)) {
        printMessage(ERROR, kChannelShading, "%s out of range [%d,%d]", key, low, high);
        return false;
    }
    out = static_cast<int32_t>(truncated);
    return true;
}

template <class Flag> bool booleanValue(lua_State* L, const char* key, Flag& out) {
    // The type is checked first because lua_toboolean accepts anything: in Lua even 0 counts as
    // true, so a script passing 0 to switch something off would switch it on. Flag is a template
    // parameter so that the target field need not be a bool.
    if (!lua_isboolean(L, 2)) {
        printMessage(ERROR, kChannelShading, "%s must be boolean", key);
        return false;
    }
    out = static_cast<Flag>(lua_toboolean(L, 2) != 0);
    return true;
}

// Stores the value argument under `key`; false after a message.
bool applySetting(lua_State* L, const char* key, LuaPassOptions& options) {
    GatherParameters& gather = options.gather;
    const auto is = [key](const char* name) { return std::strcmp(key, name) == 0; };
    if (is("gather.sampletype")) {
        int32_t type = 0;
        if (!enumValue(L, key, kSampleTypes, type)) return false;
        if (type == kNoGather)
            options.gatherEnabled = false;
        else
            gather.sampleType = type;
        return true;
    }
    if (is("gather.space")) return enumValue(L, key, kSpaces, gather.space);
    if (is("gather.distribution")) return enumValue(L, key, kDistributions, options.distribution);
    if (is("gather.minsamples")) {
        // countValue writes an int32_t while basisSamples is unsigned, hence the detour. The lower
        // bound of 1 keeps the cast from wrapping.
        int32_t count = 0;
        if (!countValue(L, key, 1, kLuaMaxSamples, count)) return false;
        gather.basisSamples = static_cast<uint32_t>(count);
        return true;
    }
    if (is("gather.maxsamples")) return countValue(L, key, 1, kLuaMaxSamples, gather.sampleCount);
    if (is("gather.maxraylength")) return floatValue(L, key, gather.rayLength);
    if (is("gather.attenuationstart")) return floatValue(L, key, gather.falloffStart);
    if (is("gather.attenuationstop")) return floatValue(L, key, gather.falloffEnd);
    if (is("gather.falloffexponent")) return floatValue(L, key, gather.falloffExponent);
    if (is("gather.aomaxdistance")) return floatValue(L, key, gather.maxDistance);
    if (is("gather.aoscale")) return floatValue(L, key, gather.aoScale);
    if (is("gather.aocontrast")) return floatValue(L, key, gather.aoContrast);
    if (is("gather.coneangle")) {
        float degrees = 0;
        if (!floatValue(L, key, degrees)) return false;
        // Scripts give degrees and the option holds radians: 90 becomes about 1.5708. The product
        // is formed in double and rounded to float once.
        options.coneAngle = static_cast<float>(static_cast<double>(degrees) * 3.141592653589793 * (1.0 / 180.0));
        return true;
    }
    if (is("gather.clamp")) return booleanValue(L, key, gather.clampResults);
    if (is("gather.cosweighdynamic")) return booleanValue(L, key, gather.cosineWeighted);
    if (is("gather.obeytransparency")) return booleanValue(L, key, gather.throughTransparency);
    if (is("output.size")) return countValue(L, key, 1, kLuaMaxOutputSize, options.outputSize);
    if (is("basis.type")) return enumValue(L, key, kBasisTypes, options.basisType);
    if (is("basis.rgb")) return booleanValue(L, key, options.basisRGB);
    if (is("basis.sh.bands")) return countValue(L, key, 1, kShMaxBands, options.shBands);
    if (is("basis.sh.signless")) return booleanValue(L, key, options.shSignless);
    // Unlike the other keys, this one has capitals, and the comparison is case-sensitive, so
    // "gather.useradiancecache" would be reported as unknown.
    if (is("gather.useRadianceCache")) return booleanValue(L, key, options.useRadianceCache);
    printMessage(ERROR, kChannelShading, "Lua pass, bset: unknown setting %s", key);
    return false;
}

int luaBset(lua_State* L) {
    Functions* f = inPhase(L, Functions::kPhaseSetup, "bset");
    if (!f || !f->setupOptions) return 0;
    // A number is let through as a key because lua_tostring can convert it. It matches no setting,
    // so it ends in the unknown-setting message and not in a type error.
    const int keyType = lua_type(L, 1);
    if (keyType != LUA_TSTRING && keyType != LUA_TNUMBER) {
        typeError("bset", 1, "bset(<string>, <->)");
        return 0;
    }
    if (!applySetting(L, lua_tostring(L, 1), *f->setupOptions)) return 0;
    // bset returns the value it was given. Index 2 surely exists here, since applySetting succeeds
    // only after a reader has checked the type of that argument.
    lua_pushvalue(L, 2);
    return 1;
}

// ---------------------------------------------------------------- samples

int luaGetSampleCount(lua_State* L) {
    const Functions* f = inBake(L, "getSampleCount");
    if (!f) return 0;
    // In radiance-cache mode the count is 1 whatever the gather holds, yet getSampleValue and
    // getSampleDirection refuse in that mode, so a loop over the count gets no sample from them.
    return pushNumber(L, radianceCacheMode(*f) ? 1.0 : static_cast<double>(f->gather->getCellValues().size()));
}

int luaGetSampleValue(lua_State* L) {
    constexpr const char* name = "getSampleValue";
    if (refusedWithRadianceCache(L, name)) return 0;
    const Functions* f = inBake(L, name);
    if (!f) return 0;
    if (!isNumber(L, 1)) {
        typeError(name, 1, "getSampleValue(<number>)");
        return 0;
    }
    const std::span<const _RGB<float>> cells = f->gather->getCellValues();
    uint32_t i = 0;
    if (!indexArgument(L, 1, cells.size(), name, i)) return 0;
    return pushVec3(L, rgb(cells[i]));
}

int luaGetSampleDirection(lua_State* L) {
    constexpr const char* name = "getSampleDirection";
    constexpr const char* usage = "getSampleDirection(<number>, <boolean>)";
    if (refusedWithRadianceCache(L, name)) return 0;
    const Functions* f = inBake(L, name);
    if (!f) return 0;
    if (!isNumber(L, 1)) {
        typeError(name, 1, usage);
        return 0;
    }
    // The flag is required: a missing second argument is not a boolean and counts as a type error,
    // not as false.
    if (!lua_isboolean(L, 2)) {
        typeError(name, 2, usage);
        return 0;
    }
    uint32_t i = 0;
    if (!indexArgument(L, 1, f->gather->getCellValues().size(), name, i)) return 0;
    return pushVec3(L, f->gather->getCellDirection(i, lua_toboolean(L, 2) != 0));
}

int luaGetSampleMean(lua_State* L) {
    constexpr const char* name = "getSampleMean";
    if (refusedWithRadianceCache(L, name)) return 0;
    const Functions* f = inBake(L, name);
    if (!f) return 0;
    const std::span<const _RGB<float>> cells = f->gather->getCellValues();
    Vec3<float> sum(0, 0, 0);
    for (const _RGB<float>& c : cells) sum += rgb(c);
    // A plain average in which each cell weighs the same: cells (1,0,0) and (0,1,0) give
    // (0.5,0.5,0). With no cells the zero sum is returned as it is, which avoids dividing by zero.
    return pushVec3(L, cells.empty() ? sum : sum * (1.0f / static_cast<float>(cells.size())));
}

int luaGetSampleProjectedSum(lua_State* L) {
    constexpr const char* name = "getSampleProjectedSum";
    constexpr const char* usage = "getSampleProjectedSum(<vec3>, <boolean>)";
    const Functions* f = inBake(L, name);
    if (!f) return 0;
    Vec3<float> d;
    if (!luaToVec3(L, 1, d)) {
        typeError(name, 1, usage);
        return 0;
    }
    if (!lua_isboolean(L, 2)) {
        typeError(name, 2, usage);
        return 0;
    }
    const bool includeBack = lua_toboolean(L, 2) != 0;
    Vec3<float> sum(0, 0, 0);
    // With the cache, the result comes from the irradiance that the coefficients give for `d`, and
    // the boolean, though still type-checked, plays no part. If a colour channel has no
    // coefficients, the result is zero.
    if (radianceCacheMode(*f)) {
        if (f->shR && f->shG && f->shB) {
            _RGB<float> e;
            shIrradianceRGB(e, d, f->shR, f->shG, f->shB);
            // The factor is 1/(2 pi), about 0.159, so an irradiance of 6.2832 comes out as 1.
            sum = rgb(e) * (0.31830987f * 0.5f);
        }
        return pushVec3(L, sum);
    }
    const std::span<const _RGB<float>> cells = f->gather->getCellValues();
    for (uint32_t i = 0; i < cells.size(); ++i) {
        const float w = f->gather->getCellDirection(i, false).dot(d);
        // With the flag set, cells behind `d` count with their negative weight: a cell value of 2
        // at a dot product of -0.5 adds -1, and without the flag it adds nothing. `d` is not
        // normalized, so its length scales the result, and the sum is not divided by the number of
        // cells.
        if (w > 0.0f || includeBack) sum += rgb(cells[i]) * w;
    }
    return pushVec3(L, sum);
}

int luaGetGatherSpaceVector(lua_State* L) {
    constexpr const char* name = "getGatherSpaceVector";
    const Functions* f = inBake(L, name);
    if (!f) return 0;
    if (!isNumber(L, 1)) {
        typeError(name, 1, "getGatherSpaceVector(<number>)");
        return 0;
    }
    uint32_t i = 0;
    // Arguments 1 to 3 pick the axes in the order in which getFrame fills them, the same order
    // that gatherToWorld uses for x, y and z.
    if (!indexArgument(L, 1, 3, name, i)) return 0;
    Vec3<float> axes[3];
    f->gather->getFrame(axes[0], axes[1], axes[2]);
    return pushVec3(L, axes[i]);
}

int luaGetBasisCoefficients(lua_State* L) {
    constexpr const char* name = "getBasisCoefficients";
    Functions* f = inBake(L, name);
    if (!f) return 0;
    if (!isNumber(L, 1)) {
        typeError(name, 1, "getBasisCoefficients(<number>)");
        return 0;
    }
    // This argument selects a channel and starts at 0, unlike the 1-based sample indices, so
    // indexArgument does not fit. In the cache branch below, 0 is a luminance mix and 1, 2 and 3
    // are red, green and blue.
    const int32_t c = luaTruncate(lua_tonumber(L, 1));
    if (c < 0 || c > 3) {
        printMessage(ERROR, kChannelShading, "Lua pass, getBasisCoefficients: index out of range [0,3]");
        return 0;
    }
    // The basis must have rows and columns before either branch runs, because the cache branch
    // sizes its result by the rows and the other one projects the cells on the matrix.
    if (!f->basis || f->basis->getRows() == 0 || f->basis->getCols() == 0) {
        printMessage(ERROR, kChannelShading, "Lua pass, getBasisCoefficients: basis function not properly initialized");
        return 0;
    }
    if (!radianceCacheMode(*f)) {
        // The projection takes a channel one lower than the script's: 0 becomes -1 and 2 becomes
        // 1.
        projectSamplesOnBasis(f->scratch, *f->basis, f->gather->getCellValues(), c - 1);
        return pushScratch(L, *f);
    }
    const uint32_t n = f->basis->getRows();
    // The array gets one entry per row of the basis and starts at zero. Rows from kSh3Count on, or
    // all rows when a channel has no coefficients, stay zero, and the script still receives the
    // full length.
    f->scratch.assign(n, 0.0f);
    constexpr float kPi = 3.14159265f;
    for (uint32_t k = 0; k < n && k < static_cast<uint32_t>(kSh3Count) && f->shR && f->shG && f->shB; ++k) {
        switch (c) {
        // The three luminance weights add up to 1, so equal channels keep their value:
        // coefficients of 1 in all three give pi, just as each single channel would.
        case 0: f->scratch[k] = (0.299f * f->shR[k] + 0.587f * f->shG[k] + 0.114f * f->shB[k]) * kPi; break;
        case 1: f->scratch[k] = f->shR[k] * kPi; break;
        case 2: f->scratch[k] = f->shG[k] * kPi; break;
        default: f->scratch[k] = f->shB[k] * kPi; break;
        }
    }
    return pushScratch(L, *f);
}

int luaEvalSHBasis(lua_State* L) {
    constexpr const char* name = "evalSHBasis";
    constexpr const char* usage = "evalSHBasis(<vec3>, <number>)";
    Functions* f = inBake(L, name);
    if (!f) return 0;
    Vec3<float> d;
    if (!luaToVec3(L, 1, d)) {
        typeError(name, 1, usage);
        return 0;
    }
    if (!isNumber(L, 2)) {
        typeError(name, 2, usage);
        return 0;
    }
    const int32_t bands = luaTruncate(lua_tonumber(L, 2));
    // The range test stands first, so evalSHBasisDirection runs only with a valid band count; if
    // it fails itself, the same message is printed. The direction is normalized on the way in, so
    // scripts may pass one of another length.
    if (bands < 1 || bands > kShMaxBands ||
        !evalSHBasisDirection(f->scratch, vec3Normalized(d), static_cast<int>(bands), true)) {
        printMessage(ERROR, kChannelShading, "Lua pass, evalSHBasis: number of bands out of range [1,10]");
        return 0;
    }
    return pushScratch(L, *f);
}

// gatherToWorld and worldToGather: one vec3 argument and the frame.
bool frameArgument(lua_State* L, const char* name, const char* usage, Vec3<float>& v, Vec3<float> (&axes)[3]) {
    const Functions* f = inBake(L, name);
    if (!f) return false;
    if (!luaToVec3(L, 1, v)) {
        typeError(name, 1, usage);
        return false;
    }
    f->gather->getFrame(axes[0], axes[1], axes[2]);
    return true;
}

int luaGatherToWorld(lua_State* L) {
    Vec3<float> v;
    Vec3<float> axes[3];
    if (!frameArgument(L, "gatherToWorld", "gatherToWorld(<vec3>)", v, axes)) return 0;
    // The components weigh the frame's axes, so (0,0,1) returns the third axis unchanged. Only a
    // direction is turned: the hit position is not added.
    return pushVec3(L, axes[0] * v.x + axes[1] * v.y + axes[2] * v.z);
}

int luaWorldToGather(lua_State* L) {
    Vec3<float> v;
    Vec3<float> axes[3];
    if (!frameArgument(L, "worldToGather", "worldToGather(<vec3>)", v, axes)) return 0;
    // Dividing by the squared length of each axis makes this undo gatherToWorld for perpendicular
    // axes that are not of unit length. With a first axis of (2,0,0), the vector (4,0,0) gives 8 /
    // 4 = 2, and gatherToWorld turns that 2 back into (4,0,0).
    return pushVec3(L, Vec3<float>(v.dot(axes[0]) / axes[0].dot(axes[0]), v.dot(axes[1]) / axes[1].dot(axes[1]),
                                   v.dot(axes[2]) / axes[2].dot(axes[2])));
}

// ---------------------------------------------------------------- the hit

int luaGetPoint(lua_State* L) {
    const Functions* f = inBake(L, "getPoint");
    return f ? pushVec3(L, f->shadingContext->intersection->position) : 0;
}

int luaGetNormal(lua_State* L) {
    const Functions* f = inBake(L, "getNormal");
    // The normal and both tangents come from the record, where the pass put them for this sample,
    // whereas getPoint, getUV and getT read the intersection directly.
    return f ? pushVec3(L, f->normal) : 0;
}

int luaGetTangentU(lua_State* L) {
    const Functions* f = inBake(L, "getTangentU");
    return f ? pushVec3(L, f->tangentU) : 0;
}

int luaGetTangentV(lua_State* L) {
    const Functions* f = inBake(L, "getTangentV");
    return f ? pushVec3(L, f->tangentV) : 0;
}

int luaGetViewDir(lua_State* L) {
    const Functions* f = inBake(L, "getViewDir");
    // The ray direction is negated, so the vector points from the hit back towards where the ray
    // came from.
    return f ? pushVec3(L, -f->shadingContext->ray->direction) : 0;
}

int luaGetUV(lua_State* L) {
    const Functions* f = inBake(L, "getUV");
    if (!f) return 0;
    const Vec2<float>& uv = f->shadingContext->intersection->uv;
    // The UV travels as a vec3 with z set to 0, so the script reads it like any other vector.
    return pushVec3(L, Vec3<float>(uv.x, uv.y, 0));
}

int luaGetdTdX(lua_State* L) {
    const Functions* f = inBake(L, "getdTdX");
    return f ? luaPushTextureDerivative(L, *f->shadingContext, false) : 0;
}

int luaGetdTdY(lua_State* L) {
    const Functions* f = inBake(L, "getdTdY");
    return f ? luaPushTextureDerivative(L, *f->shadingContext, true) : 0;
}

int luaGetT(lua_State* L) {
    const Functions* f = inBake(L, "getT");
    return f ? pushNumber(L, f->shadingContext->intersection->distance) : 0;
}

// ---------------------------------------------------------------- lights

int luaGetLights(lua_State* L) {
    const Functions* f = inBake(L, "getLights");
    return f ? luaPushLightCount(L, *f->shadingContext) : 0;
}

// The index is the last argument.
int lightQuery(lua_State* L, LuaLightQuery query, const char* name) {
    const Functions* f = inBake(L, name);
    // lua_gettop is the stack position of the last argument: 1 for getLightDir(2), 2 if another
    // argument stands before the index, and 0 for a call without arguments. The query name is
    // passed along as well as the query itself.
    return f ? luaPushLightQuery(L, *f->shadingContext, query, name, lua_gettop(L), false) : 0;
}

int luaGetLightDir(lua_State* L) { return lightQuery(L, LuaLightQuery::Direction, "getLightDir"); }
int luaGetLightDist(lua_State* L) { return lightQuery(L, LuaLightQuery::Distance, "getLightDist"); }
int luaGetLightCol(lua_State* L) { return lightQuery(L, LuaLightQuery::Color, "getLightCol"); }
int luaGetLightColUnshadowed(lua_State* L) {
    return lightQuery(L, LuaLightQuery::ColorUnshadowed, "getLightColUnshadowed");
}
int luaGetLightAmb(lua_State* L) { return lightQuery(L, LuaLightQuery::Ambient, "getLightAmb"); }
int luaGetLightInd(lua_State* L) { return lightQuery(L, LuaLightQuery::Indirect, "getLightInd"); }
int luaGetLightCastShadows(lua_State* L) { return lightQuery(L, LuaLightQuery::CastsShadows, "getLightCastShadows"); }
int luaGetLightName(lua_State* L) { return lightQuery(L, LuaLightQuery::Name, "getLightName"); }

// ---------------------------------------------------------------- rays

// The origin and direction of shootRay and shootOccRay; none silently.
const Functions* rayArguments(lua_State* L, const char* name, Vec3<float>& origin, Vec3<float>& direction) {
    const Functions* f = inBake(L, name);
    // Null stands for both a refused record and an argument that is not a vector. Only the vectors
    // fail silently; a wrong phase has already been reported by inPhase.
    if (!f || !luaToVec3(L, 1, origin) || !luaToVec3(L, 2, direction)) return nullptr;
    return f;
}

int luaShootRay(lua_State* L) {
    Vec3<float> origin;
    Vec3<float> direction;
    const Functions* f = rayArguments(L, "shootRay", origin, direction);
    return f ? luaPushShadedRay(L, *f->shadingContext, origin, vec3Normalized(direction)) : 0;
}

int luaShootOccRay(lua_State* L) {
    Vec3<float> origin;
    Vec3<float> direction;
    const Functions* f = rayArguments(L, "shootOccRay", origin, direction);
    if (!f) return 0;
    // The third argument is optional. When it is absent or not a number, FLT_MAX stands in, which
    // in effect sets no limit on the distance.
    const float maxDistance = isNumber(L, 3) ? static_cast<float>(lua_tonumber(L, 3)) : FLT_MAX;
    // The direction goes on with the length the script gave it, while shootRay normalizes its own
    // first. The gather options travel along with it.
    return luaPushOcclusionDistance(L, *f->shadingContext, origin, direction, f->options->gather, maxDistance);
}

struct NamedFunction {
    const char* name;
    lua_CFunction function;
};

// registerFunctions walks this table, so a new function becomes callable from scripts only once it
// has a row here. The names are what scripts call; changing one breaks the scripts that use it.
constexpr NamedFunction kFunctions[] = {
    {"bset", luaBset},
    {"getSampleCount", luaGetSampleCount},
    {"getSampleValue", luaGetSampleValue},
    {"getSampleDirection", luaGetSampleDirection},
    {"getSampleMean", luaGetSampleMean},
    {"getSampleProjectedSum", luaGetSampleProjectedSum},
    {"getGatherSpaceVector", luaGetGatherSpaceVector},
    {"getBasisCoefficients", luaGetBasisCoefficients},
    {"evalSHBasis", luaEvalSHBasis},
    {"gatherToWorld", luaGatherToWorld},
    {"worldToGather", luaWorldToGather},
    {"getPoint", luaGetPoint},
    {"getNormal", luaGetNormal},
    {"getTangentU", luaGetTangentU},
    {"getTangentV", luaGetTangentV},
    {"getViewDir", luaGetViewDir},
    {"getUV", luaGetUV},
    {"getdTdX", luaGetdTdX},
    {"getdTdY", luaGetdTdY},
    {"getT", luaGetT},
    {"getLights", luaGetLights},
    {"getLightDir", luaGetLightDir},
    {"getLightDist", luaGetLightDist},
    {"getLightCol", luaGetLightCol},
    {"getLightColUnshadowed", luaGetLightColUnshadowed},
    {"getLightAmb", luaGetLightAmb},
    {"getLightInd", luaGetLightInd},
    {"getLightName", luaGetLightName},
    {"getLightCastShadows", luaGetLightCastShadows},
    {"shootRay", luaShootRay},
    {"shootOccRay", luaShootOccRay},
};

} // namespace

bool LuaPassFunctions::registerFunctions(LuaInterface& lua) {
    phase = kPhaseRegistered;
    bool ok = true;
    // The call stands before `&& ok` so that one failure does not short-circuit the rest: each
    // function is still registered, and the result is true only if all of them succeeded.
    for (const NamedFunction& entry : kFunctions) ok = lua.registerFunction(entry.name, entry.function) && ok;
    return ok;
}

// Recovers the record from the pointer kept in the Lua state, since a lua_CFunction receives
// nothing but the state. The pointer is first cast to the LuaFunctions base, because dynamic_cast
// needs a class type to start from. A null pointer or a set of another kind gives null, on which
// inPhase gives up quietly.
LuaPassFunctions* LuaPassFunctions::currentState(lua_State* L) {
    // The handle always holds the state's own set; a state of another user
    // holds another kind of set, which these functions must not read.
    return dynamic_cast<LuaPassFunctions*>(static_cast<LuaFunctions*>(LuaInterface::getGlobalPointer(L, "listate")));
}

} // namespace kx

#include "convert/ownnodes/LuaCode.h"

#include "core/Log.h"
#include "raytrace/base/Ray.h"
#include "raytrace/GatherParameters.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "shading/LuaSampleFunctions.h"
#include "shading/ShaderBlock.h"
#include "vexa/VexaHelpers.h"

#include <lua.hpp>

#include <cfloat>
#include <utility>

// Every function here is called by Lua. None raises a Lua error of its own:
// a misuse prints its message and returns no value. The Lua API calls that
// push results come last, when no C++ object with a destructor is left on
// the stack (see shading/LuaInterface.cpp).

namespace kx {

namespace {

// The context of the sample the calling interpreter runs; null outside a
// run or for a context without a hit.
ShaderContext* sampleOf(lua_State* L) {
    const LuaNodeFunctions* f = LuaNodeFunctions::currentState(L);
    if (!f || !f->context || !f->context->intersection || !f->context->ray) return nullptr;
    return f->context;
}

const Intersection* hitOf(lua_State* L) {
    const ShaderContext* ctx = sampleOf(L);
    return ctx ? ctx->intersection : nullptr;
}

int pushVec3(lua_State* L, const Vec3<float>& v) {
    luaPushVec3(L, v);
    return 1;
}

// ---------------------------------------------------------------- the hit

int luaGetPoint(lua_State* L) {
    const Intersection* hit = hitOf(L);
    return hit ? pushVec3(L, hit->position) : 0;
}

int luaGetNormal(lua_State* L) {
    const Intersection* hit = hitOf(L);
    return hit ? pushVec3(L, hit->normal) : 0;
}

int luaGetTangentU(lua_State* L) {
    const Intersection* hit = hitOf(L);
    return hit ? pushVec3(L, hit->tangent) : 0;
}

int luaGetTangentV(lua_State* L) {
    const Intersection* hit = hitOf(L);
    return hit ? pushVec3(L, hit->bitangent) : 0;
}

int luaGetViewDir(lua_State* L) {
    const ShaderContext* ctx = sampleOf(L);
    return ctx ? pushVec3(L, -ctx->ray->direction) : 0;
}

int luaGetUV(lua_State* L) {
    const Intersection* hit = hitOf(L);
    return hit ? pushVec3(L, Vec3<float>(hit->uv.x, hit->uv.y, 0)) : 0;
}

int luaGetdTdX(lua_State* L) {
    const ShaderContext* ctx = sampleOf(L);
    return ctx ? luaPushTextureDerivative(L, *ctx, false) : 0;
}

int luaGetdTdY(lua_State* L) {
    const ShaderContext* ctx = sampleOf(L);
    return ctx ? luaPushTextureDerivative(L, *ctx, true) : 0;
}

int luaGetT(lua_State* L) {
    const Intersection* hit = hitOf(L);
    if (!hit) return 0;
    lua_pushnumber(L, hit->distance);
    return 1;
}

int luaGetInput(lua_State* L) {
    const LuaNodeFunctions* f = LuaNodeFunctions::currentState(L);
    ShaderContext* ctx = sampleOf(L);
    if (!f || !ctx) return 0;
    const int32_t i = luaTruncate(lua_tonumber(L, 1));
    if (i < 1 || i > LuaNodeFunctions::kInputCount || !f->inputs[i - 1]) {
        printMessage(ERROR, kChannelShading, "getInput: index out of range [1,5]");
        return 0;
    }
    return pushVec3(L, f->inputs[i - 1]->evalVec3(*ctx));
}

// ---------------------------------------------------------------- lights

int luaGetLights(lua_State* L) {
    ShaderContext* ctx = sampleOf(L);
    return ctx ? luaPushLightCount(L, *ctx) : 0;
}

// The index is the first argument; getLightName alone refuses one beyond
// the count with its message.
int lightQuery(lua_State* L, LuaLightQuery query, const char* name) {
    ShaderContext* ctx = sampleOf(L);
    return ctx ? luaPushLightQuery(L, *ctx, query, name, 1, true) : 0;
}

int luaGetLightDir(lua_State* L) { return lightQuery(L, LuaLightQuery::Direction, "getLightDir"); }
int luaGetLightDist(lua_State* L) { return lightQuery(L, LuaLightQuery::Distance, "getLightDist"); }
int luaGetLightCol(lua_State* L) { return lightQuery(L, LuaLightQuery::Color, "getLightCol"); }
int luaGetLightColUnshadowed(lua_State* L) {
    return lightQuery(L, LuaLightQuery::ColorUnshadowed, "getLightColUnshadowed");
}
int luaGetLightAmb(lua_State* L) { return lightQuery(L, LuaLightQuery::Ambient, "getLightAmb"); }
int luaGetLightInd(lua_State* L) { return lightQuery(L, LuaLightQuery::Indirect, "getLightInd"); }
int luaGetLightName(lua_State* L) { return lightQuery(L, LuaLightQuery::Name, "getLightName"); }
int luaGetLightCastShadows(lua_State* L) { return lightQuery(L, LuaLightQuery::CastsShadows, "getLightCastShadows"); }

// ---------------------------------------------------------------- rays

// The origin and direction of shootRay and shootOccRay; none silently.
ShaderContext* rayArguments(lua_State* L, Vec3<float>& origin, Vec3<float>& direction) {
    ShaderContext* ctx = sampleOf(L);
    if (!ctx || !luaToVec3(L, 1, origin) || !luaToVec3(L, 2, direction)) return nullptr;
    return ctx;
}

int luaShootRay(lua_State* L) {
    Vec3<float> origin;
    Vec3<float> direction;
    ShaderContext* ctx = rayArguments(L, origin, direction);
    return ctx ? luaPushShadedRay(L, *ctx, origin, direction) : 0;
}

// Without a positive maxDist the ray is not limited.
int luaShootOccRay(lua_State* L) {
    Vec3<float> origin;
    Vec3<float> direction;
    ShaderContext* ctx = rayArguments(L, origin, direction);
    if (!ctx) return 0;
    const float given = lua_isnumber(L, 3) ? static_cast<float>(lua_tonumber(L, 3)) : -1.0f;
    const float maxDistance = given > 0.0f ? given : FLT_MAX;
    return luaPushOcclusionDistance(L, *ctx, origin, direction, GatherParameters{}, maxDistance);
}

struct NamedFunction {
    const char* name;
    lua_CFunction function;
};

constexpr NamedFunction kFunctions[] = {
    {"getPoint", luaGetPoint},
    {"getNormal", luaGetNormal},
    {"getTangentU", luaGetTangentU},
    {"getTangentV", luaGetTangentV},
    {"getViewDir", luaGetViewDir},
    {"getUV", luaGetUV},
    {"getdTdX", luaGetdTdX},
    {"getdTdY", luaGetdTdY},
    {"getT", luaGetT},
    {"getInput", luaGetInput},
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

constexpr const char* kInputNames[LuaNodeFunctions::kInputCount] = {"input1", "input2", "input3", "input4",
                                                                    "input5"};

} // namespace

// ---------------------------------------------------------------- function set

bool LuaNodeFunctions::registerFunctions(LuaInterface& lua) {
    bool ok = true;
    for (const NamedFunction& entry : kFunctions) ok = lua.registerFunction(entry.name, entry.function) && ok;
    return ok;
}

LuaNodeFunctions* LuaNodeFunctions::currentState(lua_State* L) {
    // The handle holds the interpreter's own set; an interpreter of another
    // user holds another kind of set, which these functions must not read.
    return dynamic_cast<LuaNodeFunctions*>(static_cast<LuaFunctions*>(LuaInterface::getGlobalPointer(L, "listate")));
}

// ---------------------------------------------------------------- node

bool LuaCode::LuaCodeNode::init(ShaderBlock& block) {
    const ShaderNode* file = linkStringInput("file", block);
    if (!file) return false;
    for (int i = 0; i < LuaNodeFunctions::kInputCount; ++i)
        if (!(inputs[i] = linkVec3Input(kInputNames[i], block))) return false;
    ShaderContext zero = ShaderContext::makeZeroContext();
    scriptPath = resolveProjectPath(file->calcString(zero), false);
    const ShaderNode* const* linked = inputs;
    pool = std::make_unique<LuaScriptPool>(
        scriptPath,
        [linked] {
            auto functions = std::make_unique<LuaNodeFunctions>();
            for (int i = 0; i < LuaNodeFunctions::kInputCount; ++i) functions->inputs[i] = linked[i];
            return functions;
        },
        false);
    return true;
}

Color LuaCode::LuaCodeNode::calcColor(ShaderContext& context) const {
    // A context without a hit (a bounds or constant query) is no sample: a
    // script run there could only fail, and would fail the node for good.
    if (!context.intersection || !context.ray) return failureColor();
    LuaScriptPool::State state;
    if (!pool || !pool->acquire(state)) return failureColor();
    auto& functions = static_cast<LuaNodeFunctions&>(*state.functions);
    functions.context = &context;
    const bool ran = state.lua->runChunk();
    functions.context = nullptr;
    if (!ran) {
        // The interface printed the error; the node fails for the rest of
        // the render.
        pool->release(std::move(state), true);
        return failureColor();
    }
    Vec3<float> out;
    const bool assigned = state.lua->getGlobalVec3("output", out);
    pool->release(std::move(state), false);
    return assigned ? Color(out.x, out.y, out.z, 1) : failureColor();
}

LuaCode::LuaCode(const VFnDependencyNode& node, float gammaExponent) : VexaShaderBlock(node, gammaExponent) {
    addNode("output1", std::make_unique<LuaCodeNode>());
}

} // namespace kx

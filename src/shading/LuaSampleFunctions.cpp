/*
 * Answers a shading script's questions about the sample being shaded: the lights reaching it, its
 * texture derivatives, and the results of further rays sent from it. Each luaPush function reads
 * the ShaderContext, computes a plain value and pushes it through one of the small push helpers,
 * returning the number of results as a Lua C function must. Light queries walk the context's
 * lights afresh on every call, while both ray functions start from the same leaving ray and then
 * set their own origin, direction and type. The context's ray and intersection must be set
 * wherever they are dereferenced.
 */
#include "shading/LuaSampleFunctions.h"

#include "config/RenderSettings.h"
#include "core/Color.h"
#include "core/Log.h"
#include "lights/LightSource.h"
#include "raytrace/base/Ray.h"
#include "raytrace/DisplacementRayOffset.h"
#include "raytrace/hit/Intersection.h"
#include "raytrace/ShaderContext.h"
#include "raytrace/TracedHit.h"
#include "scene/LightIterator.h"
#include "scene/Primitive.h"
#include "shading/interfaces/MaterialInterface.h"
#include "shading/interfaces/PassBits.h"
#include "shading/LuaInterface.h"

#include <lua.hpp>

// The Lua API calls that push results come last, when no C++ object with a
// destructor is left on the stack (see LuaInterface.cpp).

namespace kx {

namespace {

int pushVec3(lua_State* L, const Vec3<float>& v) {
    luaPushVec3(L, v);
    return 1;
}

int pushNumber(lua_State* L, double value) {
    lua_pushnumber(L, value);
    return 1;
}

int pushBoolean(lua_State* L, bool value) {
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

// Light `index` (from 1) of the lights reaching the hit; null beyond them.
const LightSource* lightAt(ShaderContext& ctx, int32_t index) {
    // Nothing is kept between calls, so a script asking about lights 1 to n in turn walks 1 + 2 +
    // ... + n entries.
    LightIterator walk;
    ctx.getLights(walk);
    int32_t n = 0;
    while (const LightSource* light = asLightSource(walk.next()))
        if (++n == index) return light;
    return nullptr;
}

// A ray leaving the sample's hit as the shader context's reflection rays
// do: a copy of the sample's ray (with a serial of its own) whose
// differentials the hit primitive reflects, one bounce deeper.
Ray leavingRay(const ShaderContext& ctx) {
    Ray out(*ctx.ray);
    const Intersection& hit = *ctx.intersection;
    // Without both a primitive and its instance the differentials stay as copied from the sample's
    // ray.
    if (hit.primitive && hit.instance)
        hit.primitive->reflectDifferentials(out, *hit.instance, hit.isFlipped(), hit.position, hit.normal);
    out.depth = nextDepth(ctx.ray->depth);
    return out;
}

} // namespace

int luaPushLightCount(lua_State* L, ShaderContext& ctx) {
    LightIterator walk;
    ctx.getLights(walk);
    double count = 0;
    while (walk.next()) ++count;
    return pushNumber(L, count);
}

int luaPushLightQuery(lua_State* L, ShaderContext& ctx, LuaLightQuery query, const char* name, int argument,
                      bool nameBeyondCountLogs) {
    // An absent or non-numeric argument becomes 0, which is out of range. Fractions truncate, so
    // 2.9 selects light 2 and 0.5 gives 0 and is refused. Lua also counts numeric strings as
    // numbers, so "2" works.
    const int32_t index = argument > 0 && lua_isnumber(L, argument) ? luaTruncate(lua_tonumber(L, argument)) : 0;
    const LightSource* light = index > 0 ? lightAt(ctx, index) : nullptr;
    // An index below 1 is logged for every query and gives no result. One past the last light is
    // logged only for Name, and only when asked; the other queries then answer with a neutral
    // value: a zero vector, -1, black or false.
    if (index <= 0 || (!light && query == LuaLightQuery::Name && nameBeyondCountLogs)) {
        printMessage(ERROR, kChannelShading, "%s: index out of range [1, nLights]", name);
        return 0;
    }
    const Vec3<float>& P = ctx.intersection->position;
    switch (query) {
    case LuaLightQuery::Direction: {
        Vec3<float> direction(0, 0, 0);
        if (light) light->getMainDirection(direction, P);
        return pushVec3(L, direction);
    }
    case LuaLightQuery::Distance: return pushNumber(L, light ? light->getDistance(P) : -1.0f);
    case LuaLightQuery::Color:
    case LuaLightQuery::ColorUnshadowed: {
        Color c = colorBlack;
        // The last argument is true for Color and false for ColorUnshadowed, the only difference
        // between the two queries.
        if (light) light->getColor(c, P, ctx.intersection->normal, ctx, query == LuaLightQuery::Color);
        return pushVec3(L, Vec3<float>(c.r, c.g, c.b));
    }
    case LuaLightQuery::Ambient: return pushBoolean(L, light && passMaskTest(light->passBits, kPassAmbient));
    case LuaLightQuery::Indirect: return pushBoolean(L, light && passMaskTest(light->passBits, kPassIndirectIllum));
    case LuaLightQuery::CastsShadows: return pushBoolean(L, light && passMaskTest(light->passBits, kPassShadow));
    case LuaLightQuery::Name:
        if (!light) return 0;
        // Passing the size keeps the name whole even if it contains a zero byte.
        lua_pushlstring(L, light->name.data(), light->name.size());
        return 1;
    }
    return 0;
}

// Scripts get the two-component derivative as a vec3 whose z is 0.
int luaPushTextureDerivative(lua_State* L, const ShaderContext& ctx, bool alongY) {
    Vec2<float> dTdX;
    Vec2<float> dTdY;
    (void)ctx.getTextureDerivatives(dTdX, dTdY, Vec2<float>(1, 1));
    const Vec2<float>& d = alongY ? dTdY : dTdX;
    return pushVec3(L, Vec3<float>(d.x, d.y, 0));
}

int luaPushShadedRay(lua_State* L, ShaderContext& ctx, const Vec3<float>& origin, const Vec3<float>& direction) {
    Ray ray = leavingRay(ctx);
    ray.origin = origin;
    ray.direction = direction;
    // With a maximum depth of 3, a leaving ray of depth 2 is a reflection ray and one of depth 3
    // an environment ray.
    ray.type = ray.depth < contextSettings(ctx).maxRayDepth.get() ? RayReflection : RayEnvironment;
    const Color c = ctx.shadeRay(ray);
    return pushVec3(L, Vec3<float>(c.r, c.g, c.b));
}

int luaPushOcclusionDistance(lua_State* L, ShaderContext& ctx, const Vec3<float>& origin,
                             const Vec3<float>& direction, GatherParameters parameters, float maxDistance) {
    Ray ray = leavingRay(ctx);
    ray.type = RayOcclusion;
    ray.origin = origin + direction * contextSettings(ctx).bias.get();
    ray.direction = vec3Normalized(direction);
    // The parameters were passed by value, so setting both limits leaves the caller's copy
    // unchanged.
    parameters.rayLength = maxDistance;
    parameters.maxDistance = maxDistance;
    const MaterialInterface* material = ctx.intersection->material;
    const GatherRayResult result =
        ctx.traceGatherRay(ray, parameters, displacementRayOffset(material ? material->displacement : nullptr));
    // A miss gives -1, which a script can tell from a hit at distance 0.
    return pushNumber(L, result.hit ? result.distance : -1.0f);
}

} // namespace kx

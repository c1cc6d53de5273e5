// What the Lua function sets share for reading a shading sample: the lights
// that reach the hit, the hit's texture derivatives and the rays a script
// casts from it. Each helper pushes its answer for a C function that Lua is
// running and returns the number of values pushed (0 for none, which the
// script sees as nil); none raises a Lua error of its own.
#pragma once

#include "core/Vec.h"
#include "raytrace/GatherParameters.h"

struct lua_State;

namespace kx {

class ShaderContext;

// What an indexed light function asks of its light.
enum class LuaLightQuery {
    Direction,       // vec3 towards the light from the hit; (0, 0, 0) beyond the count
    Distance,        // number from the hit; -1 beyond the count
    Color,           // vec3 colour at the hit and shading normal, shadowed; (0, 0, 0) beyond the count
    ColorUnshadowed, // the same without shadows
    Ambient,         // boolean: carries the "ambient" pass bit; false beyond the count
    Indirect,        // boolean: carries the "indirectillum" pass bit; false beyond the count
    CastsShadows,    // boolean: carries the "shadow" pass bit; false beyond the count
    Name,            // string; nothing beyond the count
};

// The number of lights that reach the hit of `ctx` (light links applied).
int luaPushLightCount(lua_State* L, ShaderContext& ctx);
// The answer of `query` for light i of the hit of `ctx`, counted from 1 in
// the order of the context's light iterator: i is the number at stack
// position `argument`, truncated, a non-number counting as 0. An i below 1
// logs "<name>: index out of range [1, nLights]" (ERROR, channel 3) and
// pushes nothing; so does a Name beyond the count when
// `nameBeyondCountLogs`, silently otherwise.
int luaPushLightQuery(lua_State* L, ShaderContext& ctx, LuaLightQuery query, const char* name, int argument,
                      bool nameBeyondCountLogs);
// (du, dv, 0) of the hit of `ctx` along image x (`alongY` false) or y, in
// the current UV set; (0, 0, 0) when the hit gives none.
int luaPushTextureDerivative(lua_State* L, const ShaderContext& ctx, bool alongY);
// The colour (r, g, b) that `ctx` shades for a ray leaving its hit: a copy
// of the context's ray whose differentials the hit primitive reflects, one
// bounce deeper, from `origin` along `direction` (used as given), of kind
// Reflection below the render settings' maximum ray depth and Environment
// at it.
int luaPushShadedRay(lua_State* L, ShaderContext& ctx, const Vec3<float>& origin, const Vec3<float>& direction);
// The distance to the first hit of one occlusion ray leaving the hit of
// `ctx` as luaPushShadedRay's does, from `origin` moved by the ray bias along
// `direction` (normalised), cast with `parameters` whose ray length and
// maximum distance become `maxDistance`, and the hit material's
// displacement offset; -1 when nothing is hit.
int luaPushOcclusionDistance(lua_State* L, ShaderContext& ctx, const Vec3<float>& origin,
                             const Vec3<float>& direction, GatherParameters parameters, float maxDistance);

} // namespace kx

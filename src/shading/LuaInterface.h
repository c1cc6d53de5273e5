// The embedded Lua 5.1 interpreter: one state with only the base and math
// libraries, its script, calls into the script's functions, and the vec3
// type with its vector functions that every state offers. Scripts are
// outside input: nothing a script does may crash the renderer or touch
// memory the renderer owns.
#pragma once

#include "core/Vec.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct lua_State;
using lua_CFunction = int (*)(lua_State*);

// One Lua state and the numbers to pass to its next call. Owned by its user
// and used by one thread at a time; nothing here locks. Every operation is
// safe against a hostile script: only text chunks load (precompiled ones
// are refused, here and by the script's own load, loadstring, loadfile and
// dofile), C functions registered here turn a C++ exception into a Lua
// error instead of letting it cross the interpreter, and every call the
// renderer makes into the state runs in protected mode. Load, run and call
// errors are printed with printf on standard output.
class LuaInterface {
public:
    // The most values readTable gives unless its caller asks for fewer.
    static constexpr size_t kMaxTableSize = size_t{1} << 16;

    // A new state with the base library under "base" and the math library
    // under "math"; no other library. Without memory for it, prints "LUA
    // memory allocation error" and every operation fails.
    LuaInterface();
    // Closes the state.
    virtual ~LuaInterface();
    LuaInterface(const LuaInterface&) = delete;
    LuaInterface& operator=(const LuaInterface&) = delete;

    [[nodiscard]] lua_State* getState() const { return state; }

    // Compiles the script file `path` as the state's chunk. Prints "LUA
    // syntax error in file %s" with the Lua error text (which names the file
    // and line; a precompiled chunk is refused as a syntax error), "LUA
    // memory allocation error", or "LUA cannot open file for reading %s"
    // with the path, and fails; the error value then stands in for the
    // chunk, so every later run prints a Lua error.
    [[nodiscard]] bool loadFile(const std::string& path);
    // Runs the chunk protected, no arguments, no results. Prints "LUA error
    // running function: %s" with the error text, "LUA memory allocation
    // error" or "LUA error while running error handler" and fails.
    [[nodiscard]] bool runChunk();
    // Runs the chunk (its result ignored), then whether global `name` is a
    // function.
    [[nodiscard]] bool functionExists(const std::string& name);
    // Runs the chunk (its result ignored), then calls global function `name`
    // protected with the pending arguments as numbers, in the order added,
    // and one result when `wantResult`, none otherwise. Errors are printed as
    // by runChunk. False when the call failed or `name` is not a function.
    // The pending arguments are dropped in every case. On success with
    // `wantResult` the result is on top of the stack for readTable.
    [[nodiscard]] bool callFunction(const std::string& name, bool wantResult);
    // Adds a number for the next callFunction.
    void pushArgument(float value);

    // Stores `function` as global `name`. Called while a state is set up,
    // before any script function runs; false only without memory.
    bool registerFunction(const char* name, lua_CFunction function);
    // Creates the registry metatable `name` (no-op when it exists).
    bool createMetatable(const char* name);
    // Sets `key` of registry metatable `metatable` to `function`; false when
    // that metatable does not exist.
    bool registerMetaMethod(const char* metatable, const char* key, lua_CFunction function);
    // Makes global `name` an opaque handle holding `pointer` (not owned). The
    // handle is also kept where scripts cannot reach it, which is where
    // getGlobalPointer reads it, so a script that overwrites the global
    // changes nothing.
    bool setGlobalPointer(const char* name, void* pointer);
    // The pointer of handle `name`; null when none was set.
    [[nodiscard]] void* getGlobalPointer(const char* name) const;
    // The same for the state of a C function while Lua runs it.
    [[nodiscard]] static void* getGlobalPointer(lua_State* L, const char* name);
    // Copies global `name` when it is a vec3; false otherwise.
    [[nodiscard]] bool getGlobalVec3(const char* name, kx::Vec3<float>& out);

    // Converts the value on top of the stack, and pops it, into `out`: a
    // table of number values under number keys truncated to integers, the
    // largest key giving the length, missing keys 0, a later key overwriting
    // an earlier one with the same truncation. False with `error` set to
    // "Returned value not table", "Table key not integer number", "Table
    // value not number", "Table empty or bad keys (must not be zero or
    // negative)" or "Table key zero or negative". Keys above `limit` are not
    // stored: with `cut` given, `out` ends at `limit` values and *cut is set
    // (else cleared); without it the table is refused with "Table larger
    // than <limit> values".
    [[nodiscard]] bool readTable(std::vector<float>& out, std::string& error, size_t limit = kMaxTableSize,
                                 bool* cut = nullptr);

private:
    lua_State* state = nullptr;
    std::vector<float> pendingArguments;
};

namespace kx {

// The class the renderer's users create.
class LuaInterfaceNimbal : public LuaInterface {};

// A set of C functions registered into a state, and the record of what they
// need; reachable from inside its state through the handle "listate". One
// set per state, created and deleted with it.
class LuaFunctions {
public:
    virtual ~LuaFunctions() = default;

    // Called once after the state's script is loaded: sets "listate" to this
    // set, the global function vec3, the registry metatable "vec3" with
    // "__add", "__sub", "__unm", "__mul", "__div", "__index" and
    // "__newindex", the vector functions length, smoothstep, step, dot3,
    // cross3, add3, sub3, mul3, div3, neg3, reflect, refract, normalize,
    // getX, getY, getZ, and finally registerFunctions. False without memory.
    bool registerBase(LuaInterface& lua);
    // Registers the subclass's own functions.
    virtual bool registerFunctions(LuaInterface& lua) = 0;
};

} // namespace kx

// Pushes a new vec3: a 12-byte userdata holding x, y, z with the registry
// metatable "vec3". For C functions while Lua runs them.
void luaPushVec3(lua_State* L, const kx::Vec3<float>& v);
// Pushes a new table of `values` under the keys 1 to n.
void luaPushFloatArray(lua_State* L, std::span<const float> values);
// True, with `out` set, when the value at `index` is a vec3 of this state:
// a full userdata of at least 12 bytes whose metatable is the registry's
// "vec3". Any other value, a userdata of another kind included, is false.
[[nodiscard]] bool luaToVec3(lua_State* L, int index, kx::Vec3<float>& out);

// A Lua number as the integer it truncates to, held to the int32 range; NaN
// gives 0. Lua numbers come from scripts: a plain conversion of a huge or
// NaN one would be undefined.
[[nodiscard]] inline int32_t luaTruncate(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(std::trunc(value));
}

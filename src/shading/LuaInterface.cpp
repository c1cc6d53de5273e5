#include "shading/LuaInterface.h"

#include "core/Geometry.h"
#include "core/Log.h"

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <exception>

// Lua 5.1 reports errors by longjmp. A longjmp that passes a C++ frame
// holding an object with a destructor is undefined, and an error raised
// outside every protected call ends the process. So the code below keeps to
// two rules: every call the renderer makes into a state runs under
// lua_cpcall or lua_pcall, and the protected bodies and C functions hold no
// object with a destructor while they use an API call that may raise.

namespace {

// Registry keys (by address) for what scripts must not reach: the registry
// is out of their reach without the debug library.
char chunkKey;    // the loaded chunk, or the error value of a failed load
char resultKey;   // a call's result between the call and readTable
char pointersKey; // table of handle name -> handle userdata

constexpr const char* kVec3Metatable = "vec3";
constexpr size_t kVec3Bytes = 3 * sizeof(float);

// ---------------------------------------------------------------- messages

// The error value on top of the stack as text, without converting it in
// place (which would allocate and so could raise).
const char* errorText(lua_State* L, char (&buffer)[64]) {
    if (lua_type(L, -1) == LUA_TSTRING) return lua_tostring(L, -1);
    if (lua_type(L, -1) == LUA_TNUMBER) {
        std::snprintf(buffer, sizeof buffer, "%.14g", lua_tonumber(L, -1));
        return buffer;
    }
    return "(error object is not a string)";
}

// Prints a failed call's status with the run-error texts and pops its error
// value.
void reportCallStatus(lua_State* L, int status) {
    char buffer[64];
    switch (status) {
    case LUA_ERRRUN: std::printf("LUA error running function: %s\n", errorText(L, buffer)); break;
    case LUA_ERRMEM: std::printf("LUA memory allocation error\n"); break;
    case LUA_ERRERR: std::printf("LUA error while running error handler\n"); break;
    default: break;
    }
    std::fflush(stdout);
    lua_pop(L, 1);
}

// ---------------------------------------------------------------- text-only loading

struct FileReader {
    std::FILE* file = nullptr;
    bool extraLine = false; // a skipped '#' line still counts for line numbers
    char buffer[4096];
};

const char* readFilePiece(lua_State*, void* data, size_t* size) {
    FileReader& reader = *static_cast<FileReader*>(data);
    if (reader.extraLine) {
        reader.extraLine = false;
        *size = 1;
        return "\n";
    }
    if (std::feof(reader.file)) return nullptr;
    *size = std::fread(reader.buffer, 1, sizeof reader.buffer, reader.file);
    return *size > 0 ? reader.buffer : nullptr;
}

// Compiles the script file `path` (standard input when null) as luaL_loadfile
// does, a first line starting with '#' skipped, but refuses a precompiled
// chunk: crafted bytecode can corrupt the interpreter's memory. Pushes the
// chunk or an error message and returns the load status (LUA_ERRFILE when
// the file cannot be opened or read). May raise only for memory, and never
// while the file is open.
int loadTextFile(lua_State* L, const char* path) {
    if (path)
        lua_pushfstring(L, "@%s", path);
    else
        lua_pushliteral(L, "=stdin");
    const int nameIndex = lua_gettop(L);
    FileReader reader;
    reader.file = path ? std::fopen(path, "r") : stdin;
    if (!reader.file) {
        lua_pushfstring(L, "cannot open %s", path);
        lua_remove(L, nameIndex);
        return LUA_ERRFILE;
    }
    int c = std::getc(reader.file);
    if (c == '#') {
        reader.extraLine = true;
        while ((c = std::getc(reader.file)) != EOF && c != '\n') {
        }
        if (c == '\n') c = std::getc(reader.file);
    }
    const bool binary = c == LUA_SIGNATURE[0];
    int status = LUA_ERRSYNTAX;
    bool readFailed = false;
    if (!binary) {
        if (c != EOF) std::ungetc(c, reader.file);
        status = lua_load(L, readFilePiece, &reader, lua_tostring(L, nameIndex));
        readFailed = std::ferror(reader.file) != 0;
    }
    if (path)
        std::fclose(reader.file);
    else
        std::clearerr(stdin);
    if (binary) {
        lua_pushfstring(L, "%s: attempt to load a binary chunk", path ? path : "stdin");
    } else if (readFailed) {
        lua_settop(L, nameIndex);
        lua_pushfstring(L, "cannot read %s", path ? path : "stdin");
        status = LUA_ERRFILE;
    }
    lua_remove(L, nameIndex);
    return status;
}

// The base library's function (upvalue 1) called with this call's arguments.
int callLibraryFunction(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// loadstring (s [, chunkname]) for text only.
int textLoadString(lua_State* L) {
    size_t length = 0;
    const char* text = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &length) : nullptr;
    if (text && length > 0 && text[0] == LUA_SIGNATURE[0]) {
        lua_pushnil(L);
        lua_pushliteral(L, "attempt to load a binary chunk");
        return 2;
    }
    return callLibraryFunction(L);
}

// The reader handed to the library's load in place of the script's reader
// (upvalue 1): refuses a first piece that starts a precompiled chunk.
// Upvalue 2 is true once the first piece has passed.
int textPieceReader(lua_State* L) {
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_call(L, 0, 1);
    if (!lua_toboolean(L, lua_upvalueindex(2))) {
        size_t length = 0;
        const int type = lua_type(L, 1);
        const char* piece = type == LUA_TSTRING ? lua_tolstring(L, 1, &length) : nullptr;
        if (piece && length > 0 && piece[0] == LUA_SIGNATURE[0]) return luaL_error(L, "attempt to load a binary chunk");
        if (length > 0 || type == LUA_TNUMBER) {
            lua_pushboolean(L, 1);
            lua_replace(L, lua_upvalueindex(2));
        }
    }
    return 1;
}

// load (func [, chunkname]) for text only.
int textLoad(lua_State* L) {
    if (lua_type(L, 1) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushboolean(L, 0);
        lua_pushcclosure(L, textPieceReader, 2);
        lua_replace(L, 1);
    }
    return callLibraryFunction(L);
}

// loadfile ([filename]) for text only.
int textLoadFile(lua_State* L) {
    const char* path = luaL_optstring(L, 1, nullptr);
    if (loadTextFile(L, path) == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// dofile ([filename]) for text only.
int textDoFile(lua_State* L) {
    const char* path = luaL_optstring(L, 1, nullptr);
    const int base = lua_gettop(L);
    if (loadTextFile(L, path) != 0) return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

// ---------------------------------------------------------------- protected bodies

int openLibrariesBody(lua_State* L) {
    lua_pushcfunction(L, luaopen_base);
    lua_pushliteral(L, "base");
    lua_call(L, 1, 0);
    lua_pushcfunction(L, luaopen_math);
    lua_pushliteral(L, LUA_MATHLIBNAME);
    lua_call(L, 1, 0);
    // The base library's loaders accept precompiled chunks.
    lua_getfield(L, LUA_GLOBALSINDEX, "loadstring");
    lua_pushcclosure(L, textLoadString, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
    lua_getfield(L, LUA_GLOBALSINDEX, "load");
    lua_pushcclosure(L, textLoad, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "load");
    lua_pushcfunction(L, textLoadFile);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadfile");
    lua_pushcfunction(L, textDoFile);
    lua_setfield(L, LUA_GLOBALSINDEX, "dofile");
    return 0;
}

struct LoadRequest {
    const char* path;
};

int loadBody(lua_State* L) {
    const LoadRequest& request = *static_cast<const LoadRequest*>(lua_touserdata(L, 1));
    const int status = loadTextFile(L, request.path);
    switch (status) {
    case 0: break;
    case LUA_ERRSYNTAX: std::printf("LUA syntax error in file %s\n", lua_tostring(L, -1)); break;
    case LUA_ERRMEM: std::printf("LUA memory allocation error\n"); break;
    case LUA_ERRFILE: std::printf("LUA cannot open file for reading %s\n", request.path); break;
    default: break;
    }
    std::fflush(stdout);
    lua_pushlightuserdata(L, &chunkKey);
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    if (status != 0) return luaL_error(L, "load failed");
    return 0;
}

struct CallRequest {
    const char* name;
    const float* arguments;
    size_t argumentCount;
    bool call; // false: only ask whether the global is a function
    bool wantResult;
    bool isFunction = false;
    int status = 0; // the call's own status; its errors are printed here
};

int callBody(lua_State* L) {
    CallRequest& request = *static_cast<CallRequest*>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_GLOBALSINDEX, request.name);
    request.isFunction = lua_isfunction(L, -1);
    if (!request.isFunction || !request.call) return 0;
    if (request.argumentCount > 200 || !lua_checkstack(L, static_cast<int>(request.argumentCount) + 1))
        return luaL_error(L, "too many arguments");
    for (size_t i = 0; i < request.argumentCount; ++i) lua_pushnumber(L, request.arguments[i]);
    request.status = lua_pcall(L, static_cast<int>(request.argumentCount), request.wantResult ? 1 : 0, 0);
    if (request.status != 0) {
        reportCallStatus(L, request.status);
        return 0;
    }
    if (request.wantResult) {
        lua_pushlightuserdata(L, &resultKey);
        lua_insert(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    return 0;
}

struct RegisterRequest {
    const char* table; // registry metatable, or null for the globals
    const char* key;
    lua_CFunction function;
    bool found = true;
};

// Every function the renderer registers runs through this closure, which
// holds the function's address in its upvalue: an exception thrown inside
// becomes a Lua error, raised once no C++ object of the call is left.
int guardedCall(lua_State* L) {
    lua_CFunction function = nullptr;
    std::memcpy(&function, lua_touserdata(L, lua_upvalueindex(1)), sizeof function);
    char failure[200];
    bool failed = false;
    int results = 0;
    try {
        results = function(L);
    } catch (const std::exception& e) {
        std::snprintf(failure, sizeof failure, "C++ exception: %s", e.what());
        failed = true;
    } catch (...) {
        std::snprintf(failure, sizeof failure, "C++ exception");
        failed = true;
    }
    if (failed) {
        lua_pushstring(L, failure);
        return lua_error(L);
    }
    return results;
}

int registerBody(lua_State* L) {
    RegisterRequest& request = *static_cast<RegisterRequest*>(lua_touserdata(L, 1));
    int target = LUA_GLOBALSINDEX;
    if (request.table) {
        luaL_getmetatable(L, request.table);
        request.found = lua_istable(L, -1);
        if (!request.found) return 0;
        target = lua_gettop(L);
    }
    void* block = lua_newuserdata(L, sizeof(lua_CFunction));
    std::memcpy(block, &request.function, sizeof(lua_CFunction));
    lua_pushcclosure(L, guardedCall, 1);
    lua_setfield(L, target, request.key);
    return 0;
}

int metatableBody(lua_State* L) {
    luaL_newmetatable(L, static_cast<const char*>(lua_touserdata(L, 1)));
    return 0;
}

struct PointerRequest {
    const char* name;
    void* pointer;
};

// The registry's table of handles, created on first use.
void pushHandleTable(lua_State* L) {
    lua_pushlightuserdata(L, &pointersKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, &pointersKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

int setPointerBody(lua_State* L) {
    const PointerRequest& request = *static_cast<const PointerRequest*>(lua_touserdata(L, 1));
    void* block = lua_newuserdata(L, sizeof(void*));
    std::memcpy(block, &request.pointer, sizeof(void*));
    pushHandleTable(L);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, request.name);
    lua_pop(L, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, request.name);
    return 0;
}

int getPointerBody(lua_State* L) {
    PointerRequest& request = *static_cast<PointerRequest*>(lua_touserdata(L, 1));
    request.pointer = LuaInterface::getGlobalPointer(L, request.name);
    return 0;
}

struct Vec3Request {
    const char* name;
    kx::Vec3<float> value;
    bool found = false;
};

int getVec3Body(lua_State* L) {
    Vec3Request& request = *static_cast<Vec3Request*>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_GLOBALSINDEX, request.name);
    request.found = luaToVec3(L, -1, request.value);
    return 0;
}

// Runs `body` protected with `data`; a failure of the body itself (only
// memory, or a script's metamethod) is printed as a call error.
bool runProtected(lua_State* L, lua_CFunction body, void* data) {
    if (!L) return false;
    const int status = lua_cpcall(L, body, data);
    if (status == 0) return true;
    reportCallStatus(L, status);
    return false;
}

// ---------------------------------------------------------------- vec3

// The block of the vec3 at `index`, or null for any other value.
float* vec3Block(lua_State* L, int index) {
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) < kVec3Bytes) return nullptr;
    if (!lua_getmetatable(L, index)) return nullptr;
    luaL_getmetatable(L, kVec3Metatable);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same ? static_cast<float*>(lua_touserdata(L, index)) : nullptr;
}

bool isNumber(lua_State* L, int index) { return lua_isnumber(L, index) != 0; }
float toFloat(lua_State* L, int index) { return static_cast<float>(lua_tonumber(L, index)); }

int pushVec3Result(lua_State* L, const kx::Vec3<float>& v) {
    luaPushVec3(L, v);
    return 1;
}

int pushNumberResult(lua_State* L, float value) {
    lua_pushnumber(L, value);
    return 1;
}

// The operands of a binary vector operation: (a, b), (a, s) or (s, a).
enum class Operands { VecVec, VecNumber, NumberVec, None };

Operands readOperands(lua_State* L, kx::Vec3<float>& a, kx::Vec3<float>& b, float& s) {
    const bool firstVec = luaToVec3(L, 1, a);
    if (firstVec && luaToVec3(L, 2, b)) return Operands::VecVec;
    if (firstVec && isNumber(L, 2)) {
        s = toFloat(L, 2);
        return Operands::VecNumber;
    }
    if (isNumber(L, 1) && luaToVec3(L, 2, a)) {
        s = toFloat(L, 1);
        return Operands::NumberVec;
    }
    return Operands::None;
}

kx::Vec3<float> splat(float s) { return kx::Vec3<float>(s, s, s); }

int vec3New(lua_State* L) {
    // lua_tonumber gives 0 for a missing or non-numeric argument.
    return pushVec3Result(L, kx::Vec3<float>(toFloat(L, 1), toFloat(L, 2), toFloat(L, 3)));
}

int vec3Add(lua_State* L) {
    kx::Vec3<float> a;
    kx::Vec3<float> b;
    float s = 0;
    switch (readOperands(L, a, b, s)) {
    case Operands::VecVec: return pushVec3Result(L, a + b);
    case Operands::VecNumber:
    case Operands::NumberVec: return pushVec3Result(L, a + splat(s));
    case Operands::None: break;
    }
    return 0;
}

int vec3Sub(lua_State* L) {
    kx::Vec3<float> a;
    kx::Vec3<float> b;
    float s = 0;
    switch (readOperands(L, a, b, s)) {
    case Operands::VecVec: return pushVec3Result(L, a - b);
    case Operands::VecNumber: return pushVec3Result(L, a - splat(s));
    case Operands::NumberVec: return pushVec3Result(L, splat(s) - a);
    case Operands::None: break;
    }
    return 0;
}

int vec3MulOp(lua_State* L) {
    kx::Vec3<float> a;
    kx::Vec3<float> b;
    float s = 0;
    switch (readOperands(L, a, b, s)) {
    case Operands::VecVec: return pushVec3Result(L, vec3Mul(a, b));
    case Operands::VecNumber:
    case Operands::NumberVec: return pushVec3Result(L, a * s);
    case Operands::None: break;
    }
    return 0;
}

int vec3DivOp(lua_State* L) {
    kx::Vec3<float> a;
    kx::Vec3<float> b;
    float s = 0;
    if (readOperands(L, a, b, s) != Operands::VecNumber) return 0;
    return pushVec3Result(L, a * (1.0f / s));
}

int vec3Neg(lua_State* L) {
    kx::Vec3<float> a;
    return luaToVec3(L, 1, a) ? pushVec3Result(L, -a) : 0;
}

// Component k (1 to 3) of the index argument at 2; -1 (after the message)
// for another number, -2 silently for a key that is no number.
int componentOf(lua_State* L) {
    if (!isNumber(L, 2)) return -2;
    const int32_t k = luaTruncate(lua_tonumber(L, 2));
    if (k >= 1 && k <= 3) return k - 1;
    printMessage(kx::ERROR, kx::kChannelShading, "vec3: index out of range [1,3]");
    return -1;
}

int vec3Index(lua_State* L) {
    const float* block = vec3Block(L, 1);
    if (!block) return 0;
    const int k = componentOf(L);
    if (k < 0) return 0;
    float value;
    std::memcpy(&value, block + k, sizeof value);
    return pushNumberResult(L, value);
}

int vec3NewIndex(lua_State* L) {
    float* block = vec3Block(L, 1);
    if (!block) return 0;
    const int k = componentOf(L);
    if (k < 0) return 0;
    const float value = toFloat(L, 3);
    std::memcpy(block + k, &value, sizeof value);
    return 0;
}

int vec3Length(lua_State* L) {
    kx::Vec3<float> a;
    return luaToVec3(L, 1, a) ? pushNumberResult(L, a.length()) : 0;
}

int vec3Normalize(lua_State* L) {
    kx::Vec3<float> a;
    if (!luaToVec3(L, 1, a)) return 0;
    const float squared = a.lengthSquared();
    return pushVec3Result(L, squared > 0.0f ? a * (1.0f / std::sqrt(squared)) : a);
}

// The two vec3 arguments of dot3, cross3 and reflect.
bool twoVectors(lua_State* L, kx::Vec3<float>& a, kx::Vec3<float>& b) {
    return luaToVec3(L, 1, a) && luaToVec3(L, 2, b);
}

int vec3Dot(lua_State* L) {
    kx::Vec3<float> a;
    kx::Vec3<float> b;
    return twoVectors(L, a, b) ? pushNumberResult(L, a.dot(b)) : 0;
}

int vec3CrossOp(lua_State* L) {
    kx::Vec3<float> a;
    kx::Vec3<float> b;
    return twoVectors(L, a, b) ? pushVec3Result(L, vec3Cross(a, b)) : 0;
}

int vec3ReflectOp(lua_State* L) {
    kx::Vec3<float> v;
    kx::Vec3<float> n;
    // The mirror of a v that points away from the surface.
    return twoVectors(L, v, n) ? pushVec3Result(L, -vec3Reflect(v, n)) : 0;
}

int vec3RefractOp(lua_State* L) {
    kx::Vec3<float> i;
    kx::Vec3<float> n;
    if (!twoVectors(L, i, n) || !isNumber(L, 3) || !isNumber(L, 4)) return 0;
    bool totalInternalReflection = false;
    return pushVec3Result(L, vec3Refract(i, n, toFloat(L, 3), toFloat(L, 4), &totalInternalReflection));
}

// The edges and position of step and smoothstep, and where x lies: 0 below
// the lower edge, 1 above the upper, the linear ramp between.
bool rampPosition(lua_State* L, float& ramp, bool& inside) {
    if (!isNumber(L, 1) || !isNumber(L, 2) || !isNumber(L, 3)) return false;
    const float e0 = toFloat(L, 1);
    const float e1 = toFloat(L, 2);
    const float x = toFloat(L, 3);
    inside = false;
    if (e0 > x)
        ramp = 0.0f;
    else if (e1 < x)
        ramp = 1.0f;
    else {
        ramp = (x - e0) / (e1 - e0);
        inside = true;
    }
    return true;
}

int vec3SmoothStep(lua_State* L) {
    float t = 0;
    bool inside = false;
    if (!rampPosition(L, t, inside)) return 0;
    return pushNumberResult(L, inside ? 3.0f * t * t - 2.0f * t * t * t : t);
}

int vec3Step(lua_State* L) {
    float t = 0;
    bool inside = false;
    return rampPosition(L, t, inside) ? pushNumberResult(L, t) : 0;
}

int vec3Component(lua_State* L, uint16_t k) {
    kx::Vec3<float> a;
    return luaToVec3(L, 1, a) ? pushNumberResult(L, a[k]) : 0;
}

int vec3GetX(lua_State* L) { return vec3Component(L, 0); }
int vec3GetY(lua_State* L) { return vec3Component(L, 1); }
int vec3GetZ(lua_State* L) { return vec3Component(L, 2); }

struct NamedFunction {
    const char* name;
    lua_CFunction function;
};

constexpr NamedFunction kVec3MetaMethods[] = {
    {"__add", vec3Add},   {"__sub", vec3Sub},     {"__unm", vec3Neg},           {"__mul", vec3MulOp},
    {"__div", vec3DivOp}, {"__index", vec3Index}, {"__newindex", vec3NewIndex},
};

constexpr NamedFunction kVec3Functions[] = {
    {"length", vec3Length},
    {"smoothstep", vec3SmoothStep},
    {"step", vec3Step},
    {"dot3", vec3Dot},
    {"cross3", vec3CrossOp},
    {"add3", vec3Add},
    {"sub3", vec3Sub},
    {"mul3", vec3MulOp},
    {"div3", vec3DivOp},
    {"neg3", vec3Neg},
    {"reflect", vec3ReflectOp},
    {"refract", vec3RefractOp},
    {"normalize", vec3Normalize},
    {"getX", vec3GetX},
    {"getY", vec3GetY},
    {"getZ", vec3GetZ},
};

} // namespace

// ---------------------------------------------------------------- LuaInterface

LuaInterface::LuaInterface() {
    state = luaL_newstate();
    if (state && lua_cpcall(state, openLibrariesBody, nullptr) != 0) {
        lua_close(state);
        state = nullptr;
    }
    if (!state) {
        std::printf("LUA memory allocation error\n");
        std::fflush(stdout);
    }
}

LuaInterface::~LuaInterface() {
    if (state) lua_close(state);
}

bool LuaInterface::loadFile(const std::string& path) {
    if (!state) return false;
    LoadRequest request{path.c_str()};
    const int status = lua_cpcall(state, loadBody, &request);
    // The body printed the load error itself.
    if (status != 0) lua_pop(state, 1);
    return status == 0;
}

bool LuaInterface::runChunk() {
    if (!state) return false;
    // Neither the registry read nor lua_pcall raises outside protection.
    lua_pushlightuserdata(state, &chunkKey);
    lua_rawget(state, LUA_REGISTRYINDEX);
    const int status = lua_pcall(state, 0, 0, 0);
    if (status == 0) return true;
    reportCallStatus(state, status);
    return false;
}

bool LuaInterface::functionExists(const std::string& name) {
    (void)runChunk();
    CallRequest request{name.c_str(), nullptr, 0, false, false};
    return runProtected(state, callBody, &request) && request.isFunction;
}

bool LuaInterface::callFunction(const std::string& name, bool wantResult) {
    (void)runChunk();
    CallRequest request{name.c_str(), pendingArguments.data(), pendingArguments.size(), true, wantResult};
    const bool ran = runProtected(state, callBody, &request);
    pendingArguments.clear();
    if (!ran || !request.isFunction || request.status != 0) return false;
    if (wantResult) {
        // Reading and clearing an existing registry entry allocates nothing.
        lua_pushlightuserdata(state, &resultKey);
        lua_rawget(state, LUA_REGISTRYINDEX);
        lua_pushlightuserdata(state, &resultKey);
        lua_pushnil(state);
        lua_rawset(state, LUA_REGISTRYINDEX);
    }
    return true;
}

void LuaInterface::pushArgument(float value) { pendingArguments.push_back(value); }

bool LuaInterface::registerFunction(const char* name, lua_CFunction function) {
    RegisterRequest request{nullptr, name, function};
    return runProtected(state, registerBody, &request);
}

bool LuaInterface::createMetatable(const char* name) {
    return runProtected(state, metatableBody, const_cast<char*>(name));
}

bool LuaInterface::registerMetaMethod(const char* metatable, const char* key, lua_CFunction function) {
    RegisterRequest request{metatable, key, function};
    return runProtected(state, registerBody, &request) && request.found;
}

bool LuaInterface::setGlobalPointer(const char* name, void* pointer) {
    PointerRequest request{name, pointer};
    return runProtected(state, setPointerBody, &request);
}

void* LuaInterface::getGlobalPointer(const char* name) const {
    PointerRequest request{name, nullptr};
    return runProtected(state, getPointerBody, &request) ? request.pointer : nullptr;
}

void* LuaInterface::getGlobalPointer(lua_State* L, const char* name) {
    lua_pushlightuserdata(L, &pointersKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    void* pointer = nullptr;
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, name);
        if (lua_type(L, -1) == LUA_TUSERDATA && lua_objlen(L, -1) >= sizeof(void*))
            std::memcpy(&pointer, lua_touserdata(L, -1), sizeof(void*));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return pointer;
}

bool LuaInterface::getGlobalVec3(const char* name, kx::Vec3<float>& out) {
    Vec3Request request{name, {}};
    if (!runProtected(state, getVec3Body, &request) || !request.found) return false;
    out = request.value;
    return true;
}

bool LuaInterface::readTable(std::vector<float>& out, std::string& error, size_t limit, bool* cut) {
    error.clear();
    out.clear();
    if (cut) *cut = false;
    if (!state || lua_gettop(state) == 0) {
        error = "Returned value not table";
        return false;
    }
    if (!lua_istable(state, -1)) {
        error = "Returned value not table";
        lua_pop(state, 1);
        return false;
    }

    // Collect the pairs in traversal order; the key checks come first, the
    // order of the later checks decides which message a bad table gets.
    // Nothing here raises: lua_next meets only keys of this table, and the
    // number tests convert no value in place.
    struct Pair {
        int32_t key;
        float value;
    };
    std::vector<Pair> pairs;
    int32_t largest = 0;
    bool tooLarge = false;
    lua_pushnil(state);
    while (lua_next(state, -2) != 0) {
        const char* failure = nullptr;
        if (!lua_isnumber(state, -2))
            failure = "Table key not integer number";
        else if (!lua_isnumber(state, -1))
            failure = "Table value not number";
        if (failure) {
            error = failure;
            lua_pop(state, 3);
            return false;
        }
        const int32_t key = luaTruncate(lua_tonumber(state, -2));
        if (key > largest) largest = key;
        if (key > 0 && static_cast<size_t>(key) > limit)
            tooLarge = true;
        else
            pairs.push_back({key, static_cast<float>(lua_tonumber(state, -1))});
        lua_pop(state, 1);
    }
    lua_pop(state, 1);

    if (largest <= 0) {
        error = "Table empty or bad keys (must not be zero or negative)";
        return false;
    }
    out.assign(static_cast<size_t>(largest) < limit ? static_cast<size_t>(largest) : limit, 0.0f);
    for (const Pair& pair : pairs) {
        if (pair.key < 1) {
            error = "Table key zero or negative";
            out.clear();
            return false;
        }
        out[static_cast<size_t>(pair.key) - 1] = pair.value;
    }
    if (tooLarge) {
        if (cut) {
            *cut = true;
            return true;
        }
        error = "Table larger than " + std::to_string(limit) + " values";
        out.clear();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- vec3 helpers

void luaPushVec3(lua_State* L, const kx::Vec3<float>& v) {
    void* block = lua_newuserdata(L, kVec3Bytes);
    luaL_getmetatable(L, kVec3Metatable);
    lua_setmetatable(L, -2);
    const float xyz[3] = {v.x, v.y, v.z};
    std::memcpy(block, xyz, kVec3Bytes);
}

void luaPushFloatArray(lua_State* L, std::span<const float> values) {
    lua_createtable(L, static_cast<int>(values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(L, static_cast<lua_Number>(i + 1));
        lua_pushnumber(L, values[i]);
        lua_rawset(L, -3);
    }
}

bool luaToVec3(lua_State* L, int index, kx::Vec3<float>& out) {
    const float* block = vec3Block(L, index);
    if (!block) return false;
    float xyz[3];
    std::memcpy(xyz, block, kVec3Bytes);
    out = kx::Vec3<float>(xyz[0], xyz[1], xyz[2]);
    return true;
}

namespace kx {

bool LuaFunctions::registerBase(LuaInterface& lua) {
    bool ok = lua.setGlobalPointer("listate", this);
    ok = lua.registerFunction("vec3", vec3New) && ok;
    ok = lua.createMetatable(kVec3Metatable) && ok;
    for (const NamedFunction& method : kVec3MetaMethods)
        ok = lua.registerMetaMethod(kVec3Metatable, method.name, method.function) && ok;
    for (const NamedFunction& function : kVec3Functions)
        ok = lua.registerFunction(function.name, function.function) && ok;
    return registerFunctions(lua) && ok;
}

} // namespace kx

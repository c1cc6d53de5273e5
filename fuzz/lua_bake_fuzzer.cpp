// libFuzzer entry: arbitrary bytes as a Lua bake script. It is loaded into a
// state with the bake pass's functions, its chunk runs and its setup is
// called with bset live, as the bake pass does before any sample. A budget of
// Lua instructions ends scripts that loop: they are the user's to stop, not
// a fault of the interpreter.
#include "FuzzSupport.h"
#include "shading/LuaBakeFunctions.h"
#include "shading/LuaInterface.h"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>

namespace {

constexpr int kInstructionsPerCheck = 10000;
constexpr int kChecks = 100; // a million instructions

int checks = 0;

void budget(lua_State* state, lua_Debug*) {
    if (++checks > kChecks) luaL_error(state, "instruction budget spent");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::quietLog();
    const std::string path = kxfuzz::memoryFile(data, size);
    if (path.empty()) return 0;
    kx::LuaInterfaceNimbal lua;
    if (!lua.getState()) return 0;
    checks = 0;
    lua_sethook(lua.getState(), budget, LUA_MASKCOUNT, kInstructionsPerCheck);
    kx::LuaPassFunctions functions;
    (void)functions.registerFunctions(lua);
    kx::LuaPassOptions options;
    functions.phase = kx::LuaPassFunctions::kPhaseSetup;
    functions.options = &options;
    functions.setupOptions = &options;
    if (!lua.loadFile(path)) return 0;
    (void)lua.callFunction("setup", false);
    functions.setupOptions = nullptr;
    (void)lua.functionExists("bake");
    (void)lua.functionExists("basis");
    return 0;
}

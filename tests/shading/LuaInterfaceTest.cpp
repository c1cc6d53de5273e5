/*
 * Exercises the Lua scripting interface by writing small scripts to files, running them in real
 * states and comparing what comes back. Most tests go through the fixture: open loads a script and
 * registers the base functions, then call runs one script function and reads its returned table as
 * floats. Loading only compiles, so a script's top level takes effect when a later call runs the
 * chunk. Failures are judged by the boolean result together with the printed text, which captured
 * collects while a lambda runs. Many tests also require an empty Lua stack afterwards, because a
 * leftover value would show up in the next call.
 */
#include "shading/LuaInterface.h"

#include "LuaScriptFiles.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using luatest::captured;

// A function set with probes of its own: whether the state's handle still
// reaches this set, and a function that throws.
class ProbeFunctions final : public kx::LuaFunctions {
public:
    // Differs from the -1 that handleMarker pushes on failure, so the two outcomes cannot be
    // confused.
    static constexpr int kMarker = 42;

    // The strings are the names scripts call. Registration stops at the first failure, and that
    // failure is the result.
    bool registerFunctions(LuaInterface& lua) override {
        return lua.registerFunction("handleMarker", handleMarker) && lua.registerFunction("throwing", throwing);
    }

    // Looks the set up through the state rather than through a captured pointer, since a Lua C
    // function is a plain static function. The address is taken as the base class first, the type
    // it is compared as in the overwrite test, and then narrowed. A null or a different set ends
    // as null and gives -1; the test's own set gives 42.
    static int handleMarker(lua_State* L) {
        auto* set =
            dynamic_cast<ProbeFunctions*>(static_cast<kx::LuaFunctions*>(LuaInterface::getGlobalPointer(L, "listate")));
        lua_pushnumber(L, set ? set->marker : -1);
        return 1;
    }
    static int throwing(lua_State*) { throw std::runtime_error("boom"); }

    int marker = kMarker;
};

// One state over one script file, set up as its users set it up.
struct ScriptState {
    // Declared before the function set, so it is constructed first and destroyed after it.
    kx::LuaInterfaceNimbal lua;
    ProbeFunctions functions;
    bool loaded = false;
};

class LuaInterfaceTest : public ::testing::Test {
protected:
    // The load result is stored, not asserted, because some tests open scripts that must be
    // refused. Registration is expected to succeed even then.
    std::unique_ptr<ScriptState> open(const std::string& script, const std::string& name = "script.lua") {
        auto state = std::make_unique<ScriptState>();
        state->loaded = state->lua.loadFile(files.write(name, script));
        EXPECT_TRUE(state->functions.registerBase(state->lua));
        return state;
    }

    // The table `function` returns; empty (with a failure) when it fails.
    static std::vector<float> call(ScriptState& state, const std::string& function) {
        // Arguments for the function must already have been pushed on the state. The checks below
        // are EXPECT ones because ASSERT macros return void and cannot be used in a function that
        // returns a value.
        std::vector<float> values;
        std::string error;
        EXPECT_TRUE(state.lua.callFunction(function, true)) << function;
        EXPECT_TRUE(state.lua.readTable(values, error)) << function << ": " << error;
        // The call and the read together must consume everything: arguments, result and
        // temporaries.
        EXPECT_EQ(lua_gettop(state.lua.getState()), 0);
        return values;
    }

    luatest::ScriptFiles files;
};

// ---------------------------------------------------------------- loading

TEST_F(LuaInterfaceTest, LoadFailuresArePrintedAndLeaveNoFunction) {
    const std::string missing = files.pathOf("missing.lua");
    std::unique_ptr<ScriptState> state;
    std::string out = captured([&] {
        state = std::make_unique<ScriptState>();
        state->loaded = state->lua.loadFile(missing);
    });
    EXPECT_FALSE(state->loaded);
    EXPECT_NE(out.find("LUA cannot open file for reading " + missing + "\n"), std::string::npos) << out;
    // With no chunk loaded, even a lookup tries to run one, so it prints a run error and answers
    // false.
    out = captured([&] { EXPECT_FALSE(state->lua.functionExists("setup")); });
    EXPECT_NE(out.find("LUA error running function: "), std::string::npos) << out;

    // The parser wants a parameter name after the bracket and meets "end" on the second line,
    // hence the ":2:" expected below.
    const std::string broken = files.write("broken.lua", "function f(\nend\n");
    out = captured([&] { EXPECT_FALSE(state->lua.loadFile(broken)); });
    // Lua shortens long chunk names from the left.
    EXPECT_EQ(out.rfind("LUA syntax error in file ", 0), 0u) << out;
    EXPECT_NE(out.find("broken.lua:2:"), std::string::npos) << out;
}

// The script compiles, so loading succeeds, and the error appears only when the chunk runs.
// Statements before the error have taken effect by then, so "early" exists and "late" does not.
// The second round shows that a failed run is repeated, not remembered.
TEST_F(LuaInterfaceTest, TopLevelErrorIsPrintedOnEveryCallAndEarlierDefinitionsStay) {
    std::unique_ptr<ScriptState> state =
        open("function early() return {1} end\nerror('top failed')\nfunction late() return {2} end\n");
    ASSERT_TRUE(state->loaded);
    for (int round = 0; round < 2; ++round) {
        const std::string out = captured([&] {
            EXPECT_TRUE(state->lua.functionExists("early"));
            EXPECT_FALSE(state->lua.functionExists("late"));
        });
        EXPECT_NE(out.find("LUA error running function: "), std::string::npos) << out;
        EXPECT_NE(out.find("top failed"), std::string::npos) << out;
    }
}

TEST_F(LuaInterfaceTest, PrecompiledScriptIsRefused) {
    const std::string bytecode = luatest::precompiledChunk("function bake() return {1} end");
    ASSERT_FALSE(bytecode.empty());
    // Precompiled Lua chunks begin with the escape character, which confirms that the helper
    // produced real bytecode.
    ASSERT_EQ(bytecode[0], '\033');
    // The second form hides the bytecode behind a "#" line. The loader skips such a line in text
    // scripts, so the refusal has to hold for what follows it as well.
    for (const std::string& text : {bytecode, "#!/usr/bin/lua\n" + bytecode}) {
        std::unique_ptr<ScriptState> state;
        const std::string out = captured([&] { state = open(text, "chunk.luac"); });
        EXPECT_FALSE(state->loaded);
        EXPECT_NE(out.find("LUA syntax error in file "), std::string::npos) << out;
        EXPECT_NE(out.find("attempt to load a binary chunk"), std::string::npos) << out;
        (void)captured([&] { EXPECT_FALSE(state->lua.functionExists("bake")); });
    }
}

TEST_F(LuaInterfaceTest, SkippedFirstLineStillCountsInErrorLines) {
    std::unique_ptr<ScriptState> state = open("#!/usr/bin/lua\nfunction fails() error('here') end\n");
    ASSERT_TRUE(state->loaded);
    const std::string out = captured([&] { EXPECT_FALSE(state->lua.callFunction("fails", false)); });
    EXPECT_NE(out.find("script.lua:2: here"), std::string::npos) << out;
}

// A Lua string literal holding `bytes` exactly.
std::string luaLiteral(const std::string& bytes) {
    std::string out = "\"";
    char escape[8];
    // Unsigned, because a negative char would convert to a huge number and not fit the escape.
    for (unsigned char c : bytes) {
        // Every byte becomes a backslash and three decimal digits, so 27 turns into \027. Quotes,
        // newlines and zero bytes therefore need no special handling. Four characters and the
        // terminator fit the buffer.
        std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(c));
        out += escape;
    }
    return out + "\"";
}

TEST_F(LuaInterfaceTest, ScriptLoadersTakeTextAndRefusePrecompiledChunks) {
    const std::string bytecode = luatest::precompiledChunk("return 1");
    const std::string binaryPath = files.write("chunk.luac", bytecode);
    const std::string textPath = files.write("text.lua", "return 7");
    // The paths go into long brackets, where Lua leaves backslashes alone. In the script, "once"
    // builds a reader for load that hands out its piece on the first call and nil afterwards,
    // which ends the input.
    const std::string script = "local bytes = " + luaLiteral(bytecode) + "\n" + "local binaryPath = [[" + binaryPath +
                               "]]\n" + "local textPath = [[" + textPath + "]]\n" + R"(
local function once(piece)
  local given = false
  return function() if given then return nil end given = true return piece end
end
local function flag(ok) if ok then return 1 else return 0 end end
function probe()
  local f, message = loadstring(bytes)
  local viaLoad, loadMessage = load(once(bytes))
  local ranBinary = pcall(dofile, binaryPath)
  return {
    flag(f == nil and type(message) == "string"),
    flag(viaLoad == nil and type(loadMessage) == "string"),
    flag(loadfile(binaryPath) == nil),
    flag(not ranBinary),
    flag(loadstring("return 2 + 3")() == 5),
    flag(load(once("return 2 + 3"))() == 5),
    flag(loadfile(textPath)() == 7),
    flag(dofile(textPath) == 7),
  }
end
)";
    std::unique_ptr<ScriptState> state = open(script);
    ASSERT_TRUE(state->loaded);
    // Four refusals of bytecode and four successes with text, one flag each. A 0 at some position
    // tells which loader misbehaved.
    EXPECT_EQ(call(*state, "probe"), std::vector<float>(8, 1.0f));
}

TEST_F(LuaInterfaceTest, OnlyBaseAndMathLibrariesAreOpen) {
    std::unique_ptr<ScriptState> state = open(R"(
local function absent(x) if x == nil then return 1 else return 0 end end
function probe()
  return {absent(string), absent(table), absent(io), absent(os), absent(package), absent(debug),
          math.sqrt(16), absent(print) == 0 and 1 or 0}
end
)");
    // Six libraries are nil and give 1 each, math.sqrt(16) gives 4, and the last 1 means that
    // print is present.
    EXPECT_EQ(call(*state, "probe"), (std::vector<float>{1, 1, 1, 1, 1, 1, 4, 1}));
}

// ---------------------------------------------------------------- calls

TEST_F(LuaInterfaceTest, ArgumentsAreDroppedAfterEveryCallAndTheChunkRunsBeforeEach) {
    // The globals "runs" and "calls" survive between calls because the state does; "runs" grows
    // with each run of the top level, "calls" with each bump.
    std::unique_ptr<ScriptState> state = open(R"(
runs = (runs or 0) + 1
function sum(a, b, c) return {a + b + c} end
function count(...) return {select('#', ...) + 1} end
function bump() calls = (calls or 0) + 1 return {calls, runs} end
)");
    state->lua.pushArgument(1);
    state->lua.pushArgument(2);
    state->lua.pushArgument(3.5f);
    EXPECT_EQ(call(*state, "sum"), std::vector<float>{6.5f});

    // The call fails, yet its argument must go too. Were the 5 left behind, count would see one
    // argument and return 2 instead of 1.
    state->lua.pushArgument(5);
    EXPECT_FALSE(state->lua.callFunction("missing", true));
    EXPECT_EQ(lua_gettop(state->lua.getState()), 0);
    EXPECT_EQ(call(*state, "count"), std::vector<float>{1});

    const std::vector<float> first = call(*state, "bump");
    const std::vector<float> second = call(*state, "bump");
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(second[0], 2);
    // Only the difference is checked, since the earlier calls have already raised "runs".
    EXPECT_EQ(second[1], first[1] + 1); // the top level ran again before the call
}

TEST_F(LuaInterfaceTest, ScriptErrorsArePrintedAndTheStateGoesOn) {
    struct Case {
        const char* function;
        const char* printed;
    };
    // The plain error gets its position from Lua. A table has no text, so a fixed phrase stands
    // in. The number is raised with level 0, which keeps the position off and leaves just 42. The
    // overflow text is not pinned beyond the prefix; adding 1 to the result prevents a tail call,
    // so the recursion really uses up the stack.
    const Case cases[] = {
        {"fails", "script.lua:1: inside\n"},
        {"failsWithTable", "LUA error running function: (error object is not a string)\n"},
        {"failsWithNumber", "LUA error running function: 42\n"},
        {"overflows", "LUA error running function: "},
    };
    std::unique_ptr<ScriptState> state = open(R"(function fails() error("inside") end
function failsWithTable() error({}) end
function failsWithNumber() error(42, 0) end
function overflows() return overflows() + 1 end
function fine() return {1} end
)");
    for (const Case& c : cases) {
        const std::string out = captured([&] { EXPECT_FALSE(state->lua.callFunction(c.function, true)); });
        EXPECT_EQ(out.rfind("LUA error running function: ", 0), 0u) << c.function << ": " << out;
        EXPECT_NE(out.find(c.printed), std::string::npos) << c.function << ": " << out;
        EXPECT_EQ(lua_gettop(state->lua.getState()), 0) << c.function;
        // The same state is used for all cases, so each error must leave it able to run the next
        // function.
        EXPECT_EQ(call(*state, "fine"), std::vector<float>{1}) << c.function;
    }
}

// Reading an undefined global now raises a Lua error, which would end the process if a lookup ran
// outside a protected call. The function "fine" is defined before the metatable is set; later runs
// assign to an existing key, which does not trigger __newindex.
TEST_F(LuaInterfaceTest, HostileGlobalsMetatableFailsLookupsCleanly) {
    std::unique_ptr<ScriptState> state = open(R"(
function fine() return {1} end
setmetatable(_G, {__index = function(t, k) error("no global " .. k) end,
                  __newindex = function() error("read only") end})
)");
    const std::string out = captured([&] {
        EXPECT_FALSE(state->lua.functionExists("missing"));
        EXPECT_FALSE(state->lua.callFunction("missing", true));
        kx::Vec3<float> v;
        EXPECT_FALSE(state->lua.getGlobalVec3("missing", v));
    });
    EXPECT_NE(out.find("no global missing"), std::string::npos) << out;
    EXPECT_EQ(lua_gettop(state->lua.getState()), 0);
    EXPECT_EQ(call(*state, "fine"), std::vector<float>{1});
}

// A C++ exception has to be turned into a Lua error before it leaves the callback. Uncaught, it
// fails the call with the exception's text; under pcall the script carries on and returns 0 for
// the failed status.
TEST_F(LuaInterfaceTest, CppExceptionInACallbackBecomesALuaError) {
    std::unique_ptr<ScriptState> state = open(R"(
function probe() throwing() return {1} end
function guarded() local ok = pcall(throwing) return {ok and 1 or 0, 2} end
)");
    const std::string out = captured([&] { EXPECT_FALSE(state->lua.callFunction("probe", true)); });
    EXPECT_NE(out.find("LUA error running function: C++ exception: boom"), std::string::npos) << out;
    EXPECT_EQ(call(*state, "guarded"), (std::vector<float>{0, 2}));
}

// The top level replaces the global before each call, and "cleared" also removes it just before
// asking. Both must still yield 42, so the lookup cannot depend on the script-visible variable.
TEST_F(LuaInterfaceTest, HandleStaysWithItsSetWhenTheScriptOverwritesIt) {
    std::unique_ptr<ScriptState> state = open(R"(
listate = vec3(7, 8, 9)
function probe() return {handleMarker()} end
function cleared() listate = nil return {handleMarker()} end
)");
    EXPECT_EQ(call(*state, "probe"), std::vector<float>{ProbeFunctions::kMarker});
    EXPECT_EQ(call(*state, "cleared"), std::vector<float>{ProbeFunctions::kMarker});
    // The cast makes the comparison use the address of the base class part.
    EXPECT_EQ(state->lua.getGlobalPointer("listate"), static_cast<kx::LuaFunctions*>(&state->functions));
    EXPECT_EQ(state->lua.getGlobalPointer("other"), nullptr);
}

TEST_F(LuaInterfaceTest, GlobalVec3TakesOnlyVec3Values) {
    std::unique_ptr<ScriptState> state =
        open("pos = vec3(1, 2, 3)\nhandle = listate\nproxy = newproxy(true)\nplain = {1, 2, 3}\n");
    // Loading has not run the assignments, so the globals exist only after this.
    ASSERT_TRUE(state->lua.runChunk());
    kx::Vec3<float> v;
    EXPECT_TRUE(state->lua.getGlobalVec3("pos", v));
    EXPECT_EQ(v, kx::Vec3<float>(1, 2, 3));
    // The first two are userdata but not vectors, so being userdata is not enough to be accepted;
    // a table of three numbers is not either.
    for (const char* name : {"handle", "proxy", "plain", "missing"})
        EXPECT_FALSE(state->lua.getGlobalVec3(name, v)) << name;
}

// ---------------------------------------------------------------- readTable

TEST_F(LuaInterfaceTest, ReadTableCases) {
    struct Case {
        const char* value;
        std::vector<float> values; // when error is empty
        const char* error;
    };
    // Keys are 1-based and gaps are filled with 0, so a lone key 3 gives {0, 0, 1}. Fractions are
    // cut off: 2.7 fills the second slot, and 1.5 lands on the first, where 9 replaces 1. Numeric
    // strings count as numbers for keys and values. A zero key gives a different message depending
    // on whether a positive key is present too. Huge and infinite keys must be reported as too
    // large rather than wrapped into range.
    const Case cases[] = {
        {"{7, 8, 9}", {7, 8, 9}, ""},
        {"{[3] = 1}", {0, 0, 1}, ""},
        {"{[2.7] = 5}", {0, 5}, ""},
        {"{['2'] = 4, [1] = '3'}", {3, 4}, ""},
        {"{1, 2, [1.5] = 9}", {9, 2}, ""},
        {"'x'", {}, "Returned value not table"},
        {"nil", {}, "Returned value not table"},
        {"{a = 1}", {}, "Table key not integer number"},
        {"{1, {}}", {}, "Table value not number"},
        {"{}", {}, "Table empty or bad keys (must not be zero or negative)"},
        {"{[-1] = 1}", {}, "Table empty or bad keys (must not be zero or negative)"},
        {"{[0] = 1, [1] = 2}", {}, "Table key zero or negative"},
        {"{[2147483647] = 1}", {}, "Table larger than 65536 values"},
        {"{[1e300] = 1}", {}, "Table larger than 65536 values"},
        {"{[math.huge] = 1, [1] = 2}", {}, "Table larger than 65536 values"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ScriptState> state = open(std::string("function probe() return ") + c.value + " end");
        ASSERT_TRUE(state->lua.callFunction("probe", true)) << c.value;
        // Both outputs start with old content, to show that a successful read replaces the values
        // and clears the error.
        std::vector<float> values{99};
        std::string error = "stale";
        const bool ok = state->lua.readTable(values, error);
        EXPECT_EQ(ok, *c.error == '\0') << c.value;
        EXPECT_EQ(error, c.error) << c.value;
        if (ok) {
            EXPECT_EQ(values, c.values) << c.value;
        }
        EXPECT_EQ(lua_gettop(state->lua.getState()), 0) << c.value;
    }
}

// With a limit passed in, excess keys are dropped and flagged instead of failing: 1e9 is no error
// here. A table of exactly the limit's size is not cut, and the flag must go back to false from
// the earlier read.
TEST_F(LuaInterfaceTest, ReadTableCutsAtTheCallersLimit) {
    std::unique_ptr<ScriptState> state =
        open("function long() return {1, 2, 3, [1e9] = 4} end\nfunction exact() return {1, 2} end\n");
    std::vector<float> values;
    std::string error;
    bool cut = false;
    ASSERT_TRUE(state->lua.callFunction("long", true));
    EXPECT_TRUE(state->lua.readTable(values, error, 2, &cut));
    EXPECT_TRUE(cut);
    EXPECT_EQ(values, (std::vector<float>{1, 2}));
    ASSERT_TRUE(state->lua.callFunction("exact", true));
    EXPECT_TRUE(state->lua.readTable(values, error, 2, &cut));
    EXPECT_FALSE(cut);
    EXPECT_EQ(values, (std::vector<float>{1, 2}));

    // Nothing was returned: nothing is popped.
    EXPECT_FALSE(state->lua.readTable(values, error));
    EXPECT_EQ(error, "Returned value not table");
    EXPECT_EQ(lua_gettop(state->lua.getState()), 0);
}

// ---------------------------------------------------------------- vec3

TEST_F(LuaInterfaceTest, Vec3FunctionsAndOperators) {
    // The order matters: each value plus one is the tag the probe script returns fourth, so Nil is
    // 1, Number 2 and Vector 3.
    enum Kind { Nil, Number, Vector };
    struct Case {
        const char* expression; // `a` is vec3(1, 2, 3)
        Kind kind;
        // A number is compared in the first component, with the other two 0.
        kx::Vec3<float> value;
        bool indexMessage = false;
    };
    // Reflecting (1, 1, 0) about the y axis gives (-1, 1, 0), and the result is normalised, so
    // each part has size sqrt(0.5), about 0.7071.
    const float h = std::sqrt(0.5f);
    // Indices run from 1 to 3 and lose their fraction, so a[3.9] reads the third component.
    // Components that are not numbers become 0. Here step is a clamped linear ramp, while
    // smoothstep at 0.25 gives 3 * 0.0625 - 2 * 0.015625 = 0.15625. The second long refract case
    // is too steep to leave the denser side, so the direction is mirrored: (0.9, 0.1, 0) divided
    // by its length 0.90554.
    const Case cases[] = {
        {"vec3(1, 2)", Vector, {1, 2, 0}},
        {"vec3()", Vector, {0, 0, 0}},
        {"vec3('1', {}, 3)", Vector, {1, 0, 3}},
        {"a[2]", Number, {2, 0, 0}},
        {"a[3.9]", Number, {3, 0, 0}},
        {"a[4]", Nil, {}, true},
        {"a[0]", Nil, {}, true},
        {"a.x", Nil, {}},
        {"(function() a[1] = 5 return a end)()", Vector, {5, 2, 3}},
        {"(function() a[2] = 'no' return a end)()", Vector, {1, 0, 3}},
        {"(function() a[7] = 1 return a end)()", Vector, {1, 2, 3}, true},
        {"-a", Vector, {-1, -2, -3}},
        {"2 * a", Vector, {2, 4, 6}},
        {"a * 2", Vector, {2, 4, 6}},
        {"a * vec3(2, 3, 4)", Vector, {2, 6, 12}},
        {"a / 2", Vector, {0.5f, 1, 1.5f}},
        {"2 / a", Nil, {}},
        {"1 - a", Vector, {0, -1, -2}},
        {"a - 1", Vector, {0, 1, 2}},
        {"a + a", Vector, {2, 4, 6}},
        {"1 + a", Vector, {2, 3, 4}},
        {"add3(1, {})", Nil, {}},
        {"add3(a)", Nil, {}},
        {"sub3(1, a)", Vector, {0, -1, -2}},
        {"mul3(2, a)", Vector, {2, 4, 6}},
        {"div3(a, 2)", Vector, {0.5f, 1, 1.5f}},
        {"div3(2, a)", Nil, {}},
        {"neg3(a)", Vector, {-1, -2, -3}},
        {"length(vec3(3, 0, 4))", Number, {5, 0, 0}},
        {"normalize(vec3(3, 0, 4))", Vector, {0.6f, 0, 0.8f}},
        {"normalize(vec3(0, 0, 0))", Vector, {0, 0, 0}},
        {"dot3(a, vec3(1, 1, 1))", Number, {6, 0, 0}},
        {"cross3(vec3(1, 0, 0), vec3(0, 1, 0))", Vector, {0, 0, 1}},
        {"reflect(vec3(1, 1, 0), vec3(0, 1, 0))", Vector, {-h, h, 0}},
        {"refract(vec3(0, -1, 0), vec3(0, 1, 0), 1, 1.5)", Vector, {0, -1, 0}},
        {"refract(vec3(0.9, -0.1, 0), vec3(0, 1, 0), 1.5, 1)", Vector, {0.99388373f, 0.11043153f, 0}},
        {"refract(a, a, 1)", Nil, {}},
        {"step(0, 1, 0.25)", Number, {0.25f, 0, 0}},
        {"step(1, 2, 0)", Number, {0, 0, 0}},
        {"smoothstep(0, 1, 0.5)", Number, {0.5f, 0, 0}},
        {"smoothstep(0, 1, 0.25)", Number, {0.15625f, 0, 0}},
        {"smoothstep(0, 1, 2)", Number, {1, 0, 0}},
        {"smoothstep(0, 1)", Nil, {}},
        {"getY(a)", Number, {2, 0, 0}},
        // Userdata of other kinds is never read as a vec3.
        {"getX(listate)", Nil, {}},
        {"add3(listate, 1)", Nil, {}},
        {"dot3(a, listate)", Nil, {}},
        {"getX(newproxy(true))", Nil, {}},
        {"getmetatable(a).__index(listate, 1)", Nil, {}},
        {"getmetatable(a).__index(newproxy(true), 1)", Nil, {}},
        {"(function() getmetatable(a).__newindex(listate, 1, 5) return a end)()", Vector, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        // Each expression gets a fresh state and sees "a" as a local. The probe packs any outcome
        // into three numbers and a tag, since only tables of numbers can be read back.
        std::unique_ptr<ScriptState> state = open(std::string("function probe()\n  local a = vec3(1, 2, 3)\n") +
                                                  "  local v = " + c.expression + "\n" + R"(
  if v == nil then return {0, 0, 0, 1} end
  if type(v) == "number" then return {v, 0, 0, 2} end
  return {getX(v), getY(v), getZ(v), 3}
end
function marker() return {handleMarker()} end
)");
        std::vector<float> values;
        const std::string out = captured([&] { values = call(*state, "probe"); });
        ASSERT_EQ(values.size(), 4u) << c.expression;
        EXPECT_EQ(values[3], static_cast<float>(c.kind + 1)) << c.expression;
        for (uint16_t k = 0; k < 3; ++k) EXPECT_NEAR(values[k], c.value[k], 1e-6f) << c.expression;
        // Compared for equality with the flag, so a message that should not appear fails the case
        // just as a missing one does.
        EXPECT_EQ(out.find("vec3: index out of range [1,3]") != std::string::npos, c.indexMessage)
            << c.expression << ": " << out;
        // Nothing wrote into the handle.
        EXPECT_EQ(call(*state, "marker"), std::vector<float>{ProbeFunctions::kMarker}) << c.expression;
    }
}

} // namespace

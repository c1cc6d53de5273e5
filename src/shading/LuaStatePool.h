// The Lua states of one script user (a bake pass, a shading node), created
// on demand and reused, so that every thread runs the script in a state of
// its own.
#pragma once

#include "core/Mutex.h"
#include "shading/LuaInterface.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx {

// acquire and release lock; a state is used by one thread between them.
// Once any user of the pool reports an error the pool fails for good.
class LuaStatePool {
public:
    // Idle states kept at most.
    static constexpr size_t kMaxIdle = 31;

    // One Lua state and the record of its functions, created together.
    struct State {
        std::unique_ptr<LuaInterfaceNimbal> lua;
        std::unique_ptr<LuaFunctions> functions;
    };

    // Makes the function set of a new state. Called under the pool's lock,
    // on the thread that acquires.
    using FunctionsFactory = std::function<std::unique_ptr<LuaFunctions>()>;

    // States run `scriptFile` with the function sets `makeFunctions` gives.
    // With `logLoadFailure` a script that fails to load is also logged as
    // "Failed to load lua script %s", an ERROR on channel 6; the Lua
    // interface prints its own message in any case.
    LuaStatePool(std::string scriptFile, FunctionsFactory makeFunctions, bool logLoadFailure);
    ~LuaStatePool();
    LuaStatePool(const LuaStatePool&) = delete;
    LuaStatePool& operator=(const LuaStatePool&) = delete;

    // The most recently returned idle state, or a new one with the script
    // loaded (a state whose script failed to load is used anyway: its runs
    // then fail) and its functions registered. False once the pool has
    // failed.
    [[nodiscard]] bool acquire(State& out);
    // Gives `state` back: kept while fewer than kMaxIdle others are idle,
    // else deleted. With `error` the pool fails for good and deletes it and
    // every idle state.
    void release(State state, bool error);

    [[nodiscard]] bool hasFailed() const;
    [[nodiscard]] size_t getIdleCount() const;
    // States created so far, the deleted ones included.
    [[nodiscard]] size_t getCreatedCount() const;

private:
    KXMutexHolder mutex;
    std::string scriptFile;
    FunctionsFactory makeFunctions;
    bool logLoadFailure;
    std::vector<State> idle;
    size_t created = 0;
    bool failed = false;
};

} // namespace kx

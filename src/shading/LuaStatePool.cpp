/*
 * Lends script states to threads from a last-in, first-out list guarded by one mutex. States move
 * in and out, so each belongs either to the list or to one borrower. A new state is built with the
 * lock held, script load included, so other threads wait for it.
 */
#include "shading/LuaStatePool.h"

#include "core/Log.h"

#include <utility>

namespace kx {

LuaStatePool::LuaStatePool(std::string scriptFile, FunctionsFactory makeFunctions, bool logLoadFailure)
    : mutex(KXMutex::create(true, true)), scriptFile(std::move(scriptFile)), makeFunctions(std::move(makeFunctions)),
      logLoadFailure(logLoadFailure) {}

LuaStatePool::~LuaStatePool() = default;

bool LuaStatePool::acquire(State& out) {
    KXMutexLock lock(mutex.get());
    if (failed) return false;
    if (!idle.empty()) {
        out = std::move(idle.back());
        idle.pop_back();
        return true;
    }
    out.lua = std::make_unique<LuaInterfaceNimbal>();
    if (!out.lua->loadFile(scriptFile) && logLoadFailure)
        printMessage(ERROR, kChannelGeneral, "Failed to load lua script %s", scriptFile.c_str());
    out.functions = makeFunctions();
    (void)out.functions->registerBase(*out.lua);
    ++created;
    return true;
}

void LuaStatePool::release(State state, bool error) {
    KXMutexLock lock(mutex.get());
    if (error) {
        failed = true;
        idle.clear();
        return;
    }
    // A state that finds the list full stays in the by-value parameter and is deleted with it; one
    // without a Lua interface is never listed.
    if (state.lua && idle.size() < kMaxIdle) idle.push_back(std::move(state));
}

bool LuaStatePool::hasFailed() const {
    KXMutexLock lock(mutex.get());
    return failed;
}

size_t LuaStatePool::getIdleCount() const {
    KXMutexLock lock(mutex.get());
    return idle.size();
}

size_t LuaStatePool::getCreatedCount() const {
    KXMutexLock lock(mutex.get());
    return created;
}

} // namespace kx

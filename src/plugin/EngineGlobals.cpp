#include "plugin/EngineGlobals.h"

#include <ImfThreading.h>

#include <cstdlib>

namespace kx {

namespace {

RandomTableChoice readRandomTableChoice() {
    const bool old = std::getenv("VEXA_RENDERER_OLD_RANDOM_TABLE") != nullptr;
    return RandomTableChoice{old, old};
}

// Made during the library's load; neither depends on another global.
const RandomTableChoice g_randomTableChoice = readRandomTableChoice();

// OpenEXR reads and writes run on the calling thread: the pool has no workers.
[[maybe_unused]] const bool g_exrPoolSet = [] {
    Imf::setGlobalThreadCount(0);
    return true;
}();

} // namespace

// RANDOM-TABLE HOOK: the texture noises' table switch (the stored tables
// and their load-time choice, in the texture conversion library) is not
// built yet; once it is, it takes g_randomTableChoice here, at load.
const RandomTableChoice& randomTableChoice() { return g_randomTableChoice; }

} // namespace kx

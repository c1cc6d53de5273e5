#include "plugin/EngineGlobals.h"

#include "convert/textures/RandomTableChoice.h"

#include <ImfThreading.h>

namespace kx {

namespace {

// The texture noises' table and the fractal texture's octaves follow one
// switch, settled by the noise library itself.
RandomTableChoice chooseRandomTable() {
    chooseRandomTableAtLoad();
    const bool old = oldRandomTableChosen();
    return RandomTableChoice{old, old};
}

// Made during the library's load; neither depends on another global.
const RandomTableChoice g_randomTableChoice = chooseRandomTable();

// OpenEXR reads and writes run on the calling thread: the pool has no workers.
[[maybe_unused]] const bool g_exrPoolSet = [] {
    Imf::setGlobalThreadCount(0);
    return true;
}();

} // namespace

const RandomTableChoice& randomTableChoice() { return g_randomTableChoice; }

} // namespace kx

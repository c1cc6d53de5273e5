#include "frontend/interfaces/CommandInterface.h"

#include <cstdio>

namespace kx {

// A plain line on standard output rather than a log message: the executor
// reports the failure itself, this only names the missing override.
bool CommandInterface::execute(RenderIOInterface&) {
    std::fputs(("::execute(RenderIOInterface& io) not implemented for " + name + "\n").c_str(), stdout);
    std::fflush(stdout);
    return false;
}

} // namespace kx

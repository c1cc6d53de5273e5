// How the hardware commands refuse their arguments.
#pragma once

#include "vexa/VTypes.h"

namespace kx {

// ERROR `text` on channel 6 and the same text in the host's error display;
// returns failure (code 1). Host main thread.
VStatus refuseCommand(const char* text);

} // namespace kx

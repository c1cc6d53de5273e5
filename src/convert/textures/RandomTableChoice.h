// The load-time choice between the two stored random tables.
#pragma once

namespace kx {

// Called once by the plug-in entry when the library is loaded, before any
// converter exists: makes the old random table active (and sets the flag the
// fractal texture reads) when VEXA_RENDERER_OLD_RANDOM_TABLE exists in the
// environment, with any value or none, and the current table otherwise.
// Only the first call reads the environment; later calls keep its choice.
// Until the first call the current table is active.
void chooseRandomTableAtLoad();

// True when chooseRandomTableAtLoad made the old table active.
bool oldRandomTableChosen();

} // namespace kx

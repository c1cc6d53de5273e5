// The base of every command a front-end runs: kx::CommandInterface.
#pragma once

// The class lives with the GI integrators, which sit below the front-ends
// and already make photon, prepass and finalize commands; front-end code
// includes it from here.
#include "gi/CommandInterface.h"

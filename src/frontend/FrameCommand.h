// kx::FrameCommand: a command that works on the layers of a frame.
#pragma once

// Declared beside kx::CommandInterface, with the GI integrators, whose frame
// prepasses are frame commands.
#include "gi/CommandInterface.h"

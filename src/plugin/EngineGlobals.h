// What the engine settles once, when the library loads, before the host
// can call initializePlugin: the random-table choice and the OpenEXR
// worker pool. Nothing here calls the host or depends on another global.
#pragma once

namespace kx {

struct RandomTableChoice {
    bool oldTable = false;   // the old stored random table instead of the current one
    bool oldFractal = false; // the fractal texture's old octave arrangement
};

// Decided by VEXA_RENDERER_OLD_RANDOM_TABLE at load: present, whatever its
// value (empty too), chooses both old forms. Later changes to the
// environment have no effect until the library is loaded again.
[[nodiscard]] const RandomTableChoice& randomTableChoice();

} // namespace kx

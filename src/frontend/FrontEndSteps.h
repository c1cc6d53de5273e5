// Step helpers shared by the image front-ends.
#pragma once

class RunStatistics;

namespace kx {

class CommandExecutor;
class Frame;
class GlobalIlluminationHandler;
class LayerObserver;
class RenderIOInterface;

// Runs the executor's frame commands on a render command thread while the
// calling (host) thread waits in `observer`'s loop (when there is one); true
// when no command failed.
[[nodiscard]] bool runFrameCommandsOnCommandThread(LayerObserver* observer, RenderIOInterface& io,
                                                   CommandExecutor& executor, Frame& frame,
                                                   RunStatistics& statistics);
// Adds the integrators' point counts and sizes that are not zero to the
// current target of the run statistics.
void addIntegratorSizes(GlobalIlluminationHandler& giHandler, RunStatistics& statistics);

} // namespace kx

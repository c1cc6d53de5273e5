#include "frontend/RenderCmdThread.h"

#include "frontend/CommandExecutor.h"
#include "frontend/interfaces/RenderIOInterface.h"

namespace kx {

RenderCmdThread::RenderCmdThread(LayerObserver* observer, RenderIOInterface& io, CommandExecutor& executor,
                                 Frame& frame, RunStatistics& statistics)
    : KXThread(&threadData), observer(observer), io(io), executor(executor), frame(frame), statistics(statistics) {}

// The body uses the members: join before they go.
RenderCmdThread::~RenderCmdThread() { join(); }

void RenderCmdThread::run() {
    try {
        ok = executor.runFrameCommands(frame, observer, io, statistics);
    } catch (...) {
        // The host thread waits in the observer until the list is done.
        io.setDone();
        throw;
    }
}

} // namespace kx

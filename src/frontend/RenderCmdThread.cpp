#include "frontend/RenderCmdThread.h"

#include "frontend/CommandExecutor.h"

namespace kx {

RenderCmdThread::RenderCmdThread(LayerObserver* observer, RenderIOInterface& io, CommandExecutor& executor,
                                 Frame& frame, RunStatistics& statistics)
    : KXThread(&threadData), observer(observer), io(io), executor(executor), frame(frame), statistics(statistics) {}

// The body uses the members: join before they go.
RenderCmdThread::~RenderCmdThread() { join(); }

void RenderCmdThread::run() { ok = executor.runFrameCommands(frame, observer, io, statistics); }

} // namespace kx

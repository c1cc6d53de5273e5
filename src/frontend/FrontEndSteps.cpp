#include "frontend/FrontEndSteps.h"

#include "frame/LayerObserver.h"
#include "frontend/RenderCmdThread.h"
#include "frontend/RunStatistics.h"
#include "gi/GlobalIlluminationHandler.h"

namespace kx {

namespace {

void addSizes(RunStatistics& statistics, const char* points, const char* size, int pointCount, int bytes) {
    if (pointCount == 0 && bytes == 0) return;
    statistics.addCount(points, static_cast<uint32_t>(pointCount));
    statistics.addCount(size, static_cast<uint32_t>(bytes));
}

} // namespace

bool runFrameCommandsOnCommandThread(LayerObserver* observer, RenderIOInterface& io, CommandExecutor& executor,
                                     Frame& frame, RunStatistics& statistics) {
    RenderCmdThread thread(observer, io, executor, frame, statistics);
    thread.start();
    // The host's render view returns once the list is done or aborted; the
    // join below waits for the rest.
    if (observer) static_cast<void>(observer->wait());
    thread.join();
    return thread.succeeded();
}

void addIntegratorSizes(GlobalIlluminationHandler& giHandler, RunStatistics& statistics) {
    int primaryPoints = 0;
    int primarySize = 0;
    int secondaryPoints = 0;
    int secondarySize = 0;
    giHandler.getIntegratorSizes(primaryPoints, primarySize, secondaryPoints, secondarySize);
    addSizes(statistics, "Primary Integrator Points", "Primary Integrator Size", primaryPoints, primarySize);
    addSizes(statistics, "Secondary Integrator Points", "Secondary Integrator Size", secondaryPoints,
             secondarySize);
}

} // namespace kx

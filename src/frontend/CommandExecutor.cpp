/*
 * Runs queued commands in the order they were added, with timing, statistics and a progress span
 * around each one. Plain and frame commands sit in separate lists, but both go through runList,
 * which gets the actual call as a lambda. After a failure the loop goes on, but runs only the
 * commands that ask to be run anyway. The executor owns the commands and keeps them after a run,
 * so running a list again executes the same objects again.
 */
#include "frontend/CommandExecutor.h"

#include "core/Log.h"
#include "core/Timer.h"
#include "frontend/interfaces/CommandInterface.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "frontend/RunStatistics.h"

namespace kx {

namespace {

// The one loop behind both lists; `execute` runs one command, and only
// frame commands put their name on the progress display.
template <typename Command, typename Execute>
bool runList(const std::vector<Command*>& list, bool labelled, RenderIOInterface& io, RunStatistics& statistics,
             Execute execute) {
    // Once set, this is never cleared. If the second of four commands fails and only the fourth is
    // marked to run anyway, the third is skipped, the fourth runs, and the result is false even if
    // the fourth succeeds.
    bool failed = false;
    for (Command* command : list) {
        if (command == nullptr) continue;
        // A skipped command leaves no trace: no timing, no entry, no span.
        if (failed && !command->isRunAnyway()) continue;
        const char* name = command->getName().c_str();
        Timer timer;
        timer.start(true);
        statistics.beginCommand(command->getName());
        if (labelled) io.setLabel(command->getName());
        io.beginProgress();
        if (execute(*command)) {
            timer.stop();
            printMessage(command->getMessageType(), kChannelGeneral,
                         "Successfully executed command %s (execution time %s)", name, timer.toString().c_str());
        } else {
            printMessage(ERROR, kChannelGeneral, "Error executing command %s, aborting", name);
            timer.stop();
            failed = true;
        }
        // Reached after success and failure alike, so each beginCommand and beginProgress above
        // gets its matching end.
        statistics.endCommand();
        io.endProgress();
    }
    // Always, so a host thread waiting on isDone is released even when
    // nothing ran.
    io.setDone();
    return !failed;
}

} // namespace

// Each pointer must have been added only once, to one list, or it would be deleted twice. A null
// entry does no harm here, and runList skips it.
CommandExecutor::~CommandExecutor() {
    for (FrameCommand* command : frameCommands) delete command;
    for (CommandInterface* command : commands) delete command;
}

void CommandExecutor::addCommand(CommandInterface* command) { commands.push_back(command); }

void CommandExecutor::addFrameCommand(FrameCommand* command) { frameCommands.push_back(command); }

bool CommandExecutor::runCommands(RenderIOInterface& io, RunStatistics& statistics) {
    return runList(commands, false, io, statistics, [&io](CommandInterface& command) { return command.execute(io); });
}

bool CommandExecutor::runFrameCommands(Frame& frame, const std::vector<LayerObserver*>& observers,
                                       RenderIOInterface& io, RunStatistics& statistics) {
    return runList(frameCommands, true, io, statistics,
                   [&](FrameCommand& command) { return command.execute(frame, observers, io); });
}

// A null observer gives an empty list, not a list holding a null pointer.
bool CommandExecutor::runFrameCommands(Frame& frame, LayerObserver* observer, RenderIOInterface& io,
                                       RunStatistics& statistics) {
    std::vector<LayerObserver*> observers;
    if (observer != nullptr) observers.push_back(observer);
    return runFrameCommands(frame, observers, io, statistics);
}

} // namespace kx

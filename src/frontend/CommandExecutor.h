// The command lists of one front-end step and their running.
#pragma once

#include <vector>

class RunStatistics;

namespace kx {

class CommandInterface;
class Frame;
class FrameCommand;
class LayerObserver;
class RenderIOInterface;

// Built, run and destroyed by one thread for one step (a prepass, a
// finalisation, a render). Owns every command given to it; the destructor
// deletes the frame commands first, then the commands, in list order.
class CommandExecutor {
public:
    CommandExecutor() = default;
    ~CommandExecutor();
    CommandExecutor(const CommandExecutor&) = delete;
    CommandExecutor& operator=(const CommandExecutor&) = delete;

    // Appends to the command list and takes ownership (null is kept and
    // skipped).
    void addCommand(CommandInterface* command);
    // Appends to the frame-command list and takes ownership.
    void addFrameCommand(FrameCommand* command);

    // Runs the command list in order. Each command is timed, recorded by
    // name under the statistics' current target and given a progress span;
    // after a failure only run-anyway commands run. setDone is called once
    // at the end in every case. True when no command that ran failed; the
    // caller tells a cancellation from an error by io.isAborted().
    [[nodiscard]] bool runCommands(RenderIOInterface& io, RunStatistics& statistics);
    // The same for the frame-command list, labelling each span with the
    // command's name; `observers` (not owned) are handed to every command.
    [[nodiscard]] bool runFrameCommands(Frame& frame, const std::vector<LayerObserver*>& observers,
                                        RenderIOInterface& io, RunStatistics& statistics);
    // As above with a list holding `observer`, or an empty list when null.
    [[nodiscard]] bool runFrameCommands(Frame& frame, LayerObserver* observer, RenderIOInterface& io,
                                        RunStatistics& statistics);

    // The lists as given, for inspection.
    [[nodiscard]] const std::vector<CommandInterface*>& getCommands() const { return commands; }
    [[nodiscard]] const std::vector<FrameCommand*>& getFrameCommands() const { return frameCommands; }

private:
    std::vector<CommandInterface*> commands;
    std::vector<FrameCommand*> frameCommands;
};

} // namespace kx

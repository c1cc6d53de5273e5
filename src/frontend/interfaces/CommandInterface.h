// The command model of the render and bake front-ends: the steps of a
// command list (photon passes, prepasses, renders, post filters) that a
// front-end's executor runs in order. Declared below the GI integrators and
// the post filters, which make commands of their own.
#pragma once

#include <string>
#include <vector>

namespace kx {

class Frame;
class LayerObserver;
class RenderIOInterface;

// One step of a front-end's command list. Made by a front-end, the GI
// handler or an integrator and owned by whoever runs it; run on the thread
// that drives the list.
class CommandInterface {
public:
    // `messageType` is the printMessage type of the success message the
    // executor prints; a run-anyway command still runs after an earlier
    // command of its list failed.
    CommandInterface(std::string name, int messageType, bool runAnyway)
        : name(std::move(name)), messageType(messageType), runAnyway(runAnyway) {}
    virtual ~CommandInterface() = default;
    CommandInterface(const CommandInterface&) = delete;
    CommandInterface& operator=(const CommandInterface&) = delete;

    // Runs the command, reporting progress through `io`; false on failure
    // or when stopped. The base writes a "not implemented" line naming the
    // command on standard output and returns false.
    virtual bool execute(RenderIOInterface& io);

    [[nodiscard]] const std::string& getName() const { return name; }
    [[nodiscard]] int getMessageType() const { return messageType; }
    [[nodiscard]] bool isRunAnyway() const { return runAnyway; }

private:
    std::string name;
    int messageType;
    bool runAnyway;
};

// A command that works on the layers of a frame; executors call only the
// frame form, the inherited one keeps its "not implemented" answer.
class FrameCommand : public CommandInterface {
public:
    using CommandInterface::CommandInterface;
    using CommandInterface::execute;

    // Runs the command on `frame`; `observers` (not owned) are attached to
    // the layers it renders or handed on to what it runs.
    virtual bool execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) = 0;
};

} // namespace kx

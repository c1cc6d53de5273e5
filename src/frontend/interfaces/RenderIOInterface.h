// The progress and cancellation channel of a running command.
#pragma once

#include <string>

namespace kx {

// Implemented by the host's progress objects (interactive and batch); the
// caller does not own it. Called on the thread that runs the command list;
// isAborted and isDone also from the waiting host thread.
class RenderIOInterface {
public:
    virtual ~RenderIOInterface() = default;

    // True once a stop of the running command was asked for. Render threads
    // poll it without a lock, so implementations answer it from any thread.
    // Base: never.
    [[nodiscard]] virtual bool isAborted() { return false; }
    // True once setDone was called and clearDone has not been called since;
    // the host thread's wait loop ends on it. Base: never.
    [[nodiscard]] virtual bool isDone() { return false; }
    // Title of the progress display for the work that follows.
    virtual void setLabel(const std::string& title) = 0;
    // Secondary text of the progress display. Base: ignored.
    virtual void setSubLabel(const std::string& /*text*/) {}
    // A progress span begins at fraction 0.
    virtual void beginProgress() = 0;
    // The progress span ends.
    virtual void endProgress() = 0;
    // Progress of the current span, 0 to 1; implementations clamp.
    virtual void setProgress(float fraction) = 0;
    // Marks the run cancelled: isAborted is true afterwards. Base: ignored.
    virtual void abort() {}
    // Marks the running command list finished; called once per list, also
    // when every command failed or was skipped. Base: ignored.
    virtual void setDone() {}
    // Clears the finished mark before the next step. Base: ignored.
    virtual void clearDone() {}
    // When true, progress changes are only recorded and the host thread
    // forwards them while it waits. Base: ignored.
    virtual void setDeferred(bool /*deferred*/) {}
};

} // namespace kx

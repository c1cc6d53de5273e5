// The progress and cancellation channel of a running command.
#pragma once

#include <string>

namespace kx {

// Implemented by the front-ends' host I/O objects; the caller does not own
// it. Called on the thread that runs the command.
class RenderIOInterface {
public:
    virtual ~RenderIOInterface() = default;

    // True once a stop of the running command was asked for. Render threads
    // poll it without a lock, so implementations answer it from any thread.
    // Base: never.
    [[nodiscard]] virtual bool isAborted() { return false; }
    // Title of the progress display for the work that follows.
    virtual void setLabel(const std::string& title) = 0;
    // A progress span begins at fraction 0.
    virtual void beginProgress() = 0;
    // The progress span ends.
    virtual void endProgress() = 0;
    // Progress of the current span, 0 to 1.
    virtual void setProgress(float fraction) = 0;
};

} // namespace kx

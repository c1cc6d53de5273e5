// The render command thread: runs a front-end's frame-command list off the
// host thread, so the host can keep its render view responsive meanwhile.
#pragma once

#include "core/Thread.h"
#include "core/ThreadData.h"

class RunStatistics;

namespace kx {

class CommandExecutor;
class Frame;
class LayerObserver;
class RenderIOInterface;

// Constructed, started, joined and destroyed by the host thread for one
// frame-command list; nothing given is owned, and all of it must outlive
// the join. The thread installs a per-thread data record of its own with
// every field zero.
class RenderCmdThread final : public KXThread {
public:
    // `observer` may be null.
    RenderCmdThread(LayerObserver* observer, RenderIOInterface& io, CommandExecutor& executor, Frame& frame,
                    RunStatistics& statistics);
    // Joins before the members go.
    ~RenderCmdThread() override;

    // executor.runFrameCommands (frame, observer, io, statistics).
    void run() override;

    [[nodiscard]] static const char* getName() { return "Vexa plugin render thread"; }
    // The executor's result once the thread has been joined: true when no
    // command failed and none ended the thread by an exception.
    [[nodiscard]] bool succeeded() const { return ok && !failed(); }

private:
    LayerObserver* observer;
    RenderIOInterface& io;
    CommandExecutor& executor;
    Frame& frame;
    RunStatistics& statistics;
    TLSData threadData;
    bool ok = true;
};

} // namespace kx

/*
 * Runs a post filter over the full frame as one command, in three steps: init, filtering, finish.
 */
#include "frontend/PostFilterCommand.h"

#include "core/Log.h"
#include "frame/Frame.h"
#include "frame/post/PostFilter.h"

namespace kx {

PostFilterCommand::PostFilterCommand(std::unique_ptr<PostFilter> filter)
    : FrameCommand("Post Filter", BENCH, false), filter(std::move(filter)) {}

PostFilterCommand::~PostFilterCommand() = default;

bool PostFilterCommand::execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) {
    // A missing filter fails the command. finish() is reached only after both earlier steps
    // succeeded.
    if (!filter || !filter->init(frame, observers)) return false;
    const Vec2<int> resolution = frame.getResolution();
    if (!runPostFilter(Region{0, 0, resolution.x, resolution.y, true}, *filter, io)) return false;
    return filter->finish(frame, observers);
}

} // namespace kx

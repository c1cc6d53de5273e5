// The frame command that runs a post filter over a whole finished frame.
#pragma once

#include "frontend/interfaces/CommandInterface.h"

#include <memory>

namespace kx {

class PostFilter;

// Named "Post Filter", success reported at BENCH. Owns its filter.
class PostFilterCommand final : public FrameCommand {
public:
    explicit PostFilterCommand(std::unique_ptr<PostFilter> filter);
    ~PostFilterCommand() override;

    // The filter's init, then the filter over (0, 0) to the frame's
    // resolution with progress on io, then its finish, stopping at the
    // first false.
    bool execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

    [[nodiscard]] PostFilter* getFilter() const { return filter.get(); }

private:
    std::unique_ptr<PostFilter> filter;
};

} // namespace kx

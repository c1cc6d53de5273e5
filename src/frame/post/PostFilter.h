// Filters that change a finished layer pixel by pixel, and the driver that
// runs one over a region with progress and cancellation.
#pragma once

#include "core/Region.h"

#include <cstdint>
#include <vector>

namespace kx {

class Frame;
class LayerObserver;
class RenderIOInterface;

// Made by a front-end, owned by the post-filter command that runs it on the
// command thread, and deleted through this interface. One run: init once,
// process per pixel, finish once; after a failed init or run finish is not
// called.
class PostFilter {
public:
    virtual ~PostFilter() = default;

    // Prepares the filter on `frame`; `observers` (not owned) are attached
    // to the layer the filter writes. False stops the command.
    virtual bool init(Frame& frame, const std::vector<LayerObserver*>& observers) = 0;
    // Filters pixel (x, y); false stops the run.
    virtual bool process(int32_t x, int32_t y) = 0;
    // Writes the results back into the frame and tidies up.
    virtual bool finish(Frame& frame, const std::vector<LayerObserver*>& observers) = 0;
};

// Calls filter.process on every pixel of `region`, row by row from y0,
// under the progress label "Post Filtering". False at the first failing
// pixel (an ERROR naming it) or when io reports an abort after a row; the
// progress span is ended in every case.
[[nodiscard]] bool runPostFilter(const Region& region, PostFilter& filter, RenderIOInterface& io);

} // namespace kx

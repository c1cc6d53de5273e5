#include "frame/post/PostFilter.h"

#include "core/Log.h"
#include "frontend/interfaces/RenderIOInterface.h"

namespace kx {

bool runPostFilter(const Region& region, PostFilter& filter, RenderIOInterface& io) {
    io.setLabel("Post Filtering");
    io.beginProgress();
    const int32_t rows = region.y1 - region.y0;
    float last = 0.0f;
    for (int32_t y = region.y0; y < region.y1; ++y) {
        for (int32_t x = region.x0; x < region.x1; ++x) {
            if (!filter.process(x, y)) {
                printMessage(ERROR, kChannelShading, "Error executing postfilter at pixel (%d, %d)", x, y);
                io.endProgress(); // a failed filter ends its progress span as an abort does
                return false;
            }
        }
        // The fraction counts the absolute row number, as the front-ends
        // always start at row 0; reported in steps of a tenth.
        const float fraction = static_cast<float>(y) / static_cast<float>(rows);
        if (static_cast<double>(fraction) - static_cast<double>(last) >= 0.1) {
            io.setProgress(fraction);
            last = fraction;
        }
        if (io.isAborted()) {
            printMessage(PROGRESS, kChannelShading, "Post filtering aborted");
            io.endProgress();
            return false;
        }
    }
    io.endProgress();
    return true;
}

} // namespace kx

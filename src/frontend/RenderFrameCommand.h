// The frame command that renders one pass of a frame: it makes the pass's
// layer (and "Z" and "MV" on request) and lets a renderer fill it.
#pragma once

#include "frontend/interfaces/CommandInterface.h"

#include <string>
#include <vector>

namespace kx {

class GatherEventHandler;
class RenderContext;
class RendererInterface;
class SampleGenerator;

// Made by an image front-end for one render step and owned by its executor;
// executed on the render command thread. Nothing given is owned; all of it
// outlives the executor. Success is reported at INFO.
class RenderFrameCommand final : public FrameCommand {
public:
    // `context` is the template of the renderer's thread contexts (grid,
    // pass, settings, camera); `label` the progress title.
    RenderFrameCommand(RenderContext& context, RendererInterface& renderer, GatherEventHandler* gatherEvents,
                       SampleGenerator* generator, std::string label, std::string name);

    // Makes the layer named after the context's pass (a custom-float layer
    // of the pass's wide-output width, else a colour layer of 64 x 64
    // tiles) unless the frame has one, and "Z" (float) and "MV" (colour)
    // when the frame settings ask and the frame has none; attaches
    // `observers` to the pass layer while the renderer runs between gather
    // events 5 and 6; then depth maps write their files. A renderer that
    // discards its result has the pass layer deleted again, but only when
    // this command made it. False, with an ERROR, when a layer of that name
    // has another type, and when io reports an abort.
    bool execute(Frame& frame, const std::vector<LayerObserver*>& observers, RenderIOInterface& io) override;

    [[nodiscard]] const std::string& getLabel() const { return label; }

private:
    RendererInterface& renderer;
    GatherEventHandler* gatherEvents;
    RenderContext& context;
    SampleGenerator* generator;
    std::string label;
};

} // namespace kx

// The camera-render front-end: the current render layer's passes rendered
// through the scene camera after the GI prepasses and photon emission.
#pragma once

#include "frontend/RenderEngine.h"

#include <string>

namespace kx {

// Used by the interactive and batch render commands: one front-end per
// request over its engine (RenderEngine.h: construction, camera fallback
// with a WARNING, photon emission, the protocol). Each prepass and each
// output has one target, "shape". render and runPrepass run their command
// lists on the render command thread while the host thread waits in the
// observer's loop; their status is 1 when the user stopped the run, 2 when
// a command failed or there is no camera, else 0.
class HLRenderRender final : public EngineFrontEnd<HLImageRender> {
public:
    explicit HLRenderRender(const RenderRequest& request);

    // 2 with "No output specified, sorry" for a null or empty table.
    [[nodiscard]] FrontEndStatus setOutputs(RenderPassTable* outputs) override;
    [[nodiscard]] bool nextTarget(std::string& name) override;
    [[nodiscard]] int targetCount() override { return 1; }

    // The current output into the layer of its name, then, unless the
    // frame setting premultiply is on, the premultiply filter, then one
    // output-shader command per output shader of the camera.
    [[nodiscard]] FrontEndStatus render(Frame& frame) override;
    // The GI handler's frame prepass of the current prepass index.
    [[nodiscard]] FrontEndStatus runPrepass(Frame& frame) override;

    // The front-end's own settings copy.
    [[nodiscard]] const FrameSettingsBase& getFrameSettings() const { return engine.frameSettings(); }
    [[nodiscard]] const CompleteGrid* getGrid() const { return &engine.getGrid(); }
    [[nodiscard]] GlobalIlluminationHandler* getGIHandler() const { return &engine.getGIHandler(); }
    [[nodiscard]] RenderExtraData& getExtraData() { return engine.getExtraData(); }
};

} // namespace kx

// The batch render: one render layer of the host scene written to image
// files for every frame of the host's range, every renderable camera and
// every pass, without the render view.
#pragma once

#include "frontend/RenderServices.h"
#include "plugin/PluginEntry.h"
#include "plugin/commands/RenderCommandSupport.h"

#include <vexa/VCommands.h>
#include <vexa/VRender.h>

#include <string>

namespace kx {

class Frame;

// kxrBatchRenderCmd [-layer <l>] [-sceneName <s>] [-region x0 y0 x1 y1].
// The host makes one object per call. Host main thread.
class kxrBatchRenderCmd final : public VPxCommand, private RenderCommandSettings {
public:
    static void* creator();
    static VSyntax newSyntax();

    // The host's common render settings, the output and render options, the
    // flags and the frame range, the scene name; then the render loops with
    // a triangle cache on this thread.
    VStatus doIt(const VArgList& args) override;
    // The render loops; called only by doIt.
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

    // Exposed for the tests: the flags and the frame range. Failure only
    // for a region without pixels.
    VStatus readArguments(const VArgList& args);
    [[nodiscard]] float startFrame() const { return start; }
    [[nodiscard]] float endFrame() const { return end; }
    [[nodiscard]] float frameStep() const { return step; }

private:
    // One camera at the current frame: a full translation and render of
    // every pass. Success or failure of the whole command when it must end
    // here, nothing to go on.
    [[nodiscard]] bool renderCamera(const std::string& camera, float fileFrame, Frame& image,
                                    VStatus& stop);

    std::string sceneName;
    float start = 1.0f, end = 1.0f, step = 1.0f;
    VCommonRenderSettingsData common;
    // Fixed for the whole run by redoIt.
    std::string prefix, extension, layer;
    // An image of some frame and camera was not written: the run fails.
    bool writeFailures = false;
    // The run services every render of this command hands down.
    const RenderServices services{pluginThreads()};
};

} // namespace kx

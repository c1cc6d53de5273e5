// The interactive render: one frame of the host scene rendered into the
// render view and written under the host's image name, and the companion
// command that reads the region marked in the view.
#pragma once

#include "frontend/RenderServices.h"
#include "plugin/PluginEntry.h"
#include "plugin/commands/RenderCommandSupport.h"

#include <vexa/VCommands.h>

namespace kx {

// kxrRenderCmd -camera <name> -resolution <w> <h> -frame <f> [-layer <l>]
// [-region x0 y0 x1 y1]. The host makes one object per call; nothing
// survives from one render to the next. Host main thread.
class kxrRenderCmd final : public VPxCommand, private RenderCommandSettings {
public:
    static void* creator();
    static VSyntax newSyntax();

    // Refuses without a render view; then the pre-render-frame script, the
    // options node, the flags (which override it) and the render, with a
    // triangle cache on this thread while it runs. Failure only for a
    // refused or failed render; a render stopped by the user succeeds.
    VStatus doIt(const VArgList& args) override;
    // The render itself; called only by doIt.
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

    // Exposed for the tests: the flags into the settings. Failure, reported
    // in the host, for a missing (or empty) camera, resolution or frame, a
    // resolution below 1 pixel and a region without pixels.
    VStatus readArguments(const VArgList& args);
    [[nodiscard]] const FrameSettingsBase& frameSettings() const { return frame; }
    [[nodiscard]] const RenderSettingsBase& renderSettings() const { return render; }

private:
    // The run services every render of this command hands down.
    const RenderServices services{pluginThreads()};
};

// kxrRenderWindowCmd -region: the region marked in the render view as
// left, bottom, right, top (the order -region takes). Without the flag or
// without a render view the result stays unset. Always succeeds.
class kxrRenderWindowCmd final : public VPxCommand {
public:
    static void* creator();
    static VSyntax newSyntax();
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override { return VStatus::kSuccess; }
    [[nodiscard]] bool isUndoable() const override { return false; }
};

// The leading vertical bars of a camera path removed: "|cam" names "cam".
[[nodiscard]] std::string withoutLeadingBars(const std::string& camera);

} // namespace kx

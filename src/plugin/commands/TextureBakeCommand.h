// The texture bake's host command: its flags, read into the settings, bake
// targets and passes of one bake layer.
#pragma once

#include "config/AASettings.h"
#include "config/ADSSettings.h"
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "config/TextureBakeSettings.h"
#include "core/Region.h"
#include "frontend/RenderServices.h"
#include "plugin/PluginEntry.h"
#include "plugin/bake/BakeFlags.h"
#include "raytrace/RunServices.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "shading/RenderPassTable.h"

#include <vexa/VCommands.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kx {

class BackgroundWrite;
class Frame;
class HLSTRender;
class Instance;
class RenderIOInterface;

// kxrTextureBakeCmd -target <surface> [-source <s>]... [-envelope <e>]...
// ... and the bake layer's settings and pass flags. The host makes one
// object per call. Host main thread.
class kxrTextureBakeCmd final : public VPxCommand {
public:
    // Every flag in declaration order. "-d" is declared twice (-directory,
    // then -displacement); the first keeps it, so -displacement is read by
    // its long name only.
    static const std::array<BakeFlag, 95> kFlags;

    // Every flag with its value types; -s, -t and -e multi-use; no query or
    // edit mode.
    static VSyntax newSyntax();

    static void* creator();

    // Options, flags and the settings baking needs, then the bake. Failure
    // when a target's pass could not be baked or written; a user's stop
    // succeeds.
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

    // The flags into the settings, targets and pass table. False, reported
    // in the host, without a target, for a region without pixels, an empty
    // -fileName or -directory while saving to file, or a Lua, PTM or SH pass
    // that could not be made; missing pass parameters are WARNINGs and take
    // their defaults.
    [[nodiscard]] bool readArguments(const VArgList& args);

    [[nodiscard]] const SurfaceTransferSettingsBase& surfaceTransferSettings() const { return surfaceTransfer; }
    [[nodiscard]] const TextureBakeSettingsBase& textureBakeSettings() const { return bake; }
    [[nodiscard]] const RenderSettingsBase& renderSettings() const { return render; }
    [[nodiscard]] const FrameSettingsBase& frameSettings() const { return frame; }
    [[nodiscard]] const std::string& bakeLayerName() const { return bakeLayer; }
    [[nodiscard]] RenderPassTable& passTable() { return passes; }
    [[nodiscard]] const IntersectionExtraDataHandler& extraDataRegistry() const { return extraData; }

    // The pixels one target covers (`region`) and those rendered for it
    // (`dilated`: grown by the dilation margin, clipped to the image).
    // `texture` is the target's index in the surface-transfer targets.
    void computeTargetRegions(Region& region, Region& dilated, int texture) const;
    // False, with one ERROR naming it, when the textures are to be written
    // and their folder (-directory) is missing or not a folder.
    [[nodiscard]] bool outputFolderExists() const;

private:
    enum class BakeResult { Done, Stopped, Failed };
    // One target's multi-layer file: the cropped layers of every pass.
    struct PendingLayers {
        std::string path;
        std::vector<const Instance*> targets;
        std::unique_ptr<Frame> frame;
    };
    // The file of the target baked last, written while the next one bakes.
    struct PendingWrite {
        std::string pass;
        std::string target;
        std::string path;
        std::vector<const Instance*> targets;
        std::unique_ptr<Frame> frame;
        // Last: destroyed first, waiting for the write before the frame goes.
        std::unique_ptr<BackgroundWrite> write;
        ~PendingWrite();
    };
    // Waits for the pending file, if any: ERRORs naming file, pass and
    // target when it was not written (and the command fails), else its
    // visualization. Host main thread.
    void finishWrite();
    BakeResult bakeTarget(HLSTRender& frontEnd, const std::string& pass, const std::string& target,
                          RenderIOInterface& io, const Region& dilated, const Region& region);

    // False for a region without pixels or an empty file name or folder.
    [[nodiscard]] bool readValueFlags(const VArgList& args);
    [[nodiscard]] bool readPassFlags(const VArgList& args);

    SurfaceTransferSettings surfaceTransfer;
    TextureBakeSettings bake;
    RenderSettings render;
    FrameSettings frame;
    AASettings aa;
    ADSSettings ads;
    GISettings gi;
    EnvironmentSettings environment;
    std::string bakeLayer;
    const RenderServices services{pluginThreads()};
    const RunServices run = services.services();
    // Declared before the passes, which keep slots of it.
    IntersectionExtraDataHandler extraData;
    RenderPassTable passes;
    // No render view when the command was made.
    const bool batch;
    std::map<std::string, PendingLayers> pendingLayers;
    std::unique_ptr<PendingWrite> pendingWrite;
    bool writeFailed = false;
    Region renderRegion{};

public:
    kxrTextureBakeCmd();
    ~kxrTextureBakeCmd() override;
};

} // namespace kx

// The vertex bake's host command: its flags, read into the settings, bake
// targets and passes of one bake layer, and the run that bakes every pass of
// every target into point clouds, point-cloud files and colour sets.
#pragma once

#include "config/ADSSettings.h"
#include "config/BakeComponentSettings.h"
#include "config/EnvironmentSettings.h"
#include "config/FrameSettings.h"
#include "config/GISettings.h"
#include "config/RenderSettings.h"
#include "config/SurfaceTransferSettings.h"
#include "config/VertexBakeSettings.h"
#include "frontend/RenderServices.h"
#include "plugin/PluginEntry.h"
#include "plugin/bake/BakeFlags.h"
#include "raytrace/RunServices.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"
#include "shading/RenderPassTable.h"

#include <vexa/VCommands.h>

#include <array>
#include <string>

namespace kx {

// kxrVertexBakeCmd -target <surface> [-source <s>]... [-envelope <e>]...
// ... and the bake layer's settings and pass flags. The host makes one
// object per call. Host main thread; the front-end's bake threads are
// polled from it.
class kxrVertexBakeCmd final : public VPxCommand {
public:
    // Every flag in declaration order. "-sm" (-selectionMode, then
    // -samplingMode) and "-fls" (-filterShape, then -fullShading) are
    // declared twice; the first keeps the short name, so -samplingMode and
    // -fullShading are read by their long names only. "-amx" is the short
    // name of -alphaMin and "-amn" that of -alphaMax.
    static const std::array<BakeFlag, 86> kFlags;

    static VSyntax newSyntax();
    static void* creator();

    // Options, flags and the settings baking needs, then the bake. Failure
    // when a pass could not be baked for a target or the user cancelled the
    // output passes; a stop during the prepasses succeeds.
    VStatus doIt(const VArgList& args) override;
    VStatus redoIt() override;
    [[nodiscard]] bool isUndoable() const override { return false; }

    // The flags into the settings, targets (one texture holding them all)
    // and pass table. False, reported in the host, without a target or for
    // a Lua, PTM or SH pass that could not be made; missing pass parameters
    // are WARNINGs and take their defaults.
    [[nodiscard]] bool readArguments(const VArgList& args);

    [[nodiscard]] const VertexBakeSettingsBase& vertexBakeSettings() const { return vertex; }
    [[nodiscard]] const SurfaceTransferSettingsBase& surfaceTransferSettings() const { return surfaceTransfer; }
    [[nodiscard]] const RenderSettingsBase& renderSettings() const { return render; }
    [[nodiscard]] const FrameSettingsBase& frameSettings() const { return frame; }
    [[nodiscard]] const RenderComponentsBase& components() const { return bakeComponents; }
    [[nodiscard]] const std::string& bakeLayerName() const { return bakeLayer; }
    [[nodiscard]] RenderPassTable& passTable() { return passes; }

    kxrVertexBakeCmd();
    ~kxrVertexBakeCmd() override;

private:
    VertexBakeSettings vertex;
    SurfaceTransferSettings surfaceTransfer;
    RenderSettings render;
    FrameSettings frame;
    ADSSettings ads;
    GISettings gi;
    EnvironmentSettings environment;
    RenderComponents bakeComponents;
    const RenderServices services{pluginThreads()};
    const RunServices run = services.services();
    // Declared before the passes, which keep slots of it.
    IntersectionExtraDataHandler extraData;
    RenderPassTable passes;
    std::string bakeLayer;
};

} // namespace kx

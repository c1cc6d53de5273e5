/*
 * Connects the block libraries with the scene translator and gives bake commands a status for a
 * translation that did not finish. The registry is filled first, a translator is made on it, and
 * translateHostScene runs that translator; translateBakeScene wraps the same call.
 */
#include "plugin/commands/SceneTranslation.h"

#include "convert/BlockClassRegistry.h"
#include "core/Log.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "convert/materials/UtilityBlocks.h"
#include "convert/materials/VexaBasicMaterials.h"
#include "convert/ownnodes/OwnNodeBlocks.h"
#include "convert/textures/TextureBlocks.h"
#include "translate/VexaLightShaders.h"
#include "translate/VexaSceneTranslator.h"

namespace kx {

void registerRenderBlocks(BlockClassRegistry& blocks) {
    registerConvertBlocks(blocks);
    registerTranslateBlocks(blocks);
    registerMaterialBlocks(blocks);
    registerUtilityBlocks(blocks);
    registerTextureBlocks(blocks);
    registerOwnNodeBlocks(blocks);
}

bool translateHostScene(VexaSceneTranslator& translator, RenderIOInterface& io, Scene& scene,
                        RenderSettingsBase& render, FrameSettingsBase& frame, EnvironmentSettingsBase& environment,
                        GISettingsBase& gi, const PointCloudBakeSettingsBase& /*pointCloudBake*/,
                        GatherEventHandler& gatherEvents) {
    return translator.translate(&io, scene, render, frame, environment, gi, &gatherEvents);
}

bool translateBakeScene(VexaSceneTranslator& translator, RenderIOInterface& io, Scene& scene,
                        RenderSettingsBase& render, FrameSettingsBase& frame, EnvironmentSettingsBase& environment,
                        GISettingsBase& gi, const PointCloudBakeSettingsBase& pointCloudBake,
                        GatherEventHandler& gatherEvents, VStatus& status) {
    // `status` is written only when this returns false; after true it still holds whatever the
    // caller had in it.
    if (translateHostScene(translator, io, scene, render, frame, environment, gi, pointCloudBake, gatherEvents))
        return true;
    // False alone does not say why the translation ended, so the I/O decides: a scene the user
    // stopped counts as success, and a script does not see the cancelled bake as an error.
    if (io.isAborted()) {
        printMessage(INFO, kChannelGeneral, "Scene translation aborted!");
        status = VStatus::kSuccess;
    } else {
        printMessage(ERROR, kChannelGeneral, "Scene translation failed!");
        status = VStatus::kFailure;
    }
    return false;
}

} // namespace kx

#include "plugin/commands/SceneTranslation.h"

#include "convert/BlockClassRegistry.h"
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

} // namespace kx

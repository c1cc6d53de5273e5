#include "plugin/commands/SceneTranslation.h"

#include "convert/BlockClassRegistry.h"
#include "convert/VexaMaterialConverter.h"
#include "core/Wastable.h"
#include "frontend/interfaces/RenderIOInterface.h"
#include "scene/Scene.h"
#include "translate/OptionsReaders.h"
#include "translate/TriangleFeeding.h"
#include "translate/VexaSceneTranslator.h"

#include <vexa/VCommands.h>
#include <vexa/VGlobal.h>

#include <memory>

namespace kx {

namespace {

// The cameras' environments come from a material converter, which needs a
// block registry that outlives it; the scene owns both through this.
struct CameraConversion final : Wastable {
    BlockClassRegistry blocks;
    VexaMaterialConverter materials{blocks, nullptr, 1.0f, getProjectDir()};
};

} // namespace

// TRANSLATE HOOK: the scene translator's full traversal (shapes, lights,
// instances) is not built yet. Until it is, a render sees the host's
// cameras only: every camera shape "ls -cameras" lists, each of its DAG
// paths, converted with its environment. Once `VexaSceneTranslator::
// translate` exists this body becomes that one call with the same
// arguments.
bool translateHostScene(VexaSceneTranslator& translator, RenderIOInterface& io, Scene& scene,
                        const RenderSettingsBase& /*render*/, const FrameSettingsBase& frame,
                        const EnvironmentSettingsBase& environment, const GISettingsBase& /*gi*/,
                        const PointCloudBakeSettingsBase& /*pointCloudBake*/, GatherEventHandler& /*gatherEvents*/) {
    VStringArray cameras;
    (void)VGlobal::executeCommand("ls -cameras", cameras);
    auto conversion = std::make_unique<CameraConversion>();
    translator.materialConverter = &conversion->materials;
    scene.setMaterialConverter(&conversion->materials);
    scene.addWastable(std::move(conversion));
    io.setLabel("Translating scene");
    io.beginProgress();
    for (unsigned i = 0; i < cameras.length(); ++i) {
        io.setProgress(static_cast<float>(i) / static_cast<float>(cameras.length()));
        if (io.isAborted()) return false;
        VDagPathArray paths;
        if (!findShapePaths(cameras[i].str(), paths, false)) return false;
        for (unsigned p = 0; p < paths.length(); ++p) translator.cameraPaths.push_back(paths[p]);
    }
    io.setProgress(1.0f);
    io.endProgress();
    if (io.isAborted()) return false;
    return translator.createCameras(&io, scene, environment, frame);
}

} // namespace kx

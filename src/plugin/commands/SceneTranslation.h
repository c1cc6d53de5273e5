// The render commands' one call into the scene translation: the live host
// scene made into the renderer's scene for one render.
#pragma once

#include <vexa/VTypes.h>

namespace kx {

class BlockClassRegistry;
class EnvironmentSettingsBase;
class FrameSettingsBase;
class GatherEventHandler;
class GISettingsBase;
class PointCloudBakeSettingsBase;
class RenderIOInterface;
class RenderSettingsBase;
class Scene;
struct VexaSceneTranslator;

// Every block class a render converts host nodes with: the shading,
// light, material and utility libraries' classes. One registry per render,
// made before the translator and outliving the scene.
void registerRenderBlocks(BlockClassRegistry& blocks);

// Fills `scene` from the host scene at the render settings' frame with the
// block classes `translator` was made with, reporting progress on `io`
// (whose abort ends it). False when the user stopped it
// (`io.isAborted()`) or it failed; the caller tells the two apart by the
// I/O. Host main thread only.
[[nodiscard]] bool translateHostScene(VexaSceneTranslator& translator, RenderIOInterface& io, Scene& scene,
                                      RenderSettingsBase& render, FrameSettingsBase& frame,
                                      EnvironmentSettingsBase& environment, GISettingsBase& gi,
                                      const PointCloudBakeSettingsBase& pointCloudBake,
                                      GatherEventHandler& gatherEvents);

// translateHostScene for a bake command: true when translated, else
// `status` is the command's: success after INFO "Scene translation aborted!"
// when the user stopped it, failure after ERROR "Scene translation failed!".
[[nodiscard]] bool translateBakeScene(VexaSceneTranslator& translator, RenderIOInterface& io, Scene& scene,
                                      RenderSettingsBase& render, FrameSettingsBase& frame,
                                      EnvironmentSettingsBase& environment, GISettingsBase& gi,
                                      const PointCloudBakeSettingsBase& pointCloudBake,
                                      GatherEventHandler& gatherEvents, VStatus& status);

} // namespace kx

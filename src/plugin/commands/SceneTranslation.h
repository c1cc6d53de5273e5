// The render commands' one call into the scene translation: the live host
// scene made into the renderer's scene for one render.
#pragma once

namespace kx {

class EnvironmentSettingsBase;
class FrameSettingsBase;
class GatherEventHandler;
class GISettingsBase;
class PointCloudBakeSettingsBase;
class RenderIOInterface;
class RenderSettingsBase;
class Scene;
struct VexaSceneTranslator;

// Fills `scene` from the host scene at the render settings' frame, reporting
// progress on `io` (whose abort ends it). False when the user stopped it
// (`io.isAborted()`) or it failed; the caller tells the two apart by the
// I/O. Host main thread only.
[[nodiscard]] bool translateHostScene(VexaSceneTranslator& translator, RenderIOInterface& io, Scene& scene,
                                      const RenderSettingsBase& render, const FrameSettingsBase& frame,
                                      const EnvironmentSettingsBase& environment, const GISettingsBase& gi,
                                      const PointCloudBakeSettingsBase& pointCloudBake,
                                      GatherEventHandler& gatherEvents);

} // namespace kx

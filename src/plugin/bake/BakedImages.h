// Writing a texture bake's frame as image files and handing the files to
// the host's kxrVisualizeBakedTexture procedure, which puts them on the
// baked objects in the viewports.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kx {

class ColorCorrectionSettingsBase;
class Frame;
class Instance;
class SurfaceTransferSettingsBase;
class TextureBakeSettingsBase;

// Writes the layer `layerName` of `frame` to `path` in the bake settings'
// format and alpha, without depth. True when written. An empty path writes
// nothing and gives false. Reads only the frame and the settings, so it may
// run on a worker while the command goes on.
[[nodiscard]] bool writeBakedImageFile(Frame& frame, const std::string& layerName, const std::string& path,
                                       const TextureBakeSettingsBase& bake,
                                       const ColorCorrectionSettingsBase& correction, bool dither);

// For the file that writeBakedImageFile wrote, with `visualize` set: one
// kxrVisualizeBakedTexture call per material of the targets (per file of
// four channels for a custom-float layer). Host main thread.
void visualizeBakedImage(const Frame& frame, const std::string& layerName, const std::string& path,
                         const std::vector<const Instance*>& targets, const TextureBakeSettingsBase& bake,
                         const SurfaceTransferSettingsBase& transfer);

// Every layer of `frame` into one tiled multi-layer OpenEXR file; then, with
// `visualize` set, the calls for each layer's groups of four channels.
[[nodiscard]] bool writeBakedMultiLayerImage(Frame& frame, const std::string& path,
                                             const std::vector<const Instance*>& targets,
                                             const TextureBakeSettingsBase& bake,
                                             const SurfaceTransferSettingsBase& transfer);

// The kxrVisualizeBakedTexture commands for the image `path`: layer names to
// their channel names, group -1 for a multi-layer file. `isOcclusionSampler`
// tells whether a host node of that name is an occlusion sampler. Names
// are quoted as VEL strings.
[[nodiscard]] std::vector<std::string> bakedTextureVisualizationCommands(
    const std::string& path, const std::map<std::string, std::vector<std::string>>& layers,
    const std::vector<const Instance*>& targets, int group, const TextureBakeSettingsBase& bake,
    const SurfaceTransferSettingsBase& transfer, bool (*isOcclusionSampler)(const std::string& name));

} // namespace kx

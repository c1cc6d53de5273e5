// The batch render's image paths by the host's image-naming settings, and
// the cameras it renders.
#pragma once

#include <string>
#include <vector>

class VCommonRenderSettingsData;

namespace kx {

// What a batch run fixes for all of its paths.
struct BatchPathContext {
    std::string sceneName;
    float startFrame = 1.0f;
    const VCommonRenderSettingsData& common;
};

// The parent transform's short name of each camera shape the host lists
// whose renderable attribute is 1, in the host's order.
std::vector<std::string> renderableCameras();

// The image path of one frame, camera, layer and pass (the suffix may be
// empty): the host's image folder, a layer folder when the scene has other
// than one render layer or a pass suffix is given (unless the prefix holds a
// layer token), a camera folder when several cameras render, then the prefix
// (the scene name when empty) with its tokens replaced and the frame joined
// by the naming scheme. The path's folder is made through VEL.
std::string buildImagePath(const BatchPathContext& context, float frame, const std::string& prefix,
                           const std::string& camera, const std::string& extension, const std::string& layer,
                           const std::string& suffix);

} // namespace kx

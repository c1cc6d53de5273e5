/*
 * Builds the names that renders and bakes use, from host queries and plain string work.
 * getOutputImageName takes the scene name from getSceneName and leaves the composition of the path
 * to the host's common render settings. The last three functions change their argument in place.
 */
#include "plugin/OutputNames.h"

#include "config/FrameSettings.h"
#include "config/ImageFormatExtension.h"
#include "config/RenderSettings.h"
#include "core/Log.h"
#include "plugin/RenderLayers.h"
#include "vexa/VexaHelpers.h"

#include "vexa/VGlobal.h"
#include "vexa/VRender.h"

#include <algorithm>

namespace kx {

std::string getSceneName(const std::string& scenePath) {
    const size_t separator = scenePath.find_last_of("/\\");
    size_t extension = scenePath.rfind(".vb");
    if (extension == std::string::npos) extension = scenePath.rfind(".va");
    if (extension == std::string::npos) extension = scenePath.size();
    // Also guards the subtraction below: with a separator behind the extension the unsigned length
    // would wrap around. An empty path ends here too.
    if (separator == std::string::npos || separator >= extension) {
        printMessage(WARNING, kChannelGeneral, "Error getting scene name, defaulting to 'untitled'");
        return "untitled";
    }
    // "/jobs/shot.vb" has its separator at 5 and its extension at 10, so 4 characters from 6 on
    // give "shot".
    return scenePath.substr(separator + 1, extension - separator - 1);
}

std::string getOutputImageName(const FrameSettingsBase& frame, const RenderSettingsBase& render) {
    VCommonRenderSettingsData common;
    (void)VRenderUtil::getCommonRenderSettings(common);
    double frameNumber = 0;
    (void)VGlobal::executeCommand("currentTime -query", frameNumber);
    const std::string sceneName = getSceneName(VFileIO::currentFile().str());
    // A custom extension wins over the one of the image format.
    const std::string extension = common.useCustomExtension ? common.customExtension.str()
                                                            : imageFormatExtension(frame.imageFormat.get());
    VObject layer;
    (void)findRenderLayer(render.renderLayer.get(), layer);
    return common
        .getImageName(VCommonRenderSettingsData::kFullImagePath, frameNumber, VString(sceneName),
                      VString(frame.cameraName.get()), VString(extension), layer, true)
        .str();
}

void toFullPathName(std::string& name) {
    std::string fullPath, error;
    if (!findFullPathName(name, fullPath, &error)) {
        printMessage(ERROR, kChannelGeneral, "Failed to get full path name for object %s : %s", name.c_str(),
                     error.c_str());
        return;
    }
    name = fullPath;
}

// Meant for a single name: "/" is replaced too, so a whole path would lose its folders, as
// "maps/wall:a" becomes "maps_wall_a".
void sanitizeFileNamePart(std::string& text) {
    for (char& c : text)
        if (std::string_view("\"/:<>?\\|").find(c) != std::string_view::npos) c = '_';
}

void backslashesToSlashes(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

} // namespace kx

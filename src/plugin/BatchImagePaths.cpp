/*
 * Builds the output path of one rendered image from the scene settings and the host's answers to
 * script commands. buildImagePath cleans the camera, layer and suffix names, expands the tokens in
 * the file name, puts layer and camera folders in front, creates the directory and finally adds
 * frame number and extension by the naming scheme. Calling it thus has a side effect on disk, and
 * it queries the host again each time, including the camera list from renderableCameras.
 */
#include "plugin/BatchImagePaths.h"

#include "core/Geometry.h"
#include "core/StringUtils.h"
#include "plugin/OutputNames.h"
#include "vexa/VexaHelpers.h"

#include "vexa/VDag.h"
#include "vexa/VGlobal.h"
#include "vexa/VRender.h"

namespace kx {

namespace {

std::string velString(const char* command) {
    VString result;
    (void)VGlobal::executeCommand(command, result);
    return result.str();
}

std::string frameText(const BatchPathContext& context, float frame) {
    const VCommonRenderSettingsData& common = context.common;
    float number = frame;
    if (common.renumberFrames) {
        const auto start = static_cast<float>(common.renumberStart);
        // With start frame 10, renumberStart 100 and renumberBy 5, frame 12 becomes 2 * 5 + 100 =
        // 110.
        number = frame == context.startFrame
                     ? start
                     : (frame - context.startFrame) * static_cast<float>(common.renumberBy) + start;
    }
    const int32_t rounded = roundToInt(number);
    // Widened to 64 bits before negation, because the smallest 32-bit value has no positive
    // counterpart. Padding counts digits only and never shortens: at padding 4, 7 gives "0007", -7
    // gives "-0007" and 12345 stays whole.
    std::string digits = std::to_string(rounded < 0 ? -static_cast<int64_t>(rounded) : rounded);
    if (digits.size() < common.framePadding) digits.insert(0, common.framePadding - digits.size(), '0');
    // The sign goes before the padding, as the host writes it.
    return rounded < 0 ? "-" + digits : digits;
}

} // namespace

std::vector<std::string> renderableCameras() {
    VStringArray shapes;
    (void)VGlobal::executeCommand("ls -cameras", shapes);
    std::vector<std::string> cameras;
    for (unsigned i = 0; i < shapes.length(); ++i) {
        const std::string shape = shapes[i].str();
        int renderable = 0;
        // The name comes from the host's own listing.
        if (!VGlobal::executeCommand(VString("getAttr " + shape + ".renderable;"), renderable) || renderable != 1)
            continue;
        const VObject node = findNodeByName(shape);
        if (node.isNull()) continue;
        const std::string path = VFnDagNode(node).fullPathName().str();
        const size_t last = path.rfind('|');
        // A path without a parent above the shape has no camera name to give; the zero test also
        // keeps last - 1 from wrapping.
        if (last == std::string::npos || last == 0) continue;
        const size_t before = path.rfind('|', last - 1);
        const size_t first = before == std::string::npos ? 0 : before + 1;
        // Takes the shape's parent: "|group|cam|camShape" yields "cam".
        cameras.push_back(path.substr(first, last - first));
    }
    return cameras;
}

std::string buildImagePath(const BatchPathContext& context, float frame, const std::string& prefix,
                           const std::string& camera, const std::string& extension, const std::string& layer,
                           const std::string& suffix) {
    std::string cameraPart = camera, layerPart = layer, suffixPart = suffix;
    sanitizeFileNamePart(cameraPart);
    sanitizeFileNamePart(layerPart);
    sanitizeFileNamePart(suffixPart);

    std::string name = prefix.empty() ? context.sceneName : prefix;
    const bool severalCameras = renderableCameras().size() > 1;
    std::string layerText = layerPart == "defaultRenderLayer" ? "masterLayer" : layerPart;
    if (!suffixPart.empty()) layerText += "_" + suffixPart;

    VStringArray layers;
    (void)VGlobal::executeCommand("listConnections renderLayerManager.renderLayerId", layers);
    // A layer folder is needed unless exactly one layer is connected and there is no suffix. The
    // token test below must run before the replacement, which removes the tokens it looks for.
    std::string layerFolder = layers.length() != 1 || !suffixPart.empty() ? layerText : std::string();
    if (name.find("%l") != std::string::npos || name.find("<RenderLayer>") != std::string::npos) layerFolder.clear();

    const std::string version = velString("getAttr defaultRenderGlobals.renderVersion;");
    const std::pair<const char*, const std::string*> tokens[] = {
        {"%l", &layerText}, {"<RenderLayer>", &layerText}, {"%c", &cameraPart}, {"<Camera>", &cameraPart},
        {"%s", &context.sceneName}, {"<Scene>", &context.sceneName}, {"%v", &version}, {"<Version>", &version}};
    for (const auto& [token, with] : tokens) stringReplaceAll(name, token, *with);

    // The parts are joined directly, so the image directory has to bring its own trailing slash.
    std::string base = velString("kxrGetImageDir");
    if (!layerFolder.empty()) base += layerFolder + "/";
    if (severalCameras) base += cameraPart + "/";
    base += name;

    // Must precede the search for the last slash, which knows only '/'. As the name may itself
    // contain folders, the directory is cut from the whole path: "out/cam/shot" creates "out/cam".
    backslashesToSlashes(base);
    const size_t slash = base.rfind('/');
    const std::string directory = slash == std::string::npos || slash + 1 == base.size() ? base : base.substr(0, slash);
    (void)VGlobal::executeCommand(VString("sysFile -makeDir " + quoteVelString(directory)));

    const std::string frameNumber = frameText(context, frame);
    std::string path;
    // For base "out/shot", frame text "0007" and extension "exr", scheme 2 gives
    // "out/shot.0007.exr", 3 gives "out/shot.exr.0007" and 6 gives "out/shot_0007.exr". Schemes 0
    // and 1 carry no frame number, so all frames share one path unless the base differs.
    switch (context.common.namingScheme) {
    case 0: path = base; break;
    case 1: path = base + "." + extension; break;
    case 2: path = base + "." + frameNumber + "." + extension; break;
    case 3: path = base + "." + extension + "." + frameNumber; break;
    case 4: path = base + "." + frameNumber; break;
    case 5: path = base + frameNumber + "." + extension; break;
    case 6: path = base + "_" + frameNumber + "." + extension; break;
    default: path = base + "." + frameNumber; break;
    }
    backslashesToSlashes(path);
    return path;
}

} // namespace kx

#include "imageio/LayerImageWriter.h"

#include "config/FrameSettings.h"
#include "core/FileSystemUtilities.h"
#include "core/Log.h"
#include "frame/ColorFromCFLayer.h"
#include "frame/CustomFloatLayer.h"
#include "frame/Frame.h"
#include "imageio/ExrFrameWriter.h"
#include "imageio/IffWriter.h"
#include "imageio/ImageWriters.h"

#include <filesystem>
#include <iostream>
#include <vector>

namespace {

void reportMissingLayer(const std::string& name) {
    printMessage(kx::ERROR, kx::kChannelGeneral, "Layer %s not found when writing image",
                 name.c_str());
}

// `fileName` when it can be written; otherwise a new temporary file, named
// on standard output. "" when no temporary file can be made either.
std::string validatedFileName(const std::string& fileName) {
    kx::FileSystemUtilities* files = kx::FileSystemUtilities::instance();
    if (files->isWritable(fileName)) {
        printMessage(kx::DEBUG, kx::kChannelGeneral, "Validated the filename %s", fileName.c_str());
        return fileName;
    }
    std::cout << "The filename " << fileName << " is invalid" << std::endl;
    // The image's own extension, so that the rescued file opens as what it is.
    const std::string replacement = files->makeTempFileName(std::filesystem::path(fileName).extension().string());
    if (replacement.empty()) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Could not make a temporary file for %s",
                     fileName.c_str());
        return replacement;
    }
    std::cout << "The file will be saved as " << replacement << " instead" << std::endl;
    return replacement;
}

// Removes the temporary file that stood in for `fileName` once writing to
// it failed, so that a failure leaves no empty file behind.
void dropFailedReplacement(const std::string& name, const std::string& fileName) {
    if (name != fileName) (void)kx::FileSystemUtilities::instance()->deleteFile(name);
}

// The writer of a format index for one colour layer. `iff` is false for the
// groups of a custom-float layer, which are never written as IFF.
bool writeColorImage(kx::Frame& frame, kx::LayerT<kx::Color>& layer, const std::string& fileName,
                     int formatIndex, bool alpha, bool depth,
                     const kx::ColorCorrectionSettingsBase& correction, bool dither, bool iff) {
    if (formatIndex == kx::ImageFormatIFF && iff) {
        if (!depth) return writeIffColor(fileName, layer, alpha, dither);
        if (kx::LayerT<float>* z = frame.getFloatLayer("Z"))
            return writeIff(fileName, layer, z, alpha, dither);
        reportMissingLayer("Z");
        return writeIffColor(fileName, layer, alpha, dither);
    }
    switch (formatIndex) {
    case kx::ImageFormatTGA: return writeTGA(fileName, layer, alpha, correction, dither);
    case kx::ImageFormatPPM:
        printMessage(kx::ERROR, kx::kChannelGeneral, "PPMSupport removed");
        return false;
    case kx::ImageFormatEXR: return writeColorLayerExr(fileName, layer, alpha);
    case kx::ImageFormatTIFF8:
        return writeTIFF(fileName, layer, alpha, correction, dither, kTiffDepth8);
    case kx::ImageFormatTIFF16:
        return writeTIFF(fileName, layer, alpha, correction, dither, kTiffDepth16);
    case kx::ImageFormatTIFF32:
        return writeTIFF(fileName, layer, alpha, correction, dither, kTiffDepth32Float);
    case kx::ImageFormatEXRMultiLayer: return writeFrameTiledExr(fileName, frame, alpha);
    case kImageFormatBMP: return writeBMP(fileName, layer, alpha, correction, dither);
    case kImageFormatPNG: return writePNG(fileName, layer, alpha, correction, dither);
    default: break;
    }
    printMessage(kx::ERROR, kx::kChannelGeneral, "Unknown fileformat. Defaulting to TGA.");
    return writeTGA(fileName, layer, alpha, correction, dither);
}

} // namespace

std::string customFloatGroupFileName(const std::string& baseName, int formatIndex, int group) {
    // Appended piece by piece: "." + string trips a false -Wrestrict in GCC 12.
    std::string suffix = "_";
    suffix += std::to_string(group);
    std::string extension = ".";
    extension += imageFormatExtension(formatIndex);
    const size_t at = baseName.rfind(extension);
    if (at == std::string::npos) return baseName + suffix;
    std::string name = baseName;
    name.insert(at, suffix);
    return name;
}

bool writeCustomFloatLayerImages(kx::Frame& frame, const std::string& layerName, const std::string& fileName,
                                 const kx::ColorCorrectionSettingsBase& correction,
                                 const LayerImageOptions& options) {
    const int formatIndex = options.format;
    kx::CustomFloatLayer* layer = frame.getCustomFloatLayer(layerName);
    if (!layer) {
        reportMissingLayer(layerName);
        return false;
    }
    const int groups = (layer->getNumChannels() + 3) / 4;
    for (int g = 0; g < groups; ++g) {
        const std::string groupName = customFloatGroupFileName(fileName, formatIndex, g);
        const std::string name = validatedFileName(groupName);
        if (name.empty()) return false;
        // Channels past the last read 0, a missing alpha 1.
        kx::ColorFromCFLayer view(layerName, layer, 4 * g);
        // Every group carries its fourth channel as alpha.
        if (!writeColorImage(frame, view, name, formatIndex, true, options.depth, correction, options.dither,
                             false)) {
            dropFailedReplacement(name, groupName);
            return false;
        }
        if (options.written) options.written->push_back(name);
    }
    return true;
}

bool writeLayerImage(kx::Frame& frame, const std::string& layerName, const std::string& fileName,
                     const kx::ColorCorrectionSettingsBase& correction, const LayerImageOptions& options) {
    kx::Layer* layer = frame.getLayer(layerName);
    if (!layer) {
        reportMissingLayer(layerName);
        return false;
    }
    // Its storage refused tiles (and named the layer then): an image of it
    // would be incomplete.
    if (layer->hasLostPixels()) {
        printMessage(kx::ERROR, kx::kChannelGeneral, "Layer %s lost pixels, not written to %s", layerName.c_str(),
                     fileName.c_str());
        return false;
    }
    if (layer->getType() == kx::LayerType::CustomFloat)
        return writeCustomFloatLayerImages(frame, layerName, fileName, correction, options);
    kx::LayerT<kx::Color>* color = frame.getColorLayer(layerName);
    if (!color) {
        reportMissingLayer(layerName);
        return false;
    }
    const std::string name = validatedFileName(fileName);
    if (name.empty()) return false;
    if (!writeColorImage(frame, *color, name, options.format, options.alpha, options.depth, correction,
                         options.dither, true)) {
        dropFailedReplacement(name, fileName);
        return false;
    }
    if (options.written) options.written->push_back(name);
    return true;
}

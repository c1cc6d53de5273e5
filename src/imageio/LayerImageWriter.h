// Writing a frame's output layer as an image file in the format chosen in
// the frame settings: the file-name check, the table of formats and
// extensions, and custom-float layers split into groups of four channels.
#pragma once

#include "config/ImageFormatExtension.h"

#include <string>
#include <vector>

namespace kx {
class ColorCorrectionSettingsBase;
class Frame;
} // namespace kx

// Format indices beyond the ImageFormatType names (0 "TGA" to 7
// "EXRMultiLayer").
inline constexpr int kImageFormatBMP = 8;
inline constexpr int kImageFormatPNG = 9;

// How a layer is written; name the fields at the call, e.g.
// `{.format = kx::ImageFormatEXR, .written = &paths}`.
struct LayerImageOptions {
    int format = 0;     // format index, as listed at writeLayerImage
    bool alpha = true;  // write the alpha channel
    bool depth = false; // IFF: the float layer "Z" as depth
    bool dither = false; // dither 8-bit output
    // When given, the path of every file really written is appended to
    // it, so that a caller can tell where the image went.
    std::vector<std::string>* written = nullptr;
};

// Writes the layer `layerName` of `frame` to `fileName`, colour-corrected by
// `correction`, in format `options.format`: 0 Targa, 1 refused (PPM), 2 OpenEXR, 3/4/5 TIFF 8, 16 and
// 32-bit float, 6 IFF (with the float layer "Z" as depth when `depth` is set
// and there is one), 7 the whole frame as a multi-layer OpenEXR file, 8 BMP,
// 9 PNG; any other index is logged and written as Targa. A custom-float
// layer goes to writeCustomFloatLayerImages. A name that cannot be written
// is replaced by a new temporary file, and two lines on standard output say
// so. False, logged, for a missing layer, one that is neither a colour nor a
// custom-float layer, a refused format and when the writer fails. Called
// on the command thread after rendering.
bool writeLayerImage(kx::Frame& frame, const std::string& layerName, const std::string& fileName,
                     const kx::ColorCorrectionSettingsBase& correction, const LayerImageOptions& options);

// Writes each group of four channels of the custom-float layer `layerName`
// as a colour image with alpha (missing channels read 0, a missing alpha
// 1) under customFloatGroupFileName; index 6 is written as Targa. Stops at
// the first group that fails. `options` as for writeLayerImage, but every
// group has alpha.
bool writeCustomFloatLayerImages(kx::Frame& frame, const std::string& layerName, const std::string& fileName,
                                 const kx::ColorCorrectionSettingsBase& correction,
                                 const LayerImageOptions& options);

// `baseName` with "_" and the group number inserted before the last
// occurrence of "." + the format's extension, or appended when there is none:
// beauty.tga, group 1 gives beauty_1.tga; beauty gives beauty_1.
[[nodiscard]] std::string customFloatGroupFileName(const std::string& baseName, int formatIndex,
                                                   int group);


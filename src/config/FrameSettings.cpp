/*
 * Describes the frame settings to the user, works out which pixels to render and maps an image
 * format number to a file extension. The render region is computed from the current settings on
 * each call and carries its own validity flag, so a caller has to look at that flag before using
 * the corners. The extension lookup is a free function outside the kx namespace and depends on no
 * settings object.
 */
#include "config/FrameSettings.h"
#include "config/ImageFormatExtension.h"

namespace kx {

// The keys are the member names from the header, including those of the two nested settings
// objects; keep them in step by hand.
KXCComplexType::HelpMap FrameSettingsBase::helpTexts() const {
    return {
        {"resolution", "Image width and height in pixels"},
        {"tileSize", "Width and height of the render tiles in pixels"},
        {"tileScheme", "Order in which the tiles are rendered: Hilbert, LeftToRight, Concentric or Random"},
        {"cameraName", "Name of the camera to render from"},
        {"regionRender", "Render only the region between regionLowerLeft and regionTopRight"},
        {"regionLowerLeft",
         "Lower left (inclusive) of the render region. Only valid if regionRender is true"},
        {"regionTopRight",
         "Upper right (exclusive) of the render region. Only valid if regionRender is true"},
        {"renderType", "Kind of rendering to be done"},
        {"imageFormat", "File format of the output images (Vexa)"},
        {"alphaChannel", "Save the alpha channel if the output format supports it (Vexa)"},
        {"depthChannel", "Save the depth buffer if the output format supports it (Vexa)"},
        {"motionChannel", "Not relevant for Ovrim"},
        {"premultiply", "Not relevant for Ovrim"},
        {"premultiplyThreshold", "Not relevant for Ovrim"},
        {"inputGamma",
         "Gamma correction to apply to input colors and textures. For degamma of images of gamma "
         "2.2, a good value is .45"},
        {"outputCorrection", "Output color correction settings"},
        {"dither", "Dither colors when saving to 8-bit (low dynamic range) files"},
        {"outputVerbosity", "Output verbosity settings"},
        {"autoThreads", "Detect the number of rendering threads from the processor count"},
        {"autoThreadsSubtract",
         "Number to subtract from number of rendering threads if autoThreads is true. Can be used "
         "to leave some cores free for other work."},
        {"renderThreads",
         "Number of threads to use for rendering. Disregarded if autoThreads is true"},
    };
}

// With the defaults the region is (0,0) to (640,480). With regionRender on and corners (100,50)
// and (300,200) it covers 200 by 150 pixels, because the upper corner is exclusive.
Region FrameSettingsBase::getRenderRegion() const {
    Region r;
    if (regionRender.value) {
        r.x0 = regionLowerLeft.value.x;
        r.y0 = regionLowerLeft.value.y;
        r.x1 = regionTopRight.value.x;
        r.y1 = regionTopRight.value.y;
    } else {
        // Only the upper corner is set here; the lower one keeps the zeros that a new Region
        // starts with.
        r.x1 = resolution.value.x;
        r.y1 = resolution.value.y;
    }
    // One rule for both cases, so a negative resolution (x1 or y1 below the
    // zero lower corner) is invalid too instead of reaching the tile orders.
    r.valid = r.x0 <= r.x1 && r.y0 <= r.y1;
    // Equal corners pass the test: x0 = x1 = 10 gives a valid region without a single pixel, so
    // valid does not mean non-empty.
    return r;
}

} // namespace kx

// Returns the extension without a leading dot. Any number outside the table falls back to "tga",
// the same answer as for format 0, so callers cannot tell an unknown format from TGA.
std::string imageFormatExtension(int formatIndex) {
    // Indexed by the values of ImageFormatType, so the order matters: 3, 4 and 5 are the three
    // TIFF depths and share "tif", while 2 and 7 both give "exr". Entries 8 and 9 go beyond that
    // enum.
    static const char* const extensions[] = {"tga", "ppm", "exr", "tif", "tif",
                                             "tif", "iff", "exr", "bmp", "png"};
    // The 9 is the last index of the table and must grow with it; the check also keeps a negative
    // number from indexing before the array.
    if (formatIndex < 0 || formatIndex > 9) return "tga";
    return extensions[formatIndex];
}

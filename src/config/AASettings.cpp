/*
 * Supplies the help texts for the image sampling options, keyed by option name. The map is built
 * anew on each call and depends on no current setting.
 */
#include "config/AASettings.h"

namespace kx {

// Each key repeats the string given to the matching field's constructor in AASettingsBase, so
// renaming an option means changing both places.
KXCComplexType::HelpMap AASettingsBase::helpTexts() const {
    // The defaults of -2 and 0 range from one sample per 4 by 4 pixels to one per pixel; a rate of
    // 2 would give 16 samples in a pixel.
    return {
        {"samplingMode", "Sampling strategy: Adaptive or SuperSampling"},
        {"minSampleRate",
         "Minimum sample rate as a power of two per pixel axis; negative rates take one sample "
         "for several pixels"},
        {"maxSampleRate", "Maximum sample rate as a power of two per pixel axis"},
        {"contrast", "Sets the maximum allowed contrast difference between neighboring samples"},
        {"edgeTracing", "Enable adaptive edge tracing. Only valid if samplingMode = SuperSampling"},
        {"diagnose", "Diagnose the sampling density pattern"},
        {"hardEdges",
         "When enabled pixels with background samples will not be anti-aliased. This is useful "
         "when texture baking to get correct edge dilation filtering"},
        {"clamp", "Clamp values before comparing them"},
        {"minValue", "Lower bound of the clamping. Only valid if clamp is true"},
        {"maxValue", "Upper bound of the clamping. Only valid if clamp is true"},
        {"filter", "Pixel filter; a box filter is used when both filterSize components are at most 1"},
        {"filterSize", "Pixel filter width and height in pixels"},
        {"motionBlur", "Not relevant for Ovrim"},
        {"timeSamples", "Not relevant for Ovrim"},
        {"dofSamples", "Not relevant for Ovrim"},
    };
}

} // namespace kx

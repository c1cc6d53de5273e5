/*
 * Supplies the help texts for the acceleration structure options, keyed by the names their fields
 * are constructed with in ADSSettingsBase.
 */
#include "config/ADSSettings.h"

namespace kx {

KXCComplexType::HelpMap ADSSettingsBase::helpTexts() const {
    // The two thresholds count different things: gridThreshold the primitives in one cell (25 by
    // default), instancingThreshold the triangles of an instance (500).
    return {
        {"adsAlgorithm", "ADSAlgorithm to use. Currently only CompleteGrid is enabled"},
        {"memLimitEnabled", "Not relevant for Ovrim"},
        {"memLimit", "Not relevant for Ovrim"},
        {"gridMaxDepth", "Maximum recursion depth of the grid"},
        {"gridThreshold", "Maximum number of primitives in a grid cell before it is subdivided"},
        {"gridDensity", "Density of the grid"},
        {"useSSE", "Use the SSE intersection routines"},
        {"useInstancing", "How geometry instancing is used: Never, AutoDetect or Always"},
        {"instancingThreshold",
         "Specifies the minimum number of triangles that an instance is allowed to have in order "
         "for geometry instancing to be used."},
    };
}

} // namespace kx

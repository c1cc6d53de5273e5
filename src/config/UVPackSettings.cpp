/*
 * Supplies the options-UI descriptions for UV packing at texture and target level and for range
 * remapping. Each class answers with its own fixed table, keyed by the attribute names its header
 * registers, and no table depends on the current values.
 */
#include "config/UVPackSettings.h"

namespace kx {

// The quoted texts (spelling included) are what users see in the options UI.

KXCComplexType::HelpMap UVPackTextureSettingsBase::helpTexts() const {
    // The target-level class has the same type name and also owns a "resolution" and a "type", but
    // with other meanings: here type picks the packing algorithm, there it picks what sets the map
    // size.
    return {
        {"enabled", "Pack the UVs of this texture automatically"},
        {"resolution", "Set a maximum target resolution for the UV-map. Resulting size may be smaller."},
        {"ratio", "Set texels per world unit ratio, can be overriden on target level."},
        {"padding", "Set padding between block in pixels"},
        {"alignment", "Interval, in pixels, at which the packed blocks are aligned"},
        {"alignShape",
         "How UV content aligns to texels: Keep the existing UVs, TexelLowerLeft or TexelCenter"},
        {"type",
         "Packing algorithm: Block packs whole blocks, Texel looks at the UV-space content to "
         "pack more tightly"},
        {"spatial", "Pack spatially close objects into the same light map"},
    };
}

KXCComplexType::HelpMap UVPackTargetSettingsBase::helpTexts() const {
    // With the texture's ratio at 1.0, a ratioScale of 2.0 means 2 texels per world unit.
    return {
        {"ratioScale", "Scales the texel ratio for this target, a value of 2.0 doubles the resolution"},
        {"resolution", "UV-map resolution of this target in pixels, used if type = Resolution"},
        {"type", "Whether the UV-map size follows the texel ratio (Ratio) or the resolution (Resolution)"},
    };
}

KXCComplexType::HelpMap RangeRemapSettingsBase::helpTexts() const {
    // Every entry reads "Reserved": the options UI shows these attributes so.
    return {
        {"layer", "Reserved"},       {"remapRGB", "Reserved"},    {"remapAlpha", "Reserved"},
        {"newRangeMin", "Reserved"}, {"newRangeMax", "Reserved"},
    };
}

} // namespace kx

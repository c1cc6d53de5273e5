/*
 * Supplies the options UI texts for the three nested levels of a surface transfer: the transfer,
 * its output textures, and the target surfaces of each texture. The word target changes meaning on
 * the way down: "targets" of the transfer are textures, while "target" of the innermost record is
 * the name of a surface. The texts are constant, and their keys must equal the names under which
 * the header registers the settings.
 */
#include "config/SurfaceTransferSettings.h"

namespace kx {

// The quoted texts (spelling included) are what users see in the options UI.

KXCComplexType::HelpMap SurfaceTransferTargetBase::helpTexts() const {
    // UVPackSettings has no entry here: the options UI lists it undocumented.
    return {
        {"target", "Name of the target surface"},
        {"sourceSurfaces", "Names of the source surfaces that contribute to the target"},
        {"envelopeSurfaces", "Names of the envelope surfaces that limit the search"},
        {"hasUVSetOverride", "Use a custom UV set for this shape"},
        {"UVSetOverride", "String representing a changed uv set, only used if hasUVSetOverride is true"},
        {"UVScale", "Scale of the shape's light-map UVs, for baking only"},
        {"UVBias", "Offset of the shape's light-map UVs, for baking only"},
        {"name",
         "Sets a unique name for the shape, can be accessed from the render passes (i.e the light "
         "pass)"},
    };
}

// The key "UVPackSettings" is the name the nested record is found under, not the C++ member name
// uvPackSettings; the other keys match their members exactly. Unlike the target's map, this one
// does document the packing record.
KXCComplexType::HelpMap SurfaceTransferTextureBase::helpTexts() const {
    return {
        {"textureName", "Name of the texture, used to generate its file name"},
        {"hasResolutionOverride", "Give this texture its own resolution (resolutionOverride)"},
        {"resolutionOverride", "Sets bake resolution. Only valid if hasResolutionOverride = true"},
        {"UVPackSettings", "Automatic UV-packing options of the texture"},
        {"targetSurfaces", "The target surfaces baked into this texture"},
    };
}

// Covers each setting of the class, in the order of declaration. Conditions such as "Only valid if
// usingEnvelopes = true" are information for the user: nothing in this class resets or rejects
// envelopeMode while usingEnvelopes is false, so code that reads the settings has to test the
// switch itself.
KXCComplexType::HelpMap SurfaceTransferSettingsBase::helpTexts() const {
    // Where a text lists the choices of an enum, as for selectionMode, mismatchMode and
    // transferSpace, the names are typed by hand. A choice added to or renamed in the EnumNames
    // table of the header must be changed here as well.
    return {
        {"frontRange", "Maximum distance searched for source surfaces in front of the target face"},
        {"backRange", "Maximum distance searched for source surfaces behind the target face"},
        {"frontBias", "Bias of the search in front of the target face"},
        {"backBias", "Bias of the search behind the target face"},
        {"selectionMode", "How competing hits are prioritised: Distance, Normal or FlippedNormal"},
        {"mismatchMode",
         "What parts of a target without a source surface receive: the Background or the Target "
         "surface itself"},
        {"envelopeMode", "How to treat envelope surfaces, Only valid if usingEnvelopes = true"},
        {"usingEnvelopes", "Envelope surfaces are in use"},
        {"ignoreInconsistentNormals",
         "Ignore hits whose normals face away from the surface that emits the search ray"},
        {"transferSpace", "Space in which the transfer is done: ObjectSpace or WorldSpace"},
        {"considerTransparency",
         "Evaluate the transparency of the source surface and sample beyond where it is "
         "transparent"},
        {"transparencyThreshold",
         "Decides when to stop the surface sampling, a low value will cause more accurate "
         "transparency sampling. Only useful when Consider Transparency is set to true."},
        {"normalsCoordSys", "Coordinate system for normal map generation (Vexa only)"},
        {"normalsFlipChannel", "Channel inversion or exchange applied to generated normal maps"},
        {"normalsUseFaceTangents", "Compute face tangents instead of interpolating vertex tangents"},
        {"normalsUseBump", "Include the bump map of the source surface in generated normals"},
        {"stencilBake",
         "Bake a hit-or-miss map into the alpha channel (useful where the source surface has "
         "holes)"},
        {"displacementAlpha", "Store the displacement map in the alpha channel"},
        {"rangeRemapLayers", "How output layers are remapped from high to low dynamic range"},
        {"targets", "The bake targets of the transfer, one per output texture"},
    };
}

} // namespace kx

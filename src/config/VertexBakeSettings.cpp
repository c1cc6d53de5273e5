/*
 * Supplies the options-UI descriptions for a vertex bake and for its two nested records, sampling
 * and components. Each of the three classes answers only for its own attributes; the outer table
 * has one entry for each nested record as a whole, and the record's class describes what is
 * inside. The tables are constant, and their keys must equal the names registered in the header,
 * so both sides change together.
 */
#include "config/VertexBakeSettings.h"

namespace kx {

// The quoted texts (spelling included) are what users see in the options UI.

KXCComplexType::HelpMap VertexBakeSamplingOptionsBase::helpTexts() const {
    // These keys start with a capital letter because the registered attributes do; a lower-case
    // "type" would be a different key. The two sample counts matter for TriangleSubdiv, the
    // default type, where they allow 2 to 8 samples per triangle unless changed.
    return {
        {"Type",
         "Algorithm that samples the vertex colors: PerVertex samples at the vertex, "
         "TriangleSubdiv on the subdivided triangles around it"},
        {"MinSamples", "Sets the minimum number of samples to use per triangle if triangles sampling is used"},
        {"MaxSamples", "Sets the maximum number of samples to use per triangle if triangles sampling is used"},
        {"SubDivStepSize",
         "If set to >0 uses a new vertex subdivision measure based on triangle area in world space"},
        {"FootPrintScale",
         "Scale of the footprint of each vertex sample, which sizes the filters of global "
         "illumination and texture lookups"},
    };
}

KXCComplexType::HelpMap VertexBakeComponentsBase::helpTexts() const {
    // "RNMSettings" and "LUASettings" name the nested records by type, not by the fields
    // rnmSettings and luaSettings. They are separate from the flags "rnm" and "lua", which switch
    // the passes on; a record's values count only while its flag is true.
    return {
        {"fullShading", "Bake full shading"},
        {"illumination", "Bake incoming light"},
        {"indirectIllumination", "Bake incoming indirect light"},
        {"rnm", "Bake a radiosity normal map"},
        {"lua", "Bake a LUA pass"},
        {"RNMSettings", "Radiosity Normal Map settings. Only valid if rnm = true"},
        {"LUASettings", "LUA settings. Only valid if lua = true"},
        {"customPasses", "Names of further render passes to bake"},
        {"lightPass", "The light-pass entries to render"},
    };
}

KXCComplexType::HelpMap VertexBakeSettingsBase::helpTexts() const {
    // The last keys but one, "VertexBakeSamplingOptions" and "VertexBakeComponents", are again
    // type names of nested records. useBlending is a plain integer without an enum to name its
    // values, so its text has to list 0, 1 and 2; the default of 1 blends with the old colors.
    // filterSize is a fraction of the bounding box, so its default of 0.05 means five percent.
    return {
        {"normalDirection", "Selects whether to bake the front or the back of the vertex, or the side facing the camera"},
        {"shadows", "Bake shadows"},
        {"orthoRefl", "Selects if to bake orthogonal reflections or reflections from the camera"},
        {"viewDependent", "Selects if vertices not facing the camera should be baked or not"},
        {"alpha", "Bake alpha"},
        {"vertexBias", "Moves the vertex sample towards the center of the polygon"},
        {"saveToColorSet", "Store the baked colors in a color set of the mesh (Vexa)"},
        {"overwriteColorSet",
         "If true, existing color set will be used, otherwise a new color set will be created "
         "(Vexa)"},
        {"colorSet", "Sets the name of the color set to bake, empty to use default set (Vexa)"},
        {"saveToFile", "Save the baked vertices to a point-cloud file"},
        {"directory", "Output directory of the point-cloud file"},
        {"fileName", "File-name pattern of the point-cloud file"},
        {"filter", "Filter the baked vertex colors after the bake"},
        {"filterSize", "The size of the filter relative to the object bounding box"},
        {"filterShape", "A high value gives a wider filter. Only useful when filtering is enabled"},
        {"filterNormalDev",
         "The amount of which the normal can deviate and still be used in the filtering. Given in "
         "degrees and only used when filtering is enabled"},
        {"clamp", "Clamp the values to [colorMin, colorMax] before they are stored"},
        {"colorMin", "Min values for clamping. Only valid if clamping is enabled"},
        {"colorMax", "Max values for clamping. Only valid if clamping is enabled"},
        {"rgbScale", "Scale factor of the baked color"},
        {"alphaScale", "Scale factor of the baked alpha"},
        {"useBlending",
         "Controls how to blend existing colors and/or render passes. 0=Disable blending, 1=Blend "
         "with old colors, 2=Blend between passes creating a single new color set."},
        {"rgbBlend", "Blend mode of the color when writing color sets"},
        {"alphaBlend", "Blend mode of the alpha when writing color sets"},
        {"normalizeValues", "Normalize the color values per shape to the range 0 to 1"},
        {"bgColor", "Background color"},
        {"VertexBakeSamplingOptions", "The sampling rate of a vertex"},
        {"VertexBakeComponents", "What passes are baked"},
        {"targetSurfaces", "Names of the surfaces to vertex bake"},
    };
}

} // namespace kx

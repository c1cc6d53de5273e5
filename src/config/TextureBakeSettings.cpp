/*
 * Supplies the descriptions shown beside the texture-bake attributes in the options UI. The one
 * method builds a table that pairs an attribute name with its text and hands it back by value,
 * reading no setting, so the result is the same whatever the current values are. The keys repeat,
 * as plain strings, the names that the header gives its fields, so a renamed, added or removed
 * attribute needs the same change in both places.
 */
#include "config/TextureBakeSettings.h"

namespace kx {

// Two keys are not field names: "Normalize" and "RenderComponents" are the type names under which
// the nested records normalize and renderComponents are found, so those spellings must follow the
// record types. The remaining keys match the registered name exactly, including case. Several
// texts state when an attribute counts: colorMin and colorMax go with clamp, and the four UV
// limits go with uvRange set to Specified, so a change to those conditions must be repeated here.
KXCComplexType::HelpMap TextureBakeSettingsBase::helpTexts() const {
    // The quoted texts (spelling included) are what users see in the options UI.
    return {
        {"useRenderView", "Not Relevant in Ovrim"},
        {"saveToFile", "Write each baked image to a file named from directory, fileName and imageFormat"},
        {"saveToRenderView", "Keep each baked image in the render view"},
        {"conservativeRasterization", "Solves baking problems for triangles thinner than 1 pixel"},
        {"directory", "Output directory of the baked files"},
        {"fileName", "File-name pattern of the baked files"},
        {"imageFormat", "File format of the baked images"},
        {"edgeDilation",
         "Number of pixels the baked texels are grown into the empty texels around them, 0 to "
         "disable"},
        {"bilinearFilter", "Post-filter the baked texture so that it looks right under bilinear filtering"},
        {"bgColor", "Background color of the bake"},
        {"normalDirection", "Selects whether to bake the front or the back of the vertex"},
        {"shadows", "Bake shadows"},
        {"orthoRefl", "Selects if to bake orthogonal reflections or reflections from the camera"},
        {"viewDependent", "Selects if vertices not facing the camera should be baked or not"},
        {"alpha", "Bake alpha"},
        {"edgeBias",
         "Bias texture samples away from triangle edges (avoid e.g. gather artifacts at triangle "
         "edges)"},
        {"windingOrder", "Preferred winding order of the triangles to bake"},
        {"visualize", "Not Relevant in Ovrim"},
        {"clamp", "Clamp the baked colors to [colorMin, colorMax]"},
        {"colorMin", "Min values for clamping. Only valid if clamping is enabled"},
        {"colorMax", "Max values for clamping. Only valid if clamping is enabled"},
        {"rgbScale", "Scale factor of the baked color"},
        {"alphaScale", "Scale factor of the baked alpha"},
        {"uvSet", "UV set that is baked to, empty for the default set"},
        {"tangentUvSet", "UV set from which the tangent space of the bake output is derived"},
        {"uvRange", "Which UV range is baked: Default, Entire or Specified"},
        {"uMin", "Minimum U. Only valid if uvRange = Specified"},
        {"vMin", "Minimum V. Only valid if uvRange = Specified"},
        {"uMax", "Maximum U. Only valid if uvRange = Specified"},
        {"vMax", "Maximum V. Only valid if uvRange = Specified"},
        {"Normalize", "Settings that normalize the baked output to compress its dynamic range"},
        {"RenderComponents", "What components are baked"},
        {"targets",
         "Targets to baked. Ignored if doing surface transfer (use targets in surface transfer "
         "settings instead)"},
    };
}

} // namespace kx

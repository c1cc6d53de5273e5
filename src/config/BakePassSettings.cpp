/*
 * Supplies the help texts for the radiosity normal map, Lua and light pass settings that
 * RenderComponentsBase nests, and for the entries of its light pass list. Each method returns a
 * new map from option name to text, whatever the current values are. A light pass is described in
 * two parts: entries choose lights and targets, while the settings cover the distance field
 * output.
 */
#include "config/BakePassSettings.h"

namespace kx {

// The quoted texts (spelling included) are what users see in the options UI.

KXCComplexType::HelpMap RNMSettingsBase::helpTexts() const {
    // Adjacent literals are joined with nothing between them, so a piece that continues on the
    // next line needs its trailing space to keep the words apart.
    return {
        {"samples", "Number of samples to take for indirect light. Not valid if components = DirectLight"},
        {"basis", "Set of basis vectors of the radiosity normal map: HL2, UnrealEngine or UnrealEngineFlipped"},
        {"components", "Light contribution to bake: DirectLight, IndirectLight or DirectAndIndirectLight"},
        {"adaptive",
         "If true, the radiance cache is used, which lowers the render times and improves the result"},
        {"adjustIntensity",
         "Adjust the intensity of the RNM so that a surface oriented along the normal gets the correct "
         "intensity"},
        {"includeNormalComponent",
         "Include a 4th component containing the light contribution in the normal direction"},
        {"allowNegative",
         "Don't clamp light contributions behind the RNM base vectors and allow result values to have "
         "negative intensities"},
        {"lambertianClamp",
         "Upper bound of the Lambertian contribution of a light, only used if enableLambertianClamp is true"},
        {"enableLambertianClamp", "Clamp lights with a high Lambertian term"},
        // Kept empty on purpose: the option has no documented meaning for users.
        {"cosLobeExponent", ""},
        {"monochrome",
         "Create an monochrome RNM. It will contain the average color for the basis, and a max component "
         "for each basis. This modes uses one less texture than a standard rnm, but will only alter "
         "intensity when combined with the normal map."},
    };
}

KXCComplexType::HelpMap LuaSettingsBase::helpTexts() const {
    return {
        {"scriptFile", "The Lua script file used for baking"},
    };
}

KXCComplexType::HelpMap LightPassEntryBase::helpTexts() const {
    // affectedTargets is matched with the `name` of a BakeShape, not its `target`: a shape whose
    // name is "wall" is listed as "wall", whatever surface it bakes.
    return {
        {"bakeType", "Kind of light pass to bake: LightMap, ShadowMap or FullShading"},
        {"lights", "Names of the lights that affect the members of this light pass"},
        {"affectedTargets", "Names of the bake shapes or surface transfer targets that receive this light pass"},
    };
}

KXCComplexType::HelpMap LightPassSettingsBase::helpTexts() const {
    // RenderComponentsBase has one object of these settings beside its list of entries, so they
    // are not set per entry. The filter size is in image pixels, the maximum distance in world
    // units.
    return {
        {"signedDistanceField", "Convert the resulting image to a signed distance field"},
        {"signedDistanceFieldPixelFilterSize", "Sets the maximum search range in pixels in the image"},
        {"signedDistanceFieldMaxWorldDistance",
         "Set maximum world distance to be stored in the signed distance field image"},
    };
}

} // namespace kx

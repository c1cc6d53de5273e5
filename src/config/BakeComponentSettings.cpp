/*
 * Gives the help texts for bake targets, their surfaces, the baked components and the
 * normalisation, and registers the settings nested in the components. Each class documents its own
 * fields, so a container describes a nested member in one line and leaves the details to that
 * member's class. The text maps are built on each call and read no current values.
 */
#include "config/BakeComponentSettings.h"

namespace kx {

// The quoted texts (spelling included) are what users see in the options UI.

KXCComplexType::HelpMap BakeShapeBase::helpTexts() const {
    // The defaults of UVScale (1, 1) and UVBias (0, 0) leave the light map UVs unchanged.
    // UVSetOverride has its own flag, so the string alone does not switch the override on.
    return {
        {"target", "The target surface (shape) to bake"},
        {"hasUVSetOverride", "A custom UV set is given for this shape"},
        {"UVSetOverride", "String representing a changed uv set, only used if hasUVSetOverride is true"},
        {"UVScale", "Scale of the light map UVs of the shape, only used for baking"},
        {"UVBias", "Offset of the light map UVs of the shape, only used for baking"},
        {"name",
         "Sets a unique name for the shape, can be accessed from the render passes (i.e the light pass)"},
    };
}

KXCComplexType::HelpMap BakeTextureTargetBase::helpTexts() const {
    // targetSurfaces holds BakeShape elements, whose fields are described by
    // BakeShapeBase::helpTexts. The default resolutionOverride of 512 by 512 has no effect until
    // hasResolutionOverride is set.
    return {
        {"textureName", "Name of the baked texture, used to generate its file name"},
        {"hasResolutionOverride", "Give this target its own resolution"},
        {"resolutionOverride", "Sets bake resolution. Only valid if hasResolutionOverride = true"},
        {"targetSurfaces", "The surfaces baked into this target"},
    };
}

// The three nested settings are declared without `this`, unlike the fields around them, so they
// are registered here. The members are already constructed when this body runs.
RenderComponentsBase::RenderComponentsBase() : KXCComplexType("RenderComponents") {
    // Nested settings are found under their type names.
    registerMember(&rnmSettings, "");
    registerMember(&luaSettings, "");
    registerMember(&lightPassSettings, "");
}

// The keys for nested settings are the registered type names, not the C++ member names:
// "RNMSettings" describes rnmSettings.
KXCComplexType::HelpMap RenderComponentsBase::helpTexts() const {
    // LightPassSettings is undocumented; checkDocumentation reports it.
    return {
        {"fullShading", "Bake full shading"},
        {"illumination", "Bake the incoming illumination"},
        {"indirectIllumination", "Bake the incoming indirect illumination"},
        {"albedo", "Bake the albedo pass"},
        {"diffuse", "Bake the diffuse pass"},
        {"specular", "Bake the specular pass"},
        {"ambient", "Bake the ambient pass"},
        {"incandescence", "Bake the incandescence pass"},
        {"sss", "Bake the sub-surface scattering pass"},
        {"reflections", "Bake the reflections pass"},
        {"refractions", "Bake the refractions pass"},
        {"rnm", "Bake the radiosity normal map pass, set up in RNMSettings"},
        {"lua", "Bake the Lua pass, set up in LUASettings"},
        {"normals", "Bake the normal map pass"},
        {"RNMSettings", "Radiosity Normal Map settings. Only valid if rnm = true"},
        {"LUASettings", "LUA settings. Only valid if lua = true"},
        {"customPasses", "Vector, add ambientOcclusion to it if you want an AO pass"},
        {"lightPass", "The light pass entries to render"},
    };
}

KXCComplexType::HelpMap NormalizationBase::helpTexts() const {
    // For a shape with values from 2 to 6, a value of 4 becomes 4/6, about 0.67, with Max and (4 -
    // 2)/(6 - 2) = 0.5 with MinMax.
    return {
        {"normalizeValues",
         "Normalizes the color values to between 1 and 0 per shape and outputs an xml file with the min "
         "and max values"},
        {"normalizeRange",
         "Defines which range in the output is remapped to 0.0 - 1.0. 'Max' remaps [0, max] -> [0, 1], "
         "'MinMax' remaps [min, max] -> [0, 1]"},
        {"normalizeOutput",
         "Defines on which part of the image data the normalization is done. PerChannel remaps each "
         "channel by its own range, Linked remaps all channels by one common range"},
        {"normalizeComponent",
         "Defines on which part of the content in the image the normalization is done. Shape will "
         "normalize each shape separately, Image will remap all shapes together"},
    };
}

} // namespace kx

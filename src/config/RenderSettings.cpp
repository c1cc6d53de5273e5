/*
 * Supplies the text the options UI shows for each setting of a render or bake run. The texts are
 * fixed and do not depend on the values the settings hold at the time. Each text is tied to its
 * setting only by a key string equal to the name the header passes to the member's constructor, so
 * the compiler notices neither a misspelt key nor a setting renamed on one side.
 */
#include "config/RenderSettings.h"

namespace kx {

// The map is built anew and returned by value, so a caller may extend its own copy, as
// PCLuaSettingsBase does with its base's map. Each setting of the class has an entry, in the order
// of declaration, so a new setting needs one here too. Adjacent string pieces are joined without a
// separator, which is why a piece ends in a space: "merged into " and "one (if possible" become
// "merged into one (if possible".
KXCComplexType::HelpMap RenderSettingsBase::helpTexts() const {
    // The quoted texts (spelling included) are what users see in the options UI.
    return {
        {"frame", "Frame (Vexa)"},
        {"fps", "Frames per second of the scene (Vexa)"},
        {"defaultEnvironment", "Name of the default environment shader, empty for none"},
        {"renderLayer", "Name of the render layer to render (Vexa)"},
        {"defaultLight", "Enable default light if no lights are present in the scene"},
        {"ignoreLightLinks", "Ignore the light links of the scene"},
        {"shadowsIgnoreLightLinks",
         "Makes objects act as occluders for lights which they are not light linked to"},
        {"vertexMergeThreshold",
         "Triangle vertices that are closer together than this threshold will be merged into "
         "one (if possible depending on other vertex data)"},
        {"maxRayDepth", "Global maximum ray depth"},
        {"reflectionDepth", "Maximum number of reflection bounces"},
        {"refractionDepth", "Maximum number of refractions"},
        {"transparencyDepth", "Maximum transparency depth"},
        {"giTransparencyDepth", "Maximum transparency depth for gathering rays"},
        {"shadowDepth", "Ray depth up to which shadows are included"},
        {"bias", "Bias for secondary ray. Will be scene dependently choosen if set to 0"},
        {"maxShadowRays", "Maximum number of shadow rays per light source"},
        {"minShadowRays", "Global minimum number of shadow rays"},
        {"maxGlossyRays", "Maximum number of reflection rays from a glossy surface"},
        {"reflectionThreshold", "Minimum intensity of a reflection for it to considered at all"},
        {"refractionThreshold", "Minimum intensity of a refraction for it to considered at all"},
        {"motionBlur", "Kind of motion blur: Off, 2D or 3D"},
        {"motionSteps",
         "Number of linear pieces the motion path is divided into; more than 1 is needed to "
         "sample non-linear motion"},
        {"blurLength", "Length of the motion blur"},
        {"shutterOpen", "Time, in frames, at which the shutter opens"},
        {"shutterClose", "Time, in frames, at which the shutter closes"},
        {"motionVectorsOnly", "Output the motion vectors instead of performing full 2D motion blur"},
        {"cameraBlur", "Include the camera's movement in the blur"},
        {"deformationBlur",
         "Sample the complete movement of the points instead of the rotation/translation "
         "matrix; needed for skinned and deforming shapes"},
        {"lightsBlur", "Move the light sources as well"},
        {"tsOddUVFlipping", "Flip the tangents of clockwise (odd) tangent spaces"},
        {"tsVertexOrthogonalization", "Orthogonalise the tangent space at each vertex"},
        {"tsVertexNormalization", "Normalise the tangent space at each vertex"},
        {"tsIntersectionOrthogonalization", "Orthogonalise the tangent space at each shaded point"},
        {"tsIntersectionNormalization", "Normalise the tangent space at each shaded point"},
    };
}

} // namespace kx

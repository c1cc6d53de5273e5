/*
 * Builds the table of descriptions for the environment, sky and IBL settings, pairing each
 * setting's name with a sentence for the user. The keys repeat the name strings that the class
 * passes to its members in the header, in the same order. No member is read, so the result is the
 * same whatever values the settings hold. Conditions such as "Only valid if iblEmitLight is true"
 * are plain text here: this code describes the dependencies between options and does not enforce
 * them.
 */
#include "config/EnvironmentSettings.h"

namespace kx {

// The return type is qualified because it stands before the class name that opens the class scope.
// Nothing but spelling ties a key to its member, so renaming or adding a setting in the header
// means editing this table by hand too.
KXCComplexType::HelpMap EnvironmentSettingsBase::helpTexts() const {
    // The table is built anew on each call, from literals alone.
    return {
        {"rtEnvironment",
         "Selects what environment to use for primary, reflection, refraction etc rays missing "
         "geometry or reaching the maximum ray depth"},
        {"rtEnvironmentIntensity", "Intensity scale of the rtEnvironment"},
        {"rtEnvironmentEye", "Make the environment visible to eye rays"},
        {"rtEnvironmentRefl", "Make the environment visible to reflection rays"},
        {"rtEnvironmentRefr", "Make the environment visible to refraction rays"},
        {"giEnvironment", "Selects what environment to use for global illumination"},
        {"giEnvironmentIntensity", "Intensity scale of the giEnvironment"},
        {"giPrimaryScale", "Further scale of the GI environment for primary GI rays only"},
        {"giSecondaryScale", "Further scale of the GI environment for secondary GI rays only"},
        {"globalAmbientColor", "Global ambient light color"},
        {"skyLightShader", "Name of a sky light shader, empty for none"},
        {"skyLightColor",
         "Sets a skylight color, only valid if rtEnvironment or giEnvironment == SkyLight"},
        {"iblSamples", "Number of virtual light sources per pixel for the IBL"},
        {"iblImageFile", "Path of the image file to use for the IBL"},
        {"iblIntensity", "Intensity scale of the IBL"},
        {"iblBandingVsNoise", "Ratio between banding and noise in the IBL"},
        {"iblTurnDome", "Rotation angle for the IBL (in degrees)"},
        {"iblSpecularBoost", "Scale factor for the specular light of the IBL"},
        {"iblSwapYZ", "Make Z point upwards for the IBL"},
        {"iblEmitLight", "Enable light emission from the IBL"},
        {"iblEmitDiffuse", "Emit diffuse light from the IBL. Only valid if iblEmitLight is true"},
        {"iblEmitSpecular", "Emit specular light from the IBL. Only valid if iblEmitLight is true"},
        {"iblShadows", "Enable shadows cast by the IBL"},
        {"iblEmitPhotons", "Enable photon emission from the IBL"},
        {"iblCausticsPhotons",
         "Number of caustics photons emitted from the IBL. Only valid if iblEmitPhotons is true"},
        {"iblGlobalPhotons",
         "Number of diffuse photons emitted from the IBL. Only valid if iblEmitPhotons is true"},
        {"iblPhotonEnergy", "Total energy of the photons emitted from the IBL"},
        {"iblGIEnvBlur",
         "Sets a blur factor for the IBL for GI uses. 1.0 means it uses the average color, 0.0 "
         "uses the image unchanged"},
    };
}

} // namespace kx

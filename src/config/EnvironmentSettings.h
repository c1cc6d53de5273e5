// Settings of what rays see when they leave the scene, and of the
// scene-wide ambient, sky and image-based lighting (IBL).
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"

namespace kx {

// Used for both rtEnvironment and giEnvironment, so what camera rays see and what lights the scene
// can be chosen separately.
enum EnvironmentType : int {
    EnvironmentNone = 0,
    EnvironmentCamera = 1,
    EnvironmentSkyLight = 2,
    EnvironmentIBL = 3,
};

// The numbers are written out instead of using the enumerators, so a changed or added enumerator
// needs the same change in this table.
template <>
struct EnumNames<EnvironmentType> {
    static constexpr const char* typeName = "EnvironmentType";
    static constexpr EnumEntry entries[] = {{"None", 0}, {"Camera", 1}, {"SkyLight", 2}, {"IBL", 3}};
};

// Each member receives its name, its default and the owning object. The base class is constructed
// before the members, so the pointer already refers to a complete KXCComplexType when they use it.
class EnvironmentSettingsBase : public KXCComplexType {
public:
    EnvironmentSettingsBase() : KXCComplexType("EnvironmentSettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCEnum<EnvironmentType> rtEnvironment{"rtEnvironment", EnvironmentCamera, this};
    KXCType<float> rtEnvironmentIntensity{"rtEnvironmentIntensity", 1.0f, this};
    // This flag and the next two switch the environment per ray kind; with all three on, eye,
    // reflection and refraction rays see it.
    KXCType<bool> rtEnvironmentEye{"rtEnvironmentEye", true, this};
    KXCType<bool> rtEnvironmentRefl{"rtEnvironmentRefl", true, this};
    KXCType<bool> rtEnvironmentRefr{"rtEnvironmentRefr", true, this};
    KXCEnum<EnvironmentType> giEnvironment{"giEnvironment", EnvironmentCamera, this};
    KXCType<float> giEnvironmentIntensity{"giEnvironmentIntensity", 1.0f, this};
    // Applied on top of giEnvironmentIntensity: with an intensity of 2.0 and a primary scale of
    // 0.5, primary GI rays get 1.0 while secondary rays, at scale 1.0, get 2.0.
    KXCType<float> giPrimaryScale{"giPrimaryScale", 1.0f, this};
    KXCType<float> giSecondaryScale{"giSecondaryScale", 1.0f, this};
    KXCType<Color> globalAmbientColor{"globalAmbientColor", Color(0, 0, 0, 0), this};
    // Empty: no sky-light shader.
    KXCType<std::string> skyLightShader{"skyLightShader", "", this};
    // Has an effect only when rtEnvironment or giEnvironment is SkyLight; both start as Camera.
    KXCType<Color> skyLightColor{"skyLightColor", Color(0, 0, 0, 0), this};
    KXCType<int> iblSamples{"iblSamples", 300, this};
    // The default is a dash, not an empty string, so a test for emptiness does not recognise an
    // untouched value.
    KXCType<std::string> iblImageFile{"iblImageFile", "-", this};
    KXCType<float> iblIntensity{"iblIntensity", 1.0f, this};
    KXCType<float> iblBandingVsNoise{"iblBandingVsNoise", 1.0f, this};
    // Degrees.
    KXCType<float> iblTurnDome{"iblTurnDome", 0.0f, this};
    KXCType<float> iblSpecularBoost{"iblSpecularBoost", 1.0f, this};
    KXCType<bool> iblSwapYZ{"iblSwapYZ", false, this};
    KXCType<bool> iblEmitLight{"iblEmitLight", false, this};
    // Depends on iblEmitLight, so the default of true means nothing until that switch is on.
    KXCType<bool> iblEmitDiffuse{"iblEmitDiffuse", true, this};
    KXCType<bool> iblEmitSpecular{"iblEmitSpecular", false, this};
    KXCType<bool> iblShadows{"iblShadows", true, this};
    // Master switch for the photon counts below; their defaults of 10000 are idle while it is off.
    KXCType<bool> iblEmitPhotons{"iblEmitPhotons", false, this};
    KXCType<int> iblCausticsPhotons{"iblCausticsPhotons", 10000, this};
    KXCType<int> iblGlobalPhotons{"iblGlobalPhotons", 10000, this};
    KXCType<int> iblPhotonEnergy{"iblPhotonEnergy", 10000, this};
    // Runs from 0.0, the unchanged image, to 1.0, its average color; the default stays close to
    // the sharp image.
    KXCType<float> iblGIEnvBlur{"iblGIEnvBlur", 0.05f, this};
};

using EnvironmentSettings = KXCComplexTypeInstantiator<EnvironmentSettingsBase>;

} // namespace kx

// Settings of the special bake passes: the radiosity normal map, the Lua
// script pass, and the light passes with their shared options.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"
#include "config/KXCTypeVector.h"

namespace kx {

// The table adds DisallowCullHorizon (2) first.
enum AllowNegative : int { AllowNegativeAllow = 0, AllowNegativeDisallow = 1, AllowNegativeDisallowCullHorizon = 2 };

template <>
struct EnumNames<AllowNegative> {
    static constexpr const char* typeName = "AllowNegative";
    static constexpr EnumEntry entries[] = {{"DisallowCullHorizon", 2}, {"Allow", 0}, {"Disallow", 1}};
};

enum RNMBasis : int { RNMBasisHL2 = 0, RNMBasisUnrealEngine = 1, RNMBasisUnrealEngineFlipped = 2 };

template <>
struct EnumNames<RNMBasis> {
    static constexpr const char* typeName = "RNMBasis";
    static constexpr EnumEntry entries[] = {{"HL2", 0}, {"UnrealEngine", 1}, {"UnrealEngineFlipped", 2}};
};

enum RNMComponents : int {
    RNMComponentsDirectLight = 0,
    RNMComponentsIndirectLight = 1,
    RNMComponentsDirectAndIndirectLight = 2
};

template <>
struct EnumNames<RNMComponents> {
    static constexpr const char* typeName = "RNMComponents";
    static constexpr EnumEntry entries[] = {
        {"DirectLight", 0}, {"IndirectLight", 1}, {"DirectAndIndirectLight", 2}};
};

enum LightPassType : int { LightPassLightMap = 0, LightPassShadowMap = 1, LightPassFullShading = 2 };

template <>
struct EnumNames<LightPassType> {
    static constexpr const char* typeName = "LightPassType";
    static constexpr EnumEntry entries[] = {{"LightMap", 0}, {"ShadowMap", 1}, {"FullShading", 2}};
};

// Options of one radiosity-normal-map pass: incoming light projected onto
// a fixed tangent-space basis.
class RNMSettingsBase : public KXCComplexType {
public:
    RNMSettingsBase() : KXCComplexType("RNMSettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<int> samples{"samples", 300, this};
    KXCType<bool> adaptive{"adaptive", false, this};
    KXCType<bool> adjustIntensity{"adjustIntensity", false, this};
    KXCType<bool> includeNormalComponent{"includeNormalComponent", false, this};
    KXCEnum<AllowNegative> allowNegative{"allowNegative", AllowNegativeDisallowCullHorizon, this};
    KXCEnum<RNMBasis> basis{"basis", RNMBasisHL2, this};
    KXCEnum<RNMComponents> components{"components", RNMComponentsDirectLight, this};
    KXCType<bool> enableLambertianClamp{"enableLambertianClamp", false, this};
    // Used only when enableLambertianClamp is set.
    KXCType<float> lambertianClamp{"lambertianClamp", 2.0f, this};
    KXCType<float> cosLobeExponent{"cosLobeExponent", 1.0f, this};
    KXCType<bool> monochrome{"monochrome", false, this};
};

using RNMSettings = KXCComplexTypeInstantiator<RNMSettingsBase>;

// The Lua bake script. Derived settings keep the type name "LUASettings".
class LuaSettingsBase : public KXCComplexType {
public:
    LuaSettingsBase() : KXCComplexType("LUASettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<std::string> scriptFile{"scriptFile", "", this};
};

using LuaSettings = KXCComplexTypeInstantiator<LuaSettingsBase>;

// One light pass: what kind of light bake, which lights take part and which
// bake shapes or surface-transfer targets (by name) receive it.
class LightPassEntryBase : public KXCComplexType {
public:
    LightPassEntryBase() : KXCComplexType("LightPassEntry") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCTypedVector<std::string> lights{"lights", this};
    KXCTypedVector<std::string> affectedTargets{"affectedTargets", this};
    KXCEnum<LightPassType> bakeType{"bakeType", LightPassShadowMap, this};
};

using LightPassEntry = KXCComplexTypeInstantiator<LightPassEntryBase>;

// Options shared by all light passes.
class LightPassSettingsBase : public KXCComplexType {
public:
    LightPassSettingsBase() : KXCComplexType("LightPassSettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<bool> signedDistanceField{"signedDistanceField", false, this};
    KXCType<int> signedDistanceFieldPixelFilterSize{"signedDistanceFieldPixelFilterSize", 20, this};
    KXCType<float> signedDistanceFieldMaxWorldDistance{"signedDistanceFieldMaxWorldDistance", 1.0f, this};
};

using LightPassSettings = KXCComplexTypeInstantiator<LightPassSettingsBase>;

} // namespace kx

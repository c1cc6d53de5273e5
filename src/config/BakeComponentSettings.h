// What a texture bake is made of: its output targets and their surfaces,
// the components to bake, and the normalisation of the baked values.
#pragma once

#include "config/BakePassSettings.h"
#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"
#include "config/KXCTypeVector.h"

namespace kx {

enum NormalizeRange : int { NormalizeRangeMax = 0, NormalizeRangeMinMax = 1 };

template <>
struct EnumNames<NormalizeRange> {
    static constexpr const char* typeName = "NormalizeRange";
    static constexpr EnumEntry entries[] = {{"Max", 0}, {"MinMax", 1}};
};

enum NormalizeOutput : int { NormalizeOutputPerChannel = 0, NormalizeOutputLinked = 1 };

template <>
struct EnumNames<NormalizeOutput> {
    static constexpr const char* typeName = "NormalizeOutput";
    static constexpr EnumEntry entries[] = {{"PerChannel", 0}, {"Linked", 1}};
};

enum NormalizeComponent : int { NormalizeComponentShape = 0, NormalizeComponentImage = 1 };

template <>
struct EnumNames<NormalizeComponent> {
    static constexpr const char* typeName = "NormalizeComponent";
    static constexpr EnumEntry entries[] = {{"Shape", 0}, {"Image", 1}};
};

// One surface of a bake target. `name` is what light-pass entries list in
// their affected targets.
class BakeShapeBase : public KXCComplexType {
public:
    BakeShapeBase() : KXCComplexType("BakeShape") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<std::string> target{"target", "", this};
    KXCType<bool> hasUVSetOverride{"hasUVSetOverride", false, this};
    KXCType<std::string> UVSetOverride{"UVSetOverride", "", this};
    KXCType<Vec2<float>> UVScale{"UVScale", Vec2<float>(1.0f, 1.0f), this};
    KXCType<Vec2<float>> UVBias{"UVBias", Vec2<float>(0.0f, 0.0f), this};
    KXCType<std::string> name{"name", "", this};
};

using BakeShape = KXCComplexTypeInstantiator<BakeShapeBase>;

// One output texture of a texture bake and the surfaces baked into it.
class BakeTextureTargetBase : public KXCComplexType {
public:
    BakeTextureTargetBase() : KXCComplexType("BakeTextureTarget") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<std::string> textureName{"textureName", "default", this};
    KXCType<bool> hasResolutionOverride{"hasResolutionOverride", false, this};
    // Used only when hasResolutionOverride is set.
    KXCType<Vec2<int>> resolutionOverride{"resolutionOverride", Vec2<int>(512, 512), this};
    KXCTypedComplexVector<BakeShape> targetSurfaces{"targetSurfaces", this};
};

using BakeTextureTarget = KXCComplexTypeInstantiator<BakeTextureTargetBase>;

// What is baked: one flag per output component, custom shader passes, the
// light passes, and the settings of the RNM, Lua and light passes (nested
// under "RNMSettings", "LUASettings" and "LightPassSettings").
class RenderComponentsBase : public KXCComplexType {
public:
    RenderComponentsBase();
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<bool> fullShading{"fullShading", false, this};
    KXCType<bool> illumination{"illumination", false, this};
    KXCType<bool> indirectIllumination{"indirectIllumination", false, this};
    KXCType<bool> albedo{"albedo", false, this};
    KXCType<bool> diffuse{"diffuse", false, this};
    KXCType<bool> specular{"specular", false, this};
    KXCType<bool> ambient{"ambient", false, this};
    KXCType<bool> incandescence{"incandescence", false, this};
    KXCType<bool> sss{"sss", false, this};
    KXCType<bool> reflections{"reflections", false, this};
    KXCType<bool> refractions{"refractions", false, this};
    KXCType<bool> rnm{"rnm", false, this};
    KXCType<bool> lua{"lua", false, this};
    KXCType<bool> normals{"normals", false, this};
    RNMSettings rnmSettings;
    LuaSettings luaSettings;
    // Shader names; each one gives a pass in which it replaces the shading.
    KXCTypedVector<std::string> customPasses{"customPasses", this};
    KXCTypedComplexVector<LightPassEntry> lightPass{"lightPass", this};
    LightPassSettings lightPassSettings;
};

using RenderComponents = KXCComplexTypeInstantiator<RenderComponentsBase>;

// Remapping of the baked values into [0, 1], written out with the ranges.
class NormalizationBase : public KXCComplexType {
public:
    NormalizationBase() : KXCComplexType("Normalize") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<bool> normalizeValues{"normalizeValues", false, this};
    KXCEnum<NormalizeRange> normalizeRange{"normalizeRange", NormalizeRangeMax, this};
    KXCEnum<NormalizeOutput> normalizeOutput{"normalizeOutput", NormalizeOutputPerChannel, this};
    KXCEnum<NormalizeComponent> normalizeComponent{"normalizeComponent", NormalizeComponentShape, this};
};

using Normalization = KXCComplexTypeInstantiator<NormalizationBase>;

} // namespace kx

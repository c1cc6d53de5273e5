// Settings of one vertex bake: which side is baked, where the results go
// (colour set or point-cloud file), the post-bake filter, clamping, scaling
// and blending, how vertices are sampled and which passes are baked.
#pragma once

#include "config/BakePassSettings.h"
#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"
#include "config/KXCTypeVector.h"
#include "config/TextureBakeSettings.h"

namespace kx {

enum VertexSamplingType : int { VertexSamplingPerVertex = 0, VertexSamplingTriangleSubdiv = 1 };

template <>
struct EnumNames<VertexSamplingType> {
    static constexpr const char* typeName = "VertexSamplingType";
    static constexpr EnumEntry entries[] = {{"PerVertex", 0}, {"TriangleSubdiv", 1}};
};

// How the colour of a vertex is sampled. The attribute names start with a
// capital letter.
class VertexBakeSamplingOptionsBase : public KXCComplexType {
public:
    VertexBakeSamplingOptionsBase() : KXCComplexType("VertexBakeSamplingOptions") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCEnum<VertexSamplingType> Type{"Type", VertexSamplingTriangleSubdiv, this};
    KXCType<int> MinSamples{"MinSamples", 2, this};
    KXCType<int> MaxSamples{"MaxSamples", 8, this};
    KXCType<int> SubDivStepSize{"SubDivStepSize", 0, this};
    // Sizes the filters of global illumination and texture lookups.
    KXCType<float> FootPrintScale{"FootPrintScale", 1.0f, this};
};

using VertexBakeSamplingOptions = KXCComplexTypeInstantiator<VertexBakeSamplingOptionsBase>;

// Which passes a vertex bake bakes; the nested records are found under
// "RNMSettings" and "LUASettings".
class VertexBakeComponentsBase : public KXCComplexType {
public:
    VertexBakeComponentsBase() : KXCComplexType("VertexBakeComponents") {
        registerMember(&rnmSettings, "");
        registerMember(&luaSettings, "");
    }
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<bool> fullShading{"fullShading", false, this};
    KXCType<bool> illumination{"illumination", false, this};
    KXCType<bool> indirectIllumination{"indirectIllumination", false, this};
    KXCType<bool> rnm{"rnm", false, this};
    KXCType<bool> lua{"lua", false, this};
    RNMSettings rnmSettings;
    LuaSettings luaSettings;
    KXCTypedVector<std::string> customPasses{"customPasses", this};
    KXCTypedComplexVector<LightPassEntry> lightPass{"lightPass", this};
};

using VertexBakeComponents = KXCComplexTypeInstantiator<VertexBakeComponentsBase>;

// The nested records are found under "VertexBakeSamplingOptions" and
// "VertexBakeComponents".
class VertexBakeSettingsBase : public KXCComplexType {
public:
    VertexBakeSettingsBase() : KXCComplexType("VertexBakeSettings") {
        registerMember(&vertexBakeSamplingOptions, "");
        registerMember(&vertexBakeComponents, "");
    }
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCEnum<NormalDirectionType> normalDirection{"normalDirection", NormalDirectionFront, this};
    KXCType<bool> shadows{"shadows", false, this};
    KXCType<bool> orthoRefl{"orthoRefl", true, this};
    KXCType<bool> viewDependent{"viewDependent", false, this};
    KXCType<bool> alpha{"alpha", true, this};
    // Moves each vertex sample towards the centre of its polygon.
    KXCType<float> vertexBias{"vertexBias", 0.001f, this};
    KXCType<bool> saveToColorSet{"saveToColorSet", true, this};
    KXCType<bool> overwriteColorSet{"overwriteColorSet", true, this};
    KXCType<std::string> colorSet{"colorSet", "", this};
    KXCType<bool> saveToFile{"saveToFile", false, this};
    KXCType<std::string> directory{"directory", "", this};
    KXCType<std::string> fileName{"fileName", "", this};
    KXCType<bool> filter{"filter", false, this};
    KXCType<float> filterSize{"filterSize", 0.05f, this};
    KXCType<float> filterShape{"filterShape", 1.1f, this};
    // Degrees.
    KXCType<float> filterNormalDev{"filterNormalDev", 6.0f, this};
    KXCType<bool> clamp{"clamp", false, this};
    KXCType<Color> colorMin{"colorMin", Color(0.0f, 0.0f, 0.0f, 0.0f), this};
    KXCType<Color> colorMax{"colorMax", Color(1.0f, 1.0f, 1.0f, 1.0f), this};
    KXCType<float> rgbScale{"rgbScale", 1.0f, this};
    // Deliberately 0, unlike the texture bake's 1.
    KXCType<float> alphaScale{"alphaScale", 0.0f, this};
    KXCType<int> useBlending{"useBlending", 1, this};
    // Blend modes, interpreted by the vertex-bake command when it writes colour sets.
    KXCType<int> rgbBlend{"rgbBlend", 0, this};
    KXCType<int> alphaBlend{"alphaBlend", 0, this};
    KXCType<bool> normalizeValues{"normalizeValues", false, this};
    KXCType<Color> bgColor{"bgColor", Color(0.0f, 0.0f, 0.0f, 0.0f), this};
    VertexBakeSamplingOptions vertexBakeSamplingOptions;
    VertexBakeComponents vertexBakeComponents;
    KXCTypedVector<std::string> targetSurfaces{"targetSurfaces", this};
};

using VertexBakeSettings = KXCComplexTypeInstantiator<VertexBakeSettingsBase>;

} // namespace kx

// Automatic UV packing of surface-transfer textures and targets, and the
// remapping of an output layer's values into a new range.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"

namespace kx {

enum UVPackAlignType : int { UVPackAlignKeep = 0, UVPackAlignTexelLowerLeft = 1, UVPackAlignTexelCenter = 2 };

template <>
struct EnumNames<UVPackAlignType> {
    static constexpr const char* typeName = "UVPackAlignType";
    static constexpr EnumEntry entries[] = {{"Keep", 0}, {"TexelLowerLeft", 1}, {"TexelCenter", 2}};
};

// 0 has no name.
enum UVPackAlgorithmType : int { UVPackAlgorithmBlock = 1, UVPackAlgorithmTexel = 2 };

template <>
struct EnumNames<UVPackAlgorithmType> {
    static constexpr const char* typeName = "UVPackAlgorithmType";
    static constexpr EnumEntry entries[] = {{"Block", 1}, {"Texel", 2}};
};

enum UVPackSizeType : int { UVPackSizeRatio = 0, UVPackSizeResolution = 1 };

template <>
struct EnumNames<UVPackSizeType> {
    static constexpr const char* typeName = "UVPackSizeType";
    static constexpr EnumEntry entries[] = {{"Ratio", 0}, {"Resolution", 1}};
};

// Packing options of one output texture. Shares its type name with the
// target-level class: each is nested as "UVPackSettings" in its owner.
class UVPackTextureSettingsBase : public KXCComplexType {
public:
    UVPackTextureSettingsBase() : KXCComplexType("UVPackSettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<bool> enabled{"enabled", false, this};
    KXCType<Vec2<int>> resolution{"resolution", Vec2<int>(1024, 1024), this};
    KXCType<float> ratio{"ratio", 1.0f, this};
    KXCType<int> padding{"padding", 0, this};
    KXCType<int> alignment{"alignment", 1, this};
    KXCEnum<UVPackAlignType> alignShape{"alignShape", UVPackAlignTexelCenter, this};
    KXCEnum<UVPackAlgorithmType> type{"type", UVPackAlgorithmTexel, this};
    KXCType<bool> spatial{"spatial", true, this};
};

using UVPackTextureSettings = KXCComplexTypeInstantiator<UVPackTextureSettingsBase>;

// Packing options of one target surface.
class UVPackTargetSettingsBase : public KXCComplexType {
public:
    UVPackTargetSettingsBase() : KXCComplexType("UVPackSettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<float> ratioScale{"ratioScale", 1.0f, this};
    KXCType<Vec2<int>> resolution{"resolution", Vec2<int>(0, 0), this};
    KXCEnum<UVPackSizeType> type{"type", UVPackSizeRatio, this};
};

using UVPackTargetSettings = KXCComplexTypeInstantiator<UVPackTargetSettingsBase>;

// One remap of the output layer named `layer` into [newRangeMin, newRangeMax].
class RangeRemapSettingsBase : public KXCComplexType {
public:
    RangeRemapSettingsBase() : KXCComplexType("RangeRemapSettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<std::string> layer{"layer", "", this};
    KXCType<bool> remapRGB{"remapRGB", true, this};
    KXCType<bool> remapAlpha{"remapAlpha", true, this};
    KXCType<float> newRangeMin{"newRangeMin", 0.0f, this};
    KXCType<float> newRangeMax{"newRangeMax", 1.0f, this};
};

using RangeRemapSettings = KXCComplexTypeInstantiator<RangeRemapSettingsBase>;

} // namespace kx

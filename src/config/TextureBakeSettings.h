// Settings of one texture bake: outputs, post-processing of the baked
// images, which side and UV range is baked, the baked components and the
// bake targets. Also the side-of-surface enum the vertex bake shares.
#pragma once

#include "config/BakeComponentSettings.h"
#include "config/FrameSettings.h"
#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"
#include "config/KXCTypeVector.h"

namespace kx {

enum NormalDirectionType : int { NormalDirectionFront = 0, NormalDirectionBack = 1, NormalDirectionCamera = 2 };

template <>
struct EnumNames<NormalDirectionType> {
    static constexpr const char* typeName = "NormalDirectionType";
    static constexpr EnumEntry entries[] = {{"Front", 0}, {"Back", 1}, {"Camera", 2}};
};

enum WindingOrder : int { WindingClockwise = 0, WindingCounterClockwise = 1 };

template <>
struct EnumNames<WindingOrder> {
    static constexpr const char* typeName = "WindingOrder";
    static constexpr EnumEntry entries[] = {{"Clockwise", 0}, {"CounterClockwise", 1}};
};

enum UVRangeType : int { UVRangeDefault = 0, UVRangeEntire = 1, UVRangeSpecified = 2 };

template <>
struct EnumNames<UVRangeType> {
    static constexpr const char* typeName = "UVRangeType";
    static constexpr EnumEntry entries[] = {{"Default", 0}, {"Entire", 1}, {"Specified", 2}};
};

// The nested records are found under their type names, "Normalize" and
// "RenderComponents".
class TextureBakeSettingsBase : public KXCComplexType {
public:
    TextureBakeSettingsBase() : KXCComplexType("TextureBakeSettings") {
        registerMember(&renderComponents, "");
        registerMember(&normalize, "");
    }
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<bool> useRenderView{"useRenderView", false, this};
    KXCType<bool> saveToFile{"saveToFile", true, this};
    KXCType<bool> saveToRenderView{"saveToRenderView", false, this};
    KXCType<bool> conservativeRasterization{"conservativeRasterization", false, this};
    KXCType<std::string> directory{"directory", "", this};
    KXCType<std::string> fileName{"fileName", "", this};
    KXCEnum<ImageFormatType> imageFormat{"imageFormat", ImageFormatTGA, this};
    // Texels grown into the empty texels around the baked ones; 0 is off.
    KXCType<int> edgeDilation{"edgeDilation", 5, this};
    KXCType<bool> bilinearFilter{"bilinearFilter", true, this};
    // Colour of the empty texels and constant colour of the bake environment.
    KXCType<Color> bgColor{"bgColor", Color(0.0f, 0.0f, 0.0f, 0.0f), this};
    KXCEnum<NormalDirectionType> normalDirection{"normalDirection", NormalDirectionFront, this};
    KXCType<bool> shadows{"shadows", false, this};
    KXCType<bool> orthoRefl{"orthoRefl", true, this};
    KXCType<bool> viewDependent{"viewDependent", false, this};
    KXCType<bool> alpha{"alpha", false, this};
    KXCType<float> edgeBias{"edgeBias", 0.0f, this};
    KXCEnum<WindingOrder> windingOrder{"windingOrder", WindingCounterClockwise, this};
    KXCType<bool> visualize{"visualize", false, this};
    KXCType<bool> clamp{"clamp", false, this};
    KXCType<Color> colorMin{"colorMin", Color(0.0f, 0.0f, 0.0f, 0.0f), this};
    KXCType<Color> colorMax{"colorMax", Color(1.0f, 1.0f, 1.0f, 1.0f), this};
    KXCType<float> rgbScale{"rgbScale", 1.0f, this};
    KXCType<float> alphaScale{"alphaScale", 1.0f, this};
    KXCType<std::string> uvSet{"uvSet", "", this};
    KXCType<std::string> tangentUvSet{"tangentUvSet", "", this};
    KXCEnum<UVRangeType> uvRange{"uvRange", UVRangeDefault, this};
    // The rectangle baked when uvRange is Specified.
    KXCType<float> uMin{"uMin", 0.0f, this};
    KXCType<float> vMin{"vMin", 0.0f, this};
    KXCType<float> uMax{"uMax", 1.0f, this};
    KXCType<float> vMax{"vMax", 1.0f, this};
    Normalization normalize;
    RenderComponents renderComponents;
    // Carried and copied only: the bakes take their targets from the
    // surface-transfer settings.
    KXCTypedComplexVector<BakeTextureTarget> targets{"targets", this};
};

using TextureBakeSettings = KXCComplexTypeInstantiator<TextureBakeSettingsBase>;

} // namespace kx

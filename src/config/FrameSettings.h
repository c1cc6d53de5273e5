// Settings of the image one render or bake produces: resolution, tiles,
// camera, render region, output format and channels, gamma, output colour
// correction, message verbosity and render threads.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"
#include "config/OutputSettings.h"
#include "core/Region.h"

namespace kx {

enum TileSchemeType : int {
    TileSchemeHilbert = 0,
    TileSchemeLeftToRight = 1,
    TileSchemeConcentric = 2,
    TileSchemeRandom = 3,
};

template <>
struct EnumNames<TileSchemeType> {
    static constexpr const char* typeName = "TileSchemeType";
    static constexpr EnumEntry entries[] = {
        {"Hilbert", 0}, {"LeftToRight", 1}, {"Concentric", 2}, {"Random", 3}};
};

enum RenderType : int {
    RenderTypeRender = 0,
    RenderTypeTextureBake = 1,
    RenderTypeVertexBake = 2,
    RenderTypeSurfaceTransfer = 3,
    RenderTypeVertexTransfer = 4,
    RenderTypePointCloudBake = 5,
};

template <>
struct EnumNames<RenderType> {
    static constexpr const char* typeName = "RenderType";
    static constexpr EnumEntry entries[] = {{"Render", 0},          {"TextureBake", 1},
                                            {"VertexBake", 2},      {"SurfaceTransfer", 3},
                                            {"VertexTransfer", 4},  {"PointCloudBake", 5}};
};

enum ImageFormatType : int {
    ImageFormatTGA = 0,
    ImageFormatPPM = 1,
    ImageFormatEXR = 2,
    ImageFormatTIFF8 = 3,
    ImageFormatTIFF16 = 4,
    ImageFormatTIFF32 = 5,
    ImageFormatIFF = 6,
    ImageFormatEXRMultiLayer = 7,
};

template <>
struct EnumNames<ImageFormatType> {
    static constexpr const char* typeName = "ImageFormatType";
    static constexpr EnumEntry entries[] = {{"TGA", 0},    {"PPM", 1},    {"EXR", 2},
                                            {"TIFF8", 3},  {"TIFF16", 4}, {"TIFF32", 5},
                                            {"IFF", 6},    {"EXRMultiLayer", 7}};
};

class FrameSettingsBase : public KXCComplexType {
public:
    // The nested settings are built in their places but register last,
    // under their type names.
    FrameSettingsBase() : KXCComplexType("FrameSettings") {
        registerMember(&outputVerbosity, "");
        registerMember(&outputCorrection, "");
    }
    [[nodiscard]] HelpMap helpTexts() const override;

    // The pixel rectangle to render: the region corners when `regionRender`
    // is on, otherwise the whole image. Lower corner inclusive, upper
    // exclusive, not clipped to the resolution; invalid when a lower
    // coordinate exceeds the upper one.
    [[nodiscard]] Region getRenderRegion() const;

    KXCType<Vec2<int>> resolution{"resolution", Vec2<int>(640, 480), this};
    KXCType<Vec2<int>> tileSize{"tileSize", Vec2<int>(32, 32), this};
    KXCEnum<TileSchemeType> tileScheme{"tileScheme", TileSchemeHilbert, this};
    KXCType<std::string> cameraName{"cameraName", "persp", this};
    KXCType<bool> regionRender{"regionRender", false, this};
    KXCType<Vec2<int>> regionLowerLeft{"regionLowerLeft", Vec2<int>(0, 0), this};
    KXCType<Vec2<int>> regionTopRight{"regionTopRight", Vec2<int>(640, 480), this};
    KXCEnum<RenderType> renderType{"renderType", RenderTypeRender, this};
    KXCEnum<ImageFormatType> imageFormat{"imageFormat", ImageFormatTGA, this};
    KXCType<bool> alphaChannel{"alphaChannel", true, this};
    KXCType<bool> depthChannel{"depthChannel", true, this};
    KXCType<bool> motionChannel{"motionChannel", false, this};
    KXCType<bool> premultiply{"premultiply", true, this};
    KXCType<float> premultiplyThreshold{"premultiplyThreshold", 0.0f, this};
    KXCType<float> inputGamma{"inputGamma", 1.0f, this};
    ColorCorrectionSettings outputCorrection;
    KXCType<bool> dither{"dither", true, this};
    OutputVerbosity outputVerbosity;
    KXCType<bool> autoThreads{"autoThreads", true, this};
    KXCType<unsigned> autoThreadsSubtract{"autoThreadsSubtract", 0u, this};
    KXCType<unsigned> renderThreads{"renderThreads", 2u, this};
};

using FrameSettings = KXCComplexTypeInstantiator<FrameSettingsBase>;

} // namespace kx

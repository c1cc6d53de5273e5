// Surface transfer: the look of source surfaces baked onto target surfaces.
// A transfer lists its output textures, each texture its target surfaces,
// each target the names of its source and envelope surfaces.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"
#include "config/KXCTypeVector.h"
#include "config/UVPackSettings.h"

namespace kx {

enum SurfTransSelectionMode : int {
    SurfTransSelectDistance = 0,
    SurfTransSelectNormal = 1,
    SurfTransSelectFlippedNormal = 2,
};

// An explicit specialisation must be declared before anything instantiates EnumNames for this
// enum, so it stays directly below the enum and above the settings class that uses it.
template <>
struct EnumNames<SurfTransSelectionMode> {
    static constexpr const char* typeName = "SurfTransSelectionMode";
    static constexpr EnumEntry entries[] = {{"Distance", 0}, {"Normal", 1}, {"FlippedNormal", 2}};
};

enum SurfTransMismatchMode : int { SurfTransMismatchBackground = 0, SurfTransMismatchTarget = 1 };

template <>
struct EnumNames<SurfTransMismatchMode> {
    static constexpr const char* typeName = "SurfTransMismatchMode";
    static constexpr EnumEntry entries[] = {{"Background", 0}, {"Target", 1}};
};

// These values are repeated as plain numbers in the name table below, so renumbering or inserting
// an enumerator means editing both; the compiler does not compare them.
enum SurfTransEnvelopeMode : int {
    SurfTransEnvelopeClosest = 0,
    SurfTransEnvelopeInsideOnly = 1,
    SurfTransEnvelopeOutsideOnly = 2,
    SurfTransEnvelopeInsideFirst = 3,
    SurfTransEnvelopeOutsideFirst = 4,
};

template <>
struct EnumNames<SurfTransEnvelopeMode> {
    static constexpr const char* typeName = "SurfTransEnvelopeMode";
    static constexpr EnumEntry entries[] = {
        {"Closest", 0}, {"InsideOnly", 1}, {"OutsideOnly", 2}, {"InsideFirst", 3}, {"OutsideFirst", 4}};
};

// Do not convert to CoordSystemType through int: TransferWorldSpace is 1, which there means
// CoordSystemObjectSpace, and TransferObjectSpace is 0, which there means CoordSystemTangentSpace.
enum TransferCoordSystemType : int { TransferObjectSpace = 0, TransferWorldSpace = 1 };

template <>
struct EnumNames<TransferCoordSystemType> {
    static constexpr const char* typeName = "TransferCoordSystemType";
    static constexpr EnumEntry entries[] = {{"ObjectSpace", 0}, {"WorldSpace", 1}};
};

// Same names as TransferCoordSystemType, other values.
enum CoordSystemType : int {
    CoordSystemTangentSpace = 0,
    CoordSystemObjectSpace = 1,
    CoordSystemWorldSpace = 2,
    CoordSystemCameraSpace = 3,
};

template <>
struct EnumNames<CoordSystemType> {
    static constexpr const char* typeName = "CoordSystemType";
    static constexpr EnumEntry entries[] = {
        {"TangentSpace", 0}, {"ObjectSpace", 1}, {"WorldSpace", 2}, {"CameraSpace", 3}};
};

// The values are exclusive choices, not bits to be combined: 3 is the exchange of red and green,
// not InvertRed (1) together with InvertGreen (2). Inverting both channels cannot be expressed.
enum NormalMapFlipChannelType : int {
    NormalMapFlipDefault = 0,
    NormalMapFlipInvertRed = 1,
    NormalMapFlipInvertGreen = 2,
    NormalMapFlipRedGreen = 3,
};

template <>
struct EnumNames<NormalMapFlipChannelType> {
    static constexpr const char* typeName = "NormalMapFlipChannelType";
    static constexpr EnumEntry entries[] = {
        {"Default", 0}, {"InvertRed", 1}, {"InvertGreen", 2}, {"FlipRedGreen", 3}};
};

// One target surface of an output texture. Its nested UV-packing record is
// found under "UVPackSettings" and has no help text here.
class SurfaceTransferTargetBase : public KXCComplexType {
public:
    // The nested record is not given this in an initialiser as the other members are, so it is
    // attached here. The body runs after all members are constructed, so the pointer refers to a
    // finished object.
    SurfaceTransferTargetBase() : KXCComplexType("SurfaceTransferTarget") { registerMember(&uvPackSettings, ""); }
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<std::string> target{"target", "", this};
    KXCTypedVector<std::string> sourceSurfaces{"sourceSurfaces", this};
    KXCTypedVector<std::string> envelopeSurfaces{"envelopeSurfaces", this};
    // The switch, not an empty string, decides whether UVSetOverride counts; the string keeps its
    // value while the switch is off.
    KXCType<bool> hasUVSetOverride{"hasUVSetOverride", false, this};
    KXCType<std::string> UVSetOverride{"UVSetOverride", "", this};
    // A scale of 1 and an offset of 0 are the neutral pair: a coordinate of 0.25 stays 0.25 * 1 +
    // 0 = 0.25.
    KXCType<Vec2<float>> UVScale{"UVScale", Vec2<float>(1.0f, 1.0f), this};
    KXCType<Vec2<float>> UVBias{"UVBias", Vec2<float>(0.0f, 0.0f), this};
    KXCComplexTypeInstantiator<UVPackTargetSettingsBase> uvPackSettings;
    // Meant to be unique among shapes, but this record does not check it, and the default is empty
    // for every new target.
    KXCType<std::string> name{"name", "", this};
};

using SurfaceTransferTarget = KXCComplexTypeInstantiator<SurfaceTransferTargetBase>;

// One output texture of a transfer; its nested UV-packing record is found
// under "UVPackSettings".
class SurfaceTransferTextureBase : public KXCComplexType {
public:
    // Attached by hand for the same reason as in SurfaceTransferTargetBase.
    SurfaceTransferTextureBase() : KXCComplexType("SurfaceTransferTexture") { registerMember(&uvPackSettings, ""); }
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<std::string> textureName{"textureName", "", this};
    KXCType<bool> hasResolutionOverride{"hasResolutionOverride", false, this};
    // The default (0, 0) is a placeholder, not a usable image size, so set a real one when
    // switching hasResolutionOverride on, and test that switch before reading this.
    KXCType<Vec2<int>> resolutionOverride{"resolutionOverride", Vec2<int>(0, 0), this};
    KXCComplexTypeInstantiator<UVPackTextureSettingsBase> uvPackSettings;
    KXCTypedComplexVector<SurfaceTransferTarget> targetSurfaces{"targetSurfaces", this};
};

using SurfaceTransferTexture = KXCComplexTypeInstantiator<SurfaceTransferTextureBase>;

// Top of the nesting: targets holds textures, and each texture's targetSurfaces holds the
// surfaces. The classes are declared from the innermost outwards because each list names its
// element type, which must be known by then.
class SurfaceTransferSettingsBase : public KXCComplexType {
public:
    SurfaceTransferSettingsBase() : KXCComplexType("SurfaceTransferSettings") {}
    [[nodiscard]] HelpMap helpTexts() const override;

    KXCType<float> frontRange{"frontRange", 100.0f, this};
    KXCType<float> backRange{"backRange", 100.0f, this};
    KXCType<float> frontBias{"frontBias", 0.0f, this};
    KXCType<float> backBias{"backBias", 0.0f, this};
    KXCEnum<SurfTransSelectionMode> selectionMode{"selectionMode", SurfTransSelectDistance, this};
    // The default is Target, value 1, not the first entry of the enum, so a zeroed value would
    // mean Background instead.
    KXCEnum<SurfTransMismatchMode> mismatchMode{"mismatchMode", SurfTransMismatchTarget, this};
    // Meaningful while usingEnvelopes is true; Closest is merely the value it holds until then.
    KXCEnum<SurfTransEnvelopeMode> envelopeMode{"envelopeMode", SurfTransEnvelopeClosest, this};
    KXCType<bool> usingEnvelopes{"usingEnvelopes", false, this};
    KXCType<bool> ignoreInconsistentNormals{"ignoreInconsistentNormals", true, this};
    // Defaults to WorldSpace, value 1. This is the space of the search, independent of
    // normalsCoordSys, which sets the space of generated normal maps.
    KXCEnum<TransferCoordSystemType> transferSpace{"transferSpace", TransferWorldSpace, this};
    KXCType<bool> considerTransparency{"considerTransparency", false, this};
    // Read together with considerTransparency, which is off by default; a lower threshold makes
    // the sampling more accurate.
    KXCType<float> transparencyThreshold{"transparencyThreshold", 0.001f, this};
    KXCEnum<CoordSystemType> normalsCoordSys{"normalsCoordSys", CoordSystemTangentSpace, this};
    KXCEnum<NormalMapFlipChannelType> normalsFlipChannel{"normalsFlipChannel", NormalMapFlipDefault, this};
    KXCType<bool> normalsUseFaceTangents{"normalsUseFaceTangents", false, this};
    KXCType<bool> normalsUseBump{"normalsUseBump", false, this};
    KXCType<bool> stencilBake{"stencilBake", false, this};
    KXCType<bool> displacementAlpha{"displacementAlpha", false, this};
    KXCTypedComplexVector<RangeRemapSettings> rangeRemapLayers{"rangeRemapLayers", this};
    // One entry for each output texture, not for each surface: three surfaces baked into one
    // texture are one entry here with three in its targetSurfaces.
    KXCTypedComplexVector<SurfaceTransferTexture> targets{"targets", this};
};

using SurfaceTransferSettings = KXCComplexTypeInstantiator<SurfaceTransferSettingsBase>;

} // namespace kx

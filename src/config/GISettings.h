// Settings of global illumination: the integrators per ray kind, material
// adjustments, the photon maps, final gather, the path tracer and Monte
// Carlo gathering. The GI handler derives from the GISettings instantiator
// and adjusts its own copy before the first GI prepass.
#pragma once

#include "config/KXCComplexTypeInstantiator.h"
#include "config/KXCEnum.h"
#include "config/KXCType.h"

namespace kx {

// One type serves both the primary and the secondary integrator, although the two do not accept
// the same choices.
enum LightIntegratorType : int {
    // As the secondary solution this leaves direct light only.
    LightIntegratorNone = 0,
    LightIntegratorGlobalPhotonMap = 1,
    LightIntegratorDynamicPhotonMap = 2,
    LightIntegratorPathTracer = 3,
    // Meant for the primary solution; the help text rules it out as the secondary one.
    LightIntegratorFinalGather = 4,
    LightIntegratorMonteCarlo = 5
};

// Names and numbers are paired by hand, so a new integrator needs an entry here with the same
// value as its enumerator.
template <>
struct EnumNames<LightIntegratorType> {
    static constexpr const char* typeName = "LightIntegratorType";
    static constexpr EnumEntry entries[] = {{"None", 0},       {"GlobalPhotonMap", 1}, {"DynamicPhotonMap", 2},
                                            {"PathTracer", 3}, {"FinalGather", 4},     {"MonteCarlo", 5}};
};

// Component limits each color channel on its own, which can shift the hue; Intensity limits the
// overall strength and keeps the hue.
enum ClampMaterials : int { ClampMaterialsNone = 0, ClampMaterialsComponent = 1, ClampMaterialsIntensity = 2 };

template <>
struct EnumNames<ClampMaterials> {
    static constexpr const char* typeName = "ClampMaterials";
    static constexpr EnumEntry entries[] = {{"None", 0}, {"Component", 1}, {"Intensity", 2}};
};

// Shared by the three photon maps, final gather and the path tracer cache; each has its own mode,
// starting at Off, and its own file name.
enum UseMapFileMode : int {
    UseMapFileOff = 0,
    UseMapFileOverwrite = 1,
    UseMapFileReuse = 2,
    UseMapFileReuseAndAppend = 3,
    UseMapFilePrecalcForAnimation = 4
};

template <>
struct EnumNames<UseMapFileMode> {
    static constexpr const char* typeName = "UseMapFileMode";
    static constexpr EnumEntry entries[] = {
        {"Off", 0}, {"Overwrite", 1}, {"Reuse", 2}, {"ReuseAndAppend", 3}, {"PrecalcForAnimation", 4}};
};

// The choice decides which other options count: globalPhotonMapGridCells belongs to Grid,
// globalPhotonMapPrecalcIrradiance to Standard.
enum PhotonMapType : int { PhotonMapGrid = 0, PhotonMapStandard = 1 };

template <>
struct EnumNames<PhotonMapType> {
    static constexpr const char* typeName = "PhotonMapType";
    static constexpr EnumEntry entries[] = {{"Grid", 0}, {"Standard", 1}};
};

// Off means final gather without a cache, not that final gather itself is disabled.
enum FinalGatherCacheType : int {
    FinalGatherCacheOff = 0,
    FinalGatherCacheIrradiance = 1,
    FinalGatherCacheRadianceSH = 2
};

template <>
struct EnumNames<FinalGatherCacheType> {
    static constexpr const char* typeName = "FinalGatherCacheType";
    static constexpr EnumEntry entries[] = {{"Off", 0}, {"Irradiance", 1}, {"RadianceSH", 2}};
};

// Used for lookups in the path tracer cache, together with ptFilterSize.
enum PathTracerFilterType : int {
    PathTracerFilterNone = 0,
    PathTracerFilterBox = 1,
    PathTracerFilterTriangle = 2,
    PathTracerFilterGauss = 3
};

template <>
struct EnumNames<PathTracerFilterType> {
    static constexpr const char* typeName = "PathTracerFilterType";
    static constexpr EnumEntry entries[] = {{"None", 0}, {"Box", 1}, {"Triangle", 2}, {"Gauss", 3}};
};

// Members are constructed in the order they are declared, after the base class, so each can be
// handed the owner pointer. The groups follow the integrators, and a group matters only when its
// solution is in use. Code uses the class through the GISettings alias below.
class GISettingsBase : public KXCComplexType {
public:
    // The type name is the alias without "Base", not the name of this class.
    GISettingsBase() : KXCComplexType("GISettings") {}
    // Documents every member.
    [[nodiscard]] HelpMap helpTexts() const override;

    // General.
    KXCType<bool> enableGI{"enableGI", false, this};
    // Caustics come from their own photon map, configured by the causticsPhotonMap settings below.
    KXCType<bool> enableCaustics{"enableCaustics", false, this};
    // The defaults pair final gather here with the path tracer as secondary solution, so the fg
    // and pt groups are the ones that matter first once GI is enabled.
    KXCEnum<LightIntegratorType> primaryIntegrator{"primaryIntegrator", LightIntegratorFinalGather, this};
    KXCEnum<LightIntegratorType> secondaryIntegrator{"secondaryIntegrator", LightIntegratorPathTracer, this};
    // Per ray kind: 0 selects the primary solution, any other value the secondary.
    KXCType<int> eyeRayIntegrator{"eyeRayIntegrator", 0, this};
    KXCType<int> refrRayIntegrator{"refrRayIntegrator", 0, this};
    KXCType<int> reflRayIntegrator{"reflRayIntegrator", 0, this};
    KXCType<int> glossyRayIntegrator{"glossyRayIntegrator", 0, this};
    // The host's current time.
    KXCType<float> frame{"frame", 1.0f, this};
    KXCType<bool> renderGIPrepassOnly{"renderGIPrepassOnly", false, this};
    // The progressive prepass climbs from this rate to prepassMaxSampleRate, by default from -4 to
    // 0, so the minimum should not exceed the maximum.
    KXCType<int> prepassMinSampleRate{"prepassMinSampleRate", -4, this};
    KXCType<int> prepassMaxSampleRate{"prepassMaxSampleRate", 0, this};
    // On by default, so non-diffuse materials receive no GI until this is cleared.
    KXCType<bool> ignoreNonDiffuse{"ignoreNonDiffuse", true, this};
    // A plain factor: 1.0 leaves the primary contribution as computed and 0 removes it.
    KXCType<float> primaryIntensity{"primaryIntensity", 1.0f, this};
    KXCType<float> primarySaturation{"primarySaturation", 1.0f, this};
    KXCType<float> secondaryIntensity{"secondaryIntensity", 1.0f, this};
    KXCType<float> secondarySaturation{"secondarySaturation", 1.0f, this};
    KXCType<float> causticsIntensity{"causticsIntensity", 1.0f, this};
    KXCType<float> causticsSaturation{"causticsSaturation", 1.0f, this};
    KXCType<float> diffuseBoost{"diffuseBoost", 1.0f, this};
    // Limited to GI by its description, whereas emissiveScale is described as acting on material
    // emission in general.
    KXCType<float> specularScale{"specularScale", 1.0f, this};
    KXCType<float> emissiveScale{"emissiveScale", 1.0f, this};
    KXCEnum<ClampMaterials> clampMaterials{"clampMaterials", ClampMaterialsNone, this};

    // Caustics photon map. The GI handler derives the photon count from the
    // accuracy (hundreds of photons); it must clamp the product to
    // [0, INT_MAX], NaN giving 0, before converting it to an integer.
    KXCType<float> causticsPhotonMapAccuracy{"causticsPhotonMapAccuracy", 1.0f, this};
    // Follows from the accuracy: 1.0 gives the 100 set here, and 2.5 gives 250. Change the
    // accuracy, not this value, to get a different count through the GI handler.
    KXCType<int> causticsPhotonMapPhotons{"causticsPhotonMapPhotons", 100, this};
    KXCType<float> causticsPhotonMapRadius{"causticsPhotonMapRadius", 0.0f, this};
    KXCType<float> causticsPhotonMapFilterKernel{"causticsPhotonMapFilterKernel", 1.0f, this};
    KXCEnum<UseMapFileMode> causticsPhotonMapUseFile{"causticsPhotonMapUseFile", UseMapFileOff, this};
    KXCType<std::string> causticsPhotonMapFile{"causticsPhotonMapFile", "", this};
    KXCType<bool> causticsPhotonMapVisualize{"causticsPhotonMapVisualize", false, this};
    KXCType<int> causticsPhotonMapMaxDepth{"causticsPhotonMapMaxDepth", 5, this};

    // Global photon map. The GI handler derives the photon count from the
    // accuracy (units of 300 photons).
    KXCEnum<PhotonMapType> globalPhotonMapAlgorithm{"globalPhotonMapAlgorithm", PhotonMapGrid, this};
    KXCType<float> globalPhotonMapAccuracy{"globalPhotonMapAccuracy", 1.0f, this};
    // Matches the default accuracy, 1.0 times 300; an accuracy of 0.5 gives 150.
    KXCType<int> globalPhotonMapPhotons{"globalPhotonMapPhotons", 300, this};
    KXCType<float> globalPhotonMapRadius{"globalPhotonMapRadius", 0.0f, this};
    KXCEnum<UseMapFileMode> globalPhotonMapUseFile{"globalPhotonMapUseFile", UseMapFileOff, this};
    KXCType<std::string> globalPhotonMapFile{"globalPhotonMapFile", "", this};
    KXCType<bool> globalPhotonMapVisualize{"globalPhotonMapVisualize", false, this};
    KXCType<int> globalPhotonMapMaxDepth{"globalPhotonMapMaxDepth", 5, this};
    // Used only with globalPhotonMapOverrideMinDepth; otherwise derived.
    KXCType<int> globalPhotonMapMinDepth{"globalPhotonMapMinDepth", 1, this};
    // While this is off, a value set in globalPhotonMapMinDepth is not used.
    KXCType<bool> globalPhotonMapOverrideMinDepth{"globalPhotonMapOverrideMinDepth", false, this};
    // Needs the Standard algorithm, so with the default Grid turning it on changes nothing.
    KXCType<bool> globalPhotonMapPrecalcIrradiance{"globalPhotonMapPrecalcIrradiance", false, this};
    // Counts only while globalPhotonMapPrecalcIrradiance is on, and so depends on the Standard
    // algorithm too.
    KXCType<int> globalPhotonMapPrecalcStep{"globalPhotonMapPrecalcStep", 4, this};
    // Unsigned, so a negative number converted to it becomes a very large cell count. Used with
    // the Grid algorithm only.
    KXCType<unsigned> globalPhotonMapGridCells{"globalPhotonMapGridCells", 100000u, this};
    // Matters only when the photon map is the secondary solution, which by default is the path
    // tracer.
    KXCType<bool> globalPhotonMapCacheDirectLight{"globalPhotonMapCacheDirectLight", true, this};

    // Dynamic photon map. The GI handler derives the photon count from the
    // accuracy (units of 300 photons).
    KXCType<Vec3<float>> dynamicPhotonMapPreviewLightDirection{"dynamicPhotonMapPreviewLightDirection",
                                                              Vec3<float>(1.0f, 1.0f, 1.0f), this};
    KXCType<int> dynamicPhotonMapTotalPhotons{"dynamicPhotonMapTotalPhotons", 400000, this};
    KXCType<float> dynamicPhotonMapAccuracy{"dynamicPhotonMapAccuracy", 1.0f, this};
    // Same rule as for the global map: an accuracy of 1.0 stands for 300 photons.
    KXCType<int> dynamicPhotonMapPhotons{"dynamicPhotonMapPhotons", 300, this};
    KXCType<float> dynamicPhotonMapRadius{"dynamicPhotonMapRadius", 0.0f, this};
    KXCEnum<UseMapFileMode> dynamicPhotonMapUseFile{"dynamicPhotonMapUseFile", UseMapFileOff, this};
    KXCType<std::string> dynamicPhotonMapFile{"dynamicPhotonMapFile", "", this};
    KXCType<int> dynamicPhotonMapMaxDepth{"dynamicPhotonMapMaxDepth", 5, this};
    KXCType<int> dynamicPhotonMapMinDepth{"dynamicPhotonMapMinDepth", 0, this};
    KXCType<int> dynamicPhotonMapSHBands{"dynamicPhotonMapSHBands", 4, this};
    KXCType<int> dynamicPhotonMapSHGatherCells{"dynamicPhotonMapSHGatherCells", 100, this};
    // Signed, unlike globalPhotonMapGridCells.
    KXCType<int> dynamicPhotonMapGridCells{"dynamicPhotonMapGridCells", 100000, this};

    // Final gather.
    KXCEnum<FinalGatherCacheType> fgUseCache{"fgUseCache", FinalGatherCacheIrradiance, this};
    KXCType<unsigned> fgRays{"fgRays", 300u, this};
    // Counts indirect bounces, so the default of 1 gathers a single one.
    KXCType<unsigned> fgDepth{"fgDepth", 1u, this};
    KXCType<bool> fgPreview{"fgPreview", true, this};
    // Brings in the older controls, which the help texts mark as legacy: fgAccuracy, fgSmooth and
    // fgDisableMinRadius.
    KXCType<bool> fgUseLegacy{"fgUseLegacy", false, this};
    KXCType<int> fgInterpolationPoints{"fgInterpolationPoints", 15, this};
    // An upper limit on the color difference between points blended together: lowering it rejects
    // more points and keeps more contrast.
    KXCType<float> fgContrastThreshold{"fgContrastThreshold", 0.1f, this};
    // A count stored as a float; readers truncate it toward zero.
    KXCType<float> fgEstimatePoints{"fgEstimatePoints", 15.0f, this};
    // Also an upper limit, here on how far the normals of blended points may differ.
    KXCType<float> fgNormalThreshold{"fgNormalThreshold", 0.2f, this};
    KXCType<float> fgGradientThreshold{"fgGradientThreshold", 0.5f, this};
    KXCType<bool> fgCheckVisibility{"fgCheckVisibility", false, this};
    // Number of bounces that get the visibility check; relevant only with fgCheckVisibility on.
    KXCType<int> fgCheckVisibilityDepth{"fgCheckVisibilityDepth", 1, this};
    KXCType<float> fgAccuracy{"fgAccuracy", 1.0f, this};
    KXCType<float> fgSmooth{"fgSmooth", 1.0f, this};
    KXCType<bool> fgDisableMinRadius{"fgDisableMinRadius", false, this};
    KXCEnum<UseMapFileMode> fgUseFile{"fgUseFile", UseMapFileOff, this};
    // Base name; the irradiance cache appends ".irradiance".
    KXCType<std::string> fgFile{"fgFile", "", this};
    KXCType<bool> fgVisualize{"fgVisualize", false, this};
    // 0 or less: the diagonal of the scene's bounding box.
    KXCType<float> fgMaxRayLength{"fgMaxRayLength", 0.0f, this};
    KXCType<bool> fgClampRadiance{"fgClampRadiance", false, this};
    // Enables the reduction that fgLightLeakRadius confines to the neighbourhood of a sample
    // point.
    KXCType<bool> fgLightLeakReduction{"fgLightLeakReduction", false, this};
    // 0 or less: derived from the secondary solution.
    KXCType<float> fgLightLeakRadius{"fgLightLeakRadius", 0.0f, this};
    // Concerns the secondary depths only, so direct light at the first depth is not affected.
    KXCType<bool> fgCacheDirectLight{"fgCacheDirectLight", false, this};
    // Attenuation runs from this distance to fgAttenuationStop, shaped by fgFalloffExponent, so
    // the start should not lie beyond the stop.
    KXCType<float> fgAttenuationStart{"fgAttenuationStart", 0.0f, this};
    KXCType<float> fgAttenuationStop{"fgAttenuationStop", 0.0f, this};
    KXCType<float> fgFalloffExponent{"fgFalloffExponent", 0.0f, this};
    // At the default of 0 ambient occlusion is not used in the lighting, so scale, distance and
    // contrast have no influence on it until this is raised.
    KXCType<float> fgAOInfluence{"fgAOInfluence", 0.0f, this};
    KXCType<float> fgAOScale{"fgAOScale", 1.0f, this};
    KXCType<float> fgAOMaxDistance{"fgAOMaxDistance", 0.0f, this};
    KXCType<float> fgAOContrast{"fgAOContrast", 1.0f, this};
    KXCType<bool> fgAOVisualize{"fgAOVisualize", false, this};

    // Path tracer.
    KXCType<bool> ptPreview{"ptPreview", true, this};
    // Paths per baked sample, whether that is a texel, a vertex or a point.
    KXCType<float> ptAccuracy{"ptAccuracy", 1.0f, this};
    // An average, not a limit: single paths can be shorter or longer than 5 bounces.
    KXCType<int> ptDepth{"ptDepth", 5, this};
    KXCType<float> ptPointSize{"ptPointSize", 0.0f, this};
    KXCType<float> ptNormalThreshold{"ptNormalThreshold", 0.707f, this};
    KXCType<bool> ptCheckVisibility{"ptCheckVisibility", false, this};
    KXCEnum<UseMapFileMode> ptUseFile{"ptUseFile", UseMapFileOff, this};
    KXCType<std::string> ptFile{"ptFile", "", this};
    KXCType<bool> ptVisualize{"ptVisualize", false, this};
    // The default Box filter works with the radius given by ptFilterSize.
    KXCEnum<PathTracerFilterType> ptFilterType{"ptFilterType", PathTracerFilterBox, this};
    // Lookup radius in point spacings; 0 sizes it automatically.
    KXCType<float> ptFilterSize{"ptFilterSize", 3.0f, this};
    KXCType<bool> ptDiffuseIllum{"ptDiffuseIllum", true, this};
    KXCType<bool> ptSpecularIllum{"ptSpecularIllum", true, this};
    KXCType<bool> ptTransmissiveIllum{"ptTransmissiveIllum", true, this};
    // Black by default, so places no path tracer ray has reached add no light.
    KXCType<_RGB<float>> ptDefaultColor{"ptDefaultColor", _RGB<float>(0.0f, 0.0f, 0.0f), this};
    // Applies only while the path tracer is the secondary solution, as it is by default.
    KXCType<bool> ptCacheDirectLight{"ptCacheDirectLight", true, this};
    // Caps the share of energy a shading point passes on, emission excluded. Below 1 the light
    // dies out along a path: at 0.95 at most about 0.77 is left after five bounces.
    KXCType<float> ptConservativeEnergyLimit{"ptConservativeEnergyLimit", 0.95f, this};
    // Spends work up front at the cache points to make later lookups faster.
    KXCType<bool> ptPrecalcIrradiance{"ptPrecalcIrradiance", true, this};

    // Monte Carlo.
    KXCType<int> mcRays{"mcRays", 16, this};
    // Counts indirect bounces, like fgDepth, but is signed and starts at 2.
    KXCType<int> mcDepth{"mcDepth", 2, this};
    KXCType<float> mcMaxRayLength{"mcMaxRayLength", 0.0f, this};
};

using GISettings = KXCComplexTypeInstantiator<GISettingsBase>;

} // namespace kx

/*
 * Holds the user-visible descriptions of the global illumination settings, grouped like the
 * members in the header: general options, the three photon maps, final gather, the path tracer and
 * Monte Carlo. Each row pairs a member's name string with its text, and nothing is computed from
 * the current values. The texts are also where many rules between settings are written down, such
 * as which options need a certain photon map algorithm or count only for the secondary solution.
 * Those rules are stated for the reader of the options and are not checked here.
 */
#include "config/GISettings.h"

namespace kx {

// Every key has to match, letter for letter, the name given to the member in the header, since the
// compiler cannot link the two. A new setting therefore needs a row here as well, best placed in
// the group that matches its position in the header. When the meaning of a value changes, such as
// 0 standing for an automatic size in ptFilterSize or for the scene diagonal in fgMaxRayLength,
// the text has to change with it.
KXCComplexType::HelpMap GISettingsBase::helpTexts() const {
    // The quoted texts (spelling and capitalisation included) are what users
    // see in the options UI; "???" and "Reserved" are kept as shipped.
    return {
        // General.
        {"enableGI", "Enable global illumination"},
        {"enableCaustics", "Enable caustics, computed with the caustics photon map"},
        {"primaryIntegrator",
         "GI solution of the primary GI contribution: None, GlobalPhotonMap, DynamicPhotonMap, PathTracer, "
         "FinalGather or MonteCarlo"},
        {"secondaryIntegrator",
         "GI solution of the secondary GI contribution. None means direct light only; FinalGather is not "
         "allowed here"},
        {"eyeRayIntegrator", "Set what GI solution to use for eye rays, 0 for primary, 1 for secondary"},
        {"refrRayIntegrator", "Set what GI solution to use for refraction rays, 0 for primary, 1 for secondary"},
        {"reflRayIntegrator", "Set what GI solution to use for reflection rays, 0 for primary, 1 for secondary"},
        {"glossyRayIntegrator", "Set what GI solution to use for glossy rays, 0 for primary, 1 for secondary"},
        {"frame", "???"},
        {"renderGIPrepassOnly", "Only run the GI prepasses to produce the GI map files, without rendering the image"},
        {"prepassMinSampleRate", "Initial sample rate of the progressive GI prepass"},
        {"prepassMaxSampleRate", "Maximum sample rate of the progressive GI prepass"},
        {"ignoreNonDiffuse", "If this is true, materials that are non diffuse won't get GI"},
        {"primaryIntensity", "Intensity factor of the primary GI contribution"},
        {"primarySaturation", "Saturation factor of the primary GI contribution"},
        {"secondaryIntensity", "Intensity factor of the secondary GI contribution"},
        {"secondarySaturation", "Saturation factor of the secondary GI contribution"},
        {"causticsIntensity", "Intensity factor of the caustics contribution"},
        {"causticsSaturation", "Saturation factor of the caustics contribution"},
        {"diffuseBoost", "A value larger than 1 will make light bounces off other surfaces stronger."},
        {"specularScale", "Factor on the specular color of every material for GI"},
        {"emissiveScale", "Factor on the emission of every material"},
        {"clampMaterials",
         "Clamp material colors for GI: None, Component (each color component) or Intensity (the intensity, "
         "keeping the hue)"},

        // Caustics photon map.
        {"causticsPhotonMapAccuracy", "Size of a caustics photon search, in hundreds of photons"},
        {"causticsPhotonMapPhotons", "Maximum number of photons considered in a caustics lookup"},
        {"causticsPhotonMapRadius", "Maximum search radius of a caustics lookup"},
        {"causticsPhotonMapFilterKernel", "Size of the filter kernel of the caustics photon map"},
        {"causticsPhotonMapUseFile", "File mode of the caustics photon map"},
        {"causticsPhotonMapFile", "File of the caustics photons"},
        {"causticsPhotonMapVisualize", "Vexa only."},
        {"causticsPhotonMapMaxDepth", "Maximum depth of caustics photons"},

        // Global photon map.
        {"globalPhotonMapAlgorithm", "Structure of the global photon map: Grid or Standard"},
        {"globalPhotonMapAccuracy", "Size of a GI photon search, in units of 300 photons"},
        {"globalPhotonMapPhotons", "Maximum number of photons considered in a GI lookup"},
        {"globalPhotonMapRadius", "Maximum search radius of a GI lookup"},
        {"globalPhotonMapUseFile", "Enable of saving GI photons to file. Vexa only."},
        {"globalPhotonMapFile", "File of the GI photons"},
        {"globalPhotonMapVisualize", "Vexa only."},
        {"globalPhotonMapMaxDepth", "Maximum depth of GI photons stored"},
        {"globalPhotonMapMinDepth",
         "Minimum depth of GI photons stored. Only valid if globalPhotonMapOverrideMinDepth = true"},
        {"globalPhotonMapOverrideMinDepth",
         "Sets whether the GI minimum photon depth should be derived or manually set."},
        {"globalPhotonMapPrecalcIrradiance",
         "Enabling Precalculation of irradiance. Only valid if globalPhotonMapAlgorithm = Standard."},
        {"globalPhotonMapPrecalcStep",
         "Number of precalculation steps. Only valid if globalPhotonMapPrecalcIrradiance = true"},
        {"globalPhotonMapGridCells",
         "Number of grid cells in the photon map. Only valid if globalPhotonMapAlgorithm = Grid."},
        {"globalPhotonMapCacheDirectLight",
         "If enabled the photon map will include direct lighting (only valid when used as secondary GI)."},

        // Dynamic photon map.
        {"dynamicPhotonMapPreviewLightDirection", "Reserved"},
        {"dynamicPhotonMapTotalPhotons", "Reserved"},
        {"dynamicPhotonMapAccuracy", "Reserved"},
        {"dynamicPhotonMapPhotons", "Reserved"},
        {"dynamicPhotonMapRadius", "Reserved"},
        {"dynamicPhotonMapUseFile", "Reserved"},
        {"dynamicPhotonMapFile", "Reserved"},
        {"dynamicPhotonMapMaxDepth", "Reserved"},
        {"dynamicPhotonMapMinDepth", "Reserved"},
        {"dynamicPhotonMapSHBands", "Reserved"},
        {"dynamicPhotonMapSHGatherCells", "Reserved"},
        {"dynamicPhotonMapGridCells", "Reserved"},

        // Final gather.
        {"fgUseCache", "Kind of final gather: Off (no cache), Irradiance or RadianceSH"},
        {"fgRays", "Number of gather rays per final gather point"},
        {"fgDepth", "Number of indirect light bounces of final gather"},
        {"fgPreview", "Vexa Only."},
        {"fgUseLegacy", "Set this to enable the old GI settings"},
        {"fgInterpolationPoints", "Number of sample points used for each interpolation"},
        {"fgContrastThreshold", "Largest color difference allowed between points used for one interpolation"},
        {"fgEstimatePoints", "Number of sample points used for each estimate of the calculation pass"},
        {"fgNormalThreshold", "Largest normal deviation allowed between points used for one interpolation"},
        {"fgGradientThreshold", "How strongly the irradiance translation gradient is used in interpolation"},
        {"fgCheckVisibility", "Reject samples that are not visible from the interpolation point, against light leaks"},
        {"fgCheckVisibilityDepth", "Number of bounces for which the visibility check is made"},
        {"fgAccuracy", "Legacy Setting. Sets how accurate the irradiance cache is when it creates new points"},
        {"fgSmooth",
         "Legacy Setting. Scales the search radius in the irradiance cache. Gives less noise and details in "
         "the indirect light"},
        {"fgDisableMinRadius",
         "Legacy Setting. Allows creating of FG points really clos together. Can give a major perfomance hit, "
         "but can be important for high quality baking"},
        {"fgUseFile", "Enable of saving FG points to file. Vexa only."},
        {"fgFile", "Name of the FG points file. Vexa only."},
        {"fgVisualize", "Vexa Only."},
        {"fgMaxRayLength", "Longest final gather ray; 0 means the diagonal of the scene's bounding box"},
        {"fgClampRadiance", "Clamp the radiance that final gather rays bring back"},
        {"fgLightLeakReduction", "Reduce light leaks during interpolation"},
        {"fgLightLeakRadius",
         "Distance from the sample point within which light leak reduction acts; 0 derives it from the "
         "secondary GI solution"},
        {"fgCacheDirectLight",
         "If enabled the final gather cache will include direct lighting (only on secondary depths)"},
        {"fgAttenuationStart", "Distance at which final gather attenuation starts"},
        {"fgAttenuationStop", "Distance at which final gather attenuation stops"},
        {"fgFalloffExponent", "Exponent of the attenuation falloff"},
        {"fgAOInfluence", "Sets how much AO should influence the lighting. If set to 0, AO is not used."},
        {"fgAOScale", "Scale of the occlusion values, for stronger or weaker shadowing"},
        {"fgAOMaxDistance",
         "Max distance for occlusion, beyond this distance a ray is considered to be unoccluded. Can be used "
         "to avoid full occlusion for closed scenes."},
        {"fgAOContrast", "Contrast of the ambient occlusion"},
        {"fgAOVisualize", "Show only the ambient occlusion values"},

        // Path tracer.
        {"ptPreview", "Preview of path tracing"},
        {"ptAccuracy", "Number of paths to trace for each baked sample (texel, vertex or point)"},
        {"ptDepth", "Average number of light bounces"},
        {"ptPointSize", "Largest size of a point in the path tracer cache"},
        {"ptNormalThreshold", "Largest normal deviation accepted when the path tracer cache is used"},
        {"ptCheckVisibility",
         "Reject cache points that are not visible from the intersection point, against light leaks"},
        {"ptUseFile", "File mode of the path tracer cache"},
        {"ptFile", "File of the path tracer points"},
        {"ptVisualize", "Enables visualization of path tracer cache. Nimbal only"},
        {"ptFilterType", "Filter of path tracer cache lookups: None, Box, Triangle or Gauss"},
        {"ptFilterSize", "The filter size for the path tracer search. 0 means autosize"},
        {"ptDiffuseIllum", "Include diffuse bounces in the path tracer"},
        {"ptSpecularIllum", "Include specular bounces in the path tracer"},
        {"ptTransmissiveIllum", "Include transmissive bounces in the path tracer"},
        {"ptDefaultColor", "Color returned where no path tracer ray has reached"},
        {"ptCacheDirectLight",
         "Include direct lighting in the path tracer cache (only when the path tracer is the secondary GI)"},
        {"ptConservativeEnergyLimit",
         "Set how much energy may be transmitted in a shading point. The emissive contribution is not "
         "included."},
        {"ptPrecalcIrradiance", "Precalculate irradiance at the cache points to speed up cache lookups"},

        // Monte Carlo.
        {"mcRays", "Number of rays per shading point"},
        {"mcDepth", "Number of indirect light bounces"},
        {"mcMaxRayLength", "Longest Monte Carlo ray (search range)"},
    };
}

} // namespace kx

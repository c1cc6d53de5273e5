/*
 * Checks the global illumination settings, the largest table in these tests. The first test
 * compares all members with their expected names, default texts and help texts and confirms that
 * none is undocumented. The second fixes the numbers behind each enum name, and the third changes
 * members of different kinds and compares a clone with its source key by key. The tables are the
 * reference, so a change of default or wording has to be made in them as well.
 */
#include "config/GISettings.h"

#include "SettingsTableCheck.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

namespace {

using settingstest::EnumRow;
using settingstest::expectEnumTable;
using settingstest::expectMembers;
using settingstest::MemberRow;

TEST(GISettings, MembersDefaultsAndHelpTexts) {
    // Defaults are written as the text a member prints: a bool shows as 0 or 1, an enum as its
    // name, and a float without trailing zeros. An unset file name is an empty string. The help
    // texts are matched as literals, so their spelling has to follow the settings class exactly.
    const MemberRow rows[] = {
        // General.
        {"enableGI", "0"},
        {"enableCaustics", "0"},
        {"primaryIntegrator", "FinalGather"},
        {"secondaryIntegrator", "PathTracer"},
        {"eyeRayIntegrator", "0", "Set what GI solution to use for eye rays, 0 for primary, 1 for secondary"},
        {"refrRayIntegrator", "0",
         "Set what GI solution to use for refraction rays, 0 for primary, 1 for secondary"},
        {"reflRayIntegrator", "0",
         "Set what GI solution to use for reflection rays, 0 for primary, 1 for secondary"},
        {"glossyRayIntegrator", "0", "Set what GI solution to use for glossy rays, 0 for primary, 1 for secondary"},
        {"frame", "1", "???"},
        {"renderGIPrepassOnly", "0"},
        {"prepassMinSampleRate", "-4"},
        {"prepassMaxSampleRate", "0"},
        {"ignoreNonDiffuse", "1", "If this is true, materials that are non diffuse won't get GI"},
        {"primaryIntensity", "1"},
        {"primarySaturation", "1"},
        {"secondaryIntensity", "1"},
        {"secondarySaturation", "1"},
        {"causticsIntensity", "1"},
        {"causticsSaturation", "1"},
        {"diffuseBoost", "1", "A value larger than 1 will make light bounces off other surfaces stronger."},
        {"specularScale", "1"},
        {"emissiveScale", "1"},
        {"clampMaterials", "None"},
        // Caustics photon map.
        {"causticsPhotonMapAccuracy", "1"},
        {"causticsPhotonMapPhotons", "100"},
        {"causticsPhotonMapRadius", "0"},
        {"causticsPhotonMapFilterKernel", "1"},
        {"causticsPhotonMapUseFile", "Off"},
        {"causticsPhotonMapFile", ""},
        {"causticsPhotonMapVisualize", "0", "Vexa only."},
        {"causticsPhotonMapMaxDepth", "5"},
        // Global photon map.
        {"globalPhotonMapAlgorithm", "Grid"},
        {"globalPhotonMapAccuracy", "1"},
        {"globalPhotonMapPhotons", "300"},
        {"globalPhotonMapRadius", "0"},
        {"globalPhotonMapUseFile", "Off", "Enable of saving GI photons to file. Vexa only."},
        {"globalPhotonMapFile", ""},
        {"globalPhotonMapVisualize", "0", "Vexa only."},
        {"globalPhotonMapMaxDepth", "5"},
        {"globalPhotonMapMinDepth", "1"},
        {"globalPhotonMapOverrideMinDepth", "0",
         "Sets whether the GI minimum photon depth should be derived or manually set."},
        {"globalPhotonMapPrecalcIrradiance", "0",
         "Enabling Precalculation of irradiance. Only valid if globalPhotonMapAlgorithm = Standard."},
        {"globalPhotonMapPrecalcStep", "4",
         "Number of precalculation steps. Only valid if globalPhotonMapPrecalcIrradiance = true"},
        {"globalPhotonMapGridCells", "100000",
         "Number of grid cells in the photon map. Only valid if globalPhotonMapAlgorithm = Grid."},
        {"globalPhotonMapCacheDirectLight", "1",
         "If enabled the photon map will include direct lighting (only valid when used as secondary GI)."},
        // Dynamic photon map.
        {"dynamicPhotonMapPreviewLightDirection", "(1, 1, 1)", "Reserved"},
        {"dynamicPhotonMapTotalPhotons", "400000", "Reserved"},
        {"dynamicPhotonMapAccuracy", "1", "Reserved"},
        {"dynamicPhotonMapPhotons", "300", "Reserved"},
        {"dynamicPhotonMapRadius", "0", "Reserved"},
        {"dynamicPhotonMapUseFile", "Off", "Reserved"},
        {"dynamicPhotonMapFile", "", "Reserved"},
        {"dynamicPhotonMapMaxDepth", "5", "Reserved"},
        {"dynamicPhotonMapMinDepth", "0", "Reserved"},
        {"dynamicPhotonMapSHBands", "4", "Reserved"},
        {"dynamicPhotonMapSHGatherCells", "100", "Reserved"},
        {"dynamicPhotonMapGridCells", "100000", "Reserved"},
        // Final gather.
        {"fgUseCache", "Irradiance"},
        {"fgRays", "300"},
        {"fgDepth", "1"},
        {"fgPreview", "1", "Vexa Only."},
        {"fgUseLegacy", "0", "Set this to enable the old GI settings"},
        {"fgInterpolationPoints", "15"},
        {"fgContrastThreshold", "0.1"},
        {"fgEstimatePoints", "15"},
        {"fgNormalThreshold", "0.2"},
        {"fgGradientThreshold", "0.5"},
        {"fgCheckVisibility", "0"},
        {"fgCheckVisibilityDepth", "1"},
        {"fgAccuracy", "1", "Legacy Setting. Sets how accurate the irradiance cache is when it creates new points"},
        {"fgSmooth", "1",
         "Legacy Setting. Scales the search radius in the irradiance cache. Gives less noise and details in the "
         "indirect light"},
        {"fgDisableMinRadius", "0",
         "Legacy Setting. Allows creating of FG points really clos together. Can give a major perfomance hit, "
         "but can be important for high quality baking"},
        {"fgUseFile", "Off", "Enable of saving FG points to file. Vexa only."},
        {"fgFile", "", "Name of the FG points file. Vexa only."},
        {"fgVisualize", "0", "Vexa Only."},
        {"fgMaxRayLength", "0"},
        {"fgClampRadiance", "0"},
        {"fgLightLeakReduction", "0"},
        {"fgLightLeakRadius", "0"},
        {"fgCacheDirectLight", "0",
         "If enabled the final gather cache will include direct lighting (only on secondary depths)"},
        {"fgAttenuationStart", "0"},
        {"fgAttenuationStop", "0"},
        {"fgFalloffExponent", "0"},
        {"fgAOInfluence", "0", "Sets how much AO should influence the lighting. If set to 0, AO is not used."},
        {"fgAOScale", "1"},
        {"fgAOMaxDistance", "0",
         "Max distance for occlusion, beyond this distance a ray is considered to be unoccluded. Can be used to "
         "avoid full occlusion for closed scenes."},
        {"fgAOContrast", "1"},
        {"fgAOVisualize", "0"},
        // Path tracer.
        {"ptPreview", "1"},
        {"ptAccuracy", "1", "Number of paths to trace for each baked sample (texel, vertex or point)"},
        {"ptDepth", "5", "Average number of light bounces"},
        {"ptPointSize", "0"},
        {"ptNormalThreshold", "0.707"},
        {"ptCheckVisibility", "0"},
        {"ptUseFile", "Off"},
        {"ptFile", ""},
        {"ptVisualize", "0", "Enables visualization of path tracer cache. Nimbal only"},
        {"ptFilterType", "Box"},
        {"ptFilterSize", "3", "The filter size for the path tracer search. 0 means autosize"},
        {"ptDiffuseIllum", "1"},
        {"ptSpecularIllum", "1"},
        {"ptTransmissiveIllum", "1"},
        {"ptDefaultColor", "(0.0000, 0.0000, 0.0000)"},
        {"ptCacheDirectLight", "1"},
        {"ptConservativeEnergyLimit", "0.95",
         "Set how much energy may be transmitted in a shading point. The emissive contribution is not included."},
        {"ptPrecalcIrradiance", "1"},
        // Monte Carlo.
        {"mcRays", "16"},
        {"mcDepth", "2"},
        {"mcMaxRayLength", "0"},
    };
    // Stops the build when a row is added or dropped without updating the count. A new member
    // therefore needs both a new row and a higher number here.
    static_assert(std::size(rows) == 109);
    kx::GISettings s;
    expectMembers(s, "GISettings", rows);

    // The capture starts after the table check, so only the output of checkDocumentation is
    // compared.
    testing::internal::CaptureStdout();
    s.checkDocumentation();
    // Each member without a help text would print one line, so empty output means that every
    // member has one, including those whose row above lists none.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(GISettings, EnumTables) {
    // Names need to be unique only within their own enum. "None" occurs in three of these tables
    // and "Off" in two, and each lookup goes through the table of its own type.
    const EnumRow integrator[] = {{"None", 0},       {"GlobalPhotonMap", 1}, {"DynamicPhotonMap", 2},
                                  {"PathTracer", 3}, {"FinalGather", 4},     {"MonteCarlo", 5}};
    const EnumRow clamp[] = {{"None", 0}, {"Component", 1}, {"Intensity", 2}};
    const EnumRow useFile[] = {
        {"Off", 0}, {"Overwrite", 1}, {"Reuse", 2}, {"ReuseAndAppend", 3}, {"PrecalcForAnimation", 4}};
    // Grid is 0 and Standard is 1, so a value stored as a number depends on this order.
    const EnumRow photonMap[] = {{"Grid", 0}, {"Standard", 1}};
    const EnumRow cache[] = {{"Off", 0}, {"Irradiance", 1}, {"RadianceSH", 2}};
    const EnumRow filter[] = {{"None", 0}, {"Box", 1}, {"Triangle", 2}, {"Gauss", 3}};
    // The string is the type name the table reports. It is passed separately because it comes from
    // the enum's name entry, not from the C++ type.
    expectEnumTable<kx::LightIntegratorType>("LightIntegratorType", integrator);
    expectEnumTable<kx::ClampMaterials>("ClampMaterials", clamp);
    expectEnumTable<kx::UseMapFileMode>("UseMapFileMode", useFile);
    expectEnumTable<kx::PhotonMapType>("PhotonMapType", photonMap);
    expectEnumTable<kx::FinalGatherCacheType>("FinalGatherCacheType", cache);
    expectEnumTable<kx::PathTracerFilterType>("PathTracerFilterType", filter);

    kx::GISettings s;
    // The algorithm is moved away from its default Grid and back again, so both directions of the
    // change are seen in the text.
    s.globalPhotonMapAlgorithm.set(kx::PhotonMapStandard);
    EXPECT_EQ(s.globalPhotonMapAlgorithm.toString(), "Standard");
    s.globalPhotonMapAlgorithm.set(kx::PhotonMapGrid);
    EXPECT_EQ(s.globalPhotonMapAlgorithm.toString(), "Grid");
    // Values outside a table are stored and print empty.
    s.fgUseCache.set(7);
    EXPECT_EQ(s.fgUseCache.get(), 7);
    EXPECT_EQ(s.fgUseCache.toString(), "");
}

TEST(GISettings, CloneCarriesEveryChangedMember) {
    // The changed members cover bool, enum, signed and unsigned integers, string, vector, colour
    // and float, so each kind takes its own path through the copy.
    kx::GISettings source;
    source.enableGI.value = true;
    source.primaryIntegrator.set(kx::LightIntegratorMonteCarlo);
    // None has the number 0. Choosing it checks that a zero is copied like any other value and
    // does not fall back to the default PathTracer.
    source.secondaryIntegrator.set(kx::LightIntegratorNone);
    // Stays negative but differs from the default of -4, so both the sign and the change must
    // survive.
    source.prepassMinSampleRate.value = -2;
    // The largest 32-bit unsigned value. A detour through a signed integer would print it as -1.
    source.globalPhotonMapGridCells.value = 4294967295u;
    source.causticsPhotonMapFile.value = "caustics.map";
    // Three different components, one of them negative, reveal a swapped or dropped axis.
    source.dynamicPhotonMapPreviewLightDirection.value = kx::Vec3<float>(0.0f, -1.0f, 0.5f);
    source.fgUseFile.set(kx::UseMapFileReuseAndAppend);
    source.fgRays.value = 1000u;
    source.ptDefaultColor.value = kx::_RGB<float>(1.0f, 0.0f, 1.0f);
    source.mcMaxRayLength.value = 12.5f;

    // clone returns a raw pointer that the caller owns. Holding it through the base class is
    // enough, and the reference below gives typed access to the members.
    std::unique_ptr<kx::KXCTypeBase> cloned(source.clone());
    auto& copy = static_cast<kx::GISettings&>(*cloned);
    EXPECT_EQ(copy.getName(), "GISettings");
    // Walks the source's own map, so members added later are compared without a change to this
    // loop.
    for (const auto& [key, member] : source.getMembers()) {
        // Both objects are of the same class and register the same keys, so the lookup in the copy
        // finds a member for each one. Comparing text works for every kind without knowing its
        // type.
        EXPECT_EQ(copy.findMember(key)->toString(), member->toString()) << key;
        // Equal text would also come from a map that still pointed into the source, so the
        // addresses must differ for each key.
        EXPECT_NE(copy.findMember(key), member) << key;
    }
    // The number is checked as well as the text, since two enum values without a name would both
    // print as empty.
    EXPECT_EQ(copy.primaryIntegrator.get(), kx::LightIntegratorMonteCarlo);
    // Vector components use the short form, giving -1 and 0.5, while the colour below prints
    // 1.0000 for the same kind of number.
    EXPECT_EQ(copy.dynamicPhotonMapPreviewLightDirection.toString(), "(0, -1, 0.5)");
    EXPECT_EQ(copy.ptDefaultColor.toString(), "(1.0000, 0.0000, 1.0000)");
    // Repeats the upper limit as a literal, so the result does not rest on the source printing it
    // correctly.
    EXPECT_EQ(copy.globalPhotonMapGridCells.toString(), "4294967295");
}

} // namespace

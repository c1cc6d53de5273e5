// The global-illumination reader: attributes named as their members.
#include "translate/OptionsReaders.h"

#include "core/FileSystemUtilities.h"

#include "translate/OptionReading.h"

#include "vexa/VexaHelpers.h"

#include "vexa/VGlobal.h"

#include <string>

namespace kx {

using options::read;
using options::readSame;

namespace {

// A count the node holds as a float, truncated toward zero; a value no int
// holds keeps the member.
void readCountAsFloat(const VFnDependencyNode& node, KXCType<int>& member) {
    // The member's own name is the attribute's name, and its current value is the fallback.
    const float count = getFloatPlugValue(node, member.getName().c_str(), static_cast<float>(member.value));
    // Converting a float outside int's range is undefined, so the range is tested before the cast.
    // Both bounds are powers of two and exact as floats. NaN fails both comparisons and leaves the
    // member alone. 4.9 becomes 4 and -4.9 becomes -4.
    if (count > -2147483648.0f && count < 2147483648.0f) member.value = static_cast<int>(count);
}

// project + folder + name for a non-empty name; the folder is joined to the
// project with a "/" when the project lacks one.
void placeInFolder(KXCType<std::string>& file, const std::string& projectDir, const char* folder) {
    // An empty name stays empty; otherwise it would turn into the path of the bare folder, and the
    // caller's test for an empty name would no longer work.
    if (file.value.empty()) return;
    // Calling back() needs a non-empty project directory, which the caller checks. The folder must
    // bring its own trailing slash. With project "/work/shot" and folder "nimbal/fgMaps/", the
    // name "a.map" becomes "/work/shot/nimbal/fgMaps/a.map". The prefix is added without looking
    // for an earlier one, so a second call on the same value would add it again.
    file.value = projectDir + (projectDir.back() == '/' ? "" : "/") + folder + file.value;
}

} // namespace

// Fills `s` from the options node, or returns false before touching it when there is none. Most
// members go through readSame; the rest are converted by hand because the node holds them in
// another form, such as a switch kept as an integer or a count kept as a float. The cache file
// names are completed last, once both the names and their use modes have been read.
bool readGIOptions(GISettingsBase& s) {
    VFnDependencyNode node;
    if (!options::findOptions(node)) return false;

    // A failed query keeps the host's current time.
    double now = VAnimControl::currentTime().value();
    (void)VGlobal::executeCommand("currentTime -query", now);
    // The command's answer, if there is one, has replaced the value `now` started with; the frame
    // is kept in single precision.
    s.frame.value = static_cast<float>(now);

    // General.
    readSame(node, s.enableGI);
    readSame(node, s.enableCaustics);
    readSame(node, s.primaryIntegrator);
    readSame(node, s.secondaryIntegrator);
    readSame(node, s.eyeRayIntegrator);
    readSame(node, s.reflRayIntegrator);
    readSame(node, s.refrRayIntegrator);
    readSame(node, s.glossyRayIntegrator);
    readSame(node, s.renderGIPrepassOnly);
    readSame(node, s.prepassMinSampleRate);
    readSame(node, s.prepassMaxSampleRate);
    readSame(node, s.primaryIntensity);
    readSame(node, s.primarySaturation);
    readSame(node, s.secondaryIntensity);
    readSame(node, s.secondarySaturation);
    readSame(node, s.causticsIntensity);
    readSame(node, s.causticsSaturation);
    readSame(node, s.diffuseBoost);
    readSame(node, s.specularScale);
    readSame(node, s.emissiveScale);
    readSame(node, s.clampMaterials);

    // Global photon map.
    readSame(node, s.globalPhotonMapGridCells);
    readSame(node, s.globalPhotonMapAlgorithm);
    readSame(node, s.globalPhotonMapAccuracy);
    readSame(node, s.globalPhotonMapRadius);
    readSame(node, s.globalPhotonMapUseFile);
    readSame(node, s.globalPhotonMapFile);
    readSame(node, s.globalPhotonMapVisualize);
    readSame(node, s.globalPhotonMapPrecalcIrradiance);
    readSame(node, s.globalPhotonMapPrecalcStep);
    readSame(node, s.globalPhotonMapMaxDepth);
    readSame(node, s.globalPhotonMapMinDepth);
    // The node holds this switch as an integer.
    s.globalPhotonMapOverrideMinDepth.value =
        getIntPlugValue(node, "globalPhotonMapOverrideMinDepth", s.globalPhotonMapOverrideMinDepth.value ? 1 : 0) != 0;
    readSame(node, s.globalPhotonMapCacheDirectLight);

    // Dynamic photon map.
    s.dynamicPhotonMapPreviewLightDirection.value = getVec3ChildPlugValue(
        node, "dynamicPhotonMapPreviewLightDirection", s.dynamicPhotonMapPreviewLightDirection.value);
    readSame(node, s.dynamicPhotonMapTotalPhotons);
    readSame(node, s.dynamicPhotonMapGridCells);
    readSame(node, s.dynamicPhotonMapAccuracy);
    readSame(node, s.dynamicPhotonMapRadius);
    readSame(node, s.dynamicPhotonMapUseFile);
    readSame(node, s.dynamicPhotonMapFile);
    readSame(node, s.dynamicPhotonMapMaxDepth);
    readSame(node, s.dynamicPhotonMapMinDepth);
    // The node holds these two counts as floats, so they bypass readSame and are truncated to
    // integers.
    readCountAsFloat(node, s.dynamicPhotonMapSHBands);
    readCountAsFloat(node, s.dynamicPhotonMapSHGatherCells);

    // Caustics photon map.
    readSame(node, s.causticsPhotonMapAccuracy);
    readSame(node, s.causticsPhotonMapRadius);
    readSame(node, s.causticsPhotonMapUseFile);
    readSame(node, s.causticsPhotonMapFile);
    readSame(node, s.causticsPhotonMapVisualize);
    readSame(node, s.causticsPhotonMapMaxDepth);

    // Final gather.
    readSame(node, s.fgUseCache);
    readSame(node, s.fgRays);
    readSame(node, s.fgDepth);
    readSame(node, s.fgPreview);
    readSame(node, s.fgUseLegacy);
    readSame(node, s.fgInterpolationPoints);
    readSame(node, s.fgEstimatePoints);
    readSame(node, s.fgContrastThreshold);
    readSame(node, s.fgNormalThreshold);
    readSame(node, s.fgGradientThreshold);
    readSame(node, s.fgCheckVisibility);
    readSame(node, s.fgCheckVisibilityDepth);
    readSame(node, s.fgAccuracy);
    readSame(node, s.fgSmooth);
    readSame(node, s.fgDisableMinRadius);
    readSame(node, s.fgMaxRayLength);
    readSame(node, s.fgClampRadiance);
    readSame(node, s.fgUseFile);
    readSame(node, s.fgFile);
    readSame(node, s.fgVisualize);
    readSame(node, s.fgLightLeakReduction);
    readSame(node, s.fgLightLeakRadius);
    readSame(node, s.fgCacheDirectLight);
    readSame(node, s.fgAttenuationStart);
    readSame(node, s.fgAttenuationStop);
    readSame(node, s.fgFalloffExponent);
    readSame(node, s.fgAOInfluence);
    readSame(node, s.fgAOScale);
    readSame(node, s.fgAOMaxDistance);
    readSame(node, s.fgAOContrast);
    readSame(node, s.fgAOVisualize);

    // Path tracer.
    readSame(node, s.ptPreview);
    readSame(node, s.ptAccuracy);
    readSame(node, s.ptDepth);
    readSame(node, s.ptPointSize);
    readSame(node, s.ptCheckVisibility);
    readSame(node, s.ptUseFile);
    readSame(node, s.ptFile);
    readSame(node, s.ptFilterType);
    readSame(node, s.ptFilterSize);
    readSame(node, s.ptVisualize);
    readSame(node, s.ptCacheDirectLight);
    // A reference to the member itself: its present colour serves as the fallback for the read,
    // and the member is overwritten only after the read has returned.
    const _RGB<float>& colour = s.ptDefaultColor.value;
    const Vec3<float> rgb = getRGBPlugValue(node, "ptDefaultColor", Vec3<float>(colour.r, colour.g, colour.b));
    s.ptDefaultColor.value = _RGB<float>(rgb.x, rgb.y, rgb.z);
    readSame(node, s.ptConservativeEnergyLimit);
    readSame(node, s.ptPrecalcIrradiance);

    // Monte Carlo.
    readSame(node, s.mcRays);
    readSame(node, s.mcDepth);
    readSame(node, s.mcMaxRayLength);

    // Must come after the reads above, since the table below works on the file names and use modes
    // they stored.
    const std::string projectDir = getProjectDir();
    // Without a project directory the file names stay exactly as the node gave them, and no folder
    // is made.
    if (!projectDir.empty()) {
        // The entries hold references into `s`, so the loop changes the settings in place. The
        // three photon maps share one folder, so equal file names there lead to the same path.
        const struct {
            KXCType<std::string>& file;
            const KXCEnum<UseMapFileMode>& use;
            const char* folder;
        } caches[] = {
            {s.fgFile, s.fgUseFile, "nimbal/fgMaps/"},
            {s.ptFile, s.ptUseFile, "nimbal/ptMaps/"},
            {s.globalPhotonMapFile, s.globalPhotonMapUseFile, "nimbal/photonMaps/"},
            {s.causticsPhotonMapFile, s.causticsPhotonMapUseFile, "nimbal/photonMaps/"},
            {s.dynamicPhotonMapFile, s.dynamicPhotonMapUseFile, "nimbal/photonMaps/"},
        };
        for (const auto& cache : caches) {
            // Done whatever the use mode is: a cache that is switched off still gets its full
            // path, while the folder is made only for one that is on and has a name.
            placeInFolder(cache.file, projectDir, cache.folder);
            // A cache in use may be written into the project's folder for it,
            // which a project made without the renderer lacks.
            if (cache.use.value != UseMapFileOff && !cache.file.value.empty())
                (void)makeProjectFolder(projectDir, cache.folder);
        }
    }
    // A folder that could not be made does not change the result; false is returned only for a
    // missing options node.
    return true;
}

} // namespace kx

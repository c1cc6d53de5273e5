/*
 * Turns the GI settings into VEL calls that show cached point clouds, then runs them.
 * giPointCloudDisplayCalls tests final gather, path tracer, global photon map and caustics in that
 * order, and displayCall writes each call that passes; visualizeGIPointClouds hands the finished
 * list to the host. A call needs the feature in use, a file mode other than off, a non-empty file
 * name and the feature's visualize switch.
 */
#include "plugin/GIPointCloudDisplay.h"

#include "config/GISettings.h"
#include "vexa/VexaHelpers.h"

#include "vexa/VGlobal.h"

namespace kx {

namespace {

// An integrator counts whether it is primary or secondary, but not while GI as a whole is off.
bool usesIntegrator(const GISettingsBase& gi, LightIntegratorType type) {
    return gi.enableGI.get() && (gi.primaryIntegrator.get() == type || gi.secondaryIntegrator.get() == type);
}

// Paths are user text: quoted so that none can end the call.
std::string displayCall(const std::string& path, const char* kind) {
    return "kxrVisualizePointCloud " + quoteVelString(path) + ", " + quoteVelString(kind);
}

bool writesFile(int useFile, const std::string& file) { return useFile != UseMapFileOff && !file.empty(); }

} // namespace

std::vector<std::string> giPointCloudDisplayCalls(const GISettingsBase& gi) {
    std::vector<std::string> calls;
    const int fgCache = gi.fgUseCache.get();
    if (usesIntegrator(gi, LightIntegratorFinalGather) && fgCache != FinalGatherCacheOff &&
        writesFile(gi.fgUseFile.get(), gi.fgFile.get()) && gi.fgVisualize.get()) {
        // With radiance SH, depth 2 and the file "a.map" this gives two calls, for
        // "a.map.irradiance" and then "a.map"; at depth 1 only the second.
        if (fgCache == FinalGatherCacheIrradiance || (fgCache == FinalGatherCacheRadianceSH && gi.fgDepth.get() > 1))
            calls.push_back(displayCall(gi.fgFile.get() + ".irradiance", "kxrIrradianceMapViz"));
        if (fgCache == FinalGatherCacheRadianceSH) calls.push_back(displayCall(gi.fgFile.get(), "kxrRadianceMapViz"));
    }
    if (usesIntegrator(gi, LightIntegratorPathTracer) && writesFile(gi.ptUseFile.get(), gi.ptFile.get()) &&
        gi.ptVisualize.get())
        calls.push_back(displayCall(gi.ptFile.get(), "kxrPathTracerMapViz"));
    if (usesIntegrator(gi, LightIntegratorGlobalPhotonMap) &&
        writesFile(gi.globalPhotonMapUseFile.get(), gi.globalPhotonMapFile.get()) &&
        gi.globalPhotonMapVisualize.get() && gi.globalPhotonMapAlgorithm.get() == PhotonMapStandard)
        calls.push_back(displayCall(gi.globalPhotonMapFile.get(), "kxrGlobalPhotonMapViz"));
    // Caustics have their own enable switch, so this call can come with GI off.
    if (gi.enableCaustics.get() && writesFile(gi.causticsPhotonMapUseFile.get(), gi.causticsPhotonMapFile.get()) &&
        gi.causticsPhotonMapVisualize.get())
        calls.push_back(displayCall(gi.causticsPhotonMapFile.get(), "kxrCausticsPhotonMapViz"));
    return calls;
}

void visualizeGIPointClouds(const GISettingsBase& gi) {
    for (const std::string& call : giPointCloudDisplayCalls(gi)) (void)VGlobal::executeCommand(VString(call));
}

} // namespace kx

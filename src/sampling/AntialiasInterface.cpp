/*
 * Picks the sampler that fits the configured mode and caps oversized sample counts. Both paths
 * recover from a bad setting by printing a warning and carrying on with a usable value, so neither
 * reports failure to its caller.
 */
#include "sampling/AntialiasInterface.h"

#include "config/AASettings.h"
#include "core/Log.h"
#include "sampling/AdaptiveEdgeSuperSampling.h"
#include "sampling/AdaptiveEdgeTextureBakeSampling.h"
#include "sampling/AdaptiveLDAA.h"
#include "sampling/TemporalAdaptiveEdgeAA.h"

namespace kx {

uint32_t sampleCountInRange(uint32_t samples, const char* name) {
    // The limit itself passes: 8192 comes back unchanged and silently, while 9000 becomes 8192
    // with a warning.
    if (samples <= kMaxSamplesPerSetting) return samples;
    printMessage(WARNING, kChannelGeneral, "%s %u is out of range, using %u", name, samples, kMaxSamplesPerSetting);
    return kMaxSamplesPerSetting;
}

AntialiasInterface* createAntialiasSampler(const AASettingsBase& settings, uint64_t channels, bool depthChannel,
                                           bool motionChannel) {
    const int mode = settings.samplingMode.get();
    switch (mode) {
    // Leaves the switch for the shared return at the end, which unknown modes reach too, so a
    // sampler is returned whatever the mode.
    case SamplingAdaptive: break;
    case SamplingTextureBakeEdge:
        return new AdaptiveEdgeTextureBakeSampling(channels, depthChannel, motionChannel, settings);
    case SamplingSuperSampling: return new AdaptiveEdgeSuperSampling(channels, depthChannel, motionChannel, settings);
    case SamplingTemporalEdge: return new TemporalAdaptiveEdgeAA(channels, depthChannel, motionChannel, settings);
    default:
        // The distance-field mode (7) is built by the tile renderer itself and
        // never comes here; every other value takes the default sampler.
        printMessage(WARNING, kChannelGeneral, "Unknown sampling mode %d, using the adaptive low-discrepancy sampler",
                     mode);
        break;
    }
    return new AdaptiveLDAA(channels, depthChannel, motionChannel, settings);
}

} // namespace kx

/*
 * Hands out a run's services and logs an absent one once: each query tests its pointer, and only
 * when that is null claims the service's bit in `reported`.
 */
#include "raytrace/RunServices.h"

#include "core/Log.h"

namespace kx {

namespace {

constexpr uint32_t kReportedLights = 1;
constexpr uint32_t kReportedIndirectLight = 2;
constexpr uint32_t kReportedGather = 4;

} // namespace

// fetch_or returns the mask from before the call, so just one of several racing threads sees the
// bit clear. With `reported` at 1, claiming 4 gives 1 & 4 = 0, true, and leaves 5; the next claim
// gives 5 & 4 = 4, false.
bool RunServices::firstReport(uint32_t bit) const {
    return (reported.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
}

const LightLoopInterface* RunServices::needLights() const {
    if (!lights && firstReport(kReportedLights))
        printMessage(ERROR, kChannelGeneral, "The run has no lights service: no light reaches any surface");
    return lights;
}

const IndirectLightInterface* RunServices::needIndirectLight() const {
    if (!indirectLight && firstReport(kReportedIndirectLight))
        printMessage(ERROR, kChannelGeneral,
                     "The run has no indirect-light service: gathers and indirect lights find no light");
    return indirectLight;
}

const GatherServicesInterface* RunServices::needGather() const {
    if (!gather && firstReport(kReportedGather))
        printMessage(ERROR, kChannelGeneral,
                     "The run has no gather service: passes that gather the hemisphere give black");
    return gather;
}

const RunServices& RunServices::none() {
    // Built once, on first use, even when threads race to it.
    static const RunServices empty;
    return empty;
}

} // namespace kx

/*
 * Merges, clears and reports the ray counts and integrator statistics that a thread gathers.
 * Nothing here locks, so a source must be idle while it is merged. Merging empties the source,
 * which is how the destructor tells delivered counts from lost ones.
 */
#include "raytrace/base/RayCounter.h"

#include "raytrace/base/Ray.h"

#include "core/Log.h"

#include <cmath>

namespace kx {

RayCounter::~RayCounter() {
    if (!hasCounts()) return;
    printMessage(BENCH, kChannelGeneral, "Warning! Statistics from the RayCounter was lost!");
    print();
}

// The two must be different counters; merging one into itself would end with everything reset.
void RayCounter::merge(RayCounter& target, RayCounter& source) {
    for (unsigned t = 0; t < kCountedTypes; ++t) target.rays[t] += source.rays[t];
    target.extra += source.extra;
    // Combines means and spreads without the single values: {2} and {4} give mean 3 and
    // squared-deviation sum 2.
    for (unsigned i = 0; i < kStatCount; ++i) target.stats[i].merge(source.stats[i]);
    // Keeps the values from being added twice and the source's destructor from reporting them as
    // lost.
    source.reset();
}

void RayCounter::reset() {
    for (uint32_t& r : rays) r = 0;
    extra = 0;
    for (RunningStatistic& s : stats) s.reset();
}

bool RayCounter::hasCounts() const {
    for (uint32_t r : rays)
        if (r) return true;
    if (extra) return true;
    for (const RunningStatistic& s : stats)
        if (s.count) return true;
    return false;
}

void RayCounter::print() const {
    for (unsigned t = 0; t < kCountedTypes; ++t)
        if (rays[t] > 0) printMessage(BENCH, kChannelGeneral, "    %s Rays: %u", rayTypeName(t), rays[t]);
    // Type 11 has no name of its own in the report.
    if (extra > 0) printMessage(BENCH, kChannelGeneral, "    %s: %u", "", extra);
    for (unsigned i = 0; i < kStatCount; ++i) {
        const RunningStatistic& s = stats[i];
        if (s.count == 0) continue;
        // The values 2 and 4 print as 3.00, 1.414 stddev [2.00-4.00] (#2); a single value shows a
        // deviation of 0.000.
        printMessage(BENCH, kChannelGeneral, "    %s: %.2f, %.3f stddev [%.2f-%.2f] (#%u)", getStatName(i),
                     static_cast<double>(s.mean), static_cast<double>(std::sqrt(s.variance())),
                     static_cast<double>(s.minimum()), static_cast<double>(s.maximum()), s.count);
    }
}

// The order of the names must match StatIndex, whose values index this table.
const char* RayCounter::getStatName(unsigned index) {
    static const char* const names[kStatCount] = {
        "Radiance - Rays",             "BruteForce - Rays",           "Irradiance - Rays",
        "Irradiance Old [d=0] - Rays", "Irradiance Old [d=1] - Rays", "Irradiance Old [d=2] - Rays",
        "Irradiance Old [d=3] - Rays", "Occlusion - Rays",            "Adaptive Occlusion - Rays"};
    return index < kStatCount ? names[index] : "";
}

} // namespace kx

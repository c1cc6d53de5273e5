// Per-thread counts of cast rays and running statistics of the integrators,
// merged into the run statistics when a thread's work ends.
#pragma once

#include <cfloat>
#include <cstdint>

namespace kx {

// Count, mean, spread and range of a stream of values, kept in single
// precision (Welford's update).
struct RunningStatistic {
    uint32_t count = 0;
    float mean = 0;
    float m2 = 0; // sum of squared deviations from the mean
    float min = FLT_MAX;
    // The smallest positive normal float, so an empty statistic's range
    // reads as [FLT_MAX, FLT_MIN].
    float max = FLT_MIN;

    void reset() { *this = RunningStatistic(); }

    void add(float x) {
        count = count + 1;
        const float d = x - mean;
        mean = mean + d / static_cast<float>(count);
        m2 = m2 + (x - mean) * d;
        if (x < min) min = x;
        if (x > max) max = x;
    }

    // Folds `b` into this statistic as if its values had been added here.
    void merge(const RunningStatistic& b) {
        if (count == 0) {
            *this = b;
            return;
        }
        if (b.count == 0) return;
        const uint32_t n = count + b.count;
        const float fn = static_cast<float>(n);
        const float d = b.mean - mean;
        m2 = m2 + b.m2 + d * d * static_cast<float>(count) * static_cast<float>(b.count) / fn;
        mean = mean + static_cast<float>(b.count) * d / fn;
        count = n;
        if (b.min < min) min = b.min;
        if (b.max > max) max = b.max;
    }

    // m2 / (count - 1); 0 below two values.
    [[nodiscard]] float variance() const { return count < 2 ? 0.0f : m2 / static_cast<float>(count - 1); }
    // 0 when empty.
    [[nodiscard]] float minimum() const { return count == 0 ? 0.0f : min; }
    [[nodiscard]] float maximum() const { return count == 0 ? 0.0f : max; }
};

// One per render context, filled by its thread only. Counts left unmerged
// at destruction are reported as lost. On cache lines of its own: it
// changes at every ray, and counters of several threads often lie side by
// side.
class alignas(64) RayCounter {
public:
    static constexpr unsigned kCountedTypes = 11; // ray types 0 to 10 in `rays`
    static constexpr unsigned kStatCount = 9;

    // Statistic indices; each integrator adds to its own.
    enum StatIndex : unsigned {
        StatRadiance = 0,
        StatBruteForce = 1,
        StatIrradiance = 2,
        StatIrradianceOld0 = 3,
        StatIrradianceOld1 = 4,
        StatIrradianceOld2 = 5,
        StatIrradianceOld3 = 6,
        StatOcclusion = 7,
        StatAdaptiveOcclusion = 8,
    };

    RayCounter() = default;
    // Prints "Warning! Statistics from the RayCounter was lost!" and the
    // counters when anything was counted and not merged.
    ~RayCounter();
    RayCounter(const RayCounter&) = delete;
    RayCounter& operator=(const RayCounter&) = delete;

    // Called once per traced ray, Environment rays included. Type 11 (and
    // anything above, which is never made) counts in `extra`.
    void countRay(unsigned type) {
        if (type < kCountedTypes)
            ++rays[type];
        else
            ++extra;
    }
    // Adds one value to statistic `index` (0 to 8).
    void addStat(unsigned index, float value) { stats[index].add(value); }

    // Adds `source` into `target`, then resets `source`. Called after the
    // source's thread has stopped.
    static void merge(RayCounter& target, RayCounter& source);
    // All counts 0, every statistic empty.
    void reset();
    // True when any count or statistic holds something.
    [[nodiscard]] bool hasCounts() const;
    // Writes the non-zero counters at BENCH level on channel 6.
    void print() const;

    [[nodiscard]] uint32_t getRayCount(unsigned type) const { return type < kCountedTypes ? rays[type] : extra; }
    [[nodiscard]] const RunningStatistic& getStat(unsigned index) const { return stats[index]; }
    [[nodiscard]] uint32_t getCount(unsigned index) const { return stats[index].count; }
    [[nodiscard]] float getMean(unsigned index) const { return stats[index].mean; }
    [[nodiscard]] float getVariance(unsigned index) const { return stats[index].variance(); }
    [[nodiscard]] float getMin(unsigned index) const { return stats[index].minimum(); }
    [[nodiscard]] float getMax(unsigned index) const { return stats[index].maximum(); }
    // "Radiance - Rays" ... "Adaptive Occlusion - Rays"; "" outside 0 to 8.
    [[nodiscard]] static const char* getStatName(unsigned index);

    uint32_t rays[kCountedTypes] = {};
    uint32_t extra = 0;
    RunningStatistic stats[kStatCount];
};

} // namespace kx

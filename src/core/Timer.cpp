/*
 * Accumulates counter ticks over nested start and stop pairs and converts them to seconds. Only
 * the stop that brings the depth back to 0 adds to the total; inner pairs just move the depth. The
 * first timer constructed reads the counter frequency and measures the mean cost of a pair, which
 * later stops deduct. Both values are shared by all timers.
 */
#include "core/Timer.h"

#include "core/Log.h"
#include "core/platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Set once by the first timer and only read afterwards.
std::atomic<int64_t> counterFrequency{0};
int64_t overhead = 0;
std::once_flag calibrated;

constexpr int kCalibrationPairs = 100;

void measureFrequency() {
    counterFrequency.store(kx::platform::counterFrequency(), std::memory_order_relaxed);
    printMessage(kx::VERBOSE, kx::kChannelGeneral, "Calibrated Timer Frequency: %dMHz",
                 static_cast<int>(counterFrequency.load(std::memory_order_relaxed) / 1000000));
}

} // namespace

Timer::Timer() {
    // Other threads constructing a timer wait here until calibration has ended, so none sees a
    // half-measured overhead.
    std::call_once(calibrated, [this] {
        measureFrequency();
        // The mean cost of a start/stop pair, measured while the overhead
        // is still 0.
        for (int i = 0; i < kCalibrationPairs; ++i) {
            start(false);
            stop();
        }
        overhead = total / kCalibrationPairs;
        // Calibration ran on this timer's own fields, which must be empty again before its caller
        // uses it.
        total = startTick = 0;
        depth = starts = 0;
    });
}

void Timer::start(bool reset) {
    // A reset drops any open nesting: the depth becomes 1, so a single stop ends the measurement.
    if (reset) {
        total = 0;
        depth = 1;
        starts = 1;
        startTick = kx::platform::readCounter();
        return;
    }
    if (++depth <= 1) {
        startTick = kx::platform::readCounter();
        ++starts;
    }
}

double Timer::stop() {
    // Read before the bookkeeping, so that its cost stays out of the interval.
    const int64_t now = kx::platform::readCounter();
    --depth;
    if (depth > 0) return 0.0;
    if (depth < 0) {
        printMessage(kx::WARNING, kx::kChannelGeneral, "Unmatched start()/stop() in Timer! (%d)",
                     depth);
        return 0.0;
    }
    const int64_t interval = now - startTick;
    // Never more than the interval itself, so that short intervals cannot
    // make the total shrink.
    total += interval - std::min(overhead, interval);
    startTick = 0;
    // The result still includes the overhead; only the total has it deducted.
    return static_cast<double>(interval) / static_cast<double>(frequency());
}

Timer& Timer::add(const Timer& other) {
    if (depth != 0 || depth != other.depth)
        printMessage(kx::WARNING, kx::kChannelGeneral,
                     "Timer must be stopped for doing adds! (%d, %d)", depth, other.depth);
    total += other.total;
    return *this;
}

double Timer::getSeconds() const {
    return static_cast<double>(total) / static_cast<double>(frequency());
}

std::string Timer::toString() const { return formatSeconds(getSeconds()); }

std::string Timer::formatSeconds(double s) {
    // Each part is truncated, not rounded: 3725.5 gives 1 hour, 2 minutes, 5 seconds and 50
    // hundredths, "01:02:05.50".
    const int hours = static_cast<int>(s / 3600.0);
    const int minutes = static_cast<int>(s / 60.0 - 60.0 * hours);
    const int seconds = static_cast<int>(s - 3600.0 * hours - 60.0 * minutes);
    const int hundredths =
        static_cast<int>((s - static_cast<double>(static_cast<int64_t>(s))) * 100.0);
    char text[64];
    std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d.%2.2d", hours, minutes, seconds,
                  hundredths);
    return text;
}

int64_t Timer::frequency() { return counterFrequency.load(std::memory_order_relaxed); }

void Timer::readFrequency() { measureFrequency(); }

// The system's stopwatch on the high-resolution counter: accumulates the
// time between matching starts and stops, allows nesting, and subtracts
// the measured cost of a start/stop pair from every outermost interval.
#pragma once

#include <cstdint>
#include <string>

// A small value type, used by one thread at a time. The first Timer of the
// process measures the counter frequency and the start/stop overhead.
class Timer {
public:
    Timer();

    // With `reset`: clears the total and starts one outermost interval
    // (starts = 1, depth = 1). Without: nests one level deeper, and an
    // outermost start begins a new interval and counts it.
    void start(bool reset);
    // Seconds of the outermost interval this stop closes (overhead not
    // subtracted); 0.0 for an inner stop and for an unmatched one, which
    // prints a WARNING and leaves the timer out of step until a start with
    // reset.
    double stop();
    // Adds the other timer's total; both should be stopped (a WARNING
    // otherwise, and the total is added all the same).
    Timer& add(const Timer& other);

    // The accumulated total in seconds.
    [[nodiscard]] double getSeconds() const;
    // Outermost starts since the last reset.
    [[nodiscard]] int32_t getStartCount() const { return starts; }
    // The total as "hh:mm:ss.hh" (hours may take more digits).
    [[nodiscard]] std::string toString() const;

    // The text form of `seconds` that toString gives.
    [[nodiscard]] static std::string formatSeconds(double seconds);
    // Counter ticks per second; 0 until the first Timer exists.
    [[nodiscard]] static int64_t frequency();
    // Reads the counter frequency again and prints it (VERBOSE).
    static void readFrequency();

private:
    int64_t total = 0;     // accumulated counter ticks
    int64_t startTick = 0; // counter at the outermost start, 0 when stopped
    int32_t depth = 0;     // nesting depth, 0 when stopped
    int32_t starts = 0;
};

// Named benchmarks measured per thread: each benchmarked thread keeps a
// table of timers, one per benchmark id, in its per-thread data, and the
// report sums each benchmark over every table.
#pragma once

#include "core/Timer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

using BenchmarkId = uint32_t;

// Timers per table, and so the most benchmarks that can be registered.
inline constexpr uint32_t kBenchmarkTableSize = 100;
// The id of a benchmark that could not be registered; measuring it does nothing.
inline constexpr BenchmarkId kInvalidBenchmark = 0xFFFFFFFFu;

// Registers a benchmark (usually from a global's initialiser) and returns
// its id, the number registered before it; kInvalidBenchmark with a
// WARNING once the table is full. Any thread.
[[nodiscard]] BenchmarkId registerBenchmark(const std::string& name);

// A table of kBenchmarkTableSize timers, kept until the process exits (or
// the host unloads the plug-in) and covered by the report. A benchmarked
// thread object creates it in its constructor and stores it in its
// TLSData::timers. A table released by a finished thread is handed out
// again, its timers going on from what they hold: the tables stay as many
// as the most threads benchmarked at once, where a new table for every
// thread of every render grew for as long as the host ran.
[[nodiscard]] std::vector<Timer>* createBenchmarkTimers();
// Hands back the table of a thread that has finished and measures no more;
// null does nothing.
void releaseBenchmarkTimers(std::vector<Timer>* table);

// Starts or stops the calling thread's timer of benchmark `id`; nothing
// when the thread has no table or the id is not registered. No lock.
void startBenchmark(BenchmarkId id);
void stopBenchmark(BenchmarkId id);

// Measures one benchmark for its own lifetime.
class BenchmarkScope {
public:
    explicit BenchmarkScope(BenchmarkId id) : id(id) { startBenchmark(id); }
    ~BenchmarkScope() { stopBenchmark(id); }
    BenchmarkScope(const BenchmarkScope&) = delete;
    BenchmarkScope& operator=(const BenchmarkScope&) = delete;

private:
    BenchmarkId id;
};

[[nodiscard]] uint32_t getBenchmarkCount();
// The benchmark's name; "" with a WARNING for an id not registered.
[[nodiscard]] std::string getDescription(BenchmarkId id);
// Seconds of benchmark `id` summed over every table.
[[nodiscard]] double getBenchmarkSeconds(BenchmarkId id);

// Prints, as BENCH lines, every benchmark that some thread measured for
// more than a millisecond: one line per such thread and the total. Reads
// other threads' timers without a lock, so the figures are exact only
// after the benchmarked threads have finished.
void printBenchmarkReport();

} // namespace kx

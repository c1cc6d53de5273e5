/*
 * Keeps one process-wide registry of benchmark names and timer tables behind a mutex. A name's
 * position is its id, and the same position picks its timer in every table. Starting and stopping
 * use the calling thread's own table without the lock, while registering, lending tables and
 * reporting take it. A released table stays in the registry, so the sums still cover threads that
 * have finished.
 */
#include "core/Benchmark.h"

#include "core/Log.h"
#include "core/Mutex.h"
#include "core/ThreadData.h"

#include <memory>

namespace kx {

namespace {

// The report leaves out benchmarks no thread measured for longer than this
// single-precision threshold.
constexpr double kReportThreshold = static_cast<double>(0.001f);

// `tables` owns the timers and `idle` only borrows pointers from it, so an idle entry must not be
// deleted. These lists and `names` are touched only under `mutex`.
struct Registry {
    std::unique_ptr<KXMutex> mutex{KXMutex::create(true, true)};
    std::vector<std::string> names;
    // Every table made, kept for the reports until the library goes (at
    // exit, or when the host unloads the plug-in), when no thread of it
    // runs any more.
    std::vector<std::unique_ptr<std::vector<Timer>>> tables;
    // Tables whose threads are gone, handed to the next threads made.
    std::vector<std::vector<Timer>*> idle;
};

// Built on first use, so that globals may register during start-up.
Registry& registry() {
    static Registry instance;
    return instance;
}

// Null makes the callers do nothing: the id lies past the table (kInvalidBenchmark does), or the
// thread has no data or no table.
Timer* threadTimer(BenchmarkId id) {
    if (id >= kBenchmarkTableSize) return nullptr;
    TLSData* data = getThreadData();
    if (!data || !data->timers || id >= data->timers->size()) return nullptr;
    return &(*data->timers)[id];
}

} // namespace

BenchmarkId registerBenchmark(const std::string& name) {
    Registry& r = registry();
    KXMutexLock lock(r.mutex.get());
    // Ids index tables of fixed size, so the 100th name gets id 99 and the next one is refused.
    if (r.names.size() >= kBenchmarkTableSize) {
        printMessage(WARNING, kChannelGeneral, "Too many benchmarks, %s is not measured",
                     name.c_str());
        return kInvalidBenchmark;
    }
    r.names.push_back(name);
    return static_cast<BenchmarkId>(r.names.size() - 1);
}

std::vector<Timer>* createBenchmarkTimers() {
    Registry& r = registry();
    KXMutexLock lock(r.mutex.get());
    if (!r.idle.empty()) {
        std::vector<Timer>* reused = r.idle.back();
        r.idle.pop_back();
        return reused;
    }
    // The vector lives on the heap, so the pointer handed out stays valid when `tables` grows.
    auto table = std::make_unique<std::vector<Timer>>(kBenchmarkTableSize);
    std::vector<Timer>* made = table.get();
    r.tables.push_back(std::move(table));
    return made;
}

void releaseBenchmarkTimers(std::vector<Timer>* table) {
    if (!table) return;
    Registry& r = registry();
    KXMutexLock lock(r.mutex.get());
    // Release a table once only: listed twice, it would be lent to two threads, which would then
    // share timers without a lock.
    r.idle.push_back(table);
}

void startBenchmark(BenchmarkId id) {
    if (Timer* timer = threadTimer(id)) timer->start(false);
}

void stopBenchmark(BenchmarkId id) {
    if (Timer* timer = threadTimer(id)) timer->stop();
}

uint32_t getBenchmarkCount() {
    Registry& r = registry();
    KXMutexLock lock(r.mutex.get());
    return static_cast<uint32_t>(r.names.size());
}

std::string getDescription(BenchmarkId id) {
    Registry& r = registry();
    KXMutexLock lock(r.mutex.get());
    if (id >= r.names.size()) {
        printMessage(WARNING, kChannelGeneral,
                     "Accessing non existing benchmark in getDescription");
        return {};
    }
    // The copy is made while the lock is held, since a registration may move the strings.
    return r.names[id];
}

double getBenchmarkSeconds(BenchmarkId id) {
    if (id >= kBenchmarkTableSize) return 0.0;
    Registry& r = registry();
    KXMutexLock lock(r.mutex.get());
    double seconds = 0.0;
    for (const auto& table : r.tables) seconds += (*table)[id].getSeconds();
    return seconds;
}

void printBenchmarkReport() {
    Registry& r = registry();
    KXMutexLock lock(r.mutex.get());
    for (size_t id = 0; id < r.names.size(); ++id) {
        bool measured = false;
        for (const auto& table : r.tables)
            measured = measured || (*table)[id].getSeconds() > kReportThreshold;
        if (!measured) continue;

        printMessage(BENCH, kChannelGeneral, "Benchmark for %s:", r.names[id].c_str());
        Timer total;
        for (const auto& table : r.tables) {
            const Timer& timer = (*table)[id];
            if (timer.getSeconds() <= kReportThreshold) continue;
            // The total leaves out the threads skipped above, so it can be less than
            // getBenchmarkSeconds: tables of 0.5 s and 0.0005 s total 0.5 s here.
            total.add(timer);
            printMessage(BENCH, kChannelGeneral, " %s: %s (%d)", "", timer.toString().c_str(),
                         timer.getStartCount());
        }
        printMessage(BENCH, kChannelGeneral, " Total:    %s", total.toString().c_str());
    }
}

} // namespace kx

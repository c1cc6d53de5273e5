// Hot paths of the core utilities.
#include "core/Log.h"
#include "core/Mutex.h"
#include "core/RWLock.h"

#include <benchmark/benchmark.h>

namespace {

// A filtered-out message still costs its formatting; this keeps it cheap.
void BM_FilteredMessage(benchmark::State& state) {
    for (auto _ : state) printMessage(kx::DEBUG, kx::kChannelGeneral, "value %d of %s", 42, "x");
}
BENCHMARK(BM_FilteredMessage);

void BM_MutexLockUnlock(benchmark::State& state) {
    kx::KXMutex* m = kx::KXMutex::create(true, true);
    for (auto _ : state) {
        m->lock();
        m->unlock();
    }
    delete m;
}
BENCHMARK(BM_MutexLockUnlock);

// Shared holds of one lock from every thread at once, as the searches of a
// point cloud and the reads of cached texture tiles take it.
void BM_RWLockShared(benchmark::State& state) {
    static kx::KXRWLock* lock = kx::KXRWLock::create(true);
    for (auto _ : state) {
        lock->lockShared();
        benchmark::ClobberMemory();
        lock->unlockShared();
    }
    state.counters["holds/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RWLockShared)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

// Hot paths of the core utilities.
#include "core/Log.h"
#include "core/Mutex.h"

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

} // namespace

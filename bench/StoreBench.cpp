// Byte stores and timers: the copies of heap and file-backed stores, the
// cost of moving a file-backed store's view, and a timer's start/stop pair.
#include "core/MemoryMappedFile.h"
#include "core/Timer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kx::MemoryMappedFile;

constexpr int64_t kPiece = 4096;
constexpr int64_t kSpan = 64 << 20; // the part of each store the copies walk

// Sequential 4 KiB writes and reads, as tile pastes into a layer make them.
void copyPieces(benchmark::State& state, uint64_t storeSize) {
    std::unique_ptr<MemoryMappedFile> store(MemoryMappedFile::create(storeSize));
    if (!store) {
        state.SkipWithError("no store");
        return;
    }
    std::vector<uint8_t> buffer(kPiece, 1);
    int64_t offset = 0;
    for (auto _ : state) {
        if (!store->write(buffer.data(), offset, kPiece) ||
            !store->read(buffer.data(), offset, kPiece))
            state.SkipWithError("copy failed");
        offset = (offset + kPiece) % kSpan;
    }
    state.SetBytesProcessed(state.iterations() * kPiece * 2);
}

void BM_HeapStoreCopy(benchmark::State& state) { copyPieces(state, kSpan); }
BENCHMARK(BM_HeapStoreCopy);

void BM_FileStoreCopy(benchmark::State& state) {
    copyPieces(state, MemoryMappedFile::kHeapLimit + 1);
}
BENCHMARK(BM_FileStoreCopy);

// Every access falls in another 64 KiB block, so each one maps a new view.
void BM_FileStoreViewRemap(benchmark::State& state) {
    std::unique_ptr<MemoryMappedFile> store(
        MemoryMappedFile::create(MemoryMappedFile::kHeapLimit + 1));
    if (!store) {
        state.SkipWithError("no store");
        return;
    }
    uint8_t byte = 0;
    int64_t offset = 0;
    for (auto _ : state) {
        if (!store->read(&byte, offset, 1)) state.SkipWithError("read failed");
        offset = (offset + MemoryMappedFile::kViewAlignment) % kSpan;
    }
    benchmark::DoNotOptimize(byte);
}
BENCHMARK(BM_FileStoreViewRemap);

void BM_TimerStartStop(benchmark::State& state) {
    Timer timer;
    for (auto _ : state) {
        timer.start(false);
        benchmark::DoNotOptimize(timer.stop());
    }
}
BENCHMARK(BM_TimerStartStop);

} // namespace

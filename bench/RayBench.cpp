// Per-hit extra data: the frame push and release around every traced ray
// and the slot lookup of every pass that reads a hit's extra data.
#include "raytrace/base/ExtraDataStack.h"
#include "raytrace/base/IntersectionExtraData.h"
#include "raytrace/base/IntersectionExtraDataHandler.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

namespace {

// One sample's ray tree: a save, `depth` nested hits, a restore. After the
// first iteration the buffer has its size and nothing allocates.
void BM_ExtraDataPushRestore(benchmark::State& state) {
    kx::IntersectionExtraDataHandler handler;
    const int32_t slot = handler.define("bakeUVSetIndex", 4);
    benchmark::DoNotOptimize(handler.define("targetIntersection", 192));
    const kx::IntersectionExtraData layout(2, 1, {"bakeUVSetIndex", "targetIntersection"}, handler);
    kx::ExtraDataStack stack;
    const int64_t depth = state.range(0);
    for (auto _ : state) {
        kx::ExtraDataScope scope(stack);
        for (int64_t i = 0; i < depth; ++i) {
            kx::ExtraDataFrame* frame = stack.push(layout);
            const int32_t value = static_cast<int32_t>(i);
            std::memcpy(frame->getSlot(slot), &value, sizeof value);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_ExtraDataPushRestore)->Arg(1)->Arg(8)->Arg(64);

void BM_ExtraDataSlotAccess(benchmark::State& state) {
    kx::IntersectionExtraDataHandler handler;
    const int32_t slot = handler.define("shPassWideOutput", 64);
    const kx::IntersectionExtraData layout(1, 0, {"shPassWideOutput"}, handler);
    kx::ExtraDataStack stack;
    kx::ExtraDataFrame* frame = stack.push(layout);
    for (auto _ : state) benchmark::DoNotOptimize(frame->getSlot(slot));
}
BENCHMARK(BM_ExtraDataSlotAccess);

} // namespace

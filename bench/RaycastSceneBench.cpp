// Ray casting through the complete grid on the standard benchmark scene: a
// displaced sphere of 1,000,000 triangles, one coherent (camera) and one
// incoherent (random) set of 1,048,576 rays. Each ray set prints one line:
// the set name, rays per second on one thread and on all threads, the rays
// that hit and the sum of their hit distances; the grid build prints its time,
// the bytes the structure holds and the resident growth, on one thread and on
// all threads.
#include "RaycastScene.h"
#include "core/CpuTopology.h"
#include "raytrace/CompleteGrid.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using raycastscene::BenchScene;
using raycastscene::castOnThreads;
using raycastscene::RaySet;

BenchScene& benchScene() {
    static BenchScene instance;
    return instance;
}

const kx::CompleteGrid& benchGrid() {
    static const std::unique_ptr<kx::CompleteGrid> grid = [] {
        double seconds = 0;
        return benchScene().buildGrid(seconds, std::max(1u, kx::processLogicalCount()));
    }();
    return *grid;
}

void castRaySet(benchmark::State& state, const RaySet& rays) {
    const kx::CompleteGrid& grid = benchGrid();
    const uint32_t allThreads = std::max(1u, kx::processLogicalCount());
    std::vector<float> distances;
    double perSecondOne = 0;
    double perSecondAll = 0;
    double perCpuSecond = 0;
    for (auto _ : state) {
        const double cpu = raycastscene::processCpuSeconds();
        perSecondOne = castOnThreads(grid, rays, 1, distances);
        perCpuSecond = static_cast<double>(rays.origins.size()) / (raycastscene::processCpuSeconds() - cpu);
        perSecondAll = castOnThreads(grid, rays, allThreads, distances);
    }
    // Summed in ray order, so the figure does not depend on the threads.
    const raycastscene::Tally t = raycastscene::tally(distances);
    const uint64_t hits = t.hits;
    const double sum = t.sum;
    std::printf("%s %.0f %.0f %llu %.6f\n", rays.name, perSecondOne, perSecondAll,
                static_cast<unsigned long long>(hits), sum);
    std::printf("%s one thread: %.0f rays per CPU second\n", rays.name, perCpuSecond);
    std::fflush(stdout);
    state.counters["rays/s 1 thread"] = perSecondOne;
    state.counters["rays/s all threads"] = perSecondAll;
    state.counters["threads"] = allThreads;
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_RaycastSceneGridBuild(benchmark::State& state) {
    double seconds = 0;
    const BenchScene& scene = benchScene();
    const auto threads = static_cast<uint32_t>(state.range(0) > 0 ? state.range(0) : kx::processLogicalCount());
    uint64_t bytes = 0;
    uint64_t held = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const uint64_t before = raycastscene::residentBytes();
        const double cpu = raycastscene::processCpuSeconds();
        std::unique_ptr<kx::CompleteGrid> grid = scene.buildGrid(seconds, std::max(1u, threads));
        cpuSeconds = raycastscene::processCpuSeconds() - cpu;
        bytes = raycastscene::residentBytes() - before;
        held = grid->getHeldBytes();
        benchmark::DoNotOptimize(grid.get());
    }
    // What the structure counts as its own, and the resident growth over the
    // build (which also keeps freed build scratch the allocator has not
    // returned).
    std::printf("grid build %u threads %.3f s (%.3f CPU s), %.1f MB held, %.1f MB resident growth\n", threads, seconds,
                cpuSeconds, static_cast<double>(held) / 1e6, static_cast<double>(bytes) / 1e6);
    std::fflush(stdout);
    state.counters["seconds"] = seconds;
    state.counters["bytes held"] = static_cast<double>(held);
    state.counters["resident bytes"] = static_cast<double>(bytes);
}
// Argument 0: all threads.
BENCHMARK(BM_RaycastSceneGridBuild)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RaycastSceneCoherent(benchmark::State& state) {
    static const RaySet rays = raycastscene::makeCoherentRays();
    castRaySet(state, rays);
}
BENCHMARK(BM_RaycastSceneCoherent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RaycastSceneIncoherent(benchmark::State& state) {
    static const RaySet rays = raycastscene::makeIncoherentRays();
    castRaySet(state, rays);
}
BENCHMARK(BM_RaycastSceneIncoherent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
